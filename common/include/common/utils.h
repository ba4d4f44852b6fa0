#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

/// Small shared helpers. None of them logs or throws.
namespace utils {

/// The per-user data directory: "$XDG_DATA_HOME/<application name>"
/// (XDG_DATA_HOME defaults to "~/.local/share"). Holds the settings file, the
/// log file and the "Updates" folder.
QString dataDirectoryPath();

/// Creates the data directory with all missing parents; true when it exists
/// afterwards. It is the owner's alone (see createPrivateDirectory): it holds the
/// settings with the web password.
bool createDataDirectory();

/// Creates the folder `path` with mode 0700 whatever the umask, or narrows an
/// existing one to 0700; missing parents are created the usual way. True when
/// the folder exists afterwards: a file system that refuses the mode (a FAT
/// stick) does not make the folder unusable.
bool createPrivateDirectory(const QString &path);

/// Opens (creating when missing) the file `path` with `flags` (O_WRONLY,
/// O_APPEND...) as a file only its owner may read or write: created 0600
/// whatever the umask, an existing file with wider bits narrowed to 0600. The
/// descriptor (close-on-exec) belongs to the caller; -1 on failure.
int openPrivateFile(const QString &path, int flags);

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

/// The "key = value" lines of an application configuration ("application.conf");
/// a line starting with "#" is a comment.
QHash<QString, QString> parseConfiguration(const QString &text);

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
