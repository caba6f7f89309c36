/*
 * Works out how far an animated value has moved along an immediate, ease-out or spring curve, and
 * a Tween uses that to blend from a start value to a target over time. retarget takes the value
 * shown at that moment as the new start, so a change in mid-flight goes on without a jump. Once
 * the elapsed time passes the curve's settle time, at returns the target exactly.
 */
#include "interface/Animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The standard ease-out timing curve, a cubic Bézier through (0, 0), (0, 0), (0.58, 1), (1, 1):
// solve x(s) = t for the curve parameter s, then return y(s).
double easeOutAt(double t) {
    constexpr double x1 = 0.0, x2 = 0.58;
    auto bezier = [](double a, double b, double s) {
        return 3 * (1 - s) * (1 - s) * s * a + 3 * (1 - s) * s * s * b + s * s * s;
    };
    double lo = 0, hi = 1, s = t;
    // Bisection: 40 halvings shrink [0, 1] to about 1e-12, and x(s) only rises for these control
    // points.
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (bezier(x1, x2, s) < t)
            lo = s;
        else
            hi = s;
    }
    return bezier(0.0, 1.0, s);
}

}  // namespace

double AnimationCurve::progress(double t) const {
    if (t <= 0)
        return kind == Kind::none ? 1 : 0;
    switch (kind) {
        case Kind::none:
            return 1;
        case Kind::easeOut:
            return t >= duration ? 1 : easeOutAt(t / duration);
        case Kind::spring: {
            // A damped oscillator released from rest at distance 1 from its target.
            const double omega = 2 * std::numbers::pi / response;
            // Kept below 1 so omegaD stays positive. For example, response 0.5 s gives omega ≈
            // 12.57 rad/s.
            const double zeta = std::clamp(damping, 0.0, 0.999);
            const double omegaD = omega * std::sqrt(1 - zeta * zeta);
            const double decay = std::exp(-zeta * omega * t);
            return 1 - decay * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
        }
    }
    return 1;
}

double AnimationCurve::settleTime() const {
    switch (kind) {
        case Kind::none:
            return 0;
        case Kind::easeOut:
            return duration;
        case Kind::spring: {
            // Until the envelope is within a thousandth of the distance.
            const double omega = 2 * std::numbers::pi / response;
            // The envelope e^(-zeta·omega·t) reaches 1/1000 at t = ln 1000 / (zeta·omega). For
            // response 0.5 and damping 0.5 that is 6.91 / 6.28 ≈ 1.1 s. The 0.05 floor keeps it
            // finite.
            return std::log(1000.0) / (std::clamp(damping, 0.05, 1.0) * omega);
        }
    }
    return 0;
}

void Tween::retarget(double target, const AnimationCurve& curve, TimePoint now) {
    if (curve.kind == AnimationCurve::Kind::none) {
        from_ = to_ = target;
        curve_ = curve;
        return;
    }
    // The same target keeps the running animation's start and curve.
    if (target == to_)
        return;
    from_ = at(now);
    to_ = target;
    start_ = now;
    curve_ = curve;
}

double Tween::at(TimePoint now) const {
    if (!running(now))
        return to_;
    return from_ + (to_ - from_) * curve_.progress(Scheduler::secondsBetween(start_, now));
}

bool Tween::running(TimePoint now) const {
    return from_ != to_ && Scheduler::secondsBetween(start_, now) < curve_.settleTime();
}
