/*
 * Builds and runs the first-run welcome card. WelcomeView lays out a centred stack of six elements
 * with stackLayout, once per shortcut label. When the view is first shown it starts five delayed
 * coroutines that each raise the stage. setStage aims a spring at each element whose threshold the
 * stage has reached, and a 16 ms timer drives repaints so paintEvent can draw every element at its
 * current progress. WelcomeWindow puts the view in a frameless, always-on-top window that is
 * translucent, or masked to the rounded card. Welcome keeps at most one tracked window; it fades
 * the window in on showWelcome, fades it out on closeWelcome or dismissWelcome, and deletes it 300
 * ms later.
 */
#include "interface/Welcome.h"

#include "interface/BarContent.h"
#include "interface/BarSymbols.h"
#include "interface/Look.h"
#include "platform/desktop/WindowHints.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadialGradient>
#include <QRegion>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Card geometry in pixels; stackLayout centres its content vertically in cardHeight minus twice
// padding.
constexpr int cardWidth = 440;
constexpr int cardHeight = 540;
constexpr qreal cardRadius = 28;
constexpr int padding = 36;
constexpr int spacing = 16;
constexpr int iconSize = 124;
constexpr int waveHeight = 34;
constexpr int tipsTopPadding = 6;
constexpr int tipSpacing = 10;
constexpr int symbolWidth = 20;
constexpr int buttonTopPadding = 8;
constexpr int buttonHeight = 30;
// The stage from which each element shows: icon, waveform, title, tagline, tips, button.
constexpr std::array<int, 6> threshold{1, 2, 2, 3, 4, 5};

// Store key of the dictation shortcut's label; a change to it makes the constructor's handler lay
// out the stack again.
const QString mainLabelKey = QStringLiteral("mainLabel");

using Symbol = WelcomeView::Symbol;
using Stack = WelcomeView::Stack;

