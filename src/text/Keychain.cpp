#include "text/Keychain.h"

#include "platform/store/SecretStore.h"

#include <QStringDecoder>

#include <atomic>

namespace Keychain {
namespace {

std::atomic<SecretStore*> current{nullptr};

const QString service = QStringLiteral("com.example.zuvo");
const QString account = QStringLiteral("anthropic-api-key");
// What the desktop's keyring manager shows for the item.
const QString label = QStringLiteral("Zuvo: chave da API da Anthropic");

}  // namespace

void useStore(SecretStore* store) {
    current.store(store);
}

QString load() {
    return lookup().valueOr(QString());
}

Result<QString> lookup() {
    SecretStore* store = current.load();
    if (store == nullptr)
        return QString();
    const Result<std::optional<QByteArray>> found = store->lookup(service, account);
    if (!found)
        return found.error();
    if (!found.value())
        return QString();
    // A leading byte-order mark is part of what was stored, so it is kept.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString key = decoder.decode(*found.value());
    if (decoder.hasError())
        return QString();
    return key;
}

void save(const QString& key) {
    SecretStore* store = current.load();
    if (store == nullptr)
        return;
    const Result<void> removed = store->remove(service, account);
    if (key.isEmpty())
        return;
    // A store that did not answer the removal will not answer the addition either; asking
    // again would only double the wait.
    if (!removed && removed.error().code == SecretStore::TimedOut)
        return;
    (void)store->store(service, account, label, key.toUtf8());
}

}  // namespace Keychain
