#include "device/directshow/comutils.h"

#include "device/directshow/platform/com.h"

#include <QDebug>

namespace utils {

void initializeCom()
{
    const vcap::HRESULT hr = vcap::CoInitializeEx(nullptr, vcap::COINIT_MULTITHREADED);
    if (hr == vcap::S_OK)
        return;
    if (hr == vcap::S_FALSE) {
        qDebug() << "COM is already initialized for current thread";
        return;
    }
    if (hr == vcap::E_CHANGED_MODE)
        qFatal("COM is already initialized with different threading model");
    qFatal("Couldn't initialize COM");
}

void uninitializeCom()
{
    vcap::CoUninitialize();
}

QString resultCodeText(vcap::HRESULT hr)
{
    QString text = vcap::systemMessage(hr).trimmed();
    if (text.isEmpty())
        text = vcap::resultName(hr).trimmed();
    const QString hex = QString::number(static_cast<quint32>(hr), 16);
    if (text.isEmpty())
        return QStringLiteral("0x") + hex;
    return text + QStringLiteral(" (0x") + hex + QStringLiteral(")");
}

Error resultCodeError(vcap::HRESULT hr, const char *file, int line)
{
    return Error(QString(), resultCodeText(hr) + QStringLiteral("\n%1, line %2").arg(QString::fromUtf8(file)).arg(line));
}

} // namespace utils
