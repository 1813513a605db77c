// The two contact callbacks, fed with reports made by hand.
#include "support/Approx.h"
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk::test {
namespace {

// Two collidable particles (ids 0 and 1) and two collidable rigid bodies (ids 2 and 3).
class ContactCallbackTest : public testing::Test {
protected:
    // Adds the particles first so that they take pipeline ids 0 and 1 and the rigid bodies take
    // ids 2 and 3; every test feeds onCollision those pipeline ids.
    void SetUp() override
    {
        world.addParticle(0.5f, true);
        world.addParticle(0.3f, true);
        // The rigid bodies are body indices 0 and 1 under ids 2 and 3, so a rigid contact must
        // name 0 and 1 rather than the ids it was reported with.
        world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
        world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    }

    // These expose the probe's callbacks so that tests can hand them reports directly, without
    // running a collision pass.
    ParticleCallback& particleCallback() { return world.particleCallback; }
    RigidBodyCallback& rigidCallback() { return world.rigidBodyCallback; }

    // Two spheres of radius 0.5 centred at x = ±0.5 give the tree a root with two leaf children.
    std::unique_ptr<TvkGeometry> geometry = makeSphereTreeGeometry(
        {{Point3(0.5f, 0.0f, 0.0f), 0.5f}, {Point3(-0.5f, 0.0f, 0.0f), 0.5f}});
    PhysicsProbe world;
};

TEST_F(ContactCallbackTest, ParticleContactRunsFromFirstToSecond)
{
    std::vector<Particle>& particles = world.getParticleState().particles;
    particles[0].position = Vector3(1.0f, 1.0f, 1.0f);
    // The centres are 0.6 apart along +y, so the contact normal points from the first particle to
    // the second.
    particles[1].position = Vector3(1.0f, 1.6f, 1.0f);
    particleCallback().onCollision(0, 1, nullptr);

    ASSERT_EQ(world.particleContacts.size(), 1u);
    const ContactPoint& contact = world.particleContacts[0];
    EXPECT_PRED_FORMAT3(VectorNear, contact.normal, Vector3(0.0f, 1.0f, 0.0f), 1e-6);
    // Depth is the sum of the radii minus the centre distance: 0.5 + 0.3 − 0.6 = 0.2.
    EXPECT_NEAR(contact.depth, 0.8f - 0.6f, 1e-6f);
    EXPECT_PRED_FORMAT3(VectorNear, Vector3(contact.pointA), particles[0].position, 0.0);
    // Each contact point is a particle's centre, not a point on its surface.
    EXPECT_PRED_FORMAT3(VectorNear, Vector3(contact.pointB), particles[1].position, 0.0);
    EXPECT_EQ(contact.bodyA, 0u);
    EXPECT_EQ(contact.bodyB, 1u);
}

TEST_F(ContactCallbackTest, CoincidentParticlesGetTheXAxisAndFullDepth)
{
    // Neither position is set, so the particles coincide; the reversed argument order makes
    // particle 1 bodyA.
    particleCallback().onCollision(1, 0, nullptr);
    ASSERT_EQ(world.particleContacts.size(), 1u);
    EXPECT_PRED_FORMAT3(VectorNear, world.particleContacts[0].normal, Vector3(1.0f, 0.0f, 0.0f), 0.0);
    EXPECT_EQ(world.particleContacts[0].depth, 0.8f);
    EXPECT_EQ(world.particleContacts[0].bodyA, 1u);
}

TEST_F(ContactCallbackTest, ReportsForUnknownObjectsAreDropped)
{
    // Id 77 and id 99 belong to no object; the reports are dropped without throwing.
    particleCallback().onCollision(0, 77, nullptr);
    CollisionReport report;
    report.kind = CollisionReport::SpherePairs;
    rigidCallback().onCollision(2, 99, &report);
    EXPECT_TRUE(world.particleContacts.empty());
    EXPECT_TRUE(world.rigidBodyContacts.empty());
}

TEST_F(ContactCallbackTest, SpherePairBecomesAContactBetweenTheSphereSurfaces)
{
    RigidBodyState& state = world.getRigidBodySate();
    state.bodies[0].position = Vector3(0.0f, 0.0f, 0.0f);
    state.bodies[1].position = Vector3(0.0f, 1.5f, 0.0f);
    state.bodies[1].scale = 2.0f;
    // B turned by 90° about z: its sphere at local (−0.5, 0, 0) · 2 lies at (0, −1, 0).
    state.bodies[1].orientation = Quat::rotationZ(1.57079633f);
    const SphereNode* root = geometry->getSphereTree()->getRoot();
    ASSERT_FALSE(root->isLeaf());
    const SphereNode* left = nullptr;
    const SphereNode* right = nullptr;
    // The children are sorted by the sign of their x centre, so the test does not depend on the
    // order in which the tree stores them.
    for (const SphereNode* child : root->children) {
        if (child != nullptr) {
            (child->center.getX() > 0.0f ? right : left) = child;
        }
    }
    CollisionReport report;
    report.kind = CollisionReport::SpherePairs;
    // The report pairs the right sphere of A with the left sphere of B; the contact takes its
    // depth of 0.25 from the report unchanged.
    report.spherePairs.push_back({right, left, 0.25f});

    rigidCallback().onCollision(2, 3, &report);

    ASSERT_EQ(world.rigidBodyContacts.size(), 1u);
    const ContactPoint& contact = world.rigidBodyContacts[0];
    // Centres (0.5, 0, 0) and (0, 0.5, 0); radii 0.5 and 1.
    const Vector3 n = Vectormath::Aos::normalize(Vector3(-0.5f, 0.5f, 0.0f));
    // The expected point is the mean of B's surface point toward A and A's surface point toward B.
    const Vector3 expectedPoint = 0.5f * (Vector3(0.0f, 0.5f, 0.0f) - 1.0f * n) +
                                  0.5f * (Vector3(0.5f, 0.0f, 0.0f) + 0.5f * n);
    EXPECT_PRED_FORMAT3(VectorNear, contact.normal, n, 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, Vector3(contact.pointA), expectedPoint, 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, Vector3(contact.pointB), expectedPoint, 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, contact.localA, Vector3(0.5f, 0.0f, 0.0f), 0.0);
    // The local offsets and the radii are scaled by each body's scale but not rotated: B's (−0.5,
    // 0, 0) becomes (−1, 0, 0).
    EXPECT_PRED_FORMAT3(VectorNear, contact.localB, Vector3(-1.0f, 0.0f, 0.0f), 0.0);
    EXPECT_EQ(contact.radiusA, 0.5f);
    EXPECT_EQ(contact.radiusB, 1.0f);
    EXPECT_EQ(contact.depth, 0.25f);
    EXPECT_EQ(contact.bodyA, 0u);
    EXPECT_EQ(contact.bodyB, 1u);
}

TEST_F(ContactCallbackTest, TrianglePairsBecomeOneContactWithMeanNormalAndCentroid)
{
    // Two triangles of A: one facing +z, one degenerate (it counts as (0.25, 0.5, 0.25)).
    const Point3 pointsA[] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(2, 2, 2)};
    const Point3 pointsB[] = {Point3(0, 0, 3), Point3(3, 0, 3), Point3(0, 3, 3), Point3(0, 0, 6)};
    CollisionReport report;
    report.kind = CollisionReport::TrianglePairs;
    TrianglePair facing;
    facing.pointsA = pointsA;
    facing.pointsB = pointsB;
    facing.triangleA[0] = 0; facing.triangleA[1] = 1; facing.triangleA[2] = 2;
    facing.triangleB[0] = 0; facing.triangleB[1] = 1; facing.triangleB[2] = 2;
    // The copy keeps the same point arrays; only the indices change, all to 3.
    TrianglePair degenerate = facing;
    degenerate.triangleA[0] = 3; degenerate.triangleA[1] = 3; degenerate.triangleA[2] = 3;
    degenerate.triangleB[0] = 3; degenerate.triangleB[1] = 3; degenerate.triangleB[2] = 3;
    report.trianglePairs = {facing, degenerate};

    // The reversed ids make body 1 bodyA.
    rigidCallback().onCollision(3, 2, &report);

    ASSERT_EQ(world.rigidBodyContacts.size(), 1u);
    const ContactPoint& contact = world.rigidBodyContacts[0];
    const Vector3 normalSum = Vector3(0.0f, 0.0f, 1.0f) + Vector3(0.25f, 0.5f, 0.25f);
    EXPECT_PRED_FORMAT3(VectorNear, contact.normal, Vectormath::Aos::normalize(normalSum), 1e-6);
    // localB is the mean of the B-triangle centroids: (1, 1, 3) and (0, 0, 6) average to (0.5,
    // 0.5, 4.5).
    EXPECT_PRED_FORMAT3(VectorNear, contact.localB, Vector3(0.5f, 0.5f, 4.5f), 1e-6);
    EXPECT_EQ(contact.depth, 0.0f);
    EXPECT_EQ(contact.radiusA, 0.0f);
    EXPECT_PRED_FORMAT3(VectorNear, Vector3(contact.pointA), Vector3(0.0f), 0.0);
    EXPECT_EQ(contact.bodyA, 1u);
    EXPECT_EQ(contact.bodyB, 0u);
}

TEST_F(ContactCallbackTest, EmptyAndUnknownReportsAddNothing)
{
    CollisionReport report;
    report.kind = CollisionReport::TrianglePairs;
    // The report has no triangle pairs yet, so no contact is made.
    rigidCallback().onCollision(2, 3, &report);
    // Kind 7 names no report kind; a report of that kind adds nothing.
    report.kind = 7;
    rigidCallback().onCollision(2, 3, &report);
    EXPECT_TRUE(world.rigidBodyContacts.empty());
}

} // namespace
} // namespace tvk::test
