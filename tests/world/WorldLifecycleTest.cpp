// Construction, adding and removing bodies, and the plain step's bookkeeping. Copies and
// moves of worlds are in WorldCopyTest.cpp.
#include "support/Approx.h"
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace tvk::test {
namespace {

// The id a body holds while it has no collision object; addParticle and addRigidBody leave it when
// asked for a body that is not collidable.
constexpr unsigned NotCollidable = ~0u;

TEST(WorldDefaults, FreshWorldHasDocumentedSettings)
{
    Physics world;
    // A tolerance of 0 makes this an exact comparison.
    EXPECT_PRED_FORMAT3(VectorNear, world.getGravity(), Vector3(0.0f, -9.81f, 0.0f), 0.0);
    EXPECT_FALSE(world.isGravityActive());
    EXPECT_EQ(world.getDamping(), 0.7f);
    EXPECT_EQ(world.getResolveMethod(), ResolveMethod::Penalty);
    EXPECT_EQ(world.getParticleState().timeStep, 0.01f);
    EXPECT_EQ(world.getRigidBodySate().timeStep, 0.01f);
    // The global covariance is an empty matrix until something sizes it.
    EXPECT_EQ(world.getParticleState().globalCovariance.size(), 0);
    EXPECT_TRUE(world.isLinearizedPrintActive());
    EXPECT_NE(world.getCollisionPipeline(), nullptr);
}

TEST(WorldDefaults, UnscentedParametersSatisfyTheirRelations)
{
    const UTParam p;
    EXPECT_DOUBLE_EQ(p.lambda, p.alpha * p.alpha * (p.dimension + p.kappa) - p.dimension);
    // γ = √300 and weight = 1/600 = 1/(2·300) imply dimension + λ = 300. Then weightMean0 =
    // 288/300 = 0.96, and the unit sum below gives 2·dimension/600 = 0.04, so dimension is 12.
    EXPECT_DOUBLE_EQ(p.lambda, 288.0);
    EXPECT_DOUBLE_EQ(p.gamma, std::sqrt(300.0));
    EXPECT_DOUBLE_EQ(p.weightMean0, 0.96);
    EXPECT_DOUBLE_EQ(p.weightCovariance0, -21.04);
    EXPECT_DOUBLE_EQ(p.weight, 1.0 / 600.0);
    // The mean weights sum to one.
    EXPECT_NEAR(p.weightMean0 + 2.0 * p.dimension * p.weight, 1.0, 1e-15);
}

TEST(WorldBodies, AddParticleGivesUnitDensityDefaults)
{
    Physics world;
    EXPECT_EQ(world.addParticle(1.0f, false), 0u);
    EXPECT_EQ(world.addParticle(0.5f, false), 1u);
    const std::vector<Particle>& particles = world.getParticleState().particles;
    // Mass is density 1 times the sphere volume 4/3·π·r³. For r = 1 that is 4.18879, compared
    // exactly in float. For r = 0.5 it is 0.5236, so the inverse mass is about 1.91.
    EXPECT_EQ(particles[0].inverseMass, 1.0f / 4.18879032f);
    EXPECT_NEAR(particles[1].inverseMass, 1.0 / (4.0 / 3.0 * M_PI * 0.125), 1e-6);
    EXPECT_EQ(particles[0].restitution, 1.0f);
    EXPECT_EQ(particles[0].stiffness, 3000.0f);
    EXPECT_EQ(particles[1].radius, 0.5f);
    EXPECT_EQ(particles[0].positionUncertainty, 0.0f);
    EXPECT_TRUE(particles[0].covariance.isZero(0.0));
    // Added with collision off, so the particle gets no pipeline object.
    EXPECT_EQ(world.getParticleState().collisionIds[0], NotCollidable);
}

// bodies, collisionIds, geometries and massProperties are parallel: entry i of each describes the
// same body, so every add must append to all four.
TEST(WorldBodies, AddRigidBodyAppendsToEveryParallelVector)
{
    auto geometry = makeBallGeometry(1.0f);
    Physics world;
    const unsigned index = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, false, false);
    const RigidBodyState& state = world.getRigidBodySate();
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(state.bodies.size(), 1u);
    EXPECT_EQ(state.collisionIds[0], NotCollidable);
    EXPECT_EQ(state.geometries[0], geometry.get());
    EXPECT_EQ(state.massProperties.size(), 1u);
    const RigidBody& body = state.bodies[0];
    EXPECT_EQ(body.stiffness, 60000.0f);
    EXPECT_EQ(body.scale, 1.0f);
    EXPECT_TRUE(body.collisionActive);
    // q and −q are the same rotation, hence the sign-insensitive comparison.
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, body.orientation, Quat::identity(), 0.0);
}

