#pragma once

#include "platform/store/SecretStore.h"

#include <chrono>
#include <memory>

// The Secret Service (GNOME Keyring, KWallet) through libsecret. Each call runs libsecret's
// asynchronous form on the store's own main context and gives up after the time-out, so a
// missing service or a password dialog nobody answers never blocks the program. Calls from
// several threads take turns.
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~LibsecretStore() override;

    Result<std::optional<QByteArray>> lookup(const QString& service, const QString& account) override;
    Result<void> store(const QString& service,
                       const QString& account,
                       const QString& label,
                       const QByteArray& secret) override;
    Result<void> remove(const QString& service, const QString& account) override;

private:
    struct Loop;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<Loop> loop_;
};
