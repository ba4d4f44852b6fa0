// Reads the input as the web server's access rules file, then asks for the
// access mode of the pages the server serves and of each line of the input
// taken as a path.

#include "http/httpservercontext.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

QString g_rulesPath;

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Each rejected line is logged at debug level.
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

void removeRules()
{
    QFile::remove(g_rulesPath);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    g_rulesPath = QDir::tempPath() + QStringLiteral("/lumivane-fuzz-rules-%1").arg(getpid());
    atexit(removeRules);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray(reinterpret_cast<const char *>(data), int(size));
    {
        QFile file(g_rulesPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            abort();
    }
    HttpServerContext context;
    if (!context.loadAccessRules(g_rulesPath))
        abort(); // the file is there: only a missing file is refused
    for (const char *page : {"/", "/setup", "/mjpeg", "/image.jpg", "/status.json", "/index.html"})
        (void)context.accessMode(QString::fromLatin1(page));
    for (const QByteArray &line : input.split('\n'))
        (void)context.accessMode(QString::fromUtf8(line));
    return 0;
}
