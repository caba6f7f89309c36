#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// Fetches model files into a cache folder. A file is written to "<name>.part", resumed with
// a Range request after an interruption (within a fetch and across launches), checked
// against its SHA-1 and only then renamed to its name, so a broken or foreign file never
// sits under the final name. A file already under its name is used without a request.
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
    // thread (the checksum is computed on a worker). Fails for HTTP errors, refused or
    // broken connections that make no progress, a checksum mismatch or a full disk.
    QCoro::Task<Result<QString>> fetch(File file);

    static constexpr int attempts = 5;

private:
    QCoro::Task<Result<bool>> attempt(const File& file, const QString& partPath);

    QNetworkAccessManager& network_;
    QUrl base_;
    QString cacheDir_;
    QList<QSslCertificate> extraCertificates_;
};
