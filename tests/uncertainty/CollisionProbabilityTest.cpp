// Probability that an uncertain particle or rigid body overlaps a box or a ball.
#include "support/Approx.h"
#include "support/TestGeometry.h"
#include "uncertainty/CollisionProbability.h"

#include <tvk/Physics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tvk::test {
namespace {

// Uniform in [lo, hi) and standard normal numbers from a named engine, with the
// transforms written out so that the sequences do not depend on the standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    double uniform(double lo, double hi)
    {
        return lo + (hi - lo) * (static_cast<double>(engine_() >> 11) * 0x1.0p-53);
    }

    // Box–Muller, one of the pair.
    double normal()
    {
        const double u1 = 1.0 - uniform(0.0, 1.0); // (0, 1]
        const double u2 = uniform(0.0, 1.0);
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }

    Vector3 vector(double lo, double hi)
    {
        return Vector3(static_cast<float>(uniform(lo, hi)), static_cast<float>(uniform(lo, hi)),
                       static_cast<float>(uniform(lo, hi)));
    }

private:
    std::mt19937_64 engine_;
};

// Distribution function of the non-central chi distribution with three degrees of
// freedom: P(|d + σ n| ≤ a) for n standard normal in 3-D and |d| = f > 0.
double noncentralChi3Cdf(double f, double a, double sigma)
{
    const double s = std::sqrt(2.0) * sigma;
    return 0.5 * (std::erf((a + f) / s) + std::erf((a - f) / s)) -
           sigma / (f * std::sqrt(2.0 * M_PI)) *
               (std::exp(-(a - f) * (a - f) / (2.0 * sigma * sigma)) -
                std::exp(-(a + f) * (a + f) / (2.0 * sigma * sigma)));
}

// The same for f = 0 (the chi distribution with three degrees of freedom).
double centralChi3Cdf(double a, double sigma)
{
    const double t = a / sigma;
    return std::erf(t / std::sqrt(2.0)) - std::sqrt(2.0 / M_PI) * t * std::exp(-0.5 * t * t);
}

TEST(NormalIntervalProbability, MatchesTheNormalDistribution)
{
    struct Case {
        float lo, hi, mean, sigma;
        double expected;
    };
    const double oneSigma = std::erf(1.0 / std::sqrt(2.0));
    const Case cases[] = {
        {-1.0f, 1.0f, 0.0f, 1.0f, oneSigma},
        {1.0f, 3.0f, 2.0f, 1.0f, oneSigma},               // shifted mean
        {-2.0f, 2.0f, 0.0f, 2.0f, oneSigma},              // scaled σ
        {0.0f, 1e30f, 0.0f, 1.0f, 0.5},                   // half line
        {-1.0f, 1.0f, 0.0f, 0.0f, 1.0},                   // σ = 0, mean inside
        {1.0f, 2.0f, 0.0f, 0.0f, 0.0},                    // σ = 0, mean below
        {-2.0f, -1.0f, 0.0f, 0.0f, 0.0},                  // σ = 0, mean above
        {0.0f, 1.0f, 0.0f, 0.0f, 0.5},                    // σ = 0, mean on a bound
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(normalIntervalProbability(c.lo, c.hi, c.mean, c.sigma), c.expected, 2e-7)
            << "[" << c.lo << ", " << c.hi << "], mean " << c.mean << ", sigma " << c.sigma;
    }
}

TEST(SphereProbability, WorkedExample)
{
    // f = 1, a = 1, σ = 1: T1 = erf(√2)/2, T2 = √(2/π) (1 − e⁻²)/2.
    const double t1 = 0.5 * std::erf(std::sqrt(2.0));
    const double t2 = std::sqrt(2.0 / M_PI) * (1.0 - std::exp(-2.0)) / 2.0;
    EXPECT_NEAR(t1, 0.47725, 1e-5);
    EXPECT_NEAR(t2, 0.34495, 1e-5);
    EXPECT_NEAR(sphereProbability(Vector3(0.0f, 1.0f, 0.0f), 1.0f, 1.0f), t1 - t2, 1e-6);
    EXPECT_NEAR(sphereProbability(Vector3(0.0f, 1.0f, 0.0f), 1.0f, 1.0f), 0.13230, 1e-5);
}

