#pragma once

#include "platform/base/Scheduler.h"

#include <chrono>

// How a displayed value travels to a new target.
struct AnimationCurve {
    enum class Kind { none, easeOut, spring };
    Kind kind = Kind::none;
    double duration = 0;  // seconds (ease-out)
    double response = 0;  // seconds per undamped oscillation (spring)
    double damping = 1;   // damping fraction (spring)

    static AnimationCurve immediate() { return {}; }
    static AnimationCurve easeOut(double seconds) { return {Kind::easeOut, seconds, 0, 1}; }
    static AnimationCurve spring(double response, double damping) { return {Kind::spring, 0, response, damping}; }

    // Fraction of the way travelled `t` seconds after the start: 0 at the start, settling at 1.
    double progress(double t) const;
    // Seconds until the value is visually at rest.
    double settleTime() const;
};

// One animated number: the value shown at a given instant.
class Tween {
public:
    using TimePoint = Scheduler::TimePoint;

    explicit Tween(double value = 0) : from_(value), to_(value) {}

    // Starts travelling from the value shown at `now` to `target`; an immediate curve jumps.
    void retarget(double target, const AnimationCurve& curve, TimePoint now);
    double at(TimePoint now) const;
    double target() const { return to_; }
    bool running(TimePoint now) const;

private:
    double from_;
    double to_;
    TimePoint start_{};
    AnimationCurve curve_;
};
