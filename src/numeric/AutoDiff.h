#pragma once

// Forward-mode automatic differentiation for the linearised contact responses: a value
// and its partial derivatives with respect to N inputs. The derivative vector has a fixed
// size, so no operation allocates.
#include <tvk/MathTypes.h>

#include <unsupported/Eigen/AutoDiff>

#include <cmath>
#include <type_traits>

namespace tvk {

template <int N>
using AutoDiff = Eigen::AutoDiffScalar<Eigen::Matrix<double, N, 1>>;

using AutoDiff6 = AutoDiff<6>;
using AutoDiff12 = AutoDiff<12>;

template <typename Scalar>
using Vector3T = Eigen::Matrix<Scalar, 3, 1>;

/// The derivative-carrying number of input `index` of `inputCount`: value `value`,
/// derivative vector the unit vector e_index. Works for fixed and dynamic derivative
/// vectors.
template <typename AD>
AD seedInput(double value, Eigen::Index index, Eigen::Index inputCount)
{
    using Derivatives = typename AD::DerType;
    return AD(value, Derivatives::Unit(inputCount, index));
}

/// The three inputs first, first + 1, first + 2 at the value of a single-precision vector.
template <typename AD>
Vector3T<AD> seedInputs(const Vector3& value, Eigen::Index first, Eigen::Index inputCount)
{
    return Vector3T<AD>(seedInput<AD>(value.getX(), first, inputCount),
                        seedInput<AD>(value.getY(), first + 1, inputCount),
                        seedInput<AD>(value.getZ(), first + 2, inputCount));
}

/// A constant (all derivatives zero) of the same derivative size as `like`.
template <typename AD>
AD constantLike(double value, const AD& like)
{
    using Derivatives = typename AD::DerType;
    return AD(value, Derivatives::Zero(like.derivatives().size()));
}

/// Euclidean length √(x² + (y² + z²)). At the zero vector, where the length has no
/// derivative, its derivatives are taken as zero rather than the plain square root's
/// 0 · ∞ = NaN. A law that normalises v softly, v / (|v| + ε), multiplies that derivative
/// by v = 0 there, so any finite choice gives the law its true derivative I / ε.
template <typename Scalar>
Scalar lengthOf(const Vector3T<Scalar>& v)
{
    using std::sqrt;
    const Scalar squared = v.x() * v.x() + (v.y() * v.y() + v.z() * v.z());
    if constexpr (std::is_floating_point_v<Scalar>) {
        return sqrt(squared);
    } else {
        if (squared.value() == 0.0) {
            return constantLike(0.0, squared);
        }
        return sqrt(squared);
    }
}

/// The Jacobian of `outputs` (rows) with respect to the seeded inputs (columns).
template <int Rows, typename AD>
Eigen::Matrix<double, Rows, AD::DerType::RowsAtCompileTime>
jacobianOf(const Eigen::Matrix<AD, Rows, 1>& outputs)
{
    Eigen::Matrix<double, Rows, AD::DerType::RowsAtCompileTime> jacobian(
        Rows, outputs(0).derivatives().size());
    for (int row = 0; row < Rows; ++row) {
        jacobian.row(row) = outputs(row).derivatives().transpose();
    }
    return jacobian;
}

} // namespace tvk
