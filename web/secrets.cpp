/*
 * Turns passwords into Argon2id texts and checks them, and makes the random texts and digests that
 * sessions and tokens rest on. Salts and random texts draw on one byte source, the system's
 * generator. A password's encoded text carries its own salt and costs, so checking needs only that
 * text and the password.
 */
#include "secrets.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <argon2.h>

#include <stdexcept>
#include <vector>

namespace web {

namespace {
// OWASP's first Argon2id choice: 19 MiB, two passes, one lane. Each sign-in costs a few tens of
// milliseconds and 19 MiB for that time; the sign-in limits bound how often.
constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKiB = 19 * 1024;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; i += 4) {
        const quint32 value = QRandomGenerator::system()->generate();
        for (int k = 0; k < 4 && i + k < count; ++k) {
            // Lowest byte first. With count 6 the second round starts at i = 4 and writes only two
            // of its four bytes.
            bytes[i + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
        }
    }
    return bytes;
}
}  // namespace

QString hashPassword(const QByteArray& password) {
    const QByteArray salt = randomBytes(kSaltBytes);
    // Sized from the same costs as the hash call below; change both together, or the text may not
    // fit and the call fails.
    std::vector<char> encoded(
        argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id) + 1);
    const int result = argon2id_hash_encoded(
        kTimeCost, kMemoryKiB, kLanes, password.constData(), static_cast<size_t>(password.size()),
        salt.constData(), kSaltBytes, kHashBytes, encoded.data(), encoded.size());
    if (result != ARGON2_OK) {
        throw std::runtime_error(std::string("cannot hash the password: ") +
                                 argon2_error_message(result));
    }
    return QString::fromLatin1(encoded.data());
}

bool verifyPassword(const QString& encoded, const QByteArray& password) {
    if (!encoded.startsWith(QStringLiteral("$argon2id$"))) {
        return false;
    }
    const QByteArray text = encoded.toLatin1();
    // Salt and costs are read from the text, so hashes made under earlier constants still verify.
    return argon2id_verify(text.constData(), password.constData(),
                           static_cast<size_t>(password.size())) == ARGON2_OK;
}

QByteArray randomText(int bytes) {
    // 16 bytes give 22 characters: 24 in base64 less two of padding.
    return randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding |
                                       QByteArray::OmitTrailingEquals);
}

QString digestOf(const QByteArray& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Differences gather over the whole length with no early exit; only unequal lengths return at
    // once.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace web
