// The estimators against independent expectations: free flight, where the linear prediction
// is exact, is recovered exactly from a handful of members; the single bounce comes within the
// noise of a large plain ensemble at 32 members; on a scene with a graze the 95 % intervals
// hold the reference in a share of repeated estimates consistent with 95 %.
#include "support/EstimateScenes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk {
namespace {

// Debug builds (under the sanitizers in CI) run smaller references and fewer repetitions.
#ifdef NDEBUG
constexpr bool Optimised = true;
#else
constexpr bool Optimised = false;
#endif

EstimateRequest requestOf(std::uint32_t steps, EnsembleSampling sampling, bool control, std::uint64_t blockSize,
                          std::uint64_t members, std::uint64_t seed = 1)
{
    EstimateRequest request;
    request.steps = steps;
    request.contactLaw = ResolveMethod::Impulse;
    request.sampling = sampling;
    request.controlVariate = control;
    request.linearisation = EstimateLinearisation::Always; // what these cases judge, on any budget
    request.blockSize = blockSize;
    request.members = members;
    request.seed = seed;
    request.bodies = {BodyRef::particle(0)};
    return request;
}

TEST(ControlVariate, RecoversFreeFlightExactlyFromAFewMembers)
{
    const std::unique_ptr<Physics> world = test::freeFlightWorld();
    constexpr std::uint32_t steps = 30;
    // The closed form: δx_n = δx_0 + dt (Σ_{k<n} a^k) δv_0, δv_n = a^n δv_0, a the world's
    // damping factor per step (formed in single precision), and the mean run's end.
    const double dt = 0.01;
    const double a = static_cast<double>(std::pow(1.0f - world->getDamping(), 0.01f));
    double sum = 0.0;
    for (std::uint32_t k = 0; k < steps; ++k) {
        sum += std::pow(a, k);
    }
    Matrix6d map = Matrix6d::Identity();
    map.topRightCorner<3, 3>() = dt * sum * Eigen::Matrix3d::Identity();
    map.bottomRightCorner<3, 3>() = std::pow(a, steps) * Eigen::Matrix3d::Identity();
    const Matrix6d exact = map * world->getParticleState().particles[0].covariance * map.transpose();
    Physics mean(*world);
    for (std::uint32_t step = 0; step < steps; ++step) {
        mean.update(0.01f);
    }
    const Particle& end = mean.getParticleState().particles[0];
    const Eigen::Vector3d exactMean(end.position.getX(), end.position.getY(), end.position.getZ());

    for (const EnsembleSampling sampling : {EnsembleSampling::Independent, EnsembleSampling::QuasiRandom}) {
        SCOPED_TRACE(sampling == EnsembleSampling::Independent ? "independent" : "quasi-random");
        const Estimator estimator(*world, requestOf(steps, sampling, true, 8, 16));
        const Estimate estimate = estimator.run();
        ASSERT_TRUE(estimate.controlled) << estimate.controlNote;
        const BodyEstimate& body = estimate.bodies[0];
        // Single-precision states: positions round at 1e-7 m.
        EXPECT_LT((body.meanPosition() - exactMean).cwiseAbs().maxCoeff(), 1e-6);
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                EXPECT_NEAR(body.covarianceAt(i, j).value, exact(i, j), 1e-4 * exact.cwiseAbs().maxCoeff())
                    << i << ", " << j;
            }
            EXPECT_GT(body.mean[i].explained, 0.999);
        }
        // Intervals of the exact answers are as narrow as the rounding and hold them.
        EXPECT_LT(body.mean[1].halfWidth(), 1e-5);
        EXPECT_LE(body.mean[1].low, exactMean.y() + 1e-6);
        EXPECT_GE(body.mean[1].high, exactMean.y() - 1e-6);

        // Without the control variate the same members are far off.
        const Estimate plain = Estimator(*world, requestOf(steps, sampling, false, 8, 16)).run();
        EXPECT_GT(plain.bodies[0].mean[1].halfWidth(), 1e-3);
    }
}

// A plain ensemble of `members` members as the reference: position mean, covariance and the
// share that ends in `target`.
EnsembleResult referenceOf(const Physics& world, std::uint32_t steps, std::uint64_t members,
                           const EnsembleTarget& target)
{
    EnsembleRequest request;
    request.members = members;
    request.steps = steps;
    request.contactLaw = ResolveMethod::Impulse;
    request.seed = 0xabcdef;
    request.blockSize = 1000;
    request.targets = {target};
    return runEnsemble(world, request);
}

