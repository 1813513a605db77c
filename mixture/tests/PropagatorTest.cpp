// The two propagators on whole worlds: free flight through the mixture machinery equals the
// linear propagation; a single bounce and a contact that half of the runs miss against
// ensembles of runs of the world's plain step; the argument checks, that a failing call
// changes nothing, and that runs repeat bit for bit.
#include "support/Sampling.h"

#include <tvk/Ensemble.h>
#include <tvk/Mixture.h>
#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvk {
namespace {

using Vector6 = Eigen::Matrix<double, 6, 1>;

Matrix6d diagonalCovariance(double position, double velocity, bool planar)
{
    Matrix6d covariance = Matrix6d::Zero();
    covariance.diagonal() << position * position, position * position, planar ? 0.0 : position * position,
        velocity * velocity, velocity * velocity, planar ? 0.0 : velocity * velocity;
    return covariance;
}

// A world with one uncertain particle, set up by `extra` (planes, fixed particles).
std::unique_ptr<Physics> particleWorld(ResolveMethod law, const Vector3& position, const Vector3& velocity,
                                       const Matrix6d& covariance, bool gravity,
                                       const std::function<void(Physics&)>& extra)
{
    auto world = std::make_unique<Physics>();
    world->getResolveMethod() = law;
    world->isGravityActive() = gravity;
    world->isLinearizedPrintActive() = false;
    world->addParticle(0.1f, true);
    Particle& particle = world->getParticleState().particles[0];
    particle.inverseMass = 1.0f;
    particle.position = position;
    particle.velocity = velocity;
    particle.covariance = covariance;
    extra(*world);
    return world;
}

// Final position of particle 0 over an ensemble of `members` plain runs from starts drawn
// from its covariance (the runner of <tvk/Ensemble.h>).
struct Reference {
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    double share = 0.0; ///< runs that end overlapping the box (centre in the box grown by the radius)
    double covarianceNoise = 0.0; ///< relative, one standard error, from 10 batches
};

Reference monteCarlo(const std::function<std::unique_ptr<Physics>()>& make, int steps, int members,
                     const Vector3& boxMin, const Vector3& boxMax)
{
    const std::unique_ptr<Physics> world = make();
    EnsembleRequest request;
    request.members = static_cast<std::uint64_t>(members);
    request.steps = static_cast<std::uint32_t>(steps);
    request.dt = 0.01f;
    request.contactLaw = world->getResolveMethod();
    request.seed = 2024;
    request.targets = {EnsembleTarget::box(boxMin, boxMax)};
    request.keepEndStates = true;
    const EnsembleResult result = runEnsemble(*world, request);

    Reference reference;
    reference.mean = result.bodies[0].meanPosition;
    reference.covariance = result.bodies[0].covariance.topLeftCorner<3, 3>();
    reference.share = result.overlap(0, 0).share;
    std::vector<testing::Moments<3>> batches(10);
    const std::size_t stride = result.bodies.size() * EnsembleResult::EndStateFloats;
    for (int member = 0; member < members; ++member) {
        const float* end = &result.endStates[static_cast<std::size_t>(member) * stride];
        batches[member % 10].add(Eigen::Vector3d(end[0], end[1], end[2]));
    }
    double spread = 0.0;
    for (const testing::Moments<3>& batch : batches) {
        spread += (batch.covariance() - reference.covariance).squaredNorm();
    }
    reference.covarianceNoise = std::sqrt(spread / 9.0 / 10.0) / reference.covariance.norm();
    return reference;
}

double relativeError(const Eigen::Matrix3d& estimate, const Eigen::Matrix3d& reference)
{
    return (estimate - reference).norm() / reference.norm();
}

Eigen::Vector3d widen(const Vector3& v) { return Eigen::Vector3d(v.getX(), v.getY(), v.getZ()); }

TEST(Propagator, FreeFlightIsTheLinearPropagation)
{
    // No contact: both propagators give F^n P (F^n)ᵀ, F = [[I, dt I], [0, a I]], and the
    // mixture keeps one component.
    const Matrix6d start = diagonalCovariance(0.02, 0.05, false) + 1e-4 * Matrix6d::Ones();
    const auto make = [&] {
        return particleWorld(ResolveMethod::Impulse, Vector3(0.0f, 5.0f, 0.0f), Vector3(1.0f, 2.0f, 0.5f), start, true,
                             [](Physics&) {});
    };
    std::unique_ptr<Physics> salted = make();
    std::unique_ptr<Physics> mixed = make();
    SaltationPropagator saltation(*salted);
    saltation.trackParticle(0);
    MixturePropagator mixture(*mixed);
    mixture.trackParticle(0);
    // The step and the damping factor as the world forms them, in single precision.
    const double a = std::pow(1.0f - 0.7f, 0.01f);
    Matrix6d f = Matrix6d::Identity();
    f.topRightCorner<3, 3>().diagonal().setConstant(static_cast<double>(0.01f));
    f.bottomRightCorner<3, 3>().diagonal().setConstant(a);
    Matrix6d expected = start;
    for (int step = 0; step < 30; ++step) {
        saltation.step(0.01f);
        mixture.step(0.01f);
        expected = f * expected * f.transpose();
    }
    EXPECT_LT((salted->getParticleState().particles[0].covariance - expected).norm(), 1e-12 * expected.norm());
    ASSERT_EQ(mixture.particleComponents(0).size(), 1u);
    EXPECT_LT((mixture.particleComponents(0)[0].covariance - expected).norm(), 1e-12 * expected.norm());
    // The mixture's mean is the plain step's mean.
    EXPECT_LT((widen(mixed->getParticleState().particles[0].position) - widen(salted->getParticleState().particles[0].position)).norm(),
              1e-5);
}

TEST(Propagator, SingleBounceMatchesMonteCarlo)
{
    // A ball (σ 20 mm, 0.05 m/s, restitution 0.8) thrown down onto a floor, one bounce in
    // 0.4 s. An ensemble of 8000 runs:
    // the covariance's sampling noise is about 1.6 %; the tolerance is 2 % plus 4 standard
    // errors (a chance below 1e-4 of a false failure). The propagation without the bounce's
    // saltation (free flight) is far off, so that the test can fail.
    const auto make = [] {
        return particleWorld(ResolveMethod::Impulse, Vector3(0.0f, 0.5f, 0.0f), Vector3(1.0f, -1.0f, 0.5f),
                             diagonalCovariance(0.02, 0.05, false), true, [](Physics& world) {
                                 world.getParticleState().particles[0].restitution = 0.8f;
                                 world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
                             });
    };
    const Reference reference = monteCarlo(make, 40, 8000, Vector3(-10.0f), Vector3(10.0f));
    const double tolerance = 0.02 + 4.0 * reference.covarianceNoise;

    std::unique_ptr<Physics> salted = make();
    SaltationPropagator saltation(*salted);
    saltation.trackParticle(0);
    std::unique_ptr<Physics> mixed = make();
    MixturePropagator mixture(*mixed);
    mixture.trackParticle(0);
    for (int step = 0; step < 40; ++step) {
        saltation.step(0.01f);
        mixture.step(0.01f);
    }
    const Eigen::Matrix3d saltedCovariance = salted->getParticleState().particles[0].covariance.topLeftCorner<3, 3>();
    EXPECT_LT(relativeError(saltedCovariance, reference.covariance), tolerance);
    EXPECT_LT(relativeError(mixture.particleMoments(0).covariance.topLeftCorner<3, 3>(), reference.covariance), tolerance);

    const double a = std::pow(1.0f - 0.7f, 0.01f);
    Matrix6d f = Matrix6d::Identity();
    f.topRightCorner<3, 3>().diagonal().setConstant(0.01);
    f.bottomRightCorner<3, 3>().diagonal().setConstant(a);
    Matrix6d free = diagonalCovariance(0.02, 0.05, false);
    for (int step = 0; step < 40; ++step) {
        free = f * free * f.transpose();
    }
    EXPECT_GT(relativeError(free.topLeftCorner<3, 3>(), reference.covariance), 5.0 * tolerance);
}

TEST(Propagator, ContactThatHalfTheRunsMissMatchesMonteCarloWithAMixture)
{
    // A ball passing a fixed sphere at its contact distance: about half of the runs graze it
    // and are deflected, half pass. An ensemble of 4000 runs: sampling noise about 2.5 % of
    // the covariance, 1 mm of the mean, 0.008 of a share; tolerances 4 standard errors above
    // the method's own error on this scene, measured against 20,000 runs (impulse, penalty):
    // covariance 19 % and 1.5 %, mean 4 mm and 7 mm, probability 0.051 and 0.018 off (the
    // event's edge runs through the middle of the runs, where the budget of 8 components
    // leaves one merged component across it). One Gaussian through the contact is several
    // times further off in the covariance.
    for (const ResolveMethod law : {ResolveMethod::Impulse, ResolveMethod::Penalty}) {
        SCOPED_TRACE(law == ResolveMethod::Impulse ? "impulse" : "penalty");
        const auto make = [law] {
            return particleWorld(law, Vector3(0.0f, 0.3f, 0.0f), Vector3(2.0f, 0.0f, 0.0f),
                                 diagonalCovariance(0.02, 0.05, true), false, [](Physics& world) {
                                     const unsigned fixed = world.addParticle(0.2f, true);
                                     Particle& sphere = world.getParticleState().particles[fixed];
                                     sphere.position = Vector3(0.6f, 0.0f, 0.0f);
                                     sphere.inverseMass = 0.0f;
                                 });
        };
        // Deflected upwards: overlapping the region above 0.45 (the centre above 0.35).
        const Reference reference = monteCarlo(make, 50, 4000, Vector3(-10.0f, 0.45f, -10.0f), Vector3(10.0f));
        ASSERT_GT(reference.share, 0.1);
        ASSERT_LT(reference.share, 0.9);

        std::unique_ptr<Physics> mixed = make();
        MixturePropagator mixture(*mixed);
        mixture.trackParticle(0);
        std::unique_ptr<Physics> salted = make();
        SaltationPropagator saltation(*salted);
        saltation.trackParticle(0);
        for (int step = 0; step < 50; ++step) {
            mixture.step(0.01f);
            saltation.step(0.01f);
        }
        const ParticleComponent moments = mixture.particleMoments(0);
        const double covarianceError = relativeError(moments.covariance.topLeftCorner<3, 3>(), reference.covariance);
        const double meanError = (widen(moments.position) - reference.mean).norm();
        EXPECT_LT(covarianceError, 0.20 + 4.0 * reference.covarianceNoise);
        EXPECT_LT(meanError, 0.008 + 0.004);
        const double probability = mixture.particleProbabilityAABB(0, Vector3(-10.0f, 0.45f, -10.0f), Vector3(10.0f));
        EXPECT_NEAR(probability, reference.share, 0.055 + 4.0 * std::sqrt(reference.share * (1.0 - reference.share) / 4000.0));
        EXPECT_GT(mixture.particleComponents(0).size(), 1u);

        const Eigen::Matrix3d single = salted->getParticleState().particles[0].covariance.topLeftCorner<3, 3>();
        EXPECT_GT(relativeError(single, reference.covariance), 2.0 * covarianceError);
    }
}

TEST(Propagator, RejectsBadArgumentsAndAFailingCallChangesNothing)
{
    auto world = particleWorld(ResolveMethod::Impulse, Vector3(0.0f, 1.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f),
                               diagonalCovariance(0.02, 0.05, false), true, [](Physics&) {});
    MixturePropagator mixture(*world);
    SaltationPropagator saltation(*world);
    const auto expectError = [](const std::function<void()>& call, const std::string& name) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected one naming " << name;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    };
    expectError([&] { mixture.trackParticle(3); }, "particle 3");
    expectError([&] { saltation.trackRigidBody(0); }, "rigid body 0");
    world->getParticleState().particles[0].covariance(0, 1) = 1.0; // not symmetric
    expectError([&] { mixture.trackParticle(0); }, "covariance");
    world->getParticleState().particles[0].covariance = diagonalCovariance(0.02, 0.05, false);
    mixture.trackParticle(0);
    saltation.trackParticle(0);
    expectError([&] { mixture.step(0.0f); }, "dt");
    expectError([&] { saltation.step(std::numeric_limits<float>::quiet_NaN()); }, "dt");
    MixtureSettings settings;
    settings.componentBudget = 2;
    expectError([&] { MixturePropagator bad(*world, settings); }, "componentBudget");
    settings = MixtureSettings();
    settings.splitTolerance = 0.7;
    expectError([&] { MixturePropagator bad(*world, settings); }, "splitTolerance");
    expectError([&] { SaltationPropagator bad(*world, -1.0); }, "regionSigmas");

    // A world whose method the propagators cannot follow: nothing moves.
    world->getResolveMethod() = ResolveMethod::ImpulseLinearized;
    const Particle before = world->getParticleState().particles[0];
    const std::vector<ParticleComponent> components = mixture.particleComponents(0);
    expectError([&] { mixture.step(0.01f); }, "resolveMethod");
    expectError([&] { saltation.step(0.01f); }, "resolveMethod");
    const Particle& after = world->getParticleState().particles[0];
    EXPECT_EQ(widen(after.position), widen(before.position));
    EXPECT_EQ(after.covariance, before.covariance);
    ASSERT_EQ(mixture.particleComponents(0).size(), components.size());
    EXPECT_EQ(mixture.particleComponents(0)[0].covariance, components[0].covariance);
    expectError([&] { mixture.particleComponents(1); }, "particle 1");
}

// A ball squeezed between two fixed spheres under Penalty: the explicit penalty step is too
// stiff for the time step there, and a contact's linearisation can run away. Every step must
// then either leave finite records or throw std::runtime_error naming the body and change
// nothing; no non-finite number may reach the world or the components.
TEST(Propagator, ARunawayStepThrowsAndChangesNothing)
{
    const auto make = [] {
        auto world = particleWorld(ResolveMethod::Penalty, Vector3(0.0f, 0.9f, 0.0f), Vector3(3.0f, 0.3f, 0.0f),
                                   diagonalCovariance(0.02, 0.05, false), true, [](Physics& w) {
                                       for (const float side : {-1.0f, 1.0f}) {
                                           const unsigned fixed = w.addParticle(0.12f, true);
                                           Particle& sphere = w.getParticleState().particles[fixed];
                                           sphere.position = Vector3(1.0f, 0.46f, 0.24f * side);
                                           sphere.inverseMass = 0.0f;
                                           sphere.restitution = 0.7f;
                                       }
                                       w.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
                                   });
        // The ball of unit density that addParticle makes (4 g): light against the spheres'
        // penalty stiffness.
        Physics unitDensity;
        unitDensity.addParticle(0.1f, true);
        world->getParticleState().particles[0].inverseMass = unitDensity.getParticleState().particles[0].inverseMass;
        world->getParticleState().particles[0].restitution = 0.7f;
        return world;
    };
    const auto finite = [](const Particle& p) {
        return widen(p.position).allFinite() && widen(p.velocity).allFinite() && p.covariance.allFinite();
    };
    int thrown = 0;
    {
        auto world = make();
        MixturePropagator mixture(*world);
        mixture.trackParticle(0);
        for (int step = 0; step < 120; ++step) {
            const Particle before = world->getParticleState().particles[0];
            const std::vector<ParticleComponent> components = mixture.particleComponents(0);
            try {
                mixture.step(0.01f);
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find("particle 0"), std::string::npos) << error.what();
                const Particle& after = world->getParticleState().particles[0];
                EXPECT_EQ(widen(after.position), widen(before.position));
                EXPECT_EQ(after.covariance, before.covariance);
                ASSERT_EQ(mixture.particleComponents(0).size(), components.size());
                EXPECT_EQ(mixture.particleComponents(0).back().covariance, components.back().covariance);
                ++thrown;
                break;
            }
            ASSERT_TRUE(finite(world->getParticleState().particles[0])) << "step " << step;
            for (const ParticleComponent& c : mixture.particleComponents(0)) {
                ASSERT_TRUE(widen(c.position).allFinite() && c.covariance.allFinite()) << "step " << step;
            }
        }
    }
    {
        auto world = make();
        SaltationPropagator saltation(*world);
        saltation.trackParticle(0);
        for (int step = 0; step < 120; ++step) {
            const Matrix6d before = world->getParticleState().particles[0].covariance;
            try {
                saltation.step(0.01f);
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find("particle 0"), std::string::npos) << error.what();
                EXPECT_EQ(world->getParticleState().particles[0].covariance, before);
                ++thrown;
                break;
            }
            ASSERT_TRUE(world->getParticleState().particles[0].covariance.allFinite()) << "step " << step;
        }
    }
    // The fixture does run away (the mixture's mean reached 1e22 m before it was stopped).
    EXPECT_GE(thrown, 1);
}

TEST(Propagator, RunsRepeatBitForBit)
{
    const auto run = [] {
        auto world = particleWorld(ResolveMethod::Impulse, Vector3(0.0f, 0.3f, 0.0f), Vector3(2.0f, 0.0f, 0.0f),
                                   diagonalCovariance(0.02, 0.05, true), true, [](Physics& w) {
                                       const unsigned fixed = w.addParticle(0.2f, true);
                                       w.getParticleState().particles[fixed].position = Vector3(0.6f, 0.0f, 0.0f);
                                       w.getParticleState().particles[fixed].inverseMass = 0.0f;
                                       w.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
                                   });
        MixturePropagator mixture(*world);
        mixture.trackParticle(0);
        for (int step = 0; step < 60; ++step) {
            mixture.step(0.01f);
        }
        return mixture.particleComponents(0);
    };
    const std::vector<ParticleComponent> first = run();
    const std::vector<ParticleComponent> second = run();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].weight, second[i].weight);
        EXPECT_EQ(widen(first[i].position), widen(second[i].position));
        EXPECT_EQ(first[i].covariance, second[i].covariance);
    }
}

} // namespace
} // namespace tvk
