// The process-wide debug store: its flags, its lists and the two ways of clearing them.
#include "support/TestGeometry.h"

#include <tvk/Physics.h>
#include <tvk/PhysicsDebug.h>

#include <gtest/gtest.h>

namespace tvk::test {
namespace {

using Line = PhysicsDebug::Line;

// The store outlives every test: each one starts and ends with it empty and all flags off.
class PhysicsDebugTest : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        PhysicsDebug::Info& info = PhysicsDebug::getInfo();
        info.recordPenalty = info.recordPenaltySpread = false;
        info.recordRigidPenalty = info.recordRigidSpread = false;
        PhysicsDebug::clear();
        PhysicsDebug::getLines().clear();
        PhysicsDebug::getAABBs().clear();
    }

    // One line in each of the six lists and every flag set.
    static void fillEverything()
    {
        PhysicsDebug::Info& info = PhysicsDebug::getInfo();
        info.recordPenalty = info.recordPenaltySpread = true;
        info.recordRigidPenalty = info.recordRigidSpread = true;
        const Line line{Vector3(0.0f), Vector3(1.0f, 2.0f, 3.0f)};
        for (std::vector<Line>* list : {&info.penaltyLines, &info.penaltySpreadLines,
                                        &info.rigidPenaltyLines, &info.rigidSpreadLines,
                                        &PhysicsDebug::getLines(), &PhysicsDebug::getAABBs()}) {
            list->push_back(line);
        }
    }

    static void expectInfoListsEmpty()
    {
        const PhysicsDebug::Info& info = PhysicsDebug::getInfo();
        EXPECT_TRUE(info.penaltyLines.empty());
        EXPECT_TRUE(info.penaltySpreadLines.empty());
        EXPECT_TRUE(info.rigidPenaltyLines.empty());
        EXPECT_TRUE(info.rigidSpreadLines.empty());
    }

    static void expectFlagsSet()
    {
        const PhysicsDebug::Info& info = PhysicsDebug::getInfo();
        EXPECT_TRUE(info.recordPenalty);
        EXPECT_TRUE(info.recordPenaltySpread);
        EXPECT_TRUE(info.recordRigidPenalty);
        EXPECT_TRUE(info.recordRigidSpread);
    }
};

TEST_F(PhysicsDebugTest, ClearEmptiesTheInfoListsAndKeepsFlagsLinesAndBoxes)
{
    fillEverything();
    PhysicsDebug::clear();
    expectInfoListsEmpty();
    expectFlagsSet();
    EXPECT_EQ(PhysicsDebug::getLines().size(), 1u);
    EXPECT_EQ(PhysicsDebug::getAABBs().size(), 1u);
}

TEST_F(PhysicsDebugTest, ClearPhysicsDebugAlsoEmptiesTheBoxesOfEveryWorld)
{
    fillEverything();
    Physics world;
    world.clearPhysicsDebug();
    expectInfoListsEmpty();
    expectFlagsSet();
    EXPECT_TRUE(PhysicsDebug::getAABBs().empty());
    // The host's own lines are never touched by the library.
    EXPECT_EQ(PhysicsDebug::getLines().size(), 1u);
}

TEST_F(PhysicsDebugTest, OneStoreServesTheWholeProcess)
{
    EXPECT_EQ(&PhysicsDebug::getInfo(), &PhysicsDebug::getInfo());
    EXPECT_NE(&PhysicsDebug::getLines(), &PhysicsDebug::getAABBs());
    // Assignments between handles copy nothing and leave the store as it is.
    fillEverything();
    PhysicsDebug a;
    PhysicsDebug b;
    a = b;
    a = std::move(b);
    EXPECT_EQ(PhysicsDebug::getInfo().penaltyLines.size(), 1u);
    EXPECT_EQ(PhysicsDebug::getAABBs().size(), 1u);
}

// With every flag off, no response method records anything, even with contacts between
// particles, between rigid bodies and with a plane.
TEST_F(PhysicsDebugTest, WithoutFlagsStepsWithContactsRecordNothing)
{
    auto ball = makeBallGeometry(0.5f);
    for (int method = 0; method <= 6; ++method) {
        SCOPED_TRACE(method);
        Physics world;
        world.getResolveMethod() = static_cast<ResolveMethod>(method);
        world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
        world.addParticle(0.5f, true);
        world.addParticle(0.5f, true);
        world.getParticleState().particles[0].position = Vector3(0.0f, 0.5f, 0.0f);
        world.getParticleState().particles[1].position = Vector3(0.8f, 0.5f, 0.0f);
        world.addRigidBody(ball.get(), InertiaTensor::BoundingBox, true, true);
        world.addRigidBody(ball.get(), InertiaTensor::BoundingBox, true, true);
        world.getRigidBodySate().bodies[0].position = Vector3(5.0f, 0.5f, 0.0f);
        world.getRigidBodySate().bodies[1].position = Vector3(5.8f, 0.5f, 0.0f);
        // The penalty methods may push the bodies apart within the three steps: what
        // counts is that some step had rigid-body contacts.
        bool rigidContacts = false;
        for (int step = 0; step < 3; ++step) {
            world.update(0.01f);
            rigidContacts = rigidContacts || !world.getRigidBodyContacts().empty();
        }
        EXPECT_TRUE(rigidContacts);
        expectInfoListsEmpty();
        EXPECT_TRUE(PhysicsDebug::getAABBs().empty());
    }
}

} // namespace
} // namespace tvk::test
