#pragma once

#include "platform/base/BundleInfo.h"

#include <QVariantMap>

// Build information with whatever entries a test gives it.
class FakeBundleInfo final : public BundleInfo {
public:
    explicit FakeBundleInfo(QVariantMap entries = {}) : entries_(std::move(entries)) {}
    QVariant value(const QString& key) const override { return entries_.value(key); }
    QVariantMap& entries() { return entries_; }

private:
    QVariantMap entries_;
};
