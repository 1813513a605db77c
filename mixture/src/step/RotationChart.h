#pragma once

// The frames of a rigid body's orientation error, and the chart in which its components meet.
//
// The records, the components and the end-state map keep the orientation error in the body
// frame, as the world's sampled steps and the ensemble's draw do: a member's orientation is
// q ⊗ exp(δθ_b). The step models differentiate in the world frame, exp(δθ_w) ⊗ q; the two
// are one rotation apart, δθ_w = R(q) δθ_b, and the propagators change frame as a step
// starts and ends (toWorldFrame, toBodyFrame).
//
// Components are split and merged in one chart: the pieces hold the rotation vector θ from a
// shared reference, q = exp(θ) ⊗ reference, and their covariances are carried between the
// world-frame error at q and θ by the left Jacobian. Double precision.
#include <tvk/MathTypes.h>

#include <Eigen/Core>

#include <cmath>

namespace tvk {
namespace mixture {

// L M Rᵀ for L = diag(I, I, left, I) and R = diag(I, I, right, I): `left` acts on the
// orientation rows (6–8) of a 12 × 12 matrix over (δp, δv, δθ, δω), `right` on its
// orientation columns.
inline Matrix12d turnOrientationBlocks(const Matrix12d& matrix, const Matrix3d& left, const Matrix3d& right)
{
    Matrix12d result = matrix;
    result.middleRows<3>(6) = (left * result.middleRows<3>(6)).eval();
    result.middleCols<3>(6) = (result.middleCols<3>(6) * right.transpose()).eval();
    return result;
}

// A covariance of (δp, δv, δθ_b, δω) at orientation `rotation` (body to world) as one of
// (δp, δv, δθ_w, δω), and back.
inline Matrix12d toWorldFrame(const Matrix12d& covariance, const Matrix3d& rotation)
{
    return turnOrientationBlocks(covariance, rotation, rotation);
}

inline Matrix12d toBodyFrame(const Matrix12d& covariance, const Matrix3d& rotation)
{
    return turnOrientationBlocks(covariance, rotation.transpose(), rotation.transpose());
}

// A step's linear part from the world frame at `before` to the world frame at `after` as
// one from the body frame at the start to the body frame at the end: R(after)ᵀ on the
// orientation rows, R(before) on the orientation columns.
inline Matrix12d linearInBodyFrame(const Matrix12d& linear, const Matrix3d& before, const Matrix3d& after)
{
    return turnOrientationBlocks(linear, after.transpose(), before.transpose());
}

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
