// The secret store when there is no Secret Service: ZUVO_TEST_BUS says how it is missing.
//   "dead": the session bus address names a socket nobody listens on;
//   "mute": something accepts the connection and never answers;
//   "absent": a working session bus on which no Secret Service runs or can be started.
#include "platform/store/LibsecretStore.h"
#include "text/Keychain.h"

#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;

constexpr auto timeout = 2s;
// The time-out plus what a loaded machine may add to it.
constexpr auto bound = 3500ms;

std::chrono::milliseconds timed(const std::function<void()>& run) {
    QElapsedTimer timer;
    timer.start();
    run();
    const std::chrono::milliseconds elapsed(timer.elapsed());
    std::printf("took %lld ms\n", static_cast<long long>(elapsed.count()));
    return elapsed;
}

}  // namespace

TEST(SecretServiceAbsent, KeychainGivesEmptyAndSaveDoesNothingWithinTheTimeout) {
    const QByteArray mode = qgetenv("ZUVO_TEST_BUS");
    ASSERT_TRUE(mode == "dead" || mode == "mute" || mode == "absent") << "ZUVO_TEST_BUS must be dead, mute or absent";
    TempDir dir;
    const QString socket = dir.file(QStringLiteral("bus"));
    QLocalServer mute;  // listens, so connecting succeeds, but never runs an event loop to answer
    if (mode == "mute") {
        ASSERT_TRUE(mute.listen(socket));
    }
    QProcess bus;  // a bus of its own with no service folders, so nothing can be started on it
    if (mode == "absent") {
        QFile config(dir.file(QStringLiteral("bus.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                    "<auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                    "send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>")
                         .arg(socket)
                         .toUtf8());
        config.close();
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                                  QStringLiteral("--config-file=") + config.fileName()});
        ASSERT_TRUE(bus.waitForReadyRead(10000)) << bus.readAllStandardError().toStdString();
    }
    // Set before the first use of the bus in this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + socket.toUtf8());

    LibsecretStore store(timeout);
    Keychain::useStore(&store);
    const QString key = QStringLiteral("sk-secret-value");

    QString loaded = QStringLiteral("unset");
    EXPECT_LT(timed([&] { loaded = Keychain::load(); }), bound);
    EXPECT_EQ(loaded, QString());
    // Not the answer "there is no key": the keyring could not be asked.
    std::optional<Result<QString>> looked;
    EXPECT_LT(timed([&] { looked = Keychain::lookup(); }), bound);
    ASSERT_FALSE(looked->ok());
    std::printf("%s\n", qPrintable(looked->error().description));
    EXPECT_EQ(looked->error().domain, QStringLiteral("SecretStore"));
    EXPECT_LT(timed([&] { Keychain::save(key); }), bound);
    EXPECT_LT(timed([&] { Keychain::save(QString()); }), bound);

    // The store reports the failure, and its description never holds the secret. (Whether a
    // mute bus shows as a time-out or as an error depends on how far the bus connection got.)
    Result<void> stored;
    EXPECT_LT(timed([&] {
                  stored = store.store(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("l"), key.toUtf8());
              }),
              bound);
    ASSERT_FALSE(stored.ok());
    std::printf("%s\n", qPrintable(stored.error().description));
    EXPECT_EQ(stored.error().domain, QStringLiteral("SecretStore"));
    EXPECT_FALSE(stored.error().description.contains(key));
    Keychain::useStore(nullptr);
    bus.terminate();
    bus.waitForFinished();
}
