// Quat: a quaternion x i + y j + z k + w in single precision, used for rotations.
#ifndef VECTORMATH_QUAT_H
#define VECTORMATH_QUAT_H

#include <cmath>

#include "vectormath/vector.h"
#include "vectormath/vector_space.h"

namespace Vectormath {
namespace Aos {

/// A quaternion: the floats x, y, z (vector part) and w (scalar part), in that order.
/// A unit quaternion q rotates a vector v to q v q*.
class Quat : public detail::VectorSpace<Quat, 4> {
public:
    /// The zero quaternion (not the identity rotation; see identity()).
    Quat() = default;
    Quat(float x, float y, float z, float w) : VectorSpace(x, y, z, w) {}
    Quat(const Vector3& xyz, float w) : VectorSpace(xyz.getX(), xyz.getY(), xyz.getZ(), w) {}
    explicit Quat(const Vector4& v) : VectorSpace(v.getX(), v.getY(), v.getZ(), v.getW()) {}

    /// The identity rotation (0, 0, 0, 1).
    static Quat identity() { return Quat(0.0f, 0.0f, 0.0f, 1.0f); }

    /// Rotation by radians about unitAxis, counter-clockwise looking down the axis:
    /// (unitAxis sin(radians / 2), cos(radians / 2)).
    static Quat rotation(float radians, const Vector3& unitAxis) {
        const float half = radians * 0.5f;
        return Quat(unitAxis * std::sin(half), std::cos(half));
    }
    static Quat rotationX(float radians) {
        const float half = radians * 0.5f;
        return Quat(std::sin(half), 0.0f, 0.0f, std::cos(half));
    }
    static Quat rotationY(float radians) {
        const float half = radians * 0.5f;
        return Quat(0.0f, std::sin(half), 0.0f, std::cos(half));
    }
    static Quat rotationZ(float radians) {
        const float half = radians * 0.5f;
        return Quat(0.0f, 0.0f, std::sin(half), std::cos(half));
    }

    Vector3 getXYZ() const { return Vector3(getX(), getY(), getZ()); }
    Quat& setXYZ(const Vector3& xyz) { return setX(xyz.getX()).setY(xyz.getY()).setZ(xyz.getZ()); }

    using VectorSpace::operator*;
    using VectorSpace::operator*=;

    /// The Hamilton product: rotating by the result is rotating by q, then by this.
    Quat operator*(const Quat& q) const {
        const float px = getX(), py = getY(), pz = getZ(), pw = getW();
        const float qx = q.getX(), qy = q.getY(), qz = q.getZ(), qw = q.getW();
        return Quat(pw * qx + px * qw + py * qz - pz * qy,
                    pw * qy + py * qw + pz * qx - px * qz,
                    pw * qz + pz * qw + px * qy - py * qx,
                    pw * qw - px * qx - py * qy - pz * qz);
    }
    Quat& operator*=(const Quat& q) { return *this = *this * q; }
};

inline Vector4::Vector4(const Quat& q) : VectorSpace(q.getX(), q.getY(), q.getZ(), q.getW()) {}

/// The conjugate (-x, -y, -z, w): the inverse rotation of a unit quaternion.
inline Quat conj(const Quat& q) { return Quat(-q.getX(), -q.getY(), -q.getZ(), q.getW()); }

/// The squared length x² + y² + z² + w² (not its square root).
inline float norm(const Quat& q) { return lengthSqr(q); }

/// v rotated by the unit quaternion q: the vector part of q (v, 0) q*.
inline Vector3 rotate(const Quat& q, const Vector3& v) {
    const float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
    const float vx = v.getX(), vy = v.getY(), vz = v.getZ();
    // t = q (v, 0)
    const float tx = w * vx + y * vz - z * vy;
    const float ty = w * vy + z * vx - x * vz;
    const float tz = w * vz + x * vy - y * vx;
    const float tw = x * vx + y * vy + z * vz;  // the negated scalar part of t
    // vector part of t q*
    return Vector3(tw * x + tx * w - ty * z + tz * y,
                   tw * y + ty * w - tz * x + tx * z,
                   tw * z + tz * w - tx * y + ty * x);
}

}  // namespace Aos
}  // namespace Vectormath

#endif  // VECTORMATH_QUAT_H
