// Reads the input as the update server's metadata ("metadata.xml"), as the
// loader thread does once its signature checks out; what is accepted must
// hold to the rules the loader relies on, and read back the same once written.

#include "common/bundlefile.h"
#include "releasemetadata.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Refusals are logged at debug level.
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const std::optional<ReleaseMetadata> metadata = ReleaseMetadata::parse(input);
    if (!metadata)
        return 0;
    if (metadata->serial() == 0 || !metadata->expires().isValid() || !metadata->find(QStringLiteral("updates.xml")))
        abort();
    QSet<QString> names;
    for (const ReleaseMetadata::Entry &entry : metadata->entries()) {
        const bool isList = entry.name == QLatin1String("updates.xml");
        if (!utils::BundleFile::isValidEntryName(entry.name) || names.contains(entry.name) || entry.length < 0
            || entry.sha256.size() != 32 || (entry.version == 0) != isList)
            abort();
        names.insert(entry.name);
        if (metadata->find(entry.name) == nullptr)
            abort();
    }
    const std::optional<ReleaseMetadata> again = ReleaseMetadata::parse(metadata->toXml());
    if (!again || again->serial() != metadata->serial() || again->expires() != metadata->expires()
        || again->entries() != metadata->entries())
        abort();
    return 0;
}
