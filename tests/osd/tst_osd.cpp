// The on-screen display's parts on a real GL widget under Xvfb: the look
// table, text pictures and their cache, the controller's layers and mouse
// routing (events sent straight to the widget, so every step is exact),
// button pictures, and the layout of the menu bar and the picture sliders.
#include "osd/gltextrenderer.h"
#include "osd/layers/osdimagesettingslayer.h"
#include "osd/layers/osdmainmenulayer.h"
#include "osd/layers/osdmenubuttonlayer.h"
#include "osd/osdcommand.h"
#include "osd/osdcontrolitem.h"
#include "osd/osdcontroller.h"
#include "osd/osditem.h"
#include "osd/osdlayer.h"
#include "osd/osdpanelframe.h"
#include "osd/osdsettings.h"
#include "osd/osdtextrenderer.h"
#include "widgets/mainwindow.h"
#include "widgets/videowidget.h"

#include <QCursor>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

/// A layer that writes down every hook call and paints its items as squares
/// of its own colour.
class RecordingLayer : public OsdLayer
{
public:
    explicit RecordingLayer(QColor colour = Qt::red) : m_colour(colour) {}

    OsdItem *addBox(int id, const QRect &rect)
    {
        auto *box = new OsdItem(id, rect.topLeft(), rect.size());
        addItem(box);
        return box;
    }

    QStringList log;
    QList<QSize> sizes;
    int paints = 0;

protected:
    void prepareLayer() override { log << "prepare"; }
    void releaseLayer() override { log << "release"; }
    void resizeLayer(const QSize &size) override { sizes << size; }
    void paintLayer(QPainter *painter) override
    {
        ++paints;
        for (OsdItem *item : items()) {
            if (item->isVisible())
                painter->fillRect(item->rect(), m_colour);
        }
    }
    void itemEntered(OsdItem *item) override { log << QStringLiteral("entered %1").arg(item->id()); }
    void itemLeft(OsdItem *item) override { log << QStringLiteral("left %1").arg(item->id()); }
    void itemPressed(OsdItem *item) override { log << QStringLiteral("pressed %1").arg(item->id()); }
    void itemReleased(OsdItem *item) override { log << QStringLiteral("released %1").arg(item->id()); }
    void itemClicked(OsdItem *item) override { log << QStringLiteral("clicked %1").arg(item->id()); }
    void itemDragged(OsdItem *item, const QPoint &origin, const QPoint &delta) override
    {
        log << QStringLiteral("dragged %1 from %2,%3 by %4,%5")
                   .arg(item->id())
                   .arg(origin.x())
                   .arg(origin.y())
                   .arg(delta.x())
                   .arg(delta.y());
    }

private:
    QColor m_colour;
};

/// Counts renderings, so the cache's hits and misses show.
class CountingRenderer : public gl::TextRenderer
{
public:
    CountingRenderer() : gl::TextRenderer(QFont(), Qt::white, 64) {}
    int renders = 0;

protected:
    void postProcess(QImage &) override { ++renders; }
};

void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &pos, Qt::MouseButton button = Qt::NoButton)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::MouseButtons() : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void move(QWidget *widget, const QPoint &pos)
{
    sendMouse(widget, QEvent::MouseMove, pos);
}
void press(QWidget *widget, const QPoint &pos)
{
    sendMouse(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton);
}
void release(QWidget *widget, const QPoint &pos)
{
    sendMouse(widget, QEvent::MouseButtonRelease, pos, Qt::LeftButton);
}
void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

