#pragma once

#include "platform/store/SecretStore.h"

#include <QMap>
#include <QStringList>

#include <utility>

// A secret store in memory. `fail` makes every call answer with that error code instead;
// `calls` records what was asked, as "lookup", "store" or "remove" followed by the item.
class FakeSecretStore final : public SecretStore {
public:
    using Item = std::pair<QString, QString>;  // (service, account)

    Result<std::optional<QByteArray>> lookup(const QString& service, const QString& account) override;
    Result<void> store(const QString& service,
                       const QString& account,
                       const QString& label,
                       const QByteArray& secret) override;
    Result<void> remove(const QString& service, const QString& account) override;

    QMap<Item, QByteArray> items;
    QMap<Item, QString> labels;
    QStringList calls;
    std::optional<Code> fail;
};
