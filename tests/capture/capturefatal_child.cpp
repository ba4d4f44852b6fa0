// Fails an internal check on the capture thread while the GUI thread waits for
// that thread; run by tst_capturefatal under a display.
//   capturefatal_child enumerate|lookup|create|query|capabilities
// It clicks Close on the fatal box once the box shows and prints
// "box: <title>|<detailed text>" first.

#include "../fatalbox.h"

#include "capture/capturedevicemanager.h"
#include "capture/virtual/virtualdevice.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"

#include "common/assert.h"
#include "common/messagehandler.h"
#include "common/utils.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

enum class Trap { None, Listing, Description };
std::atomic<Trap> g_trap{Trap::None};
std::atomic<bool> g_trapped{false}; // the capture thread is about to fail the check

const QString trapName = QStringLiteral("Trap 2861 Video");

/// A virtual device whose description fails a check when armed; it holds the
/// capture thread there (with the worker's lock during an initialization).
class TrapSource final : public CaptureSource
{
public:
    TrapSource() : m_device(std::make_shared<VirtualDevice>(config())) {}

    QString name() const override { return m_device->name(); }
    QString description() const override { return m_device->description(); }
    QString nodePath() const override { return m_device->nodePath(); }
    bool isPresent() const override { return m_device->isPresent(); }
    std::error_code describe(CaptureDescription *description) const override
    {
        if (g_trap.load() == Trap::Description)
            g_trapped = true;
        LV_ASSERT(g_trap.load() != Trap::Description);
        return m_device->describe(description);
    }
    std::error_code currentMode(CaptureMode *mode) const override { return m_device->currentMode(mode); }
    std::error_code setMode(const CaptureMode &mode) override { return m_device->setMode(mode); }
    std::error_code currentInput(int *index) const override { return m_device->currentInput(index); }
    std::error_code setInput(int index) override { return m_device->setInput(index); }
    std::error_code currentStandard(std::uint64_t *id) const override { return m_device->currentStandard(id); }
    std::error_code setStandard(std::uint64_t id) override { return m_device->setStandard(id); }
    std::error_code control(CaptureControl control, int *value) const override
    {
        return m_device->control(control, value);
    }
    std::error_code setControl(CaptureControl control, int value) override
    {
        return m_device->setControl(control, value);
    }
    std::error_code start() override { return m_device->start(); }
    void stop() override { m_device->stop(); }
    std::error_code querySignal(std::uint64_t *standards) const override { return m_device->querySignal(standards); }
    std::error_code waitFrame(CaptureFrame *frame, std::chrono::milliseconds timeout) override
    {
        return m_device->waitFrame(frame, timeout);
    }
    void interrupt() override { m_device->interrupt(); }

private:
    static VirtualDeviceConfig config()
    {
        VirtualDeviceConfig config;
        config.name = trapName;
        config.timed = false;
        return config;
    }

    std::shared_ptr<VirtualDevice> m_device;
};

/// Lists the trap source; its listing fails a check when armed, holding the
/// capture thread there with the manager's list locked.
class TrapDriver final : public CaptureDriver
{
public:
    std::vector<CaptureSourcePtr> sources() const override
    {
        if (g_trap.load() == Trap::Listing)
            g_trapped = true;
        LV_ASSERT(g_trap.load() != Trap::Listing);
        return {m_source};
    }
    /// As a driver does when a device arrives or goes.
    void reportChange() { notifyChanged(); }

private:
    CaptureSourcePtr m_source = std::make_shared<TrapSource>();
};

void waitUntilTrapped()
{
    while (!g_trapped.load())
        std::this_thread::yield();
}

/// Ends the child without the fatal box: only the traps may show it.
[[noreturn]] void setupFailed(const char *what)
{
    std::fprintf(stderr, "setup failed: %s\n", what);
    std::exit(4);
}

VideoDevice *createTrapDevice(DeviceManager *manager)
{
    auto *device = qobject_cast<VideoDevice *>(manager->createDevice(manager->findDevice(trapName), qApp));
    if (!device)
        setupFailed("no device");
    return device;
}

void run(const QString &scenario)
{
    static TrapDriver driver;

    if (scenario == QLatin1String("enumerate")) {
        // The manager's constructor waits for the first listing.
        g_trap = Trap::Listing;
        new CaptureDeviceManager({&driver}, qApp);
    } else if (scenario == QLatin1String("lookup")) {
        // A lookup waits for the device list that a failing listing holds.
        auto *manager = new CaptureDeviceManager({&driver}, qApp);
        g_trap = Trap::Listing;
        driver.reportChange();
        waitUntilTrapped();
        manager->findDevice(trapName);
    } else if (scenario == QLatin1String("create")) {
        // Creating a device takes the device list too, which a failing listing holds.
        auto *manager = new CaptureDeviceManager({&driver}, qApp);
        const DeviceInfo info = manager->findDevice(trapName);
        if (info.type() != Device::Video)
            setupFailed("no device listed");
        g_trap = Trap::Listing;
        driver.reportChange();
        waitUntilTrapped();
        manager->createDevice(info, qApp);
    } else if (scenario == QLatin1String("query")) {
        // A query of the device waits for the worker that a failing initialization holds.
        auto *manager = new CaptureDeviceManager({&driver}, qApp);
        VideoDevice *device = createTrapDevice(manager);
        g_trap = Trap::Description;
        device->initialize(nullptr);
        waitUntilTrapped();
        device->isInitialized();
    } else if (scenario == QLatin1String("capabilities")) {
        // The first capabilities() request waits for the gathering.
        auto *manager = new CaptureDeviceManager({&driver}, qApp);
        VideoDevice *device = createTrapDevice(manager);
        g_trap = Trap::Description;
        device->capabilities();
    } else {
        std::fprintf(stderr, "unknown scenario\n");
        std::exit(2);
    }
    // Reached only when the check did not end the program.
    std::printf("survived\n");
    std::fflush(stdout);
    std::exit(3);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumivane"));
    utils::createDataDirectory();
    MessageHandler::install(LogOptions());
    testing::closeFatalBoxWhenShown();

    const QString scenario = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    QTimer::singleShot(0, [scenario] {
        qDebug("CaptureFatalChild: started");
        run(scenario);
    });
    return app.exec();
}