TEST(WorldBodies, RemovalMovesTheLastBodyIntoTheFreedSlot)
{
    auto geometryA = makeBallGeometry(0.1f);
    auto geometryB = makeBallGeometry(0.2f);
    auto geometryC = makeBallGeometry(0.3f);
    Physics world;
    world.addRigidBody(geometryA.get(), InertiaTensor::BoundingBox, true, true);
    world.addRigidBody(geometryB.get(), InertiaTensor::BoundingBox, true, true);
    world.addRigidBody(geometryC.get(), InertiaTensor::BoundingBox, true, true);
    RigidBodyState& state = world.getRigidBodySate();
    state.bodies[2].position = Vector3(7.0f, 0.0f, 0.0f);
    state.massProperties[2].mass = 42.0f;
    // The id is read before removal to show that it travels with the moved body rather than being
    // issued anew.
    const unsigned idOfLast = state.collisionIds[2];

    // Swap-removal: body 2 moves, with all its parallel entries, into slot 0. Body 1 keeps its
    // slot.
    world.removeRigidBody(0);

    ASSERT_EQ(state.bodies.size(), 2u);
    EXPECT_EQ(state.collisionIds.size(), 2u);
    EXPECT_EQ(state.geometries.size(), 2u);
    EXPECT_EQ(state.massProperties.size(), 2u);
    EXPECT_EQ(state.bodies[0].position.getX(), 7.0f);
    EXPECT_EQ(state.collisionIds[0], idOfLast);
    EXPECT_EQ(state.geometries[0], geometryC.get());
    EXPECT_EQ(state.massProperties[0].mass, 42.0f);
    EXPECT_EQ(state.geometries[1], geometryB.get());
}

TEST(WorldBodies, RemovingTheLastParticleOnlyShortensTheVectors)
{
    Physics world;
    for (int i = 0; i < 3; ++i) {
        world.addParticle(0.5f, true);
        world.getParticleState().particles[i].position = Vector3(10.0f * i, 0.0f, 0.0f);
    }
    const std::vector<unsigned> ids = world.getParticleState().collisionIds;
    world.removeParticle(2);
    const ParticleState& state = world.getParticleState();
    ASSERT_EQ(state.particles.size(), 2u);
    EXPECT_EQ(state.particles[1].position.getX(), 10.0f);
    // Removing the last particle moves nothing, so the remaining ids are the first two unchanged.
    EXPECT_EQ(state.collisionIds, std::vector<unsigned>(ids.begin(), ids.begin() + 2));
}

