#include "platform/base/SystemLog.h"
#include "platform/desktop/SingleInstance.h"
#include "support/RuntimeFolderStates.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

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

// A name of the abstract namespace for one test alone: copies of the program running on the
// test display meanwhile use the display's own.
QString nameFor(const TempDir& dir) {
    return QStringLiteral("zuvo-test") + dir.path();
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

    SingleInstance first(dir.path(), nameFor(dir));
    ASSERT_EQ(first.claim(), SingleInstance::Claim::alone);
    QSignalSpy shown(&first, &SingleInstance::activationRequested);
    SingleInstance second(dir.path(), nameFor(dir));
    EXPECT_EQ(second.claim(), SingleInstance::Claim::another);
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
    // The lock alone tells: the holder has no socket of any kind (as a copy in another network
    // namespace, whose abstract names this one cannot see).
    SingleInstance next(dir.path(), nameFor(dir));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return SingleInstance(dir.path(), nameFor(dir)).claim() == SingleInstance::Claim::another; }, 5000));

    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(next.askRunning(500ms));
    EXPECT_LT(waited.elapsed(), 3000);

    holder.kill();
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::alone);
}

// Whatever state the runtime folder is in, a second copy sees the first.
TEST(SingleInstance, ASecondCopySeesTheFirstWhateverTheRuntimeFolderHolds) {
    using RuntimeFolderStates::Trouble;
    for (const RuntimeFolderStates::Case& c : RuntimeFolderStates::cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString run = dir.file(QStringLiteral("run"));
        std::optional<SmallFileSystem> disk;
        RuntimeFolderStates::prepare(run, c.trouble, disk);
        if (HasFatalFailure() || IsSkipped())
            return;
        SingleInstance first(run, nameFor(dir));
        ASSERT_EQ(first.claim(), SingleInstance::Claim::alone);
        QSignalSpy shown(&first, &SingleInstance::activationRequested);

        const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
        if (c.trouble == Trouble::secondWithoutRuntimeDir)
            qunsetenv("XDG_RUNTIME_DIR");
        SingleInstance second(c.trouble == Trouble::secondWithoutRuntimeDir ? QString() : run, nameFor(dir));
        if (!runtimeDir.isNull())
            qputenv("XDG_RUNTIME_DIR", runtimeDir);
        EXPECT_EQ(second.claim(), SingleInstance::Claim::another);
        EXPECT_TRUE(askFromElsewhere(second));
        EXPECT_EQ(shown.count(), 1);
    }
}

TEST(SingleInstance, TheNameCountsTheUserAndTheDisplayButNotTheScreen) {
    const QString zero = SingleInstance::defaultName(QStringLiteral(":0"));
    EXPECT_EQ(SingleInstance::defaultName(QStringLiteral(":0.0")), zero);
    EXPECT_EQ(SingleInstance::defaultName(QStringLiteral(":0.1")), zero);
    EXPECT_NE(SingleInstance::defaultName(QStringLiteral(":1")), zero);
    EXPECT_NE(SingleInstance::defaultName(QStringLiteral("host:0")), zero);
    EXPECT_TRUE(zero.contains(QString::number(::geteuid()))) << zero.toStdString();
}

namespace {

// Runs `body` in a child process while this one goes on answering its events; gives the
// child's exit status (-1 when it did not end by itself within 10 s). The child uses system
// calls and this library only, never an event loop.
int inChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    if (child < 0)
        return -1;
    int status = 0;
    const bool ended = QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A local socket address: `name` in the abstract namespace, or a socket file at `path`.
struct Address {
    sockaddr_un address{};
    socklen_t length = 0;
    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&address); }
};

Address abstractAt(const QString& name) {
    Address out;
    out.address.sun_family = AF_UNIX;
    const QByteArray bytes = name.toUtf8();
    std::memcpy(out.address.sun_path + 1, bytes.constData(), static_cast<size_t>(bytes.size()));
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(bytes.size()));
    return out;
}

Address fileAt(const QString& path) {
    Address out;
    out.address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(out.address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    out.length = sizeof out.address;
    return out;
}

// Connects to `name` in the abstract namespace, sends the request to show and waits a second
// for an answer; true when one came.
bool answeredByHand(const QString& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const Address address = abstractAt(name);
    if (fd < 0 || ::connect(fd, address.raw(), address.length) != 0)
        return false;
    [[maybe_unused]] const ssize_t sent = ::send(fd, "show\n", 5, MSG_NOSIGNAL);
    pollfd wait{fd, POLLIN, 0};
    char reply[8] = {};
    const bool answered = ::poll(&wait, 1, 1000) == 1 && ::recv(fd, reply, sizeof reply, 0) > 0;
    ::close(fd);
    return answered;
}

// A process of the user nobody that binds `name` in the abstract namespace, and listens on it
// when `listens`, until it is dropped.
class Squatter {
public:
    Squatter(const QString& name, bool listens) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const Address address = abstractAt(name);  // no allocation in the child
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound = ::setgid(65534) == 0 && ::setuid(65534) == 0 && fd >= 0 &&
                               ::bind(fd, address.raw(), address.length) == 0 && (!listens || ::listen(fd, 8) == 0);
            const char said = bound ? 'y' : 'n';
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &said, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char said = 0;
        bound_ = pid_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
        ::close(ready[0]);
    }
    ~Squatter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;
    bool bound() const { return bound_; }

private:
    pid_t pid_ = -1;
    bool bound_ = false;
};

