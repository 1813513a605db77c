/*
 * Turns per-member contributions into interval figures. spreadOf measures the standard error and
 * degrees of freedom of their mean. intervalFigure or proportionFigure then combine that Spread
 * with a value into an EstimateFigure whose width uses the t quantile from studentQuantile.
 */
#include "Intervals.h"

#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <cmath>

namespace tvk {
namespace estimate {

// Independent draws: se² = Σ(ψ − ψ̄)² / (n − 1 − fitted) / n, with degrees never below 1; n = 20
// and fitted 6 give 13 degrees. Quasi-random: the means of whole replicates are compared with the
// overall mean; n = 64 in replicates of 16 gives 4 replicates and 3 degrees.
Spread spreadOf(const std::vector<double>& contributions, const Sampling& sampling)
{
    const std::size_t n = contributions.size();
    double mean = 0.0;
    for (const double x : contributions) {
        mean += x;
    }
    mean /= static_cast<double>(n);
    double squares = 0.0;
    for (const double x : contributions) {
        squares += (x - mean) * (x - mean);
    }
    Spread spread;
    // Does not depend on fitted, so explainedShare compares raw member variances.
    spread.memberVariance = squares / static_cast<double>(n - 1);
    if (!sampling.quasiRandom) {
        const double degrees = std::max(1.0, static_cast<double>(n) - 1.0 - sampling.fitted);
        spread.standardError = std::sqrt(squares / degrees / static_cast<double>(n));
        spread.degreesOfFreedom = degrees;
        return spread;
    }
    const std::size_t size = sampling.replicateSize;
    const std::size_t replicates = n / size;
    double replicateSquares = 0.0;
    for (std::size_t r = 0; r < replicates; ++r) {
        double sum = 0.0;
        for (std::size_t i = 0; i < size; ++i) {
            sum += contributions[r * size + i];
        }
        const double deviation = sum / static_cast<double>(size) - mean;
        replicateSquares += deviation * deviation;
    }
    const double degrees = static_cast<double>(replicates) - 1.0;
    spread.standardError = std::sqrt(replicateSquares / degrees / static_cast<double>(replicates));
    spread.degreesOfFreedom = degrees;
    return spread;
}

double studentQuantile(double degreesOfFreedom)
{
    // Fewer than one degree is raised to one.
    const boost::math::students_t distribution(std::max(1.0, degreesOfFreedom));
    return boost::math::quantile(distribution, 0.975);
}

EstimateFigure intervalFigure(double value, const Spread& spread, double explained)
{
    EstimateFigure figure;
    figure.value = value;
    figure.standardError = spread.standardError;
    const double half = studentQuantile(spread.degreesOfFreedom) * spread.standardError;
    figure.low = value - half;
    figure.high = value + half;
    figure.explained = explained;
    return figure;
}

EstimateFigure proportionFigure(double value, const Spread& spread, double explained, double members)
{
    EstimateFigure figure;
    // A controlled mean can fall outside [0, 1]; the clamp keeps p̂ a probability.
    const double p = std::clamp(value, 0.0, 1.0);
    figure.value = p;
    figure.standardError = std::max(spread.standardError, 1.0 / members);
    figure.explained = explained;
    const double variance = p * (1.0 - p);
    // Effective members: p̂ = 0.5 with se 0.05 gives 0.25 / 0.0025 = 100.
    const double n = variance > 0.0 ? variance / (figure.standardError * figure.standardError) : members;
    const double z = studentQuantile(spread.degreesOfFreedom);
    const double z2 = z * z;
    const double centre = (p + z2 / (2.0 * n)) / (1.0 + z2 / n);
    const double half = z / (1.0 + z2 / n) * std::sqrt(variance / n + z2 / (4.0 * n * n));
    // At p̂ = 0 or 1 the score interval ends at p̂ itself; say so exactly, not up to rounding.
    figure.low = p == 0.0 ? 0.0 : std::max(0.0, centre - half);
    figure.high = p == 1.0 ? 1.0 : std::min(1.0, centre + half);
    return figure;
}

} // namespace estimate
} // namespace tvk
