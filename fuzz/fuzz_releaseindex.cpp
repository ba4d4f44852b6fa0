// Reads the input as a release index, as the updater reads "current.xml" and the
// new release's index, and walks its entries as the integrity check, the copies
// and the removals do: every path joined from a folder and an entry's name must
// stay directly inside that folder.

#include "common/releaseindex.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void walk(const std::vector<ReleaseIndex::Entry> &entries, const QString &folder)
{
    for (const ReleaseIndex::Entry &entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry.name;
        if (entry.name.isEmpty() || QDir::cleanPath(path) != path || entry.name.contains(QLatin1Char('\\')))
            abort();
        if (entry.kind == ReleaseIndex::Entry::Directory) {
            walk(entry.children, path);
            continue;
        }
        if (!entry.children.empty())
            abort();
        // What the integrity check compares with the file on disk.
        (void)(entry.size + entry.md5.size() + entry.sha256.value_or(QByteArray()).size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    ReleaseIndex index;
    if (ReleaseIndex::parse(input, &index) != ReleaseIndex::Status::Valid)
        return 0;
    walk(index.entries(), QStringLiteral("/application"));
    return 0;
}