TEST(SphereProbability, MatchesTheNoncentralChiDistribution)
{
    for (const double sigma : {0.05, 0.3, 1.0, 4.0}) {
        for (const double f : {0.2, 0.9, 1.0, 1.1, 2.5}) {
            for (const double a : {0.0, 0.5, 1.0, 3.0}) {
                const float p = sphereProbability(Vector3(0.0f, 0.0f, static_cast<float>(f)),
                                                  static_cast<float>(a), static_cast<float>(sigma));
                const double expected = std::max(0.0, noncentralChi3Cdf(f, a, sigma));
                EXPECT_NEAR(p, expected, 2e-6 + 2e-5 * expected)
                    << "f " << f << ", a " << a << ", sigma " << sigma;
            }
        }
    }
}

TEST(SphereProbability, AgreesWithMonteCarloSampling)
{
    struct Case {
        Vector3 centre;
        float radius;
        float sigma;
    };
    const Case cases[] = {
        {Vector3(0.3f, -0.4f, 0.0f), 1.0f, 0.5f},
        {Vector3(1.0f, 1.0f, 1.0f), 1.5f, 0.7f},
        {Vector3(0.0f, 0.0f, 0.0f), 0.8f, 1.0f},
        {Vector3(2.0f, 0.0f, 0.5f), 0.5f, 1.2f},
    };
    constexpr int Samples = 1000000;
    Random random(20240611);
    for (const Case& c : cases) {
        int inside = 0;
        for (int i = 0; i < Samples; ++i) {
            const double x = c.centre.getX() + c.sigma * random.normal();
            const double y = c.centre.getY() + c.sigma * random.normal();
            const double z = c.centre.getZ() + c.sigma * random.normal();
            inside += (x * x + y * y + z * z <= double(c.radius) * c.radius) ? 1 : 0;
        }
        const double estimate = static_cast<double>(inside) / Samples;
        const double standardError = std::sqrt(estimate * (1.0 - estimate) / Samples);
        EXPECT_NEAR(sphereProbability(c.centre, c.radius, c.sigma), estimate, 5.0 * standardError)
            << "centre " << c.centre << ", radius " << c.radius << ", sigma " << c.sigma;
    }
}

TEST(SphereProbability, DegenerateInputsGiveTheLimits)
{
    // σ = 0: inside, outside, on the surface.
    EXPECT_EQ(sphereProbability(Vector3(0.5f, 0.0f, 0.0f), 1.0f, 0.0f), 1.0f);
    EXPECT_EQ(sphereProbability(Vector3(0.0f, 2.0f, 0.0f), 1.0f, 0.0f), 0.0f);
    EXPECT_EQ(sphereProbability(Vector3(0.0f, 0.0f, 1.0f), 1.0f, 0.0f), 0.5f);
    EXPECT_EQ(sphereProbability(Vector3(0.0f), 1.0f, 0.0f), 1.0f);
    // Centre at the sphere's centre: the central chi distribution; so also a centre so
    // close that e^μ rounds to 1.
    for (const float sigma : {0.2f, 1.0f, 3.0f}) {
        const float atCentre = sphereProbability(Vector3(0.0f), 1.0f, sigma);
        EXPECT_NEAR(atCentre, centralChi3Cdf(1.0, sigma), 1e-6) << "sigma " << sigma;
        EXPECT_EQ(sphereProbability(Vector3(1e-12f, 0.0f, 0.0f), 1.0f, sigma), atCentre);
    }
    // NaN stays NaN.
    EXPECT_TRUE(std::isnan(sphereProbability(Vector3(std::nanf(""), 0.0f, 0.0f), 1.0f, 1.0f)));
    EXPECT_TRUE(std::isnan(sphereProbability(Vector3(std::nanf(""), 0.0f, 0.0f), 1.0f, 0.0f)));
}

// A world with one particle of `radius` at `position` with uncertainty `sigma`.
struct ParticleWorld {
    Physics world;

    ParticleWorld(const Vector3& position, float radius, float sigma)
    {
        world.addParticle(1.0f, false);
        Particle& particle = world.getParticleState().particles[0];
        particle.position = position;
        particle.radius = radius;
        particle.positionUncertainty = sigma;
    }
};

TEST(ParticleCollisionProbability, WorkedBoxExample)
{
    ParticleWorld scene(Vector3(0.0f), 0.0f, 1.0f);
    const double axis = std::erf(1.0 / std::sqrt(2.0));
    const float p = scene.world.particleCollisionProbabilityAABB(0, Vector3(-1.0f), Vector3(1.0f));
    EXPECT_NEAR(p, axis * axis * axis, 1e-6);
    EXPECT_NEAR(p, 0.31818, 1e-5);
}

