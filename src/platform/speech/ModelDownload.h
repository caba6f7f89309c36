#pragma once

#include "platform/base/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// Fetches model files into a cache folder. A file is written to "<name>.part", resumed with
// a Range request after an interruption (within a fetch and across launches), checked
// against its SHA-1 and only then renamed to its name, so a broken or foreign file never
// sits under the final name. A file already under its name is used without a request. A
// .part that already holds the whole file (the run ended before its rename) is checked and
// kept; only one that fails the check is downloaded again. Failures to fetch a file are
// errors marked as downloads (Error::download).
class ModelDownload final {
public:
    struct File {
        QString name;     // e.g. "ggml-large-v3-turbo-q5_0.bin"
        QByteArray sha1;  // lower-case hex
    };

    // `base`: the folder address the file names are appended to. `extraCertificates` are
    // trusted besides the system's (a test server's own).
    ModelDownload(QNetworkAccessManager& network,
                  QUrl base,
                  QString cacheDir,
                  QList<QSslCertificate> extraCertificates = {});
    ModelDownload(const ModelDownload&) = delete;
    ModelDownload& operator=(const ModelDownload&) = delete;

    // $XDG_CACHE_HOME/zuvo/models
    static QString defaultCacheDir();

    // The cached file's path, downloading it first when missing. Runs on the caller's
    // thread (the checksum is computed on a worker). A link under the name that leads to no
    // file is moved aside first. Fails for HTTP errors, refused or broken connections that
    // make no progress, a checksum mismatch or a full disk.
    QCoro::Task<Result<QString>> fetch(File file);

    // For a cached file that failed to load (`why`): checks it against its SHA-1. A file
    // that does not match, or anything under its name that is no readable file, is moved
    // aside (see moveAside) with a log line, so the next fetch downloads it again: true when
    // the file is intact and stays. A file already found intact in this run (same size and
    // modification time) is not hashed again.
    QCoro::Task<Result<bool>> checkCached(File file, QString why);

    // Whether the cached file matches its SHA-1; nothing is moved. A file already found
    // intact in this run (same size and modification time) is not hashed again.
    QCoro::Task<bool> matchesChecksum(File file);

    // Moves whatever is under the file's name to "<name>.damaged" or the next free numbered
    // name (see DamagedFile), so the next fetch downloads it again, and says where it went.
    // Blocking (a rename).
    Result<QString> moveAside(const File& file);

    static constexpr int attempts = 5;

private:
    struct Stamp {
        qint64 size = -1;
        qint64 modified = 0;  // ms since the epoch
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static Stamp stampOf(const QString& path);

    enum class Outcome {
        interrupted,      // after some progress: worth resuming
        complete,         // the whole body is in the .part file
        earlierComplete,  // nothing more came: the .part an earlier run left may be whole
    };
    QCoro::Task<Result<Outcome>> attempt(const File& file, const QString& partPath);

    QNetworkAccessManager& network_;
    QUrl base_;
    QString cacheDir_;
    QList<QSslCertificate> extraCertificates_;
    // Files found to match their checksum in this run, by path.
    QHash<QString, Stamp> intact_;
};
