// Opens the input as an update bundle and extracts it into a scratch folder,
// which is emptied again after every run.

#include "common/bundlefile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

QString g_scratch;

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The reader logs each refusal at debug level, and Qt warns of every damaged
    // compressed chunk; anything else is worth a line.
    if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith(QLatin1String("qUncompress:")))
        fprintf(stderr, "%s\n", qPrintable(message));
}

void removeScratch()
{
    QDir(g_scratch).removeRecursively();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    g_scratch = QDir::tempPath() + QStringLiteral("/lumivane-fuzz-bundle-%1").arg(getpid());
    QDir(g_scratch).removeRecursively();
    QDir().mkpath(g_scratch);
    atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString bundlePath = g_scratch + QStringLiteral("/input.bundle");
    const QString target = g_scratch + QStringLiteral("/out");
    {
        QFile file(bundlePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        if (file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            abort();
    }
    {
        utils::BundleFile bundle(bundlePath, utils::BundleFile::ReadOnly);
        if (bundle.isOpen()) {
            bundle.extract(target, false);
            // Again over what the first pass left: every name is taken now.
            bundle.extract(target, true);
        }
    }
    if (!QDir(target).removeRecursively())
        abort();
    return 0;
}
