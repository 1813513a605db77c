// Collision objects, watched pairs, and the mapping between pipeline ids and body indices.
#include "support/Approx.h"
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tvk::test {
namespace {

constexpr unsigned NotCollidable = ~0u;

TEST(PipelineSetup, EveryNewParticleIsWatchedAgainstEachEarlierOne)
{
    Physics world;
    EXPECT_EQ(world.getCollisionPipeline()->getWatchedPairCount(), 0u);
    // The n-th collidable particle adds n − 1 pairs.
    const std::size_t counts[] = {0, 1, 3, 6, 10};
    for (std::size_t expected : counts) {
        world.addParticle(0.5f, true);
        EXPECT_EQ(world.getCollisionPipeline()->getWatchedPairCount(), expected);
    }
    // Particles that are not collidable are not watched.
    world.addParticle(0.5f, false);
    EXPECT_EQ(world.getCollisionPipeline()->getWatchedPairCount(), 10u);
}

TEST(PipelineSetup, TheSharedParticleGeometryIsSetUpOnce)
{
    Physics world;
    for (int i = 0; i < 50; ++i) {
        world.addParticle(0.5f, true);
    }
    Physics other;
    other.addParticle(0.5f, true);
    // All particles of the process share one unit sphere: moving a particle of radius 2 to
    // 3.5 from another of radius 2 must give a contact of depth 0.5.
    PhysicsProbe probe;
    probe.addParticle(2.0f, true);
    probe.addParticle(2.0f, true);
    probe.getParticleState().particles[1].position = Vector3(0.0f, 3.5f, 0.0f);
    probe.checkCollision();
    ASSERT_EQ(probe.particleContacts.size(), 1u);
    EXPECT_NEAR(probe.particleContacts[0].depth, 0.5f, 1e-6f);
}

TEST(PipelineSetup, RigidBodiesAreWatchedAgainstEarlierOnesOnlyWhenAskedTo)
{
    auto geometry = makeBallGeometry(1.0f);
    Physics world;
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, false);
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, false);
    EXPECT_EQ(world.getCollisionPipeline()->getWatchedPairCount(), 0u);

    // A body added later with registerPairs is watched against every collidable body,
    // including those that asked for no pairs themselves.
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, false, false);
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    EXPECT_EQ(world.getCollisionPipeline()->getWatchedPairCount(), 2u);

    world.addRigidBodyCallback(0, 1, AlgoSphereTrees, LevelOfDetectionLeaves, true);
    EXPECT_EQ(world.getCollisionPipeline()->getWatchedPairCount(), 3u);
    // Jacobian entries come with the first linearised contact, not with registration.
    EXPECT_TRUE(world.getRigidBodySate().pairJacobians.empty());
}

// The position block is seeded with positionUncertainty² · I. The host's position–velocity
// cross blocks stay where they fit the seeded variances (the matrix is positive
// semi-definite) and are dropped where they do not.
TEST(PipelineSetup, MakingARigidBodyCollidableSeedsItsPositionCovariance)
{
    auto geometry = makeBallGeometry(1.0f);
    const double variance = double(0.1f) * double(0.1f);
    struct Case {
        const char* name;
        double correlation; // of each position component with its velocity component
        bool kept;
    };
    for (const Case& c : {Case{"consistent", 0.8, true}, Case{"inconsistent", 20.0, false}}) {
        SCOPED_TRACE(c.name);
        Physics world;
        const unsigned index = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, false, false);
        RigidBody& body = world.getRigidBodySate().bodies[index];
        body.positionUncertainty = 0.1f;
        // Velocity variance 4; cross covariance correlation · 0.1 · 2 (a correlation above 1
        // cannot be).
        Matrix6d host = Matrix6d::Zero();
        host.bottomRightCorner<3, 3>() = 4.0 * Matrix3d::Identity();
        host.topRightCorner<3, 3>() = c.correlation * 0.2 * Matrix3d::Identity();
        host.bottomLeftCorner<3, 3>() = host.topRightCorner<3, 3>();
        host.topLeftCorner<3, 3>() = 7.0 * Matrix3d::Identity(); // replaced by the seed
        body.covariance = host;
        world.registerNew();

        Matrix6d expected = host;
        expected.topLeftCorner<3, 3>() = variance * Matrix3d::Identity();
        if (!c.kept) {
            expected.topRightCorner<3, 3>().setZero();
            expected.bottomLeftCorner<3, 3>().setZero();
        }
        EXPECT_EQ(body.covariance, expected);

        // One linearised step keeps every variance non-negative.
        world.getResolveMethod() = ResolveMethod::PenaltyLinearized;
        world.update(0.01f);
        EXPECT_GE(body.covariance.diagonal().minCoeff(), 0.0);
        EXPECT_FALSE(world.validate().has_value());
    }
}

TEST(PipelineSetup, GeometryWithoutSphereTreeCannotBeMadeCollidable)
{
    TvkGeometry bare("bare");
    Physics world;
    EXPECT_THROW(world.addRigidBody(&bare, InertiaTensor::BoundingBox, true, true), std::invalid_argument);
    EXPECT_TRUE(world.getRigidBodySate().bodies.empty());
}

