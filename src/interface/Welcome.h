#pragma once

#include "interface/Animation.h"
#include "platform/base/Scheduler.h"
#include "platform/store/DefaultsStore.h"

#include <QCoroTask>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class WindowHints;

class QPushButton;

// The first-run card: the icon, a live waveform, the name, a tagline, three tips and
// "Começar", revealed in five timed stages after the card comes on screen.
class WelcomeView final : public QWidget {
    Q_OBJECT
public:
    // Delays of the five stages, counted from the card's first appearance.
    static constexpr std::array<std::chrono::milliseconds, 5> stageDelays{
        std::chrono::milliseconds(150), std::chrono::milliseconds(700), std::chrono::milliseconds(1050),
        std::chrono::milliseconds(1400), std::chrono::milliseconds(2000)};

    WelcomeView(DefaultsStore& store, Scheduler& scheduler, std::function<void()> onDone, QWidget* parent = nullptr);

    // 0 to 5: how far the reveal has come.
    int stage() const { return stage_; }
    // The first tip's key text: the dictation shortcut's current label.
    QString mainLabel() const;
    QPushButton* startButton() const { return button_; }
    // Reveal progress of the six elements (icon, waveform, title, tagline, tips, button) now,
    // 0 hidden to 1 shown; the spring may overshoot 1 briefly.
    qreal progress(int element) const;

    // Capsule i's height in the waveform at `seconds` on the reference clock.
    static qreal barHeight(int i, double seconds);

    enum class Symbol { waveform, escape, gear };
    struct Tip {
        Symbol symbol;
        QString key;
        QString description;
    };
    // The tips for one shortcut label and where everything goes: top edges and heights of the
    // six elements of the centred stack, and the tips block, whose descriptions wrap when a
    // row is wider than the card.
    struct Stack {
        std::array<Tip, 3> tips;
        std::array<int, 6> top{};
        std::array<int, 6> height{};
        qreal tipsLeft = 0;
        std::array<qreal, 3> keyWidth{};
        std::array<qreal, 3> textWidth{};
        std::array<int, 3> rowHeight{};
    };

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QCoro::Task<> reveal(int index);
    void setStage(int value);
    void nextFrame();
    void layoutButton();

    DefaultsStore& store_;
    Scheduler& scheduler_;
    std::function<void()> onDone_;
    int stage_ = 0;
    bool revealStarted_ = false;
    std::array<Tween, 6> reveal_;
    QPushButton* button_ = nullptr;
    QPoint dragOffset_;
    // Made again only when the shortcut label changes.
    Stack stack_;
    // Drawn from the SVG once per device pixel ratio.
    QPixmap icon_;
};

// The card's borderless, translucent window; it takes keyboard focus so Return answers.
class WelcomeWindow final : public QWidget {
    Q_OBJECT
public:
    // `hints`: whether a compositor draws translucent pixels; none assumes one does.
    WelcomeWindow(DefaultsStore& store,
                  Scheduler& scheduler,
                  std::function<void()> onDone,
                  const WindowHints* hints = nullptr);
    WelcomeView* view() const { return view_; }

private:
    WelcomeView* view_ = nullptr;
};

// Opens and closes the welcome card for the application controller.
class Welcome final : public QObject {
    Q_OBJECT
public:
    // `hints`: whether a compositor draws translucent pixels; none asks the X server.
    Welcome(DefaultsStore& store, Scheduler& scheduler, const WindowHints* hints = nullptr, QObject* parent = nullptr);
    ~Welcome() override;

    // Closes a card already shown at once, then shows a new one, fading it in.
    void showWelcome();
    // Stores "welcomed", fades the card out and closes it 0.3 s later.
    void closeWelcome();
    // Fades the card out and closes it as closeWelcome does, but leaves "welcomed" as it is
    // (Esc on the card).
    void dismissWelcome();
    // The card being shown, or null.
    WelcomeWindow* window() const { return window_; }

private:
    QCoro::Task<> closeLater(QPointer<WelcomeWindow> window);

    DefaultsStore& store_;
    Scheduler& scheduler_;
    std::unique_ptr<WindowHints> ownHints_;
    const WindowHints* hints_ = nullptr;
    QPointer<WelcomeWindow> window_;
};
