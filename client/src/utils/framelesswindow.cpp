#include "utils/framelesswindow.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>

namespace utils {

FramelessWindow::FramelessWindow(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(kShadowRadius);
    shadow->setColor(QColor(0, 0, 0, 192));
    setGraphicsEffect(shadow);
    const int m = kMargin + kShadowRadius;
    setContentsMargins(m, m, m, m);
}

void FramelessWindow::paintEvent(QPaintEvent *)
{
    const int s = kShadowRadius;
    const int w = width() - 2 * s;
    const int h = height() - 2 * s;
    if (w < 1 || h < 1)
        return;
    const QColor window = palette().color(QPalette::Window);
    QPainter painter(this);

    QLinearGradient gradient(0, 0, 0, h - 1); // from the brush origin below
    gradient.setColorAt(0, window);
    gradient.setColorAt(1, window.darker(110));
    painter.setBrushOrigin(s, s);
    painter.fillRect(QRect(s, s, w, h), gradient);

    painter.setPen(window.lighter(105));
    painter.drawLine(s, s, s + w - 1, s);
    painter.drawLine(s, s + 1, s, s + h - 2);
    painter.setPen(window.darker(115));
    painter.drawLine(s, s + h - 1, s + w - 1, s + h - 1);
    painter.drawLine(s + w - 1, s + 1, s + w - 1, s + h - 2);
}

} // namespace utils
