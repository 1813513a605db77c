// Probabilities of a normal point in a box or a ball: closed forms for diagonal and
// isotropic covariances, directions without spread, Monte-Carlo samples for a correlated
// covariance, empty regions.
#include <tvk/mixture/GaussianProbability.h>

#include "support/Sampling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk {
namespace {

// Gives P(lo ≤ x ≤ hi) for x ~ N(mean, sigma²) as half the difference of erf at the two bounds,
// each scaled by √2·sigma. For example, lo = −1, hi = 1, mean 0 and sigma 1 give 0.5·(erf(0.707) −
// erf(−0.707)) ≈ 0.683.
double intervalProbability(double lo, double hi, double mean, double sigma)
{
    // With no spread the erf arguments would divide by zero, so the point mass counts as inside
    // exactly when it lies in the closed interval.
    if (sigma == 0.0) {
        return mean >= lo && mean <= hi ? 1.0 : 0.0;
    }
    return 0.5 * (std::erf((hi - mean) / (std::sqrt(2.0) * sigma)) - std::erf((lo - mean) / (std::sqrt(2.0) * sigma)));
}

// P(|x| ≤ a) for x ~ N(d, σ² I) in three dimensions, f = |d|: the non-central chi
// distribution's distribution function.
double ballProbability(double f, double a, double sigma)
{
    // s = √2·σ turns distances into erf arguments. t1 is the probability of the single axis
    // through the mean lying in [−a, a], before the radial correction.
    const double s = std::sqrt(2.0) * sigma;
    const double t1 = 0.5 * (std::erf((a + f) / s) + std::erf((a - f) / s));
    // At f = 0 the general form's σ/f factor divides by zero. Its limit as f → 0 is the central
    // chi term √(2/π)·(a/σ)·exp(−a²/2σ²), which this branch returns.
    if (f == 0.0) {
        return t1 - std::sqrt(2.0 / 3.141592653589793) * (a / sigma) * std::exp(-0.5 * a * a / (sigma * sigma));
    }
    return t1 - sigma / (f * std::sqrt(2.0 * 3.141592653589793)) *
                    (std::exp(-0.5 * (a - f) * (a - f) / (sigma * sigma)) - std::exp(-0.5 * (a + f) * (a + f) / (sigma * sigma)));
}

// With a diagonal covariance the three axes are independent, so the box probability is the product
// of the interval probabilities. The zero sigmas exercise the point-mass branch, and the mean at x
// = 1.5 lies outside the box.
TEST(GaussianProbability, BoxMatchesTheProductOfIntervalsForDiagonalCovariances)
{
    const Eigen::Vector3d boxMin(-0.2, 0.1, -1.0);
    const Eigen::Vector3d boxMax(0.5, 0.6, 1.0);
    const struct {
        Eigen::Vector3d mean;
        Eigen::Vector3d sigma;
    } cases[] = {{{0.0, 0.0, 0.0}, {0.3, 0.2, 0.5}},   {{0.4, 0.4, 0.9}, {0.05, 0.6, 0.1}},
                 {{1.5, 0.3, 0.0}, {0.3, 0.3, 0.3}},   {{0.1, 0.2, 0.0}, {0.2, 0.0, 0.4}},  // one direction without spread
                 {{0.1, 0.2, 0.0}, {0.0, 0.3, 0.0}},   {{0.1, 0.2, 0.0}, {0.0, 0.0, 0.0}}}; // one, none
    for (const auto& c : cases) {
        // The diagonal holds variances, so each sigma is squared.
        const Eigen::Matrix3d covariance = c.sigma.cwiseProduct(c.sigma).asDiagonal();
        double expected = 1.0;
        for (int axis = 0; axis < 3; ++axis) {
            expected *= intervalProbability(boxMin[axis], boxMax[axis], c.mean[axis], c.sigma[axis]);
        }
        EXPECT_NEAR(gaussianBoxProbability(c.mean, covariance, boxMin, boxMax), expected, 1e-5)
            << c.mean.transpose() << " / " << c.sigma.transpose();
    }
}

TEST(GaussianProbability, BallMatchesTheNonCentralChiDistributionForIsotropicCovariances)
{
    // (1, 2, −2)/3 has unit length (1 + 4 + 4 = 9), so the mean lies exactly `distance` from the
    // centre, which is the f that ballProbability takes.
    for (const double distance : {0.0, 0.5, 1.0, 2.5}) {
        for (const double sigma : {0.3, 1.0}) {
            const Eigen::Vector3d centre(0.2, -0.1, 0.4);
            const Eigen::Vector3d mean = centre + distance * Eigen::Vector3d(1.0, 2.0, -2.0) / 3.0;
            const double expected = ballProbability(distance, 1.0, sigma);
            EXPECT_NEAR(gaussianBallProbability(mean, sigma * sigma * Eigen::Matrix3d::Identity(), centre, 1.0), expected,
                        2e-4)
                << distance << ", " << sigma;
        }
    }
    // A point mass: inside or not.
    EXPECT_EQ(gaussianBallProbability(Eigen::Vector3d(0.5, 0.0, 0.0), Eigen::Matrix3d::Zero(), Eigen::Vector3d::Zero(), 1.0), 1.0);
    EXPECT_EQ(gaussianBallProbability(Eigen::Vector3d(1.5, 0.0, 0.0), Eigen::Matrix3d::Zero(), Eigen::Vector3d::Zero(), 1.0), 0.0);
}

TEST(GaussianProbability, CorrelatedCovarianceMatchesSamples)
{
    Eigen::Matrix3d a;
    // The covariance is a·aᵀ, and the small third row keeps the third direction almost without
    // spread.
    a << 0.3, 0.1, 0.0, -0.2, 0.25, 0.05, 0.1, 0.0, 0.02; // the last direction almost without spread
    const Eigen::Matrix3d covariance = a * a.transpose();
    const Eigen::Vector3d mean(0.1, 0.05, 0.0);
    const Eigen::Vector3d boxMin(-0.1, -0.2, -0.01);
    const Eigen::Vector3d boxMax(0.4, 0.3, 0.02);
    const Eigen::Vector3d centre(0.3, 0.2, 0.0);
    const double radius = 0.25;
    // The fixed seed makes the sample counts, and so the test, repeatable.
    testing::NormalSource normals(29);
    const Eigen::Matrix3d root = testing::squareRoot<3>(covariance);
    constexpr int Samples = 200000;
    int inBox = 0;
    int inBall = 0;
    for (int s = 0; s < Samples; ++s) {
        const Eigen::Vector3d x = normals.draw<3>(mean, root);
        inBox += (x.array() >= boxMin.array()).all() && (x.array() <= boxMax.array()).all() ? 1 : 0;
        inBall += (x - centre).norm() <= radius ? 1 : 0;
    }
    // The tolerance is five binomial standard errors plus 1e-3 of slack. For p = 0.5 this gives
    // 5·√(0.25/200000) ≈ 0.0056, plus 0.001.
    const auto tolerance = [](double p) { return 5.0 * std::sqrt(p * (1.0 - p) / Samples) + 1e-3; };
    const double box = static_cast<double>(inBox) / Samples;
    const double ball = static_cast<double>(inBall) / Samples;
    EXPECT_NEAR(gaussianBoxProbability(mean, covariance, boxMin, boxMax), box, tolerance(box));
    EXPECT_NEAR(gaussianBallProbability(mean, covariance, centre, radius), ball, tolerance(ball));
}

// The box's lower x bound (1) lies above its upper one (0), and the ball's radius is negative, so
// both regions are empty and must give exactly zero.
TEST(GaussianProbability, EmptyRegionsHaveNoProbability)
{
    const Eigen::Matrix3d covariance = Eigen::Matrix3d::Identity();
    EXPECT_EQ(gaussianBoxProbability(Eigen::Vector3d::Zero(), covariance, Eigen::Vector3d(1.0, 0.0, 0.0),
                                     Eigen::Vector3d(0.0, 1.0, 1.0)),
              0.0);
    EXPECT_EQ(gaussianBallProbability(Eigen::Vector3d::Zero(), covariance, Eigen::Vector3d::Zero(), -1.0), 0.0);
}

} // namespace
} // namespace tvk
