#pragma once

// The Wilson score interval of a binomial probability.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tvk {
namespace ensemble {

/// The 97.5 % quantile of the standard normal distribution: two-sided 95 % intervals.
constexpr double Z95 = 1.959963984540054;

struct Interval {
    double lower;
    double upper;
};

/// The 95 % Wilson score interval of the probability of an event seen `hits` times in
/// `trials` > 0: (p + z²/2n ± z √(p(1 − p)/n + z²/4n²)) / (1 + z²/n), p = hits / n, with the
/// ends exactly 0 for no hits and 1 for hits in every trial.
inline Interval wilsonInterval(std::uint64_t hits, std::uint64_t trials)
{
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(hits) / n;
    const double z2 = Z95 * Z95;
    const double denominator = 1.0 + z2 / n;
    const double centre = (p + z2 / (2.0 * n)) / denominator;
    const double half = Z95 * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n)) / denominator;
    return Interval{hits == 0 ? 0.0 : std::max(0.0, centre - half),
                    hits == trials ? 1.0 : std::min(1.0, centre + half)};
}

} // namespace ensemble
} // namespace tvk