// Draws one tip symbol centred in box, in color, and restores the painter afterwards so the
// caller's pen, brush and hints are unchanged.
void drawSymbol(QPainter& p, const QRectF& box, Symbol symbol, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    switch (symbol) {
        case Symbol::waveform: {
            const std::array<qreal, 5> heights{5, 10, 14, 9, 5};
            for (std::size_t i = 0; i < heights.size(); ++i) {
                // Five 2 px bars stepped 3.6 px apart run from 8.5 px left of the centre to 7.9 px
                // right of it, so the row sits about centred.
                const QRectF bar(c.x() - 8.5 + static_cast<qreal>(i) * 3.6, c.y() - heights[i] / 2, 2.0, heights[i]);
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                p.drawRoundedRect(bar, 1, 1);
            }
            break;
        }
        case Symbol::escape: {
            // A circle open at its upper left, with an arrow leaving through the gap.
            QPen pen(color, 1.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            const QRectF ring(c.x() - 6.5, c.y() - 6.5, 13, 13);
            // Qt arc angles are in sixteenths of a degree and a negative span runs clockwise, so
            // this draws three quarters of the ring, starting from its leftmost point.
            p.drawArc(ring, 180 * 16, -270 * 16);
            // The arrow's shaft runs from the centre to the ring box's upper-left corner; the next
            // two lines draw its head there.
            p.drawLine(c, c + QPointF(-6.5, -6.5));
            p.drawLine(c + QPointF(-6.5, -6.5), c + QPointF(-6.5, -2.0));
            p.drawLine(c + QPointF(-6.5, -6.5), c + QPointF(-2.0, -6.5));
            break;
        }
        case Symbol::gear: {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(BarSymbols::gear(QRectF(c.x() - 7.5, c.y() - 7.5, 15, 15)));
            break;
        }
    }
    p.restore();
}

QFont titleFont() {
    return Look::font(36, QFont::Bold, true);
}
QFont taglineFont() {
    return Look::font(15);
}
QFont tipKeyFont() {
    return Look::font(13, QFont::DemiBold, true);
}
QFont tipTextFont() {
    return Look::font(13);
}

const QString tagline = QStringLiteral("Fale. O texto aparece onde o cursor estiver.");

// The tips block is as wide as its widest row (symbol, gap, key, gap, description), capped at the
// inner width of 440 − 2·36 = 368 px, and is centred as a whole. Each description gets the width
// the block has left after its symbol and key, and it wraps inside that width.
Stack stackLayout(const QString& mainLabel) {
    Stack s;
    s.tips = {{
        {Symbol::waveform, mainLabel, QStringLiteral("começa e para o ditado")},
        {Symbol::escape, QStringLiteral("Esc"), QStringLiteral("cancela sem colar nada")},
        {Symbol::gear, QStringLiteral("Engrenagem"), QStringLiteral("passe o mouse no botão para ver as opções")},
    }};
    const auto& tips = s.tips;
    const QFontMetrics keyMetrics(tipKeyFont());
    const QFontMetrics textMetrics(tipTextFont());
    const int inner = cardWidth - 2 * padding;
    qreal block = 0;
    for (std::size_t i = 0; i < tips.size(); ++i) {
        s.keyWidth[i] = keyMetrics.horizontalAdvance(tips[i].key);
        block = std::max(block, symbolWidth + tipSpacing + s.keyWidth[i] + tipSpacing +
                                    textMetrics.horizontalAdvance(tips[i].description));
    }
    block = std::min<qreal>(block, inner);
    // For example, a 300 px block starts at (440 − 300) / 2 = 70.
    s.tipsLeft = (cardWidth - block) / 2.0;
    // Starts with the top padding and the two gaps between three rows; the row heights are added
    // below.
    int tipsHeight = tipsTopPadding + 2 * tipSpacing;
    for (std::size_t i = 0; i < tips.size(); ++i) {
        // For example, a 368 px block with a 100 px key leaves 368 − 20 − 20 − 100 = 228 px for
        // the description.
        s.textWidth[i] = block - symbolWidth - 2 * tipSpacing - s.keyWidth[i];
        // The 1000 px height only bounds the measurement; with word wrap, boundingRect reports the
        // height of the wrapped text.
        const QRect wrapped = textMetrics.boundingRect(QRect(0, 0, static_cast<int>(s.textWidth[i]), 1000),
                                                       Qt::TextWordWrap, tips[i].description);
        // A row is as tall as its tallest part and never shorter than the 20 px symbol box.
        s.rowHeight[i] = std::max({symbolWidth, keyMetrics.height(), wrapped.height()});
        tipsHeight += s.rowHeight[i];
    }
    s.height = {iconSize,
                waveHeight,
                QFontMetrics(titleFont()).height(),
                QFontMetrics(taglineFont()).height(),
                tipsHeight,
                buttonTopPadding + buttonHeight};
    // Five 16 px gaps separate the six elements.
    int total = spacing * 5;
    for (int h : s.height)
        total += h;
    // Centres the stack inside the padding. For example, a total of 400 starts at 36 + (468 − 400)
    // / 2 = 70; a total above 468 starts at the padding.
    int y = padding + std::max(0, (cardHeight - 2 * padding - total) / 2);
    // Each top is the previous top plus that element's height plus a 16 px gap.
    for (std::size_t i = 0; i < s.top.size(); ++i) {
        s.top[i] = y;
        y += s.height[i] + spacing;
    }
    return s;
}

}  // namespace

WelcomeView::WelcomeView(DefaultsStore& store, Scheduler& scheduler, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), store_(store), scheduler_(scheduler), onDone_(std::move(onDone)) {
    setFixedSize(cardWidth, cardHeight);
    // Only the rounded plate that paintEvent draws is opaque; the corners outside it stay
    // see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(Look::body());

    button_ = new QPushButton(QStringLiteral("Começar"), this);
    button_->setFont(Look::font(15));
    button_->setFixedHeight(buttonHeight);
    button_->setMinimumWidth(120);
    button_->setDefault(true);
    // The button starts invisible; nextFrame raises its opacity with the sixth element's progress.
    auto* fade = new QGraphicsOpacityEffect(button_);
    fade->setOpacity(0.0);
    button_->setGraphicsEffect(fade);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (onDone_)
            onDone_();
    });
    // Return and Enter click the start button wherever focus is inside the window.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button_, &QPushButton::click);
    }
    // Needs button_ to exist: it places the button from the stack built for the current label.
    layoutButton();

    // One clock for everything that moves: the reveal springs and the waveform.
    auto* frames = new QTimer(this);
    // A 16 ms interval gives about 60 frames a second.
    frames->setInterval(16);
    connect(frames, &QTimer::timeout, this, &WelcomeView::nextFrame);
    frames->start();

    // A new label changes the first tip's key width, and with it the tips block, the row wraps and
    // every later top, so the stack is rebuilt and the card repainted.
    connect(&store_, &DefaultsStore::changed, this, [this](const QString& key) {
        if (key == mainLabelKey) {
            layoutButton();
            update();
        }
    });
}

