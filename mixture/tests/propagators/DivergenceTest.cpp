// Bodies that the propagators mark diverged rather than write a covariance no run reaches.
//
// A rigid drop whose linearisation runs away: a flat box tossed up and over the edge of a fixed
// block that part of the runs clip, then onto a floor (the accuracy program's slab scene).
// After the clip the saltation step's orientation spread grows past a half turn, which no run
// can reach. Each propagator must write nothing non-finite or out of bounds; a body marked
// diverged names the step and the reason, and keeps its last covariance from then on. (The
// clip itself splits the runs; the saltation propagator's mark for that is switched off here,
// so that the runaway is what it meets.)
#include <tvk/Mixture.h>
#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace tvk {
namespace {

std::unique_ptr<Physics> slabDrop(const TvkGeometry& slab, const TvkGeometry& block)
{
    auto world = std::make_unique<Physics>();
    world->getResolveMethod() = ResolveMethod::Impulse;
    world->isGravityActive() = true;
    world->isLinearizedPrintActive() = false;
    const unsigned index = world->addRigidBody(const_cast<TvkGeometry*>(&slab), InertiaTensor::TriangleMesh, true, true);
    const unsigned fixed = world->addRigidBody(const_cast<TvkGeometry*>(&block), InertiaTensor::TriangleMesh, true, true);
    std::vector<RigidBody>& bodies = world->getRigidBodySate().bodies;
    RigidBody& body = bodies[index];
    body.position = Vector3(0.0f, 1.0f, 0.05f);
    body.velocity = Vector3(3.5f, 1.5f, 0.0f);
    body.angularVelocity = Vector3(0.5f, 0.0f, -2.0f);
    body.restitution = 0.7f;
    body.covariance.setZero();
    body.covariance.diagonal() << 2.25e-4, 2.25e-4, 2.25e-4, 1.6e-3, 1.6e-3, 1.6e-3;
    body.angularCovariance.setZero();
    body.angularCovariance.diagonal() << 9e-4, 9e-4, 9e-4, 0.04, 0.04, 0.04;
    RigidBody& post = bodies[fixed];
    post.position = Vector3(0.95f, 0.42f, 0.0f);
    post.inverseMass = 0.0f;
    post.inverseInertiaBody = Matrix3(0.0f);
    post.restitution = 0.7f;
    world->addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    return world;
}

// Runs 80 steps of `propagator` on `world`, checking every record written against the bounds
// (finite; orientation spread within a half turn; root mean square speed within twice what the
// start's energy, its velocity at 5 σ, and gravity over the run can give). Returns the step at
// which the slab was marked diverged, 0 if never.
template <typename Propagator>
std::uint64_t runChecked(Propagator& propagator, Physics& world)
{
    propagator.trackRigidBody(0);
    const double speedLimit = 2.0 * (std::hypot(3.5, 1.5) + 5.0 * std::sqrt(3.0 * 1.6e-3) + 9.81 * 0.8) + 2.0;
    std::uint64_t diverged = 0;
    Matrix6d kept = Matrix6d::Zero();
    for (int step = 1; step <= 80; ++step) {
        const Matrix6d before = world.getRigidBodySate().bodies[0].covariance;
        propagator.step(0.01f);
        const RigidBody& body = world.getRigidBodySate().bodies[0];
        const BodyStatus& status = propagator.rigidBodyStatus(0);
        if (status.diverged && diverged == 0) {
            diverged = status.step;
            kept = before;
            EXPECT_EQ(status.step, static_cast<std::uint64_t>(step));
            EXPECT_FALSE(status.reason.empty());
        }
        EXPECT_TRUE(body.covariance.allFinite() && body.angularCovariance.allFinite()) << "step " << step;
        if (diverged != 0) {
            EXPECT_EQ(body.covariance, kept) << "step " << step;
            continue;
        }
        const double orientationSpread = body.angularCovariance.topLeftCorner<3, 3>().trace();
        EXPECT_LE(orientationSpread, M_PI * M_PI) << "step " << step;
        const Eigen::Vector3d v(body.velocity.getX(), body.velocity.getY(), body.velocity.getZ());
        EXPECT_LT(std::sqrt(v.squaredNorm() + body.covariance.bottomRightCorner<3, 3>().trace()), speedLimit)
            << "step " << step;
    }
    return diverged;
}

TEST(Divergence, ARigidDropWhoseLinearisationRunsAwayIsMarkedWithItsStep)
{
    const std::unique_ptr<TvkGeometry> slab = makeBoxGeometry(Vector3(0.15f, 0.03f, 0.1f), 2, "slab");
    const std::unique_ptr<TvkGeometry> block = makeBoxGeometry(Vector3(0.1f, 0.4f, 0.3f), 2, "block");
    auto salted = slabDrop(*slab, *block);
    SaltationPropagator saltation(*salted, 3.0, 0.5);
    const std::uint64_t step = runChecked(saltation, *salted);
    EXPECT_GT(step, 30u) << "the clip is past step 30; the saltation step runs away after it";
    EXPECT_NE(saltation.rigidBodyStatus(0).reason.find("orientation"), std::string::npos)
        << saltation.rigidBodyStatus(0).reason;

    auto mixed = slabDrop(*slab, *block);
    MixturePropagator mixture(*mixed);
    runChecked(mixture, *mixed);
}

// A ball flying past a fixed sphere, its position uncertain across the line of flight only
// (σ 20 mm, no velocity spread, no gravity, no damping): its closest approach to the sphere's centre is
// its offset y, so the share of runs on the other side of the contact distance d from the mean
// is Φ(−|y − d| / σ), in closed form. The saltation propagator marks the ball before the
// contact where that share exceeds its limit, with the share and the partner, and keeps its
// last covariance; below the limit it carries the ball through. The same for particles and
// for rigid bodies (spheres of one leaf each).
struct PassingBall {
    Physics world;
    Matrix6d start = Matrix6d::Zero();
    float offset = 0.0f;
    bool rigid = false;