/// What the display paints over a white picture.
QImage paintDisplay(OsdController *osd)
{
    QImage image(osd->widget()->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    osd->render(&painter);
    return image;
}

const QString kWideCaption = QStringLiteral("A caption much wider than its button");

QImage solidImage(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestOsd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsTable();
    void textPictures();
    void textCacheEvictsLeastRecentlyUsed();
    void panelFrameFades();

    void layersByIdAndZOrder();
    void topmostEnabledItemTakesTheMouse();
    void clickDragAndRelease_data();
    void clickDragAndRelease();
    void doubleClickIsOneClick();
    void autoHide();
    void layersPaintOnlyAfterChanges();
    void itemIds();

    void stateVariants_data();
    void stateVariants();
    void statePictures();
    void missingPicture();
    void captionStaysInside_data();
    void captionStaysInside();

    void menuLayout_data();
    void menuLayout();
    void menuLabel();
    void menuButtons();
    void menuButtonCorner();
    void commandTable();
    void sliderLayout_data();
    void sliderLayout();
    void sliderDrag();

private:
    QWidget *widget() const { return m_widget.get(); }
    OsdController *osd() const { return m_widget->osdController(); }

    std::unique_ptr<VideoWidget> m_widget;
};

void TestOsd::init()
{
    QCursor::setPos(0, 0); // the real pointer away from the widget
    m_widget = std::make_unique<VideoWidget>();
    m_widget->resize(640, 480);
    m_widget->move(100, 100);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
    QVERIFY(osd());
    osd()->setEnabled(true);
}

void TestOsd::cleanup()
{
    m_widget.reset();
}

void TestOsd::settingsTable()
{
    const OsdSettings &settings = OsdSettings::global();
    QCOMPARE(settings.value(OsdSettings::Margin), 12);
    QCOMPARE(settings.value(OsdSettings::CaptionShadowRadius), 2);
    QCOMPARE(settings.value(OsdSettings::DisabledOpacity), 0.3);
    QCOMPARE(settings.value(OsdSettings::ItemShadowOffset), QPoint(1, 1));
    QCOMPARE(settings.value(OsdSettings::PanelColor), QColor(0, 0, 0, 176));
    const QFont caption = settings.value(OsdSettings::CaptionFont);
    QCOMPARE(caption.pixelSize(), 16);
    QCOMPARE(caption.weight(), int(QFont::Bold));

    QTest::ignoreMessage(QtDebugMsg, "OsdSettings: Unknown integer parameter: 8");
    QCOMPARE(settings.value(OsdSettings::IntegerParameter(8)), 0);
    QTest::ignoreMessage(QtDebugMsg, "OsdSettings: Unknown float parameter: -1");
    QCOMPARE(settings.value(OsdSettings::FloatParameter(-1)), 0.0);
    QTest::ignoreMessage(QtDebugMsg, "OsdSettings: Unknown point parameter: 4");
    QCOMPARE(settings.value(OsdSettings::PointParameter(4)), QPoint(0, 0));
    QTest::ignoreMessage(QtDebugMsg, "OsdSettings: Unknown color parameter: 7");
    QVERIFY(!settings.value(OsdSettings::ColorParameter(7)).isValid());
    QTest::ignoreMessage(QtDebugMsg, "OsdSettings: Unknown font parameter: 2");
    QCOMPARE(settings.value(OsdSettings::FontParameter(2)), QFont());
}

void TestOsd::textPictures()
{
    QFont font(QStringLiteral("Serif"));
    font.setPixelSize(12);
    gl::TextRenderer plain(font, Qt::white, 8);
    QVERIFY(plain.image(QString()).isNull());

    // Markup is interpreted: the tags are not drawn, the text comes out bold.
    QFont bold = font;
    bold.setBold(true);
    gl::TextRenderer boldRenderer(bold, Qt::white, 8);
    const gl::Image marked = plain.renderText(QStringLiteral("<b>Camera</b>"), 0);
    QCOMPARE(marked.width(), boldRenderer.renderText(QStringLiteral("Camera"), 0).width());
    QVERIFY(marked.width() < plain.renderText(QStringLiteral("&lt;b&gt;Camera&lt;/b&gt;"), 0).width());
    QCOMPARE(marked.image().format(), QImage::Format_ARGB32_Premultiplied);

    // The display's texts: white, with a black halo one pixel wide all round.
    OsdTextRenderer shadowed(font, Qt::white, 8);
    const gl::Image text = plain.renderText(QStringLiteral("Snapshot saved"), 0);
    const QImage halo = shadowed.renderText(QStringLiteral("Snapshot saved"), 0).image();
    QCOMPARE(halo.size(), text.image().size() + QSize(2, 2));
    int white = 0, shadow = 0;
    for (int y = 0; y < halo.height(); ++y) {
        for (int x = 0; x < halo.width(); ++x) {
            const QColor pixel = halo.pixelColor(x, y);
            if (pixel.alpha() > 200 && pixel.red() > 200)
                ++white;
            else if (pixel.alpha() > 40 && pixel.red() < 60)
                ++shadow;
        }
    }
    QVERIFY(white > 20);
    QVERIFY(shadow > 20);
}

void TestOsd::textCacheEvictsLeastRecentlyUsed()
{
    CountingRenderer renderer;
    for (int i = 0; i < 64; ++i)
        renderer.image(QStringLiteral("text %1").arg(i));
    QCOMPARE(renderer.renders, 64);
    QCOMPARE(renderer.cachedCount(), 64);

    renderer.image(QStringLiteral("text 0")); // a hit: now the most recently used
    QCOMPARE(renderer.renders, 64);
    renderer.image(QStringLiteral("text 64")); // the 65th text pushes out "text 1"
    QCOMPARE(renderer.renders, 65);
    QCOMPARE(renderer.cachedCount(), 64);

    renderer.image(QStringLiteral("text 0"));
    QCOMPARE(renderer.renders, 65);
    renderer.image(QStringLiteral("text 1"));
    QCOMPARE(renderer.renders, 66);
}

void TestOsd::panelFrameFades()
{
    const OsdPanelFrame frame(QColor(0, 0, 0, 176), 5);
    QImage canvas(100, 60, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        frame.draw(20, 20, 60, 20, &painter);
    }
    const auto grey = [&](int x, int y) { return qRed(canvas.pixel(x, y)); };
    QCOMPARE(grey(50, 30), 255 - 176); // inside: the panel colour over white
    QCOMPARE(grey(50, 10), 255);       // beyond the fade
    QCOMPARE(grey(10, 10), 255);
    // The fade: darker towards the panel, lighter away from it, on every side.
    QVERIFY(grey(50, 18) < grey(50, 16));
    QVERIFY(grey(50, 16) < 255);
    QVERIFY(grey(81, 30) < grey(83, 30));
    QVERIFY(grey(18, 30) < grey(16, 30));
    QVERIFY(grey(50, 41) < grey(50, 43));
    QVERIFY(grey(81, 41) < 255 && grey(81, 41) > grey(50, 41)); // a corner is fainter than the edge
}

void TestOsd::layersByIdAndZOrder()
{
    RecordingLayer low(Qt::red), high(Qt::green), sameAsHigh(Qt::blue);
    osd()->addLayer(&high, 7, 2);
    osd()->addLayer(&low, 3, 1);
    osd()->addLayer(&sameAsHigh, 9, 2); // equal z order: after the earlier one
    QCOMPARE(osd()->layers(), (QList<OsdLayer *>{&low, &high, &sameAsHigh}));
    QCOMPARE(low.log, QStringList{"prepare"});
    QCOMPARE(low.sizes, QList<QSize>{QSize(640, 480)});
    QCOMPARE(osd()->layer(7), &high);

    // Painted from the bottom up; hit-tested from the top down.
    low.addBox(0, QRect(10, 10, 50, 50));
    high.addBox(0, QRect(30, 30, 50, 50));
    sameAsHigh.addBox(0, QRect(50, 50, 50, 50));
    const QImage painted = paintDisplay(osd());
    QCOMPARE(painted.pixelColor(15, 15), QColor(Qt::red));
    QCOMPARE(painted.pixelColor(40, 40), QColor(Qt::green));
    QCOMPARE(painted.pixelColor(55, 55), QColor(Qt::blue));
    move(widget(), QPoint(55, 55));
    QCOMPARE(osd()->hoverLayer(), &sameAsHigh);

    // Refusals leave everything as it was.
    RecordingLayer stranger;
    QTest::ignoreMessage(QtDebugMsg, "OsdController: Layer with specified ID is already managed by controller");
    osd()->addLayer(&stranger, 7, 0);
    QVERIFY(!stranger.controller());
    QTest::ignoreMessage(QtDebugMsg, "OsdController: Controller already manages specified layer object");
    osd()->addLayer(&low, 11, 5);
    QCOMPARE(low.id(), 3);
    QVERIFY(!osd()->removeLayer(&stranger));

    // Two layers without an ID get two different numbers.
    RecordingLayer first, second;
    osd()->addLayer(&first, -1, 0);
    osd()->addLayer(&second, -1, 0);
    QVERIFY(first.id() >= 0 && second.id() >= 0 && first.id() != second.id());

    // Removing the layer under the mouse hands the mouse on.
    QVERIFY(osd()->removeLayer(&sameAsHigh));
    QCOMPARE(sameAsHigh.log.last(), QStringLiteral("release"));
    QVERIFY(!sameAsHigh.controller());
    QCOMPARE(osd()->hoverLayer(), &high);

    // A layer that goes away takes itself out.
    {
        RecordingLayer shortLived;
        osd()->addLayer(&shortLived, 20, 9);
    }
    QVERIFY(!osd()->layer(20));
    QCOMPARE(osd()->layers().size(), 4);
}

void TestOsd::topmostEnabledItemTakesTheMouse()
{
    RecordingLayer below, above;
    osd()->addLayer(&below, 1, 1);
    osd()->addLayer(&above, 2, 2);
    OsdItem *under = below.addBox(1, QRect(100, 100, 40, 40));
    OsdItem *over = above.addBox(2, QRect(100, 100, 40, 40));
    over->setCursor(Qt::PointingHandCursor);

    move(widget(), QPoint(110, 110));
    QCOMPARE(osd()->hoverLayer(), &above);
    QCOMPARE(over->state(), OsdItem::Hovered);
    QCOMPARE(widget()->cursor().shape(), Qt::PointingHandCursor);

    // A disabled item is not hit: the layer below gets the mouse at once.
    over->setState(OsdItem::Disabled);
    QCOMPARE(osd()->hoverLayer(), &below);
    QCOMPARE(under->state(), OsdItem::Hovered);
    QCOMPARE(below.log, (QStringList{"prepare", "entered 1"}));
    QCOMPARE(above.log, (QStringList{"prepare", "entered 2"}));

    // Enabled again, the top item takes the mouse back; empty space gives it up.
    over->setState(OsdItem::Normal);
    QCOMPARE(osd()->hoverLayer(), &above);
    QCOMPARE(under->state(), OsdItem::Normal);
    QCOMPARE(below.log.last(), QStringLiteral("left 1"));
    move(widget(), QPoint(300, 300));
    QVERIFY(!osd()->hoverLayer());
    QCOMPARE(over->state(), OsdItem::Normal);
    QCOMPARE(widget()->cursor().shape(), Qt::ArrowCursor);

    // A hidden layer is neither hit nor painted.
    move(widget(), QPoint(110, 110));
    above.setVisible(false);
    QCOMPARE(osd()->hoverLayer(), &below);
    QCOMPARE(paintDisplay(osd()).pixelColor(110, 110), QColor(Qt::red));
}

void TestOsd::clickDragAndRelease_data()
{
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("finalState");
    const QString entered = "entered 1", pressed = "pressed 1", released = "released 1";
    QTest::newRow("click") << QPoint(110, 110)
                           << QStringList{entered, pressed, "dragged 1 from 100,100 by 10,10", released, "clicked 1"}
                           << int(OsdItem::Hovered);
    QTest::newRow("dragged off") << QPoint(
        300, 110) << QStringList{entered, pressed, "dragged 1 from 100,100 by 200,10", released, "left 1"}
                                 << int(OsdItem::Normal);
}

void TestOsd::clickDragAndRelease()
{
    QFETCH(QPoint, releaseAt);
    QFETCH(QStringList, log);
    QFETCH(int, finalState);
    RecordingLayer layer;
    osd()->addLayer(&layer, 1, 1);
    OsdItem *box = layer.addBox(1, QRect(100, 100, 40, 40));
    layer.log.clear();

    move(widget(), QPoint(100, 100));
    press(widget(), QPoint(100, 100));
    QCOMPARE(box->state(), OsdItem::Pressed);
    move(widget(), releaseAt); // while pressed the item keeps the mouse, wherever it goes
    QCOMPARE(osd()->hoverLayer(), &layer);
    QCOMPARE(box->state(), OsdItem::Pressed);
    release(widget(), releaseAt);
    QCOMPARE(layer.log, log);
    QCOMPARE(int(box->state()), finalState);
}

void TestOsd::doubleClickIsOneClick()
{
    RecordingLayer layer;
    osd()->addLayer(&layer, 1, 1);
    layer.addBox(1, QRect(100, 100, 40, 40));
    move(widget(), QPoint(120, 120));
    // What the window system delivers for a double click.
    press(widget(), QPoint(120, 120));
    release(widget(), QPoint(120, 120));
    sendMouse(widget(), QEvent::MouseButtonDblClick, QPoint(120, 120), Qt::LeftButton);
    release(widget(), QPoint(120, 120));
    QCOMPARE(layer.log.filter("clicked").size(), 1);
    QCOMPARE(layer.log.filter("pressed").size(), 1);
}

void TestOsd::autoHide()
{
    RecordingLayer menu(Qt::red), name(Qt::green);
    osd()->addLayer(&menu, 1, 1);
    osd()->addLayer(&name, 2, 2);
    name.setAlwaysVisible(true);
    menu.addBox(1, QRect(100, 400, 40, 40));
    name.addBox(1, QRect(12, 12, 40, 20));

    move(widget(), QPoint(300, 200));
    osd()->setAutoHide(true);
    QVERIFY(!osd()->layersHidden()); // the mouse is inside: the layers stay for a while
    osd()->hideLayers();             // what the five-second timer calls
    QVERIFY(osd()->layersHidden());
    QImage painted = paintDisplay(osd());
    QCOMPARE(painted.pixelColor(110, 410), QColor(Qt::white));
    QCOMPARE(painted.pixelColor(20, 20), QColor(Qt::green));

    // Moving brings them back; leaving the widget hides them at once.
    move(widget(), QPoint(310, 200));
    QVERIFY(!osd()->layersHidden());
    QCOMPARE(paintDisplay(osd()).pixelColor(110, 410), QColor(Qt::red));
    leave(widget());
    QVERIFY(osd()->layersHidden());
    painted = paintDisplay(osd());
    QCOMPARE(painted.pixelColor(110, 410), QColor(Qt::white));
    QCOMPARE(painted.pixelColor(20, 20), QColor(Qt::green));

    // Coming back in counts as a movement, even where no motion follows.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(widget(), &enter);
    QVERIFY(!osd()->layersHidden());

    // Off again: everything shows, and the timer does nothing.
    osd()->setAutoHide(false);
    QVERIFY(!osd()->layersHidden());
    osd()->hideLayers();
    QVERIFY(!osd()->layersHidden());

    // Turned on with the mouse outside: hidden straight away.
    osd()->setAutoHide(true);
    QVERIFY(osd()->layersHidden());
}

void TestOsd::layersPaintOnlyAfterChanges()
{
    RecordingLayer layer(Qt::red);
    osd()->addLayer(&layer, 1, 1);
    OsdItem *box = layer.addBox(1, QRect(100, 100, 40, 40));
    paintDisplay(osd());
    const int painted = layer.paints;
    QVERIFY(painted > 0);

    // Frames without a change reuse the layer's picture.
    for (int frame = 0; frame < 3; ++frame)
        QCOMPARE(paintDisplay(osd()).pixelColor(110, 110), QColor(Qt::red));
    QCOMPARE(layer.paints, painted);

    // Each kind of change paints it again, once.
    const std::function<void()> changes[] = {
        [&] { box->setPos(QPoint(200, 100)); },
        [&] { move(widget(), QPoint(210, 110)); }, // hovered
        [&] { layer.update(); },
        [&] { box->setVisible(false); },
        [&] {
            m_widget->resize(600, 480);
            QTRY_COMPARE(widget()->width(), 600);
        },
    };
    for (const auto &change : changes) {
        const int before = layer.paints;
        change();
        paintDisplay(osd());
        paintDisplay(osd());
        QCOMPARE(layer.paints, before + 1);
    }
    QCOMPARE(paintDisplay(osd()).pixelColor(210, 110), QColor(Qt::white)); // the hidden box is gone
}

void TestOsd::itemIds()
{
    RecordingLayer one, two;
    osd()->addLayer(&one, 1, 1);
    OsdItem *item = one.addBox(5, QRect(0, 0, 10, 10));
    auto *twin = new OsdItem(5);
    QTest::ignoreMessage(QtDebugMsg, "OsdLayer: Layer already contains this item");
    one.addItem(item);
    QTest::ignoreMessage(QtDebugMsg, "OsdLayer: Layer already contains item with same ID");
    one.addItem(twin);
    QVERIFY(!twin->layer());
    QCOMPARE(one.items().size(), 1);

    two.addItem(item); // moves over
    QCOMPARE(item->layer(), &two);
    QVERIFY(!one.item(5));
    one.addItem(twin);
    QCOMPARE(one.item(5), twin);
    QCOMPARE(one.takeItem(5), twin);
    QVERIFY(!one.takeItem(5));
    delete twin;

    delete item; // an item deleted by hand leaves its layer
    QVERIFY(two.items().isEmpty());
}

void TestOsd::stateVariants_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("variant");
    // Among the program's pictures only "-pressed" variants exist.
    QTest::newRow("pressed exists") << ":/osd/camera.png" << int(OsdItem::Pressed) << ":/osd/camera-pressed.png";
    QTest::newRow("hovered missing") << ":/osd/camera.png" << int(OsdItem::Hovered) << "";
    QTest::newRow("disabled missing") << ":/osd/camera.png" << int(OsdItem::Disabled) << "";
    QTest::newRow("shade missing") << ":/osd/camera.png" << -1 << "";
    QTest::newRow("normal has none") << ":/osd/camera.png" << int(OsdItem::Normal) << "";
}