QString WelcomeView::mainLabel() const {
    // string() is empty both when the key is unset and when it holds a non-string, so either case
    // shows the fixed label.
    return store_.string(mainLabelKey).value_or(QStringLiteral("Shift + Super + D"));
}

// |sin| scaled to 22 plus 8 gives heights from 8 to 30 px, inside the 34 px waveHeight. Each
// capsule lags the previous one by 0.6 rad, so the peak travels along the row; at seconds 0,
// capsule 0 is 8 px tall.
qreal WelcomeView::barHeight(int i, double seconds) {
    return std::abs(std::sin(3.0 * seconds + 0.6 * i)) * 22.0 + 8.0;
}

void WelcomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show starts the reveal; hiding and showing the card again leaves the stages
    // where they are.
    if (revealStarted_)
        return;
    revealStarted_ = true;
    // Runs five coroutines side by side, each waiting its own delay from now and then setting
    // stage i + 1.
    for (int i = 0; i < 5; ++i)
        reveal(i);
}

QCoro::Task<> WelcomeView::reveal(int index) {
    // The view can be deleted during the sleep, for example when the card is dismissed, so it is
    // reached afterwards only through self, which is then null.
    QPointer<WelcomeView> self(this);
    Scheduler& scheduler = scheduler_;
    co_await scheduler.sleep(stageDelays.at(static_cast<std::size_t>(index)));
    if (self)
        self->setStage(index + 1);
}

qreal WelcomeView::progress(int element) const {
    // Reads element's tween at the scheduler's current time; at() throws for an element outside 0
    // to 5.
    return reveal_.at(static_cast<std::size_t>(element)).at(scheduler_.now());
}

void WelcomeView::setStage(int value) {
    stage_ = value;
    const AnimationCurve spring = AnimationCurve::spring(0.6, 0.68);
    for (std::size_t i = 0; i < threshold.size(); ++i) {
        // Aims only elements whose threshold the stage has reached and whose target is not yet 1,
        // so a repeated or lower stage restarts no spring. For example, stage 2 starts the
        // waveform and the title together, while the icon keeps the spring it got at stage 1.
        if (stage_ >= threshold[i] && reveal_[i].target() != 1.0)
            reveal_[i].retarget(1.0, spring, scheduler_.now());
    }
    // Applies the change to the button and the screen at once instead of waiting for the next
    // tick.
    nextFrame();
}

void WelcomeView::nextFrame() {
    // Clamped because the spring can overshoot 1. The button is a child widget that paintEvent
    // does not draw, so it fades through its opacity effect.
    static_cast<QGraphicsOpacityEffect*>(button_->graphicsEffect())->setOpacity(std::clamp(progress(5), 0.0, 1.0));
    // Before stage 1, with no waveform, nothing visible changes, so idle ticks skip the repaint;
    // from then on every tick repaints, which keeps the waveform moving.
    if (progress(1) > 0.0 || stage_ > 0)
        update();
}

void WelcomeView::layoutButton() {
    stack_ = stackLayout(mainLabel());
    // The size hint plus 24 px, never narrower than the 120 px minimum.
    const int w = std::max(button_->minimumWidth(), button_->sizeHint().width() + 24);
    // Centred across the card, 8 px below the top of the button's element.
    button_->setGeometry((cardWidth - w) / 2, stack_.top[5] + buttonTopPadding, w, buttonHeight);
}

