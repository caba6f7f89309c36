#include "platform/net/HttpClient.h"
#include "platform/speech/LocalLanguageModel.h"
#include "platform/store/DefaultsStore.h"
#include "support/Await.h"
#include "support/FakeSecretStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackHttpsServer.h"
#include "text/Cleaner.h"
#include "text/Keychain.h"
#include "text/Settings.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QString key = QStringLiteral("  sk-ant-test-key ");

class CleanerBackendsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::useStore(&settings_);
        Keychain::useStore(&secrets_);
        Keychain::save(key);
        Cleaner::useBackends(&http_, nullptr);
    }
    void TearDown() override {
        Cleaner::useBackends(nullptr, nullptr);
        Keychain::useStore(nullptr);
        Settings::useStore(nullptr);
    }
    Result<QString> ask(double timeout = 8.0) {
        return await(Cleaner::askClaude(QStringLiteral("sistema"), QStringLiteral("usuário"), 2048, timeout));
    }

    DefaultsStore settings_;
    FakeSecretStore secrets_;
    LoopbackHttpServer server_;
    NetworkHttpClient http_{server_.base()};
};

}  // namespace

TEST_F(CleanerBackendsTest, SendsTheMessagesRequest) {
    server_.setReply({200, R"({"content":[{"type":"text","text":"ok"}]})"});
    ASSERT_TRUE(ask().ok());
    ASSERT_EQ(server_.received().size(), 1u);
    const auto r = server_.received().front();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/messages");
    // A receiver drops the spaces around a header value; the exact bytes handed to the
    // client are checked with a fake client.
    EXPECT_EQ(r.header("x-api-key"), key.trimmed().toStdString());
    EXPECT_EQ(r.count("x-api-key"), 1);
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.header("content-type"), "application/json");
    const std::string expected =
        R"({"max_tokens":2048,"messages":[{"content":"usuário","role":"user"}],"model":"claude-haiku-5-5","system":"sistema"})";
    EXPECT_EQ(r.body, expected);
}

TEST_F(CleanerBackendsTest, ModelComesFromTheSettingEvenWhenEmpty) {
    server_.setReply({200, R"({"content":[{"text":"ok"}]})"});
    for (const QString& model : {QStringLiteral("claude-opus-9"), QString()}) {
        settings_.setString(QStringLiteral("claudeModel"), model);
        ASSERT_TRUE(ask().ok());
        const auto body = QJsonDocument::fromJson(QByteArray::fromStdString(server_.received().back().body)).object();
        EXPECT_EQ(body.value(QStringLiteral("model")).toString(QStringLiteral("<none>")), model);
        EXPECT_EQ(body.size(), 4);
    }
}

