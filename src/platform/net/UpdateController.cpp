/*
 * Runs the updater's feed check, either from runSchedule, which wakes every hour and calls check
 * when the stored last-check time is a day old, or from checkForUpdates when the user asks. check
 * fetches the feed over HTTPS, parses it, takes the newest item above the installed version, asks
 * the prompt, then downloads it. download streams into a ".part" file, enforces the advertised
 * length, verifies the Ed25519 signature on a worker thread, and only then renames the file to a
 * name that replaces nothing. The checking_ flag is shared by both paths, so a second check
 * started while one runs returns busy.
 */
#include "platform/net/UpdateController.h"

#include "platform/base/Scheduler.h"
#include "platform/base/SystemLog.h"
#include "platform/net/NetworkReply.h"
#include "platform/net/UpdatePrompt.h"
#include "platform/net/UpdateSignature.h"
#include "platform/store/DefaultsStore.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>
#include <QtConcurrent>

namespace {

using namespace std::chrono_literals;

// The feed is capped at 2 * 1024 * 1024 = 2,097,152 bytes, enforced twice: by aborting the
// transfer in progress and by measuring the final body.
constexpr qint64 feedLimit = 2 * 1024 * 1024;
// The timeout is handed to trustedRequest for both the feed and the download request.
constexpr int transferTimeoutMs = 30'000;

// feedFailure and downloadFailure are shown in place of the technical error, while badSignature
// and badLength become the description of a code 5 error, which check shows to the user word for
// word.
const QString feedFailure = QStringLiteral("Não consegui verificar atualizações agora. Tente de novo mais tarde.");
const QString downloadFailure = QStringLiteral("Não consegui baixar a atualização. Tente de novo mais tarde.");
const QString badSignature =
    QStringLiteral("A atualização baixada não tem uma assinatura válida e foi apagada. Nada foi instalado.");
const QString badLength = QStringLiteral("O arquivo baixado não tem o tamanho anunciado e foi apagado.");

// Requires a valid URL with the scheme "https" and a non-empty host; both the feed address and
// each item's download address must pass it.
bool isHttps(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// A file name of our own making from the last path segment: no folders, no hidden names.
QString safeFileName(const AppcastItem& item) {
    // Only the last path segment is kept, so "/a/b/app.tar.gz" gives "app.tar.gz"; backslashes are
    // stripped, and an empty, dot-leading or over-200-character name falls back to the fixed
    // prefix followed by the item's version.
    QString name = QFileInfo(item.url.path()).fileName();
    name.remove(QLatin1Char('\\'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.size() > 200)
        name = QStringLiteral("zuvo-") + item.version.toString();
    return name;
}

// `path`, or the first of "name-2.ext", "name-3.ext"... that does not exist yet.
QString freeName(const QString& path) {
    // Works on the file name only; the folder of `path` is reused for every candidate.
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The number goes before the extension; "x.tar.gz" keeps both parts together.
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // For "x.tar.gz", dot is 5 (".gz") and tar is 1; the previous dot before index 5 is also 1, so
    // dot becomes 1, giving stem "x", suffix ".tar.gz" and the candidate "x-2.tar.gz". tar > 0
    // leaves names that begin with ".tar." alone.
    if (const qsizetype tar = name.lastIndexOf(QLatin1String(".tar."));
        tar > 0 && tar == name.lastIndexOf(QLatin1Char('.'), dot - 1))
        dot = tar;
    // When there is no dot, or only a leading one, the number goes at the end, so "README" becomes
    // "README-2".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    QString candidate = path;
    // The first candidate is `path` itself; the numbers count up from 2 until a name does not
    // exist.
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = info.dir().filePath(stem + QLatin1Char('-') + QString::number(n) + suffix);
    return candidate;
}

}  // namespace

FeedUpdateController::FeedUpdateController(Options options,
                                           DefaultsStore& store,
                                           Scheduler& scheduler,
                                           UpdatePrompt& prompt,
                                           QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      store_(store),
      scheduler_(scheduler),
      prompt_(prompt),
      network_(std::make_unique<QNetworkAccessManager>()) {
    // NoLessSafeRedirectPolicy follows redirects but refuses one from HTTPS to HTTP, so the
    // isHttps check on the first address still holds after a redirect.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Defined here, where QNetworkAccessManager is a complete type, so the unique_ptr can delete it;
// the header only declares the class.
FeedUpdateController::~FeedUpdateController() = default;

// When Options::clock is set it alone decides the time used by checkIsDue and the last-check
// record; otherwise the current UTC time is used.
QDateTime FeedUpdateController::now() const {
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

void FeedUpdateController::start() {
    if (started_)
        return;
    // started_ makes later calls return early, so only one schedule loop ever runs per controller.
    started_ = true;
    // Runs for the life of the controller; its steps check that the controller still exists.
    [[maybe_unused]] auto schedule = runSchedule();
}

// self is a QPointer and is tested after every await, so the loop stops once the controller is
// destroyed; the scheduler is taken as a local reference so that sleeping does not go through
// `this`.
QCoro::Task<> FeedUpdateController::runSchedule() {
    QPointer<FeedUpdateController> self(this);
    Scheduler& scheduler = scheduler_;
    // Not during start-up: the first look comes a little later.
    co_await scheduler.sleep(1min);
    while (self) {
        // A scheduled check is quiet (byUser false): failures go to the system log and "up to
        // date" shows nothing.
        if (self->checkIsDue())
            co_await self->check(false);
        if (!self)
            co_return;
        // Waking hourly rather than sleeping a whole day keeps the rule right across
        // suspend and clock changes.
        co_await scheduler.sleep(1h);
    }
}

// The stored value is seconds since the epoch. With 1000 stored, a time of 87400 gives an elapsed
// time of 86400 ≥ 86400, so a check is due. A stored time one hour in the future gives −3600,
// which is not due. One more than a day ahead gives an elapsed time below −86400, which is due.
// The store is written through a reference, even though the method is const.
bool FeedUpdateController::checkIsDue() const {
    const QJsonValue stored = store_.value(QLatin1String(lastCheckKey));
    const qint64 current = now().toSecsSinceEpoch();
    if (!stored.isDouble()) {
        // First run: count the day from now instead of checking right after installing.
        store_.setInteger(QLatin1String(lastCheckKey), current);
        return false;
    }
    const qint64 elapsed = current - static_cast<qint64>(stored.toDouble());
    const qint64 interval = std::chrono::seconds(checkInterval).count();
    // A last check in the future means the clock went back; do not wait for it to catch up.
    return elapsed >= interval || elapsed < -interval;
}

// The task is not kept; check(true) shows every outcome to the user, except busy, which returns
// without any message.
void FeedUpdateController::checkForUpdates() {
    [[maybe_unused]] auto task = check(true);
}

// This is the name wanted for the file; download still passes it through freeName before keeping a
// file there.
QString FeedUpdateController::downloadPath(const AppcastItem& item) const {
    return QDir(options_.downloadFolder).filePath(safeFileName(item));
}

QCoro::Task<FeedUpdateController::Outcome> FeedUpdateController::check(bool byUser) {
    if (checking_)
        co_return Outcome::busy;
    // Release's destructor clears checking_ on every co_return, early failures included, so a
    // failed check never leaves later checks busy.
    checking_ = true;
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{checking_};

    // The time is recorded before anything can fail, so a failing feed is tried again a day later
    // rather than every hour, and a user's check also restarts the daily count.
    store_.setInteger(QLatin1String(lastCheckKey), now().toSecsSinceEpoch());

    // Used only for feed and parse errors: the user sees the generic message, and a scheduled
    // check logs the detailed description instead.
    auto fail = [&](const Error& error) {
        if (byUser)
            prompt_.showFailure(feedFailure);
        else
            SystemLog::write(QStringLiteral("Zuvo: falha ao verificar atualizações: ") + error.description);
        return Outcome::failed;
    };

    const Result<QByteArray> document = co_await fetchFeed();
    if (!document)
        co_return fail(document.error());
    const auto items = Appcast::parse(document.value(), options_.feed);
    if (!items)
        co_return fail(items.error());

    // An empty result means no item is newer than installedVersion, as parsed by
    // QVersionNumber::fromString.
    const auto newest = Appcast::newest(items.value(), QVersionNumber::fromString(options_.installedVersion));
    if (!newest) {
        if (byUser)
            prompt_.showUpToDate(options_.installedVersion);
        co_return Outcome::upToDate;
    }
    // checking_ stays set while the dialog waits, so a check requested meanwhile returns busy.
    if (!co_await prompt_.offerDownload(*newest, options_.installedVersion))
        co_return Outcome::declined;

    const Result<QString> file = co_await download(*newest);
    if (file) {
        prompt_.offerDownloaded(*newest, file.value());
        co_return Outcome::downloaded;
    }
    // Code 5: the file arrived but is not what the feed promised; it is gone already.
    if (file.error().isZuvo(5)) {
        // Code 5 carries badLength or badSignature (download replaces the verifier's own text),
        // shown as is; every other failure shows the generic downloadFailure.
        prompt_.showFailure(file.error().description);
        co_return Outcome::rejected;
    }
    prompt_.showFailure(downloadFailure);
    co_return Outcome::failed;
}

// A non-HTTPS feed fails with code 4 before any request is made.
QCoro::Task<Result<QByteArray>> FeedUpdateController::fetchFeed() {
    if (!isHttps(options_.feed))
        co_return Error::zuvo(4, QStringLiteral("the update feed is not an HTTPS address"));
    const QNetworkRequest request = trustedRequest(options_.feed, options_.extraCertificates, transferTimeoutMs);

    NetworkReplyPtr reply(network_->get(request));
    QNetworkReply* raw = reply.get();
    // The handler's context is the reply, so the connection ends with it. Aborting past the limit
    // sets OperationCanceledError, so that case leaves through the code 4 branch below.
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64) {
        if (received > feedLimit)
            raw->abort();
    });
    // Resumes once the reply has finished, whether it succeeded, failed or was aborted.
    co_await raw;
    if (raw->error() != QNetworkReply::NoError)
        co_return Error::zuvo(4, raw->errorString());
    const QByteArray body = raw->readAll();
    // This second guard catches a body over the limit when no progress report went past it.
    if (body.size() > feedLimit)
        co_return Error::zuvo(5, QStringLiteral("the update feed is too large"));
    co_return body;
}

QCoro::Task<Result<QString>> FeedUpdateController::download(const AppcastItem& item) {
    if (!isHttps(item.url))
        co_return Error::zuvo(4, QStringLiteral("the update is not offered over HTTPS"));
    // mkpath also succeeds when the folder exists and creates missing parent folders.
    if (!QDir().mkpath(options_.downloadFolder))
        co_return Error::zuvo(4, QStringLiteral("cannot create ") + options_.downloadFolder);
    const QString finalPath = downloadPath(item);
    // The bytes keep a name of their own until they are verified.
    const QString partPath = finalPath + QStringLiteral(".part");
    QFile part(partPath);
    // Truncate empties a ".part" left over from an earlier attempt.
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return Error::zuvo(4, part.errorString());

    const QNetworkRequest request = trustedRequest(item.url, options_.extraCertificates, transferTimeoutMs);
    NetworkReplyPtr reply(network_->get(request));
    QNetworkReply* raw = reply.get();
    // written counts every byte read, including a chunk that overflowed and was never written.
    qint64 written = 0;
    bool tooLong = false;
    bool writeFailed = false;
    // A negative item.length means no advertised size and no cap. With a length of 1000 and two
    // chunks of 600, written reaches 1200 > 1000, so the second chunk is dropped and the transfer
    // is aborted.
    auto drain = [&] {
        const QByteArray chunk = raw->readAll();
        written += chunk.size();
        if (item.length >= 0 && written > item.length) {
            tooLong = true;
            raw->abort();
            return;
        }
        if (part.write(chunk) != chunk.size()) {
            writeFailed = true;
            raw->abort();
        }
    };
    // Draining on every readyRead writes data as it arrives instead of holding the whole file in
    // memory.
    connect(raw, &QNetworkReply::readyRead, raw, drain);
    co_await raw;
    // Bytes still buffered when the reply finishes are written only after a clean transfer.
    if (!tooLong && !writeFailed && raw->error() == QNetworkReply::NoError)
        drain();
    // The file is closed before it is verified and renamed.
    part.close();

    // This test comes before the generic error branch because a tooLong abort also leaves a
    // network error. A complete transfer shorter or longer than item.length is rejected with code
    // 5 as well.
    if (tooLong || (item.length >= 0 && written != item.length && raw->error() == QNetworkReply::NoError)) {
        QFile::remove(partPath);
        co_return Error::zuvo(5, badLength);
    }
    // Write failures and network errors become code 4; in every failure branch the ".part" is
    // removed first.
    if (writeFailed || raw->error() != QNetworkReply::NoError) {
        QFile::remove(partPath);
        co_return Error::zuvo(4, writeFailed ? QStringLiteral("cannot write the update") : raw->errorString());
    }

    // verifyFile reads the whole file and blocks, so it runs on the QtConcurrent pool while the
    // main thread goes on. Any failure, an unreadable file included, becomes badSignature.
    QFuture<Result<void>> verifying =
        QtConcurrent::run(UpdateSignature::verifyFile, partPath, item.signature, options_.publicKey);
    const Result<void> verified = co_await verifying;
    if (!verified) {
        QFile::remove(partPath);
        co_return Error::zuvo(5, badSignature);
    }
    // Never replace a file the user already has under that name.
    const QString keptPath = freeName(finalPath);
    // QFile::rename does not overwrite an existing file; the target comes from freeName, so with
    // "app.tar.gz" already present the update is kept as "app-2.tar.gz".
    if (!QFile::rename(partPath, keptPath)) {
        QFile::remove(partPath);
        co_return Error::zuvo(4, QStringLiteral("cannot keep the verified update"));
    }
    // check passes this path to offerDownloaded.
    co_return keptPath;
}
