#include "platform/speech/ModelLoadMarker.h"

#include "platform/base/RegularFile.h"
#include "platform/base/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

namespace {

constexpr char suffix[] = ".loading";
// A marker whose load ended its run becomes a record of that end, kept until the file loads
// or changes: one end is a strike against the file, not yet proof.
constexpr char endedSuffix[] = ".ended";

struct Stamp {
    qint64 size = -1;
    qint64 modified = 0;  // ms since the epoch
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp stampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// The markers this process holds, by path, for releaseAll().
std::mutex heldMutex;
std::set<QByteArray>& heldPaths() {
    static std::set<QByteArray> paths;
    return paths;
}
// Set by releaseAll(), under heldMutex: the process is ending, and a load begun from now on
// leaves no marker.
bool ending = false;

// A marker nobody holds that is still empty, or cut short, was left by an owner that ended
// between creating it and writing it. Only a marker this young may still be about to be
// locked by its owner.
constexpr qint64 unwrittenGraceMs = 10000;

bool longUnwritten(const struct stat& status) {
    const qint64 modified = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return std::abs(QDateTime::currentMSecsSinceEpoch() - modified) > unwrittenGraceMs;
}

QString lastError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray readAll(int fd) {
    QByteArray out;
    char buffer[4096];
    while (out.size() < 65536) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// The folder's own entry for a new file reaches the disk too.
void syncFolder(const QString& folder) {
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    ::fsync(dir);
    ::close(dir);
}

// Each record of an ended run in `folder`, by its path and what it says.
void forEachEndedRecord(const QString& folder, const std::function<void(const QString&, const QJsonObject&)>& visit) {
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*") + QLatin1String(endedSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString record = folder + QLatin1Char('/') + name;
        QFile file;
        if (!RegularFile::open(file, record))
            continue;
        const QJsonObject marker = QJsonDocument::fromJson(file.read(65536)).object();
        file.close();
        visit(record, marker);
    }
}

}  // namespace

QString ModelLoadMarker::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/zuvo/loading");
}

ModelLoadMarker::ModelLoadMarker(QString folder) : folder_(std::move(folder)) {}

ModelLoadMarker::Held::Held(Held&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

ModelLoadMarker::Held& ModelLoadMarker::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

ModelLoadMarker::Held::~Held() {
    release();
}

void ModelLoadMarker::Held::release() {
    if (fd_ < 0)
        return;
    {
        // Removed while still locked: a scan that takes the lock afterwards finds the name
        // gone and leaves the file alone.
        const std::lock_guard lock(heldMutex);
        const QByteArray local = QFile::encodeName(path_);
        if (heldPaths().erase(local) > 0)
            ::unlink(local.constData());
    }
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

ModelLoadMarker::Held ModelLoadMarker::hold(const QString& path) const {
    // Qt ends the program through exit() when it loses the display, which skips the
    // destructors of the loads under way: their markers go all the same.
    static std::once_flag atExit;
    std::call_once(atExit, [] {
        heldPaths();
        std::atexit(&ModelLoadMarker::releaseAll);
    });
    Held held;
    const auto fail = [&](const QString& why) {
        SystemLog::write(QStringLiteral("Zuvo: sem marca de carregamento para %1: %2").arg(path, why));
        return Held{};
    };
    if (!QDir().mkpath(folder_))
        return fail(QStringLiteral("não consegui criar ") + folder_);
    QByteArray name = QFile::encodeName(folder_ + QStringLiteral("/XXXXXX") + QLatin1String(suffix));
    const int fd = ::mkostemps(name.data(), int(sizeof suffix - 1), O_CLOEXEC);
    if (fd < 0)
        return fail(lastError());
    {
        const std::lock_guard lock(heldMutex);
        if (ending) {
            ::unlink(name.constData());
            ::close(fd);
            return Held{};
        }
        heldPaths().insert(name);
    }
    held.fd_ = fd;
    held.path_ = QFile::decodeName(name);
    // Locked before it says anything: a scan that opened the empty file meanwhile reads
    // nothing it could judge, and this waits for it to let go.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return fail(lastError());
    }
    const Stamp stamp = stampOf(path);
    QJsonObject marker{{QStringLiteral("path"), path},
                       {QStringLiteral("size"), stamp.size},
                       {QStringLiteral("modified"), stamp.modified}};
    if (!writeAll(fd, QJsonDocument(marker).toJson(QJsonDocument::Compact)) || ::fsync(fd) != 0)
        return fail(lastError());
    syncFolder(folder_);
    return held;
}

bool ModelLoadMarker::endedAnEarlierRun(const QString& path) const {
    bool ended = false;
    const QStringList names =
        QDir(folder_).entryList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray local = QFile::encodeName(folder_ + QLatin1Char('/') + name);
        const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held: a load under way, in this process or another.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Its owner may have finished and removed it between the open and the lock.
        struct stat opened {
        }, byName{};
        const bool same = ::fstat(fd, &opened) == 0 && ::stat(local.constData(), &byName) == 0 &&
                          opened.st_dev == byName.st_dev && opened.st_ino == byName.st_ino;
        const QJsonObject marker = same ? QJsonDocument::fromJson(readAll(fd)).object() : QJsonObject();
        // Empty or unreadable: one being written right now (its owner locks it next), or,
        // once old, one whose owner never wrote it.
        if (marker.isEmpty()) {
            if (same && longUnwritten(opened))
                ::unlink(local.constData());
        } else {
            const QString named = marker.value(QStringLiteral("path")).toString();
            const Stamp stamp{marker.value(QStringLiteral("size")).toInteger(-1),
                              marker.value(QStringLiteral("modified")).toInteger()};
            const bool matches = stamp.size >= 0 && stampOf(named) == stamp;
            if (named == path && matches) {
                ended = true;
                // Kept as a record of the end, under the same name otherwise.
                const QByteArray record = local.left(local.size() - qsizetype(sizeof suffix - 1)) + endedSuffix;
                if (::rename(local.constData(), record.constData()) != 0)
                    ::unlink(local.constData());
            } else if (named == path || !matches) {
                // About a file that has changed or gone since.
                ::unlink(local.constData());
            }
        }
        ::close(fd);
    }
    return ended;
}

int ModelLoadMarker::endedRunsInARow(const QString& path) const {
    const bool endedNow = endedAnEarlierRun(path);
    int ended = 0;
    forEachEndedRecord(folder_, [&](const QString& record, const QJsonObject& marker) {
        const QString named = marker.value(QStringLiteral("path")).toString();
        const Stamp stamp{marker.value(QStringLiteral("size")).toInteger(-1),
                          marker.value(QStringLiteral("modified")).toInteger()};
        if (stamp.size >= 0 && stampOf(named) == stamp) {
            if (named == path)
                ++ended;
        } else {
            // The file it tells of is no longer there as it was.
            QFile::remove(record);
        }
    });
    return endedNow ? std::max(ended, 1) : 0;
}

void ModelLoadMarker::loaded(const QString& path) const {
    forEachEndedRecord(folder_, [&](const QString& record, const QJsonObject& marker) {
        if (marker.value(QStringLiteral("path")).toString() == path)
            QFile::remove(record);
    });
}

void ModelLoadMarker::releaseAll() {
    const std::lock_guard lock(heldMutex);
    ending = true;
    for (const QByteArray& path : heldPaths())
        ::unlink(path.constData());
    heldPaths().clear();
}
