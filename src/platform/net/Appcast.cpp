/*
 * Turns an update feed into release items and picks the one to offer. parse walks the XML tokens
 * and opens a fresh item at each item start tag. It fills title, version and enclosure only while
 * an item is open, and keeps the item at its end tag when it has a version, a valid address and a
 * signature. newest then compares normalized versions against the installed one.
 */
#include "platform/net/Appcast.h"

#include <QXmlStreamReader>

namespace Appcast {

namespace {

void readEnclosure(const QXmlStreamAttributes& attributes, const QUrl& feedAddress, AppcastItem& item) {
    // A relative url is resolved against the feed's address, so "a.tar.gz" in a feed at
    // .../updates/feed.xml names .../updates/a.tar.gz.
    const QString url = attributes.value(QLatin1String("url")).toString().trimmed();
    if (!url.isEmpty())
        item.url = feedAddress.resolved(QUrl(url));
    bool ok = false;
    const qint64 length = attributes.value(QLatin1String("length")).toLongLong(&ok);
    // A missing, non-numeric or negative length gives -1.
    item.length = ok && length >= 0 ? length : -1;
    item.signature = attributes.value(QLatin1String("signature")).toString().trimmed().toLatin1();
}

bool usable(const AppcastItem& item) {
    return !item.version.isNull() && item.url.isValid() && !item.url.isEmpty() && !item.signature.isEmpty();
}

}  // namespace

Result<std::vector<AppcastItem>> parse(const QByteArray& document, const QUrl& feedAddress) {
    QXmlStreamReader xml(document);
    std::vector<AppcastItem> items;
    std::optional<AppcastItem> current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("item")) {
                current.emplace();
            } else if (current && name == QLatin1String("title")) {
                current->title = xml.readElementText().trimmed();
            } else if (current && name == QLatin1String("version")) {
                current->versionText = xml.readElementText().trimmed();
                // fromString reports where parsing stopped; for "1.2junk" that is index 3 of 7
                // characters.
                qsizetype suffix = 0;
                current->version = QVersionNumber::fromString(current->versionText, &suffix);
                // "1.2junk" is not a version we can compare safely.
                if (suffix != current->versionText.size())
                    current->version = {};
            } else if (current && name == QLatin1String("enclosure")) {
                readEnclosure(xml.attributes(), feedAddress, *current);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item") && current) {
            if (usable(*current))
                items.push_back(std::move(*current));
            current.reset();
        }
    }
    // Any XML error throws away every item read so far.
    if (xml.hasError())
        return Error::zuvo(5, QStringLiteral("update feed is not valid XML: ") + xml.errorString());
    return items;
}

std::optional<AppcastItem> newest(const std::vector<AppcastItem>& items, const QVersionNumber& current) {
    // Trailing zeros do not count: 1.0 and 1.0.0 are the same release.
    const QVersionNumber installed = current.normalized();
    const AppcastItem* best = nullptr;
    for (const AppcastItem& item : items) {
        const QVersionNumber version = item.version.normalized();
        // Only a strictly higher version replaces best, so of 1.2 and 1.2.0 the one listed first
        // wins.
        if (QVersionNumber::compare(version, installed) > 0 &&
            (!best || QVersionNumber::compare(version, best->version.normalized()) > 0))
            best = &item;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

}  // namespace Appcast