// Removing a body and adding one back, a million times over in a host's loop, must leave
// the pipeline as it was: one object per collidable body, the pairs of those bodies, and
// the contacts that the bodies' places give.
TEST(WorldBodies, ChurnKeepsOnePipelineObjectPerCollidableBody)
{
    // A 10 × 10 square of particles of radius 0.5, 0.9 apart: exactly the 180 pairs of
    // neighbours along x or z overlap (diagonal neighbours are 1.27 apart).
    constexpr int Side = 10;
    // Each row and each column has 9 neighbouring pairs, 0.9 apart and so closer than the diameter
    // 1.0. That gives 10·9 pairs along x plus 10·9 along z, 180 in all.
    constexpr unsigned Count = Side * Side;
    PhysicsProbe world;
    for (unsigned i = 0; i < Count; ++i) {
        world.addParticle(0.5f, true);
        world.getParticleState().particles[i].position =
            Vector3(0.9f * float(i % Side), 0.0f, 0.9f * float(i / Side));
    }
    auto geometry = makeBallGeometry(0.5f);
    // Two rigid balls of radius 0.5, 0.9 apart, so they overlap and give one rigid-body contact.
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    world.getRigidBodySate().bodies[1].position = Vector3(0.9f, 0.0f, 0.0f);
    CollisionPipeline& pipeline = *world.getCollisionPipeline();
    // Recorded before the churn; the count must be the same after 3000 cycles.
    const std::size_t watched = pipeline.getWatchedPairCount();

    // Each cycle takes a particle (or a rigid body) out and puts a new one at its place.
    std::mt19937 random(11);
    for (int cycle = 0; cycle < 3000; ++cycle) {
        // Every tenth cycle, 300 of the 3000, churns a rigid body instead of a particle.
        if (cycle % 10 == 9) {
            RigidBodyState& rigid = world.getRigidBodySate();
            const unsigned i = random() % 2u;
            // The place is copied before removal, because removal can move another body into slot
            // i.
            const Vector3 place = rigid.bodies[i].position;
            world.removeRigidBody(i);
            const unsigned j = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
            world.getRigidBodySate().bodies[j].position = place;
            continue;
        }
        const unsigned i = random() % Count;
        const Vector3 place = world.getParticleState().particles[i].position;
        world.removeParticle(i);
        const unsigned j = world.addParticle(0.5f, true);
        // The new particle is appended and takes the removed one's place, so the set of positions
        // stays the same even though the indices permute.
        world.getParticleState().particles[j].position = place;
    }

    // One object for each of the 100 particles and the 2 rigid bodies, and none left over from the
    // removals.
    EXPECT_EQ(pipeline.getObjectCount(), Count + 2);
    EXPECT_EQ(pipeline.getWatchedPairCount(), watched);
    // The probe's object-to-body table must stay bounded and not grow with the 3000 cycles.
    EXPECT_LE(world.collisionObjectBodies.size(), Count + 3);
    world.checkCollision();
    ASSERT_EQ(world.particleContacts.size(), 180u);
    const std::vector<Particle>& particles = world.getParticleState().particles;
    for (const ContactPoint& contact : world.particleContacts) {
        const float distance =
            length(particles[contact.bodyB].position - particles[contact.bodyA].position);
        // Every contact must join grid neighbours; none may come from a stale id.
        EXPECT_NEAR(distance, 0.9f, 1e-5f);
    }
    ASSERT_EQ(world.rigidBodyContacts.size(), 1u);
}

// Keys of pairJacobians are body indices: a removal must drop the removed body's pairs and
// rename those of the body that moves into its slot.
TEST(WorldBodies, RemovingARigidBodyDropsItsPairJacobiansAndRenamesTheMovedBodys)
{
    auto geometry = makeBallGeometry(0.5f);
    PhysicsProbe world;
    // A linearized method, so the step fills pairJacobians for touching pairs.
    world.getResolveMethod() = ResolveMethod::PenaltyLinearized;
    // Pairs 0–1 and 2–3 touching 0.02 deep, far from each other.
    const float xs[] = {0.0f, 0.98f, 10.0f, 10.98f};
    for (float x : xs) {
        const unsigned i = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
        RigidBody& body = world.getRigidBodySate().bodies[i];
        body.position = Vector3(x, 0.0f, 0.0f);
        body.stiffness = 100.0f; // the pairs stay in contact over two steps
        body.covariance = 1e-4 * Matrix6d::Identity();
    }
    world.update(0.01f);
    PairJacobianMap& jacobians = world.getRigidBodySate().pairJacobians;
    ASSERT_EQ(jacobians.size(), 2u);
    // The value is copied now, because the map's entries are removed and re-keyed below.
    const Eigen::MatrixXd farPair = jacobians.at(BodyPair{2, 3});
    ASSERT_EQ(jacobians.count(BodyPair{0, 1}), 1u);

    ASSERT_EQ(world.rigidBodyContacts.size(), 2u);
    // Pair {0, 1} goes away with body 1. Body 3 moves into slot 1, so {2, 3} becomes {2, 1}, in
    // that order, since BodyPair equality depends on order.
    world.removeRigidBody(1); // 3 moves into slot 1
    ASSERT_EQ(world.rigidBodyContacts.size(), 1u); // the contact lists follow the indices too
    // The surviving contact joins 2 and 1 in either order, so its indices sum to 3.
    EXPECT_EQ(world.rigidBodyContacts[0].bodyA + world.rigidBodyContacts[0].bodyB, 3u);
    ASSERT_EQ(jacobians.size(), 1u);
    ASSERT_EQ(jacobians.count(BodyPair{2, 1}), 1u);
    EXPECT_EQ(jacobians.at(BodyPair{2, 1}), farPair);

    // Body 2 moves into slot 0, so key {2, 1} becomes {0, 1} and keeps the same matrix.
    world.removeRigidBody(0); // 2 moves into slot 0
    ASSERT_EQ(jacobians.size(), 1u);
    ASSERT_EQ(jacobians.count(BodyPair{0, 1}), 1u);
    EXPECT_EQ(jacobians.at(BodyPair{0, 1}), farPair);

    // The next step names the same bodies.
    world.update(0.01f);
    // A fresh detection finds the moved pair under its new indices, and the map still holds only
    // that one pair.
    ASSERT_EQ(world.rigidBodyContacts.size(), 1u);
    EXPECT_EQ(world.rigidBodyContacts[0].bodyA, 0u);
    EXPECT_EQ(world.rigidBodyContacts[0].bodyB, 1u);
    EXPECT_EQ(jacobians.size(), 1u);
    EXPECT_EQ(jacobians.count(BodyPair{0, 1}), 1u);
}

