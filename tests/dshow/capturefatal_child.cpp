// Fails an internal check on the device thread while the GUI thread waits for
// that thread; run by tst_capturefatal under a display.
//   capturefatal_child enumerate|create|lookup|capabilities
// It clicks Close on the fatal box once the box shows and prints
// "box: <title>|<detailed text>" first.

#include "../shell/fatalbox.h"

#include "device/devicemanager.h"
#include "device/directshow/devicecontext.h"
#include "device/directshow/devicemonitor.h"
#include "device/directshow/platform/virtual/virtualdevice.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"

#include "common/assert.h"
#include "common/messagehandler.h"
#include "common/utils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace platform;

namespace {

// Drives one wait of the GUI thread on the device thread into a failing check, to show that the
// program then ends through the fatal box. main() sets up the application and the box closer, then
// starts run() from the event loop. run() registers a driver that wraps one virtual grabber, arms
// a trap through a shared atomic and makes the call that waits. The trap must be armed after any
// setup that still needs a working listing, because an armed trap fails the next listing or
// capability query.
enum class Trap { None, Enumeration, Capabilities };
// Atomic because the GUI thread arms it while the device thread may be reading it.
std::atomic<Trap> g_trap{Trap::None};
std::atomic<bool> g_trapped{false}; // the device thread is about to fail the check

/// A virtual grabber whose listing or capability records fail a check when armed.
class TrapSource final : public CaptureSource
{
public:
    TrapSource() : m_device(std::make_shared<virt::VirtualDevice>(config())) {}

    QString friendlyName() const override { return m_device->friendlyName(); }
    QString description() const override { return m_device->description(); }
    DeviceKind kind() const override { return m_device->kind(); }
    bool isPresent() const override { return m_device->isPresent(); }
    bool hasPin(const GUID &category) const override { return m_device->hasPin(category); }
    std::vector<FormatCapability> capabilities() const override
    {
        // Trips only under the Capabilities trap; otherwise the query goes on to the virtual
        // device like every other call of this class.
        LV_ASSERT(g_trap.load() != Trap::Capabilities);
        return m_device->capabilities();
    }
    HRESULT currentFormat(VideoFormat *format) const override { return m_device->currentFormat(format); }
    HRESULT setFormat(const VideoFormat &format) override { return m_device->setFormat(format); }
    bool hasCrossbar(const GUID *type) const override { return m_device->hasCrossbar(type); }
    HRESULT crossbarPins(std::vector<LONG> *outputTypes, std::vector<LONG> *inputTypes) const override
    {
        return m_device->crossbarPins(outputTypes, inputTypes);
    }
    HRESULT routedInput(LONG outputPin, LONG *inputPin) const override
    {
        return m_device->routedInput(outputPin, inputPin);
    }
    HRESULT route(LONG outputPin, LONG inputPin) override { return m_device->route(outputPin, inputPin); }
    bool hasPictureControl() const override { return m_device->hasPictureControl(); }
    HRESULT propertyRange(LONG property, PropertyRange *range) const override
    {
        return m_device->propertyRange(property, range);
    }
    HRESULT property(LONG property, LONG *value, LONG *flags) const override
    {
        return m_device->property(property, value, flags);
    }
    HRESULT setProperty(LONG property, LONG value, LONG flags) override
    {
        return m_device->setProperty(property, value, flags);
    }
    HRESULT startStreaming() override { return m_device->startStreaming(); }
    void stopStreaming() override { m_device->stopStreaming(); }
    HRESULT waitFrame(NativeFrame *frame) override { return m_device->waitFrame(frame); }
    void interrupt() override { m_device->interrupt(); }

private:
    // Static because the constructor calls it to build m_device, before any member exists.
    static virt::VirtualDeviceConfig config()
    {
        virt::VirtualDeviceConfig config;
        // Must equal the name that run() looks up, or no device is found.
        config.name = QStringLiteral("Trap 2861 Video");
        config.timed = false;
        return config;
    }

    std::shared_ptr<virt::VirtualDevice> m_device;
};

class TrapDriver final : public Driver
{
public:
    std::vector<CaptureSourcePtr> sources(DeviceKind kind) const override
    {
        // Raised before the check, since a failed check does not carry on to later lines. The
        // lookup scenario spins on this flag.
        if (g_trap.load() == Trap::Enumeration)
            g_trapped = true;
        // Comes before the kind filter, so an armed trap fails on the first listing asked for, be
        // it audio or video.
        LV_ASSERT(g_trap.load() != Trap::Enumeration);
        if (kind != DeviceKind::Video)
            return {};
        return {m_source};
    }

private:
    // One source shared by all listings, so a re-enumeration returns the same object again.
    CaptureSourcePtr m_source = std::make_shared<TrapSource>();
};

void run(const QString &scenario)
{
    // Static, so the registered pointer stays valid until the program exits.
    static TrapDriver driver;
    registerDriver(&driver);
    const QString name = QStringLiteral("Trap 2861 Video");

    if (scenario == QLatin1String("enumerate")) {
        // The manager's constructor waits for the first listing.
        g_trap = Trap::Enumeration;
        DeviceManager::create(qApp);
    } else if (scenario == QLatin1String("create")) {
        // A re-enumeration queued by a plug event runs while createDevice() waits.
        DeviceManager *manager = DeviceManager::create(qApp);
        const DeviceInfo info = manager->findDevice(name, Device::Video);
        LV_ASSERT(info.type() == Device::Video);
        // Armed only now: the manager's first listing and the lookup above had to succeed.
        g_trap = Trap::Enumeration;
        // Queued before createDevice() posts its own request, so the failing listing is ahead of
        // it.
        DeviceContext::instance()->monitor()->notifyDevicesChanged();
        manager->createDevice(info, qApp);
    } else if (scenario == QLatin1String("lookup")) {
        // A lookup waits for the device list that a failing re-enumeration holds.
        DeviceManager *manager = DeviceManager::create(qApp);
        g_trap = Trap::Enumeration;
        DeviceContext::instance()->monitor()->notifyDevicesChanged();
        // Without this wait the lookup could finish before the re-enumeration starts and would
        // then have nothing to wait for.
        while (!g_trapped.load())
            std::this_thread::yield();
        manager->findDevice(name);
    } else if (scenario == QLatin1String("capabilities")) {
        // The first capabilities() request waits for the gathering.
        DeviceManager *manager = DeviceManager::create(qApp);
        auto *device = qobject_cast<VideoDevice *>(manager->createDevice(manager->findDevice(name), qApp));
        LV_ASSERT(device);
        // The device already exists here, so the check can only fail in the capability query that
        // the next call needs.
        g_trap = Trap::Capabilities;
        device->capabilities();
    } else {
        std::fprintf(stderr, "unknown scenario\n");
        std::exit(2);
    }
    // Reached only when the check did not end the program.
    std::printf("survived\n");
    std::fflush(stdout);
    // An ordinary exit, whatever its code, fails the parent test, which expects a crash exit.
    std::exit(3);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumivane"));
    utils::createDataDirectory();
    MessageHandler::install(LogOptions());
    // Must be arranged before run(), which blocks this thread in the waiting call.
    testing::closeFatalBoxWhenShown();

    // Without an argument the scenario is empty, matches no name in run() and ends the program
    // with code 2.
    const QString scenario = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    QTimer::singleShot(0, [scenario] {
        qDebug("CaptureFatalChild: started");
        run(scenario);
    });
    return app.exec();
}
