/*
 * Tests FeedUpdateController end to end against a local HTTPS server that serves a feed and one
 * download, with a virtual scheduler for time, a fake prompt for the user and a DefaultsStore for
 * the last check time. publish() rewrites the served feed and file under a mutex, because the
 * server's handlers read them on their own thread and count their hits atomically. options() wires
 * the controller to the server's certificate, a fresh libsodium public key, installed version
 * 0.1.0 and a clock that maps virtual time onto a fixed wall start. Tests drive check() to
 * completion through QCoro::waitFor, or advance the virtual clock to run the daily schedule.
 */
#include "platform/base/SystemLog.h"
#include "platform/net/UpdateController.h"
#include "platform/net/UpdatePrompt.h"
#include "platform/store/DefaultsStore.h"
#include "support/LoopbackHttpsServer.h"
#include "support/TempDir.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;
using Outcome = FeedUpdateController::Outcome;

namespace {

// Records what the user would have seen; answers the download question as told.
class FakePrompt final : public UpdatePrompt {
public:
    // Sets the answer that offerDownload gives back, so a test can make the user decline.
    bool acceptDownload = true;
    int offers = 0;
    QString offeredVersion;
    QString downloadedPath;
    int upToDate = 0;
    QStringList failures;

    // Clears every record but leaves acceptDownload as set, so a loop can reuse the prompt across
    // cases.
    void reset() {
        offers = upToDate = 0;
        offeredVersion.clear();
        downloadedPath.clear();
        failures.clear();
    }

    QCoro::Task<bool> offerDownload(const AppcastItem& item, const QString&) override {
        ++offers;
        offeredVersion = item.versionText;
        co_return acceptDownload;
    }
    void offerDownloaded(const AppcastItem&, const QString& filePath) override { downloadedPath = filePath; }
    void showUpToDate(const QString&) override { ++upToDate; }
    void showFailure(const QString& text) override { failures << text; }
};

struct KeyPair {
    // The public half is kept in base64 because Options::publicKey takes it in that form, while
    // the secret stays as raw bytes for crypto_sign_detached.
    QByteArray publicKey;  // base64
    QByteArray secret;
};

KeyPair makeKeys() {
    // Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    return {QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toBase64(),
            QByteArray(reinterpret_cast<char*>(sk), sizeof sk)};
}

QByteArray sign(const QByteArray& data, const QByteArray& secret) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long long>(data.size()),
                         reinterpret_cast<const unsigned char*>(secret.constData()));
    return QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toBase64();
}

class UpdateControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hit counts are atomic and bumped outside the lock, because the handlers run on the
        // server's thread while the test reads the counts on its own.
        server.server().Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& res) {
            ++feedHits;
            std::lock_guard lock(mutex);
            res.set_content(feedBody, "application/rss+xml");
        });
        // Only this one file name is served, which is why publish() always names the enclosure
        // zuvo-0.2.0.tar.gz whatever the version.
        server.server().Get("/zuvo-0.2.0.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            ++downloadHits;
            std::lock_guard lock(mutex);
            res.set_content(fileBody, "application/octet-stream");
        });
        server.start();
    }

    // A feed offering 0.2.0 whose enclosure claims `length` bytes and `signature`.
    void publish(const QByteArray& version, const QByteArray& file, const QByteArray& signature, qint64 length = -2) {
        std::lock_guard lock(mutex);
        fileBody = file.toStdString();
        // The default of -2 announces the file's true size; any other value announces that number
        // instead. For example, 5 for the 14 bytes of "bytes and more" makes the file longer than
        // announced.
        const qint64 announced = length == -2 ? file.size() : length;
        feedBody =
            ("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Zuvo</title>"
             "<item><title>Zuvo " +
             version + "</title><version>" + version + "</version><enclosure url=\"zuvo-0.2.0.tar.gz\" length=\"" +
             QByteArray::number(announced) + "\" signature=\"" + signature + "\"/></item></channel></rss>")
                .toStdString();
    }

    // An empty feed address means the local server's feed. The server's own certificate is added
    // to the trusted ones, since it is not signed by a public authority.
    FeedUpdateController::Options options(QUrl feed = {}) {
        FeedUpdateController::Options o;
        o.feed = feed.isEmpty() ? server.url(QStringLiteral("/appcast.xml")) : feed;
        o.publicKey = keys.publicKey;
        o.installedVersion = QStringLiteral("0.1.0");
        o.downloadFolder = dir.file(QStringLiteral("updates"));
        o.extraCertificates = {server.certificate()};
        // Maps virtual time onto the fixed wall start, so advancing the scheduler by 2 minutes
        // makes the controller see wallStart + 120 s.
        o.clock = [this] { return wallStart.addMSecs((clock.now() - clockStart) / 1ms); };
        return o;
    }

    Outcome check(FeedUpdateController& controller, bool byUser) { return QCoro::waitFor(controller.check(byUser)); }

    QStringList filesInDownloads() const {
        return QDir(dir.file(QStringLiteral("updates"))).entryList(QDir::Files | QDir::Hidden);
    }

    LoopbackHttpsServer server;
    std::mutex mutex;
    std::string feedBody;
    std::string fileBody;
    std::atomic<int> feedHits{0};
    std::atomic<int> downloadHits{0};
    TempDir dir;
    KeyPair keys = makeKeys();
    // Holds the last check time that the daily schedule reads and writes.
    DefaultsStore store;
    VirtualScheduler clock;
    const Scheduler::TimePoint clockStart = clock.now();
    const QDateTime wallStart = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    FakePrompt prompt;
};

