#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Drives the test desktop (Xvfb + openbox of scripts/test-env.sh) from desktop tests: runs
// xdotool, looks up key codes, starts windows and waits for them.
namespace DesktopDriver {

// Runs a program to its end (in `env`); its standard output, trimmed. Fails the test on a
// non-zero exit.
QString run(const QString& program,
            const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
QString xdotool(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// The server's key code for a keysym, as a string for xdotool (which takes numbers as key
// codes, so one exact key is pressed): the key that gives it unshifted, if one does.
QString keycode(std::uint32_t keysym);

// A program's top-level window, started, found by its process and title (ASCII: xprop
// writes other characters escaped) once the window manager has taken it, and given the
// keyboard focus.
class Window {
public:
    Window(const QString& program, const QStringList& args, const QString& title);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool ok() const { return !id_.isEmpty(); }
    const QString& id() const { return id_; }
    // Activates the window and waits until it has the keyboard.
    bool focus();
    bool hasFocus() const;

private:
    QProcess process_;
    QString id_;
};

// The text editor of the tests (tests/support/TextTarget.cpp): a window whose text is
// written to a file after every change.
class TextTarget {
public:
    // menuBar: the editor sits under a menu bar that a lone tap of Alt gives the keyboard
    // to, as in Qt and KDE programs whose style navigates menus by Alt.
    enum class Chrome { plain, menuBar };

    // `selected`: initial text, all of it selected.
    explicit TextTarget(const QString& title, const QString& selected = {}, Chrome chrome = Chrome::plain);
    ~TextTarget();
    TextTarget(const TextTarget&) = delete;
    TextTarget& operator=(const TextTarget&) = delete;
    Window& window() { return *window_; }
    QString text() const;
    // What happened to the editor: "focus-out" when it lost the keyboard, "menu <item>"
    // when a menu item ran, one line each.
    QString events() const;

private:
    QString out_;
    std::unique_ptr<Window> window_;
};

// The X server's keyboard layout set with setxkbmap for as long as this lives; the layout
// from before comes back afterwards.
class KeyboardLayout {
public:
    KeyboardLayout(const QString& model, const QString& layout);
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

private:
    QStringList previous_;
};

}  // namespace DesktopDriver
