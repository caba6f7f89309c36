#include "platform/speech/ModelDownload.h"

#include "platform/base/RegularFile.h"
#include "platform/base/SystemLog.h"
#include "platform/net/NetworkReply.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QtConcurrent>

#include <memory>

namespace {

QByteArray sha1Of(const QString& path) {
    // Only a regular file: a FIFO would block the open, a device might never end.
    QFile file;
    if (!RegularFile::open(file, path))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

}  // namespace

ModelDownload::ModelDownload(QNetworkAccessManager& network,
                             QUrl base,
                             QString cacheDir,
                             QList<QSslCertificate> extraCertificates)
    : network_(network),
      base_(std::move(base)),
      cacheDir_(std::move(cacheDir)),
      extraCertificates_(std::move(extraCertificates)) {}

QString ModelDownload::defaultCacheDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/zuvo/models");
}

QCoro::Task<Result<QString>> ModelDownload::fetch(File file) {
    // Names come from the program's own table, but a path inside one would escape the cache.
    if (file.name.isEmpty() || file.name.contains(QLatin1Char('/')) || file.name.startsWith(QLatin1Char('.')))
        co_return Error::whisper(2, QStringLiteral("nome de arquivo inválido: ") + file.name);
    const QString finalPath = cacheDir_ + QLatin1Char('/') + file.name;
    if (QFileInfo::exists(finalPath))
        co_return finalPath;
    if (!QDir().mkpath(cacheDir_))
        co_return Error::whisper(2, QStringLiteral("não consegui criar ") + cacheDir_);
    const QString partPath = finalPath + QStringLiteral(".part");

    for (int i = 0; i < attempts; ++i) {
        Result<bool> complete = co_await attempt(file, partPath);
        if (!complete)
            co_return complete.error();
        if (!complete.value())
            continue;  // interrupted after some progress: resume
        QFuture<QByteArray> hashed = QtConcurrent::run(sha1Of, partPath);
        const QByteArray sum = co_await hashed;
        if (sum != file.sha1.toLower()) {
            QFile::remove(partPath);
            co_return Error::whisper(
                3, QStringLiteral("soma SHA-1 de %1 não confere (%2)").arg(file.name, QString::fromLatin1(sum)));
        }
        QFile::remove(finalPath);
        if (!QFile::rename(partPath, finalPath))
            co_return Error::whisper(2, QStringLiteral("não consegui gravar ") + finalPath);
        intact_.insert(finalPath, stampOf(finalPath));
        SystemLog::write(QStringLiteral("Zuvo: modelo %1 baixado").arg(file.name));
        co_return finalPath;
    }
    co_return Error::whisper(2, QStringLiteral("download de %1 interrompido demais").arg(file.name));
}

QCoro::Task<Result<bool>> ModelDownload::checkCached(File file, QString why) {
    const QString finalPath = cacheDir_ + QLatin1Char('/') + file.name;
    const QFileInfo info(finalPath);
    if (!info.exists() && !info.isSymLink())
        co_return false;
    if (info.isFile() && intact_.value(finalPath) == stampOf(finalPath))
        co_return true;
    QByteArray sum;
    if (info.isFile()) {
        QFuture<QByteArray> hashed = QtConcurrent::run(sha1Of, finalPath);
        sum = co_await hashed;
    }
    if (!sum.isEmpty() && sum == file.sha1.toLower()) {
        intact_.insert(finalPath, stampOf(finalPath));
        co_return true;
    }
    intact_.remove(finalPath);
    // Moved, never deleted: what sits under the model's name may not be ours.
    const QString aside = finalPath + QStringLiteral(".damaged");
    const QFileInfo earlier(aside);
    if (earlier.isDir() && !earlier.isSymLink())
        QDir(aside).removeRecursively();
    else if (earlier.exists() || earlier.isSymLink())
        QFile::remove(aside);
    if (!QDir().rename(finalPath, aside))
        co_return Error::whisper(2, QStringLiteral("não consegui tirar do lugar ") + finalPath);
    SystemLog::write(QStringLiteral("Zuvo: o modelo %1 em cache não carregou (%2) e não confere com a soma SHA-1; "
                                    "movido para %3, baixando de novo")
                         .arg(file.name, why, aside));
    co_return false;
}

