#pragma once

// A sysfs tree in a temporary folder, laid out as the kernel lays out USB
// grabbers: device folders with "uevent" and "subsystem", class entries as
// relative symlinks into the device tree, and "device" links to the parent.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class FakeSysfs
{
public:
    /// The PCI host controller every USB path below hangs from.
    static constexpr const char *Controller = "devices/pci0000:00/0000:00:14.0";

    FakeSysfs()
    {
        QDir(root()).mkpath(QStringLiteral("bus/usb"));
        QDir(root()).mkpath(QStringLiteral("bus/pci"));
        QDir(root()).mkpath(QStringLiteral("class/video4linux"));
        QDir(root()).mkpath(QStringLiteral("class/sound"));
        // The root hub is a usb_device too: a walk must stop at the nearest one.
        device(QString::fromLatin1(Controller), QStringLiteral("pci"), {});
        device(usb(QStringLiteral("usb1")), QStringLiteral("usb"), QStringLiteral("usb_device"));
    }

    QString root() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

    /// "<controller>/usb1/<port>", the path of a device on the first bus.
    static QString usb(const QString &part) { return QString::fromLatin1(Controller) + QLatin1Char('/') + part; }

    /// A USB device plugged into `port` ("1-2") of the root hub.
    QString usbDevice(const QString &port)
    {
        const QString path = usb(QStringLiteral("usb1/") + port);
        device(path, QStringLiteral("usb"), QStringLiteral("usb_device"));
        return path;
    }
    /// Interface `number` ("1-2:1.<number>") of the device at `port`.
    QString usbInterface(const QString &port, int number)
    {
        const QString path = usb(QStringLiteral("usb1/%1/%1:1.%2").arg(port).arg(number));
        device(path, QStringLiteral("usb"), QStringLiteral("usb_interface"));
        return path;
    }

    /// videoN registered on `parent`: <parent>/video4linux/videoN and
    /// class/video4linux/videoN -> ../../<parent>/video4linux/videoN.
    void videoNode(int number, const QString &parent)
    {
        const QString name = QStringLiteral("video%1").arg(number);
        classDevice(QStringLiteral("video4linux"), name, parent);
    }

    /// cardM with its id registered on `parent`, with the control and pcm
    /// entries the class folder also holds.
    void soundCard(int number, const QString &id, const QString &parent)
    {
        const QString name = QStringLiteral("card%1").arg(number);
        const QString path = classDevice(QStringLiteral("sound"), name, parent);
        write(path + QStringLiteral("/id"), id + QLatin1Char('\n'));
        write(path + QStringLiteral("/number"), QString::number(number) + QLatin1Char('\n'));
        // controlCM and pcmCMD0c sit below the card and in the class folder.
        classDevice(QStringLiteral("sound"), QStringLiteral("controlC%1").arg(number),
                    parent + QStringLiteral("/sound/") + name, QStringLiteral("sound"));
        classDevice(QStringLiteral("sound"), QStringLiteral("pcmC%1D0c").arg(number),
                    parent + QStringLiteral("/sound/") + name, QStringLiteral("sound"));
    }

private:
    /// A device folder with its uevent and subsystem link.
    void device(const QString &path, const QString &subsystem, const QString &devtype)
    {
        QDir(root()).mkpath(path);
        const QString full = root() + QLatin1Char('/') + path;
        write(full + QStringLiteral("/uevent"),
              devtype.isEmpty() ? QStringLiteral("DRIVER=x\n") : QStringLiteral("DEVTYPE=%1\nDRIVER=x\n").arg(devtype));
        link(relative(full, root() + QStringLiteral("/bus/") + subsystem), full + QStringLiteral("/subsystem"));
    }

    /// <parent>/<folder>/<name> with "device" and "subsystem" links, and its
    /// class entry; the device's full path.
    QString classDevice(const QString &cls, const QString &name, const QString &parent, QString folder = {})
    {
        if (folder.isEmpty())
            folder = cls;
        const QString rel = parent + QLatin1Char('/') + folder + QLatin1Char('/') + name;
        QDir(root()).mkpath(rel);
        const QString full = root() + QLatin1Char('/') + rel;
        write(full + QStringLiteral("/uevent"), QStringLiteral("MAJOR=1\nMINOR=1\nDEVNAME=%1\n").arg(name));
        link(relative(full, root() + QLatin1Char('/') + parent), full + QStringLiteral("/device"));
        link(relative(full, root() + QStringLiteral("/class/") + cls), full + QStringLiteral("/subsystem"));
        const QString entry = root() + QStringLiteral("/class/") + cls + QLatin1Char('/') + name;
        link(relative(root() + QStringLiteral("/class/") + cls, full), entry);
        return full;
    }

    static QString relative(const QString &fromFolder, const QString &to)
    {
        return QDir(fromFolder).relativeFilePath(to);
    }
    static void link(const QString &target, const QString &at) { QFile::link(target, at); }
    static void write(const QString &path, const QString &text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
    }

    QTemporaryDir m_dir;
};
