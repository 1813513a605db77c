#pragma once

// Math types of the physics library: single-precision Vectormath types for motion state
// (from the collision library's boundary) and double-precision Eigen matrices for every
// covariance and Jacobian.
#include <tvk/tolvek/Math.h>

#include <Eigen/Core>

namespace tvk {

using Matrix3d = Eigen::Matrix3d;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
using Matrix12d = Eigen::Matrix<double, 12, 12>;

} // namespace tvk