ModelDownload::Stamp ModelDownload::stampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// One request. true: the whole body is in the .part file; false: interrupted after
// progress (worth resuming); an error: give up.
QCoro::Task<Result<bool>> ModelDownload::attempt(const File& file, const QString& partPath) {
    auto part = std::make_shared<QFile>(partPath);
    if (!part->open(QIODevice::ReadWrite))
        co_return Error::whisper(2, QStringLiteral("não consegui gravar ") + partPath);
    const qint64 have = part->size();
    part->seek(have);

    QUrl url = base_;
    url.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path() + file.name
                                                      : url.path() + QLatin1Char('/') + file.name);
    // A stalled connection gives up after a minute, not a slow one.
    QNetworkRequest request = trustedRequest(url, extraCertificates_, 60000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (have > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(have) + '-');
    NetworkReplyPtr reply(network_.get(request));
    SystemLog::write(
        have > 0 ? QStringLiteral("Zuvo: retomando o download de %1 a partir de %2 bytes").arg(file.name).arg(have)
                 : QStringLiteral("Zuvo: baixando %1").arg(file.name));

    // The body goes straight to the file as it arrives: models are hundreds of MB.
    struct State {
        bool started = false, writeFailed = false, rejected = false;
        qint64 written = 0, offset = 0;
        int lastTenth = -1;
    };
    auto state = std::make_shared<State>();
    QNetworkReply* r = reply.get();
    QObject::connect(r, &QNetworkReply::readyRead, r, [r, part, state, have] {
        if (!state->started) {
            state->started = true;
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 200 && have > 0) {
                part->resize(0);  // the server sent the whole file instead of the rest
                part->seek(0);
            } else if (status != 206 && status != 200) {
                state->rejected = true;
            }
            state->offset = status == 206 ? have : 0;
        }
        if (state->rejected || state->writeFailed) {
            r->abort();
            return;
        }
        const QByteArray chunk = r->readAll();
        if (part->write(chunk) != chunk.size())
            state->writeFailed = true;
        state->written += chunk.size();
    });
    const QString name = file.name;
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [state, name](qint64 received, qint64 total) {
        if (total <= 0)
            return;
        const qint64 full = state->offset + total, done = state->offset + received;
        const int tenth = int(done * 10 / full);
        if (tenth != state->lastTenth) {
            state->lastTenth = tenth;
            SystemLog::write(QStringLiteral("Zuvo: baixando %1: %2% (%3 de %4 MB)")
                                 .arg(name)
                                 .arg(tenth * 10)
                                 .arg(done / 1000000)
                                 .arg(full / 1000000));
        }
    });
    co_await qCoro(r).waitForFinished();
    if (!state->rejected && !state->writeFailed && r->bytesAvailable() > 0) {
        const QByteArray rest = r->readAll();
        if (part->write(rest) != rest.size())
            state->writeFailed = true;
        state->written += rest.size();
    }
    part->close();
    // An empty .part is no progress worth keeping.
    if (QFileInfo(partPath).size() == 0)
        QFile::remove(partPath);

    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (state->writeFailed)
        co_return Error::whisper(2, QStringLiteral("não consegui gravar ") + partPath);
    if (status == 416 && have > 0) {
        // What we have is no prefix the server knows: start over.
        QFile::remove(partPath);
        co_return false;
    }
    if (state->rejected || (status != 0 && status != 200 && status != 206))
        co_return Error::whisper(2, QStringLiteral("download de %1 falhou: HTTP %2").arg(file.name).arg(status));
    if (r->error() != QNetworkReply::NoError) {
        if (state->written > 0)
            co_return false;
        co_return Error::whisper(2, QStringLiteral("download de %1 falhou: %2").arg(file.name, r->errorString()));
    }
    co_return true;
}