    static constexpr double Sigma = 0.02;
    static constexpr double ContactDistance = 0.2;

    PassingBall(bool rigidBodies, double offsetSigmas) : rigid(rigidBodies)
    {
        static const std::unique_ptr<TvkGeometry> sphere = makeSphereGeometry(0.1f, 6, "ball");
        world.getResolveMethod() = ResolveMethod::Impulse;
        world.isGravityActive() = false;
        world.getDamping() = 0.0f;
        world.isLinearizedPrintActive() = false;
        offset = static_cast<float>(ContactDistance + offsetSigmas * Sigma);
        start(1, 1) = Sigma * Sigma;
        const auto place = [&](auto& ball, auto& fixed) {
            ball.position = Vector3(0.0f, offset, 0.0f);
            ball.velocity = Vector3(2.0f, 0.0f, 0.0f);
            ball.inverseMass = 1.0f;
            ball.covariance = start;
            fixed.position = Vector3(1.0f, 0.0f, 0.0f);
            fixed.inverseMass = 0.0f;
        };
        if (rigid) {
            world.addRigidBody(sphere.get(), InertiaTensor::TriangleMesh, true, true);
            world.addRigidBody(sphere.get(), InertiaTensor::TriangleMesh, true, true);
            std::vector<RigidBody>& bodies = world.getRigidBodySate().bodies;
            place(bodies[0], bodies[1]);
            bodies[0].angularCovariance.setZero();
        } else {
            world.addParticle(0.1f, true);
            world.addParticle(0.1f, true);
            std::vector<Particle>& particles = world.getParticleState().particles;
            place(particles[0], particles[1]);
        }
    }

    const Matrix6d& covariance() const
    {
        return rigid ? world.getRigidBodySate().bodies[0].covariance : world.getParticleState().particles[0].covariance;
    }
};

TEST(Divergence, RunsSplitAtAPartnerBeyondTheLimitAreMarked)
{
    struct Case {
        double offsetSigmas; // (y − d) / σ
        double limit;
        bool marked;
    };
    const Case cases[] = {
        {0.0, 0.1, true},     // on the rim: half and half
        {1.0, 0.1, true},     // 15.9 % miss
        {-1.0, 0.1, true},    // 15.9 % hit
        {2.0, 0.1, false},    // 2.3 %
        {2.0, 0.02, true},
        {0.0, 0.5, false},    // the mark switched off
        {-7.5, 0.1, false},   // every run hits
    };
    for (const bool rigid : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rigid ? "rigid bodies" : "particles") + ", offset " +
                         std::to_string(c.offsetSigmas) + " sigma, limit " + std::to_string(c.limit));
            PassingBall scene(rigid, c.offsetSigmas);
            SaltationPropagator saltation(scene.world, 3.0, c.limit);
            if (rigid) {
                saltation.trackRigidBody(0);
            } else {
                saltation.trackParticle(0);
            }
            for (int step = 0; step < 60; ++step) { // the contact, if any, between steps 40 and 50
                saltation.step(0.01f);
            }
            const BodyStatus& status = rigid ? saltation.rigidBodyStatus(0) : saltation.particleStatus(0);
            EXPECT_EQ(status.diverged, c.marked) << status.reason;
            if (!c.marked) {
                continue;
            }
            EXPECT_GT(status.step, 30u);
            EXPECT_LT(status.step, 50u);
            // The share printed is the closed form's (the ball's offset rounded to float).
            const double exact = 100.0 * 0.5 *
                                 std::erfc(std::abs(static_cast<double>(scene.offset) - PassingBall::ContactDistance) /
                                           PassingBall::Sigma / std::sqrt(2.0));
            const std::string lead = rigid ? "the runs split at rigid body 1: " : "the runs split at particle 1: ";
            ASSERT_EQ(status.reason.rfind(lead, 0), 0u) << status.reason;
            EXPECT_NEAR(std::stod(status.reason.substr(lead.size())), exact, 1e-3 * exact + 1e-4) << status.reason;
            // Free flight without velocity spread leaves the position covariance as it started.
            EXPECT_LT((scene.covariance() - scene.start).norm(), 1e-12);
        }
    }
}

} // namespace
} // namespace tvk
