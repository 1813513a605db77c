#pragma once

// A three-vector of any scalar type (physics/Lanes.h), with the arithmetic of the library's
// single-precision Vector3 in the same order of operations: element by element for sums,
// differences, scaling and division (a true division per element), dot products added from
// left to right, (x·x' + y·y') + z·z'. So a block written on Vec3<float> rounds exactly as
// the same formula on Vector3.
#include "physics/Lanes.h"

#include <tvk/MathTypes.h>

#include <cmath>

namespace tvk {
namespace physics {

template <typename S>
struct Vec3 {
    S x;
    S y;
    S z;
};

template <typename S>
TVK_BLOCK Vec3<S> operator+(const Vec3<S>& a, const Vec3<S>& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

template <typename S>
TVK_BLOCK Vec3<S> operator-(const Vec3<S>& a, const Vec3<S>& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

template <typename S>
TVK_BLOCK Vec3<S> operator-(const Vec3<S>& v)
{
    return {-v.x, -v.y, -v.z};
}

/// Every element times s.
template <typename S>
TVK_BLOCK Vec3<S> operator*(const Vec3<S>& v, S s)
{
    return {v.x * s, v.y * s, v.z * s};
}

/// Every element divided by s.
template <typename S>
TVK_BLOCK Vec3<S> operator/(const Vec3<S>& v, S s)
{
    return {v.x / s, v.y / s, v.z / s};
}

/// (a.x b.x + a.y b.y) + a.z b.z.
template <typename S>
TVK_BLOCK S dot(const Vec3<S>& a, const Vec3<S>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

/// √dot(v, v).
template <typename S>
TVK_BLOCK S length(const Vec3<S>& v)
{
    using std::sqrt;
    return sqrt(dot(v, v));
}

/// The right-handed cross product, as Vectormath's.
template <typename S>
TVK_BLOCK Vec3<S> cross(const Vec3<S>& a, const Vec3<S>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

/// Element by element: a where the mask is set, b elsewhere.
template <typename M, typename S>
TVK_BLOCK Vec3<S> select(const M& mask, const Vec3<S>& a, const Vec3<S>& b)
{
    return {select(mask, a.x, b.x), select(mask, a.y, b.y), select(mask, a.z, b.z)};
}

/// Every element set to s.
template <typename S>
TVK_BLOCK Vec3<S> splat(S s)
{
    return {s, s, s};
}

/// The vector of another scalar type holding the same values (a broadcast for a batch).
template <typename S, typename T>
TVK_BLOCK Vec3<S> convert(const Vec3<T>& v)
{
    return {S(v.x), S(v.y), S(v.z)};
}

TVK_BLOCK Vec3<float> vec3(const Vector3& v)
{
    return {v.getX(), v.getY(), v.getZ()};
}

TVK_BLOCK Vector3 vector3(const Vec3<float>& v)
{
    return Vector3(v.x, v.y, v.z);
}

} // namespace physics
} // namespace tvk