TEST(ParticleCollisionProbability, BoxIsGrownByTheRadius)
{
    // σ = 0: 1 when the centre is strictly inside the box grown by the radius, else 0.
    ParticleWorld scene(Vector3(2.4f, 0.5f, 0.5f), 0.5f, 0.0f);
    Physics& world = scene.world;
    EXPECT_EQ(world.particleCollisionProbabilityAABB(0, Vector3(0.0f), Vector3(2.0f)), 1.0f);
    world.getParticleState().particles[0].position = Vector3(2.6f, 0.5f, 0.5f);
    EXPECT_EQ(world.particleCollisionProbabilityAABB(0, Vector3(0.0f), Vector3(2.0f)), 0.0f);
    // With σ > 0, five standard deviations away: the tail of the normal distribution.
    world.getParticleState().particles[0].position = Vector3(3.0f, 0.5f, 0.5f);
    world.getParticleState().particles[0].positionUncertainty = 0.1f;
    EXPECT_NEAR(world.particleCollisionProbabilityAABB(0, Vector3(0.0f), Vector3(2.0f)),
                0.5 * std::erfc(5.0 / std::sqrt(2.0)), 6e-8); // erf resolution near −1
    // A box with its minimum above its maximum on one axis is empty.
    world.getParticleState().particles[0].position = Vector3(1.0f);
    EXPECT_EQ(world.particleCollisionProbabilityAABB(0, Vector3(0.0f, 2.0f, 0.0f),
                                                     Vector3(2.0f, 0.0f, 2.0f)),
              0.0f);
}

TEST(ParticleCollisionProbability, SphereUsesTheCombinedRadius)
{
    // Particle of radius 0.25 at distance 1 from a sphere of radius 0.75: f = 1, a = 1.
    ParticleWorld scene(Vector3(1.0f, 2.0f, 3.0f), 0.25f, 1.0f);
    EXPECT_NEAR(scene.world.particleCollisionProbabilitySphere(0, Vector3(1.0f, 2.0f, 2.0f), 0.75f),
                0.13230, 1e-5);
    scene.world.getParticleState().particles[0].positionUncertainty = 0.0f;
    EXPECT_EQ(scene.world.particleCollisionProbabilitySphere(0, Vector3(1.0f, 2.0f, 2.0f), 0.75f),
              0.5f);
    EXPECT_EQ(scene.world.particleCollisionProbabilitySphere(0, Vector3(1.0f, 2.0f, 2.0f), 0.8f),
              1.0f);
}

// A rigid body on a sphere-tree geometry, posed.
class RigidProbability : public testing::Test {
protected:
    void addBody(const std::vector<ExtraData_SphereTree::Sphere>& spheres)
    {
        geometries.push_back(makeSphereTreeGeometry(spheres));
        world.addRigidBody(geometries.back().get(), InertiaTensor::BoundingBox, false, false);
    }

    RigidBody& body(unsigned index) { return world.getRigidBodySate().bodies[index]; }

    Physics world;
    std::vector<std::unique_ptr<TvkGeometry>> geometries;
};

TEST_F(RigidProbability, LeavesArePlacedByPositionOrientationAndScale)
{
    addBody({{Point3(1.0f, 0.0f, 0.0f), 0.25f}, {Point3(-3.0f, 0.0f, 0.0f), 0.25f}});
    RigidBody& b = body(0);
    b.position = Vector3(10.0f, 0.0f, 0.0f);
    b.orientation = Quat(0.0f, 0.0f, std::sqrt(0.5f), std::sqrt(0.5f)); // 90° about z
    b.scale = 2.0f;
    b.positionUncertainty = 0.01f;
    // The first leaf sits at (10, 2, 0) with radius 0.5, the second at (10, −6, 0).
    EXPECT_NEAR(world.rigidBodyCollisionProbabilitySphere(0, Vector3(10.0f, 2.0f, 0.0f), 0.1f), 1.0, 1e-6);
    EXPECT_EQ(world.rigidBodyCollisionProbabilitySphere(0, Vector3(12.0f, 0.0f, 0.0f), 0.1f), 0.0f);
    EXPECT_NEAR(world.rigidBodyCollisionProbabilityAABB(0, Vector3(9.9f, -6.1f, -0.1f),
                                                        Vector3(10.1f, -5.9f, 0.1f)),
                1.0, 1e-6);
}

