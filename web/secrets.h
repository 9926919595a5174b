#pragma once

// Passwords as Argon2id hashes, and the random texts of sessions, CSRF and API tokens.

#include <QByteArray>
#include <QString>

namespace web {

// The fewest characters a password may have.
inline constexpr int kMinPasswordLength = 10;

// The encoded Argon2id hash of `password` ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"), with a
// fresh random salt. Throws std::runtime_error when libargon2 fails.
QString hashPassword(const QByteArray& password);

// True when `password` matches `encoded`; false for any other encoded text.
bool verifyPassword(const QString& encoded, const QByteArray& password);

// `bytes` random bytes from the system's generator, as unpadded base64url.
QByteArray randomText(int bytes);

// The SHA-256 of `text` in lower-case hex: how sessions and tokens are looked up.
QString digestOf(const QByteArray& text);

// Compares in time that does not depend on where the texts differ.
bool sameSecret(const QByteArray& a, const QByteArray& b);

}  // namespace web