void TestOsd::stateVariants()
{
    QFETCH(QString, file);
    QFETCH(int, state);
    QFETCH(QString, variant);
    const QString actual =
        state < 0 ? OsdControlItem::shadeVariant(file) : OsdControlItem::stateVariant(file, OsdItem::State(state));
    QCOMPARE(actual, variant);
}

void TestOsd::statePictures()
{
    // A 10×10 base with a wider pressed variant and a shade for the hovered one.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A dot inside the name: the variants go before the last suffix only.
    const QString base = folder.filePath("button.v2.png");
    QVERIFY(solidImage(QSize(10, 10), Qt::white).save(base));
    QVERIFY(solidImage(QSize(14, 6), Qt::white).save(folder.filePath("button.v2-pressed.png")));
    QVERIFY(solidImage(QSize(10, 10), Qt::white).save(folder.filePath("button.v2-hovered.png")));
    QVERIFY(solidImage(QSize(2, 2), Qt::blue).save(folder.filePath("button.v2-hovered-shade.png")));
    QCOMPARE(OsdControlItem::stateVariant(base, OsdItem::Pressed), folder.filePath("button.v2-pressed.png"));

    OsdControlItem item(1);
    QVERIFY(item.loadStateImages(base, true, 0.5, 1.0, 0.25));
    QCOMPARE(item.size(), QSize(14, 10)); // the largest width and the largest height
    QCOMPARE(item.region(), QRegion(0, 0, 14, 10));

    // Every state picture has the same size and the same shadow margins, so
    // the icon covers the same pixels whatever the state.
    const QMargins margins = item.shadowMargins();
    QCOMPARE(margins, QMargins(3, 3, 4, 4)); // radius 3, offset (1, 1)
    const QSize full = item.size().grownBy(margins);
    for (int state = OsdItem::Normal; state <= OsdItem::Disabled; ++state)
        QCOMPARE(item.stateImage(OsdItem::State(state)).image().size(), full);

    const auto at = [&](OsdItem::State state, int x, int y) {
        return item.stateImage(state).image().pixelColor(margins.left() + x, margins.top() + y);
    };
    // Normal: the base picture, centred (two columns of padding each side), at half opacity.
    QCOMPARE(at(OsdItem::Normal, 5, 5), QColor(255, 255, 255, 128));
    QCOMPARE(at(OsdItem::Normal, 0, 5).red(), 0); // padding: only shadow there
    // Hovered: its own picture with the blue shade in the middle, full opacity.
    QCOMPARE(at(OsdItem::Hovered, 6, 4), QColor(Qt::blue));
    QCOMPARE(at(OsdItem::Hovered, 3, 1), QColor(Qt::white));
    // Pressed: the wide variant, centred vertically.
    QCOMPARE(at(OsdItem::Pressed, 0, 5), QColor(Qt::white));
    QCOMPARE(at(OsdItem::Pressed, 0, 1).red(), 0);
    // Disabled: the base picture at a quarter.
    QCOMPARE(at(OsdItem::Disabled, 5, 5), QColor(255, 255, 255, 64));
}

