// Ends through the fatal path on request; run by the process tests.
//   fatal_child gui|worker [close-box]
// "close-box" clicks Close on the fatal box once it shows (needs a display) and
// prints "box: <title>|<detailed text>" first.
#include "fatalbox.h"

#include "common/messagehandler.h"
#include "common/utils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumivane"));
    utils::createDataDirectory();
    MessageHandler::install(LogOptions());

    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (argc > 2 && QByteArray(argv[2]) == "close-box")
        testing::closeFatalBoxWhenShown();

    QTimer::singleShot(0, [mode] {
        qDebug("FatalChild: started");
        if (mode == QLatin1String("worker"))
            std::thread([] { qFatal("FatalChild: from a worker thread"); }).detach();
        else
            qFatal("FatalChild: from the GUI thread");
    });
    return app.exec();
}