// A listener at `address` that never takes a connection, its queue already full; closes
// everything when dropped.
class FullListener {
public:
    explicit FullListener(const Address& address) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, address.raw(), address.length) != 0 || ::listen(listener_, 0) != 0)
            return;
        for (int i = 0; i < 64 && !full_; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return;
            if (::connect(fd, address.raw(), address.length) == 0) {
                queued_.push_back(fd);
                continue;
            }
            full_ = errno == EAGAIN;
            ::close(fd);
        }
    }
    ~FullListener() {
        for (const int fd : queued_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    bool full() const { return full_; }

private:
    int listener_ = -1;
    std::vector<int> queued_;
    bool full_ = false;
};

}  // namespace

// A process that can open no file at all can set up neither guard: it says so and calls
// itself unsure, never alone.
TEST(SingleInstance, ACopyThatCanSetUpNoGuardIsUnsureAndSaysSo) {
    TempDir dir;
    const int status = inChild([&dir] {
        QStringList log;
        SystemLog::useSink([&log](const QString& line) { log << line; });
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0)
            return 2;
        SingleInstance guard(dir.path(), nameFor(dir));
        if (guard.claim() != SingleInstance::Claim::unsure)
            return 3;
        const bool told = !log.isEmpty() && log.last().startsWith(QStringLiteral("Zuvo: ")) &&
                          log.last().contains(QStringLiteral("única cópia"));
        return told ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

// The abstract namespace is open to every user of the machine: another user's process is
// neither answered nor asked.
TEST(SingleInstance, AnotherUsersProcessIsNeitherAnsweredNorAsked) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a process as another user";
    TempDir dir;
    SingleInstance mine(dir.path(), nameFor(dir));
    ASSERT_EQ(mine.claim(), SingleInstance::Claim::alone);
    QSignalSpy shown(&mine, &SingleInstance::activationRequested);

    // Another user asks this copy to show itself, by hand and through a guard of its own.
    const int status = inChild([&dir] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        if (answeredByHand(nameFor(dir)))
            return 3;
        SingleInstance theirs(dir.path(), nameFor(dir));
        if (theirs.askRunning(1s))
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown.count(), 0);
    // This user's own launch is answered.
    EXPECT_TRUE(askFromElsewhere(SingleInstance(dir.path(), nameFor(dir))));
    EXPECT_EQ(shown.count(), 1);
}

// Any user may bind any abstract name first, with no permission to stop them: another user's
// process under this user's name says nothing about this user's copies, and the lock decides.
TEST(SingleInstance, AnotherUserHoldingTheNameLeavesItToTheLock) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a process as another user";
    const struct Case {
        const char* name;
        bool listens;
    } cases[] = {
        {"listening under the name", true},
        {"only bound to the name", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Squatter squatter(nameFor(dir), c.listens);
        ASSERT_TRUE(squatter.bound());
        SingleInstance first(dir.path(), nameFor(dir));
        ASSERT_EQ(first.claim(), SingleInstance::Claim::alone);
        QSignalSpy shown(&first, &SingleInstance::activationRequested);
        SingleInstance second(dir.path(), nameFor(dir));
        EXPECT_EQ(second.claim(), SingleInstance::Claim::another);
        EXPECT_TRUE(askFromElsewhere(second));
        EXPECT_EQ(shown.count(), 1);
    }
}

// A listener whose queue is full holds a connecting process until it takes a connection:
// the request to show ends within its time even so, on either socket.
TEST(SingleInstance, AskingAListenerWithAFullQueueEndsInTime) {
    const struct Case {
        const char* name;
        bool abstract;
    } cases[] = {
        {"under the abstract name", true},
        {"beside the lock", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const FullListener stuck(c.abstract ? abstractAt(nameFor(dir))
                                            : fileAt(dir.file(QStringLiteral("zuvo.socket"))));
        ASSERT_TRUE(stuck.full());
        // In a child, which is killed when the request never ends.
        const int status =
            inChild([&dir] { return SingleInstance(dir.path(), nameFor(dir)).askRunning(500ms) ? 1 : 0; });
        EXPECT_EQ(status, 0);
    }
}
