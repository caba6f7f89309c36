#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

// One running copy of the program per user session. The first launch takes a lock in the
// user's runtime folder and listens on a local socket beside it; a later launch finds the
// lock taken and asks the running copy, through the socket, to show itself. The lock is
// the kernel's (flock): it goes with the process that held it, so a run that crashed never
// blocks the next one. Main thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // `folder`: where the lock and the socket live; empty: $XDG_RUNTIME_DIR.
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running copy unless another process is: false when another holds the
    // lock. A folder where no lock can be taken does not stop this one (true, and a log
    // line). Returns at once.
    bool claim();
    // Asks the running copy to show itself. Blocks for at most `timeout`; false when it
    // did not take the request.
    bool askRunning(std::chrono::milliseconds timeout) const;

Q_SIGNALS:
    // A later launch asked this copy to show itself.
    void activationRequested();

private:
    void answer();

    QString folder_;
    int lock_ = -1;
    QLocalServer* server_ = nullptr;
};
