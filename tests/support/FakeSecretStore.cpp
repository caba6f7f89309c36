/*
 * Keeps secrets and labels in two maps keyed by (service, account); every call first appends
 * "<call> service/account" to `calls`, then fails with `fail` if set, before touching either map.
 */
#include "support/FakeSecretStore.h"

namespace {

// For example ("lookup", "s", "a") gives "lookup s/a".
QString describe(const char* call, const QString& service, const QString& account) {
    return QStringLiteral("%1 %2/%3").arg(QLatin1String(call), service, account);
}

}  // namespace

Result<std::optional<QByteArray>> FakeSecretStore::lookup(const QString& service, const QString& account) {
    calls.append(describe("lookup", service, account));
    if (fail)
        return error(*fail, QStringLiteral("lookup failed"));
    const auto it = items.constFind({service, account});
    // A missing item is a success holding no value, not an error.
    if (it == items.constEnd())
        return std::optional<QByteArray>();
    return std::optional<QByteArray>(*it);
}

Result<void> FakeSecretStore::store(const QString& service,
                                    const QString& account,
                                    const QString& label,
                                    const QByteArray& secret) {
    calls.append(describe("store", service, account));
    if (fail)
        return error(*fail, QStringLiteral("store failed"));
    // insert overwrites, so storing the same item twice keeps the last secret and label.
    items.insert({service, account}, secret);
    labels.insert({service, account}, label);
    return {};
}

Result<void> FakeSecretStore::remove(const QString& service, const QString& account) {
    calls.append(describe("remove", service, account));
    if (fail)
        return error(*fail, QStringLiteral("remove failed"));
    // Removing an absent item still succeeds.
    items.remove({service, account});
    labels.remove({service, account});
    return {};
}