TEST_F(UpdateControllerTest, SameVersionIsUpToDateAndOnlyAUserCheckSaysSo) {
    publish("0.1.0", "bytes", sign("bytes", keys.secret));
    FeedUpdateController controller(options(), store, clock, prompt);
    EXPECT_EQ(check(controller, false), Outcome::upToDate);
    EXPECT_EQ(prompt.upToDate, 0);
    EXPECT_EQ(check(controller, true), Outcome::upToDate);
    EXPECT_EQ(prompt.upToDate, 1);
    EXPECT_EQ(prompt.offers, 0);
    EXPECT_EQ(downloadHits, 0);
    // Even a check that finds nothing new records its time, taken from the virtual clock at its
    // start.
    EXPECT_EQ(store.integer(QLatin1String(FeedUpdateController::lastCheckKey)), wallStart.toSecsSinceEpoch());
}

TEST_F(UpdateControllerTest, NewerVersionIsOfferedDownloadedAndVerified) {
    const QByteArray file = QByteArray(100'000, 'z') + "end";
    publish("0.2.0", file, sign(file, keys.secret));
    FeedUpdateController controller(options(), store, clock, prompt);
    EXPECT_EQ(check(controller, false), Outcome::downloaded);
    EXPECT_EQ(prompt.offeredVersion, QStringLiteral("0.2.0"));
    ASSERT_FALSE(prompt.downloadedPath.isEmpty());
    EXPECT_EQ(prompt.downloadedPath, dir.file(QStringLiteral("updates/zuvo-0.2.0.tar.gz")));
    QFile saved(prompt.downloadedPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), file);
    // Listing hidden files too shows that no partial download is left behind under a dotted name.
    EXPECT_EQ(filesInDownloads(), QStringList{QStringLiteral("zuvo-0.2.0.tar.gz")});  // no leftover part file
    EXPECT_TRUE(prompt.failures.isEmpty());

    // A second download never overwrites the file the user already has.
    prompt.reset();
    EXPECT_EQ(check(controller, false), Outcome::downloaded);
    // A file of the same name already exists, so the second copy gets a "-2" suffix before the
    // extension.
    EXPECT_EQ(prompt.downloadedPath, dir.file(QStringLiteral("updates/zuvo-0.2.0-2.tar.gz")));
    EXPECT_EQ(filesInDownloads().size(), 2);
}

TEST_F(UpdateControllerTest, DeclinedOfferDownloadsNothing) {
    publish("0.2.0", "bytes", sign("bytes", keys.secret));
    prompt.acceptDownload = false;
    FeedUpdateController controller(options(), store, clock, prompt);
    // A declined offer never hits the download route, so nothing reaches the downloads folder.
    EXPECT_EQ(check(controller, true), Outcome::declined);
    EXPECT_EQ(prompt.offers, 1);
    EXPECT_EQ(downloadHits, 0);
    EXPECT_TRUE(filesInDownloads().isEmpty());
}

TEST_F(UpdateControllerTest, FileThatIsNotWhatTheFeedPromisedIsDeletedAndReported) {
    const KeyPair stranger = makeKeys();
    struct Case {
        const char* name;
        QByteArray served;
        QByteArray signature;
        qint64 length;
    };
    // The last two cases use correct signatures but announce 5 bytes, so the length check alone
    // must reject them.
    const Case cases[] = {
        {"signed by another key", "bytes", sign("bytes", stranger.secret), -2},
        {"bytes changed after signing", "bytez", sign("bytes", keys.secret), -2},
        {"signature not base64", "bytes", "%%%%", -2},
        {"longer than announced", "bytes and more", sign("bytes and more", keys.secret), 5},
        {"shorter than announced", "byt", sign("byt", keys.secret), 5},
    };
    for (const Case& c : cases) {
        publish("0.2.0", c.served, c.signature, c.length);
        prompt.reset();
        FeedUpdateController controller(options(), store, clock, prompt);
        EXPECT_EQ(check(controller, false), Outcome::rejected) << c.name;
        EXPECT_TRUE(prompt.downloadedPath.isEmpty()) << c.name;
        ASSERT_EQ(prompt.failures.size(), 1) << c.name;
        // The single failure message must contain this word, and the folder must be empty, so a
        // rejected file is deleted rather than kept.
        EXPECT_TRUE(prompt.failures[0].contains(QStringLiteral("apagad"))) << c.name;
        EXPECT_TRUE(filesInDownloads().isEmpty()) << c.name << ": " << filesInDownloads().join(',').toStdString();
    }
}