TEST_F(RigidProbability, ResultIsTheLargestSingleLeafProbability)
{
    // Two leaves placed symmetrically about the box face: 0.5 each, and 0.5 in all.
    addBody({{Point3(0.0f, 1.0f, 0.0f), 0.0f}, {Point3(0.0f, -1.0f, 0.0f), 0.0f}});
    body(0).positionUncertainty = 1.0f;
    const float p = world.rigidBodyCollisionProbabilityAABB(0, Vector3(-100.0f, -100.0f, 0.0f),
                                                            Vector3(100.0f, 100.0f, 100.0f));
    EXPECT_NEAR(p, 0.5, 1e-6);
    // A box containing the whole body with a wide margin.
    EXPECT_NEAR(world.rigidBodyCollisionProbabilityAABB(0, Vector3(-100.0f), Vector3(100.0f)), 1.0,
                1e-6);
    // An inverted box is empty; σ = 0 on a sphere surface gives one half.
    EXPECT_EQ(world.rigidBodyCollisionProbabilityAABB(0, Vector3(1.0f), Vector3(-1.0f)), 0.0f);
    body(0).positionUncertainty = 0.0f;
    EXPECT_EQ(world.rigidBodyCollisionProbabilitySphere(0, Vector3(0.0f, 2.0f, 0.0f), 1.0f), 0.5f);
}

// The tree walk against every leaf tested on its own: a leaf counts when its sphere, grown
// by 3σ, reaches the region (its ancestors then reach it too), and the result is the
// largest probability among the counted leaves.
TEST_F(RigidProbability, TreeWalkAgreesWithEveryLeafTestedAlone)
{
    Random random(7);
    std::vector<ExtraData_SphereTree::Sphere> spheres;
    for (int i = 0; i < 60; ++i) {
        spheres.push_back({Point3(random.vector(-2.0, 2.0)), static_cast<float>(random.uniform(0.05, 0.4))});
    }
    addBody(spheres);
    RigidBody& b = body(0);

    int hits = 0;
    int misses = 0;
    constexpr int Cases = 400;
    for (int c = 0; c < Cases; ++c) {
        b.position = random.vector(-1.0, 1.0);
        b.orientation = normalize(Quat(static_cast<float>(random.uniform(-1.0, 1.0)),
                                       static_cast<float>(random.uniform(-1.0, 1.0)),
                                       static_cast<float>(random.uniform(-1.0, 1.0)),
                                       static_cast<float>(random.uniform(-1.0, 1.0))));
        b.scale = static_cast<float>(random.uniform(0.5, 1.5));
        b.positionUncertainty = static_cast<float>(random.uniform(0.0, 0.3));
        const float sigma = b.positionUncertainty;
        const Vector3 centre = random.vector(-3.0, 3.0);
        const float radius = static_cast<float>(random.uniform(0.0, 0.5));
        const Vector3 boxMin = centre - Vector3(radius);
        const Vector3 boxMax = centre + Vector3(radius);

        float expectedSphere = 0.0f;
        float expectedBox = 0.0f;
        for (const auto& sphere : spheres) {
            const Vector3 w = b.position + rotate(b.orientation, b.scale * Vector3(sphere.center));
            const float r = b.scale * sphere.radius;
            const float sphereReach = 3.0f * sigma + r + radius;
            if (sphereReach * sphereReach >= lengthSqr(w - centre)) {
                expectedSphere = std::max(expectedSphere, sphereProbability(w - centre, r + radius, sigma));
            }
            float boxDistance = 0.0f;
            for (int axis = 0; axis < 3; ++axis) {
                const float gap = std::max({boxMin.getElem(axis) - w.getElem(axis),
                                            w.getElem(axis) - boxMax.getElem(axis), 0.0f});
                boxDistance += double(gap) * double(gap);
            }
            const float boxReach = 3.0f * sigma + r;
            if (boxReach * boxReach >= boxDistance) {
                expectedBox = std::max(expectedBox,
                                       boxProbability(0.0f, sigma, boxMin.getX() - w.getX() - r,
                                                      boxMax.getX() - w.getX() + r,
                                                      boxMin.getY() - w.getY() - r,
                                                      boxMax.getY() - w.getY() + r,
                                                      boxMin.getZ() - w.getZ() - r,
                                                      boxMax.getZ() - w.getZ() + r));
            }
        }
        EXPECT_FLOAT_EQ(world.rigidBodyCollisionProbabilitySphere(0, centre, radius), expectedSphere)
            << "case " << c;
        EXPECT_FLOAT_EQ(world.rigidBodyCollisionProbabilityAABB(0, boxMin, boxMax), expectedBox)
            << "case " << c;
        (expectedSphere > 0.0f ? hits : misses) += 1;
    }
    // Both outcomes are exercised.
    EXPECT_GT(hits, Cases / 5);
    EXPECT_GT(misses, Cases / 5);
}

