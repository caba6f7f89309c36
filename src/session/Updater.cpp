/*
 * Makes an update controller only when the bundle holds both an update feed and a public key as
 * non-empty text, and the factory is set. Otherwise the controller stays null for the whole run.
 * Also composes the version line from two bundle entries.
 */
#include "session/Updater.h"

namespace {

// The entry as text, or nothing when it is missing, of another type or empty.
QString textEntry(const BundleInfo& bundle, const char* key) {
    const QVariant value = bundle.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

Updater::Updater(const BundleInfo* bundle, const ControllerFactory& makeController) {
    if (!bundle || !makeController)
        return;
    const QString feed = textEntry(*bundle, BundleInfo::updateFeedKey);
    if (feed.isEmpty())
        return;
    const QString publicKey = textEntry(*bundle, BundleInfo::updatePublicKeyKey);
    if (publicKey.isEmpty())
        return;
    controller_ = makeController(feed, publicKey);
}

QString Updater::versionText(const BundleInfo* bundle) {
    auto entry = [bundle](const char* key) {
        if (!bundle)
            return QStringLiteral("?");
        // Unlike textEntry, an empty string is kept as it is. Only a value that is not a QString
        // becomes "?".
        const QVariant value = bundle->value(QLatin1String(key));
        return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("?");
    };
    return QStringLiteral("Versão ") + entry(BundleInfo::shortVersionKey) + QStringLiteral(" (") +
           entry(BundleInfo::versionKey) + QStringLiteral(")");
}
