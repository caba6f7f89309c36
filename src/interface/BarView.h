#pragma once

#include "interface/Animation.h"
#include "interface/BarContent.h"
#include "session/AppState.h"

#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

// The floating button: a black pill at the bottom centre whose content shows the session's
// phase, and while recording a bubble above it with the live text. It turns clicks, gear
// clicks and drags into its callbacks and never changes the session itself.
class BarView final : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    // `state` is observed (held weakly); "output" is read from the settings store; `clock`
    // drives every animation and must outlive the view.
    BarView(AppState& state,
            Callback onTap,
            Callback onGear,
            Callback onDragChanged,
            Callback onDragEnded,
            const Scheduler& clock,
            QWidget* parent = nullptr);

    // Runs `change`; the view changes it causes travel along `curve`, unless they come with a
    // phase change, which always springs.
    void withAnimation(const AnimationCurve& curve, const std::function<void()>& change);

    // What is shown at the clock's current time, in the view's coordinates.
    QRectF pillRect() const;
    QPainterPath pillShape() const;
    // The gear's padded hit rectangle; empty while no gear is shown.
    QRectF gearRect() const;
    // Empty while no bubble is shown.
    QRectF bubbleRect() const;
    QString bubbleText() const { return shown_.phase == Phase::recording ? bubbleText_ : QString(); }
    double levelBarHeight(int index) const;
    // The loading label at the clock's current time (shown in phase loading only).
    BarContent::LoadingLabel loadingLabel() const;
    // The drawn parts (pill and bubble), for masks and input shapes.
    QRegion shapeRegion() const;
    // True while something on screen is moving, so frames are being drawn.
    bool animating() const { return frameTimer_.isActive(); }

    // A right click inside the pill; unset, the click does nothing.
    Callback onSecondaryClick;

    static constexpr double dragThreshold = 6;

Q_SIGNALS:
    // The pill or bubble moved or changed size.
    void shapeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Snapshot {
        Phase phase = Phase::loading;
        bool hovering = false;
        float level = 0;
        QString message;
        QString liveText;
        QString output;
    };
    struct Metrics {
        double padding = 0;
        double height = 0;
        double contentWidth = 0;
    };
    enum class Press { none, pill, gear };

    Snapshot read() const;
    Metrics metricsFor(const Snapshot& s) const;
    void scheduleCommit();
    void commit();
    void tick();
    void updateTimer();
    bool moving(Scheduler::TimePoint now) const;
    QRectF pillRectAt(Scheduler::TimePoint now) const;
    QRectF bubbleRectAt(const QRectF& pill) const;
    QRectF gearRectAt(const QRectF& pill) const;
    double contentLeft(const QRectF& pill) const;

    void paintBubble(class QPainter& p, const QRectF& rect) const;
    void paintContent(QPainter& p, const QRectF& pill, Scheduler::TimePoint now) const;
    void paintIdle(QPainter& p, double left, double midY, const QRectF& pill, Scheduler::TimePoint now) const;
    void paintLoading(QPainter& p, double left, double midY, Scheduler::TimePoint now) const;
    void paintGlow(QPainter& p, const QRectF& pill, Scheduler::TimePoint now) const;

    QPointer<AppState> state_;
    Callback onTap_, onGear_, onDragChanged_, onDragEnded_;
    const Scheduler& clock_;

    Snapshot shown_;
    bool committed_ = false;
    bool commitQueued_ = false;
    std::optional<AnimationCurve> pendingCurve_;
    QString bubbleText_;
    // bubbleText_ wrapped to the bubble's width, laid out when the live text changes.
    QTextLayout bubbleLayout_;

    Tween width_, height_, padding_, gearOpacity_, glowOpacity_;
    // The shown phase's content fades in while the capsule springs to its new size.
    Tween contentOpacity_{1};
    // The shown content's own width; it is laid out centred on the capsule.
    double contentWidth_ = 0;
    std::array<Tween, 9> bars_;

    QTimer frameTimer_;
    QRectF lastPill_, lastBubble_;

    Press press_ = Press::none;
    QPointF pressAt_;
    bool dragging_ = false;
};
