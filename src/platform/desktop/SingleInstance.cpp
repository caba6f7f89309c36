#include "platform/desktop/SingleInstance.h"

#include "platform/base/SystemLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

namespace {

const QByteArray request = QByteArrayLiteral("show\n");
const QByteArray reply = QByteArrayLiteral("ok\n");

// The address of `name` in the abstract namespace: a leading zero byte, then the name, and
// exactly that length (abstract names are not terminated; trailing bytes would count).
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

std::optional<AbstractAddress> abstractAddress(const QString& name) {
    const QByteArray bytes = name.toUtf8();
    AbstractAddress out;
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) >= sizeof out.address.sun_path)
        return std::nullopt;
    out.address.sun_family = AF_UNIX;
    std::memcpy(out.address.sun_path + 1, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(bytes.size()));
    return out;
}

// The user the process at the other end of a connected local socket runs as.
std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

// Connects the non-blocking socket `fd` to `address`, waiting for it until `deadline` at most.
// A blocking connect would wait without end on a listener whose queue is full; this one says
// false, and the caller may try again.
bool connectBefore(int fd, const sockaddr* address, socklen_t length, const QDeadlineTimer& deadline) {
    if (::connect(fd, address, length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;  // EAGAIN: the queue is full now
    pollfd writable{fd, POLLOUT, 0};
    const int wait =
        deadline.isForever() ? -1 : static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 60'000));
    if (::poll(&writable, 1, wait) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

void logSocketError(const QString& name, int error) {
    SystemLog::write(QStringLiteral("Zuvo: não consegui abrir o soquete de instância única %1: %2")
                         .arg(name, qt_error_string(error)));
}

// A non-blocking local stream socket for the abstract `name`, or -1 (logged), also when the
// name has no address (too long).
int openSocket(const QString& name, bool addressable) {
    if (!addressable) {
        logSocketError(name, ENAMETOOLONG);
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        logSocketError(name, errno);
    return fd;
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QString name, QObject* parent)
    : QObject(parent),
      folder_(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : std::move(folder)),
      name_(name.isEmpty() ? defaultName(qEnvironmentVariable("DISPLAY")) : std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (server_ != nullptr)
        server_->close();  // removes the socket file before the lock goes
    if (lock_ >= 0)
        ::close(lock_);
    delete nameNotifier_;  // stops watching the socket before it closes
    if (nameSocket_ >= 0)
        ::close(nameSocket_);
}

QString SingleInstance::defaultName(const QString& display) {
    // "host:display.screen": every screen of a display is one session.
    QString place = display;
    const qsizetype colon = place.lastIndexOf(QLatin1Char(':'));
    const qsizetype dot = colon >= 0 ? place.indexOf(QLatin1Char('.'), colon + 1) : -1;
    if (dot >= 0)
        place.truncate(dot);
    return QStringLiteral("zuvo-%1-%2").arg(::geteuid()).arg(place);
}

SingleInstance::Claim SingleInstance::claim() {
    if (claimed_)
        return Claim::alone;
    const Guard name = holdName();
    if (name == Guard::taken)
        return Claim::another;
    const Guard lock = holdLock();
    if (lock == Guard::taken) {
        // A copy whose socket we cannot see (another network namespace) holds the lock.
        releaseName();
        return Claim::another;
    }
    if (name == Guard::failed && lock == Guard::failed) {
        SystemLog::write(QStringLiteral(
            "Zuvo: não consigo garantir que esta seja a única cópia aberta; esta cópia não grava ditados"));
        return Claim::unsure;
    }
    claimed_ = true;
    if (nameSocket_ >= 0) {
        nameNotifier_ = new QSocketNotifier(nameSocket_, QSocketNotifier::Read, this);
        connect(nameNotifier_, &QSocketNotifier::activated, this, &SingleInstance::acceptOnName);
    }
    if (lock_ >= 0)
        listenBesideLock();
    return Claim::alone;
}

SingleInstance::Guard SingleInstance::holdName() {
    const std::optional<AbstractAddress> address = abstractAddress(name_);
    const int fd = openSocket(name_, address.has_value());
    if (fd < 0)
        return Guard::failed;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
        ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE)
            return nameHolder();
        logSocketError(name_, error);
        return Guard::failed;
    }
    nameSocket_ = fd;
    return Guard::held;
}

SingleInstance::Guard SingleInstance::nameHolder() const {
    // Abstract names have no permissions: any user may bind this one first. Only a process of
    // this user that takes a connection under it is a running copy; anyone else leaves the
    // name telling nothing, and the lock decides.
    const std::optional<AbstractAddress> address = abstractAddress(name_);
    const int fd = openSocket(name_, address.has_value());
    if (fd < 0)
        return Guard::failed;
    const bool connected =
        connectBefore(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length, QDeadlineTimer(0));
    const std::optional<uid_t> holder = connected ? peerUser(fd) : std::nullopt;
    ::close(fd);
    if (holder == ::geteuid())
        return Guard::taken;
    SystemLog::write(
        holder ? QStringLiteral("Zuvo: o soquete de instância única %1 está com o usuário %2").arg(name_).arg(*holder)
               : QStringLiteral("Zuvo: o soquete de instância única %1 está ocupado e não atende").arg(name_));
    return Guard::failed;
}

void SingleInstance::releaseName() {
    if (nameSocket_ >= 0)
        ::close(nameSocket_);
    nameSocket_ = -1;
}

SingleInstance::Guard SingleInstance::holdLock() {
    // Qt gives no runtime folder at all when it cannot make one private to the user.
    if (folder_.isEmpty()) {
        SystemLog::write(QStringLiteral("Zuvo: sem pasta de execução para a trava de instância única"));
        return Guard::failed;
    }
    const QString lockPath = folder_ + QStringLiteral("/zuvo.lock");
    QDir().mkpath(folder_);
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SystemLog::write(QStringLiteral("Zuvo: não consegui criar a trava de instância única em %1: %2")
                             .arg(lockPath, qt_error_string(errno)));
        return Guard::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Guard::taken;
        SystemLog::write(QStringLiteral("Zuvo: não consegui travar %1: %2").arg(lockPath, qt_error_string(error)));
        return Guard::failed;
    }
    lock_ = fd;
    return Guard::held;
}

void SingleInstance::listenBesideLock() {
    // Whatever socket file is there was left by a copy that no longer runs: we hold the lock.
    const QString socketPath = folder_ + QStringLiteral("/zuvo.socket");
    QLocalServer::removeServer(socketPath);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) {
        SystemLog::write(
            QStringLiteral("Zuvo: não consegui escutar em %1: %2").arg(socketPath, server_->errorString()));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            answer(socket);
    });
}

