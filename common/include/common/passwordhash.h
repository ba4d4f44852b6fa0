#pragma once

#include <QString>

namespace utils {

/// Salted, deliberately slow hashes of login passwords (Argon2id through
/// libsodium's crypto_pwhash_str, with its "interactive" limits): what is
/// stored says nothing about the password but whether a guess matches.
class PasswordHash
{
public:
    /// The hash of `password` in libsodium's text form ("$argon2id$v=19$...");
    /// a fresh salt every time. Empty when the system lacks the memory for it.
    static QString hash(const QString &password);
    /// True when `password` is the one `hash` was made from. An empty or
    /// malformed hash matches nothing.
    static bool verify(const QString &hash, const QString &password);
    /// True when `stored` has the form hash() gives.
    static bool isHash(const QString &stored);
};

} // namespace utils
