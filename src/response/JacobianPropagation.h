#pragma once

// Carrying covariances through the Jacobian of a contact law, double precision.
#include "response/Spread.h"

#include <tvk/MathTypes.h>

#include <Eigen/Core>

namespace tvk {

/// The joint covariance of independent parts: the blocks along the diagonal, in order,
/// zero elsewhere.
template <int Size, typename... Blocks>
Eigen::Matrix<double, Size, Size> blockDiagonal(const Blocks&... blocks)
{
    Eigen::Matrix<double, Size, Size> joint = Eigen::Matrix<double, Size, Size>::Zero();
    Eigen::Index offset = 0;
    const auto place = [&joint, &offset](const auto& block) {
        joint.block(offset, offset, block.rows(), block.cols()) = block;
        offset += block.rows();
    };
    (place(blocks), ...);
    return joint;
}

/// J Σ Jᵀ, the covariance of J x for x of covariance Σ, evaluated as (J Σ) Jᵀ.
template <typename Jacobian, typename Covariance>
Eigen::Matrix<double, Jacobian::RowsAtCompileTime, Jacobian::RowsAtCompileTime>
propagateCovariance(const Jacobian& jacobian, const Covariance& covariance)
{
    return (jacobian * covariance) * jacobian.transpose();
}

/// Adds to the velocity block (rows and columns 3–5) of `covariance` the covariance of
/// scale · x for x of covariance `added`: scale² · added.
inline void addScaledToVelocityBlock(Matrix6d& covariance, double scale, const Matrix3d& added)
{
    velocityBlock(covariance) += (scale * scale) * added;
}

} // namespace tvk
