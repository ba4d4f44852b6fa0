// Reads the input as the update server's release list ("updates.xml") and
// picks, as the loader thread does, what clients of several versions would
// fetch; every name picked must stay inside the folders it is saved in.

#include "common/bundlefile.h"
#include "common/error.h"
#include "releaselist.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The list's refusals are logged at debug level.
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

/// The loader saves `name` (and its signature, `name` + ".sig") in the download
/// folder and then in the updates folder.
void checkSavedName(const QString &name)
{
    const QString folder = QStringLiteral("/updates");
    for (const QString &saved : {name, name + QStringLiteral(".sig")}) {
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + saved);
        if (!utils::BundleFile::isValidEntryName(name) || path != folder + QLatin1Char('/') + saved)
            abort();
    }
}

void select(const ReleaseList &list, utils::Version current)
{
    ReleaseList::Selection selection;
    try {
        selection = list.select(current);
    } catch (const Error &) {
        return; // a name the loader refuses
    }
    if (selection.versions.size() > list.releases().size())
        abort();
    for (const QString &name : qAsConst(selection.files))
        checkSavedName(name);
    if (!selection.currentIndexName.isEmpty() && !selection.files.contains(selection.currentIndexName))
        abort();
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
    ReleaseList list;
    try {
        list = ReleaseList::parse(input);
    } catch (const Error &) {
        return 0; // not XML
    }

    // A client older than every release, one newer than all, and one at each of
    // the first releases listed (the installed release's index is picked then).
    select(list, 0);
    select(list, std::numeric_limits<utils::Version>::max());
    const int atReleases = qMin(list.releases().size(), 8);
    for (int i = 0; i < atReleases; ++i)
        select(list, list.releases().at(i).version);
    return 0;
}
