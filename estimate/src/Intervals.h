#pragma once

// Error bars from per-member contributions: a figure is the mean of its members'
// contributions ψ_k (to first order), so its standard error comes from their spread, member
// by member for independent draws, and from the spread of the replicates' means for
// quasi-random ones (the points of one replicate are not independent; replicates are).
#include <tvk/Estimate.h>

#include <cstdint>
#include <vector>

namespace tvk {
namespace estimate {

/// How the members of an estimate are grouped.
struct Sampling {
    bool quasiRandom = false;
    std::uint64_t replicateSize = 1; ///< quasi-random: members per replicate
    int fitted = 0;                  ///< coefficients fitted on the members (lose degrees of freedom)
};

/// A figure's standard error and the degrees of freedom of its t-interval.
struct Spread {
    double standardError = 0.0;
    double degreesOfFreedom = 1.0;
    double memberVariance = 0.0; ///< variance of ψ over the members
};

/// The spread of the mean of `contributions` (n ≥ 2; quasi-random: whole replicates, ≥ 2).
Spread spreadOf(const std::vector<double>& contributions, const Sampling& sampling);

/// The 0.975 quantile of Student's t with `degreesOfFreedom` (≥ 1, not necessarily whole).
double studentQuantile(double degreesOfFreedom);

/// value ± t · standard error.
EstimateFigure intervalFigure(double value, const Spread& spread, double explained);

/// A probability's figure: the Wilson score interval at z = t for the effective number of
/// members p̂ (1 − p̂) / se² (n itself where p̂ is 0 or 1), which stays inside [0, 1] and is
/// the plain Wilson interval for independent members without control. A standard error is
/// never taken below 1/n: an estimate whose members all agreed with the linear prediction
/// still carries the chance of a disagreement that none of them showed.
EstimateFigure proportionFigure(double value, const Spread& spread, double explained, double members);

} // namespace estimate
} // namespace tvk