void TestOsd::missingPicture()
{
    OsdControlItem item(1);
    QVERIFY(item.loadStateImages(":/osd/close.png", false, 1.0, 1.0, 1.0));
    const QImage before = item.stateImage(OsdItem::Normal).image();
    QTest::ignoreMessage(QtDebugMsg, "OsdControlItem: Couldn't load image: \"/nonexistent/button.png\"");
    QVERIFY(!item.loadStateImages("/nonexistent/button.png", true, 1.0, 1.0, 1.0));
    QCOMPARE(item.stateImage(OsdItem::Normal).image(), before);
    QCOMPARE(item.size(), QSize(16, 16));

    // A file that exists but is no picture: logged, nothing drawn, no crash.
    QTemporaryDir folder;
    QFile broken(folder.filePath("broken.png"));
    QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("not a picture") > 0);
    broken.close();
    QTest::ignoreMessage(QtDebugMsg, qPrintable("OsdControlItem: Couldn't load image: \"" + broken.fileName() + "\""));
    OsdControlItem fresh(2, broken.fileName(), QStringLiteral("Caption"));
    QVERIFY(fresh.stateImage(OsdItem::Normal).isNull());
    QImage canvas(64, 64, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    fresh.render(QRect(0, 0, 64, 64), &painter);
    painter.end();
    QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::black));
}

