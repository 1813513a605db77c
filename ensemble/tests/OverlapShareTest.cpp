// Shares of members overlapping a target, for bodies at rest whose position is normal:
// against the Gaussian integrals of the same events, within a binomial bound.
#include "WilsonInterval.h"
#include "support/EnsembleScenes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk {
namespace {

constexpr std::uint64_t Members = 20000;

// P(lo ≤ X ≤ hi) for X ~ N(mean, σ²).
double intervalProbability(double lo, double hi, double mean, double sigma)
{
    return 0.5 * (std::erf((hi - mean) / (std::sqrt(2.0) * sigma)) - std::erf((lo - mean) / (std::sqrt(2.0) * sigma)));
}

// The share against p: within 4.5 binomial standard errors √(p (1 − p) / n) (two-sided
// probability 7 · 10⁻⁶ of failing for a random seed), and inside the share's interval
// widened to the same confidence.
void expectShare(const OverlapShare& share, double p, const char* what)
{
    const double bound = 4.5 * std::sqrt(p * (1.0 - p) / static_cast<double>(Members));
    EXPECT_NEAR(share.share, p, bound) << what;
    EXPECT_LE(share.lower, share.share) << what;
    EXPECT_GE(share.upper, share.share) << what;
    EXPECT_LT(share.upper - share.lower, 2.0 * 1.96 * std::sqrt(0.25 / Members) + 1e-9) << what;
    EXPECT_GT(p, share.lower - 2.5 * (share.upper - share.lower)) << what;
    EXPECT_LT(p, share.upper + 2.5 * (share.upper - share.lower)) << what;
}

// A particle of radius 0.1 at rest (no gravity, no velocity) at (1, 2, 3) with position
// σ = (0.1, 0.2, 0.15): it overlaps a box when its centre lies in the box grown by 0.1,
// axis by axis independent; and a ball centred on its mean when its centre lies within the
// sum of the radii, a χ distribution of three degrees of freedom when σ is isotropic.
TEST(OverlapShare, ParticleAtRestMatchesTheGaussianIntegrals)
{
    Physics world;
    test::addParticle(world, Vector3(1.0f, 2.0f, 3.0f), Vector3(0.0f), 0.1f,
                      test::diagonalCovariance(0.01, 0.04, 0.0225, 0.0, 0.0, 0.0));
    test::addParticle(world, Vector3(-5.0f, 0.0f, 0.0f), Vector3(0.0f), 0.2f,
                      test::diagonalCovariance(0.09, 0.09, 0.09, 0.0, 0.0, 0.0));
    EnsembleRequest request;
    request.members = Members;
    request.steps = 2;
    request.targets = {EnsembleTarget::box(Vector3(1.05f, 1.7f, 2.9f), Vector3(1.3f, 2.1f, 3.5f)),
                       EnsembleTarget::sphere(Vector3(-5.0f, 0.0f, 0.0f), 0.3f)};
    const EnsembleResult result = runEnsemble(world, request);

    const double box = intervalProbability(1.05f - 0.1, 1.3f + 0.1, 1.0, 0.1) *
                       intervalProbability(1.7f - 0.1, 2.1f + 0.1, 2.0, 0.2) *
                       intervalProbability(2.9f - 0.1, 3.5f + 0.1, 3.0, 0.15);
    expectShare(result.overlap(0, 0), box, "box, particle 0");
    EXPECT_EQ(result.overlap(0, 1).hits, 0u) << "particle 1 is far from the box";

    const double t = (0.3 + 0.2) / 0.3; // reach / σ
    const double ball = std::erf(t / std::sqrt(2.0)) - std::sqrt(2.0 / 3.141592653589793) * t * std::exp(-0.5 * t * t);
    expectShare(result.overlap(1, 1), ball, "ball, particle 1");
    EXPECT_EQ(result.overlap(1, 0).hits, 0u) << "particle 0 is far from the ball";
}

// A rigid dumbbell at rest, its leaves 0.6 m apart along x, uncertain in position only:
// it overlaps a box when either leaf's centre lies in the box grown by the leaf's radius,
// i.e. when its origin lies in the union of the two grown boxes shifted by the leaves'
// offsets; the two x ranges overlap, so the union is the grown box with its x range
// widened by 0.3 at either end.
TEST(OverlapShare, RigidBodyCountsAnyLeaf)
{
    const std::unique_ptr<TvkGeometry> geometry = test::makeDumbbellGeometry();
    Physics world;
    const unsigned index = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    RigidBody& body = world.getRigidBodySate().bodies[index];
    body.position = Vector3(0.0f, 1.0f, 0.0f);
    body.covariance = test::diagonalCovariance(0.04, 0.01, 0.01, 0.0, 0.0, 0.0);
    EnsembleRequest request;
    request.members = Members;
    request.steps = 0;
    request.targets = {EnsembleTarget::box(Vector3(0.4f, 0.9f, -0.1f), Vector3(0.6f, 1.3f, 0.1f))};
    const EnsembleResult result = runEnsemble(world, request);

    const double r = 0.2;
    const double p = intervalProbability(0.4f - r - 0.3, 0.6f + r + 0.3, 0.0, 0.2) *
                     intervalProbability(0.9f - r, 1.3f + r, 1.0, 0.1) *
                     intervalProbability(-0.1f - r, 0.1f + r, 0.0, 0.1);
    expectShare(result.overlap(0, 0), p, "dumbbell");
}

// The interval against the published examples of the score method without continuity
// correction (Newcombe 1998, Statistics in Medicine 17, table II), to its four decimals.
TEST(OverlapShare, WilsonIntervalMatchesThePublishedExamples)
{
    const struct {
        std::uint64_t hits, trials;
        double lower, upper;
    } cases[] = {{81, 263, 0.2553, 0.3662}, {15, 148, 0.0624, 0.1605}, {0, 20, 0.0, 0.1611}, {1, 29, 0.0061, 0.1718}};
    for (const auto& c : cases) {
        const ensemble::Interval interval = ensemble::wilsonInterval(c.hits, c.trials);
        EXPECT_NEAR(interval.lower, c.lower, 5e-5) << c.hits << " of " << c.trials;
        EXPECT_NEAR(interval.upper, c.upper, 5e-5) << c.hits << " of " << c.trials;
    }
    EXPECT_EQ(ensemble::wilsonInterval(0, 20).lower, 0.0);
    EXPECT_EQ(ensemble::wilsonInterval(20, 20).upper, 1.0);
}

} // namespace
} // namespace tvk
