#include "support/FakeSecretStore.h"
#include "text/Keychain.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace {

const FakeSecretStore::Item item{QStringLiteral("com.example.zuvo"), QStringLiteral("anthropic-api-key")};
const QString itemName = QStringLiteral("com.example.zuvo/anthropic-api-key");

QString call(const char* what) {
    return QLatin1String(what) + QLatin1Char(' ') + itemName;
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override { Keychain::useStore(&store_); }
    void TearDown() override { Keychain::useStore(nullptr); }

    FakeSecretStore store_;
};

}  // namespace

TEST_F(KeychainTest, SavesTheKeyUntrimmedAndLoadsItBack) {
    const QString key = QString::fromUtf8("  sk-ant-çhave\t ");
    Keychain::save(key);
    EXPECT_EQ(store_.items.value(item), key.toUtf8());
    EXPECT_FALSE(store_.labels.value(item).contains(key));
    EXPECT_EQ(Keychain::load(), key);
    EXPECT_EQ(store_.calls, QStringList({call("remove"), call("store"), call("lookup")}));
}

TEST_F(KeychainTest, SaveReplacesAndEmptySaveRemoves) {
    Keychain::save(QStringLiteral("first"));
    Keychain::save(QStringLiteral("second"));
    EXPECT_EQ(store_.items.size(), 1);
    EXPECT_EQ(Keychain::load(), QStringLiteral("second"));

    store_.calls.clear();
    Keychain::save(QString());
    EXPECT_EQ(store_.calls, QStringList({call("remove")}));
    EXPECT_TRUE(store_.items.isEmpty());
    EXPECT_EQ(Keychain::load(), QString());
}

// load() reads every failure as no key; lookup() tells the store's own failures apart.
TEST_F(KeychainTest, UnreadableOrMissingKeysLoadAsEmpty) {
    struct Case {
        const char* name;
        std::optional<QByteArray> stored;  // nullopt: no item
        std::optional<SecretStore::Code> fail;
        QString expected;
        bool answered;  // lookup() gives a text, not an error
    } cases[] = {
        {"no item", std::nullopt, std::nullopt, QString(), true},
        {"not UTF-8", QByteArray("sk-\xff\xfe"), std::nullopt, QString(), true},
        {"store fails", QByteArray("sk-ok"), SecretStore::Failed, QString(), false},
        {"store times out", QByteArray("sk-ok"), SecretStore::TimedOut, QString(), false},
        {"byte-order mark kept", QByteArray("\xef\xbb\xbfk"), std::nullopt, QChar(0xFEFF) + QStringLiteral("k"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.items.clear();
        if (c.stored)
            store_.items.insert(item, *c.stored);
        store_.fail = c.fail;
        EXPECT_EQ(Keychain::load(), c.expected);
        const Result<QString> looked = Keychain::lookup();
        ASSERT_EQ(looked.ok(), c.answered);
        if (looked)
            EXPECT_EQ(looked.value(), c.expected);
        else
            EXPECT_EQ(looked.error(), SecretStore::error(*c.fail, looked.error().description));
    }
}

TEST_F(KeychainTest, AStoreThatDoesNotAnswerIsAskedOnce) {
    store_.fail = SecretStore::TimedOut;
    Keychain::save(QStringLiteral("sk"));
    EXPECT_EQ(store_.calls, QStringList({call("remove")}));

    // A store that answers with an error still gets the addition, as the removal's status
    // says nothing about it.
    store_.calls.clear();
    store_.fail = SecretStore::Failed;
    Keychain::save(QStringLiteral("sk"));
    EXPECT_EQ(store_.calls, QStringList({call("remove"), call("store")}));
}

TEST_F(KeychainTest, WithoutAStoreNothingHappens) {
    Keychain::useStore(nullptr);
    Keychain::save(QStringLiteral("sk"));
    EXPECT_EQ(Keychain::load(), QString());
    EXPECT_TRUE(store_.calls.isEmpty());
}
