/*
 * Checks detached Ed25519 signatures with libsodium. decode turns base64 keys and signatures into
 * raw bytes of exactly libsodium's size, and verify returns false for anything that fails to
 * decode, or when the library fails to initialise, before calling crypto_sign_verify_detached.
 * verifyFile reads the whole file into memory and reports both a read failure and a signature
 * mismatch as code 5.
 */
#include "platform/net/UpdateSignature.h"

#include <QFile>

#include <sodium.h>

namespace UpdateSignature {

namespace {

bool ready() {
    // sodium_init is safe to call again and from several threads; < 0 means unusable.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::optional<QByteArray> decode(const QByteArray& base64, qsizetype expectedSize) {
    // Surrounding whitespace is trimmed; AbortOnBase64DecodingErrors makes invalid characters fail
    // instead of being skipped, and the length must match exactly (32 bytes for a key, 64 for a
    // signature).
    auto decoded = QByteArray::fromBase64Encoding(base64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize)
        return std::nullopt;
    return decoded.decoded;
}

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

bool isValidPublicKey(const QByteArray& publicKeyBase64) {
    return decode(publicKeyBase64, crypto_sign_PUBLICKEYBYTES).has_value();
}

bool verify(const QByteArray& data, const QByteArray& signatureBase64, const QByteArray& publicKeyBase64) {
    const auto key = decode(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
    const auto signature = decode(signatureBase64, crypto_sign_BYTES);
    if (!ready() || !key || !signature)
        return false;
    // libsodium returns 0 only when the signature matches.
    return crypto_sign_verify_detached(bytes(*signature), bytes(data), static_cast<unsigned long long>(data.size()),
                                       bytes(*key)) == 0;
}

Result<void> verifyFile(const QString& path, const QByteArray& signatureBase64, const QByteArray& publicKeyBase64) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error::zuvo(5, QStringLiteral("cannot read the downloaded update: ") + file.errorString());
    // readAll holds the whole file in memory for the check.
    if (!verify(file.readAll(), signatureBase64, publicKeyBase64))
        return Error::zuvo(5, QStringLiteral("the update's signature does not match"));
    return {};
}

}  // namespace UpdateSignature
