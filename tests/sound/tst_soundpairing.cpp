// Pairing video nodes with sound cards on fake sysfs trees laid out as the
// kernel lays out the grabbers met in the field, read by the real reader.

#include "sound/soundpairing.h"
#include "sound/sysfssoundreader.h"
#include "fakesysfs.h"

#include <QtTest>

#include <functional>
#include <optional>

using sound::SoundPairing;
using sound::SysfsSoundReader;

namespace {

using Build = std::function<void(FakeSysfs &)>;

// em28xx with em28xx-alsa: video and sound registered on interface 1-2:1.0,
// as .../usb1/1-2/1-2:1.0/video4linux/video0 and .../1-2:1.0/sound/card1.
void em28xx(FakeSysfs &sys, const QString &port, int video, int card)
{
    sys.usbDevice(port);
    const QString intf = sys.usbInterface(port, 0);
    sys.videoNode(video, intf);
    sys.soundCard(card, QStringLiteral("Em28xxAudio"), intf);
}
void em28xxVideo(FakeSysfs &sys)
{
    sys.usbDevice(QStringLiteral("1-2"));
    sys.videoNode(0, sys.usbInterface(QStringLiteral("1-2"), 0));
}
void em28xxSound(FakeSysfs &sys)
{
    sys.usbDevice(QStringLiteral("1-2"));
    sys.soundCard(1, QStringLiteral("Em28xxAudio"), sys.usbInterface(QStringLiteral("1-2"), 0));
}
// stk1160 style: video on 1-2:1.0, snd-usb-audio on the audio control
// interface 1-2:1.1.
void siblingInterface(FakeSysfs &sys)
{
    sys.usbDevice(QStringLiteral("1-2"));
    sys.videoNode(0, sys.usbInterface(QStringLiteral("1-2"), 0));
    sys.soundCard(2, QStringLiteral("U0x5e10x408"), sys.usbInterface(QStringLiteral("1-2"), 1));
}
// usbtv: video on 1-2:1.0, the sound card on the USB device 1-2 itself
// (.../usb1/1-2/sound/card1).
void usbtv(FakeSysfs &sys)
{
    const QString device = sys.usbDevice(QStringLiteral("1-2"));
    sys.videoNode(0, sys.usbInterface(QStringLiteral("1-2"), 0));
    sys.soundCard(1, QStringLiteral("usbtv"), device);
}
// A webcam on 1-3 with its microphone (snd-usb-audio on 1-3:1.2), and the
// machine's own sound card on PCI.
void webcam(FakeSysfs &sys)
{
    sys.usbDevice(QStringLiteral("1-3"));
    sys.videoNode(4, sys.usbInterface(QStringLiteral("1-3"), 0));
    sys.soundCard(3, QStringLiteral("C920"), sys.usbInterface(QStringLiteral("1-3"), 2));
}
void pciSound(FakeSysfs &sys)
{
    sys.soundCard(0, QStringLiteral("PCH"), QStringLiteral("devices/pci0000:00/0000:00:1f.3"));
}

} // namespace

Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(std::optional<int>)

class TestSoundPairing : public QObject
{
    Q_OBJECT

private slots:
    void pairing_data();
    void pairing();
    void hotPlug_data();
    void hotPlug();
    void readerRecords();
};

