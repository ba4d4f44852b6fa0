#pragma once

#include <QString>

#include <sys/types.h>

/// How the program was installed, which decides how it is updated, and where
/// the pieces of an installation lie.
///
/// An installation is the folder of the program file (what release indexes
/// describe). Beside the usual layout, "<prefix>/bin/lumivane", the root
/// helper of an administered installation lies at
/// "<prefix>/libexec/lumivane/lumivane-update-helper" (the build's install
/// folders decide the two relative paths).
class Installation
{
public:
    enum class Kind {
        Packaged,     ///< the program file belongs to a Debian package: apt updates it
        UserOwned,    ///< the user owns the folder and may write it: updates run as the user
        Administered, ///< anything else (a copy under /opt): updates through the root helper
    };

    /// The kind of the installation whose program file is `programPath`, for
    /// the user `user`. `packageDatabase` is dpkg's folder of "<package>.list"
    /// files, the paths each package installed.
    static Kind kindOf(const QString &programPath, uid_t user,
                       const QString &packageDatabase = QStringLiteral("/var/lib/dpkg/info"));

    /// True when only root can change what stands under `path`: the file (or
    /// folder) and every folder above it, after symbolic links are resolved,
    /// belong to root and no one else may write them. A folder with the
    /// sticky bit (such as /tmp) passes: others cannot replace root's entries in
    /// it. Otherwise false, and `reason` (may be null) says which path fails.
    static bool isRootOnly(const QString &path, QString *reason = nullptr);

    /// The root helper of the installation `applicationDirectory`.
    static QString helperPath(const QString &applicationDirectory);
    /// The installation a root helper at `helperPath` serves (the inverse).
    static QString applicationDirectoryOfHelper(const QString &helperPath);

    /// The name of the program file in an installation.
    static const char ProgramName[];
};
