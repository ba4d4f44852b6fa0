/*
 * Sets up and ends COM for the calling thread, and turns platform result codes into readable text
 * and Error objects.
 */
#include "device/directshow/comutils.h"

#include "device/directshow/platform/com.h"

#include <QDebug>

namespace utils {

void initializeCom()
{
    const platform::HRESULT hr = platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED);
    if (hr == platform::S_OK)
        return;
    if (hr == platform::S_FALSE) {
        qDebug() << "COM is already initialized for current thread";
        return;
    }
    if (hr == platform::E_CHANGED_MODE)
        qFatal("COM is already initialized with different threading model");
    qFatal("Couldn't initialize COM");
}

void uninitializeCom()
{
    platform::CoUninitialize();
}

QString resultCodeText(platform::HRESULT hr)
{
    QString text = platform::systemMessage(hr).trimmed();
    if (text.isEmpty())
        text = platform::resultName(hr).trimmed();
    // Going through an unsigned 32-bit value prints a negative code as its bit pattern: -1 gives
    // ffffffff.
    const QString hex = QString::number(static_cast<quint32>(hr), 16);
    if (text.isEmpty())
        return QStringLiteral("0x") + hex;
    return text + QStringLiteral(" (0x") + hex + QStringLiteral(")");
}

Error resultCodeError(platform::HRESULT hr, const char *file, int line)
{
    // arg() applies to the literal alone, before the texts are joined, so a percent sign in the
    // result-code text is never taken for a placeholder.
    return Error(QString(),
                 resultCodeText(hr) + QStringLiteral("\n%1, line %2").arg(QString::fromUtf8(file)).arg(line));
}

} // namespace utils