TEST(ControlVariate, SingleBounceComesWithinTheNoiseOfALargeEnsembleAt32Members)
{
    // 32 quasi-random members with the control variate against 40,000 plain runs: the end
    // position's mean and variances come within the noise of a plain ensemble of 400 runs
    // (4 of its standard errors), where 32 plain runs are 3.5 times noisier. Which step
    // detects the bounce moves a member by up to (1 + e) |v| dt, a part no linear prediction
    // holds: it leaves about 7 % of the height's variance unexplained (ρ² ≈ 0.93), and the
    // velocity after the bounce is left out.
    const std::unique_ptr<Physics> world = test::bounceWorld();
    constexpr std::uint32_t steps = 40;
    const EnsembleTarget target = EnsembleTarget::box(Vector3(0.25f, 0.0f, -1.0f), Vector3(0.35f, 0.6f, 1.0f));
    const EnsembleResult reference = referenceOf(*world, steps, Optimised ? 40000 : 10000, target);
    const BodyStatistics& truth = reference.bodies[0];
    constexpr double equivalent = 400.0;
    for (const std::uint64_t seed : {3u, 4u, 5u}) {
        EstimateRequest request = requestOf(steps, EnsembleSampling::QuasiRandom, true, 8, 32, seed);
        request.targets = {target};
        const Estimate estimate = Estimator(*world, request).run();
        const BodyEstimate& body = estimate.bodies[0];
        for (int axis = 0; axis < 3; ++axis) {
            const double variance = truth.covariance(axis, axis);
            EXPECT_LT(std::abs(body.mean[axis].value - truth.meanPosition[axis]), 4.0 * std::sqrt(variance / equivalent))
                << "seed " << seed << ", mean " << axis << ", rho2 " << body.mean[axis].explained;
            EXPECT_LT(std::abs(body.covarianceAt(axis, axis).value - variance), 4.0 * variance * std::sqrt(2.0 / equivalent))
                << "seed " << seed << ", variance " << axis;
        }
        // The target's share: the bounce lands the whole spread in it.
        EXPECT_NEAR(estimate.probability(0, 0).probability.value, reference.overlap(0, 0).share, 0.02);
    }
}

TEST(ControlVariate, IntervalsOnAGrazeHoldTheReferenceAtTheirLevel)
{
    // 150 estimates of 64 members each, quasi-random with the control variate, against 50,000
    // plain runs. The number of intervals that hold the reference is binomial(150, 0.95) for
    // honest intervals (ignoring the reference's own small noise): at 99.9 % it lies in
    // [133, 150]; a figure whose error bar is too narrow by a third falls to about 80 %.
    // Debug builds: 40 estimates against 10,000 runs, at least 33 held.
    const std::unique_ptr<Physics> world = test::grazeWorld();
    constexpr std::uint32_t steps = 100;
    const EnsembleTarget target = EnsembleTarget::box(Vector3(1.3f, 0.0f, -1.0f), Vector3(1.5f, 1.0f, 1.0f));
    const EnsembleResult reference = referenceOf(*world, steps, Optimised ? 50000 : 10000, target);
    const BodyStatistics& truth = reference.bodies[0];
    const double share = reference.overlap(0, 0).share;
    ASSERT_GT(share, 0.2) << truth.meanPosition.transpose();
    ASSERT_LT(share, 0.8);
    constexpr int repetitions = Optimised ? 150 : 40;
    constexpr int least = Optimised ? 133 : 33;
    int meanHeld = 0;
    int varianceHeld = 0;
    int probabilityHeld = 0;
    double explained = 0.0;
    for (int rep = 0; rep < repetitions; ++rep) {
        EstimateRequest request = requestOf(steps, EnsembleSampling::QuasiRandom, true, 8, 64, 100 + rep);
        request.targets = {target};
        const Estimate estimate = Estimator(*world, request).run();
        const BodyEstimate& body = estimate.bodies[0];
        meanHeld += body.mean[1].low <= truth.meanPosition.y() && truth.meanPosition.y() <= body.mean[1].high;
        const EstimateFigure& variance = body.covarianceAt(1, 1);
        varianceHeld += variance.low <= truth.covariance(1, 1) && truth.covariance(1, 1) <= variance.high;
        const EstimateFigure& p = estimate.probability(0, 0).probability;
        probabilityHeld += p.low <= share && share <= p.high;
        explained += body.mean[1].explained / repetitions;
    }
    EXPECT_GE(meanHeld, least);
    EXPECT_GE(varianceHeld, least);
    EXPECT_GE(probabilityHeld, least);
    // The graze is where the linearisation is only partly right.
    EXPECT_GT(explained, 0.2);
    EXPECT_LT(explained, 0.999);
}

} // namespace
} // namespace tvk
