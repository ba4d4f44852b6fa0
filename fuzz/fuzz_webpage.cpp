// A served page with its placeholders filled: the page text and the camera
// names come from the input, as do the camera count, the current camera and
// whether the login is on.
//
// Input: three bytes (count, current + 1, login), then the page, then after
// each NUL byte one camera name.

#include "http/httppage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int count = data[0] % 8;
    const int current = int(data[1] % 9) - 1;
    const bool login = data[2] & 1;
    const QList<QByteArray> parts =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + 3), int(size - 3)).split('\0');
    const QByteArray html = parts.first();
    QStringList names;
    for (int i = 1; i < parts.size(); ++i)
        names.append(QString::fromUtf8(parts.at(i)));

    const QByteArray page = httppage::fillPlaceholders(html, count, current, names, login);

    // Text outside the placeholders stays as it is.
    if (!html.contains("<!--") && page != QString::fromUtf8(html).toUtf8())
        abort();
    // Names are text: whatever they hold, they add no element. Options come
    // from the page itself or from a selector placeholder (each has an "@").
    const int ownOptions = html.count("<option");
    const bool selectable = count > 1 && current != -1;
    const int placeholders = selectable ? html.count("@") : 0;
    if (page.count("<option") > ownOptions + placeholders * count)
        abort();
    return 0;
}
