#include "platform/store/DefaultsStore.h"

#include "platform/base/RegularFile.h"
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
    struct stat info {};
    if (::stat(QFile::encodeName(filePath_).constData(), &info) != 0) {
        // Only a file that is not there at all is a first run; anything else that keeps us
        // from looking at it (permissions, a loop of links) leaves it be.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return;
        holdWrites(QStringLiteral("não consegui ler os ajustes em %1: %2").arg(filePath_, qt_error_string(error)));
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        holdWrites(QStringLiteral("não consegui ler os ajustes em %1: %2").arg(filePath_, qt_error_string(EISDIR)));
        return;
    }
    // Not even opened: a FIFO would hold the start until a writer comes, a device may never
    // end, and a file this large was not written by this program.
    if (!S_ISREG(info.st_mode) || info.st_size > maxFileBytes) {
        keepAside();
        return;
    }
    QFile file;
    if (!RegularFile::open(file, filePath_)) {
        const int error = errno;
        holdWrites(QStringLiteral("não consegui ler os ajustes em %1: %2").arg(filePath_, qt_error_string(error)));
        return;
    }
    // It may have grown since it was measured.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        holdWrites(QStringLiteral("não consegui ler os ajustes em %1: %2").arg(filePath_, file.errorString()));
        return;
    }
    file.close();
    if (bytes.size() > maxFileBytes) {
        keepAside();
        return;
    }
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

// Keeps what the user had: moves the entry itself (a link, not what it points to) aside
// under a name not yet taken. A plain rename, never a copy: the entry may be a FIFO or a
// device.
void DefaultsStore::keepAside() {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const auto taken = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    };
    QString aside = filePath_ + QStringLiteral(".unreadable-") + stamp;
    for (int n = 1; taken(aside); ++n)
        aside = filePath_ + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(filePath_).constData(), QFile::encodeName(aside).constData()) == 0) {
        keptAside_ = aside;
        SystemLog::write(
            QStringLiteral("Zuvo: os ajustes em %1 estavam ilegíveis e foram guardados como %2").arg(filePath_, aside));
        return;
    }
    const int error = errno;
    // Saving now would overwrite it.
    holdWrites(QStringLiteral("os ajustes em %1 estão ilegíveis e não consegui guardá-los à parte: %2")
                   .arg(filePath_, qt_error_string(error)));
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

namespace {

std::optional<QString> asString(const QJsonValue& v) {
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> asBoolean(const QJsonValue& v) {
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    return std::nullopt;
}

std::optional<qint64> asInteger(const QJsonValue& v) {
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (!v.isDouble())
        return std::nullopt;
    // Only numbers that fit: the conversion of any other is undefined.
    const double d = v.toDouble();
    constexpr double top = 9223372036854775808.0;  // 2^63
    if (!(d >= -top && d < top))
        return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<double> asReal(const QJsonValue& v) {
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<QStringList> asStringList(const QJsonValue& v) {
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

std::optional<DefaultsStore::Dictionary> asDictionary(const QJsonValue& v) {
    if (!v.isObject())
        return std::nullopt;
    DefaultsStore::Dictionary out;
    const QJsonObject object = v.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

}  // namespace

template <typename T>
std::optional<T> DefaultsStore::read(const QString& key, std::optional<T> (*as)(const QJsonValue&)) const {
    QReadLocker locker(&lock_);
    for (const Values* layer : {&persistent_, &registered_}) {
        const auto found = layer->constFind(key);
        if (found == layer->constEnd())
            continue;
        if (std::optional<T> value = as(*found))
            return value;
    }
    return std::nullopt;
}

std::optional<QString> DefaultsStore::string(const QString& key) const {
    return read(key, asString);
}

bool DefaultsStore::boolean(const QString& key) const {
    return read(key, asBoolean).value_or(false);
}

qint64 DefaultsStore::integer(const QString& key) const {
    return read(key, asInteger).value_or(0);
}

double DefaultsStore::real(const QString& key) const {
    return read(key, asReal).value_or(0.0);
}

std::optional<QStringList> DefaultsStore::stringList(const QString& key) const {
    return read(key, asStringList);
}

std::optional<DefaultsStore::Dictionary> DefaultsStore::dictionary(const QString& key) const {
    return read(key, asDictionary);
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
