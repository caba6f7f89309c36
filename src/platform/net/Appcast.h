#pragma once

#include "platform/base/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <optional>
#include <vector>

// One published release in the update feed.
struct AppcastItem {
    QString title;
    QVersionNumber version;
    QString versionText;   // as written in the feed, for the dialog
    QUrl url;              // already resolved against the feed's address
    qint64 length = -1;    // bytes; -1 when the feed gives none
    QByteArray signature;  // Ed25519 signature of the file, base64 as in the feed
};

// The update feed: an RSS document whose items each name a release, e.g.
//   <item><title>Zuvo 0.2.0</title><version>0.2.0</version>
//     <enclosure url="zuvo-0.2.0.tar.gz" length="81920" signature="base64…"/></item>
// Items without a usable version, address or signature are skipped.
namespace Appcast {

// Fails (code 5) when the document is not well-formed XML.
Result<std::vector<AppcastItem>> parse(const QByteArray& document, const QUrl& feedAddress);

// The item with the highest version above `current`, if any.
std::optional<AppcastItem> newest(const std::vector<AppcastItem>& items, const QVersionNumber& current);

}  // namespace Appcast
