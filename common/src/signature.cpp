// Ed25519 signing and checking of published update files.

#include "common/signature.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <sodium.h>

namespace utils {

namespace {

// sodium_init() gives 0 on the first call, 1 when already initialised and -1 on failure, hence the
// test for not negative.
bool sodiumReady()
{
    return sodium_init() >= 0; // safe to call again and from any thread
}

/// The whole file, mapped when it has content; `ok` false when it cannot be read.
class FileContent
{
public:
    // An empty file cannot be mapped, so it counts as read, with null data and size 0. This keeps
    // it apart from a failed open or map, which leaves `ok` false.
    explicit FileContent(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return;
        if (m_file.size() == 0) {
            m_ok = true;
            return;
        }
        m_data = m_file.map(0, m_file.size());
        m_ok = m_data != nullptr;
    }
    bool ok() const { return m_ok; }
    // Points into the mapping, which goes away with m_file, so it must not be used after this
    // object is destroyed.
    const uchar *data() const { return m_data; }
    qint64 size() const { return m_data ? m_file.size() : 0; }

private:
    QFile m_file;
    uchar *m_data = nullptr;
    bool m_ok = false;
};

} // namespace

QString Signature::signaturePath(const QString &path)
{
    return path + QStringLiteral(".sig");
}

bool Signature::generateKeyPair(QByteArray *publicKey, QByteArray *secretKey)
{
    // On failure the caller's two arrays are left as they were.
    if (!sodiumReady())
        return false;
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<uchar *>(pk.data()), reinterpret_cast<uchar *>(sk.data()));
    *publicKey = pk;
    *secretKey = sk;
    sodium_memzero(sk.data(), size_t(sk.size()));
    return true;
}

// Derives nothing: libsodium's Ed25519 secret key already carries the public key in its second
// half. Returns an empty array on failure.
QByteArray Signature::publicKeyOf(const QByteArray &secretKey)
{
    if (secretKey.size() != SecretKeySize || !sodiumReady())
        return QByteArray();
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<uchar *>(pk.data()),
                                 reinterpret_cast<const uchar *>(secretKey.constData()));
    return pk;
}

QByteArray Signature::sign(const QByteArray &message, const QByteArray &secretKey)
{
    // libsodium takes the key as a bare pointer and reads a fixed number of bytes, so a shorter
    // array would be read past its end.
    if (secretKey.size() != SecretKeySize || !sodiumReady())
        return QByteArray();
    QByteArray signature(crypto_sign_BYTES, '\0');
    // The null argument is the optional output for the signature's length, which is always
    // crypto_sign_BYTES.
    crypto_sign_detached(reinterpret_cast<uchar *>(signature.data()), nullptr,
                         reinterpret_cast<const uchar *>(message.constData()), quint64(message.size()),
                         reinterpret_cast<const uchar *>(secretKey.constData()));
    return signature;
}

bool Signature::verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    // Both sizes are checked first for the same reason as in sign(): the library is given no
    // lengths for the signature or the key.
    if (signature.size() != SignatureSize || publicKey.size() != PublicKeySize || !sodiumReady())
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const uchar *>(signature.constData()),
                                       reinterpret_cast<const uchar *>(message.constData()), quint64(message.size()),
                                       reinterpret_cast<const uchar *>(publicKey.constData()))
        == 0;
}

bool Signature::signFile(const QString &path, const QByteArray &secretKey, QString *error)
{
    // `error` may be null; the lambda returns false so that each failure is reported and returned
    // in one statement.
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (secretKey.size() != SecretKeySize || !sodiumReady())
        return fail(QStringLiteral("Invalid secret key"));
    const FileContent content(path);
    if (!content.ok())
        return fail(QStringLiteral("Couldn't read file: %1").arg(path));
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<uchar *>(signature.data()), nullptr, content.data(), quint64(content.size()),
                         reinterpret_cast<const uchar *>(secretKey.constData()));
    QSaveFile output(signaturePath(path));
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // write keeps an earlier signature file whole. The 64 signature bytes become 88 Base64
    // characters plus a newline, which decodeKey() trims again.
    if (!output.open(QIODevice::WriteOnly) || output.write(signature.toBase64() + '\n') < 0 || !output.commit())
        return fail(QStringLiteral("Couldn't write signature file: %1").arg(output.fileName()));
    return true;
}

// The key and the signature are decoded before the signed file is opened, so malformed input is
// refused without touching the content. Each failure logs its own reason, but the caller sees only
// false.
bool Signature::verifyFile(const QString &path, const QString &publicKeyBase64)
{
    const QByteArray publicKey = decodeKey(publicKeyBase64.toLatin1(), PublicKeySize);
    if (publicKey.isEmpty()) {
        qDebug() << "Signature: Invalid public key";
        return false;
    }
    QFile signatureFile(signaturePath(path));
    if (!signatureFile.open(QIODevice::ReadOnly)) {
        qDebug() << "Signature: Signature file is missing:" << signatureFile.fileName();
        return false;
    }
    // The limit bounds what is read from an oversized file; a signature file from signFile() has
    // 89 bytes. A failed read yields an empty array, which decodeKey() rejects by its size.
    const QByteArray signature = decodeKey(signatureFile.read(1024), SignatureSize);
    if (signature.isEmpty()) {
        qDebug() << "Signature: Invalid signature file:" << signatureFile.fileName();
        return false;
    }
    if (!sodiumReady()) {
        qDebug() << "Signature: Cryptography library unavailable";
        return false;
    }
    const FileContent content(path);
    if (!content.ok()) {
        qDebug() << "Signature: Couldn't read signed file:" << path;
        return false;
    }
    // Works straight on the mapped content, so the file is not copied into a QByteArray as
    // verify() would need.
    if (crypto_sign_verify_detached(reinterpret_cast<const uchar *>(signature.constData()), content.data(),
                                    quint64(content.size()), reinterpret_cast<const uchar *>(publicKey.constData()))
        != 0) {
        qDebug() << "Signature: Signature check failed:" << path;
        return false;
    }
    return true;
}

// An empty result means failure. Strict decoding matters because QByteArray's default skips
// invalid characters, which would let damaged text through if the remaining length happened to
// fit. The exact size check gives callers an array they can pass to libsodium as a bare pointer.
QByteArray Signature::decodeKey(const QByteArray &text, int size)
{
    const auto result = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != size)
        return QByteArray();
    return result.decoded;
}

} // namespace utils
