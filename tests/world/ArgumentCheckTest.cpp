// Bad numbers at the API: each call throws std::invalid_argument naming the argument and
// its value, and the world keeps every bit it had.
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"
#include "support/WorldSnapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvk::test {
namespace {

// Single-precision NaN and infinity; the tests expect messages to print them as nan and inf.
constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// A particle and a rigid body with uncertainty, after one step, so that every record holds
// something.
class BadArguments : public testing::Test {
protected:
    // A non-empty world, so the snapshot comparison in expectRejected covers filled particle and
    // body records after one PenaltyLinearized step.
    BadArguments() : ball_(makeBallGeometry(0.5f))
    {
        world.addParticle(0.5f, true);
        world.addRigidBody(ball_.get(), InertiaTensor::BoundingBox, true, true);
        world.getParticleState().particles[0].positionUncertainty = 0.1f;
        world.getRigidBodySate().bodies[0].position = Vector3(0.0f, 2.0f, 0.0f);
        world.getRigidBodySate().bodies[0].positionUncertainty = 0.1f;
        world.getResolveMethod() = ResolveMethod::PenaltyLinearized;
        world.update(0.01f);
    }

    // `call` must throw std::invalid_argument whose text holds every one of `words`, and
    // leave the world as it was.
    void expectRejected(const std::function<void(PhysicsProbe&)>& call,
                        const std::vector<std::string>& words)
    {
        // Compared afterwards whether or not the call threw.
        const WorldSnapshot before(world);
        try {
            // Other exception types are not caught here and leave the helper, so gtest fails the
            // test on them.
            call(world);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            for (const std::string& word : words) {
                EXPECT_NE(std::string(error.what()).find(word), std::string::npos)
                    << "\"" << error.what() << "\" does not name " << word;
            }
        }
        // Checked even when no exception came, so a call that wrongly succeeds and changes the
        // world shows two failures.
        EXPECT_TRUE(before.sameAs(world));
    }

