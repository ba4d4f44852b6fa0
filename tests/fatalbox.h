#pragma once

// Shared by the small programs that die through the fatal path on request.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <thread>

namespace testing {

/// Closes the fatal box as soon as it shows, printing its title and details
/// ("box: <title>|<details>") for the test that runs the child.
inline void closeFatalBoxWhenShown()
{
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Queued calls still reach the GUI thread while the box filters timers.
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    for (QWidget *widget : QApplication::topLevelWidgets()) {
                        auto *box = qobject_cast<QMessageBox *>(widget);
                        if (!box || !box->isVisible())
                            continue;
                        std::printf("box: %s|%s\n", qPrintable(box->windowTitle()), qPrintable(box->detailedText()));
                        std::fflush(stdout);
                        box->button(QMessageBox::Close)->click();
                    }
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

} // namespace testing
