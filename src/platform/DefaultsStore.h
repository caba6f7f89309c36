#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

#include <optional>

// The user's settings: typed values under string keys, in two layers. The registration
// layer lives in memory and is rebuilt at each launch; the persistent layer is a JSON file,
// rewritten atomically after every write so a crash mid-write keeps the previous file.
// A value in the persistent layer hides the registered one. Reads are safe from any thread;
// writes come from the main thread and emit changed() afterwards.
class DefaultsStore final : public QObject {
    Q_OBJECT
public:
    using Dictionary = QMap<QString, QString>;

    // `filePath` empty: memory only (nothing is written). A file that cannot be parsed is
    // moved aside (never overwritten) and the store starts empty.
    explicit DefaultsStore(QString filePath = {}, QObject* parent = nullptr);

    // $XDG_CONFIG_HOME/zuvo/settings.json
    static QString defaultFilePath();

    void registerDefaults(const QJsonObject& values);

    // Typed reads: a missing key or a value of another type gives the documented fallback.
    std::optional<QString> string(const QString& key) const;
    bool boolean(const QString& key) const;
    qint64 integer(const QString& key) const;
    double real(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;
    std::optional<Dictionary> dictionary(const QString& key) const;
    // The raw value (undefined when absent), persistent layer first.
    QJsonValue value(const QString& key) const;
    bool contains(const QString& key) const;

    void set(const QString& key, const QJsonValue& value);
    void setString(const QString& key, const QString& value) { set(key, value); }
    void setBool(const QString& key, bool value) { set(key, value); }
    void setInteger(const QString& key, qint64 value) { set(key, value); }
    void setReal(const QString& key, double value) { set(key, value); }
    void setStringList(const QString& key, const QStringList& value);
    void setDictionary(const QString& key, const Dictionary& value);
    void remove(const QString& key);

    QString filePath() const { return filePath_; }

Q_SIGNALS:
    // After every write or removal, for any key.
    void changed(const QString& key);

private:
    void load();
    void save() const;

    QString filePath_;
    mutable QReadWriteLock lock_;
    QJsonObject registered_;
    QJsonObject persistent_;
};
