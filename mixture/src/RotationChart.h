#pragma once

// Rigid-body components meet in one chart: each describes its orientation error δθ at its
// own orientation q, while the pieces that are split and merged together hold the rotation
// vector θ from a shared reference, q = exp(θ) ⊗ reference. Double precision.
#include <tvk/MathTypes.h>

#include <Eigen/Core>

#include <cmath>

namespace tvk {
namespace mixture {

// The left Jacobian of the rotation vector: exp(θ + dθ) = exp(J(θ) dθ) ⊗ exp(θ) to first
// order, J(θ) = I + (1 − cos φ) / φ² [θ]× + (φ − sin φ) / φ³ [θ]×², φ = |θ|.
inline Matrix3d leftJacobian(const Eigen::Vector3d& theta)
{
    const double angle = theta.norm();
    Matrix3d cross;
    cross << 0.0, -theta.z(), theta.y(), theta.z(), 0.0, -theta.x(), -theta.y(), theta.x(), 0.0;
    if (!(angle > 1e-8)) {
        return Matrix3d::Identity() + 0.5 * cross;
    }
    const double a = (1.0 - std::cos(angle)) / (angle * angle);
    const double b = (angle - std::sin(angle)) / (angle * angle * angle);
    return Matrix3d::Identity() + a * cross + b * cross * cross;
}

// A component's covariance is of the orientation error δθ at its own orientation q; a piece's
// is of the rotation vector θ from the reference, q = exp(θ) ⊗ reference, where δθ = J(θ) dθ.
// These carry a covariance from one to the other: to the piece's chart with J(θ)⁻¹, back
// with J(θ).
inline Matrix12d toChart(const Matrix12d& covariance, const Eigen::Vector3d& theta)
{
    Matrix12d result = covariance;
    const Matrix3d inverse = leftJacobian(theta).inverse();
    result.middleRows<3>(6) = (inverse * result.middleRows<3>(6)).eval();
    result.middleCols<3>(6) = (result.middleCols<3>(6) * inverse.transpose()).eval();
    return 0.5 * (result + result.transpose());
}

inline Matrix12d fromChart(const Matrix12d& covariance, const Eigen::Vector3d& theta)
{
    Matrix12d result = covariance;
    const Matrix3d jacobian = leftJacobian(theta);
    result.middleRows<3>(6) = (jacobian * result.middleRows<3>(6)).eval();
    result.middleCols<3>(6) = (result.middleCols<3>(6) * jacobian.transpose()).eval();
    return 0.5 * (result + result.transpose());
}

} // namespace mixture
} // namespace tvk
