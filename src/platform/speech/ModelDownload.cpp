#include "platform/speech/ModelDownload.h"

#include "platform/base/RegularFile.h"
#include "platform/base/SystemLog.h"
#include "platform/net/NetworkReply.h"
#include "platform/speech/DamagedFile.h"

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
    const QFileInfo entry(finalPath);
    if (entry.exists())
        co_return finalPath;
    // A link that leads to no file (to nothing, or round in a loop) is no model, and nothing
    // can be written through it: it is a damaged entry, kept aside like one.
    if (entry.isSymLink()) {
        const Result<QString> aside = moveAside(file);
        if (!aside)
            co_return aside.error();
        SystemLog::write(
            QStringLiteral("Zuvo: %1 é um link que não leva a um arquivo; movido para %2, baixando de novo")
                .arg(finalPath, aside.value()));
    }
    // From here on every failure keeps the model from being fetched, and is told so.
    if (!QDir().mkpath(cacheDir_))
        co_return Error::whisperDownload(2, QStringLiteral("não consegui criar ") + cacheDir_);
    const QString partPath = finalPath + QStringLiteral(".part");

    for (int i = 0; i < attempts; ++i) {
        auto attempting = attempt(file, partPath);
        const Result<Outcome> outcome = co_await attempting;
        if (!outcome)
            co_return outcome.error();
        if (outcome.value() == Outcome::interrupted)
            continue;  // interrupted after some progress: resume
        QFuture<QByteArray> hashed = QtConcurrent::run(sha1Of, partPath);
        const QByteArray sum = co_await hashed;
        if (sum != file.sha1.toLower()) {
            QFile::remove(partPath);
            // A run that ended before its rename left this: only a whole new download tells
            // whether the host's file is at fault.
            if (outcome.value() == Outcome::earlierComplete) {
                SystemLog::write(
                    QStringLiteral("Zuvo: o download anterior de %1 não confere com a soma SHA-1; baixando de novo")
                        .arg(file.name));
                continue;
            }
            co_return Error::whisperDownload(
                3, QStringLiteral("soma SHA-1 de %1 não confere (%2)").arg(file.name, QString::fromLatin1(sum)));
        }
        QFile::remove(finalPath);
        if (!QFile::rename(partPath, finalPath))
            co_return Error::whisperDownload(2, QStringLiteral("não consegui gravar ") + finalPath);
        intact_.insert(finalPath, stampOf(finalPath));
        SystemLog::write(QStringLiteral("Zuvo: modelo %1 baixado").arg(file.name));
        co_return finalPath;
    }
    co_return Error::whisperDownload(2, QStringLiteral("download de %1 interrompido demais").arg(file.name));
}

QCoro::Task<bool> ModelDownload::matchesChecksum(File file) {
    const QString finalPath = cacheDir_ + QLatin1Char('/') + file.name;
    if (!QFileInfo(finalPath).isFile())
        co_return false;
    if (intact_.value(finalPath) == stampOf(finalPath))
        co_return true;
    QFuture<QByteArray> hashed = QtConcurrent::run(sha1Of, finalPath);
    const QByteArray sum = co_await hashed;
    if (sum.isEmpty() || sum != file.sha1.toLower())
        co_return false;
    intact_.insert(finalPath, stampOf(finalPath));
    co_return true;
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
    const Result<QString> aside = moveAside(file);
    if (!aside)
        co_return aside.error();
    SystemLog::write(QStringLiteral("Zuvo: o modelo %1 em cache não carregou (%2) e não confere com a soma SHA-1; "
                                    "movido para %3, baixando de novo")
                         .arg(file.name, why, aside.value()));
    co_return false;
}

Result<QString> ModelDownload::moveAside(const File& file) {
    const QString finalPath = cacheDir_ + QLatin1Char('/') + file.name;
    intact_.remove(finalPath);
    Result<QString> aside = DamagedFile::moveAside(finalPath);
    if (!aside)
        return Error::whisper(2, aside.error().description);
    return aside;
}

ModelDownload::Stamp ModelDownload::stampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// One request: how far the .part file got, or an error to give up with.
QCoro::Task<Result<ModelDownload::Outcome>> ModelDownload::attempt(const File& file, const QString& partPath) {
    auto part = std::make_shared<QFile>(partPath);
    if (!part->open(QIODevice::ReadWrite))
        co_return Error::whisperDownload(2, QStringLiteral("não consegui gravar ") + partPath);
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
        bool started = false, writeFailed = false, rejected = false, alreadyWhole = false;
        qint64 written = 0, offset = 0;
        int lastTenth = -1;
    };
    auto state = std::make_shared<State>();
    QNetworkReply* r = reply.get();
    QObject::connect(r, &QNetworkReply::readyRead, r, [r, part, state, have] {
        if (!state->started) {
            state->started = true;
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 200 && have > 0 && r->header(QNetworkRequest::ContentLengthHeader).toLongLong() == have) {
                // The server sends the whole file instead of the rest, and the part is as long
                // as that: an earlier run got all of it.
                state->alreadyWhole = true;
                state->rejected = true;
            } else if (status == 200 && have > 0) {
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
        co_return Error::whisperDownload(2, QStringLiteral("não consegui gravar ") + partPath);
    if (state->alreadyWhole)
        co_return Outcome::earlierComplete;
    if (status == 416 && have > 0) {
        // Nothing is left after the part's end. The server may say its file's size
        // ("bytes */<size>"): a part of just that size, or of a size not told, may well be
        // the whole file, which its checksum decides; any other is no prefix of it.
        const QByteArray range = r->rawHeader("Content-Range");
        bool told = false;
        const qint64 size = range.startsWith("bytes */") ? range.mid(8).trimmed().toLongLong(&told) : -1;
        if (!told || size == have)
            co_return Outcome::earlierComplete;
        QFile::remove(partPath);
        co_return Outcome::interrupted;
    }
    if (state->rejected || (status != 0 && status != 200 && status != 206))
        co_return Error::whisperDownload(2,
                                         QStringLiteral("download de %1 falhou: HTTP %2").arg(file.name).arg(status));
    if (r->error() != QNetworkReply::NoError) {
        if (state->written > 0)
            co_return Outcome::interrupted;
        co_return Error::whisperDownload(2,
                                         QStringLiteral("download de %1 falhou: %2").arg(file.name, r->errorString()));
    }
    co_return Outcome::complete;
}
