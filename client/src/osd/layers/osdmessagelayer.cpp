#include "osd/layers/osdmessagelayer.h"

#include "cameramanager.h"
#include "common/assert.h"
#include "osd/osditem.h"
#include "osd/osdpanelframe.h"
#include "osd/osdsettings.h"
#include "osd/osdtextrenderer.h"
#include "settings.h"

#include <QDebug>
#include <QTimer>

namespace {

constexpr int kLinkArea = 0; // the item that makes the whole bar clickable

} // namespace

OsdMessageLayer::OsdMessageLayer(CameraManager *cameras, QObject *parent)
    : OsdLayer(parent)
    , m_cameras(cameras)
    , m_hideTimer(new QTimer(this))
{
    LV_ASSERT(m_cameras);
    m_hideTimer->setInterval(kMessageInterval);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &OsdMessageLayer::hideMessage);
}

void OsdMessageLayer::showMessage(int message)
{
    if (message == CameraName) {
        const int index = m_cameras->currentCameraIndex();
        present(index != -1 ? Settings().cameraName(index) : QString(), false);
    } else if (message == SnapshotSaved) {
        present(tr("Snapshot saved"), true);
    } else {
        qDebug() << "OsdMessageLayer: Invalid message ID";
        present(QString(), false);
    }
}

void OsdMessageLayer::showText(const QString &text)
{
    present(text, false);
}

void OsdMessageLayer::present(const QString &text, bool link)
{
    makeCurrent();
    m_message = gl::Image();
    m_linkShown = link;
    OsdTextRenderer *renderer = textRenderer();
    if (!text.isEmpty() && renderer)
        m_message = renderer->image(text.toHtmlEscaped());

    if (m_message.isNull()) {
        setVisible(false);
        m_hideTimer->stop();
        m_linkShown = false;
    } else {
        m_textHeight = m_message.height();
        m_barHeight = m_textHeight + 2 * settings().value(OsdSettings::Margin);
        if (isVisible())
            update();
        else
            setVisible(true);
        m_hideTimer->start();
    }

    OsdItem *area = item(kLinkArea);
    if (m_linkShown) {
        LV_ASSERT(area);
        area->setSize(QSize(size().width(), m_barHeight));
    }
    // The bar is a link only while it carries the link.
    if (area)
        area->setVisible(m_linkShown);
}

void OsdMessageLayer::hideMessage()
{
    makeCurrent();
    m_message = gl::Image();
    m_hideTimer->stop();
    setVisible(false);
}

void OsdMessageLayer::prepareLayer()
{
    m_linkIcon = gl::Image(QStringLiteral(":/osd/link.png"));
    // Starts empty and hidden; showMessage() sizes it once the bar height is known.
    auto *area = new OsdItem(kLinkArea, QPoint(0, 0), QSize(0, 0));
    area->setCursor(Qt::PointingHandCursor);
    area->setVisible(false);
    addItem(area);
}

void OsdMessageLayer::releaseLayer()
{
    m_message = gl::Image();
    deleteItems();
}

void OsdMessageLayer::resizeLayer(const QSize &size)
{
    // Without a link the area is hidden, and the next link message sizes it from size() anyway.
    if (!m_linkShown)
        return;
    OsdItem *area = item(kLinkArea);
    LV_ASSERT(area);
    area->setSize(QSize(size.width(), m_barHeight));
}

void OsdMessageLayer::paintLayer(QPainter *painter)
{
    if (m_message.isNull())
        return;
    const int w = size().width();
    const int b = m_barHeight;
    if (OsdPanelFrame *frame = panelFrame())
        frame->draw(0, 0, w, b, painter);
    // Only the text is centred; the icon follows it. A 200 wide text in an 800 wide layer starts
    // at 300, the icon at 504.
    const int x = (w - m_message.width()) / 2;
    m_message.draw(x, (b - m_message.height()) / 2, m_message.width(), m_message.height(), painter);
    if (m_linkShown) {
        m_linkIcon.draw(x + m_message.width() + 4, (b - m_linkIcon.height()) / 2, m_linkIcon.width(),
                        m_linkIcon.height(), painter);
    }
}

void OsdMessageLayer::itemClicked(OsdItem *item)
{
    if (item->id() == kLinkArea)
        emit linkActivated();
}