// A host may resolve the detected contacts after removing a body, before the next
// detection: the contacts must name live bodies, the moved one by its new index.
TEST(WorldBodies, RemovingAParticleKeepsTheDetectedContactsOfTheOthers)
{
    PhysicsProbe world;
    world.getResolveMethod() = ResolveMethod::Impulse;
    // Pairs 0–1 and 2–3 overlapping 0.1 deep, far from each other, moving towards each other.
    const float xs[] = {0.0f, 0.9f, 10.0f, 10.9f};
    for (unsigned i = 0; i < 4; ++i) {
        world.addParticle(0.5f, true);
        Particle& particle = world.getParticleState().particles[i];
        particle.position = Vector3(xs[i], 0.0f, 0.0f);
        // Even-index particles move in +x and odd ones in −x, so each pair approaches.
        particle.velocity = Vector3(i % 2 == 0 ? 1.0f : -1.0f, 0.0f, 0.0f);
    }
    world.checkCollision();
    ASSERT_EQ(world.particleContacts.size(), 2u);

    // Contact 0–1 is dropped. Particle 3 moves into slot 1, so contact 2–3 becomes 2–1, in either
    // order.
    world.removeParticle(1); // 3 moves into slot 1
    ASSERT_EQ(world.particleContacts.size(), 1u);
    const ContactPoint& contact = world.particleContacts[0];
    EXPECT_EQ(std::min(contact.bodyA, contact.bodyB), 1u);
    EXPECT_EQ(std::max(contact.bodyA, contact.bodyB), 2u);

    // No new detection runs: only the re-indexed list is resolved.
    world.resolveCollision();
    const std::vector<Particle>& particles = world.getParticleState().particles;
    // Exact equality: particle 0 has no contact left, so resolution must leave it alone.
    EXPECT_EQ(particles[0].velocity.getX(), 1.0f); // its partner is gone: untouched
    EXPECT_GT(particles[1].velocity.getX(), -1.0f); // the pair 2–1 is pushed apart
    EXPECT_LT(particles[2].velocity.getX(), 1.0f);
}

TEST(WorldBodies, PlanesAreCopiedAndRemovedBySwap)
{
    PhysicsProbe world;
    for (int i = 0; i < 3; ++i) {
        InifitePlane plane;
        plane.point = Vector3(float(i), 0.0f, 0.0f);
        plane.normal = Vector3(0.0f, 1.0f, 0.0f);
        EXPECT_EQ(world.addInfinitePlane(plane), unsigned(i));
    }
    // Swap-removal: plane 2 moves into slot 0, and plane 1 stays where it was.
    world.removeInfinitePlane(0);
    ASSERT_EQ(world.planes.size(), 2u);
    EXPECT_EQ(world.planes[0].point.getX(), 2.0f);
    EXPECT_EQ(world.planes[1].point.getX(), 1.0f);
}