    // Declared before world, so the geometry is built first and destroyed last.
    std::unique_ptr<TvkGeometry> ball_;
    PhysicsProbe world;
};

TEST_F(BadArguments, ParticleRadiusMustBeFiniteAndPositive)
{
    // Zero, negative, NaN and both infinities are all refused.
    for (const float r : {0.0f, -0.5f, Nan, Inf, -Inf}) {
        SCOPED_TRACE(r);
        expectRejected([r](PhysicsProbe& w) { w.addParticle(r, true); }, {"radius"});
    }
    // The text must also show the rejected value, with the second argument false as well.
    expectRejected([](PhysicsProbe& w) { w.addParticle(-0.5f, false); }, {"radius", "-0.5"});
    // So small that the mass of unit density has no finite inverse in single precision.
    expectRejected([](PhysicsProbe& w) { w.addParticle(1e-20f, false); }, {"radius", "1e-20"});
}

TEST_F(BadArguments, StepLengthDampingAndGravityAreCheckedUnderEveryMethod)
{
    // Casts 0 through 10 to ResolveMethod, so every check below runs under each of those values.
    for (int method = 0; method <= 10; ++method) {
        SCOPED_TRACE(method);
        world.getResolveMethod() = static_cast<ResolveMethod>(method);
        expectRejected([](PhysicsProbe& w) { w.update(-0.01f); }, {"dt", "-0.01"});
        expectRejected([](PhysicsProbe& w) { w.update(Nan); }, {"dt", "nan"});
        expectRejected([](PhysicsProbe& w) { w.update(Inf); }, {"dt", "inf"});

        // Above 1, below 0 and NaN are all out of range.
        for (const float damping : {1.5f, -0.1f, Nan}) {
            world.getDamping() = damping;
            expectRejected([](PhysicsProbe& w) { w.update(0.01f); }, {"damping"});
        }
        world.getDamping() = 1.5f;
        expectRejected([](PhysicsProbe& w) { w.update(0.01f); }, {"damping", "1.5"});
        // A valid damping again, so gravity is the only bad input in the next check.
        world.getDamping() = 0.7f;

        world.getGravity() = Vector3(0.0f, Nan, 0.0f);
        expectRejected([](PhysicsProbe& w) { w.update(0.01f); }, {"gravity", "nan"});
        world.getGravity() = Vector3(0.0f, -9.81f, 0.0f);
    }
    // The edges of the ranges are fine.
    world.getResolveMethod() = ResolveMethod::Penalty;
    // Damping 1 with a zero step length and damping 0 with a positive one are both accepted.
    world.getDamping() = 1.0f;
    world.update(0.0f);
    world.getDamping() = 0.0f;
    world.update(0.01f);
}

TEST_F(BadArguments, IntegrateChecksLikeUpdate)
{
    // integrate applies the same dt and damping checks as update.
    expectRejected([](PhysicsProbe& w) { w.integrate(-1.0f); }, {"dt", "-1"});
    world.getDamping() = 2.0f;
    expectRejected([](PhysicsProbe& w) { w.integrate(0.01f); }, {"damping", "2"});
}

TEST_F(BadArguments, UnscentedParametersMustBeFinite)
{
    world.getResolveMethod() = ResolveMethod::UnscentedPenalty;
    world.getUTParam().weight = Nan;
    expectRejected([](PhysicsProbe& w) { w.update(0.01f); }, {"weight", "nan"});
    // Back to the defaults, so lambda is the only bad field next.
    world.getUTParam() = UTParam();
    world.getUTParam().lambda = -12.0; // dimension + lambda = 0: no sigma points
    expectRejected([](PhysicsProbe& w) { w.update(0.01f); }, {"lambda", "-12"});
}

TEST_F(BadArguments, ProbabilityQueriesNeedASoundSigmaAndRegion)
{
    const Vector3 low(-1.0f);
    const Vector3 high(1.0f);
    const Vector3 centre(0.0f);
    using Query = std::function<void(PhysicsProbe&)>;
    // Particles and rigid bodies, each with a box and a sphere, all on index 0.
    const std::vector<Query> queries = {
        [&](PhysicsProbe& w) { w.particleCollisionProbabilityAABB(0, low, high); },
        [&](PhysicsProbe& w) { w.particleCollisionProbabilitySphere(0, centre, 1.0f); },
        [&](PhysicsProbe& w) { w.rigidBodyCollisionProbabilityAABB(0, low, high); },
        [&](PhysicsProbe& w) { w.rigidBodyCollisionProbabilitySphere(0, centre, 1.0f); },
    };
    // Negative, NaN and infinite sigma are each refused by all four queries.
    for (const float sigma : {-0.1f, Nan, Inf}) {
        SCOPED_TRACE(sigma);
        world.getParticleState().particles[0].positionUncertainty = sigma;
        world.getRigidBodySate().bodies[0].positionUncertainty = sigma;
        for (std::size_t q = 0; q < queries.size(); ++q) {
            SCOPED_TRACE(q);
            expectRejected(queries[q], {"positionUncertainty"});
        }
    }
    // The particle's text must also name the value and the particle index.
    world.getParticleState().particles[0].positionUncertainty = -0.1f;
    expectRejected(queries[0], {"positionUncertainty", "-0.1", "particle 0"});

    // Valid sigma again, so the region arguments are the only bad inputs below.
    world.getParticleState().particles[0].positionUncertainty = 0.1f;
    world.getRigidBodySate().bodies[0].positionUncertainty = 0.1f;
    const Vector3 bad(0.0f, Nan, 0.0f);
    expectRejected([&](PhysicsProbe& w) { w.particleCollisionProbabilityAABB(0, bad, high); }, {"boxMin", "nan"});
    expectRejected([&](PhysicsProbe& w) { w.rigidBodyCollisionProbabilityAABB(0, low, Vector3(Inf)); }, {"boxMax", "inf"});
    expectRejected([&](PhysicsProbe& w) { w.particleCollisionProbabilitySphere(0, bad, 1.0f); }, {"sphereCenter"});
    expectRejected([&](PhysicsProbe& w) { w.rigidBodyCollisionProbabilitySphere(0, centre, Nan); }, {"sphereRadius", "nan"});
    expectRejected([&](PhysicsProbe& w) { w.particleCollisionProbabilitySphere(0, centre, -1.0f); }, {"sphereRadius", "-1"});
}

TEST_F(BadArguments, RigidBodyNeedsAGeometryWithASphereTreeToBeCollidable)
{
    // A geometry built from a name alone; adding it as collidable is refused with a text naming it
    // and the sphere tree.
    TvkGeometry bare("bare");
    // A null geometry is refused even for a body that is not collidable.
    expectRejected([](PhysicsProbe& w) { w.addRigidBody(nullptr, InertiaTensor::BoundingBox, false, false); },
                   {"geometry"});
    expectRejected([&](PhysicsProbe& w) { w.addRigidBody(&bare, InertiaTensor::BoundingBox, true, true); },
                   {"geometry", "bare", "sphere tree"});
    // The failed call left nothing behind: registering and stepping work as before.
    world.registerNew();
    world.update(0.01f);
    // Still the single body from the fixture.
    EXPECT_EQ(world.getRigidBodySate().bodies.size(), 1u);

    // Not collidable, such a body may be added; making it collidable later is refused,
    // and none of the bodies waiting with it is registered either.
    world.addParticle(0.25f, false);
    world.addRigidBody(ball_.get(), InertiaTensor::BoundingBox, false, false);
    world.addRigidBody(&bare, InertiaTensor::BoundingBox, false, false);
    const WorldSnapshot before(world);
    try {
        // registerNew throws std::runtime_error naming rigid body 2 and registers neither the
        // particle nor body 1 added with it.
        world.registerNew();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("rigid body 2"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(before.sameAs(world));
    // Once body 2 is removed, registerNew succeeds and body 1 gets a collision id other than ~0u.
    world.removeRigidBody(2);
    world.registerNew();
    EXPECT_NE(world.getRigidBodySate().collisionIds[1], ~0u);
}

} // namespace
} // namespace tvk::test
