/*
 * Tests for Updater, which asks a supplied factory for an update controller only when the bundle
 * holds both a feed and a public key as non-empty strings, and which builds a version line from
 * the bundle's short version and build entries. FactoryLog records how many times the factory ran
 * and with which feed and key, so a test can tell whether construction reached it.
 * CountingController counts check calls, showing that the controller the Updater exposes is the
 * one the factory made. The last test uses the compiled bundle and takes its expectations from
 * build definitions.
 */
#include "session/Updater.h"
#include "support/FakeBundleInfo.h"

#include <gtest/gtest.h>

namespace {

// Counts checkForUpdates calls, so a test can see that an action reached this exact object.
class CountingController final : public UpdateController {
public:
    void checkForUpdates() override { ++checks; }
    int checks = 0;
};

struct FactoryLog {
    int calls = 0;
    QString feed, key;
    Updater::ControllerFactory factory() {
        // The factory captures this, so the FactoryLog has to stay alive for as long as the
        // factory can be called.
        return [this](const QString& f, const QString& k) {
            ++calls;
            feed = f;
            key = k;
            return std::make_unique<CountingController>();
        };
    }
};

// Entry names come from BundleInfo's own constants, so the fake bundle is read under the same keys
// as the real one.
const QString feedKey = QLatin1String(BundleInfo::updateFeedKey);
const QString publicKey = QLatin1String(BundleInfo::updatePublicKeyKey);
const QString shortKey = QLatin1String(BundleInfo::shortVersionKey);
const QString buildKey = QLatin1String(BundleInfo::versionKey);

}  // namespace

TEST(Updater, ControllerExistsOnlyWithBothFeedAndKeyAsNonEmptyTexts) {
    const QString feed = QStringLiteral("https://example.org/appcast.xml");
    const QString key = QStringLiteral("c2lnbmluZyBrZXk=");
    struct Case {
        const char* name;
        QVariantMap entries;
        bool expected;
    };
    // An empty string, a non-string value (42, a string list) and a missing entry all count as
    // absent, and any of them alone means no controller and no factory call.
    const Case cases[] = {
        {"both", {{feedKey, feed}, {publicKey, key}}, true},
        {"feed, empty key", {{feedKey, feed}, {publicKey, QString()}}, false},
        {"feed, no key", {{feedKey, feed}}, false},
        {"key, empty feed", {{feedKey, QString()}, {publicKey, key}}, false},
        {"feed is not a text", {{feedKey, 42}, {publicKey, key}}, false},
        {"key is not a text", {{feedKey, feed}, {publicKey, QStringList{key}}}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        FakeBundleInfo bundle(c.entries);
        FactoryLog log;
        Updater updater(&bundle, log.factory());
        EXPECT_EQ(updater.controller() != nullptr, c.expected) << c.name;
        EXPECT_EQ(log.calls, c.expected ? 1 : 0) << c.name;
        if (c.expected) {
            EXPECT_EQ(log.feed, feed);
            EXPECT_EQ(log.key, key);
        }
    }
    FactoryLog log;
    // A null bundle is handled too: no controller, and the factory is never run.
    Updater noBundle(nullptr, log.factory());
    EXPECT_EQ(noBundle.controller(), nullptr);
    EXPECT_EQ(log.calls, 0);
}

TEST(Updater, TheCheckActionReachesTheController) {
    FakeBundleInfo bundle({{feedKey, QStringLiteral("https://example.org/a.xml")}, {publicKey, QStringLiteral("k")}});
    Updater updater(&bundle, [](const QString&, const QString&) { return std::make_unique<CountingController>(); });
    ASSERT_NE(updater.controller(), nullptr);
    updater.controller()->checkForUpdates();
    // The dynamic_cast is sound here because this test's factory only ever returns a
    // CountingController.
    EXPECT_EQ(dynamic_cast<CountingController*>(updater.controller())->checks, 1);
}

TEST(Updater, VersionLineReplacesMissingOrMistypedEntriesWithAQuestionMark) {
    struct Case {
        QVariantMap entries;
        const char* expected;
    };
    // A missing or non-string entry becomes "?", so the double 1.4 and the int 87 both give "?",
    // while an empty string is inserted as it is, leaving "Versão  (87)" with two spaces.
    const Case cases[] = {
        {{{shortKey, QStringLiteral("1.4.2")}, {buildKey, QStringLiteral("87")}}, "Versão 1.4.2 (87)"},
        {{{shortKey, QStringLiteral("1.4.2")}}, "Versão 1.4.2 (?)"},
        {{{buildKey, QStringLiteral("87")}}, "Versão ? (87)"},
        {{{shortKey, 1.4}, {buildKey, 87}}, "Versão ? (?)"},
        {{{shortKey, QString()}, {buildKey, QStringLiteral("87")}}, "Versão  (87)"},
    };
    for (const Case& c : cases) {
        FakeBundleInfo bundle(c.entries);
        EXPECT_EQ(Updater::versionText(&bundle), QString::fromUtf8(c.expected));
    }
    // With no bundle at all, both parts fall back to "?".
    EXPECT_EQ(Updater::versionText(nullptr), QStringLiteral("Versão ? (?)"));
}

TEST(Updater, ThisBuildShowsItsOwnVersionAndHasNoUpdaterWithoutFeedAndKey) {
    EXPECT_EQ(Updater::versionText(),
              QStringLiteral("Versão %1 (%2)")
                  .arg(QStringLiteral(ZUVO_EXPECTED_VERSION), QStringLiteral(ZUVO_EXPECTED_BUILD)));
    FactoryLog log;
    Updater updater(&BundleInfo::compiled(), log.factory());
    // Follows the first test's rule: a controller is expected only when both the build-time feed
    // and the build-time key are non-empty.
    const bool configured =
        !QStringLiteral(ZUVO_EXPECTED_FEED).isEmpty() && !QStringLiteral(ZUVO_EXPECTED_KEY).isEmpty();
    EXPECT_EQ(updater.controller() != nullptr, configured);
    EXPECT_EQ(log.calls, configured ? 1 : 0);
}
