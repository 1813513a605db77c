#pragma once

// Widening of the single-precision motion types to the double-precision Eigen types in
// which covariances and Jacobians are computed.
#include <tvk/MathTypes.h>

#include <Eigen/Geometry>

namespace tvk {

inline Eigen::Vector3d toEigen(const Vector3& v)
{
    return Eigen::Vector3d(v.getX(), v.getY(), v.getZ());
}

inline Matrix3d toEigen(const Matrix3& m)
{
    Matrix3d result;
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            result(row, col) = m.getElem(col, row);
        }
    }
    return result;
}

/// The rotation matrix of the unit quaternion q, computed in double precision.
inline Matrix3d rotationMatrix(const Quat& q)
{
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ()).toRotationMatrix();
}

} // namespace tvk
