#pragma once

// What a step's contacts do on average over a Gaussian component, for the two kinds of
// non-smoothness a discrete contact has: the quantised instant at which an impulse contact
// is detected, and the ramp of a penalty force that only pushes. Both depend on one scalar
// (a crossing time, a depth) that is normal over the component, so the averages are one-
// dimensional integrals in closed form. Double precision.

namespace tvk {
namespace mixture {

/// The delay τ from the instant a member's path crosses a contact surface to the step at
/// which the world detects the contact (its next grid time, strictly later: a step sees a
/// contact only once the centre has passed the surface), for crossing instants distributed
/// N(crossingMean, crossingSigma²) on a grid of step dt with a point at 0.
struct DetectionDelay {
    double mean = 0.0;      ///< E[τ] (s)
    double meanShift = 0.0; ///< E[τ] − τ(crossingMean): mean delay against the mean path's (s)
    double variance = 0.0;  ///< Var τ (s²)
    /// η = Cov(t, τ) / Var t: the slope of the best linear fit of τ to the crossing instant t.
    /// −1 when every member is detected at the same step (τ falls as t rises), 0 when the
    /// crossings spread over many steps (τ is then uniform on (0, dt] and independent of t).
    double slope = -1.0;
};

DetectionDelay detectionDelay(double crossingMean, double crossingSigma, double dt);

/// Moments of r = max(0, X) for X ~ N(mean, sigma²).
struct RampMoments {
    double mean = 0.0;             ///< E[r]
    double slope = 0.0;            ///< Cov(X, r) / Var X = Φ(mean / sigma)
    double residualVariance = 0.0; ///< Var r − slope² · sigma²: what the linear fit misses
};

RampMoments rampMoments(double mean, double sigma);

} // namespace mixture
} // namespace tvk
