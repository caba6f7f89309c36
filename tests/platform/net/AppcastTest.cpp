/*
 * Tests the appcast feed reader and the update signature check against feeds built in memory and
 * key pairs made fresh by libsodium for each run. Parse results are read through ok(), value() and
 * error(), and the parsed list then goes to Appcast::newest along with an installed version. Each
 * signature case changes one of the data, the signature or the key and expects verify to refuse
 * it, apart from the two good cases.
 */
#include "platform/net/Appcast.h"
#include "platform/net/UpdateSignature.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace {

// Wraps the given item markup in a minimal RSS 2.0 channel, so every test's feed differs only in
// its items.
QByteArray feed(const QByteArray& items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Zuvo</title>" + items + "</channel></rss>";
}

// The default url is relative, so it shows resolution against the feed address, and every item
// announces a length of 10.
QByteArray item(const QByteArray& version,
                const QByteArray& url = "zuvo.tar.gz",
                const QByteArray& signature = "c2ln") {
    return "<item><title>Zuvo " + version + "</title><version>" + version + "</version><enclosure url=\"" + url +
           "\" length=\"10\" signature=\"" + signature + "\"/></item>";
}

const QUrl feedAddress(QStringLiteral("https://example.org/zuvo/appcast.xml"));

}  // namespace

TEST(Appcast, ReadsItemsAndResolvesAddressesAgainstTheFeed) {
    const auto items = Appcast::parse(
        feed(item("0.2.0") + item("0.3.1", "https://cdn.example.net/z-0.3.1.tar.gz", "QUJD")), feedAddress);
    // An absolute enclosure address on another host stays as given rather than being resolved
    // against the feed.
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 2U);
    const AppcastItem& first = items.value()[0];
    EXPECT_EQ(first.title, QStringLiteral("Zuvo 0.2.0"));
    EXPECT_EQ(first.versionText, QStringLiteral("0.2.0"));
    EXPECT_EQ(first.url, QUrl(QStringLiteral("https://example.org/zuvo/zuvo.tar.gz")));
    EXPECT_EQ(first.length, 10);
    EXPECT_EQ(items.value()[1].url, QUrl(QStringLiteral("https://cdn.example.net/z-0.3.1.tar.gz")));
    EXPECT_EQ(items.value()[1].signature, QByteArray("QUJD"));
}

TEST(Appcast, SkipsItemsItCannotUse) {
    // Five items are unusable: an empty version, a version with trailing text, an empty url, an
    // empty signature, and an item with no enclosure at all. Only 0.4 survives, which shows that
    // bad items are dropped one by one and do not fail the feed.
    const auto items = Appcast::parse(feed(item("") + item("1.2junk") + item("0.9", "") + item("0.9", "a", "") +
                                           "<item><version>0.9</version></item>" + item("0.4")),
                                      feedAddress);
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 1U);
    EXPECT_EQ(items.value()[0].versionText, QStringLiteral("0.4"));
}

TEST(Appcast, MalformedDocumentIsAnError) {
    // The item element is never closed, so the XML itself is broken, and this gives an error
    // rather than an empty list.
    const auto items = Appcast::parse("<rss><channel><item><version>1.0</version></channel>", feedAddress);
    ASSERT_FALSE(items.ok());
    EXPECT_TRUE(items.error().isZuvo(5));
}

TEST(Appcast, NewestPicksTheHighestVersionAboveTheInstalledOne) {
    const auto parsed = Appcast::parse(feed(item("0.10.0") + item("0.9.5") + item("0.2") + item("1.0")), feedAddress);
    ASSERT_TRUE(parsed.ok());
    struct Case {
        const char* installed;
        const char* expected;  // nullptr: no update
    };
    // An update must be strictly newer: 1.0 against 1.0 gives nothing. An empty installed text
    // parses to a null version, so the highest item, 1.0, is offered.
    const Case cases[] = {
        {"0.1.0", "1.0"},   {"0.9.9", "1.0"}, {"1.0", nullptr}, {"1.0.0", nullptr},  // trailing zeros are equal
        {"1.0.1", nullptr}, {"", "1.0"},
    };
    for (const Case& c : cases) {
        const auto newest = Appcast::newest(parsed.value(), QVersionNumber::fromString(QString::fromUtf8(c.installed)));
        if (!c.expected) {
            EXPECT_FALSE(newest.has_value()) << c.installed;
        } else {
            ASSERT_TRUE(newest.has_value()) << c.installed;
            EXPECT_EQ(newest->versionText, QString::fromUtf8(c.expected)) << c.installed;
        }
    }
    // Numeric, not textual: 0.10 is above 0.9.5.
    const auto two = Appcast::parse(feed(item("0.9.5") + item("0.10.0")), feedAddress);
    EXPECT_EQ(Appcast::newest(two.value(), QVersionNumber(0, 2))->versionText, QStringLiteral("0.10.0"));
}

TEST(UpdateSignature, AcceptsOnlyTheSignatureOfTheSameBytesUnderTheSameKey) {
    ASSERT_GE(sodium_init(), 0);
    // Fresh key pairs are made for each run, so no key is stored in the test.
    auto keys = [] {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        return std::pair{QByteArray(reinterpret_cast<char*>(pk), sizeof pk),
                         QByteArray(reinterpret_cast<char*>(sk), sizeof sk)};
    };
    auto sign = [](const QByteArray& data, const QByteArray& secret) {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()),
                             reinterpret_cast<const unsigned char*>(secret.constData()));
        return QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toBase64();
    };
    const auto [publicKey, secretKey] = keys();
    const auto [otherPublic, otherSecret] = keys();
    const QByteArray data = "the update's bytes";
    const QByteArray good = sign(data, secretKey);
    const QByteArray key = publicKey.toBase64();

    struct Case {
        const char* name;
        QByteArray data, signature, key;
        bool expected;
    };
    const Case cases[] = {
        {"good", data, good, key, true},
        {"good, key with spaces", data, good, " " + key + "\n", true},
        {"one byte changed", "the update's bytez", good, key, false},
        {"signed by another key", data, sign(data, otherSecret), key, false},
        {"checked against another key", data, good, otherPublic.toBase64(), false},
        {"signature not base64", data, "!!!!", key, false},
        {"signature cut short", data, good.left(40), key, false},
        {"key cut short", data, good, key.left(20), false},
        {"empty signature", data, "", key, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateSignature::verify(c.data, c.signature, c.key), c.expected) << c.name;
    EXPECT_TRUE(UpdateSignature::isValidPublicKey(key));
    // A base64 signature decodes to crypto_sign_BYTES bytes, not crypto_sign_PUBLICKEYBYTES, so it
    // is not taken as a key.
    EXPECT_FALSE(UpdateSignature::isValidPublicKey(good));
}
