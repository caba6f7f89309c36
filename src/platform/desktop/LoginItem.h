#pragma once

#include "platform/base/Result.h"

#include <QString>

// Starting the program when the user logs in.
class LoginItem {
public:
    LoginItem() = default;
    LoginItem(const LoginItem&) = delete;
    LoginItem& operator=(const LoginItem&) = delete;
    virtual ~LoginItem() = default;

    // True when the program is set to start at login. Reads the disk; never fails.
    virtual bool isEnabled() const = 0;
    // Sets the program to start at login. Synchronous; a failure is described in the Error.
    virtual Result<void> enable() = 0;
    // Stops the program from starting at login; already off counts as success.
    virtual Result<void> disable() = 0;
};

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/zuvo.desktop, which desktop sessions
// run at login. The entry starts the running program by its absolute path.
class AutostartLoginItem final : public LoginItem {
public:
    // Empty arguments: the standard autostart folder and the running program's path.
    explicit AutostartLoginItem(QString autostartDir = {}, QString programPath = {});

    bool isEnabled() const override;
    Result<void> enable() override;
    Result<void> disable() override;

    QString entryPath() const;
    // The entry's text for `programPath`.
    static QByteArray entryText(const QString& programPath);

private:
    QString dir_;
    QString program_;
};
