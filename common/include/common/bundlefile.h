#pragma once

#include <QString>

#include <memory>

namespace utils {

namespace detail {
class BundleFileImpl;
}

/// An update package: one file holding a tree of folders and files, a text index
/// at its start and the file contents, optionally zlib-compressed, in chunks of
/// at most 16 MiB after it. The layout is written out in bundlefileimpl.cpp.
///
/// Reading: open ReadOnly and extract(). Writing: open WriteOnly (or ReadWrite to
/// add to an existing bundle), add folders and files from disk, then flush() or
/// let close() / the destructor flush. Entry names are single path components:
/// empty names, ".", "..", and names holding "/", "\\", a line feed or a NUL
/// are refused when adding and make a bundle that holds them fail to open.
///
/// Every operation reports failure as false and logs the cause at debug level.
class BundleFile
{
public:
    enum OpenMode {
        ReadOnly = 1,
        WriteOnly = 2, ///< a new, empty bundle that replaces any file of that name when flushed
        ReadWrite = 3, ///< reads the file if it exists, else starts empty
    };

    /// The writer's setting; anything but NoCompression writes compressed chunks.
    enum Compression {
        NoCompression = 0,
        FastCompression = 1,    ///< zlib level 1
        NormalCompression = 2,  ///< zlib level 5
        BestCompression = 3,    ///< zlib level 9
        DefaultCompression = 4, ///< zlib's default level
    };

    BundleFile(const QString &path, OpenMode mode);
    ~BundleFile(); ///< closes, flushing first when entries were added
    BundleFile(const BundleFile &) = delete;
    BundleFile &operator=(const BundleFile &) = delete;

    bool isOpen() const;

    /// True for a name that a bundle entry may have: one plain path component.
    static bool isValidEntryName(const QString &name);

    /// Writes the whole tree below `directory`, creating it when missing. Files
    /// already there stay; an entry whose name is taken fails the extraction
    /// unless `overwrite` is true, which replaces it. Symbolic links met in the
    /// target are never followed: with `overwrite` the link itself is replaced.
    bool extract(const QString &directory, bool overwrite);

    // Writing

    Compression compression() const;
    void setCompression(Compression compression);

    /// Adds the folder `path` ("res" or "res/icons", components separated by
    /// "/"), with any missing parent folders. An existing folder is fine.
    bool addDirectory(const QString &path);

    /// Adds the file on disk `sourcePath` under the name `path`, creating missing
    /// parent folders. The file is read when the bundle is flushed. Refused when
    /// the name is taken.
    bool addFile(const QString &path, const QString &sourcePath);

    /// Adds everything below the folder `sourceDirectory` (hidden entries too)
    /// under the folder `path`, or at the top level when `path` is empty.
    /// Symbolic links are refused: the layout has no place for them.
    bool addTree(const QString &sourceDirectory, const QString &path = QString());

    /// Writes the bundle to a temporary file beside it and replaces the bundle
    /// file with it.
    bool flush();

    void close();

private:
    std::unique_ptr<detail::BundleFileImpl> d;
};

} // namespace utils
