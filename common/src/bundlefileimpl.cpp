// The bundle layout, reader and writer.
//
// A bundle file, all integers unsigned 32-bit big-endian:
//
//   index          one UTF-8 line per entry: the depth as that many tabs, the
//                  name, "/" after a folder's name, a line feed. A folder's
//                  entries follow its line one level deeper; every folder's
//                  entries are in ascending order of name.
//   end of index   one more line feed (the index ends with an empty line)
//   padding        1 to 4 zero bytes up to the next multiple of 4
//   flag           1 when every chunk is compressed, 0 when none is
//   file data      per file, in index order: a chunk count, then per chunk its
//                  length and its bytes. A chunk holds at most 16 MiB of the
//                  file; compressed chunks are in qCompress() form (4-byte
//                  big-endian plain length, then a zlib stream).

#include "bundlefileimpl.h"

#include "common/error.h"
#include "common/utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace utils {
namespace detail {

namespace {

// Upper limit of the plain bytes in one chunk, used both to cut files when writing and to judge
// the length a compressed chunk claims. Lowering it would make uncompressChunk() turn down larger
// chunks of existing bundles.
constexpr qint64 ChunkSize = 16 * 1024 * 1024;
constexpr qint64 CopyBlockSize = 1024 * 1024;

quint32 readUInt32(QFile &file)
{
    uchar bytes[4];
    if (file.read(reinterpret_cast<char *>(bytes), 4) != 4)
        throw Error(QStringLiteral("Error reading from file"));
    return qFromBigEndian<quint32>(bytes);
}

void writeUInt32(QFile &file, quint32 value)
{
    uchar bytes[4];
    qToBigEndian(value, bytes);
    if (file.write(reinterpret_cast<const char *>(bytes), 4) != 4)
        throw Error(QStringLiteral("Error writing to file"));
}

void writeBytes(QFileDevice &file, const QByteArray &bytes)
{
    if (file.write(bytes) != bytes.size())
        throw Error(QStringLiteral("Error writing to file"));
}

QByteArray readBytes(QFile &file, qint64 size)
{
    // The length comes from the file: never allocate past what the file holds.
    if (size > file.size() - file.pos())
        throw Error(QStringLiteral("Error reading from file"));
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        throw Error(QStringLiteral("Error reading from file"));
    return bytes;
}

void seek(QFile &file, qint64 offset)
{
    // A seek past the end succeeds on most systems; the layout never needs one.
    if (offset > file.size() || !file.seek(offset))
        throw Error(QStringLiteral("Unexpected end of file"));
}

/// A chunk in qCompress() form; a damaged chunk, or one that claims more than
/// a writer ever puts in a chunk, yields no bytes (the caller's checksums find it).
QByteArray uncompressChunk(const QByteArray &chunk)
{
    if (chunk.size() < 4)
        return QByteArray();
    if (qFromBigEndian<quint32>(chunk.constData()) > quint32(ChunkSize))
        return QByteArray();
    return utils::uncompress(chunk);
}

struct PathStatus
{
    bool exists = false;
    bool isDirectory = false; ///< a real folder, not a link to one
};

/// What stands under `path` itself; a symbolic link is never followed.
PathStatus pathStatus(const QString &path)
{
    struct stat st;
    PathStatus status;
    // Any lstat() failure counts as nothing there. A link whose target is gone still exists here,
    // so extraction and the choice of a temporary name both see it.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        status.exists = true;
        status.isDirectory = S_ISDIR(st.st_mode);
    }
    return status;
}

// split() keeps empty parts, so "res//icons", "/res", "res/" and an empty path are all refused.
// The result therefore holds at least one name, which addFile() relies on when it takes the last.
QStringList splitEntryPath(const QString &path)
{
    const QStringList components = path.split(QLatin1Char('/'));
    for (const QString &component : components) {
        if (!BundleFileImpl::isValidEntryName(component))
            throw Error(QStringLiteral("Invalid bundle entry name"), path);
    }
    return components;
}

} // namespace