void TestOsd::captionStaysInside_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QPoint>("expected");
    const QSize caption = OsdControlItem(0, ":/osd/camera.png", kWideCaption).caption().image().size();
    const int w = caption.width(), h = caption.height();
    const int above = int(Qt::AlignHCenter | Qt::AlignTop);
    // A 48×48 button; the clip is the 640×480 widget inset by 12: (12, 12)…(627, 467).
    QTest::newRow("centred above") << QPoint(300, 400) << above << QPoint(300 + (48 - w) / 2, 400 - 4 - h);
    QTest::newRow("left edge") << QPoint(12, 420) << above << QPoint(12, 420 - 4 - h);
    QTest::newRow("right edge") << QPoint(580, 420) << above << QPoint(627 - w, 420 - 4 - h);
    QTest::newRow("top edge") << QPoint(300, 14) << above << QPoint(300 + (48 - w) / 2, 12);
    QTest::newRow("right of it") << QPoint(100, 200) << int(Qt::AlignRight | Qt::AlignVCenter)
                                 << QPoint(100 + 48 + 4, 200 + (48 - h) / 2);
}

void TestOsd::captionStaysInside()
{
    QFETCH(QPoint, pos);
    QFETCH(int, alignment);
    QFETCH(QPoint, expected);
    OsdControlItem item(0, ":/osd/camera.png", kWideCaption);
    QVERIFY(item.caption().width() > 200);
    item.setPos(pos);
    item.setCaptionAlignment(Qt::Alignment(alignment));
    const QRect clip(QPoint(12, 12), QPoint(640 - 12 - 1, 480 - 12 - 1));
    QCOMPARE(item.captionRect(clip), QRect(expected, item.caption().image().size()));
}

