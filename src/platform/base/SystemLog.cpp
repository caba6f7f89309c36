#include "platform/base/SystemLog.h"

#include <QByteArray>
#include <QMutex>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SystemLog {

namespace {

QMutex sinkMutex;
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> current;
    return current;
}

// One datagram of the journal's native protocol. The message goes in the length-prefixed
// form so that line breaks or any other byte in it stay data.
void sendToJournal(const QByteArray& message) {
    if (std::getenv("JOURNAL_STREAM"))
        return;  // stderr already goes to the journal
    static constexpr char path[] = "/run/systemd/journal/socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, sizeof path);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    QByteArray datagram = QByteArrayLiteral("SYSLOG_IDENTIFIER=zuvo\nPRIORITY=3\nMESSAGE\n");
    char length[8];
    qToLittleEndian<quint64>(static_cast<quint64>(message.size()), length);
    datagram.append(length, sizeof length);
    datagram.append(message);
    datagram.append('\n');
    ::sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
}

}  // namespace

void write(const QString& line) {
    {
        QMutexLocker locker(&sinkMutex);
        if (sink()) {
            sink()(line);
            return;
        }
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    sendToJournal(bytes);
}

void useSink(std::function<void(const QString&)> newSink) {
    QMutexLocker locker(&sinkMutex);
    sink() = std::move(newSink);
}

}  // namespace SystemLog
