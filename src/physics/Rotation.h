#pragma once

// Quaternions and 3 × 3 matrices of any scalar type (physics/Lanes.h), with the arithmetic of
// the library's single-precision Quat and Matrix3 in the same order of operations: rotation
// matrix of a unit quaternion, rotation of a vector, matrix times vector as the column sum
// ((c0 x + c1 y) + c2 z), matrix times matrix column by column.
#include "physics/Vec3.h"

namespace tvk {
namespace physics {

/// x i + y j + z k + w.
template <typename S>
struct Quaternion {
    S x;
    S y;
    S z;
    S w;
};

/// Three columns.
template <typename S>
struct Mat3 {
    Vec3<S> col0;
    Vec3<S> col1;
    Vec3<S> col2;
};

/// The conjugate (−x, −y, −z, w).
template <typename S>
TVK_BLOCK Quaternion<S> conjugate(const Quaternion<S>& q)
{
    return {-q.x, -q.y, -q.z, q.w};
}

/// The rotation matrix of the unit quaternion q: rotationMatrix(q) · v = rotate(q, v).
template <typename S>
TVK_BLOCK Mat3<S> rotationMatrix(const Quaternion<S>& q)
{
    const S x2 = q.x + q.x;
    const S y2 = q.y + q.y;
    const S z2 = q.z + q.z;
    const S xx2 = q.x * x2;
    const S yy2 = q.y * y2;
    const S zz2 = q.z * z2;
    const S xy2 = q.x * y2;
    const S xz2 = q.x * z2;
    const S yz2 = q.y * z2;
    const S wx2 = q.w * x2;
    const S wy2 = q.w * y2;
    const S wz2 = q.w * z2;
    const S one(1.0f);
    return {{one - yy2 - zz2, xy2 + wz2, xz2 - wy2},
            {xy2 - wz2, one - xx2 - zz2, yz2 + wx2},
            {xz2 + wy2, yz2 - wx2, one - xx2 - yy2}};
}

/// v rotated by the unit quaternion q: the vector part of q (v, 0) q*.
template <typename S>
TVK_BLOCK Vec3<S> rotate(const Quaternion<S>& q, const Vec3<S>& v)
{
    const S tx = q.w * v.x + q.y * v.z - q.z * v.y;
    const S ty = q.w * v.y + q.z * v.x - q.x * v.z;
    const S tz = q.w * v.z + q.x * v.y - q.y * v.x;
    const S tw = q.x * v.x + q.y * v.y + q.z * v.z; // the negated scalar part of q (v, 0)
    return {tw * q.x + tx * q.w - ty * q.z + tz * q.y, tw * q.y + ty * q.w - tz * q.x + tx * q.z,
            tw * q.z + tz * q.w - tx * q.y + ty * q.x};
}

/// m · v = (col0 · x + col1 · y) + col2 · z.
template <typename S>
TVK_BLOCK Vec3<S> operator*(const Mat3<S>& m, const Vec3<S>& v)
{
    return m.col0 * v.x + m.col1 * v.y + m.col2 * v.z;
}

/// a · b, column by column.
template <typename S>
TVK_BLOCK Mat3<S> operator*(const Mat3<S>& a, const Mat3<S>& b)
{
    return {a * b.col0, a * b.col1, a * b.col2};
}

/// The matrix of another scalar type holding the same values (a broadcast for a batch).
template <typename S, typename T>
TVK_BLOCK Mat3<S> convert(const Mat3<T>& m)
{
    return {convert<S>(m.col0), convert<S>(m.col1), convert<S>(m.col2)};
}

/// Element by element: a where the mask is set, b elsewhere.
template <typename M, typename S>
TVK_BLOCK Quaternion<S> select(const M& mask, const Quaternion<S>& a, const Quaternion<S>& b)
{
    return {select(mask, a.x, b.x), select(mask, a.y, b.y), select(mask, a.z, b.z), select(mask, a.w, b.w)};
}

template <typename M, typename S>
TVK_BLOCK Mat3<S> select(const M& mask, const Mat3<S>& a, const Mat3<S>& b)
{
    return {select(mask, a.col0, b.col0), select(mask, a.col1, b.col1), select(mask, a.col2, b.col2)};
}

TVK_BLOCK Quaternion<float> quaternion(const Quat& q)
{
    return {q.getX(), q.getY(), q.getZ(), q.getW()};
}

TVK_BLOCK Quat quat(const Quaternion<float>& q)
{
    return Quat(q.x, q.y, q.z, q.w);
}

TVK_BLOCK Mat3<float> mat3(const Matrix3& m)
{
    return {vec3(m.getCol0()), vec3(m.getCol1()), vec3(m.getCol2())};
}

TVK_BLOCK Matrix3 matrix3(const Mat3<float>& m)
{
    return Matrix3(vector3(m.col0), vector3(m.col1), vector3(m.col2));
}

} // namespace physics
} // namespace tvk