void TestOsd::menuLayout_data()
{
    using I = Settings::MenuItem;
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("menu");
    QTest::addColumn<QList<int>>("on"); // the entries whose state is on
    QTest::addColumn<int>("leadingSpace");
    QTest::addColumn<QList<int>>("shown"); // the entries whose buttons show, left to right
    QTest::addColumn<QList<int>>("xs");    // and where each starts
    QTest::addColumn<int>("panelHeight");
    const auto menu = [](std::initializer_list<I> items) {
        QList<int> list;
        for (I item : items)
            list << int(item);
        return list;
    };
    const QList<int> seven = menu({I::ToggleCamera, I::TakeSnapshot, I::ImageSettings, I::WindowMode, I::Settings,
                                   I::About, I::Quit, I::Separator});
    const QList<int> bar = seven.mid(0, 7);
    // Seven buttons, 48 wide but "About" (32), six gaps of 8: 368 pixels; the
    // trailing separator takes the rest.
    QTest::newRow("seven buttons") << 640 << seven << QList<int>{} << 0 << bar
                                   << QList<int>{12, 68, 124, 180, 236, 292, 332} << 72;
    QTest::newRow("full screen") << 640 << seven << menu({I::WindowMode}) << 0 << bar
                                 << QList<int>{12, 68, 124, 180, 236, 292, 332} << 72;
    QTest::newRow("after the menu button")
        << 640 << bar << QList<int>{} << 56 << bar << QList<int>{68, 124, 180, 236, 292, 348, 388} << 72;
    // Today's defaults: nine buttons, recording and sound among them.
    QList<int> defaults;
    for (I item : Settings::defaultMenuItems())
        defaults << int(item);
    QTest::newRow("defaults") << 640 << defaults << QList<int>{} << 0
                              << menu({I::ToggleCamera, I::TakeSnapshot, I::Record, I::ImageSettings, I::Sound,
                                       I::WindowMode, I::Settings, I::About, I::Quit})
                              << QList<int>{12, 68, 124, 180, 236, 292, 348, 404, 444} << 72;
    QTest::newRow("recording, sound on") << 640 << defaults << menu({I::Record, I::Sound}) << 0
                                         << menu({I::ToggleCamera, I::TakeSnapshot, I::Record, I::ImageSettings,
                                                  I::Sound, I::WindowMode, I::Settings, I::About, I::Quit})
                                         << QList<int>{12, 68, 124, 180, 236, 292, 348, 404, 444} << 72;
    // Separators at both ends centre the buttons: (640 − 24 − 88) / 2 = 264 each.
    QTest::newRow("centred") << 640 << menu({I::Separator, I::Quit, I::About, I::Separator}) << QList<int>{} << 0
                             << menu({I::Quit, I::About}) << QList<int>{276, 332} << 72;
    QTest::newRow("only separators") << 640 << menu({I::Separator, I::Separator}) << QList<int>{} << 0
                                     << QList<int>{} << QList<int>{} << 0;
    QTest::newRow("empty") << 640 << QList<int>{} << QList<int>{} << 0 << QList<int>{} << QList<int>{} << 0;
    // An unknown value is a gap (and logged): 640 − 24 − 96 = 520.
    QTest::newRow("unknown value") << 640 << QList<int>{int(I::ToggleCamera), 42, int(I::Quit)} << QList<int>{} << 0
                                   << menu({I::ToggleCamera, I::Quit}) << QList<int>{12, 580} << 72;
    // Too narrow: a negative gap, overlapping buttons, nothing worse.
    QTest::newRow("too narrow") << 160 << menu({I::ToggleCamera, I::Separator, I::TakeSnapshot, I::Settings, I::Quit})
                                << QList<int>{} << 0 << menu({I::ToggleCamera, I::TakeSnapshot, I::Settings, I::Quit})
                                << QList<int>{12, -12, 44, 100} << 72;
}

void TestOsd::menuLayout()
{
    QFETCH(int, width);
    QFETCH(QList<int>, menu);
    QFETCH(QList<int>, on);
    QFETCH(int, leadingSpace);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, xs);
    QFETCH(int, panelHeight);
    m_widget->resize(width, 480);
    QTRY_COMPARE(widget()->width(), width);
    OsdMainMenuLayer layer;
    osd()->addLayer(&layer, 1, 1);
    paintDisplay(osd()); // takes the widget's new size

    Settings::MenuItems items;
    for (int value : menu)
        items << Settings::MenuItem(value);
    if (menu.contains(42))
        QTest::ignoreMessage(QtDebugMsg, "OsdMainMenuLayer: Unknown menu item: 42");
    layer.setLeadingSpace(leadingSpace);
    for (int entry : on)
        layer.setOn(Settings::MenuItem(entry), true);
    layer.setMenuItems(items);

    int visible = 0;
    for (OsdItem *item : layer.items())
        visible += item->isVisible();
    QCOMPARE(visible, shown.size());
    QList<int> shownXs;
    for (int entry : shown) {
        // The button of the entry's state, and not the other one.
        const bool entryOn = on.contains(entry);
        const Settings::MenuItem item = Settings::MenuItem(entry);
        OsdItem *button = layer.item(OsdCommand::indexFor(item, entryOn ? OsdCommand::WhenOn : OsdCommand::WhenOff));
        QVERIFY(button && button->isVisible());
        QCOMPARE(layer.isOn(item), entryOn);
        shownXs << button->x();
        QCOMPARE(button->y(), 480 - 72 + 12); // centred in the bar: 12 below its top
    }
    QCOMPARE(shownXs, xs);
    QCOMPARE(layer.panelHeight(), panelHeight);

    // The bar spans the width along the bottom; without buttons there is none.
    const QImage painted = paintDisplay(osd());
    QCOMPARE(painted.pixelColor(width / 2, 479) == QColor(Qt::white), panelHeight == 0);
}

