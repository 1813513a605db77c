// Vectormath: header-only single-precision vector, point, quaternion and matrix types, in
// namespace Vectormath::Aos (array of structures: each value holds its own x, y, z, w).
//
//   Vector3, Point3, Vector4   vectormath/vector.h
//   Quat                       vectormath/quat.h
//   Matrix3, Matrix4           vectormath/matrix.h
//   per-element functions      vectormath/elements.h
//   dot, length, normalize     vectormath/vector_space.h
//
// Conventions: right-handed; matrices are column-major and act on column vectors (m * v);
// quaternions are stored x, y, z, w and a unit quaternion q rotates v to q v q*.
// Operations are evaluated in the order written in their comments, so results are the
// same bit for bit wherever floating-point contraction is off.
#ifndef VECTORMATH_AOS_H
#define VECTORMATH_AOS_H

#include "vectormath/elements.h"
#include "vectormath/vector_space.h"
#include "vectormath/vector.h"
#include "vectormath/quat.h"
#include "vectormath/matrix.h"

#endif  // VECTORMATH_AOS_H
