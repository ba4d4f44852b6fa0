#pragma once

// Helpers for driving modal dialogs from a test: actions run inside the
// dialog's own event loop once it is on the screen, and message boxes are
// answered as they come up.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace dialogtest {

/// Runs `action` inside the dialog's modal loop once the dialog is shown, and
/// returns exec()'s result. The action ends the dialog (OK or Cancel); one
/// that does not, or fails, leaves it rejected.
template <typename Dialog> int run(Dialog *dialog, std::function<void()> action)
{
    QTimer::singleShot(0, dialog, [dialog, action] {
        if (!QTest::qWaitForWindowExposed(dialog)) {
            qWarning("dialog was not shown");
            dialog->reject();
            return;
        }
        action();
        // A failed check leaves the action early: end the dialog anyway, so
        // the test reports the failure instead of hanging in exec().
        if (dialog->isVisible())
            dialog->reject();
    });
    return dialog->exec();
}

/// Clicks a child button by object name, as a user would.
inline void click(QWidget *parent, const char *name)
{
    auto *button = parent->findChild<QAbstractButton *>(name);
    QVERIFY2(button, name);
    QVERIFY2(button->isEnabled(), name);
    // A check box reacts on its box and text only; it may be much wider.
    const QPoint at = button->inherits("QCheckBox") ? QPoint(qMin(8, button->width() / 2), button->height() / 2)
                                                    : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

/// A message box as it was seen when it came up.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

/// Answers every message box that comes up with OK and records it, for as
/// long as it lives.
class MessageBoxAnswerer : public QObject
{
public:
    MessageBoxAnswerer()
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == m_answering)
                return;
            m_answering = box;
            seen.append({box->windowTitle(), box->text(), box->icon()});
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        m_poll.start(10);
    }

    QList<SeenBox> seen;

private:
    QTimer m_poll;
    QPointer<QMessageBox> m_answering;
};

} // namespace dialogtest
