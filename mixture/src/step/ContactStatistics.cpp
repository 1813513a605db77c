#include "step/ContactStatistics.h"

#include "gaussian/NormalDistribution.h"

#include <algorithm>
#include <cmath>

namespace tvk {
namespace mixture {
namespace {

// Above this many steps of spread the crossing instants are uniform modulo dt to within a
// relative 2 exp(−2π² · 0.75²) ≈ 3e-5 (Poisson summation): the delay's limit moments serve.
constexpr double UniformSpread = 0.75;
// Windows beyond this many standard deviations carry less than 1e-9 of the mass.
constexpr double WindowReach = 6.0;

} // namespace

DetectionDelay detectionDelay(double crossingMean, double crossingSigma, double dt)
{
    DetectionDelay delay;
    // The window of the mean: crossings in [(j − 1) dt, j dt) are detected at j dt.
    const double meanWindow = std::floor(crossingMean / dt) + 1.0;
    const double meanDelay = meanWindow * dt - crossingMean;
    delay.mean = meanDelay;
    if (!(crossingSigma > 0.0)) {
        return delay;
    }
    if (crossingSigma > UniformSpread * dt) {
        delay.mean = 0.5 * dt;
        delay.meanShift = 0.5 * dt - meanDelay;
        delay.variance = dt * dt / 12.0;
        delay.slope = 0.0;
        return delay;
    }

    // With s = t − crossingMean ~ N(0, σ²): on window j, τ − τ̄ = (j − j̄) dt − s. Each window
    // boundary's Φ and φ serve the windows on both of its sides.
    const double sigma = crossingSigma;
    const int reach = static_cast<int>(std::ceil(WindowReach * sigma / dt)) + 1;
    double shift = 0.0;        // E[τ − τ̄]
    double secondMoment = 0.0; // E[(τ − τ̄)²]
    double covariance = 0.0;   // E[s (τ − τ̄)]
    double lower = ((meanWindow - reach - 1.0) * dt - crossingMean) / sigma;
    double cdfLower = standardNormalCdf(lower);
    double densityLower = standardNormalDensity(lower);
    for (int offset = -reach; offset <= reach; ++offset) {
        const double upper = ((meanWindow + offset) * dt - crossingMean) / sigma;
        const double cdfUpper = standardNormalCdf(upper);
        const double densityUpper = standardNormalDensity(upper);
        const double mass = cdfUpper - cdfLower;
        const double first = sigma * (densityLower - densityUpper);                               // E[s 1]
        const double second = sigma * sigma * (mass + lower * densityLower - upper * densityUpper); // E[s² 1]
        const double step = offset * dt;
        shift += step * mass - first;
        secondMoment += step * step * mass - 2.0 * step * first + second;
        covariance += step * first - second;
        lower = upper;
        cdfLower = cdfUpper;
        densityLower = densityUpper;
    }
    delay.meanShift = shift;
    delay.mean = meanDelay + shift;
    delay.variance = std::max(0.0, secondMoment - shift * shift);
    delay.slope = covariance / (sigma * sigma);
    return delay;
}

RampMoments rampMoments(double mean, double sigma)
{
    RampMoments moments;
    if (!(sigma > 0.0)) {
        moments.mean = std::max(0.0, mean);
        moments.slope = mean > 0.0 ? 1.0 : 0.0;
        return moments;
    }
    const double z = mean / sigma;
    const double cdf = standardNormalCdf(z);
    const double density = standardNormalDensity(z);
    moments.mean = mean * cdf + sigma * density;
    moments.slope = cdf;
    const double meanSquare = (mean * mean + sigma * sigma) * cdf + mean * sigma * density;
    const double variance = meanSquare - moments.mean * moments.mean;
    moments.residualVariance = std::max(0.0, variance - cdf * cdf * sigma * sigma);
    return moments;
}

} // namespace mixture
} // namespace tvk
