#pragma once

#include "platform/base/Result.h"

#include <QString>

class SecretStore;

// The user's key for the Claude web API, kept in the desktop's secret store as the item
// service "com.example.zuvo", account "anthropic-api-key". The key is never written to the
// settings file or to a log.
namespace Keychain {

// The stored key exactly as saved; empty when there is none, the store fails or the stored
// bytes are not UTF-8. Returns within the store's time-out.
QString load();

// The same, told apart: the key, or empty when the store answered that there is none (or
// its bytes are not UTF-8); the store's error when it could not be asked (not running, not
// answering in time, failing).
Result<QString> lookup();

// Replaces the stored key, untrimmed; an empty text removes it. Failures are ignored.
void save(const QString& key);

// The store the two operations use: the composition root's, or a test double. Until one is
// set (or after nullptr) there is none: load() gives empty and save() does nothing.
void useStore(SecretStore* store);

}  // namespace Keychain