void WelcomeView::mousePressEvent(QMouseEvent* event) {
    // Remembers where the press lies relative to the window frame, so dragging the frameless card
    // keeps that point under the cursor.
    dragOffset_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void WelcomeView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        window()->move(event->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

void WelcomeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // The card: a light translucent plate with a faint white rim.
    QPainterPath card;
    // Inset by half a pixel so the 1 px rim falls wholly inside the widget.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
    p.fillPath(card, QColor(246, 246, 249, 240));
    p.setPen(QPen(QColor(255, 255, 255, 51), 1));
    p.drawPath(card);

    const Stack& s = stack_;
    std::array<qreal, 6> at{};
    for (std::size_t i = 0; i < at.size(); ++i)
        at[i] = progress(static_cast<int>(i));
    // shown clamps progress for opacity. slide uses the raw progress: an element at progress 0
    // sits 10 px low, and an overshoot above 1 lifts it slightly above its place until the spring
    // settles.
    const auto shown = [&at](int e) { return std::clamp(at[static_cast<std::size_t>(e)], 0.0, 1.0); };
    const auto slide = [&at](int e) { return 10.0 * (1.0 - at[static_cast<std::size_t>(e)]); };
    const qreal cx = width() / 2.0;

    // 1. Icon, popping in from 0.45 of its size with a blue glow below it.
    if (at[0] > 0.0) {
        // Progress 0 draws the icon at 0.45 of its size; progress 1 draws it at full size.
        const qreal scale = 0.45 + 0.55 * at[0];
        const QPointF centre(cx, s.top[0] + iconSize / 2.0);
        p.save();
        QRadialGradient glow(centre + QPointF(0, 10), iconSize / 2.0 + 32);
        glow.setColorAt(0.55, BarContent::faded(BarContent::blue(), 0.45 * shown(0)));
        glow.setColorAt(1.0, BarContent::faded(BarContent::blue(), 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.setOpacity(shown(0));
        // Scales about the centre: the origin moves there, scales, and moves back, so the glow and
        // the icon grow from their middle.
        p.translate(centre);
        p.scale(scale, scale);
        p.translate(-centre);
        p.drawEllipse(centre + QPointF(0, 10), iconSize / 2.0 + 32, iconSize / 2.0 + 32);
        // Rebuilds the cached icon when none exists yet or when the window's pixel ratio has
        // changed, for example on another screen.
        if (icon_.isNull() || icon_.devicePixelRatio() != devicePixelRatioF())
            icon_ = Look::appIcon(iconSize, devicePixelRatioF());
        p.drawPixmap(QPointF(centre.x() - iconSize / 2.0, centre.y() - iconSize / 2.0), icon_);
        p.restore();
    }

    // 2. Waveform: nine gradient capsules, a wave travelling along them.
    if (at[1] > 0.0) {
        p.save();
        p.setOpacity(shown(1));
        // Seconds for barHeight, shifted by a fixed offset onto the reference clock it takes.
        const double t = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
        // Nine 5 px capsules with eight 5 px gaps make 85 px; capsule i starts 10·i px from the
        // row's left edge.
        const qreal rowWidth = 9 * 5 + 8 * 5;
        const qreal mid = s.top[1] + waveHeight / 2.0;
        const auto colours = BarContent::brand();
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 9; ++i) {
            const qreal h = barHeight(i, t);
            const QRectF bar(cx - rowWidth / 2 + i * 10, mid - h / 2, 5, h);
            QLinearGradient fill(bar.topLeft(), bar.bottomLeft());
            fill.setColorAt(0.0, colours[0]);
            fill.setColorAt(0.5, colours[1]);
            fill.setColorAt(1.0, colours[2]);
            p.setBrush(fill);
            p.drawPath(BarSymbols::capsule(bar));
        }
        p.restore();
    }

    // 3 and 4. Title and tagline, rising 10 px into place.
    p.save();
    p.setOpacity(shown(2));
    p.setFont(titleFont());
    p.setPen(Look::label());
    p.drawText(QRectF(0, s.top[2] + slide(2), width(), s.height[2]), Qt::AlignCenter, QStringLiteral("Zuvo"));
    p.setOpacity(shown(3));
    p.setFont(taglineFont());
    p.setPen(Look::secondary());
    p.drawText(QRectF(0, s.top[3] + slide(3), width(), s.height[3]), Qt::AlignCenter, tagline);
    p.restore();

    // 5. Tips: a left-aligned block, centred as a whole.
    if (at[4] > 0.0) {
        p.save();
        p.setOpacity(shown(4));
        // The tips block slides as one piece. Rows advance by their height plus a gap, matching
        // how stackLayout summed tipsHeight.
        qreal y = s.top[4] + tipsTopPadding + slide(4);
        for (std::size_t i = 0; i < s.tips.size(); ++i) {
            const qreal h = s.rowHeight[i];
            qreal x = s.tipsLeft;
            // Symbol, key and text each get the full row height and are centred vertically in it.
            drawSymbol(p, QRectF(x, y, symbolWidth, h), s.tips[i].symbol, Look::accent());
            x += symbolWidth + tipSpacing;
            p.setFont(tipKeyFont());
            p.setPen(Look::label());
            p.drawText(QRectF(x, y, s.keyWidth[i] + 1, h), Qt::AlignVCenter, s.tips[i].key);
            x += s.keyWidth[i] + tipSpacing;
            p.setFont(tipTextFont());
            p.setPen(Look::secondary());
            p.drawText(QRectF(x, y, s.textWidth[i], h), Qt::AlignVCenter | Qt::TextWordWrap, s.tips[i].description);
            y += h + tipSpacing;
        }
        p.restore();
    }
}

WelcomeWindow::WelcomeWindow(DefaultsStore& store,
                             Scheduler& scheduler,
                             std::function<void()> onDone,
                             const WindowHints* hints)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Zuvo"));
    setFixedSize(cardWidth, cardHeight);
    // Transparent pixels need a compositor; without one they come out black, so the window
    // is then cut to the card's rounded shape instead.
    if (!hints || hints->compositorActive()) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        QPainterPath card;
        card.addRoundedRect(QRectF(0, 0, cardWidth, cardHeight), cardRadius, cardRadius);
        // The mask is a pixel region built from the rounded rectangle's polygon, so the card's
        // edges are hard pixels rather than blended ones.
        setMask(QRegion(card.toFillPolygon().toPolygon()));
    }
    // The view fills the window without margins, so both are 440 × 540.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new WelcomeView(store, scheduler, std::move(onDone), this);
    layout->addWidget(view_);
}

