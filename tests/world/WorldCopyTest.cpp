// Copies and moves of worlds: a copy or a moved world steps exactly as the original does.
#include "support/MixedScene.h"
#include "support/PhysicsProbe.h"
#include "support/SameWorld.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvk::test {
namespace {

constexpr unsigned NotCollidable = ~0u;

static_assert(std::is_nothrow_move_constructible_v<Physics> && std::is_nothrow_move_assignable_v<Physics>,
              "a std::vector of worlds must move them when it grows");

const ResolveMethod AllMethods[] = {
    ResolveMethod::Penalty,          ResolveMethod::PenaltySpread,    ResolveMethod::PenaltyLinearized,
    ResolveMethod::Impulse,          ResolveMethod::ImpulseSpread,    ResolveMethod::ImpulseLinearized,
    ResolveMethod::PenaltySampled,   ResolveMethod::UnscentedPenalty, ResolveMethod::UnscentedImpulse,
    ResolveMethod::LinearizedGlobal,
};

std::string methodName(const testing::TestParamInfo<ResolveMethod>& info)
{
    static const char* const names[] = {"Penalty",          "PenaltySpread",   "PenaltyLinearized",
                                        "Impulse",          "ImpulseSpread",   "ImpulseLinearized",
                                        "PenaltySampled",   "UnscentedPenalty", "UnscentedImpulse",
                                        "LinearizedGlobal"};
    return names[static_cast<int>(info.param)];
}

// Steps of the twins test. Debug builds (the sanitizer build of CI among them) run Eigen
// unoptimised, some hundred times slower, and take a tenth of the steps.
#ifdef NDEBUG
constexpr int TwinSteps = 200;
#else
constexpr int TwinSteps = 20;
#endif

// A world of the mixed scene under every method, its copy, a twin move-constructed from a
// copy assigned onto a world with bodies of its own, and a twin move-assigned from a copy
// onto another such world: all step bit-identically.
class WorldTwins : public testing::TestWithParam<ResolveMethod> {};

TEST_P(WorldTwins, StepBitIdentically)
{
    auto dumbbell = makeDumbbellGeometry();
    auto ball = makeBallGeometry(0.4f);
    PhysicsProbe original;
    buildMixedScene(original, dumbbell.get(), GetParam());
    for (int step = 0; step < 3; ++step) {
        original.update(0.01f); // contact lists and pairJacobians in use
    }

    PhysicsProbe copy(original);
    PhysicsProbe copyAssigned;
    copyAssigned.addParticle(1.0f, true);
    copyAssigned.addRigidBody(ball.get(), InertiaTensor::BoundingBox, true, true);
    copyAssigned = original;
    // Contact lists belong to one step: copies start without.
    EXPECT_TRUE(copy.particleContacts.empty() && copy.rigidBodyContacts.empty());
    EXPECT_TRUE(copyAssigned.particleContacts.empty() && copyAssigned.rigidBodyContacts.empty());
    PhysicsProbe moved(std::move(copyAssigned));
    PhysicsProbe moveSource(original);
    PhysicsProbe moveAssigned;
    moveAssigned.addParticle(1.0f, true);
    moveAssigned = std::move(moveSource);

    struct Twin {
        const char* name;
        PhysicsProbe* world;
    } twins[] = {{"copy", &copy}, {"move constructed", &moved}, {"move assigned", &moveAssigned}};
    int particleContactSteps = 0;
    int rigidBodyContactSteps = 0;
    for (int step = 0; step < TwinSteps; ++step) {
        original.update(0.01f);
        particleContactSteps += original.particleContacts.empty() ? 0 : 1;
        rigidBodyContactSteps += original.rigidBodyContacts.empty() ? 0 : 1;
        for (const Twin& twin : twins) {
            twin.world->update(0.01f);
            ASSERT_PRED_FORMAT2(SameWorld, original, *twin.world) << twin.name << ", step " << step;
        }
    }
    // Many steps had contacts of both kinds to resolve (under the unscented methods the
    // lists are those of the last sigma point's run), and the scene stayed finite.
    EXPECT_GT(particleContactSteps, 2 * TwinSteps / 5);
    EXPECT_GT(rigidBodyContactSteps, 2 * TwinSteps / 5);
    for (const Particle& particle : original.getParticleState().particles) {
        EXPECT_TRUE(std::isfinite(particle.position.getY()));
    }
    for (const RigidBody& body : original.getRigidBodySate().bodies) {
        EXPECT_TRUE(std::isfinite(body.position.getY()));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, WorldTwins, testing::ValuesIn(AllMethods), methodName);

// The scene does what the twins test relies on: the single-pair registrations and the
// switched-off body decide which contacts there are.
TEST(MixedScene, RegistrationsAndSwitchedOffBodyDecideTheContacts)
{
    auto dumbbell = makeDumbbellGeometry();
    PhysicsProbe world;
    buildMixedScene(world, dumbbell.get(), ResolveMethod::Penalty);
    world.checkCollision();
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (const ContactPoint& contact : world.rigidBodyContacts) {
        if (pairs.empty() || pairs.back() != std::make_pair(contact.bodyA, contact.bodyB)) {
            pairs.emplace_back(contact.bodyA, contact.bodyB);
        }
    }
    // 0–1 in the group, 3–2 registered singly; 5–4 registered switched off, 7 switched off.
    EXPECT_EQ(pairs, (std::vector<std::pair<unsigned, unsigned>>{{0, 1}, {3, 2}}));
    EXPECT_EQ(world.particleContacts.size(), 3u);
}

// A world with a collidable rigid body whose covariance is not what registration seeds,
// and one particle and one rigid body not collidable yet.
class WorldCopyTest : public testing::Test {
protected:
    void SetUp() override
    {
        buildMixedScene(source, dumbbell.get(), ResolveMethod::Impulse);
        source.getRigidBodySate().bodies[0].covariance.setConstant(2e-4);
        source.getRigidBodySate().bodies[0].covariance.diagonal().setConstant(1e-3);
        waitingParticle = source.addParticle(0.25f, false);
        waitingBody = source.addRigidBody(dumbbell.get(), InertiaTensor::BoundingBox, false, true);
        source.getRigidBodySate().bodies[waitingBody].position = Vector3(-5.0f, 0.3f, 0.0f);
        source.getDamping() = 0.25f;
        source.getUTParam().alpha = 1.0;
        source.getCollisionStates().resize(3);
        source.getCollisionStates()[2].value[1] = 7.0f;
        source.getParticleState().globalCovariance = Eigen::MatrixXd::Identity(12, 12);
        source.update(0.01f); // fills the contact lists
    }

    std::unique_ptr<TvkGeometry> dumbbell = makeDumbbellGeometry();
    PhysicsProbe source;
    unsigned waitingParticle = 0;
    unsigned waitingBody = 0;
};

TEST_F(WorldCopyTest, CopyTakesEverythingButTheContactLists)
{
    ASSERT_FALSE(source.particleContacts.empty());
    PhysicsProbe copy(source);

    EXPECT_TRUE(copy.particleContacts.empty());
    EXPECT_TRUE(copy.rigidBodyContacts.empty());
    EXPECT_EQ(copy.getRigidBodySate().geometries[0], dumbbell.get());
    EXPECT_EQ(copy.getDamping(), 0.25f);
    EXPECT_EQ(copy.getResolveMethod(), ResolveMethod::Impulse);
    EXPECT_EQ(copy.getUTParam().alpha, 1.0);
    EXPECT_EQ(copy.getCollisionStates().size(), 3u);
    EXPECT_EQ(copy.getCollisionStates()[2].value[1], 7.0f);
    EXPECT_EQ(copy.getParticleState().globalCovariance, source.getParticleState().globalCovariance);
    EXPECT_EQ(copy.getParticleState().stepCount, source.getParticleState().stepCount);
    EXPECT_EQ(copy.getParticleState().collisionIds, source.getParticleState().collisionIds);
    EXPECT_EQ(copy.getRigidBodySate().collisionIds, source.getRigidBodySate().collisionIds);
    EXPECT_FALSE(copy.getRigidBodySate().bodies[7].collisionActive);

    CollisionPipeline* pipeline = copy.getCollisionPipeline();
    EXPECT_NE(pipeline, source.getCollisionPipeline());
    EXPECT_EQ(pipeline->getObjectCount(), source.getCollisionPipeline()->getObjectCount());
    EXPECT_EQ(pipeline->getWatchedPairCount(), source.getCollisionPipeline()->getWatchedPairCount());
}

TEST_F(WorldCopyTest, RegisterNewOnACopyChangesOnlyWhatWasNotCollidable)
{
    PhysicsProbe copy(source);
    const RigidBodyState before = copy.getRigidBodySate();
    const std::vector<unsigned> particleIds = copy.getParticleState().collisionIds;
    ASSERT_EQ(particleIds[waitingParticle], NotCollidable);

    copy.registerNew();

    const RigidBodyState& after = copy.getRigidBodySate();
    for (unsigned i = 0; i < waitingBody; ++i) {
        EXPECT_EQ(after.collisionIds[i], before.collisionIds[i]);
        EXPECT_EQ(after.bodies[i].covariance, before.bodies[i].covariance) << "body " << i;
    }
    for (unsigned i = 0; i < waitingParticle; ++i) {
        EXPECT_EQ(copy.getParticleState().collisionIds[i], particleIds[i]);
    }
    EXPECT_NE(copy.getParticleState().collisionIds[waitingParticle], NotCollidable);
    EXPECT_NE(after.collisionIds[waitingBody], NotCollidable);
    const std::size_t collidable = copy.getParticleState().particles.size() + after.bodies.size();
    EXPECT_EQ(copy.getCollisionPipeline()->getObjectCount(), collidable);

    // The source gets the same ids from the same registration.
    source.registerNew();
    EXPECT_EQ(source.getParticleState().collisionIds, copy.getParticleState().collisionIds);
    EXPECT_EQ(source.getRigidBodySate().collisionIds, after.collisionIds);
}

TEST_F(WorldCopyTest, AssignmentMakesACopyAndEmptiesTheContactLists)
{
    PhysicsProbe target;
    target.addParticle(2.0f, true);
    target.addParticle(2.0f, true);
    target.clearContacts();
    target.checkCollision();
    ASSERT_FALSE(target.particleContacts.empty());

    target = source;

    EXPECT_TRUE(target.particleContacts.empty());
    EXPECT_EQ(target.getUTParam().alpha, 1.0);
    EXPECT_EQ(target.getParticleState().collisionIds, source.getParticleState().collisionIds);
    EXPECT_EQ(target.getCollisionPipeline()->getObjectCount(),
              source.getCollisionPipeline()->getObjectCount());
    source.clearContacts();
    source.checkCollision();
    target.checkCollision();
    EXPECT_PRED_FORMAT2(SameWorld, source, target);
}

TEST_F(WorldCopyTest, AMovedFromWorldCanBeAssignedTo)
{
    PhysicsProbe moved(std::move(source));
    source = moved;
    moved.update(0.01f);
    source.update(0.01f);
    EXPECT_PRED_FORMAT2(SameWorld, moved, source);
}

TEST_F(WorldCopyTest, SelfAssignmentChangesNothing)
{
    CollisionPipeline* pipeline = source.getCollisionPipeline();
    const std::vector<unsigned> ids = source.getParticleState().collisionIds;
    const std::size_t contacts = source.particleContacts.size();
    PhysicsProbe& alias = source;
    source = alias;
    EXPECT_EQ(source.getCollisionPipeline(), pipeline);
    EXPECT_EQ(source.getParticleState().collisionIds, ids);
    EXPECT_EQ(source.particleContacts.size(), contacts);
}

// Moving keeps the pipeline itself; its callbacks must then fill the new world's lists.
TEST(WorldMove, WorldsInAGrowingVectorKeepColliding)
{
    PhysicsProbe first;
    first.addParticle(0.5f, true);
    first.addParticle(0.5f, true);
    first.checkCollision();
    ASSERT_EQ(first.particleContacts.size(), 1u);

    std::vector<PhysicsProbe> worlds;
    std::vector<CollisionPipeline*> pipelines{first.getCollisionPipeline()};
    worlds.push_back(std::move(first));
    EXPECT_EQ(worlds[0].particleContacts.size(), 1u) << "a move keeps the contact lists";
    worlds[0].clearContacts();
    for (int i = 0; i < 8; ++i) {
        PhysicsProbe& world = worlds.emplace_back();
        world.addParticle(0.5f, true);
        world.addParticle(0.5f, true);
        world.getParticleState().particles[1].position = Vector3(0.8f, 0.0f, 0.0f);
        pipelines.push_back(world.getCollisionPipeline());
    }
    for (std::size_t i = 0; i < worlds.size(); ++i) {
        PhysicsProbe& world = worlds[i];
        EXPECT_EQ(world.getCollisionPipeline(), pipelines[i]) << "moved, not copied";
        EXPECT_EQ(world.getCollisionPipeline()->getObjectCount(), 2u);
        world.checkCollision();
        EXPECT_EQ(world.particleContacts.size(), 1u) << "world " << i;
    }
}

} // namespace
} // namespace tvk::test
