#pragma once

// The statistical linearisation of a contact's strength over a component. Every contact's
// strength is a ramp, max(0, r), of one scalar r: a penalty force is the stiffness times the
// ramp of the depth, an impulse (and a plane's mirror) the ramp of the approach speed along
// the normal. Over the component the ramp is fitted as E[max(0, r)] + P(r > 0) (r(x) − r̄),
// and the rest of its variance enters as noise: a member whose depth or approach has the
// other sign than the mean's gets no force or impulse, where the ramp's plain linearisation
// would push or pull it. Where the k-σ range of r is on one side, this is the plain law.
#include "step/ContactStatistics.h"

namespace tvk {
namespace mixture {

/// The fitted ramp of one contact's strength (r in m for a depth, m/s for an approach speed).
struct RampFit {
    double mean = 0.0;     ///< E[max(0, r)], scaled
    double slope = 0.0;    ///< P(r > 0), scaled
    double centre = 0.0;   ///< r̄: r at the component's mean, where the fit is anchored
    double residual = 0.0; ///< the variance the linear fit leaves, scaled twice (the noise's)
};

/// The ramp of r over the component, r̄ = `centre` at its mean, with the moments taken at r's
/// mean over the component `expected` (where r is curved over the component it differs from
/// r̄) and standard deviation `sigma`; the strength is the ramp times `scale`.
inline RampFit rampFit(double centre, double expected, double sigma, double scale)
{
    const RampMoments moments = rampMoments(expected, sigma);
    return RampFit{scale * moments.mean, scale * moments.slope, centre, scale * scale * moments.residualVariance};
}

/// The ramp of an r that is straight over the component (its mean is r̄).
inline RampFit rampFit(double centre, double sigma, double scale)
{
    return rampFit(centre, centre, sigma, scale);
}

/// The fitted ramp at r(x) = `argument`: E[max(0, r)] + P(r > 0) (r(x) − r̄).
template <typename Scalar>
Scalar rampValue(const RampFit& ramp, const Scalar& argument)
{
    return ramp.mean + ramp.slope * (argument - ramp.centre);
}

} // namespace mixture
} // namespace tvk
