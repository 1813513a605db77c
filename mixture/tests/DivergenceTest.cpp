// A rigid drop whose linearisation runs away: a flat box tossed up and over the edge of a fixed
// block that part of the runs clip, then onto a floor (the accuracy program's slab scene).
// After the clip the saltation step's orientation spread grows past a half turn, which no run
// can reach. Each propagator must write nothing non-finite or out of bounds; a body marked
// diverged names the step and the reason, and keeps its last covariance from then on.
#include <tvk/Mixture.h>
#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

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
    SaltationPropagator saltation(*salted);
    const std::uint64_t step = runChecked(saltation, *salted);
    EXPECT_GT(step, 30u) << "the clip is past step 30; the saltation step runs away after it";
    EXPECT_NE(saltation.rigidBodyStatus(0).reason.find("orientation"), std::string::npos)
        << saltation.rigidBodyStatus(0).reason;

    auto mixed = slabDrop(*slab, *block);
    MixturePropagator mixture(*mixed);
    runChecked(mixture, *mixed);
}

} // namespace
} // namespace tvk
