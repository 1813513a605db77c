#pragma once

// The matrices with which the spread responses grow velocity covariances across a
// direction of motion, double precision.
#include <tvk/MathTypes.h>

#include <Eigen/Core>

namespace tvk {

/// I − u uᵀ with u the unit vector along `direction` (widened to double before it is
/// normalised): the projector onto the plane across the direction. The zero vector gives
/// the identity.
inline Matrix3d projectorAcross(const Vector3& direction)
{
    Eigen::Vector3d u(direction.getX(), direction.getY(), direction.getZ());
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

} // namespace tvk
