// Vector3, Point3 and Vector4: three- and four-element single-precision vectors and points.
#ifndef VECTORMATH_VECTOR_H
#define VECTORMATH_VECTOR_H

#include <functional>

#include "vectormath/elements.h"
#include "vectormath/vector_space.h"

namespace Vectormath {
namespace Aos {

class Point3;
class Quat;

/// A direction or displacement in 3-D space: the floats x, y, z, in that order.
class Vector3 : public detail::VectorSpace<Vector3, 3> {
public:
    /// The zero vector.
    Vector3() = default;
    Vector3(float x, float y, float z) : VectorSpace(x, y, z) {}
    /// All three elements set to scalar.
    explicit Vector3(float scalar) : VectorSpace(scalar, scalar, scalar) {}
    /// The displacement from the origin to point.
    explicit Vector3(const Point3& point);

    static Vector3 xAxis() { return Vector3(1.0f, 0.0f, 0.0f); }
    static Vector3 yAxis() { return Vector3(0.0f, 1.0f, 0.0f); }
    static Vector3 zAxis() { return Vector3(0.0f, 0.0f, 1.0f); }
};

/// A position in 3-D space: the floats x, y, z, in that order. Points differ from vectors
/// in their arithmetic: a point minus a point is a vector, a point plus a vector a point.
class Point3 : public detail::FloatTuple<Point3, 3> {
public:
    /// The origin.
    Point3() = default;
    Point3(float x, float y, float z) : FloatTuple(x, y, z) {}
    /// All three coordinates set to scalar.
    explicit Point3(float scalar) : FloatTuple(scalar, scalar, scalar) {}
    /// The point reached from the origin by the displacement v.
    explicit Point3(const Vector3& v) : FloatTuple(v.getX(), v.getY(), v.getZ()) {}

    /// The displacement from p to this point.
    Vector3 operator-(const Point3& p) const {
        return detail::zipElems<Vector3>(*this, p, std::minus<>());
    }
    Point3 operator+(const Vector3& v) const {
        return detail::zipElems<Point3>(*this, v, std::plus<>());
    }
    Point3 operator-(const Vector3& v) const {
        return detail::zipElems<Point3>(*this, v, std::minus<>());
    }
    Point3& operator+=(const Vector3& v) { return *this = *this + v; }
    Point3& operator-=(const Vector3& v) { return *this = *this - v; }
};

inline Vector3::Vector3(const Point3& point) : VectorSpace(point.getX(), point.getY(), point.getZ()) {}

/// Four floats x, y, z, w, in that order: a homogeneous vector (w = 0) or point (w = 1),
/// or a matrix column.
class Vector4 : public detail::VectorSpace<Vector4, 4> {
public:
    /// The zero vector.
    Vector4() = default;
    Vector4(float x, float y, float z, float w) : VectorSpace(x, y, z, w) {}
    /// All four elements set to scalar.
    explicit Vector4(float scalar) : VectorSpace(scalar, scalar, scalar, scalar) {}
    Vector4(const Vector3& xyz, float w) : VectorSpace(xyz.getX(), xyz.getY(), xyz.getZ(), w) {}
    /// The homogeneous form of point: (x, y, z, 1).
    explicit Vector4(const Point3& point) : Vector4(Vector3(point), 1.0f) {}
    /// The quaternion's x, y, z, w.
    explicit Vector4(const Quat& q);

    Vector3 getXYZ() const { return Vector3(getX(), getY(), getZ()); }
    Vector4& setXYZ(const Vector3& xyz) { return setX(xyz.getX()).setY(xyz.getY()).setZ(xyz.getZ()); }
};

/// The right-handed cross product: cross(xAxis, yAxis) = zAxis.
inline Vector3 cross(const Vector3& a, const Vector3& b) {
    return Vector3(a.getY() * b.getZ() - a.getZ() * b.getY(),
                   a.getZ() * b.getX() - a.getX() * b.getZ(),
                   a.getX() * b.getY() - a.getY() * b.getX());
}

/// Squared distance between two points.
inline float distSqr(const Point3& a, const Point3& b) { return lengthSqr(b - a); }

/// Distance between two points.
inline float dist(const Point3& a, const Point3& b) { return length(b - a); }

}  // namespace Aos
}  // namespace Vectormath

#endif  // VECTORMATH_VECTOR_H