// Particles and rigid bodies share the pipeline's id space: with both kinds collidable,
// contacts must still name body indices.
TEST(PipelineIds, ContactsNameBodyIndicesWhenBothKindsAreCollidable)
{
    auto geometry = makeBallGeometry(1.0f);
    PhysicsProbe world;
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);  // id 0
    world.addParticle(0.5f, true);                                              // id 1
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);  // id 2
    world.addParticle(0.5f, true);                                              // id 3
    world.getRigidBodySate().bodies[1].position = Vector3(1.5f, 10.0f, 0.0f);
    world.getRigidBodySate().bodies[0].position = Vector3(0.0f, 10.0f, 0.0f);
    world.getParticleState().particles[1].position = Vector3(0.0f, 0.9f, 0.0f);

    world.checkCollision();

    ASSERT_EQ(world.particleContacts.size(), 1u);
    EXPECT_EQ(world.particleContacts[0].bodyA, 0u);
    EXPECT_EQ(world.particleContacts[0].bodyB, 1u);
    ASSERT_EQ(world.rigidBodyContacts.size(), 1u);
    EXPECT_EQ(world.rigidBodyContacts[0].bodyA, 0u);
    EXPECT_EQ(world.rigidBodyContacts[0].bodyB, 1u);
}

TEST(PipelineIds, RemovedBodiesAreNeverReportedAndMovedOnesKeepTheirObject)
{
    PhysicsProbe world;
    for (int i = 0; i < 3; ++i) {
        world.addParticle(0.5f, true);
    }
    std::vector<Particle>& particles = world.getParticleState().particles;
    particles[0].position = Vector3(0.0f, 0.0f, 0.0f);
    particles[1].position = Vector3(0.8f, 0.0f, 0.0f);
    particles[2].position = Vector3(20.0f, 0.0f, 0.0f);
    const unsigned idOfLast = world.getParticleState().collisionIds[2];

    world.removeParticle(0); // particle 2 moves into slot 0
    ASSERT_EQ(world.getParticleState().collisionIds[0], idOfLast);
    world.checkCollision();
    EXPECT_TRUE(world.particleContacts.empty());

    // Put the moved particle next to particle 1: the contact names the new indices.
    particles[0].position = Vector3(1.6f, 0.0f, 0.0f);
    world.clearContacts();
    world.checkCollision();
    ASSERT_EQ(world.particleContacts.size(), 1u);
    EXPECT_EQ(world.particleContacts[0].bodyA, 1u);
    EXPECT_EQ(world.particleContacts[0].bodyB, 0u);
    EXPECT_EQ(world.collisionObjectBodies[0], NotCollidable);
}

TEST(PipelineIds, DeactivatedRigidBodiesAreNotReported)
{
    auto geometry = makeBallGeometry(1.0f);
    PhysicsProbe world;
    world.addParticle(0.5f, true); // shifts the rigid bodies' ids away from their indices
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    world.getParticleState().particles[0].position = Vector3(50.0f, 0.0f, 0.0f);
    world.getRigidBodySate().bodies[1].position = Vector3(1.0f, 0.0f, 0.0f);

    world.deactivateCollision(1);
    EXPECT_FALSE(world.getRigidBodySate().bodies[1].collisionActive);
    world.checkCollision();
    EXPECT_TRUE(world.rigidBodyContacts.empty());

    world.activateCollision(1);
    world.checkCollision();
    EXPECT_EQ(world.rigidBodyContacts.size(), 1u);

    // A copy keeps a deactivated body deactivated once it is registered again.
    world.deactivateCollision(1);
    PhysicsProbe copy(world);
    copy.registerNew();
    copy.checkCollision();
    EXPECT_TRUE(copy.rigidBodyContacts.empty());
}

TEST(PipelineSetup, PosesFollowRadiusAndScale)
{
    auto geometry = makeSphereTreeGeometry({{Point3(1.0f, 0.0f, 0.0f), 0.5f}});
    PhysicsProbe world;
    world.addParticle(0.5f, true);
    world.addParticle(0.25f, true);
    world.getParticleState().particles[0].position = Vector3(1.0f, 2.0f, 3.0f);
    world.getParticleState().particles[1].position = Vector3(1.0f, 2.0f, 3.7f);
    const unsigned a = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    const unsigned b = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    RigidBody& bodyA = world.getRigidBodySate().bodies[a];
    RigidBody& bodyB = world.getRigidBodySate().bodies[b];
    // A: scale 2 puts its sphere (radius 1) at x = 2; B: turned by π about z, its sphere at
    // x = 4.3 − 1 = 3.3 (radius 0.5): 1.3 apart, overlapping by 0.2.
    bodyA.scale = 2.0f;
    bodyA.position = Vector3(0.0f, 10.0f, 0.0f);
    bodyB.position = Vector3(4.3f, 10.0f, 0.0f);
    bodyB.orientation = Quat::rotationZ(3.14159265f);

    world.checkCollision();

    ASSERT_EQ(world.particleContacts.size(), 1u);
    EXPECT_NEAR(world.particleContacts[0].depth, 0.05f, 1e-6f);
    ASSERT_EQ(world.rigidBodyContacts.size(), 1u);
    const ContactPoint& contact = world.rigidBodyContacts[0];
    EXPECT_NEAR(contact.depth, 0.2f, 1e-5f);
    EXPECT_PRED_FORMAT3(VectorNear, contact.localA, Vector3(2.0f, 0.0f, 0.0f), 0.0);
    EXPECT_EQ(contact.radiusA, 1.0f);
    EXPECT_PRED_FORMAT3(VectorNear, contact.normal, Vector3(1.0f, 0.0f, 0.0f), 1e-6);
}

} // namespace
} // namespace tvk::test
