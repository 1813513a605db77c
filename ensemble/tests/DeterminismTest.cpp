// The same bits whatever the number of threads, the split of the blocks into ranges and the
// order of the merges; partial results that cross a byte string unchanged; seeds that make
// the results and seeds that tell them apart.
#include "support/EnsembleScenes.h"

#include <gtest/gtest.h>

namespace tvk {
namespace {

using test::sameBits;

// Both kinds of body, contacts between them and with the floor, trajectories, targets and
// end states: every statistic a partial result carries. 7 blocks, the last one short.
EnsembleRequest dumbbellRequest(std::uint64_t seed)
{
    EnsembleRequest request;
    request.members = 45;
    request.blockSize = 7;
    request.steps = 40;
    request.seed = seed;
    request.trajectoryEvery = 10;
    request.targets = {EnsembleTarget::box(Vector3(-0.5f, 0.0f, -0.5f), Vector3(0.5f, 0.3f, 0.5f)),
                       EnsembleTarget::sphere(Vector3(0.0f, 0.2f, 0.0f), 0.3f)};
    request.keepEndStates = true;
    return request;
}

TEST(Determinism, ThreadCountsGiveTheSameBits)
{
    test::DumbbellScene scene;
    for (const ResolveMethod law : {ResolveMethod::Penalty, ResolveMethod::Impulse}) {
        EnsembleRequest request = dumbbellRequest(11);
        request.contactLaw = law;
        const Ensemble ensemble(scene.world, request);
        EnsembleOptions options;
        options.threads = 1;
        const EnsembleResult one = ensemble.run(options);
        for (const unsigned threads : {2u, 3u}) {
            options.threads = threads;
            EXPECT_TRUE(sameBits(one, ensemble.run(options))) << threads << " threads";
        }
        EXPECT_GT(one.overlap(0, 0).hits, 0u) << "the dumbbell reaches the floor box";
    }
}

TEST(Determinism, RangesMergedInAnyOrderGiveTheSameBits)
{
    test::DumbbellScene scene;
    const Ensemble ensemble(scene.world, dumbbellRequest(11));
    ASSERT_EQ(ensemble.blockCount(), 7u);
    EnsembleOptions options;
    options.threads = 2;
    const EnsemblePartial whole = ensemble.runBlocks(0, 7, options);
    options.threads = 1;
    const EnsemblePartial a = ensemble.runBlocks(0, 3, options);
    const EnsemblePartial b = ensemble.runBlocks(3, 4, options);
    const EnsemblePartial c = ensemble.runBlocks(4, 7, options);
    const std::vector<std::uint8_t> expected = whole.toBytes();
    EXPECT_EQ(EnsemblePartial::merge(EnsemblePartial::merge(a, b), c).toBytes(), expected);
    EXPECT_EQ(EnsemblePartial::merge(c, EnsemblePartial::merge(b, a)).toBytes(), expected);
    EXPECT_EQ(EnsemblePartial::merge(EnsemblePartial::merge(a, c), b).toBytes(), expected);
    EXPECT_EQ(EnsemblePartial::merge(EnsemblePartial(), whole).toBytes(), expected);

    // Another split, one block at a time, merged from the last.
    EnsemblePartial single;
    for (std::uint64_t block = 7; block-- > 0;) {
        single = EnsemblePartial::merge(ensemble.runBlocks(block, block + 1, options), single);
    }
    EXPECT_EQ(single.toBytes(), expected);
    EXPECT_TRUE(sameBits(ensemble.finalize(single), ensemble.finalize(whole)));
}

TEST(Determinism, PartialResultsSurviveTheirBytes)
{
    test::DumbbellScene scene;
    const Ensemble ensemble(scene.world, dumbbellRequest(11));
    EnsembleOptions options;
    options.threads = 1;
    const EnsemblePartial part = ensemble.runBlocks(2, 5, options);
    const std::vector<std::uint8_t> bytes = part.toBytes();
    const EnsemblePartial copy = EnsemblePartial::fromBytes(bytes);
    EXPECT_EQ(copy.toBytes(), bytes);
    EXPECT_EQ(copy.blocks(), 3u);
    EXPECT_EQ(copy.members(), 21u);

    const EnsemblePartial rest = EnsemblePartial::merge(ensemble.runBlocks(0, 2, options), ensemble.runBlocks(5, 7, options));
    const EnsemblePartial restCopy = EnsemblePartial::fromBytes(rest.toBytes());
    EXPECT_TRUE(sameBits(ensemble.finalize(EnsemblePartial::merge(copy, restCopy)),
                         ensemble.finalize(EnsemblePartial::merge(part, rest))));
    EXPECT_EQ(EnsemblePartial::fromBytes(EnsemblePartial().toBytes()).blocks(), 0u);
}

TEST(Determinism, SeedsMakeTheResults)
{
    test::DumbbellScene scene;
    const EnsembleResult first = runEnsemble(scene.world, dumbbellRequest(11));
    const EnsembleResult again = runEnsemble(scene.world, dumbbellRequest(11));
    const EnsembleResult other = runEnsemble(scene.world, dumbbellRequest(12));
    EXPECT_TRUE(sameBits(first, again));
    EXPECT_FALSE(sameBits(first, other));
    EXPECT_NE(first.bodies[0].meanPosition, other.bodies[0].meanPosition);
    EXPECT_NE(first.endStates, other.endStates);
}

} // namespace
} // namespace tvk
