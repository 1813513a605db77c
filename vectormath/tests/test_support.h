// Comparisons and random values for the Vectormath tests.
#ifndef VECTORMATH_TESTS_TEST_SUPPORT_H
#define VECTORMATH_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>

#include <vectormath_aos.h>

namespace vmtest {

using namespace Vectormath::Aos;

/// The floats of a value in memory order. Every Vectormath type is a plain array of floats.
template <class T>
std::array<float, sizeof(T) / sizeof(float)> floatsOf(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "read through memcpy");
    std::array<float, sizeof(T) / sizeof(float)> floats{};
    std::memcpy(floats.data(), &value, sizeof(T));
    return floats;
}

/// The value as operator<< writes it, with enough digits to tell floats apart.
template <class T>
std::string show(const T& value) {
    std::ostringstream os;
    os << std::setprecision(9) << value;
    return os.str();
}

/// ||actual - expected|| / max(1, ||expected||) over all elements (the Frobenius norm for
/// matrices), in double precision.
template <class T>
double relativeError(const T& actual, const T& expected) {
    const auto a = floatsOf(actual);
    const auto e = floatsOf(expected);
    double diff = 0.0, size = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(e[i]);
        diff += d * d;
        size += static_cast<double>(e[i]) * static_cast<double>(e[i]);
    }
    return std::sqrt(diff) / std::max(1.0, std::sqrt(size));
}

/// Success when error <= tolerance; otherwise a failure that prints both sides.
template <class T>
::testing::AssertionResult withinTolerance(double error, const char* actualExpr, const char* expectedExpr,
                                           const char* toleranceExpr, const T& actual, const T& expected,
                                           double tolerance, const char* expectedNote = "") {
    if (error <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << actualExpr << " = " << show(actual) << "\n"
           << expectedExpr << " = " << show(expected) << expectedNote << "\n"
           << "relative error " << error << " exceeds " << toleranceExpr << " = " << tolerance;
}

/// Predicate-formatter for EXPECT_PRED_FORMAT3: relativeError(actual, expected) <= tolerance.
/// A tolerance of 0 asks for equal values (0 and -0 count as equal).
template <class T>
::testing::AssertionResult approxEqual(const char* actualExpr, const char* expectedExpr,
                                       const char* toleranceExpr, const T& actual,
                                       const T& expected, double tolerance) {
    return withinTolerance(relativeError(actual, expected), actualExpr, expectedExpr, toleranceExpr,
                           actual, expected, tolerance);
}

/// Predicate-formatter for EXPECT_PRED_FORMAT3: actual equals expected or -expected within
/// tolerance, as q and -q are the same rotation.
inline ::testing::AssertionResult sameRotation(const char* actualExpr, const char* expectedExpr,
                                               const char* toleranceExpr, const Quat& actual,
                                               const Quat& expected, double tolerance) {
    const double error = std::min(relativeError(actual, expected), relativeError(actual, -expected));
    return withinTolerance(error, actualExpr, expectedExpr, toleranceExpr, actual, expected, tolerance,
                           " (either sign)");
}

/// Seeded random values. The transforms from the engine's integers are written here, so
/// the values are the same with every standard library.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}

    /// Uniform in [lo, hi).
    float uniform(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(engine_() >> 8) * 0x1p-24f;
    }

    /// Elements uniform in [-bound, bound).
    Vector3 vector(float bound) {
        const float x = uniform(-bound, bound), y = uniform(-bound, bound);
        return Vector3(x, y, uniform(-bound, bound));
    }

    /// Uniformly distributed direction.
    Vector3 unitVector() {
        for (;;) {
            const Vector3 v = vector(1.0f);
            const float l = length(v);
            if (l > 0.1f && l <= 1.0f) {
                return v / l;
            }
        }
    }

    /// Uniformly distributed rotation.
    Quat unitQuat() {
        for (;;) {
            const float x = uniform(-1.0f, 1.0f), y = uniform(-1.0f, 1.0f);
            const float z = uniform(-1.0f, 1.0f), w = uniform(-1.0f, 1.0f);
            const Quat q(x, y, z, w);
            const float l = length(q);
            if (l > 0.1f && l <= 1.0f) {
                return q / l;
            }
        }
    }

    /// A rotation times a scaling by factors in [0.5, 2] times another rotation: condition
    /// number at most 4.
    Matrix3 wellConditionedMatrix() {
        const Matrix3 left(unitQuat()), right(unitQuat());
        const float sx = uniform(0.5f, 2.0f), sy = uniform(0.5f, 2.0f);
        return left * Matrix3::scale(Vector3(sx, sy, uniform(0.5f, 2.0f))) * right;
    }

private:
    std::mt19937 engine_;
};

/// Names typed tests by the Vectormath type they run on ("ElementAccess/Vector3").
struct TypeNames {
    template <class T>
    static std::string GetName(int) {
        if constexpr (std::is_same_v<T, Vector3>) return "Vector3";
        if constexpr (std::is_same_v<T, Point3>) return "Point3";
        if constexpr (std::is_same_v<T, Vector4>) return "Vector4";
        if constexpr (std::is_same_v<T, Quat>) return "Quat";
        if constexpr (std::is_same_v<T, Matrix3>) return "Matrix3";
        if constexpr (std::is_same_v<T, Matrix4>) return "Matrix4";
        return "unnamed";
    }
};

/// Number of random cases in the randomised tests.
constexpr int kRandomCases = 200;

}  // namespace vmtest

/// Equal values, element by element.
#define EXPECT_VM_EQ(actual, expected) EXPECT_PRED_FORMAT3(::vmtest::approxEqual, actual, expected, 0.0)
/// Equal within a relative tolerance (see vmtest::relativeError).
#define EXPECT_VM_NEAR(actual, expected, tolerance) \
    EXPECT_PRED_FORMAT3(::vmtest::approxEqual, actual, expected, tolerance)

#endif  // VECTORMATH_TESTS_TEST_SUPPORT_H
