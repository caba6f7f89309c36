#include "platform/base/BundleInfo.h"

#include "BundleValues.h"

QVariant CompiledBundleInfo::value(const QString& key) const {
    if (key == QLatin1String(shortVersionKey))
        return QString::fromUtf8(BundleValues::version);
    if (key == QLatin1String(versionKey))
        return QString::fromUtf8(BundleValues::buildNumber);
    if (key == QLatin1String(updateFeedKey))
        return QString::fromUtf8(BundleValues::updateFeed);
    if (key == QLatin1String(updatePublicKeyKey))
        return QString::fromUtf8(BundleValues::updatePublicKey);
    return {};
}

const BundleInfo& BundleInfo::compiled() {
    static const CompiledBundleInfo info;
    return info;
}