TEST(WorldStep, UnknownMethodOnlyRecordsTheTimeStep)
{
    // Neither value is one of the enumerators, so the step recognises no method.
    for (std::int32_t method : {10, -1}) {
        Physics world;
        world.addParticle(0.5f, true);
        world.getResolveMethod() = static_cast<ResolveMethod>(method);
        world.getParticleState().particles[0].force = Vector3(1.0f, 2.0f, 3.0f);
        world.getParticleState().particles[0].velocity = Vector3(1.0f, 0.0f, 0.0f);
        world.update(0.02f);
        const ParticleState& state = world.getParticleState();
        EXPECT_EQ(state.timeStep, 0.02f);
        EXPECT_EQ(world.getRigidBodySate().timeStep, 0.02f);
        // The step neither integrates nor clears forces nor counts itself; it only stores dt in
        // both states.
        EXPECT_EQ(state.stepCount, 0);
        EXPECT_EQ(state.particles[0].force.getZ(), 3.0f) << "method " << method;
        EXPECT_EQ(state.particles[0].position.getX(), 0.0f);
        EXPECT_EQ(static_cast<std::int32_t>(world.getResolveMethod()), method);
    }
}

TEST(WorldStep, PlainStepWithoutBodiesCountsTheCheck)
{
    Physics world;
    world.update(0.01f);
    world.update(0.01f);
    // With no bodies at all, each plain step still raises the count in both states.
    EXPECT_EQ(world.getParticleState().stepCount, 2);
    EXPECT_EQ(world.getRigidBodySate().stepCount, 2);
}

TEST(WorldStep, ClearForcesZeroesAccumulatorsOnly)
{
    auto geometry = makeBallGeometry(1.0f);
    Physics world;
    world.addParticle(0.5f, false);
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, false, false);
    Particle& particle = world.getParticleState().particles[0];
    RigidBody& body = world.getRigidBodySate().bodies[0];
    particle.force = Vector3(1.0f);
    particle.velocity = Vector3(2.0f);
    body.force = Vector3(1.0f);
    body.torque = Vector3(1.0f);
    body.spreadAngle = 0.5f;
    body.velocity = Vector3(3.0f);

    world.clearForces();

    EXPECT_PRED_FORMAT3(VectorNear, particle.force, Vector3(0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, particle.velocity, Vector3(2.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, body.force, Vector3(0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, body.torque, Vector3(0.0f), 0.0);
    // spreadAngle is cleared along with the force and torque accumulators, while velocities stay
    // as they were.
    EXPECT_EQ(body.spreadAngle, 0.0f);
    EXPECT_PRED_FORMAT3(VectorNear, body.velocity, Vector3(3.0f), 0.0);
}

TEST(WorldStep, ContactListsHoldOnlyTheLatestStep)
{
    auto geometry = makeBallGeometry(1.0f);
    Physics world;
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    world.getRigidBodySate().bodies[1].position = Vector3(1.5f, 0.0f, 0.0f);
    // An unknown method makes update do nothing, so the contact comes from checkCollision alone.
    world.getResolveMethod() = static_cast<ResolveMethod>(42); // detection only through checkCollision

    world.checkCollision();
    // Unit balls 1.5 apart overlap, since 1.5 is less than the diameter 2.
    ASSERT_EQ(world.getRigidBodyContacts().size(), 1u);
    world.getRigidBodySate().bodies[1].position = Vector3(5.0f, 0.0f, 0.0f);
    world.getResolveMethod() = ResolveMethod::Penalty;
    world.update(0.01f);
    // At 5 apart the balls no longer touch, and the step's detection discards the earlier contact
    // rather than keeping it.
    EXPECT_TRUE(world.getRigidBodyContacts().empty());
}

TEST(BodyPairHash, IsTheXorOfFnv1aHashesOfBothIndices)
{
    const BodyPairHash hash;
    // Reference values of 64-bit FNV-1a over the four little-endian bytes, computed apart.
    EXPECT_EQ(BodyPairHash::hashIndex(0), 5558979605539197941ull);
    EXPECT_EQ(BodyPairHash::hashIndex(1), 12478008331234465636ull);
    EXPECT_EQ(hash(BodyPair{0, 1}), 16145329935355364497ull);
    EXPECT_EQ(hash(BodyPair{7, 3}), 9229371940528918212ull);
    EXPECT_EQ(hash(BodyPair{123456, 654321}), 8706618758967327322ull);
    // XOR of the two index hashes does not depend on order, so a pair and its reverse share a hash
    // while comparing unequal.
    EXPECT_EQ(hash(BodyPair{3, 7}), hash(BodyPair{7, 3}));
    EXPECT_FALSE((BodyPair{3, 7} == BodyPair{7, 3}));
}

} // namespace
} // namespace tvk::test
