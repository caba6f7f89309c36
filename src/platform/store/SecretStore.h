#pragma once

#include "platform/base/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// The desktop's store of secrets, holding items keyed by a service and an account name,
// like a generic password. Every call blocks the calling thread, on any thread, but never
// longer than the store's time-out; failures come back as errors in the "SecretStore"
// domain and never carry the secret.
class SecretStore {
public:
    enum Code {
        TimedOut = 1,  // no answer within the time-out: the store is not there or waits for the user
        Failed = 2,    // the store answered with an error, or could not be reached at all
    };

    SecretStore() = default;
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;
    virtual ~SecretStore() = default;

    // The secret of the item for (service, account); nullopt when there is no such item.
    virtual Result<std::optional<QByteArray>> lookup(const QString& service, const QString& account) = 0;
    // Adds an item for (service, account) holding `secret`, shown to the user as `label`.
    virtual Result<void> store(const QString& service,
                               const QString& account,
                               const QString& label,
                               const QByteArray& secret) = 0;
    // Deletes every item for (service, account); having none is not an error.
    virtual Result<void> remove(const QString& service, const QString& account) = 0;

    static Error error(Code code, QString description) {
        return {QStringLiteral("SecretStore"), code, std::move(description)};
    }
};
