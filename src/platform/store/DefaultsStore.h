#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The user's settings: typed values under string keys, in two layers. The registration
// layer lives in memory and is rebuilt at each launch; the persistent layer is a JSON file,
// rewritten atomically after writes so a crash mid-write keeps the previous file.
// A value in the persistent layer hides the registered one. Reads are safe from any thread;
// writes come from the main thread, change the values at once and emit changed() before
// they return.
//
// The file is saved on a thread of the store's own, so a write never waits for the disk
// (a large file takes tens of milliseconds to serialise and sync). Writes that come while a
// save runs are saved together by the next one. flush() waits for the file to catch up.
//
// The file on disk is only ever replaced by a complete new one. When a save fails (a full
// disk, a read-only folder) the file stays as it was and the values live on in memory; the
// next write saves them all again.
class DefaultsStore final : public QObject {
    Q_OBJECT
public:
    using Dictionary = QMap<QString, QString>;

    // `filePath` empty: memory only (nothing is written). Only a regular file (or a link to
    // one) of at most maxFileBytes is read. One that cannot be parsed, and anything else at
    // its place but a folder (a FIFO, a device, a larger file), is moved aside unread (never
    // overwritten) and the store starts empty. A file that exists but cannot be read, and a
    // folder, are left alone for the whole run: see unreadable().
    explicit DefaultsStore(QString filePath = {}, QObject* parent = nullptr);
    // Waits for the saves still under way.
    ~DefaultsStore() override;

    // $XDG_CONFIG_HOME/zuvo/settings.json
    static QString defaultFilePath();
    // The largest settings file read. Fifty long dictations in the history stay far below
    // it; a larger file is no file this program wrote.
    static constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;

    void registerDefaults(const QJsonObject& values);

    // Typed reads. A stored value that does not read as the type asked for hides nothing:
    // the registered value is read instead. A key that neither layer holds with that type
    // gives the documented fallback. Numbers read as booleans (non-zero is true) and
    // booleans as numbers; an integer read takes the whole part of a number that fits.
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
    // The file exists but could not be read (or could not be parsed and could not be moved
    // aside). The store then started empty, keeps every write in memory and never touches
    // the file during this run.
    bool unreadable() const { return unreadable_; }
    // Where the file (or what was at its place) was moved at the start because it could not
    // be parsed or was not to be read; empty when nothing was.
    QString keptAside() const { return keptAside_; }

    // Returns once every write made so far is in the file, or its save has failed; a
    // failure among them is signalled before it returns. From the main thread.
    void flush();

Q_SIGNALS:
    // After every write or removal, for any key.
    void changed(const QString& key);
    // A save failed after the start or after a save that worked: once per run of failures,
    // on the main thread, from its event loop (or from flush()). The log has the file's name
    // and the system's error.
    void saveFailed();

private:
    // Values by key. Each value owns its data alone, so replacing one frees the old one at
    // once, or when the save that holds it ends (a QJsonObject keeps the bytes of
    // overwritten values until it is rebuilt).
    using Values = QMap<QString, QJsonValue>;

    // The value of `key` as `as` reads it: the persistent layer's, else the registered one's.
    template <typename T>
    std::optional<T> read(const QString& key, std::optional<T> (*as)(const QJsonValue&)) const;

    void load();
    void keepAside();
    // Marks the file unreadable for this run and logs why.
    void holdWrites(const QString& reason);

    struct Saver;

    // Asks the saver thread for a save of everything written so far; starts the thread.
    void scheduleSave();
    // The saver thread's loop: one save at a time, until the store goes.
    void saveWhileWanted(Saver& saver);
    // Writes `values` to the file; false when it could not be replaced. Logs why unless the
    // save before it (`failing`) failed too.
    bool save(const Values& values, bool failing) const;
    void waitForSaves();
    // Emits saveFailed() for the runs of failures the saver thread has found.
    void tellFailures();

    QString filePath_;
    mutable QReadWriteLock lock_;
    Values registered_;
    Values persistent_;
    bool unreadable_ = false;
    QString keptAside_;
    std::unique_ptr<Saver> saver_;  // none until the first save
};
