#pragma once

#include <QByteArray>
#include <QString>

namespace utils {

/// Ed25519 signatures (libsodium) of the files an update server publishes.
///
/// A signed file "name" has its detached signature beside it in "name.sig": the
/// 64 signature bytes in Base64 on one line, the signed message being the whole
/// file, byte for byte. Keys travel in Base64 too: a public key is 32 bytes, a
/// secret key 64 (libsodium's form: the seed, then the public key).
class Signature
{
public:
    enum { PublicKeySize = 32, SecretKeySize = 64, SignatureSize = 64 };

    /// "path.sig".
    static QString signaturePath(const QString &path);

    /// A fresh key pair; false when the library cannot start.
    static bool generateKeyPair(QByteArray *publicKey, QByteArray *secretKey);
    /// The public half of a secret key; empty when the key is malformed.
    static QByteArray publicKeyOf(const QByteArray &secretKey);

    /// The signature of `message`; empty when the key is malformed.
    static QByteArray sign(const QByteArray &message, const QByteArray &secretKey);
    static bool verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);

    /// Writes the signature of the file `path` to signaturePath(path).
    static bool signFile(const QString &path, const QByteArray &secretKey, QString *error = nullptr);

    /// True only when signaturePath(path) holds a valid signature of the file
    /// `path` by the key `publicKeyBase64` (as the application configuration
    /// holds it). Every other outcome (no or malformed signature file, malformed
    /// key, unreadable file, a signature that does not match) logs its cause at
    /// debug level and gives false.
    static bool verifyFile(const QString &path, const QString &publicKeyBase64);

    /// Strict Base64 decoding; empty unless the text (surrounding white space
    /// aside) is valid Base64 of exactly `size` bytes.
    static QByteArray decodeKey(const QByteArray &text, int size);
};

} // namespace utils
