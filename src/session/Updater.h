#pragma once

#include "platform/base/BundleInfo.h"
#include "platform/net/UpdateController.h"

#include <QString>

#include <functional>
#include <memory>

// Decides once, when the program starts, whether this build can update itself (only a build
// naming both an update feed and its public key can) and holds that updater for the run.
// Also composes the version line of the settings window.
class Updater final {
public:
    // Makes the updater for a feed address and a base64 public key, already started.
    using ControllerFactory =
        std::function<std::unique_ptr<UpdateController>(const QString& feed, const QString& publicKey)>;

    // `bundle` null: the build has no information at all, so no updater.
    Updater(const BundleInfo* bundle, const ControllerFactory& makeController);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The updater, or null for a build without one; settled at construction.
    UpdateController* controller() const { return controller_.get(); }

    // "Versão 1.2.0 (42)", with "?" for an entry that is missing or not a text.
    static QString versionText(const BundleInfo* bundle = &BundleInfo::compiled());

private:
    std::unique_ptr<UpdateController> controller_;
};
