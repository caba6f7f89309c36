/*
 * Keeps settings in two QJsonObjects: a registered layer filled by registerDefaults, and a
 * persistent layer loaded once from the JSON file by the constructor. Every read goes through
 * value(), which looks in the persistent layer first and then in the registered one, under a read
 * lock; the typed readers convert that value or fall back. Every write goes through set(), which
 * changes the persistent layer and rewrites the whole file under the write lock, then emits
 * changed() once the lock is released.
 */
#include "platform/DefaultsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>

DefaultsStore::DefaultsStore(QString filePath, QObject* parent) : QObject(parent), filePath_(std::move(filePath)) {
    load();
}

QString DefaultsStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/zuvo/settings.json");
}

void DefaultsStore::load() {
    if (filePath_.isEmpty())
        return;
    QFile file(filePath_);
    // A missing file, or one that cannot be opened, leaves the persistent layer empty and the disk
    // untouched.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Only a JSON object counts; a valid array or scalar is handled as unreadable too.
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        persistent_ = doc.object();
        return;
    }
    // Keep what the user had: move the unreadable file aside under a name not yet taken.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = filePath_ + QStringLiteral(".unreadable-") + stamp;
    // Tries the stamped name first, then adds -1, -2 and so on until a name is free.
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = filePath_ + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    // The message appears only if the rename worked; either way the store starts with an empty
    // persistent layer.
    if (QFile::rename(filePath_, aside))
        std::fprintf(stderr, "Zuvo: settings file was unreadable and was kept as %s\n", qPrintable(aside));
}

void DefaultsStore::save() const {
    if (filePath_.isEmpty())
        return;
    // Creates the folder first, because the first save can happen before it exists.
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    // QSaveFile writes a temporary file and replaces the real one only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(persistent_).toJson(QJsonDocument::Indented));
    if (!file.commit())
        std::fprintf(stderr, "Zuvo: could not write the settings file %s\n", qPrintable(filePath_));
}

void DefaultsStore::registerDefaults(const QJsonObject& values) {
    QWriteLocker locker(&lock_);
    // A key registered again replaces its earlier default; the persistent layer is not touched.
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
    // Numbers count as well: any non-zero value is true, while strings and other types give false.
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
        // Truncates toward zero (2.9 gives 2, −2.9 gives −2); NaN or an infinity gives 0.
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
        // All or nothing: one non-string item makes the whole result absent rather than a partial
        // list.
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
        // Undefined removes the stored value, so a registered default for the key, if there is
        // one, shows again.
        if (value.isUndefined())
            persistent_.remove(key);
        else
            persistent_.insert(key, value);
        // Saving under the lock makes the file match the layer just changed, and keeps two writes
        // from interleaving.
        save();
    }
    // Emitted after the lock scope ends: a slot that reads the store takes the read lock again,
    // and the non-recursive QReadWriteLock would block while this thread still held it for
    // writing.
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