void TestOsd::menuLabel()
{
    // The recording's running time stands right of the stop button, part of
    // it, in the caption's look; the buttons after it make room.
    using I = Settings::MenuItem;
    OsdMainMenuLayer layer;
    osd()->addLayer(&layer, 1, 1);
    layer.setOn(I::Record, true);
    auto *stop = static_cast<OsdControlItem *>(layer.item(OsdCommand::indexFor(I::Record, OsdCommand::WhenOn)));
    OsdItem *after = layer.item(OsdCommand::indexFor(I::ImageSettings));
    const QRect plain = stop->rect();
    const int afterX = after->x();
    QVERIFY(stop->labelRect().isNull());

    layer.setLabel(I::Record, OsdCommand::WhenOn, QStringLiteral("0:00:07"));
    const QRect label = stop->labelRect();
    QVERIFY(label.width() > 30 && label.height() > 8);
    QCOMPARE(label.left(), plain.right() + 1 + stop->captionSpacing());
    QCOMPARE(stop->width(), plain.width() + stop->captionSpacing() + label.width());
    QCOMPARE(after->x(), afterX + stop->captionSpacing() + label.width());
    QVERIFY(std::abs(label.center().y() - plain.center().y()) <= 1);
    // A narrower time keeps the room; clearing gives it back.
    layer.setLabel(I::Record, OsdCommand::WhenOn, QStringLiteral("1"));
    QCOMPARE(stop->width(), plain.width() + stop->captionSpacing() + label.width());
    layer.setLabel(I::Record, OsdCommand::WhenOn, QString());
    QCOMPARE(stop->rect(), plain);
    QCOMPARE(after->x(), afterX);

    // Painted: light text right of the button where nothing was before.
    layer.setLabel(I::Record, OsdCommand::WhenOn, QStringLiteral("0:00:07"));
    const QImage painted = paintDisplay(osd());
    int light = 0;
    const QRect area = stop->labelRect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            light += qGray(painted.pixel(x, y)) > 200;
    }
    QVERIFY2(light > 20, qPrintable(QString::number(light)));
}

void TestOsd::menuButtons()
{
    using I = Settings::MenuItem;
    const int snapshotId = OsdCommand::indexFor(I::TakeSnapshot);
    const int fullscreenId = OsdCommand::indexFor(I::WindowMode, OsdCommand::WhenOff);
    const int windowedId = OsdCommand::indexFor(I::WindowMode, OsdCommand::WhenOn);
    const int startId = OsdCommand::indexFor(I::Record, OsdCommand::WhenOff);
    const int stopId = OsdCommand::indexFor(I::Record, OsdCommand::WhenOn);
    const int quitId = OsdCommand::indexFor(I::Quit);
    OsdMainMenuLayer layer;
    osd()->addLayer(&layer, 1, 1);
    QSignalSpy clicked(&layer, &OsdMainMenuLayer::commandClicked);
    const auto clicks = [&](int command) {
        int count = 0;
        for (const QList<QVariant> &arguments : qAsConst(clicked))
            count += arguments.at(0).toInt() == command;
        return count;
    };
    const auto click = [&](OsdItem *item) {
        const QPoint centre = item->rect().center();
        move(widget(), centre);
        press(widget(), centre);
        release(widget(), centre);
    };

    // The snapshot button locks itself for a second, then answers again,
    // hovered at once when the mouse is still on it.
    OsdItem *camera = layer.item(snapshotId);
    click(camera);
    QCOMPARE(clicks(snapshotId), 1);
    QCOMPARE(camera->state(), OsdItem::Disabled);
    click(camera);
    QCOMPARE(clicks(snapshotId), 1);
    QTRY_COMPARE_WITH_TIMEOUT(camera->state(), OsdItem::Hovered, 5000);
    click(camera);
    QCOMPARE(clicks(snapshotId), 2);

    // The window-mode button turns into the other one before the signal goes out.
    OsdItem *toFull = layer.item(fullscreenId);
    OsdItem *toWindow = layer.item(windowedId);
    const QPoint place = toFull->pos();
    bool swappedFirst = false;
    connect(&layer, &OsdMainMenuLayer::commandClicked, this, [&](int command) {
        if (command == fullscreenId)
            swappedFirst = toWindow->isVisible() && !toFull->isVisible();
    });
    click(toFull);
    QCOMPARE(clicks(fullscreenId), 1);
    QVERIFY(swappedFirst);
    QVERIFY(layer.isOn(I::WindowMode));
    QCOMPARE(toWindow->pos(), place);
    QCOMPARE(toWindow->state(), OsdItem::Hovered); // the mouse is on it now
    QCOMPARE(toFull->state(), OsdItem::Normal);    // and the hidden one forgot it
    click(toWindow);
    QCOMPARE(clicks(windowedId), 1);
    QVERIFY(toFull->isVisible() && !toWindow->isVisible());

    // The record button does not turn over by itself: the program says when
    // a recording runs. Its lock covers the stop button that takes its place,
    // so a double click does not stop what it started.
    OsdItem *start = layer.item(startId);
    OsdItem *stop = layer.item(stopId);
    click(start);
    QCOMPARE(clicks(startId), 1);
    QVERIFY(start->isVisible() && !stop->isVisible() && !layer.isOn(I::Record));
    layer.setOn(I::Record, true);
    QVERIFY(stop->isVisible() && !start->isVisible());
    QCOMPARE(stop->pos(), start->pos());
    click(stop);
    QCOMPARE(clicks(stopId), 0);
    QTRY_COMPARE_WITH_TIMEOUT(stop->state(), OsdItem::Hovered, 5000);
    click(stop);
    QCOMPARE(clicks(stopId), 1);

    click(layer.item(quitId));
    QCOMPARE(clicks(quitId), 1);
    QCOMPARE(clicked.count(), 7); // nothing else, and nothing from the locked clicks
}

void TestOsd::menuButtonCorner()
{
    // Opened from the "Menu" button, the bar starts right of it: both can be clicked.
    OsdMainMenuLayer bar;
    OsdMenuButtonLayer menuButton;
    osd()->addLayer(&bar, 1, 1);
    osd()->addLayer(&menuButton, 5, 5);
    OsdItem *button = menuButton.item(0);
    bar.setLeadingSpace(button->width() + osd()->settings().value(OsdSettings::ItemSpacing));
    const int cameraId = OsdCommand::indexFor(Settings::MenuItem::ToggleCamera);
    OsdItem *toggle = bar.item(cameraId);
    QCOMPARE(button->rect(), QRect(12, 480 - 12 - 48, 48, 48));
    QVERIFY(!button->rect().intersects(toggle->rect()));
    QCOMPARE(toggle->y(), button->y()); // one row

    QSignalSpy menu(&menuButton, &OsdMenuButtonLayer::clicked);
    QSignalSpy camera(&bar, &OsdMainMenuLayer::commandClicked);
    for (OsdItem *item : {button, toggle}) {
        const QPoint centre = item->rect().center();
        move(widget(), centre);
        press(widget(), centre);
        release(widget(), centre);
    }
    QCOMPARE(menu.count(), 1);
    QCOMPARE(camera.count(), 1);
    QCOMPARE(camera.first().first().toInt(), cameraId);
}