void TestSoundPairing::pairing_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QString>("node");
    QTest::addColumn<std::optional<int>>("card");

    const std::optional<int> none;
    QTest::newRow("em28xx: same interface") << Build([](FakeSysfs &s) {
        em28xx(s, "1-2", 0, 1);
        pciSound(s);
    }) << "/dev/video0" << std::optional<int>(1);
    QTest::newRow("snd-usb-audio: sibling interface")
        << Build(siblingInterface) << "/dev/video0" << std::optional<int>(2);
    QTest::newRow("usbtv: on the device") << Build(usbtv) << "video0" << std::optional<int>(1);
    const Build twoSticks = [](FakeSysfs &s) {
        em28xx(s, "1-2", 0, 1);
        em28xx(s, "1-4", 2, 2);
    };
    QTest::newRow("two sticks: first") << twoSticks << "/dev/video0" << std::optional<int>(1);
    QTest::newRow("two sticks: second") << twoSticks << "/dev/video2" << std::optional<int>(2);
    // The second stick was plugged first and took the lower card number.
    const Build twoSticksSwapped = [](FakeSysfs &s) {
        em28xx(s, "1-2", 0, 2);
        em28xx(s, "1-4", 2, 1);
    };
    QTest::newRow("two sticks, cards swapped: first") << twoSticksSwapped << "/dev/video0" << std::optional<int>(2);
    QTest::newRow("two sticks, cards swapped: second") << twoSticksSwapped << "/dev/video2" << std::optional<int>(1);
    const Build grabberAndWebcam = [](FakeSysfs &s) {
        em28xxVideo(s);
        webcam(s);
        pciSound(s);
    };
    QTest::newRow("webcam mic elsewhere: grabber without card") << grabberAndWebcam << "/dev/video0" << none;
    QTest::newRow("webcam mic: its own node") << grabberAndWebcam << "/dev/video4" << std::optional<int>(3);
    QTest::newRow("node without card") << Build([](FakeSysfs &s) {
        em28xxVideo(s);
        pciSound(s);
    }) << "/dev/video0" << none;
    QTest::newRow("no such node") << Build(usbtv) << "/dev/video7" << none;
}

void TestSoundPairing::pairing()
{
    QFETCH(Build, build);
    QFETCH(QString, node);
    QFETCH(std::optional<int>, card);

    FakeSysfs sys;
    QVERIFY(sys.isValid());
    build(sys);
    QCOMPARE(SoundPairing(sys.root()).cardFor(node), card);
}

void TestSoundPairing::hotPlug_data()
{
    QTest::addColumn<Build>("before");
    QTest::addColumn<Build>("after");
    QTest::addColumn<std::optional<int>>("cardBefore");
    QTest::addColumn<std::optional<int>>("cardAfter");

    const std::optional<int> none;
    QTest::newRow("node first, then card") << Build(em28xxVideo) << Build(em28xxSound) << none << std::optional<int>(1);
    QTest::newRow("card first, then node") << Build(em28xxSound) << Build(em28xxVideo) << none << std::optional<int>(1);
    QTest::newRow("webcam plugged beside a lone grabber") << Build(em28xxVideo) << Build(webcam) << none << none;
    QTest::newRow("usbtv card after node") << Build([](FakeSysfs &s) {
        s.usbDevice("1-2");
        s.videoNode(0, s.usbInterface("1-2", 0));
    }) << Build([](FakeSysfs &s) { s.soundCard(1, "usbtv", FakeSysfs::usb("usb1/1-2")); })
                                           << none << std::optional<int>(1);
}

void TestSoundPairing::hotPlug()
{
    QFETCH(Build, before);
    QFETCH(Build, after);
    QFETCH(std::optional<int>, cardBefore);
    QFETCH(std::optional<int>, cardAfter);

    FakeSysfs sys;
    QVERIFY(sys.isValid());
    const SoundPairing pairing(sys.root());
    before(sys);
    QCOMPARE(pairing.cardFor(QStringLiteral("/dev/video0")), cardBefore);
    after(sys);
    QCOMPARE(pairing.cardFor(QStringLiteral("/dev/video0")), cardAfter);
}

// What the reader makes of a tree: the nearest usb_device (not the root hub),
// the card's id, and no record for the controlC/pcmC entries beside the cards.
void TestSoundPairing::readerRecords()
{
    FakeSysfs sys;
    QVERIFY(sys.isValid());
    siblingInterface(sys);
    pciSound(sys);
    const SysfsSoundReader reader(sys.root());

    const auto node = reader.videoNode(QStringLiteral("/dev/video0"));
    QVERIFY(node);
    QCOMPARE(node->node, QStringLiteral("video0"));
    QCOMPARE(node->usbDevice, QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-2"));

    const auto cards = reader.cards();
    QCOMPARE(int(cards.size()), 2);
    QCOMPARE(cards[0].number, 0);
    QCOMPARE(cards[0].usbDevice, QString());
    QCOMPARE(cards[1].number, 2);
    QCOMPARE(cards[1].id, QStringLiteral("U0x5e10x408"));
    QCOMPARE(cards[1].usbDevice, node->usbDevice);
}

QTEST_GUILESS_MAIN(TestSoundPairing)
#include "tst_soundpairing.moc"