// Takes ownership of the entry. When the name is taken, the folder stays unchanged and the
// rejected entry is destroyed with the parameter.
bool DirectoryEntry::add(std::unique_ptr<Entry> entry)
{
    const QString name = entry->name;
    if (entries.count(name))
        return false;
    entry->parent = this;
    entries.emplace(name, std::move(entry));
    return true;
}

Entry *DirectoryEntry::find(const QString &name) const
{
    const auto it = entries.find(name);
    return it == entries.end() ? nullptr : it->second.get();
}

BundleFileImpl::BundleFileImpl() : m_root(std::make_unique<DirectoryEntry>(QString()))
{}

BundleFileImpl::~BundleFileImpl()
{
    close();
}

bool BundleFileImpl::isValidEntryName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Leading tabs encode the depth in the index, so a name that starts with one would be read
    // back without it.
    if (QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('\t')))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('\n') || c.unicode() == 0)
            return false;
    }
    return true;
}

bool BundleFileImpl::open(const QString &path, BundleFile::OpenMode mode)
{
    close();
    QIODevice::OpenMode access;
    // ReadWrite access leaves present content alone, where plain WriteOnly would truncate it, so
    // the old bundle stays on disk until flush() replaces it. An existing bundle opened for adding
    // needs only read access, since flush() builds a new file and does not change this one in
    // place.
    switch (mode) {
    case BundleFile::ReadOnly: access = QIODevice::ReadOnly; break;
    case BundleFile::WriteOnly: access = QIODevice::ReadWrite; break;
    case BundleFile::ReadWrite: access = QFile::exists(path) ? QIODevice::ReadOnly : QIODevice::ReadWrite; break;
    default: return false;
    }
    try {
        m_file.setFileName(path);
        if (!m_file.open(access))
            throw Error(QStringLiteral("Couldn't open bundle file"));
        if (access == QIODevice::ReadOnly) {
            readIndex(m_file);
        } else {
            m_root = std::make_unique<DirectoryEntry>(QString());
            m_compressed = false;
        }
        m_mode = mode;
        m_access = access;
        return true;
    } catch (const Error &error) {
        qDebug() << error;
        close();
        return false;
    }
}

// Flushing must come first, as it needs the open file, the mode and the tree that are reset below.
// When it fails, the added entries are lost. A write-only bundle to which nothing was added is not
// flushed, and an older file of that name keeps its content.
void BundleFileImpl::close()
{
    if (m_modified && (m_mode == BundleFile::WriteOnly || m_mode == BundleFile::ReadWrite))
        flush();
    m_file.close();
    m_root = std::make_unique<DirectoryEntry>(QString());
    m_mode = 0;
    m_access = QIODevice::NotOpen;
    m_modified = false;
    m_compressed = false;
}