TEST_F(CleanerBackendsTest, RepliesAreReadOrRejected) {
    struct Case {
        int status;
        const char* body;
        const char* text;  // nullptr: an error
        int zuvoCode;      // for errors: 5, or 0 for a parse error
    };
    const Case cases[] = {
        {200, R"({"content":[{"type":"text","text":"  Olá.\n"}],"id":"x"})", "  Olá.\n", 0},
        {200, R"({"content":[{"text":"primeiro"},{"text":"segundo"}]})", "primeiro", 0},
        {401, R"({"content":[{"text":"não"}]})", nullptr, 5},
        {500, "", nullptr, 5},
        {529, R"({"error":{}})", nullptr, 5},
        {200, R"({"content":[]})", nullptr, 5},
        {200, R"({"content":[{"type":"tool_use"},{"text":"depois"}]})", nullptr, 5},
        {200, R"({"content":[{"text":7}]})", nullptr, 5},
        {200, R"({"content":"texto"})", nullptr, 5},
        {200, R"({"conteudo":[{"text":"x"}]})", nullptr, 5},
        {200, R"([{"text":"x"}])", nullptr, 5},
        {200, R"({"content":[{"text":"sem fim")", nullptr, 0},
        {200, "isto não é JSON", nullptr, 0},
    };
    for (const auto& c : cases) {
        server_.setReply({c.status, c.body});
        const auto result = ask();
        if (c.text != nullptr) {
            ASSERT_TRUE(result.ok()) << c.body << " " << result.error().description.toStdString();
            EXPECT_EQ(result.value(), QString::fromUtf8(c.text));
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.body;
        if (c.zuvoCode != 0) {
            EXPECT_TRUE(result.error().isZuvo(c.zuvoCode)) << c.body;
        } else {
            EXPECT_EQ(result.error().domain, QStringLiteral("QJsonParseError")) << c.body;
        }
        EXPECT_FALSE(result.error().description.contains(key.trimmed())) << c.body;
    }
}

TEST_F(CleanerBackendsTest, WithoutAKeyOrAddressNothingIsSent) {
    Keychain::save(QString());
    const auto noKey = ask();
    ASSERT_FALSE(noKey.ok());
    EXPECT_TRUE(noKey.error().isZuvo(4));

    Keychain::save(key);
    NetworkHttpClient nowhere{QUrl(QStringLiteral("no address"))};
    Cleaner::useBackends(&nowhere, nullptr);
    const auto noAddress = ask();
    ASSERT_FALSE(noAddress.ok());
    EXPECT_TRUE(noAddress.error().isZuvo(4));
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(CleanerBackendsTest, SilentServiceFailsWithinTheTimeout) {
    server_.setReply({200, "", true});
    QElapsedTimer clock;
    clock.start();
    const auto result = ask(0.5);
    const auto elapsed = clock.elapsed();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, QStringLiteral("QNetworkReply"));
    EXPECT_GE(elapsed, 450);
    EXPECT_LT(elapsed, 5000);
}

// Usable answers that take too long as a whole, or are too large, are failures like a silent
// service: the time-out covers the whole exchange, and a body past the bound is cut off.
TEST_F(CleanerBackendsTest, DrippingOrHugeAnswersFail) {
    const std::string head = R"({"content":[{"text":")";
    const std::string tail = R"("}]})";
    const auto answer = [&](size_t length) { return head + std::string(length, 'a') + tail; };
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        double timeout;
    };
    const Case cases[] = {
        // A byte every 100 ms: never silent for the time-out, complete only after 10 s.
        {"dripping", {200, answer(100 - head.size() - tail.size()), false, std::chrono::milliseconds(100)}, 0.8},
        {"huge", {200, answer(2 * 1024 * 1024)}, 8.0},
        {"huge, chunked", {200, answer(2 * 1024 * 1024), false, std::chrono::milliseconds(0), true}, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setReply(c.reply);
        const auto result = ask(c.timeout);
        EXPECT_FALSE(result.ok());
        if (!result.ok()) {
            EXPECT_EQ(result.error().domain, QStringLiteral("QNetworkReply"));
        }
    }
}

TEST_F(CleanerBackendsTest, UntrustedCertificateIsRefused) {
    LoopbackHttpsServer tls;
    bool reached = false;
    tls.server().Post(".*", [&reached](const httplib::Request&, httplib::Response& response) {
        reached = true;
        response.set_content(R"({"content":[{"text":"ok"}]})", "application/json");
    });
    tls.start();
    NetworkHttpClient client{tls.url(QString())};
    Cleaner::useBackends(&client, nullptr);
    const auto result = ask();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, QStringLiteral("QNetworkReply"));
    EXPECT_FALSE(reached);
}

TEST(CleanerAppleTest, LocalModelAnswersOrIsUnavailable) {
    Cleaner::useBackends(nullptr, nullptr);
    auto unset = await(Cleaner::askApple(QStringLiteral("S"), QStringLiteral("U")));
    ASSERT_FALSE(unset.ok());
    EXPECT_TRUE(unset.error().isZuvo(2));

    const QString dir = QString::fromLocal8Bit(qgetenv("ZUVO_TINY_LLM_DIR"));
    LlamaLanguageModel model(dir + QStringLiteral("/tiny-llm.gguf"));
    Cleaner::useBackends(nullptr, &model);
    const auto answer = await(Cleaner::askApple(QStringLiteral("S"), QStringLiteral("Transcrição:\noi")));
    ASSERT_TRUE(answer.ok()) << answer.error().description.toStdString();
    EXPECT_EQ(answer.value(), QStringLiteral("Olá mundo"));

    LlamaLanguageModel missing(dir + QStringLiteral("/absent.gguf"));
    Cleaner::useBackends(nullptr, &missing);
    const auto none = await(Cleaner::askApple(QStringLiteral("S"), QStringLiteral("U")));
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().isZuvo(2));
    Cleaner::useBackends(nullptr, nullptr);
}
