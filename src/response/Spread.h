#pragma once

// What the spread responses share: the opening of a contact from the bodies' position
// uncertainty, and the matrices with which they grow velocity covariances across a
// direction of motion (double precision).
#include "numeric/EigenConversions.h"
#include "numeric/NumericRoutines.h"

#include <tvk/MathTypes.h>

#include <Eigen/Core>

#include <cmath>

namespace tvk {

/// I − u uᵀ with u the unit vector along `direction` (widened to double before it is
/// normalised): the projector onto the plane across the direction. The zero vector gives
/// the identity.
inline Matrix3d projectorAcross(const Vector3& direction)
{
    Eigen::Vector3d u = toEigen(direction);
    if (u.squaredNorm() > 0.0) {
        u = u / u.norm();
    }
    return Matrix3d::Identity() - u * u.transpose();
}

/// The velocity block (rows and columns 3–5) of a 6 × 6 covariance.
inline Eigen::Block<Matrix6d, 3, 3> velocityBlock(Matrix6d& covariance)
{
    return covariance.block<3, 3>(3, 3);
}

/// The position block (rows and columns 0–2) of a 6 × 6 covariance.
inline Matrix3d positionBlock(const Matrix6d& covariance)
{
    return covariance.block<3, 3>(0, 0);
}

/// sin θ of a penalty contact between bodies at `positionA` and `positionB` whose position
/// uncertainty is held, of standard-deviation kind, in the position blocks of `covarianceA`
/// and `covarianceB`: tan θ = 3 (eA + eB) / r, with e each body's extent across `normal`
/// (the block's eigenvalues taken as semi-axes) and r the distance of the positions.
/// Zero extents give 0, even at r = 0. Single precision.
inline float penaltySpreadSine(const Vector3& normal, const Vector3& positionA,
                               const Matrix6d& covarianceA, const Vector3& positionB,
                               const Matrix6d& covarianceB)
{
    const float extentA = ellipsoidRadiusPerpendicular(normal, positionBlock(covarianceA), false);
    const float extentB = ellipsoidRadiusPerpendicular(normal, positionBlock(covarianceB), false);
    const float distance = Vectormath::Aos::length(positionB - positionA);
    return std::sin(std::atan2(3.0f * (extentA + extentB), distance));
}

} // namespace tvk
