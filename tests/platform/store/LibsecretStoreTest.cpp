// Against the real Secret Service (gnome-keyring) of the test environment.
#include "platform/store/LibsecretStore.h"
#include "text/Keychain.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct ToolResult {
    int exitCode;
    QByteArray out;
};

// secret-tool, a separate client of the same service, shows what really is stored.
ToolResult secretTool(const QStringList& args, const QByteArray& input = {}) {
    QProcess tool;
    if (args.value(0) == QLatin1String("search"))
        tool.setProcessChannelMode(QProcess::MergedChannels);  // it lists attributes on stderr
    tool.start(QStringLiteral("secret-tool"), args);
    tool.write(input);
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(10000));
    return {tool.exitCode(), tool.readAllStandardOutput()};
}

const QStringList keyItem = {QStringLiteral("service"), QStringLiteral("com.example.zuvo"), QStringLiteral("account"),
                             QStringLiteral("anthropic-api-key")};

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override { Keychain::useStore(&store_); }
    void TearDown() override { Keychain::useStore(nullptr); }

    LibsecretStore store_;
};

}  // namespace

TEST_F(KeyringTest, KeyRoundTripsWithItsBlanksAndEmptySaveRemovesIt) {
    const QString key = QString::fromUtf8(" sk-ant-api03-çx \t");
    Keychain::save(key);
    EXPECT_EQ(Keychain::load(), key);
    const ToolResult seen = secretTool(QStringList{QStringLiteral("lookup")} + keyItem);
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(seen.out, key.toUtf8());
    // The item carries the two attributes, as a generic secret, and nothing else.
    const ToolResult listed = secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} + keyItem);
    QStringList attributes;
    for (const QByteArray& line : listed.out.split('\n')) {
        if (line.startsWith("attribute.") || line.startsWith("schema ="))
            attributes.append(QString::fromUtf8(line));
    }
    attributes.sort();
    EXPECT_EQ(attributes, QStringList({QStringLiteral("attribute.account = anthropic-api-key"),
                                       QStringLiteral("attribute.service = com.example.zuvo"),
                                       QStringLiteral("schema = org.freedesktop.Secret.Generic")}))
        << listed.out.toStdString();

    // Worker threads read the same key, each call taking its turn on the store's context.
    QString fromThreads[2];
    std::thread first([&] { fromThreads[0] = Keychain::load(); });
    std::thread second([&] { fromThreads[1] = Keychain::load(); });
    first.join();
    second.join();
    EXPECT_EQ(fromThreads[0], key);
    EXPECT_EQ(fromThreads[1], key);

    Keychain::save(QStringLiteral("second"));
    EXPECT_EQ(Keychain::load(), QStringLiteral("second"));

    Keychain::save(QString());
    EXPECT_EQ(Keychain::load(), QString());
    EXPECT_NE(secretTool(QStringList{QStringLiteral("lookup")} + keyItem).exitCode, 0);
}

TEST_F(KeyringTest, ItemsAreFoundByServiceAndAccountAlone) {
    // An item another program stored under the same two attributes is the same item.
    const QString service = QStringLiteral("zuvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QStringList other = {QStringLiteral("service"), service, QStringLiteral("account"), QStringLiteral("a")};
    ASSERT_EQ(
        secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=other")} + other, "outside").exitCode,
        0);
    const auto found = store_.lookup(service, QStringLiteral("a"));
    ASSERT_TRUE(found.ok()) << found.error().description.toStdString();
    EXPECT_EQ(found.value(), QByteArray("outside"));

    const auto otherAccount = store_.lookup(service, QStringLiteral("b"));
    ASSERT_TRUE(otherAccount.ok());
    EXPECT_EQ(otherAccount.value(), std::nullopt);

    ASSERT_TRUE(store_.store(service, QStringLiteral("a"), QStringLiteral("label"), "mine").ok());
    ASSERT_TRUE(store_.remove(service, QStringLiteral("a")).ok());
    EXPECT_EQ(store_.lookup(service, QStringLiteral("a")).value(), std::nullopt);
    EXPECT_NE(secretTool(QStringList{QStringLiteral("lookup")} + other).exitCode, 0);
    // Removing what is not there is not an error.
    EXPECT_TRUE(store_.remove(service, QStringLiteral("a")).ok());
}
