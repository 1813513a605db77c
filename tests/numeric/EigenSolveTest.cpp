// The routines built on the self-adjoint eigen solver: largest eigenvalue, eigenvalue cap,
// and the perpendicular radius of an ellipsoid.
#include "numeric/NumericRoutines.h"

#include "support/Approx.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace tvk::test {
namespace {

Matrix3d tiltedFrame()
{
    return Eigen::AngleAxisd(0.9, Eigen::Vector3d(0.2, -1.0, 0.7).normalized()).toRotationMatrix();
}

// R diag(d) Rᵀ in the tilted frame.
Matrix3d tilted(const Eigen::Vector3d& diagonal)
{
    return tiltedFrame() * diagonal.asDiagonal() * tiltedFrame().transpose();
}

// Garbage above the diagonal: only the lower triangle may be read.
Matrix3d withUpperGarbage(Matrix3d m)
{
    m(0, 1) = 100.0;
    m(0, 2) = -7.0;
    m(1, 2) = 42.0;
    return m;
}

TEST(EigenSolve, LargestEigenvalueReadsTheLowerTriangle)
{
    const Matrix3d m = tilted(Eigen::Vector3d(0.5, 2.5, 6.0));
    EXPECT_NEAR(largestEigenvalue(m), 6.0, 1e-12);
    EXPECT_NEAR(largestEigenvalue(withUpperGarbage(m)), 6.0, 1e-12);
    EXPECT_EQ(largestEigenvalue(Matrix3d::Zero()), 0.0);
    EXPECT_NEAR(largestEigenvalue(tilted(Eigen::Vector3d(-3.0, -2.0, -1.0))), -1.0, 1e-12);
}

TEST(EigenSolve, CapLowersOnlyTheEigenvaluesAboveIt)
{
    const Matrix3d m = tilted(Eigen::Vector3d(0.5, 2.5, 6.0));
    struct Case {
        double cap;
        Eigen::Vector3d expected;
    };
    const Case cases[] = {
        {1.0, {0.5, 1.0, 1.0}}, {3.0, {0.5, 2.5, 3.0}}, {10.0, {0.5, 2.5, 6.0}}, {0.0, {0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        const Matrix3d expected = tilted(c.expected);
        EXPECT_PRED_FORMAT3(MatrixNear, capEigenvalues(m, c.cap), expected, 1e-12);
        EXPECT_PRED_FORMAT3(MatrixNear, capEigenvalues(withUpperGarbage(m), c.cap), expected, 1e-12);
    }
}

TEST(EllipsoidRadius, DocumentedAxisAlignedCases)
{
    const Matrix3d shape = Eigen::Vector3d(4.0, 9.0, 16.0).asDiagonal();
    // Direction z: the perpendicular is (−1, 0, 0), along the semi-axis 4 (or √4).
    EXPECT_FLOAT_EQ(ellipsoidRadiusPerpendicular(Vector3(0.0f, 0.0f, 1.0f), shape, false), 4.0f);
    EXPECT_FLOAT_EQ(ellipsoidRadiusPerpendicular(Vector3(0.0f, 0.0f, 1.0f), shape, true), 2.0f);
    // Direction x: the perpendicular is (0, 1, 0). The direction's length does not matter.
    EXPECT_FLOAT_EQ(ellipsoidRadiusPerpendicular(Vector3(1.0f, 0.0f, 0.0f), shape, false), 9.0f);
    EXPECT_FLOAT_EQ(ellipsoidRadiusPerpendicular(Vector3(5.0f, 0.0f, 0.0f), shape, true), 3.0f);
}

// For a positive definite shape S the radius along the unit vector p is 1/√(pᵀ S⁻² p)
// (semi-axes λ) or 1/√(pᵀ S⁻¹ p) (semi-axes √λ), with p = (−n.y, n.x, 0)/|…| for the unit
// direction n, or (−1, 0, 0) for n along ±z.
TEST(EllipsoidRadius, MatchesTheQuadraticFormOfATiltedEllipsoid)
{
    const Matrix3d shape = tilted(Eigen::Vector3d(0.5, 2.5, 6.0));
    const Vector3 directions[] = {Vector3(1.0f, 1.0f, 0.0f), Vector3(0.3f, -2.0f, 0.7f),
                                  Vector3(0.0f, 0.0f, -3.0f), Vector3(0.0f, 1.0f, 1.0f)};
    for (const Vector3& direction : directions) {
        SCOPED_TRACE(testing::Message() << direction);
        const Eigen::Vector3d n = toEigen(direction).normalized();
        Eigen::Vector3d p = (n.x() != 0.0 || n.y() != 0.0) ? Eigen::Vector3d(-n.y(), n.x(), 0.0)
                                                            : Eigen::Vector3d(-1.0, 0.0, 0.0);
        p.normalize();
        const Matrix3d inverse = shape.inverse();
        const double plain = 1.0 / std::sqrt(p.dot(inverse * inverse * p));
        const double rooted = 1.0 / std::sqrt(p.dot(inverse * p));
        EXPECT_NEAR(ellipsoidRadiusPerpendicular(direction, shape, false), plain, 1e-6 * plain);
        EXPECT_NEAR(ellipsoidRadiusPerpendicular(direction, shape, true), rooted, 1e-6 * rooted);
    }
}

// A zero semi-axis that the perpendicular meets flattens the ellipsoid to radius 0; one that
// it does not meet (a 0/0 term) adds nothing. The result is never NaN.
TEST(EllipsoidRadius, SingularShapesGiveFiniteRadii)
{
    const Vector3 z(0.0f, 0.0f, 1.0f); // perpendicular (−1, 0, 0)
    struct Case {
        const char* name;
        Matrix3d shape;
        float expected;
    };
    const Case cases[] = {
        {"zero axis met", Eigen::Vector3d(0.0, 9.0, 16.0).asDiagonal(), 0.0f},
        {"zero axis not met", Eigen::Vector3d(4.0, 9.0, 0.0).asDiagonal(), 4.0f},
        {"all zero", Matrix3d::Zero(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool takeSquareRoot : {false, true}) {
            const float radius = ellipsoidRadiusPerpendicular(z, c.shape, takeSquareRoot);
            EXPECT_FALSE(std::isnan(radius));
            EXPECT_FLOAT_EQ(radius, takeSquareRoot ? std::sqrt(c.expected) : c.expected);
        }
    }
    // The all-zero covariance of a new body, seen from a slanted direction.
    EXPECT_EQ(ellipsoidRadiusPerpendicular(Vector3(1.0f, 2.0f, 3.0f), Matrix3d::Zero(), true), 0.0f);
}

} // namespace
} // namespace tvk::test
