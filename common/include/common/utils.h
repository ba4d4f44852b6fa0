#pragma once

#include <QByteArray>
#include <QString>

/// Small shared helpers. None of them logs or throws.
namespace utils {

/// The per-user data directory: "$XDG_DATA_HOME/<application name>"
/// (XDG_DATA_HOME defaults to "~/.local/share"). Holds the settings file, the
/// log file and the "Updates" folder.
QString dataDirectoryPath();

/// Creates the data directory with all missing parents; true when it exists afterwards.
bool createDataDirectory();

/// The program file's name without its last extension ("lumivane").
QString programBaseName();

bool dirExists(const QString &path);

/// Removes everything inside a folder but keeps the folder. Refuses (false,
/// nothing touched) an empty path, a missing folder, a root folder and a path
/// whose last name is a symbolic link. Symbolic links inside are removed, never
/// followed. Stops at the first entry that cannot be removed.
bool clearDirectory(const QString &path);

/// Removes a folder with everything inside it; refuses what clearDirectory
/// refuses, except that a symbolic link under the name is removed itself (its
/// target is left alone).
bool removeDirectory(const QString &path);

/// Splits at the first `separator`; both parts trimmed. Without the separator the
/// whole trimmed text is the key and the value is empty. Either output may be null.
void splitAtFirst(const QString &text, QChar separator, QString *key, QString *value);

QString removeWhitespace(const QString &text);

/// Decimal form of `number`, left-filled with "0" to `width` characters (never cut).
QString zeroPadded(qint64 number, int width);

/// True when the trimmed text starts with "1", "t" or "y" (any case).
bool toBool(const QString &text);

/// MD5 digest of a file's content; empty when the file cannot be read.
QByteArray fileMd5(const QString &path);

/// The toolkit's zlib compression (4-byte big-endian length, then a zlib stream).
QByteArray compress(const QByteArray &data, int level = -1);
/// The inverse of compress(); empty when the input is not valid.
QByteArray uncompress(const QByteArray &data);

} // namespace utils
