#pragma once

#include <QString>
#include <QVariant>

// What the program knows about its own build: version, build number and where updates come
// from. Entries are looked up by key like an information dictionary, so a value can be
// missing or of an unexpected type and callers decide what that means.
class BundleInfo {
public:
    static constexpr auto shortVersionKey = "CFBundleShortVersionString";
    static constexpr auto versionKey = "CFBundleVersion";
    static constexpr auto updateFeedKey = "ZuvoUpdateFeedURL";
    static constexpr auto updatePublicKeyKey = "ZuvoUpdatePublicKey";

    BundleInfo() = default;
    BundleInfo(const BundleInfo&) = delete;
    BundleInfo& operator=(const BundleInfo&) = delete;
    virtual ~BundleInfo() = default;

    // The entry under `key`; an invalid QVariant when there is none. Never blocks.
    virtual QVariant value(const QString& key) const = 0;

    // The values compiled into this executable.
    static const BundleInfo& compiled();
};

// The entries fixed by the build: the project version, the build number, the update feed
// address and its public key (the last two empty unless the build was configured with them).
class CompiledBundleInfo final : public BundleInfo {
public:
    QVariant value(const QString& key) const override;
};
