// lumivane-release: the publishers' tool for the update server's files.
//
//   lumivane-release keygen SECRET_KEY_FILE PUBLIC_KEY_FILE
//   lumivane-release publish [--breakpoint] [--compression=LEVEL] [--expires-in=DAYS] SECRET_KEY_FILE VERSION
//   RELEASE_FOLDER SERVER_FOLDER lumivane-release refresh [--expires-in=DAYS] SECRET_KEY_FILE SERVER_FOLDER
//   lumivane-release verify PUBLIC_KEY_FILE FILE...
//
// Exit status: 0 done, 1 failed, 2 wrong usage. The secret key is never printed.

#include "releasepublisher.h"

#include "common/signature.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <optional>

namespace {

const char Usage[] =
    "Usage:\n"
    "  lumivane-release keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
    "  lumivane-release publish [--breakpoint] [--compression=none|fast|normal|best|default]\n"
    "                           [--expires-in=DAYS] SECRET_KEY_FILE VERSION RELEASE_FOLDER SERVER_FOLDER\n"
    "  lumivane-release refresh [--expires-in=DAYS] SECRET_KEY_FILE SERVER_FOLDER\n"
    "  lumivane-release verify PUBLIC_KEY_FILE FILE...\n"
    "\n"
    "publish and refresh sign metadata.xml, which expires after DAYS (default 30);\n"
    "run refresh before then. verify also checks each file against a metadata.xml\n"
    "given or lying beside it.\n";

QTextStream &err()
{
    // Created on first use and kept until exit, so text left unflushed, as in usage(), is written
    // when the stream is destroyed.
    static QTextStream stream(stderr);
    return stream;
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int failure(const QString &text)
{
    err() << "lumivane-release: " << text << Qt::endl;
    return 1;
}

int usage()
{
    err() << Usage;
    return 2;
}

constexpr int DefaultExpiresInDays = 30;
constexpr int MaximumExpiresInDays = 3650;

/// "--expires-in=DAYS": true when `option` is one (`days` set, or 0 when the
/// number is not a whole number of days from 1 to MaximumExpiresInDays).
bool readExpiresIn(const QString &option, int *days)
{
    const QLatin1String prefix("--expires-in=");
    if (!option.startsWith(prefix))
        return false;
    bool ok = false;
    const QString text = option.mid(prefix.size());
    *days = text.toInt(&ok);
    const bool digitsOnly = std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (!ok || !digitsOnly || *days < 1 || *days > MaximumExpiresInDays)
        *days = 0;
    return true;
}

/// Writes a new file only its owner may read, refusing an existing name or link.
bool writePrivateFile(const QString &path, const QByteArray &content)
{
    // O_EXCL makes the call fail if the name is taken, so everything below acts on a file this
    // call created.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The umask can take bits away from the mode given to open, so the mode is set again to
    // exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0;
    // A short write counts as failure; there is no retry for the remaining bytes.
    ok = ok && ::write(fd, content.constData(), size_t(content.size())) == content.size();
    // With ok on the right of the &&, fsync and close run even after an earlier failure, so the
    // descriptor is closed on every path.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(QFile::encodeName(path).constData());
    return ok;
}

int keygen(const QStringList &args)
{
    if (args.size() != 2)
        return usage();
    const QString secretPath = args.at(0);
    const QString publicPath = args.at(1);
    // Both paths are tested before any key is made. exists() follows links and is false for a
    // dangling one, hence the separate isSymLink() test.
    for (const QString &path : args) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return failure(QStringLiteral("%1 already exists; not replacing a key").arg(path));
    }
    QByteArray publicKey;
    QByteArray secretKey;
    if (!utils::Signature::generateKeyPair(&publicKey, &secretKey))
        return failure(QStringLiteral("The cryptography library could not start"));
    QByteArray secretText = secretKey.toBase64() + '\n';
    // The result is kept and tested only after both buffers are cleared, so they are wiped on
    // failure as well as on success.
    const bool written = writePrivateFile(secretPath, secretText);
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));
    sodium_memzero(secretText.data(), size_t(secretText.size()));
    if (!written)
        return failure(QStringLiteral("Couldn't write %1").arg(secretPath));

    QSaveFile publicFile(publicPath);
    if (!publicFile.open(QIODevice::WriteOnly) || publicFile.write(publicKey.toBase64() + '\n') < 0
        || !publicFile.commit()) {
        // The two files exist together or not at all: without its public half the new secret key
        // is removed, which also lets the same command be run again.
        QFile::remove(secretPath);
        return failure(QStringLiteral("Couldn't write %1").arg(publicPath));
    }
    out() << "Secret key: " << secretPath << " (keep it private; it is never printed)\n"
          << "Public key: " << publicPath << '\n'
          << "UpdatesPublicKey = " << QString::fromLatin1(publicKey.toBase64()) << Qt::endl;
    return 0;
}

/// The secret key from its file, refused when others may read the file.
bool readSecretKey(const QString &path, QByteArray *key, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("Couldn't open the secret key file %1").arg(path);
        return false;
    }
    // fstat looks at the descriptor already open, so the mode belongs to the very file that is
    // read even if the path changes meanwhile. Any group or other bit refuses it: 0640 & 077 is
    // 040, while 0600 & 077 is 0.
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
        ::close(fd);
        *error = QStringLiteral("The secret key file %1 may be read by others; make it private (chmod 600)").arg(path);
        return false;
    }
    QFile file;
    QByteArray text;
    // Once open succeeds the QFile owns the descriptor and closes it; if it fails, the descriptor
    // is still ours to close.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        text = file.read(1024);
    else
        ::close(fd);
    *key = utils::Signature::decodeKey(text, utils::Signature::SecretKeySize);
    sodium_memzero(text.data(), size_t(text.size()));
    if (key->isEmpty()) {
        *error = QStringLiteral("%1 does not hold a secret key").arg(path);
        return false;
    }
    return true;
}

