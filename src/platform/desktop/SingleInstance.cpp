#include "platform/desktop/SingleInstance.h"

#include "platform/base/SystemLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

const QByteArray request = QByteArrayLiteral("show\n");
const QByteArray reply = QByteArrayLiteral("ok\n");

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent),
      folder_(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                               : std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (server_ != nullptr)
        server_->close();  // removes the socket file before the lock goes
    if (lock_ >= 0)
        ::close(lock_);
}

bool SingleInstance::claim() {
    if (lock_ >= 0)
        return true;
    const QString lockPath = folder_ + QStringLiteral("/zuvo.lock");
    QDir().mkpath(folder_);
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SystemLog::write(QStringLiteral("Zuvo: não consegui criar a trava de instância única em %1: %2")
                             .arg(lockPath, qt_error_string(errno)));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        SystemLog::write(QStringLiteral("Zuvo: não consegui travar %1: %2").arg(lockPath, qt_error_string(error)));
        return true;
    }
    lock_ = fd;

    // Whatever socket file is there was left by a copy that no longer runs: we hold the lock.
    const QString socketPath = folder_ + QStringLiteral("/zuvo.socket");
    QLocalServer::removeServer(socketPath);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) {
        SystemLog::write(
            QStringLiteral("Zuvo: não consegui escutar em %1: %2").arg(socketPath, server_->errorString()));
        return true;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
    return true;
}

void SingleInstance::answer() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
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
}

bool SingleInstance::askRunning(std::chrono::milliseconds timeout) const {
    const QDeadlineTimer deadline(timeout);
    const QString socketPath = folder_ + QStringLiteral("/zuvo.socket");
    QLocalSocket socket;
    // The running copy listens right after taking the lock; a launch that comes in between
    // tries again for a moment.
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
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
