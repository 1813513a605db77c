// The random-number machinery of the sampled responses: engine, canonical numbers, the
// polar normal sampler, the unchecked Cholesky factor and the two samplers built on them.
#include "numeric/Random.h"
#include "support/Approx.h"

#include <Eigen/Cholesky>
#include <Eigen/LU>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tvk::test {
namespace {

constexpr double kTwoTo32 = 4294967296.0;

// The first outputs of the standard Mersenne Twister seeded with 3, from an independent
// implementation of the algorithm.
constexpr std::uint32_t kSeed3Outputs[] = {2365658986u, 303761048u, 3041471737u, 3607553667u};

TEST(RandomEngine, IsTheStandardMersenneTwister)
{
    RandomEngine byDefault;
    byDefault.discard(9999);
    EXPECT_EQ(byDefault(), 4123659995u); // the value the C++ standard requires

    RandomEngine seeded(kSamplingSeed);
    for (const std::uint32_t expected : kSeed3Outputs) {
        EXPECT_EQ(seeded(), expected);
    }
}

TEST(CanonicalNumber, CombinesTwoOutputsLowWordFirst)
{
    RandomEngine engine(kSamplingSeed);
    EXPECT_EQ(canonicalNumber(engine),
              (kSeed3Outputs[0] + kSeed3Outputs[1] * kTwoTo32) / (kTwoTo32 * kTwoTo32));
    EXPECT_EQ(canonicalNumber(engine),
              (kSeed3Outputs[2] + kSeed3Outputs[3] * kTwoTo32) / (kTwoTo32 * kTwoTo32));
}

TEST(NormalSampler, ReturnsFirstOfAcceptedPairAndCachesSecond)
{
    RandomEngine engine(kSamplingSeed);
    RandomEngine replay(kSamplingSeed);
    NormalSampler normal(engine);
    for (int pair = 0; pair < 50; ++pair) {
        double xi1 = 0.0;
        double xi2 = 0.0;
        double s = 0.0;
        do {
            xi1 = 2.0 * canonicalNumber(replay) - 1.0;
            xi2 = 2.0 * canonicalNumber(replay) - 1.0;
            s = xi1 * xi1 + xi2 * xi2;
        } while (s >= 1.0 || xi1 == 0.0 || xi2 == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        ASSERT_EQ(normal(), f * xi1);
        ASSERT_EQ(normal(), f * xi2); // from the cache: the engine does not advance
        ASSERT_EQ(engine, replay);
    }
}

TEST(NormalSampler, HasStandardNormalMoments)
{
    RandomEngine engine(kSamplingSeed);
    NormalSampler normal(engine);
    constexpr int count = 400000;
    double sum = 0.0;
    double squares = 0.0;
    double fourth = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = normal();
        sum += x;
        squares += x * x;
        fourth += x * x * x * x;
    }
    EXPECT_NEAR(sum / count, 0.0, 0.01);
    EXPECT_NEAR(squares / count, 1.0, 0.01);
    EXPECT_NEAR(fourth / count, 3.0, 0.05);
}

// The factor agrees with Eigen's own unblocked factorisation, which also leaves the
// columns from a non-positive pivot on as they were.
TEST(CholeskyLowerUnchecked, MatchesEigensFactorIncludingWhereItStops)
{
    Matrix3d spd;
    spd << 4.0, 1.0, -0.5, 1.0, 3.0, 0.25, -0.5, 0.25, 2.0;
    Matrix3d stopsAtColumn1;
    stopsAtColumn1 << 4.0, 2.0, 6.0, 2.0, 1.0, 7.0, 6.0, 7.0, 9.0; // pivot 1 − 1 = 0
    Matrix3d stopsAtColumn2;
    stopsAtColumn2 << 1.0, 0.0, 2.0, 0.0, 1.0, 0.0, 2.0, 0.0, 3.0; // pivot 3 − 4 < 0
    Matrix3d lowerOnly = spd;
    lowerOnly.triangularView<Eigen::StrictlyUpper>().setConstant(99.0);

    for (const Matrix3d& a : {spd, stopsAtColumn1, stopsAtColumn2, Matrix3d::Zero().eval(), lowerOnly}) {
        const Matrix3d expected = Eigen::LLT<Matrix3d>(a).matrixL();
        EXPECT_PRED_FORMAT3(MatrixNear, choleskyLowerUnchecked(a), expected, 1e-15) << a;
    }
    const Matrix3d l = choleskyLowerUnchecked(spd);
    EXPECT_PRED_FORMAT3(MatrixNear, l * l.transpose(), spd, 1e-15);
    EXPECT_TRUE(l.triangularView<Eigen::StrictlyUpper>().toDenseMatrix().isZero(0.0));
}

Matrix3d exampleCovariance()
{
    Matrix3d c;
    c << 0.04, 0.01, -0.005, 0.01, 0.09, 0.02, -0.005, 0.02, 0.01;
    return c;
}

TEST(SampleGaussian, HasTheCovarianceOfItsFactor)
{
    const Matrix3d covariance = exampleCovariance();
    const Matrix3d factor = choleskyLowerUnchecked(covariance);
    RandomEngine engine(kSamplingSeed);
    constexpr int count = 200000;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    Matrix3d second = Matrix3d::Zero();
    for (int i = 0; i < count; ++i) {
        const Vector3 x = sampleGaussian(engine, factor);
        const Eigen::Vector3d v = toEigen(x);
        sum += v;
        second += v * v.transpose();
    }
    EXPECT_LT((sum / count).norm(), 0.002);
    EXPECT_PRED_FORMAT3(MatrixNear, second / count, covariance, 0.01);
}

// For q uniform in the unit ball E[q qᵀ] = I / 5, so the displacements 6 L q have the
// second moment (36/5) L Lᵀ, and (6L)⁻¹ d lies in the unit ball.
TEST(UniformEllipsoidSampler, FillsTheSixSigmaEllipsoidUniformly)
{
    const Matrix3d covariance = exampleCovariance();
    RandomEngine engine(kSamplingSeed);
    UniformEllipsoidSampler sample(engine, covariance);
    const Matrix3d toUnitBall = (6.0 * choleskyLowerUnchecked(covariance)).inverse();
    constexpr int count = 200000;
    Matrix3d second = Matrix3d::Zero();
    int insideHalfRadius = 0;
    double largestRadius = 0.0;
    for (int i = 0; i < count; ++i) {
        const Eigen::Vector3d d = toEigen(sample());
        second += d * d.transpose();
        const double radius = (toUnitBall * d).norm();
        largestRadius = std::max(largestRadius, radius);
        insideHalfRadius += radius < 0.5 ? 1 : 0;
    }
    EXPECT_PRED_FORMAT3(MatrixNear, second / count, (36.0 / 5.0) * covariance, 0.01);
    EXPECT_LE(largestRadius, 1.0 + 1e-6);
    EXPECT_GT(largestRadius, 0.999);
    EXPECT_NEAR(insideHalfRadius / double(count), 0.125, 0.003); // volume fraction (1/2)³
}

TEST(UniformEllipsoidSampler, ZeroShapeGivesZeroDisplacements)
{
    RandomEngine engine(kSamplingSeed);
    UniformEllipsoidSampler sample(engine, Matrix3d::Zero());
    for (int i = 0; i < 100; ++i) {
        const Vector3 d = sample();
        ASSERT_EQ(Vectormath::Aos::lengthSqr(d), 0.0f);
    }
}

} // namespace
} // namespace tvk::test