// Rebuilds the tree from the index while walking the file data in step with it, since the index
// stores no offsets. Each file line finds the position at its chunk count, records it and skips
// the chunks, which leaves the position at the next file's data. open() uses it on an existing
// bundle and flush() on the new file. Malformed input throws with the tree partly built.
void BundleFileImpl::readIndex(QFile &file)
{
    m_root = std::make_unique<DirectoryEntry>(QString());
    seek(file, 0);

    // The index runs up to the first empty line.
    QByteArray head;
    int end = -1;
    while (end < 0) {
        const QByteArray block = file.read(64 * 1024);
        if (block.isEmpty())
            return; // no empty line: a bundle without entries
        // Start one byte back, because the two line feeds may be split between blocks. With 65536
        // bytes in head the search starts at 65535.
        const int from = qMax(0, head.size() - 1);
        head += block;
        end = head.indexOf("\n\n", from);
    }
    // The first of the two line feeds is at end: index keeps it, and dataStart lies after the
    // second. For the single line "a/" end is 2, index has 3 bytes and dataStart is 4.
    const QByteArray index = head.left(end + 1);
    const qint64 dataStart = end + 2;
    if (dataStart >= file.size())
        return;

    // A dataStart of 4 moves on to 8, and so does 6, matching the padding that flush() writes.
    seek(file, dataStart - dataStart % 4 + 4);
    m_compressed = readUInt32(file) != 0;

    // The next line goes into current, and depth is the level of its entries, 0 for the root.
    // After "res/" depth is 1, so "app" with no tab climbs one parent back to the root before it
    // is added.
    DirectoryEntry *current = m_root.get();
    int depth = 0;
    const QList<QByteArray> lines = index.left(index.size() - 1).split('\n');
    for (const QByteArray &line : lines) {
        int d = 0;
        while (d < line.size() && line.at(d) == '\t')
            ++d;
        QString name = QString::fromUtf8(line.constData() + d, line.size() - d);
        if (d < depth) {
            for (int i = d; i < depth; ++i) {
                if (!current->parent)
                    throw Error(QStringLiteral("Invalid bundle file format"));
                current = current->parent;
            }
            depth = d;
        }
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
            if (!isValidEntryName(name))
                throw Error(QStringLiteral("Invalid bundle file format"));
            auto directory = std::make_unique<DirectoryEntry>(name);
            DirectoryEntry *next = directory.get();
            if (!current->add(std::move(directory)))
                throw Error(QStringLiteral("Invalid bundle file format"));
            current = next;
            ++depth;
        } else {
            if (!isValidEntryName(name))
                throw Error(QStringLiteral("Invalid bundle file format"));
            // The offset points at the chunk count, not at the first chunk; extractEntry() and
            // writeEntryData() start by reading that count.
            const qint64 offset = file.pos();
            const quint32 chunks = readUInt32(file);
            for (quint32 i = 0; i < chunks; ++i) {
                const quint32 length = readUInt32(file);
                seek(file, file.pos() + length);
            }
            if (!current->add(std::make_unique<InternalFileEntry>(name, offset)))
                throw Error(QStringLiteral("Invalid bundle file format"));
        }
    }
}

// Also covers files added but not yet flushed, which are copied from disk. It stops at the first
// failure and leaves in place what was already written.
bool BundleFileImpl::extract(const QString &path, bool overwrite)
{
    try {
        if (m_mode != BundleFile::ReadOnly && m_mode != BundleFile::ReadWrite)
            throw Error(QStringLiteral("Bundle is not opened for reading"));
        if (!QDir().mkpath(path))
            throw Error(QStringLiteral("Couldn't create local path"));
        for (const auto &item : m_root->entries)
            extractEntry(*item.second, path, overwrite);
        return true;
    } catch (const Error &error) {
        qDebug() << error;
        return false;
    }
}

