#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the session's requests to end the program (SIGTERM at logout, SIGINT, SIGHUP) into a
// quit of the event loop, so the program ends the way "Sair" ends it: settings flushed first.
// One per process, made on the main thread after the application object.
class QuitSignals final : public QObject {
    Q_OBJECT
public:
    QuitSignals();
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    QSocketNotifier* notifier_ = nullptr;
};
