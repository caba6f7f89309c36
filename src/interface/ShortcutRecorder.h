#pragma once

#include "platform/store/DefaultsStore.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class KeyCap;
class QBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;

#include <cstdint>
#include <functional>

// One key-down as the recorder judges it: the key's stored code (2 = D, 96 = F5) and the
// held modifiers as stored shortcut bits (KeyCodes::control, option, shift, command).
struct KeyDown {
    int keyCode = 0;
    std::uint32_t modifiers = 0;
};

// The settings row that records one global shortcut. While capturing it takes every
// key-down of the application, holds "recordingShortcut" true, and stores the first
// acceptable combination as key code, modifier mask and label. A refusal shows its message
// under the row until the capture ends, however it ends.
class ShortcutRecorder final : public QWidget {
    Q_OBJECT
public:
    // Whether the desktop lets the program have a combination (stored key code and modifier
    // bits) now, that is, no other program holds it. Called on the main thread.
    using Availability = std::function<bool(int keyCode, std::uint32_t modifiers)>;

    // `otherTitle`: the title of the row that records the other shortcut, named when this
    // one is offered that shortcut's combination.
    ShortcutRecorder(DefaultsStore& store,
                     QString title,
                     QString keyKey,
                     QString modsKey,
                     QString labelKey,
                     QString otherKeyKey,
                     QString otherModsKey,
                     QString otherTitle,
                     QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    // Asked before a combination is stored; without one every combination counts as free.
    void setAvailability(Availability availability) { availability_ = std::move(availability); }

    bool recording() const { return recording_; }
    QString label() const { return label_; }
    QString problem() const { return problem_; }
    QString keyCapText() const;
    KeyCap* keyCap() const { return keyCap_; }
    QPushButton* button() const { return button_; }

    void start();
    void stop();
    // Judges one key-down of a capture: ends it on Esc, refuses with a message, or stores it.
    void handle(const KeyDown& key);

    // The key's display name ("D", "F5", "Espaço", else "Tecla " and the code).
    static QString keyName(const KeyDown& key);
    // The key-down a Qt key event stands for; absent for keys without a stored code.
    static std::optional<KeyDown> keyDown(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setProblem(const QString& text);
    void refresh();
    // Title, key cap and button on one line while they fit the width; otherwise the key
    // cap and the button move under the title.
    void arrange();

    DefaultsStore& store_;
    QString keyKey_;
    QString modsKey_;
    QString labelKey_;
    QString otherKeyKey_;
    QString otherModsKey_;
    QString otherTitle_;
    Availability availability_;

    QString label_;
    bool recording_ = false;
    QString problem_;
    bool monitoring_ = false;

    QBoxLayout* line_ = nullptr;
    QLabel* title_ = nullptr;
    KeyCap* keyCap_ = nullptr;
    QPushButton* button_ = nullptr;
    QLabel* problemLabel_ = nullptr;
};