Welcome::Welcome(DefaultsStore& store, Scheduler& scheduler, const WindowHints* hints, QObject* parent)
    : QObject(parent), store_(store), scheduler_(scheduler), hints_(hints) {
    // With no hints given, it creates its own and keeps them in ownHints_ for as long as this
    // Welcome lives.
    if (hints_ == nullptr) {
        ownHints_ = std::make_unique<X11WindowHints>();
        hints_ = ownHints_.get();
    }
}

Welcome::~Welcome() {
    // The window has no parent, so nothing else deletes the tracked one. The QPointer is null if
    // the window is already gone, and deleting null does nothing.
    delete window_.data();
}

void Welcome::showWelcome() {
    // Called from a menu, never from inside the card, so the old card can go at once.
    delete window_.data();
    // The callbacks below hold a guarded pointer and do nothing once this Welcome is gone.
    QPointer<Welcome> self(this);
    auto* window = new WelcomeWindow(
        store_, scheduler_,
        [self] {
            // The start button takes the closeWelcome path, which marks the card as seen.
            if (self)
                self->closeWelcome();
        },
        hints_);
    // Esc puts the card away as a close button would: it is not marked as seen.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [self] {
        if (self)
            self->dismissWelcome();
    });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Places the window's centre on the centre of the screen's available area.
        QPoint at = area.center() - window->rect().center();
        // Taller than the area: its top stays inside, where it can be dragged from.
        at.setY(std::max(at.y(), area.top()));
        window->move(at);
    }
    // Fully transparent before showing, so the fade-in below starts from nothing.
    window->setWindowOpacity(0.0);
    window_ = window;
    window->show();
    window->raise();
    // Raising and activating puts the card on top and gives it focus; its window-context shortcuts
    // for Return, Enter and Esc fire only while it is active.
    window->activateWindow();

    // Parented to the window and deleted when stopped, so it is freed after 350 ms, or together
    // with the window if the window goes first.
    auto* fadeIn = new QPropertyAnimation(window, "windowOpacity", window);
    fadeIn->setDuration(350);
    fadeIn->setEndValue(1.0);
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
}

void Welcome::closeWelcome() {
    // Written to the persistent layer, which saves the file and emits changed for "welcomed".
    store_.setBool(QStringLiteral("welcomed"), true);
    dismissWelcome();
}

void Welcome::dismissWelcome() {
    if (!window_)
        return;
    QPointer<WelcomeWindow> window = window_;
    // Clears window_ first so window() reports null at once and a repeated call returns early;
    // from here only the local pointer holds the closing window.
    window_.clear();

    auto* fadeOut = new QPropertyAnimation(window, "windowOpacity", window);
    // The 250 ms fade ends before the 300 ms wait in closeLater, so the window is deleted only
    // after it has faded.
    fadeOut->setDuration(250);
    fadeOut->setEndValue(0.0);
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
    // Not awaited: the fade and the deletion run on their own after this returns.
    closeLater(window);
}

QCoro::Task<> Welcome::closeLater(QPointer<WelcomeWindow> window) {
    co_await scheduler_.sleep(std::chrono::milliseconds(300));
    // After the wait the pointer is null if something else has already deleted the window, and
    // deleting null does nothing.
    delete window.data();
}
