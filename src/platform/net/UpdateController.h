#pragma once

#include "platform/net/Appcast.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class DefaultsStore;
class QNetworkAccessManager;
class Scheduler;
class UpdatePrompt;

// The program's updater: checks a feed for a newer release and leads the user through it.
class UpdateController {
public:
    UpdateController() = default;
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;
    virtual ~UpdateController() = default;

    // A check the user asked for: returns at once; every outcome, "up to date" and failures
    // included, is shown to the user. Does nothing while another check is running.
    virtual void checkForUpdates() = 0;
};

// Checks an HTTPS appcast feed, offers a newer release in a dialog, downloads it and hands it
// to the user only once its Ed25519 signature matches the build's public key; a file that
// fails the check is deleted. Checks by itself once a day, remembering the time of the last
// check in the settings store. Main thread only.
class FeedUpdateController final : public QObject, public UpdateController {
    Q_OBJECT
public:
    struct Options {
        QUrl feed;
        QByteArray publicKey;  // base64 Ed25519 public key
        QString installedVersion;
        QString downloadFolder;  // created when needed
        // Extra trusted roots besides the system's (a local test server's certificate).
        QList<QSslCertificate> extraCertificates;
        // Wall-clock time for the daily rule; the current time when empty.
        std::function<QDateTime()> clock;
    };

    enum class Outcome { upToDate, declined, downloaded, rejected, failed, busy };

    static constexpr auto lastCheckKey = "lastUpdateCheck";
    static constexpr std::chrono::hours checkInterval{24};

    FeedUpdateController(Options options,
                         DefaultsStore& store,
                         Scheduler& scheduler,
                         UpdatePrompt& prompt,
                         QObject* parent = nullptr);
    ~FeedUpdateController() override;

    // Starts the daily schedule: the first look comes a minute after the call, then every
    // hour a check runs if the last one is a day old. A first run only records the time.
    void start();

    void checkForUpdates() override;

    // One check; `byUser` decides whether quiet outcomes (up to date, failures) are shown.
    QCoro::Task<Outcome> check(bool byUser);

    // The folder for `version`'s file; the name comes from the download address.
    QString downloadPath(const AppcastItem& item) const;

private:
    QCoro::Task<> runSchedule();
    QCoro::Task<Result<QByteArray>> fetchFeed();
    QCoro::Task<Result<QString>> download(const AppcastItem& item);
    bool checkIsDue() const;
    QDateTime now() const;

    Options options_;
    DefaultsStore& store_;
    Scheduler& scheduler_;
    UpdatePrompt& prompt_;
    std::unique_ptr<QNetworkAccessManager> network_;
    bool checking_ = false;
    bool started_ = false;
};
