/*
 * Draws a looping frame animation to the left of a label's text and drives it with the widget's
 * own timer. Showing the widget starts the timer, each tick advances m_frame and repaints, and
 * hiding the widget stops it. The frames are loaded in the constructor and again when the palette
 * changes, and m_frame is kept below the frame count because painting indexes with it. Without
 * frames only the plain label is drawn.
 */
#include "widgets/waitinglabelwidget.h"

#include "utils/indicatoranimation.h"

#include <QEvent>
#include <QPainter>
#include <QShowEvent>
#include <QHideEvent>
#include <QTimerEvent>

namespace {
constexpr int kFrameIntervalMs = 80;
}

WaitingLabelWidget::WaitingLabelWidget(QWidget *parent)
    : QLabel(parent)
    , m_animation(std::make_unique<utils::IndicatorAnimation>())
{
    loadAnimation();
    if (m_animation->frameCount() > 0) {
        const QPixmap &first = m_animation->frames().first();
        const int w = first.width();
        // A frame 24 pixels wide gives a left margin of 24 + 8 = 32.
        setContentsMargins(w + w / 3, 0, 0, 0); // the text starts right of the indicator
        setMinimumHeight(first.height());
    }
}

WaitingLabelWidget::~WaitingLabelWidget() = default;

int WaitingLabelWidget::frameCount() const
{
    return m_animation->frameCount();
}

void WaitingLabelWidget::loadAnimation()
{
    m_animation->loadAnimation(QStringLiteral(":/images/wait-indicator.gif"), QSize(-1, -1),
                               palette().color(QPalette::WindowText), false);
    // The reloaded set may be shorter, and paintEvent() relies on m_frame being a valid index.
    if (m_frame >= m_animation->frameCount())
        m_frame = 0;
}

void WaitingLabelWidget::start()
{
    if (m_timerId)
        return;
    m_timerId = startTimer(kFrameIntervalMs);
    update();
}

void WaitingLabelWidget::stop()
{
    if (!m_timerId)
        return;
    killTimer(m_timerId);
    m_timerId = 0;
    update();
}

void WaitingLabelWidget::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        loadAnimation(); // the tint follows the palette
        update();
    }
}

void WaitingLabelWidget::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    if (!event->spontaneous() && m_autoStart && !m_timerId)
        start();
}

void WaitingLabelWidget::hideEvent(QHideEvent *event)
{
    QLabel::hideEvent(event);
    // A spontaneous hide comes from the window system, for example on minimising, and leaves the
    // timer running.
    if (!event->spontaneous())
        stop();
}

void WaitingLabelWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QLabel::timerEvent(event);
        return;
    }
    if (++m_frame >= m_animation->frameCount())
        m_frame = 0;
    repaint();
}

void WaitingLabelWidget::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (m_animation->frameCount() == 0)
        return;
    const QPixmap &frame = m_animation->frames().at(m_frame);
    QPainter painter(this);
    painter.drawPixmap(0, (height() - frame.height()) / 2, frame);
}