void BundleFileImpl::extractEntry(const Entry &entry, const QString &directory, bool overwrite)
{
    // The name was checked when it entered the tree: it is one plain component.
    const QString target = directory + QLatin1Char('/') + entry.name;
    const PathStatus status = pathStatus(target);

    if (entry.kind == Entry::Directory) {
        // A link to a folder is not a folder here, so it is replaced with overwrite and refused
        // without it; writing through it could land outside the target.
        if (status.exists && !status.isDirectory) {
            // sic: the texts of this class stay as they are
            if (!overwrite)
                throw Error(QStringLiteral("Local path entry is exists and is not a directory"), target);
            if (::unlink(QFile::encodeName(target).constData()) != 0)
                throw Error(QStringLiteral("Couldn't replace local file"), target);
        }
        // A real folder is kept and merged into, with or without overwrite.
        if (!status.isDirectory && ::mkdir(QFile::encodeName(target).constData(), 0777) != 0)
            throw Error(QStringLiteral("Couldn't create local directory"), target);
        for (const auto &item : static_cast<const DirectoryEntry &>(entry).entries)
            extractEntry(*item.second, target, overwrite);
        return;
    }

    mode_t permissions = 0666;
    if (status.exists) {
        if (!overwrite)
            throw Error(QStringLiteral("Local file is already exists"), target);
        // The mode has to be read before the old file is removed. Only a regular file passes it
        // on; 0755, for instance, keeps its execute bits, which the default 0666 lacks.
        struct stat st;
        if (!status.isDirectory && ::lstat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
            permissions = st.st_mode & 07777; // a replaced program stays executable
        const bool removed =
            status.isDirectory ? utils::removeDirectory(target) : ::unlink(QFile::encodeName(target).constData()) == 0;
        if (!removed)
            throw Error(QStringLiteral("Couldn't replace local file"), target);
    }

    // O_EXCL: the name is created here and now, never reached through a link
    // someone put there after the check above.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          permissions);
    if (fd < 0)
        throw Error(QStringLiteral("Couldn't create local file"), target);
    if (status.exists)
        ::fchmod(fd, permissions); // the umask applied to the creation
    QFile output;
    if (!output.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Error(QStringLiteral("Couldn't create local file"), target);
    }

    if (entry.kind == Entry::InternalFile) {
        seek(m_file, static_cast<const InternalFileEntry &>(entry).offset);
        const quint32 chunks = readUInt32(m_file);
        for (quint32 i = 0; i < chunks; ++i) {
            const quint32 length = readUInt32(m_file);
            QByteArray chunk = readBytes(m_file, length);
            if (m_compressed)
                chunk = uncompressChunk(chunk);
            writeBytes(output, chunk);
        }
    } else {
        QFile source(static_cast<const ExternalFileEntry &>(entry).path);
        if (!source.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Couldn't create local file"), target);
        while (!source.atEnd()) {
            // An empty block before the end means a read error; without the test the loop might
            // never finish.
            const QByteArray block = source.read(CopyBlockSize);
            if (block.isEmpty() || output.write(block) != block.size())
                throw Error(QStringLiteral("Couldn't create local file"), target);
        }
    }
    // QFile buffers writes, so a full disk may show only here; the destructor that closes the file
    // reports nothing.
    if (!output.flush())
        throw Error(QStringLiteral("Error writing to file"), target);
}

// NoCompression also falls to the default branch, but writeChunk() tests for it before asking for
// a level.
int BundleFileImpl::compressionLevel() const
{
    switch (m_compression) {
    case BundleFile::FastCompression: return 1;
    case BundleFile::NormalCompression: return 5;
    case BundleFile::BestCompression: return 9;
    default: return -1;
    }
}

// Writes the whole bundle anew: files already stored are copied chunk by chunk from the open
// bundle, added ones are read from disk. A source file that has disappeared or become unreadable
// since it was added therefore fails the flush while the old bundle is still untouched.
bool BundleFileImpl::flush()
{
    QFile temporary;
    bool created = false;
    try {
        if (m_mode != BundleFile::WriteOnly && m_mode != BundleFile::ReadWrite)
            throw Error(QStringLiteral("Bundle is not opened for writing"));

        const QString path = m_file.fileName();
        // The temporary file sits in the same folder, so the rename needs no copy between file
        // systems. Taken names are passed over: ".temp", then ".temp.1", ".temp.2" and so on.
        QString temporaryPath = path + QStringLiteral(".temp");
        for (int n = 1; pathStatus(temporaryPath).exists; ++n)
            temporaryPath = path + QStringLiteral(".temp.") + QString::number(n);
        temporary.setFileName(temporaryPath);
        if (!temporary.open(QIODevice::ReadWrite | QIODevice::NewOnly))
            throw Error(QStringLiteral("Couldn't create temprorary file")); // sic
        created = true;

        writeIndex(temporary, *m_root, 0);
        // After the last index line this makes the empty line that readIndex() searches for.
        // Without entries the line feed stands alone, no pair is found and the bundle reads back
        // as empty.
        writeBytes(temporary, QByteArray(1, '\n'));
        // At position 10 this writes 2 bytes, at 8 it writes 4; readIndex() must compute the same
        // step.
        writeBytes(temporary, QByteArray(int(4 - temporary.pos() % 4), '\0'));
        writeUInt32(temporary, m_compression == BundleFile::NoCompression ? 0 : 1);
        writeEntryData(temporary, *m_root);
        if (!temporary.flush())
            throw Error(QStringLiteral("Error writing to file"));

        // From here on the entries refer to their places in the new file.
        readIndex(temporary);

        // Closed only now, because writeEntryData() still read stored files from it.
        m_file.close();
        // QFile::rename() does not replace an existing file, so the old one has to go first.
        if (pathStatus(path).exists && !QFile::remove(path))
            throw Error(QStringLiteral("Couldn't create bundle file"));
        if (!temporary.rename(path))
            throw Error(QStringLiteral("Couldn't create bundle file"));
        temporary.close();
        m_file.setFileName(path);
        if (!m_file.open(m_access))
            throw Error(QStringLiteral("Couldn't open bundle file"));
        m_modified = false;
        return true;
    } catch (const Error &error) {
        qDebug() << error;
        if (created && pathStatus(temporary.fileName()).exists)
            temporary.remove();
        return false;
    }
}

// Writes a folder's line before its entries, each level one tab deeper: "a.png" in "res/icons"
// gets two tabs. writeEntryData() goes through the same entries in the same order and must keep
// doing so, because the reader matches data to names by position alone.
void BundleFileImpl::writeIndex(QFile &file, const DirectoryEntry &directory, int depth)
{
    for (const auto &item : directory.entries) {
        const Entry &entry = *item.second;
        QByteArray line(depth, '\t');
        line += entry.name.toUtf8();
        if (entry.kind == Entry::Directory)
            line += '/';
        line += '\n';
        writeBytes(file, line);
        if (entry.kind == Entry::Directory)
            writeIndex(file, static_cast<const DirectoryEntry &>(entry), depth + 1);
    }
}

void BundleFileImpl::writeChunk(QFile &file, const QByteArray &content)
{
    const QByteArray chunk =
        m_compression == BundleFile::NoCompression ? content : utils::compress(content, compressionLevel());
    writeUInt32(file, quint32(chunk.size()));
    writeBytes(file, chunk);
}

// Two settings meet here: m_compressed tells how the open bundle stores its chunks, m_compression
// how the new one will. A changed setting therefore converts stored files as well, by unpacking
// each chunk and encoding it again.
void BundleFileImpl::writeEntryData(QFile &file, const DirectoryEntry &directory)
{
    for (const auto &item : directory.entries) {
        const Entry &entry = *item.second;
        switch (entry.kind) {
        case Entry::Directory: writeEntryData(file, static_cast<const DirectoryEntry &>(entry)); break;
        case Entry::InternalFile: {
            seek(m_file, static_cast<const InternalFileEntry &>(entry).offset);
            const quint32 chunks = readUInt32(m_file);
            writeUInt32(file, chunks);
            for (quint32 i = 0; i < chunks; ++i) {
                QByteArray chunk = readBytes(m_file, readUInt32(m_file));
                if (m_compressed)
                    chunk = uncompressChunk(chunk);
                writeChunk(file, chunk);
            }
            break;
        }
        case Entry::ExternalFile: {
            QFile source(static_cast<const ExternalFileEntry &>(entry).path);
            if (!source.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("Couldn't open external file"), source.fileName());
            // The count goes first but is known only at the end, should the
            // file have changed since it was added.
            const qint64 countOffset = file.pos();
            writeUInt32(file, 0);
            quint32 chunks = 0;
            while (!source.atEnd()) {
                // A file of 40 MiB becomes chunks of 16, 16 and 8 MiB and a count of 3; an empty
                // file has a count of 0 and no chunk.
                const QByteArray piece = source.read(ChunkSize);
                if (piece.isEmpty())
                    throw Error(QStringLiteral("Error reading from file"), source.fileName());
                writeChunk(file, piece);
                ++chunks;
            }
            const qint64 end = file.pos();
            seek(file, countOffset);
            writeUInt32(file, chunks);
            // Back to the end, or the next file's data would overwrite the chunks just written.
            seek(file, end);
            break;
        }
        }
    }
}

void BundleFileImpl::requireWritable() const
{
    if (m_mode != BundleFile::WriteOnly && m_mode != BundleFile::ReadWrite)
        throw Error(QStringLiteral("Bundle is not opened for writing"));
}

// Walks down one component at a time and returns the last folder, creating those that are missing.
// A file in the way throws before anything was added: below a newly made folder no name can be
// taken, so a conflict arises only among existing entries.
DirectoryEntry *BundleFileImpl::makeDirectories(DirectoryEntry *directory, const QStringList &components)
{
    for (const QString &name : components) {
        Entry *existing = directory->find(name);
        if (existing) {
            if (existing->kind != Entry::Directory)
                throw Error(QStringLiteral("Bundle entry already exists"), name);
            directory = static_cast<DirectoryEntry *>(existing);
            continue;
        }
        auto created = std::make_unique<DirectoryEntry>(name);
        DirectoryEntry *next = created.get();
        directory->add(std::move(created));
        directory = next;
        m_modified = true;
    }
    return directory;
}

bool BundleFileImpl::addDirectory(const QString &path)
{
    try {
        requireWritable();
        makeDirectories(m_root.get(), splitEntryPath(path));
        return true;
    } catch (const Error &error) {
        qDebug() << error;
        return false;
    }
}

bool BundleFileImpl::addFile(const QString &path, const QString &sourcePath)
{
    try {
        requireWritable();
        QStringList components = splitEntryPath(path);
        const QString name = components.takeLast();
        const QFileInfo source(sourcePath);
        // The link test comes first, because isFile() follows links.
        if (source.isSymLink())
            throw Error(QStringLiteral("Symbolic links cannot be bundled"), sourcePath);
        if (!source.isFile())
            throw Error(QStringLiteral("Couldn't open external file"), sourcePath);
        DirectoryEntry *directory = makeDirectories(m_root.get(), components);
        // The absolute path is kept because the file is read at the flush, when the current
        // directory may be another.
        if (!directory->add(std::make_unique<ExternalFileEntry>(name, source.absoluteFilePath())))
            throw Error(QStringLiteral("Bundle entry already exists"), path);
        m_modified = true;
        return true;
    } catch (const Error &error) {
        qDebug() << error;
        return false;
    }
}

// A failure midway undoes nothing: entries added before it stay in the tree and go into the next
// flush.
bool BundleFileImpl::addTree(const QString &sourceDirectory, const QString &path)
{
    try {
        requireWritable();
        if (!QFileInfo(sourceDirectory).isDir())
            throw Error(QStringLiteral("Couldn't open external file"), sourceDirectory);
        // An empty path has to bypass splitEntryPath(), which refuses it.
        DirectoryEntry *directory = path.isEmpty() ? m_root.get() : makeDirectories(m_root.get(), splitEntryPath(path));
        addTreeEntries(sourceDirectory, directory);
        return true;
    } catch (const Error &error) {
        qDebug() << error;
        return false;
    }
}

void BundleFileImpl::addTreeEntries(const QString &sourceDirectory, DirectoryEntry *directory)
{
    // Hidden and System make the listing include dot files, broken links and special files; the
    // latter two then fail below instead of being left out silently.
    const QFileInfoList infos =
        QDir(sourceDirectory)
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        const QString name = info.fileName();
        if (!isValidEntryName(name))
            throw Error(QStringLiteral("Invalid bundle entry name"), info.filePath());
        // Tested before isDir(), which follows links and could lead the recursion out of the
        // folder or round in a circle.
        if (info.isSymLink())
            throw Error(QStringLiteral("Symbolic links cannot be bundled"), info.filePath());
        if (info.isDir()) {
            addTreeEntries(info.filePath(), makeDirectories(directory, QStringList{name}));
        } else if (info.isFile()) {
            if (!directory->add(std::make_unique<ExternalFileEntry>(name, info.absoluteFilePath())))
                throw Error(QStringLiteral("Bundle entry already exists"), info.filePath());
            m_modified = true;
        } else {
            // FIFOs, sockets and devices end up here.
            throw Error(QStringLiteral("Couldn't open external file"), info.filePath());
        }
    }
}

} // namespace detail
} // namespace utils