TEST_F(UpdateControllerTest, UnreachableOrUntrustedFeedFails) {
    publish("0.2.0", "bytes", sign("bytes", keys.secret));
    std::vector<std::pair<const char*, FeedUpdateController::Options>> cases;
    {
        // Port 1 on the loopback address is taken to have no listener.
        auto o = options(QUrl(QStringLiteral("https://127.0.0.1:1/appcast.xml")));
        cases.emplace_back("nothing listening", o);
    }
    {
        auto o = options();
        o.extraCertificates.clear();
        cases.emplace_back("certificate not trusted", o);
    }
    {
        auto o = options(QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(server.port())));
        cases.emplace_back("plain HTTP", o);
    }
    for (auto& [name, o] : cases) {
        prompt.reset();
        QStringList log;
        SystemLog::useSink([&log](const QString& line) { log << line; });
        FeedUpdateController controller(o, store, clock, prompt);
        EXPECT_EQ(check(controller, false), Outcome::failed) << name;
        // A check the controller starts by itself writes one line to the system log and shows the
        // user nothing.
        EXPECT_TRUE(prompt.failures.isEmpty()) << name << ": a check by itself stays quiet";
        ASSERT_EQ(log.size(), 1) << name;
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("Zuvo: falha ao verificar atualizações: "))) << name;
        SystemLog::useSink({});
        // The same failure found by a user check is shown through the prompt instead.
        EXPECT_EQ(check(controller, true), Outcome::failed) << name;
        EXPECT_EQ(prompt.failures.size(), 1) << name;
        EXPECT_EQ(prompt.offers, 0) << name;
    }
    EXPECT_EQ(feedHits, 0) << "no feed may be served over an untrusted or plain connection";
}

TEST_F(UpdateControllerTest, ChecksByItselfOnceADay) {
    publish("0.1.0", "bytes", sign("bytes", keys.secret));
    FeedUpdateController controller(options(), store, clock, prompt);
    const QString key = QLatin1String(FeedUpdateController::lastCheckKey);
    controller.start();
    // With wallStart as time zero, the first run at 1 minute only records wallStart + 60 s and
    // fetches nothing.
    controller.start();  // a second start changes nothing
    clock.advance(2min);
    // The first run only starts counting.
    EXPECT_EQ(feedHits, 0);
    EXPECT_EQ(store.integer(key), wallStart.addSecs(60).toSecsSinceEpoch());

    // Pretend the last check was 23.5 hours ago: the first hourly look (an hour after the
    // first one) finds it due.
    store.setInteger(key, wallStart.addSecs(2 * 60 - 23 * 3600 - 1800).toSecsSinceEpoch());
    // This reaches 60 minutes, before the 61-minute look, so there is still no hit.
    clock.advance(58min);
    EXPECT_EQ(feedHits, 0);
    clock.advance(2min);
    ASSERT_TRUE(QTest::qWaitFor([&] { return feedHits == 1; }, 10000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store.integer(key) == wallStart.addSecs(61 * 60).toSecsSinceEpoch(); }, 10000));
    EXPECT_EQ(prompt.upToDate, 0);

    // Nothing more until a day has passed since that check.
    clock.advance(22h);
    // A short real wait gives an erroneous fetch the chance to show up before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(feedHits, 1);
    // Now 25 hours have passed since the check at 61 minutes, so an hourly look falls after the
    // day is up and fetches again.
    clock.advance(3h);
    EXPECT_TRUE(QTest::qWaitFor([&] { return feedHits == 2; }, 10000));
    // The check ends and the schedule sleeps for its next hourly look.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock.pending() == 1; }, 10000));
}

TEST_F(UpdateControllerTest, UserCheckWhileOneRunsIsNotDoubled) {
    publish("0.1.0", "bytes", sign("bytes", keys.secret));
    FeedUpdateController controller(options(), store, clock, prompt);
    // The first check is started but not awaited, so it is still running when the user check
    // arrives.
    auto first = controller.check(false);
    // The user check does not start a second fetch; it ends at once as busy, and one feed hit in
    // total confirms it.
    EXPECT_EQ(QCoro::waitFor(controller.check(true)), Outcome::busy);
    EXPECT_EQ(QCoro::waitFor(std::move(first)), Outcome::upToDate);
    EXPECT_EQ(feedHits, 1);
}

}  // namespace
