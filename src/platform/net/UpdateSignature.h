#pragma once

#include "platform/base/Result.h"

#include <QByteArray>
#include <QString>

// Ed25519 checks of downloaded updates (libsodium). Keys and signatures travel as base64.
namespace UpdateSignature {

// Whether `publicKey` decodes to an Ed25519 public key.
bool isValidPublicKey(const QByteArray& publicKeyBase64);

// Whether `signatureBase64` is a valid signature of `data` under the key.
bool verify(const QByteArray& data, const QByteArray& signatureBase64, const QByteArray& publicKeyBase64);

// Reads the file and checks it; fails (code 5) when it cannot be read or the signature does
// not match. Blocking: run it off the main thread for large files.
Result<void> verifyFile(const QString& path, const QByteArray& signatureBase64, const QByteArray& publicKeyBase64);

}  // namespace UpdateSignature
