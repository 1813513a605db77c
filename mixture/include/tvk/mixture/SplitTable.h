#pragma once

#include <tvk/mixture/Export.h>

#include <vector>

namespace tvk {

/// A split of the one-dimensional standard normal distribution into `count` normal
/// components: N(0, 1) ≈ Σ weights[i] · N(means[i], sigma²).
///
/// How it is made: (x_i, w_i) is the `count`-point Gauss–Hermite rule of the standard
/// normal (nodes and weights of the Golub–Welsch eigenproblem of the Hermite recurrence),
/// and for a spread s in (0, 1) the components are N(s · x_i, 1 − s²) with weights w_i. Any
/// s matches the moments of N(0, 1) exactly up to order 2 · count − 1 (the rule integrates
/// the polynomials of s x up to that degree, and the component variance 1 − s² makes up the
/// rest of the second moment). s decides how narrow the components are: the table takes
/// the narrowest components, sigma = √(1 − s²), whose mixture's distribution function stays
/// within `tolerance` of Φ everywhere (bisection on sigma to 1e-6; the largest difference is
/// taken over a grid of step 0.05 on [−6, 6]; it falls as sigma grows). For count 3 and
/// tolerance 0.01 that is sigma ≈ 0.67, means 0 and ±1.29, weights 2/3 and 1/6. Making a
/// table takes about a millisecond; a propagator makes its table once.
struct TVK_MIXTURE_API SplitTable {
    std::vector<double> weights; ///< sum to 1
    std::vector<double> means;   ///< in units of the split distribution's standard deviation
    double sigma = 1.0;          ///< every component's standard deviation, same units

    /// The table of `count` components (2 to 7) for `tolerance` in (0, 0.5). Throws
    /// std::invalid_argument naming the argument otherwise.
    static SplitTable make(unsigned count, double tolerance);

    /// Largest difference between the distribution function of the split and Φ, on the
    /// grid the construction uses.
    double distributionError() const;
};

} // namespace tvk
