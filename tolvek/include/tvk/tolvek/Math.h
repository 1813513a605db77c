#pragma once

// The single-precision math types used at every boundary of the collision library
// (and of the physics library built on it), brought into namespace tvk.
#include <vectormath_aos.h>

namespace tvk {

using Vectormath::Aos::Matrix3;
using Vectormath::Aos::Matrix4;
using Vectormath::Aos::Point3;
using Vectormath::Aos::Quat;
using Vectormath::Aos::Vector3;
using Vectormath::Aos::Vector4;

} // namespace tvk
