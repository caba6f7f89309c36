#include "platform/store/DefaultsStore.h"

#include "platform/base/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Makes `folder` and its missing parents. Returns 0, or the system's error for the first one
// that could not be made (QDir::mkpath keeps it to itself, and the save that follows would
// only find the folder missing).
int makeFolders(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype end = path.indexOf('/', 1);; end = path.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? path : path.left(end);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
        if (end < 0)
            break;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

// What the main thread and the saver thread share, under `mutex`. Writes are counted: a save
// started after the `wanted`th write holds it and every one before.
struct DefaultsStore::Saver {
    std::mutex mutex;
    std::condition_variable wake;   // a save is wanted, or the store goes
    std::condition_variable saved;  // `done` moved on
    quint64 wanted = 0;             // writes so far
    quint64 done = 0;               // writes whose save has ended (written or failed)
    int failuresToTell = 0;         // runs of failures not yet signalled
    bool stopping = false;
    bool failing = false;  // the last save failed
    std::thread thread;
};

DefaultsStore::DefaultsStore(QString filePath, QObject* parent) : QObject(parent), filePath_(std::move(filePath)) {
    load();
}

DefaultsStore::~DefaultsStore() {
    if (!saver_)
        return;
    {
        const std::lock_guard guard(saver_->mutex);
        saver_->stopping = true;
    }
    saver_->wake.notify_one();
    // The thread saves what is still wanted before it ends.
    saver_->thread.join();
}

QString DefaultsStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/zuvo/settings.json");
}

