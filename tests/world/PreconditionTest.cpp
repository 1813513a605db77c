// Out-of-range indices are the host's fault; debug builds stop at them.
#include <tvk/Physics.h>

#include <gtest/gtest.h>

namespace tvk::test {
namespace {

#ifndef NDEBUG
TEST(PreconditionDeathTest, DebugBuildsAssertOnOutOfRangeIndices)
{
    // The "threadsafe" style re-runs the test binary for each death statement instead of forking
    // the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Physics world;
    world.addParticle(0.5f, false);
    // With one particle present, index 1 is one past the end. The pattern must appear in the text
    // of the failed assertion.
    EXPECT_DEATH(world.removeParticle(1), "index < particleState.particles.size");
    EXPECT_DEATH(world.removeRigidBody(0), "TolvekPhysics assertion failed");
    EXPECT_DEATH(world.activateCollision(3), "TolvekPhysics assertion failed");
}
#endif

TEST(Precondition, AssertHandlerCanBeReplacedAndRestored)
{
    static int calls = 0;
    // A lambda converted to a plain function pointer cannot capture, so the counter it bumps has
    // to be static.
    const AssertHandler previous = setAssertHandler([](const char*, const char*, int) { ++calls; });
    assertFailed("expression", "file", 1);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(setAssertHandler(previous), nullptr);
}

} // namespace
} // namespace tvk::test
