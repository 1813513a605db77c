/*
 * Compares single-precision Vectormath values and Eigen matrices in double precision against a
 * tolerance, returning GoogleTest assertion results that print both operands when they differ. The
 * third text argument, the tolerance's source text, is ignored. VectorNear bounds the largest
 * component difference, QuatNearUpToSign does the same against both the expected quaternion and
 * its negation, and MatrixNear bounds the Frobenius error relative to the expected matrix's norm.
 */
#pragma once

// Approximate comparisons for the tests, as GoogleTest predicate-formatters that print
// both sides on failure:
//   EXPECT_PRED_FORMAT3(VectorNear, actual, expected, tolerance);
//   EXPECT_PRED_FORMAT3(QuatNearUpToSign, actual, expected, tolerance);
//   EXPECT_PRED_FORMAT3(MatrixNear, actual, expected, relativeTolerance);
#include "numeric/EigenConversions.h"

#include <tvk/MathTypes.h>

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tvk::test {

/// `v` narrowed to single precision.
inline Vector3 toVector3(const Eigen::Vector3d& v)
{
    // Each component is rounded to the nearest float, so values that differ only past single
    // precision become equal.
    return Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

/// Component-wise |actual − expected| ≤ tolerance.
inline testing::AssertionResult VectorNear(const char* actualText, const char* expectedText,
                                           const char*, const Vector3& actual,
                                           const Vector3& expected, double tolerance)
{
    // Largest absolute component difference: actual (1, 2, 3) against expected (1, 2.1, 3) gives
    // 0.1, which fails under a tolerance of 0.05.
    const double error = (toEigen(actual) - toEigen(expected)).cwiseAbs().maxCoeff();
    if (error <= tolerance) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << actualText << " = " << actual << "\n"
                                       << expectedText << " = " << expected << "\n"
                                       << "largest difference " << error << " > " << tolerance;
}

/// Quaternions describe the same rotation: equal up to sign, component-wise.
inline testing::AssertionResult QuatNearUpToSign(const char* actualText, const char* expectedText,
                                                 const char*, const Quat& actual,
                                                 const Quat& expected, double tolerance)
{
    // q and −q give the same rotation, so both are measured and the smaller error decides; all
    // four components flip together. Actual (0, 0, 0, 1) against expected (0, 0, 0, −1) gives same
    // = 2 and flipped = 0, which passes.
    double same = 0.0;
    double flipped = 0.0;
    for (int i = 0; i < 4; ++i) {
        same = std::max(same, std::abs(double(actual.getElem(i)) - expected.getElem(i)));
        flipped = std::max(flipped, std::abs(double(actual.getElem(i)) + expected.getElem(i)));
    }
    if (std::min(same, flipped) <= tolerance) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << actualText << " = " << actual << "\n"
                                       << expectedText << " = " << expected << " (up to sign)";
}

/// ‖actual − expected‖_F ≤ relativeTolerance · max(‖expected‖_F, 1e-300), for Eigen matrices.
template <typename A, typename B>
testing::AssertionResult MatrixNear(const char* actualText, const char* expectedText, const char*,
                                    const Eigen::MatrixBase<A>& actual,
                                    const Eigen::MatrixBase<B>& expected, double relativeTolerance)
{
    // Sizes are checked before subtracting, because subtracting dynamic matrices of different
    // shapes is not a valid Eigen operation.
    if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) {
        return testing::AssertionFailure()
               << actualText << " is " << actual.rows() << "x" << actual.cols() << ", "
               << expectedText << " is " << expected.rows() << "x" << expected.cols();
    }
    const double error = (actual.template cast<double>() - expected.template cast<double>()).norm();
    // The 1e-300 floor keeps the scale positive when expected is all zeros; in that case only an
    // essentially exact match passes.
    const double scale = std::max(expected.template cast<double>().norm(), 1e-300);
    if (error <= relativeTolerance * scale) {
        return testing::AssertionSuccess();
    }
    std::ostringstream text;
    text << actualText << " =\n" << actual << "\n" << expectedText << " =\n" << expected << "\n"
         << "relative Frobenius error " << error / scale << " > " << relativeTolerance;
    return testing::AssertionFailure() << text.str();
}

} // namespace tvk::test
