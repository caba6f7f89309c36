#include "platform/desktop/SingleInstance.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace std::chrono_literals;

namespace {

// What a run killed while listening leaves behind: a socket file nobody listens on.
void leaveDeadSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
}

// Asks from another thread, as a second process would, while this one answers.
bool askFromElsewhere(const SingleInstance& second) {
    QFuture<bool> asked = QtConcurrent::run([&second] { return second.askRunning(5s); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked.isFinished(); }, 10000));
    return asked.isFinished() && asked.result();
}

}  // namespace

TEST(SingleInstance, ALaterLaunchFindsTheRunningCopyOverWhatACrashedRunLeft) {
    TempDir dir;
    QFile(dir.file(QStringLiteral("zuvo.lock"))).open(QIODevice::WriteOnly);
    leaveDeadSocket(dir.file(QStringLiteral("zuvo.socket")));

    SingleInstance first(dir.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy shown(&first, &SingleInstance::activationRequested);
    SingleInstance second(dir.path());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(askFromElsewhere(second));
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(askFromElsewhere(second));
    EXPECT_EQ(shown.count(), 2);
}

TEST(SingleInstance, TheLockGoesWithTheProcessThatHeldIt) {
    TempDir dir;
    QProcess holder;  // one process that holds the lock and never answers, then is killed
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9>\"$0\" && flock 9 && exec sleep 60"),
                  dir.file(QStringLiteral("zuvo.lock"))});
    ASSERT_TRUE(holder.waitForStarted());
    SingleInstance next(dir.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !SingleInstance(dir.path()).claim(); }, 5000));

    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(next.askRunning(500ms));
    EXPECT_LT(waited.elapsed(), 3000);

    holder.kill();
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_TRUE(next.claim());
}
