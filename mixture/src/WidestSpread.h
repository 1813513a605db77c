#pragma once

// The largest eigenvalue of a symmetric positive semi-definite 3 × 3 matrix, cheaply: the
// propagators set a body's positionUncertainty from it after every step.
#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace tvk {
namespace mixture {

/// λmax of `m` (symmetric, positive semi-definite) by Newton's method on its characteristic
/// polynomial p(λ) = λ³ − c2 λ² + c1 λ − c0, started from the Gershgorin bound above λmax:
/// p is increasing and convex beyond λmax (its inflection, c2 / 3, is the mean eigenvalue),
/// so the iterates fall monotonically onto λmax. Stops once a step is below 1e-9 of λ
/// (single precision is what the result is stored in).
inline double largestEigenvalue(const Eigen::Matrix3d& m)
{
    const double c2 = m(0, 0) + m(1, 1) + m(2, 2);
    const double c1 = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0) + m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0) +
                      m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    const double c0 = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                      m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                      m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    double lambda = 0.0;
    for (int row = 0; row < 3; ++row) {
        lambda = std::max(lambda, std::abs(m(row, 0)) + std::abs(m(row, 1)) + std::abs(m(row, 2)));
    }
    if (!(lambda > 0.0)) {
        return 0.0;
    }
    for (int iteration = 0; iteration < 60; ++iteration) {
        const double value = ((lambda - c2) * lambda + c1) * lambda - c0;
        const double slope = (3.0 * lambda - 2.0 * c2) * lambda + c1;
        if (!(slope > 0.0) || !(value > 0.0)) {
            break;
        }
        const double step = value / slope;
        lambda -= step;
        if (step <= 1e-9 * lambda) {
            break;
        }
    }
    return std::max(lambda, 0.0);
}

} // namespace mixture
} // namespace tvk
