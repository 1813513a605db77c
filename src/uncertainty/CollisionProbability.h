#pragma once

// The mathematics of the collision-probability queries: a position distributed normally
// and isotropically (standard deviation σ on each axis) against an interval, a box and a
// ball. Inputs and results in single precision; the stated intermediates in double.
#include <tvk/MathTypes.h>

namespace tvk {

/// Probability that a normal variable of `mean` and standard deviation `sigma` lies in
/// [lo, hi]. σ = 0 gives the limit: 1 for lo < mean < hi, 0 when both bounds lie on the
/// same side, 0.5 when a bound equals the mean.
float normalIntervalProbability(float lo, float hi, float mean, float sigma);

/// Product of the three axis probabilities of the box [loX, hiX] × [loY, hiY] × [loZ, hiZ]
/// for a variable with the same `mean` and `sigma` on every axis.
float boxProbability(float mean, float sigma, float loX, float hiX, float loY, float hiY,
                     float loZ, float hiZ);

/// Probability that a point distributed normally around `centre` with standard deviation
/// `sigma` per axis lies within distance `radius` of the origin: the distribution function
/// of the non-central chi distribution with three degrees of freedom. σ = 0, and a σ whose
/// square underflows single precision, give the limit: 1 inside, 0 outside, 0.5 exactly on
/// the surface. Where the distance, the radius or σ² overflow single precision the formula
/// is evaluated in double. Finite inputs with σ ≥ 0 and radius ≥ 0 give a result in
/// [0, 1]; NaN inputs give NaN.
float sphereProbability(const Vector3& centre, float radius, float sigma);

} // namespace tvk
