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
        // One Gaussian carried through the contact regardless (the split's mark off), and one
        // that marks the split.
        std::unique_ptr<Physics> salted = make();
        SaltationPropagator saltation(*salted, 3.0, 0.5);
        saltation.trackParticle(0);
        std::unique_ptr<Physics> marked = make();
        SaltationPropagator marking(*marked);
        marking.trackParticle(0);
        for (int step = 0; step < 50; ++step) {
            mixture.step(0.01f);
            saltation.step(0.01f);
            marking.step(0.01f);
        }
        EXPECT_FALSE(saltation.particleStatus(0).diverged) << saltation.particleStatus(0).reason;
        EXPECT_TRUE(marking.particleStatus(0).diverged);
        EXPECT_NE(marking.particleStatus(0).reason.find("split at particle 1"), std::string::npos)
            << marking.particleStatus(0).reason;
        EXPECT_FALSE(mixture.particleStatus(0).diverged) << mixture.particleStatus(0).reason;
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

// A box turned 60° about a tilted axis and spinning, its orientation error very different per
// body axis (σ 0.1, 0.02 and 0.003 rad), in free flight for 50 steps: both propagators'
// orientation covariance against the ensemble's (4000 members; the relative standard error
// of the estimate is about √(2/4000) ≈ 2 %, the bound 8 % four of them). The same matrix read
// in the world frame instead is off by more than half.
TEST(Propagator, OrientationErrorIsInTheBodyFrameAsInTheEnsemble)
{
    static const std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.3f, 0.15f, 0.1f), 3, "box");
    const auto make = [] {
        auto world = std::make_unique<Physics>();
        world->getResolveMethod() = ResolveMethod::Impulse;
        world->isGravityActive() = false;
        world->isLinearizedPrintActive() = false;
        const unsigned index = world->addRigidBody(box.get(), InertiaTensor::TriangleMesh, true, true);
        RigidBody& body = world->getRigidBodySate().bodies[index];
        const Eigen::Vector3d axis = Eigen::Vector3d(1.0, 2.0, 3.0).normalized();
        const Eigen::Quaterniond q(Eigen::AngleAxisd(M_PI / 3.0, axis));
        body.orientation = Quat(static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z()),
                                static_cast<float>(q.w()));
        body.velocity = Vector3(0.5f, 0.0f, 0.0f);
        body.angularVelocity = Vector3(0.4f, -0.8f, 1.5f);
        body.covariance = 1e-4 * Matrix6d::Identity();
        body.angularCovariance.setZero();
        body.angularCovariance.diagonal() << 1e-2, 4e-4, 9e-6, 4e-6, 4e-6, 4e-6;
        return world;
    };
    constexpr int Steps = 50;
    const std::unique_ptr<Physics> reference = make();
    EnsembleRequest request;
    request.members = 4000;
    request.steps = Steps;
    request.dt = 0.01f;
    request.contactLaw = ResolveMethod::Impulse;
    request.seed = 60;
    const Matrix3d expected = runEnsemble(*reference, request).bodies[0].angularCovariance.topLeftCorner<3, 3>();

    std::unique_ptr<Physics> salted = make();
    SaltationPropagator saltation(*salted);
    saltation.trackRigidBody(0);
    std::unique_ptr<Physics> mixed = make();
    MixturePropagator mixture(*mixed);
    mixture.trackRigidBody(0);
    for (int step = 0; step < Steps; ++step) {
        saltation.step(0.01f);
        mixture.step(0.01f);
    }
    const Matrix3d fromSaltation = saltation.rigidBodyCovariance(0).block<3, 3>(6, 6);
    const Matrix3d recorded = salted->getRigidBodySate().bodies[0].angularCovariance.topLeftCorner<3, 3>();
    EXPECT_EQ(fromSaltation, recorded);
    EXPECT_LT(relativeError(fromSaltation, expected), 0.08) << fromSaltation << "\n\n" << expected;
    const Matrix3d fromMixture = mixture.rigidBodyMoments(0).covariance.block<3, 3>(6, 6);
    EXPECT_LT(relativeError(fromMixture, expected), 0.08) << fromMixture << "\n\n" << expected;
    EXPECT_LT(relativeError(mixed->getRigidBodySate().bodies[0].angularCovariance.topLeftCorner<3, 3>(), expected), 0.08);

    const Quat& end = salted->getRigidBodySate().bodies[0].orientation;
    const Matrix3d rotation = Eigen::Quaterniond(end.getW(), end.getX(), end.getY(), end.getZ()).toRotationMatrix();
    EXPECT_GT(relativeError(rotation * fromSaltation * rotation.transpose(), expected), 0.5);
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
    expectError([&] { SaltationPropagator bad(*world, 3.0, 0.0); }, "splitShareLimit");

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
// stiff for the time step there, and a contact's linearisation runs away. Neither propagator
// may throw or write a number no run can reach: the ball is marked diverged at the step its
// result broke a bound, and from then on its record keeps the last covariance that held and
// its mean follows the plain step.
TEST(Propagator, ARunawayStepIsMarkedDivergedAndWritesNothingUnreachable)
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
    // The bound the speeds must keep: twice the speed the scene's start energy (the ball at
    // 5 σ of its velocity) and gravity over the run can give the ball.
    const double startSpeed = std::sqrt(3.0 * 3.0 + 0.3 * 0.3) + 5.0 * std::sqrt(3.0) * 0.05;
    const double speedLimit = 2.0 * (startSpeed + 9.81 * 1.2);
    const auto expectReachable = [&](const Particle& p, int step) {
        ASSERT_TRUE(widen(p.position).allFinite() && widen(p.velocity).allFinite() && p.covariance.allFinite())
            << "step " << step;
        EXPECT_LT(std::sqrt(widen(p.velocity).squaredNorm() + p.covariance.bottomRightCorner<3, 3>().trace()), speedLimit)
            << "step " << step;
    };
    const auto run = [&](auto& propagator, Physics& world, const auto& components) {
        propagator.trackParticle(0);
        std::uint64_t diverged = 0;
        Matrix6d kept = Matrix6d::Zero();
        for (int step = 1; step <= 120; ++step) {
            const Matrix6d before = world.getParticleState().particles[0].covariance;
            const auto componentsBefore = components();
            propagator.step(0.01f);
            const BodyStatus& status = propagator.particleStatus(0);
            if (status.diverged && diverged == 0) {
                diverged = status.step;
                kept = before;
                EXPECT_EQ(status.step, static_cast<std::uint64_t>(step));
                EXPECT_FALSE(status.reason.empty());
            }
            if (diverged != 0) {
                EXPECT_EQ(world.getParticleState().particles[0].covariance, kept) << "step " << step;
                const auto after = components();
                ASSERT_EQ(after.size(), componentsBefore.size());
                EXPECT_EQ(after.back().covariance, componentsBefore.back().covariance);
            } else {
                expectReachable(world.getParticleState().particles[0], step);
            }
        }
        EXPECT_GT(diverged, 0u) << "the fixture runs away (the mixture's mean reached 1e22 m when it went on)";
    };
    auto mixed = make();
    MixturePropagator mixture(*mixed);
    run(mixture, *mixed, [&] { return mixture.particleComponents(0); });
    auto salted = make();
    SaltationPropagator saltation(*salted);
    run(saltation, *salted, [&] { return std::vector<ParticleComponent>(1); });

    // Tracking afresh clears the mark.
    saltation.trackParticle(0);
    EXPECT_FALSE(saltation.particleStatus(0).diverged);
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