void SingleInstance::acceptOnName() {
    for (;;) {
        const int fd = ::accept4(nameSocket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors or memory, the connection stays queued and the notifier
            // would fire at once again: it rests for a second. The socket itself stays, since
            // closing it would give the name away.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                nameNotifier_->setEnabled(false);
                QTimer::singleShot(1000, nameNotifier_, [notifier = nameNotifier_] { notifier->setEnabled(true); });
            }
            return;
        }
        // Anyone on the machine may connect to an abstract socket: only this user's own
        // launches are answered.
        if (peerUser(fd) != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        answer(socket);
    }
}

void SingleInstance::answer(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine())
            return;
        const bool shown = socket->readLine() == request;
        if (shown)
            socket->write(reply);
        socket->disconnectFromServer();
        if (shown)
            Q_EMIT activationRequested();
    });
}

// A connected socket to the running copy, by its abstract name or by the socket beside the
// lock; -1 when neither takes a connection before `deadline`.
int SingleInstance::connectToRunning(const QDeadlineTimer& deadline) const {
    if (const std::optional<AbstractAddress> address = abstractAddress(name_)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0) {
            if (connectBefore(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length, deadline) &&
                peerUser(fd) == ::geteuid())
                return fd;
            ::close(fd);
        }
    }
    const QByteArray path = QFile::encodeName(folder_ + QStringLiteral("/zuvo.socket"));
    sockaddr_un address{};
    if (folder_.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (connectBefore(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline))
        return fd;
    ::close(fd);
    return -1;
}

bool SingleInstance::askRunning(std::chrono::milliseconds timeout) const {
    const QDeadlineTimer deadline(timeout);
    // The running copy listens right after taking its guards; a launch that comes in
    // between tries again for a moment.
    int fd = -1;
    while ((fd = connectToRunning(deadline)) < 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(fd)) {
        ::close(fd);
        return false;
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return socket.readLine() == reply;
}
