// The random-number machinery of the sampled responses: engine, canonical numbers, the
// polar normal sampler, the covariance factor and the two samplers built on them.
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

// Where the block is positive definite the factor is its lower Cholesky factor (the lower
// triangle alone is read); elsewhere a square root all the same.
TEST(CovarianceFactor, IsTheCholeskyFactorWherePositiveDefiniteAndASquareRootElsewhere)
{
    Matrix3d spd;
    spd << 4.0, 1.0, -0.5, 1.0, 3.0, 0.25, -0.5, 0.25, 2.0;
    Matrix3d lowerOnly = spd;
    lowerOnly.triangularView<Eigen::StrictlyUpper>().setConstant(99.0);
    for (const Matrix3d& a : {spd, lowerOnly}) {
        const Matrix3d l = covarianceFactor(a);
        EXPECT_PRED_FORMAT3(MatrixNear, l, Matrix3d(Eigen::LLT<Matrix3d>(spd).matrixL()), 1e-15);
        EXPECT_TRUE(l.triangularView<Eigen::StrictlyUpper>().toDenseMatrix().isZero(0.0));
    }

    const Eigen::Vector3d x(0.3, -0.1, 0.2);
    Matrix3d noX = Matrix3d::Zero();
    noX.diagonal() << 0.0, 1e-4, 1e-4;     // stops at the first pivot
    Matrix3d lastZero = spd;
    lastZero.row(2).setZero();
    lastZero.col(2).setZero();             // stops at the last pivot
    const Matrix3d rankOne = x * x.transpose();
    for (const Matrix3d& a : {noX, lastZero, rankOne, Matrix3d::Zero().eval()}) {
        const Matrix3d l = covarianceFactor(a);
        EXPECT_LT((l * l.transpose() - a).norm(), 1e-15 * std::max(a.norm(), 1e-300) + 1e-300) << a;
    }

    // Not a covariance (a negative pivot): the square root of its positive part.
    Matrix3d indefinite = Matrix3d::Zero();
    indefinite.diagonal() << 1.0, -1.0, 4.0;
    const Matrix3d l = covarianceFactor(indefinite);
    EXPECT_PRED_FORMAT3(MatrixNear, Matrix3d(l * l.transpose()),
                        Matrix3d(Eigen::Vector3d(1.0, 0.0, 4.0).asDiagonal()), 1e-15);
}

// A singular block: no spread along x, 1e-4 m² along y and z, correlated. Formerly the
// factorisation stopped at the zero pivot and the sampled y variance came out as the
// square of the block's entry, 1e-8. The sample covariance of 200,000 draws has a relative
// standard error of about √(2 / 200000) = 0.3 % per variance; 2 % is over six of them.
TEST(CovarianceFactor, SamplesOfASingularBlockHaveItsCovariance)
{
    Matrix3d block = Matrix3d::Zero();
    block.bottomRightCorner<2, 2>() << 1e-4, 0.5e-4, 0.5e-4, 1e-4;
    RandomEngine engine(kSamplingSeed);
    const Matrix3d factor = covarianceFactor(block);
    constexpr int count = 200000;
    Matrix3d second = Matrix3d::Zero();
    for (int i = 0; i < count; ++i) {
        const Eigen::Vector3d v = toEigen(sampleGaussian(engine, factor));
        second += v * v.transpose();
    }
    second /= count;
    EXPECT_LT(second(0, 0), 1e-12 * block(1, 1));
    EXPECT_PRED_FORMAT3(MatrixNear, second, block, 0.02);

    // The uniform ellipsoid likewise: (36/5) · block.
    UniformEllipsoidSampler uniform(engine, block);
    second.setZero();
    for (int i = 0; i < count; ++i) {
        const Eigen::Vector3d v = toEigen(uniform());
        second += v * v.transpose();
    }
    EXPECT_PRED_FORMAT3(MatrixNear, Matrix3d(second / count), Matrix3d((36.0 / 5.0) * block), 0.02);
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
    const Matrix3d factor = covarianceFactor(covariance);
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
    const Matrix3d toUnitBall = (6.0 * covarianceFactor(covariance)).inverse();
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
