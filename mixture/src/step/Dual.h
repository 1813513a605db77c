#pragma once

// Forward-mode derivatives for the step models: a double value with the partial
// derivatives with respect to a fixed number of inputs (Eigen's AutoDiffScalar over a
// fixed-size vector, so that no operation allocates). Helpers to seed inputs and to read
// values whatever the scalar type.
#include <tvk/MathTypes.h>

#include <unsupported/Eigen/AutoDiff>

#include <cmath>
#include <type_traits>

namespace tvk {
namespace mixture {

template <int N>
using Dual = Eigen::AutoDiffScalar<Eigen::Matrix<double, N, 1>>;

template <typename Scalar>
using Vec3 = Eigen::Matrix<Scalar, 3, 1>;

template <typename Scalar>
constexpr bool IsDual = !std::is_floating_point_v<Scalar>;

/// The value of a number of either kind.
template <typename Scalar>
double valueOf(const Scalar& x)
{
    if constexpr (IsDual<Scalar>) {
        return x.value();
    } else {
        return static_cast<double>(x);
    }
}

/// A constant of the scalar type (no derivatives).
template <typename Scalar>
Scalar constant(double value)
{
    if constexpr (IsDual<Scalar>) {
        return Scalar(value, Scalar::DerType::Zero());
    } else {
        return Scalar(value);
    }
}

/// Input `slot` at `value`: a dual number with derivative e_slot, or the plain value. A
/// negative slot gives a constant.
template <typename Scalar>
Scalar input(double value, int slot)
{
    if constexpr (IsDual<Scalar>) {
        if (slot < 0) {
            return constant<Scalar>(value);
        }
        return Scalar(value, Scalar::DerType::Unit(slot));
    } else {
        (void)slot;
        return Scalar(value);
    }
}

template <typename Scalar>
Vec3<Scalar> inputs(const Eigen::Vector3d& value, int firstSlot)
{
    return Vec3<Scalar>(input<Scalar>(value.x(), firstSlot < 0 ? -1 : firstSlot),
                        input<Scalar>(value.y(), firstSlot < 0 ? -1 : firstSlot + 1),
                        input<Scalar>(value.z(), firstSlot < 0 ? -1 : firstSlot + 2));
}

template <typename Scalar>
Vec3<Scalar> constantVector(const Eigen::Vector3d& value)
{
    return Vec3<Scalar>(constant<Scalar>(value.x()), constant<Scalar>(value.y()),
                        constant<Scalar>(value.z()));
}

/// |v|, with zero derivatives at the zero vector (where the plain square root's would be
/// 0 · ∞): the laws that use it divide by it only away from zero.
template <typename Scalar>
Scalar norm(const Vec3<Scalar>& v)
{
    using std::sqrt;
    const Scalar squared = v.x() * v.x() + (v.y() * v.y() + v.z() * v.z());
    if constexpr (IsDual<Scalar>) {
        if (squared.value() == 0.0) {
            return constant<Scalar>(0.0);
        }
    }
    return sqrt(squared);
}

template <typename Scalar>
Scalar dot(const Vec3<Scalar>& a, const Vec3<Scalar>& b)
{
    return a.x() * b.x() + (a.y() * b.y() + a.z() * b.z());
}

/// The derivatives of a dual number (a zero vector for a plain number).
template <int N, typename Scalar>
Eigen::Matrix<double, N, 1> derivativesOf(const Scalar& x)
{
    if constexpr (IsDual<Scalar>) {
        return x.derivatives();
    } else {
        return Eigen::Matrix<double, N, 1>::Zero();
    }
}

inline Eigen::Vector3d widen(const Vector3& v) { return Eigen::Vector3d(v.getX(), v.getY(), v.getZ()); }

/// A single-precision matrix (column-major getElem(col, row)) in double precision.
inline Matrix3d widen(const Matrix3& m)
{
    Matrix3d result;
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            result(row, col) = m.getElem(col, row);
        }
    }
    return result;
}

inline Vector3 narrow(const Eigen::Vector3d& v)
{
    return Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

} // namespace mixture
} // namespace tvk