int publish(QStringList args)
{
    bool breakpoint = false;
    int expiresIn = DefaultExpiresInDays;
    auto compression = utils::BundleFile::DefaultCompression;
    const QList<QPair<QString, utils::BundleFile::Compression>> levels = {
        {QStringLiteral("none"), utils::BundleFile::NoCompression},
        {QStringLiteral("fast"), utils::BundleFile::FastCompression},
        {QStringLiteral("normal"), utils::BundleFile::NormalCompression},
        {QStringLiteral("best"), utils::BundleFile::BestCompression},
        {QStringLiteral("default"), utils::BundleFile::DefaultCompression},
    };
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--breakpoint")) {
            breakpoint = true;
            continue;
        }
        if (readExpiresIn(option, &expiresIn)) {
            if (expiresIn == 0)
                return usage();
            continue;
        }
        if (!option.startsWith(QLatin1String("--compression=")))
            return usage();
        const QString level = option.mid(int(qstrlen("--compression=")));
        auto it = std::find_if(levels.begin(), levels.end(), [&](const auto &l) { return l.first == level; });
        if (it == levels.end())
            return usage();
        compression = it->second;
    }
    if (args.size() != 4)
        return usage();

    QByteArray secretKey;
    QString error;
    if (!readSecretKey(args.at(0), &secretKey, &error))
        return failure(error);
    const utils::Version version = utils::versionFromString(args.at(1));
    ReleasePublisher publisher(args.at(3), secretKey);
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));
    publisher.setCompression(compression);
    publisher.setExpiresIn(expiresIn);
    if (!publisher.publish(args.at(2), version, breakpoint))
        return failure(publisher.errorString());
    for (const QString &name : publisher.writtenFiles())
        out() << "Written: " << name << '\n';
    out().flush();
    return 0;
}

int refresh(QStringList args)
{
    int expiresIn = DefaultExpiresInDays;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        if (!readExpiresIn(args.takeFirst(), &expiresIn) || expiresIn == 0)
            return usage();
    }
    if (args.size() != 2)
        return usage();
    QByteArray secretKey;
    QString error;
    if (!readSecretKey(args.at(0), &secretKey, &error))
        return failure(error);
    ReleasePublisher publisher(args.at(1), secretKey);
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));
    publisher.setExpiresIn(expiresIn);
    if (!publisher.refresh())
        return failure(publisher.errorString());
    for (const QString &name : publisher.writtenFiles())
        out() << "Written: " << name << '\n';
    out().flush();
    return 0;
}

/// The metadata that files in `folder` are checked against: `given` when set,
/// else "metadata.xml" in that folder when it carries a valid signature.
/// Nothing when there is none; `valid` false when there is one that is not.
struct MetadataCheck
{
    std::optional<ReleaseMetadata> metadata;
    bool valid = true;
};

MetadataCheck metadataFor(const QString &path, const QString &given, const QString &publicKey)
{
    const QString candidate =
        given.isEmpty() ? QFileInfo(path).dir().filePath(QLatin1String(ReleaseMetadata::FileName)) : given;
    MetadataCheck check;
    if (!QFileInfo::exists(candidate))
        return check;
    QFile file(candidate);
    if (utils::Signature::verifyFile(candidate, publicKey) && file.open(QIODevice::ReadOnly))
        check.metadata = ReleaseMetadata::parse(file.readAll());
    check.valid = check.metadata.has_value();
    return check;
}

int verify(const QStringList &args)
{
    if (args.size() < 2)
        return usage();
    QFile keyFile(args.at(0));
    if (!keyFile.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Couldn't open the public key file %1").arg(args.at(0)));
    const QString publicKey = QString::fromLatin1(keyFile.read(1024)).trimmed();
    const QStringList files = args.mid(1);
    QString givenMetadata;
    for (const QString &file : files) {
        if (QFileInfo(file).fileName() == QLatin1String(ReleaseMetadata::FileName))
            givenMetadata = file;
    }
    int failed = 0;
    for (const QString &file : files) {
        bool good = utils::Signature::verifyFile(file, publicKey);
        out() << (good ? "Good signature: " : "BAD signature: ") << file << '\n';
        if (QFileInfo(file).fileName() == QLatin1String(ReleaseMetadata::FileName)) {
            failed += good ? 0 : 1;
            continue;
        }
        // A signed file under another name, or of another length, is refused
        // by clients: so it is here.
        const MetadataCheck check = metadataFor(file, givenMetadata, publicKey);
        if (!check.valid) {
            out() << "BAD metadata (no valid signature, or not valid metadata) for: " << file << '\n';
            good = false;
        } else if (check.metadata) {
            const ReleaseMetadata::Entry *entry = check.metadata->find(QFileInfo(file).fileName());
            const auto actual = ReleaseMetadata::entryOf(file, entry ? entry->version : 0);
            if (!entry) {
                out() << "NOT in metadata: " << file << '\n';
                good = false;
            } else if (!actual || !(*actual == *entry)) {
                out() << "DOES NOT MATCH metadata (length or SHA-256): " << file << '\n';
                good = false;
            }
        }
        failed += good ? 0 : 1;
    }
    out().flush();
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("keygen"))
        return keygen(args);
    if (command == QLatin1String("publish"))
        return publish(args);
    if (command == QLatin1String("refresh"))
        return refresh(args);
    if (command == QLatin1String("verify"))
        return verify(args);
    return usage();
}
