// Building and emptying a large world costs amortised O(1) per body: the containers on the
// add and remove paths (the world's records, the collision pipeline's objects, free ids and
// group memberships) grow geometrically. Caught without a clock: a container that grew by
// one element per call would reallocate on every add, so the allocations would grow with N
// and the bytes allocated with N².
#include "support/AllocationCount.h"
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <gtest/gtest.h>

#include <memory>

namespace tvk::test {
namespace {

constexpr unsigned Bodies = 10000;

// Allocations of building a world of `count` collidable particles, of removing them all
// (last first, so no record moves) and of adding them back (reusing the freed ids).
struct ParticleLifecycle {
    AllocationCount add, remove, readd;
};

ParticleLifecycle particleLifecycle(unsigned count)
{
    Physics world;
    ParticleLifecycle result;
    result.add = allocationsOf([&] {
        for (unsigned i = 0; i < count; ++i) {
            world.addParticle(0.5f, true);
        }
    });
    result.remove = allocationsOf([&] {
        for (unsigned i = count; i-- > 0;) {
            world.removeParticle(i);
        }
    });
    result.readd = allocationsOf([&] {
        for (unsigned i = 0; i < count; ++i) {
            world.addParticle(0.5f, true);
        }
    });
    return result;
}

// Geometric growth: doubling the count adds about one reallocation per container and
// doubles the bytes. Per-element growth would add `count` reallocations and quadruple them.
void expectAmortisedConstant(const AllocationCount& once, const AllocationCount& twice,
                             const char* what)
{
    EXPECT_LT(once.calls, 200u) << what << ": reallocations for " << Bodies << " bodies";
    EXPECT_LT(twice.calls, once.calls + 40) << what << ": doubling the bodies";
    EXPECT_LT(twice.bytes, 3 * once.bytes + 4096) << what << ": bytes of twice the bodies";
}

TEST(WorldGrowth, AddingRemovingAndReaddingParticlesReallocatesLogarithmically)
{
    const ParticleLifecycle once = particleLifecycle(Bodies);
    const ParticleLifecycle twice = particleLifecycle(2 * Bodies);
    expectAmortisedConstant(once.add, twice.add, "adding");
    expectAmortisedConstant(once.remove, twice.remove, "removing");
    expectAmortisedConstant(once.readd, twice.readd, "adding into freed ids");
}

TEST(WorldGrowth, AddingRigidBodiesCostsTheSameBytesPerBody)
{
    const auto geometry = makeBallGeometry(0.5f);
    const auto bytesOf = [&](unsigned count) {
        Physics world;
        return allocationsOf([&] {
            for (unsigned i = 0; i < count; ++i) {
                world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
            }
        }).bytes;
    };
    // Mass properties may allocate per body; only the growth of the containers is at stake.
    const std::uint64_t once = bytesOf(Bodies / 4);
    const std::uint64_t twice = bytesOf(Bodies / 2);
    EXPECT_LT(twice, 3 * once) << "bytes for " << Bodies / 4 << " and " << Bodies / 2 << " bodies";
}

} // namespace
} // namespace tvk::test