// Every finite σ ≥ 0 and every finite region give a probability in [0, 1], for particles
// and rigid bodies alike, also where single precision overflows (far points, huge radii)
// or σ² underflows. A σ whose square underflows is σ = 0: formerly 1e-30 gave NaN for the
// particle and 0 for the rigid body where σ = 0 gives 1.
TEST(CollisionProbability, FiniteForEveryFiniteSigmaAndRegion)
{
    auto ball = makeBallGeometry(0.5f);
    Physics world;
    world.addParticle(0.5f, false);
    world.addRigidBody(ball.get(), InertiaTensor::BoundingBox, false, false);
    constexpr float big = std::numeric_limits<float>::max();
    const Vector3 centres[] = {Vector3(0.0f), Vector3(0.3f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f),
                               Vector3(big, -big, big), Vector3(1e30f, 0.0f, 0.0f)};
    const float radii[] = {0.0f, 0.5f, 1e20f, big};
    const float sigmas[] = {0.0f, 1e-45f, 1e-30f, 1e-22f, 1e-19f, 1e-3f, 1.0f, 1e20f, big};
    for (const Vector3& position : {Vector3(0.0f), Vector3(-big, 0.0f, big)}) {
        world.getParticleState().particles[0].position = position;
        world.getRigidBodySate().bodies[0].position = position;
        for (const float sigma : sigmas) {
            world.getParticleState().particles[0].positionUncertainty = sigma;
            world.getRigidBodySate().bodies[0].positionUncertainty = sigma;
            for (const Vector3& centre : centres) {
                for (const float radius : radii) {
                    // The box around the sphere, where its corners are finite.
                    Vector3 low = centre - Vector3(radius);
                    Vector3 high = centre + Vector3(radius);
                    if (!std::isfinite(lengthSqr(low * 1e-20f) + lengthSqr(high * 1e-20f))) {
                        low = centre;
                        high = centre;
                    }
                    const float results[] = {
                        world.particleCollisionProbabilitySphere(0, centre, radius),
                        world.rigidBodyCollisionProbabilitySphere(0, centre, radius),
                        world.particleCollisionProbabilityAABB(0, low, high),
                        world.rigidBodyCollisionProbabilityAABB(0, low, high),
                    };
                    for (const float p : results) {
                        ASSERT_TRUE(p >= 0.0f && p <= 1.0f)
                            << p << " at σ " << sigma << ", centre " << centre << ", radius " << radius
                            << ", body at " << position;
                    }
                }
            }
        }
    }

    // Centred on the bodies: σ = 0 and a σ whose square underflows agree, for both kinds.
    world.getParticleState().particles[0].position = Vector3(0.0f);
    world.getRigidBodySate().bodies[0].position = Vector3(0.0f);
    for (const float sigma : {0.0f, 1e-30f}) {
        world.getParticleState().particles[0].positionUncertainty = sigma;
        world.getRigidBodySate().bodies[0].positionUncertainty = sigma;
        EXPECT_EQ(world.particleCollisionProbabilitySphere(0, Vector3(0.0f), 0.25f), 1.0f) << sigma;
        EXPECT_EQ(world.rigidBodyCollisionProbabilitySphere(0, Vector3(0.0f), 0.25f), 1.0f) << sigma;
        EXPECT_EQ(world.particleCollisionProbabilitySphere(0, Vector3(0.0f, 2.0f, 0.0f), 0.25f), 0.0f) << sigma;
        EXPECT_EQ(world.rigidBodyCollisionProbabilitySphere(0, Vector3(0.0f, 2.0f, 0.0f), 0.25f), 0.0f) << sigma;
    }
}

} // namespace
} // namespace tvk::test