void TestOsd::commandTable()
{
    // Every row makes a whole button: its picture (and pressed look) compiled
    // in, a caption, and a handler the main window has.
    for (const OsdCommand &command : OsdCommand::all()) {
        const QString path = command.picturePath();
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY2(!OsdControlItem::stateVariant(path, OsdItem::Pressed).isEmpty(), qPrintable(path));
        QVERIFY(!command.text().isEmpty());
        QVERIFY2(MainWindow::staticMetaObject.indexOfMethod(QByteArray(command.handler) + "()") >= 0, command.handler);
    }
    // Every menu entry has its line in the menu dialog.
    const QMetaEnum entries = QMetaEnum::fromType<Settings::MenuItem>();
    for (int i = 0; i < entries.keyCount(); ++i)
        QVERIFY2(!OsdCommand::entryText(Settings::MenuItem(entries.value(i))).isEmpty(), entries.key(i));
}

void TestOsd::sliderLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("track");
    QTest::newRow("640 wide") << 640 << 160;
    QTest::newRow("1100 wide: capped") << 1100 << 200;
}

void TestOsd::sliderLayout()
{
    QFETCH(int, width);
    QFETCH(int, track);
    m_widget->resize(width, 480);
    QTRY_COMPARE(widget()->width(), width);
    paintDisplay(osd());

    // Values given before the layer has a size are kept for later.
    OsdImageSettingsLayer layer;
    layer.setValues(0.5, 0.0, 1.0, 0.25, 0.5);
    osd()->addLayer(&layer, 2, 2);
    QCOMPARE(layer.trackLength(), track);

    const int half = track / 2;
    const struct
    {
        int param;
        int offset; // block's left edge from the track start: t × value − 5
    } blocks[] = {{0, half - 5}, {1, -5}, {2, track - 5}, {3, track / 4 - 5}, {4, half - 5}};
    for (const auto &block : blocks) {
        OsdItem *item = layer.item(block.param);
        QVERIFY(item);
        QCOMPARE(item->size(), QSize(11, 20));
        QCOMPARE(item->x() - layer.trackStart(block.param).x(), block.offset);
    }
    // Hue, saturation and brightness share a column; contrast and sharpness another, to its right.
    QCOMPARE(layer.trackStart(0).x(), layer.trackStart(2).x());
    QVERIFY(layer.trackStart(3).x() > layer.trackStart(0).x() + track);
    QVERIFY(layer.item(1)->y() > layer.item(0)->y());

    // The close and defaults buttons at the bar's top-right corner.
    const int top = 480 - layer.panelHeight();
    QCOMPARE(layer.item(OsdImageSettingsLayer::CloseItem)->pos(), QPoint(width - 16 - 12, top + 12));
    QCOMPARE(layer.item(OsdImageSettingsLayer::DefaultsItem)->pos(), QPoint(width - 16 - 12, top + 12 + 16 + 6));
}

void TestOsd::sliderDrag()
{
    OsdImageSettingsLayer layer;
    osd()->addLayer(&layer, 2, 2);
    layer.setValues(0.5, 0.5, 0.5, 0.5, 0.5);
    QSignalSpy changed(&layer, &OsdImageSettingsLayer::parameterChanged);
    OsdItem *hue = layer.item(OsdImageSettingsLayer::Hue);
    const int start = layer.trackStart(OsdImageSettingsLayer::Hue).x() - 5; // the block's x at 0
    const QPoint grip = hue->rect().center();
    const int y = hue->y();

    move(widget(), grip);
    press(widget(), grip);
    const struct
    {
        int dx;
        double value;
        int x;
    } steps[] = {{1000, 1.0, start + 160}, {-1000, 0.0, start}, {-40, 0.25, start + 40}, {3, 0.51875, start + 83}};
    for (const auto &step : steps) {
        changed.clear();
        move(widget(), grip + QPoint(step.dx, 37)); // up and down does not matter
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toInt(), 0);
        QCOMPARE(changed.first().at(1).toDouble(), step.value);
        QCOMPARE(hue->pos(), QPoint(step.x, y));
    }
    release(widget(), grip);
    QCOMPARE(layer.value(OsdImageSettingsLayer::Hue), 0.51875);
    QCOMPARE(layer.value(OsdImageSettingsLayer::Saturation), 0.5);

    QSignalSpy closed(&layer, &OsdImageSettingsLayer::closeClicked);
    QSignalSpy defaults(&layer, &OsdImageSettingsLayer::defaultsClicked);
    for (int id : {int(OsdImageSettingsLayer::CloseItem), int(OsdImageSettingsLayer::DefaultsItem)}) {
        const QPoint centre = layer.item(id)->rect().center();
        move(widget(), centre);
        press(widget(), centre);
        release(widget(), centre);
    }
    QCOMPARE(closed.count(), 1);
    QCOMPARE(defaults.count(), 1);

    // Detached, the layer drops its items; attached again, they come back.
    QVERIFY(osd()->removeLayer(&layer));
    QVERIFY(layer.items().isEmpty());
    osd()->addLayer(&layer, 2, 2);
    QCOMPARE(layer.items().size(), 7);
}

QTEST_MAIN(TestOsd)

#include "tst_osd.moc"
