// Physics::validate(): the first body whose motion state is not finite or whose covariance
// records are not symmetric with a non-negative diagonal; and the finiteness check that
// debug builds run after every step.
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tvk::test {
namespace {

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

// Two particles at x = 0 and 3 and two collidable rigid balls of radius 0.5 at x = 0 and 3, y = 5.
// No two bodies overlap, so the world starts valid.
class Validate : public testing::Test {
protected:
    Validate() : ball_(makeBallGeometry(0.5f))
    {
        for (int i = 0; i < 2; ++i) {
            world.addParticle(0.5f, true);
            world.addRigidBody(ball_.get(), InertiaTensor::BoundingBox, true, true);
            world.getParticleState().particles[i].position = Vector3(3.0f * i, 0.0f, 0.0f);
            world.getRigidBodySate().bodies[i].position = Vector3(3.0f * i, 5.0f, 0.0f);
        }
    }

    // ball_ is declared before world, so it is built first and destroyed last. The rigid bodies
    // hold its raw pointer for the world's whole life.
    std::unique_ptr<TvkGeometry> ball_;
    Physics world;
};

TEST_F(Validate, NamesTheFirstBodyAndFieldAtFault)
{
    // The untouched world must pass, so each fault found below comes from that case's spoil alone.
    ASSERT_FALSE(world.validate().has_value());

    struct Case {
        const char* name;
        std::function<void(Physics&)> spoil;
        StateFault::Body body;
        unsigned index;
        const char* field;
        // Matched as a substring of the message, not compared with the whole text.
        const char* text; // part of the message
    };
    using B = StateFault::Body;
    const std::vector<Case> cases = {
        {"particle position", [](Physics& w) { w.getParticleState().particles[1].position = Vector3(Nan, 0.0f, 0.0f); },
         B::Particle, 1, "position", "particle 1: position (nan, 0, 0) is not finite"},
        {"negative uncertainty", [](Physics& w) { w.getParticleState().particles[0].positionUncertainty = -1.0f; },
         B::Particle, 0, "positionUncertainty", "-1"},
        {"negative variance", [](Physics& w) { w.getParticleState().particles[0].covariance(4, 4) = -2.5; },
         B::Particle, 0, "covariance", "(4, 4) = -2.5"},
        {"asymmetric", [](Physics& w) { w.getRigidBodySate().bodies[1].angularCovariance(3, 4) = -4.31; },
         B::RigidBody, 1, "angularCovariance", "not symmetric"},
        {"angular velocity", [](Physics& w) { w.getRigidBodySate().bodies[0].angularVelocity = Vector3(0.0f, 0.0f, -Nan); },
         B::RigidBody, 0, "angularVelocity", "rigid body 0"},
        {"state covariance", [](Physics& w) { w.getRigidBodySate().bodies[1].stateCovariance(11, 2) = Nan; },
         B::RigidBody, 1, "stateCovariance", "(11, 2)"},
        // Particles come first.
        {"order", [](Physics& w) {
             // Rigid body 0 is spoiled too, yet particle 1 must be reported, because particles are
             // checked before any rigid body.
             w.getRigidBodySate().bodies[0].force = Vector3(Nan);
             w.getParticleState().particles[1].velocity = Vector3(Nan);
         },
         B::Particle, 1, "velocity", "velocity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its own copy, so the faults of earlier cases never carry over into
        // later ones.
        Physics spoiled = world;
        c.spoil(spoiled);
        const std::optional<StateFault> fault = spoiled.validate();
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->body, c.body);
        EXPECT_EQ(fault->index, c.index);
        EXPECT_EQ(fault->field, c.field);
        // The full message is printed on failure, so a mismatch shows what validate() actually
        // said.
        EXPECT_NE(fault->message.find(c.text), std::string::npos) << fault->message;
    }
}

TEST_F(Validate, ToleratesRoundingAsymmetry)
{
    Matrix6d& p = world.getParticleState().particles[0].covariance;
    p = Matrix6d::Identity();
    p(1, 0) = 0.5;
    // The mirrored entries differ by 1e-15, which validate() must accept as rounding rather than
    // report as asymmetry.
    p(0, 1) = 0.5 + 1e-15;
    EXPECT_FALSE(world.validate().has_value());
}

int assertionCount = 0;
std::string lastAssertion;

// The same in a debug build: a step that leaves a state that is not finite is stopped by
// the assertion handler, which is told which body and field.
TEST_F(Validate, DebugBuildsCheckFinitenessAfterEveryStep)
{
    // The handler records and returns instead of stopping, so the faulty step runs to its end and
    // the test can inspect the result.
    const AssertHandler previous = setAssertHandler([](const char* expression, const char*, int) {
        ++assertionCount;
        lastAssertion = expression;
    });
    // The counter is a global that outlives each test, so it is reset here before counting.
    assertionCount = 0;
    world.update(0.01f);
    EXPECT_EQ(assertionCount, 0);
    // The NaN is planted only after a clean step, so the second update is the one that must trip
    // the check.
    world.getRigidBodySate().bodies[1].angularVelocity = Vector3(Nan, 0.0f, 0.0f);
    world.update(0.01f);
    // The previous handler is put back before the checks, so no later test runs with the counting
    // one.
    setAssertHandler(previous);
#ifndef NDEBUG
    EXPECT_EQ(assertionCount, 1);
    EXPECT_NE(lastAssertion.find("rigid body 1"), std::string::npos) << lastAssertion;
#else
    // Release builds skip the per-step check entirely, yet the fault is still in the state, as
    // validate() shows below.
    EXPECT_EQ(assertionCount, 0);
#endif
    EXPECT_TRUE(world.validate().has_value());
}

} // namespace
} // namespace tvk::test
