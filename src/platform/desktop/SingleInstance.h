#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;
class QSocketNotifier;

// One running copy of the program per user and display. Two guards say whether another copy
// runs: a local socket in the abstract namespace, named after the user and the display,
// which the kernel holds for the life of the process and which no state of any folder can
// hide; and, beside it, a lock in the user's runtime folder with a local socket next to it.
// The name held by a process of this user, or the lock taken, means another copy runs; a
// later launch then asks that copy, through its socket, to show itself. Any user may bind
// an abstract name, so a name held by someone else tells nothing and the lock decides. Both go with the process that held them,
// so a run that crashed never blocks the next one. Main thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        alone,    // this is the running copy
        another,  // another copy runs: ask it to show itself
        unsure,   // neither guard could be set up, so another copy may be running unseen
    };

    // `folder`: where the lock and its socket live; empty: $XDG_RUNTIME_DIR.
    // `name`: the abstract socket's name; empty: defaultName() of this display.
    explicit SingleInstance(QString folder = {}, QString name = {}, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The abstract socket's name for this user on `display` (an X11 display name; the
    // screen number does not count: ":0" and ":0.0" are one display).
    static QString defaultName(const QString& display);

    // Takes both guards where it can. Returns at once; each guard that cannot be set up
    // is logged, and so is an unsure result.
    Claim claim();
    // Asks the running copy to show itself. Blocks for at most `timeout`; false when it
    // did not take the request.
    bool askRunning(std::chrono::milliseconds timeout) const;

Q_SIGNALS:
    // A later launch asked this copy to show itself.
    void activationRequested();

private:
    enum class Guard { held, taken, failed };
    Guard holdName();
    // Whether the process that bound the abstract name first is a running copy of this user.
    Guard nameHolder() const;
    void releaseName();
    Guard holdLock();
    void listenBesideLock();
    void acceptOnName();
    void answer(QLocalSocket* socket);
    int connectToRunning(const QDeadlineTimer& deadline) const;

    QString folder_;
    QString name_;
    bool claimed_ = false;
    int nameSocket_ = -1;  // listens under the abstract name
    QSocketNotifier* nameNotifier_ = nullptr;
    int lock_ = -1;
    QLocalServer* server_ = nullptr;  // listens beside the lock
};
