#pragma once

// Internal to the bundle file: the entry tree and the reader and writer of the
// layout. Users include common/bundlefile.h.

#include "common/bundlefile.h"

#include <QFile>
#include <QString>

#include <map>
#include <memory>

namespace utils {
namespace detail {

/// One node of a bundle's tree.
class Entry
{
public:
    enum Kind : quint32 {
        Directory = 0,
        InternalFile = 1, ///< a file stored in the bundle file
        ExternalFile = 2, ///< a file on disk that the next flush copies in
    };

    Entry(Kind kind, const QString &name) : kind(kind), name(name) {}
    virtual ~Entry() = default;

    const Kind kind;
    const QString name;
    class DirectoryEntry *parent = nullptr; ///< null for the root
};

class InternalFileEntry : public Entry
{
public:
    InternalFileEntry(const QString &name, qint64 offset) : Entry(InternalFile, name), offset(offset) {}
    const qint64 offset; ///< where the file's chunk list begins in the bundle file
};

class ExternalFileEntry : public Entry
{
public:
    ExternalFileEntry(const QString &name, const QString &path) : Entry(ExternalFile, name), path(path) {}
    const QString path;
};

class DirectoryEntry : public Entry
{
public:
    explicit DirectoryEntry(const QString &name) : Entry(Directory, name) {}

    /// Takes the entry; false (and the entry deleted) when the name is taken.
    bool add(std::unique_ptr<Entry> entry);
    Entry *find(const QString &name) const;

    /// In ascending order of name (plain string comparison).
    std::map<QString, std::unique_ptr<Entry>> entries;
};

/// Does the work of BundleFile; failures are thrown as Error and turned into a
/// logged false result by the public operations.
class BundleFileImpl
{
public:
    BundleFileImpl();
    ~BundleFileImpl();

    bool open(const QString &path, BundleFile::OpenMode mode);
    void close();
    bool flush();
    bool extract(const QString &path, bool overwrite);

    bool addDirectory(const QString &path);
    bool addFile(const QString &path, const QString &sourcePath);
    bool addTree(const QString &sourceDirectory, const QString &path);

    bool isOpen() const { return m_mode != 0; }
    BundleFile::Compression compression() const { return m_compression; }
    void setCompression(BundleFile::Compression compression) { m_compression = compression; }

    /// True for a single path component that may name a bundle entry.
    static bool isValidEntryName(const QString &name);

private:
    void readIndex(QFile &file);
    void writeIndex(QFile &file, const DirectoryEntry &directory, int depth);
    void writeEntryData(QFile &file, const DirectoryEntry &directory);
    void writeChunk(QFile &file, const QByteArray &content);

    void extractEntry(const Entry &entry, const QString &directory, bool overwrite);
    void extractFile(const Entry &entry, const QString &target);

    void requireWritable() const;
    DirectoryEntry *makeDirectories(DirectoryEntry *directory, const QStringList &components);
    void addTreeEntries(const QString &sourceDirectory, DirectoryEntry *directory);

    int compressionLevel() const;

    std::unique_ptr<DirectoryEntry> m_root;
    QFile m_file;
    int m_mode = 0; ///< a BundleFile::OpenMode while open, 0 while closed
    QIODevice::OpenMode m_access = QIODevice::NotOpen;
    BundleFile::Compression m_compression = BundleFile::DefaultCompression;
    bool m_modified = false;
    bool m_compressed = false; ///< the compression flag of the opened file
};

} // namespace detail
} // namespace utils