void DefaultsStore::load() {
    if (filePath_.isEmpty())
        return;
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a file that is not there at all is a first run; anything else that keeps us
        // from reading it (permissions, a folder at its place, an I/O error) leaves it be.
        struct stat info {};
        if (::stat(QFile::encodeName(filePath_).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
            return;
        holdWrites(QStringLiteral("não consegui ler os ajustes em %1: %2").arg(filePath_, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        holdWrites(QStringLiteral("não consegui ler os ajustes em %1: %2").arg(filePath_, file.errorString()));
        return;
    }
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject object = doc.object();
        for (auto it = object.begin(); it != object.end(); ++it)
            persistent_.insert(it.key(), it.value());
        return;
    }
    keepAside();
}

// Keeps what the user had: moves the unparsable file aside under a name not yet taken.
void DefaultsStore::keepAside() {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = filePath_ + QStringLiteral(".unreadable-") + stamp;
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = filePath_ + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile file(filePath_);
    if (file.rename(aside)) {
        keptAside_ = aside;
        SystemLog::write(
            QStringLiteral("Zuvo: os ajustes em %1 estavam ilegíveis e foram guardados como %2").arg(filePath_, aside));
        return;
    }
    // Saving now would overwrite it.
    holdWrites(QStringLiteral("os ajustes em %1 estão ilegíveis e não consegui guardá-los à parte: %2")
                   .arg(filePath_, file.errorString()));
}

void DefaultsStore::holdWrites(const QString& reason) {
    unreadable_ = true;
    SystemLog::write(QStringLiteral("Zuvo: ") + reason +
                     QStringLiteral("; uso os padrões e não gravo nada nele até a próxima abertura"));
}

void DefaultsStore::scheduleSave() {
    if (filePath_.isEmpty() || unreadable_)
        return;
    if (!saver_) {
        saver_ = std::make_unique<Saver>();
        saver_->thread = std::thread([this, saver = saver_.get()] { saveWhileWanted(*saver); });
    }
    {
        const std::lock_guard guard(saver_->mutex);
        ++saver_->wanted;
    }
    saver_->wake.notify_one();
}

void DefaultsStore::saveWhileWanted(Saver& s) {
    std::unique_lock guard(s.mutex);
    for (;;) {
        s.wake.wait(guard, [&s] { return s.stopping || s.done != s.wanted; });
        if (s.done == s.wanted)
            return;
        const quint64 upTo = s.wanted;
        const bool failing = s.failing;
        guard.unlock();
        bool written = false;
        {
            // A copy of the map shares every value with it: the main thread goes on writing
            // into its own.
            Values values;
            {
                const QReadLocker locker(&lock_);
                values = persistent_;
            }
            written = save(values, failing);
        }
        guard.lock();
        s.done = upTo;
        if (!written && !s.failing) {
            ++s.failuresToTell;
            QMetaObject::invokeMethod(this, &DefaultsStore::tellFailures, Qt::QueuedConnection);
        }
        s.failing = !written;
        s.saved.notify_all();
    }
}

bool DefaultsStore::save(const Values& values, bool failing) const {
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);

    const int folderError = makeFolders(QFileInfo(filePath_).absolutePath());
    // Unbuffered, so a full disk shows in write() itself and not only when the file is
    // closed; QSaveFile would still rename a file whose last bytes never made it.
    QSaveFile file(filePath_);
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    const bool written =
        opened && file.write(bytes) == bytes.size() && file.flush() && file.error() == QFileDevice::NoError;
    if (written && file.commit())
        return true;
    QString reason = file.errorString();
    // For a folder it could not make or a file it may not replace, QSaveFile only says that
    // something is missing or refused; the system says why.
    if (folderError != 0)
        reason = qt_error_string(folderError);
    else if (!opened && ::access(QFile::encodeName(filePath_).constData(), W_OK) != 0 && errno != ENOENT)
        reason = qt_error_string(errno);
    file.cancelWriting();
    if (!failing)
        SystemLog::write(QStringLiteral("Zuvo: não consegui salvar os ajustes em %1: %2").arg(filePath_, reason));
    return false;
}

void DefaultsStore::waitForSaves() {
    if (!saver_)
        return;
    std::unique_lock guard(saver_->mutex);
    const quint64 upTo = saver_->wanted;
    saver_->saved.wait(guard, [this, upTo] { return saver_->done >= upTo; });
}

void DefaultsStore::flush() {
    waitForSaves();
    tellFailures();
}

void DefaultsStore::tellFailures() {
    if (!saver_)
        return;
    int failures = 0;
    {
        const std::lock_guard guard(saver_->mutex);
        failures = std::exchange(saver_->failuresToTell, 0);
    }
    for (int i = 0; i < failures; ++i)
        Q_EMIT saveFailed();
}

void DefaultsStore::registerDefaults(const QJsonObject& values) {
    QWriteLocker locker(&lock_);
    for (auto it = values.begin(); it != values.end(); ++it)
        registered_.insert(it.key(), it.value());
}

QJsonValue DefaultsStore::value(const QString& key) const {
    QReadLocker locker(&lock_);
    const auto stored = persistent_.constFind(key);
    if (stored != persistent_.constEnd())
        return *stored;
    const auto registered = registered_.constFind(key);
    return registered != registered_.constEnd() ? *registered : QJsonValue(QJsonValue::Undefined);
}

bool DefaultsStore::contains(const QString& key) const {
    return !value(key).isUndefined();
}

std::optional<QString> DefaultsStore::string(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

bool DefaultsStore::boolean(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    return false;
}

qint64 DefaultsStore::integer(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isDouble()) {
        const double d = v.toDouble();
        return std::isfinite(d) ? static_cast<qint64>(d) : 0;
    }
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    return 0;
}

double DefaultsStore::real(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    return 0.0;
}

std::optional<QStringList> DefaultsStore::stringList(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

std::optional<DefaultsStore::Dictionary> DefaultsStore::dictionary(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isObject())
        return std::nullopt;
    Dictionary out;
    const QJsonObject object = v.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

void DefaultsStore::set(const QString& key, const QJsonValue& value) {
    {
        QWriteLocker locker(&lock_);
        if (value.isUndefined())
            persistent_.remove(key);
        else
            persistent_.insert(key, value);
    }
    scheduleSave();
    Q_EMIT changed(key);
}

void DefaultsStore::setStringList(const QString& key, const QStringList& value) {
    set(key, QJsonArray::fromStringList(value));
}

void DefaultsStore::setDictionary(const QString& key, const Dictionary& value) {
    QJsonObject object;
    for (auto it = value.begin(); it != value.end(); ++it)
        object.insert(it.key(), it.value());
    set(key, object);
}

void DefaultsStore::remove(const QString& key) {
    set(key, QJsonValue(QJsonValue::Undefined));
}
