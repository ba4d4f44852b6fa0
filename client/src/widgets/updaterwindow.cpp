/*
 * Keeps the window fitted and centred through one chain: setText() calls adjustSize(), a changed
 * size brings resizeEvent(), and that centres the window again. closeEvent() reads the closable
 * flag to accept or refuse a request.
 */
#include "widgets/updaterwindow.h"

#include "utils/imageutils.h"
#include "widgets/waitinglabelwidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>

UpdaterWindow::UpdaterWindow() : m_label(new WaitingLabelWidget(this))
{
    setWindowTitle(QCoreApplication::applicationName());
    m_label->setText(tr("Please wait..."));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(m_label);
    setClosable(true);
    adjustSize();
}

UpdaterWindow::~UpdaterWindow() = default;

QString UpdaterWindow::text() const
{
    return m_label->text();
}

void UpdaterWindow::setText(const QString &text)
{
    m_label->setText(text);
    adjustSize();
}

void UpdaterWindow::setClosable(bool closable)
{
    m_closable = closable;
    setAttribute(Qt::WA_QuitOnClose, closable);
}

void UpdaterWindow::activateWindow()
{
    raise();
    QWidget::activateWindow();
    setFocus();
}

bool UpdaterWindow::close()
{
    // Only the flag: whether closing quits the program stays as it was set.
    m_closable = true;
    // The close event is delivered inside this call and reads the flag, so the flag must be set
    // first. QWidget::close() is not virtual: a call through a QWidget pointer skips this method
    // and obeys the flag as it stands.
    return QWidget::close();
}

void UpdaterWindow::closeEvent(QCloseEvent *event)
{
    if (m_closable)
        event->accept();
    else
        event->ignore();
}

void UpdaterWindow::resizeEvent(QResizeEvent *event)
{
    utils::FramelessWindow::resizeEvent(event);
    utils::centerWidget(this);
}
