#pragma once

// Rotations in double precision: unit quaternions and rotation vectors (the vector's
// direction is the axis, its length the angle in rad).
#include <tvk/MathTypes.h>

#include <Eigen/Geometry>

#include <cmath>

namespace tvk {
namespace ensemble {

inline Eigen::Quaterniond widen(const Quat& q)
{
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
}

/// exp(v / 2): the unit quaternion of the rotation by |v| about v / |v|.
inline Eigen::Quaterniond quaternionOfRotationVector(const Eigen::Vector3d& v)
{
    const double angle = v.norm();
    if (angle == 0.0) {
        return Eigen::Quaterniond::Identity();
    }
    return Eigen::Quaterniond(Eigen::AngleAxisd(angle, v / angle));
}

/// The rotation vector of the unit quaternion q, of angle in [0, π]: 2 log q, taken on the
/// hemisphere w ≥ 0.
inline Eigen::Vector3d rotationVectorOf(const Eigen::Quaterniond& q)
{
    const double sign = q.w() < 0.0 ? -1.0 : 1.0;
    const Eigen::Vector3d axis = sign * q.vec();
    const double sinHalf = axis.norm();
    if (sinHalf == 0.0) {
        return Eigen::Vector3d::Zero();
    }
    const double angle = 2.0 * std::atan2(sinHalf, sign * q.w());
    return axis * (angle / sinHalf);
}

} // namespace ensemble
} // namespace tvk
