// The progress callback and the observer: where they run, what they see, and a custom
// statistic kept deterministic through per-member slots. And the promise behind both: a
// worker allocates nothing per member step once warm.
#include "support/EnsembleScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
std::atomic<std::uint64_t> allocations{0};
} // namespace

// Every allocation of the test program is counted. Not inlined, so that the compiler does
// not see the free() of memory that it believes operator new gave out.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace tvk {
namespace {

EnsembleRequest twoSphereRequest()
{
    EnsembleRequest request;
    request.members = 50;
    request.blockSize = 8;
    request.steps = 30;
    request.keepEndStates = true;
    return request;
}

TEST(Callbacks, ProgressRunsOnTheCallingThreadUpToTheTotal)
{
    Physics world;
    test::buildTwoSpheres(world);
    const Ensemble ensemble(world, twoSphereRequest());
    for (const unsigned threads : {1u, 2u}) {
        std::vector<std::uint64_t> reported;
        EnsembleOptions options;
        options.threads = threads;
        const std::thread::id caller = std::this_thread::get_id();
        options.progress = [&, caller](std::uint64_t done, std::uint64_t total) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(total, 42u) << "members of blocks 1 to 6";
            reported.push_back(done);
        };
        ensemble.runBlocks(1, 7, options);
        ASSERT_EQ(reported.size(), 6u) << "once per block";
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        EXPECT_EQ(reported.back(), 42u);
    }
}

// Each member writes its ball's x at every step into its own slot; the slots are the same
// bits on one and on three threads, every (member, step) is seen once, and the last step's
// slots are the end states. An observer of the start and the end alone sees those two steps
// of every member, the same bits, on either stepper.
TEST(Callbacks, ObserverSlotsPerMemberAreDeterministic)
{
    Physics world;
    test::buildTwoSpheres(world);
    const EnsembleRequest request = twoSphereRequest();
    const Ensemble ensemble(world, request);
    const std::size_t perMember = request.steps + 1;
    std::vector<std::vector<float>> runs;
    for (const bool everyStep : {true, false}) {
        for (const bool batched : {true, false}) {
            for (const unsigned threads : {1u, 3u}) {
                SCOPED_TRACE(testing::Message() << "every step " << everyStep << ", batched " << batched << ", "
                                                << threads << " threads");
                std::vector<float> slots(request.members * perMember, -1.0f);
                std::vector<std::atomic<int>> seen(request.members * perMember);
                EnsembleOptions options;
                options.threads = threads;
                options.batched = batched;
                options.observeEveryStep = everyStep;
                options.observer = [&](const EnsembleStep& step) {
                    const std::size_t slot = step.member * perMember + step.step;
                    slots[slot] = step.particles[1].position.getX();
                    ++seen[slot];
                };
                const EnsembleResult result = ensemble.run(options);
                for (std::size_t i = 0; i < seen.size(); ++i) {
                    const std::size_t step = i % perMember;
                    const bool shown = everyStep || step == 0 || step == request.steps;
                    ASSERT_EQ(seen[i].load(), shown ? 1 : 0) << "slot " << i;
                    if (!shown) {
                        slots[i] = runs[0][i]; // compared below on the steps shown
                    }
                }
                for (std::uint64_t m = 0; m < request.members; ++m) {
                    EXPECT_EQ(slots[m * perMember + request.steps],
                              result.endStates[(m * 2 + 1) * EnsembleResult::EndStateFloats]);
                }
                runs.push_back(slots);
                EXPECT_EQ(runs.back(), runs.front());
            }
        }
    }
}

// After the first member of a block has warmed the worker's world up, later members draw,
// step, hit the floor and each other and are summarised without a single allocation.
TEST(Callbacks, WorkersAllocateNothingPerMemberStepOnceWarm)
{
    test::DumbbellScene scene;
    EnsembleRequest request;
    request.members = 12;
    request.blockSize = 12;
    request.steps = 60;
    request.trajectoryEvery = 5;
    request.targets = {EnsembleTarget::box(Vector3(-1.0f), Vector3(1.0f))};
    const Ensemble ensemble(scene.world, request);
    std::uint64_t atWarm = 0;
    std::uint64_t atEnd = 0;
    EnsembleOptions options;
    options.threads = 1;
    options.observer = [&](const EnsembleStep& step) {
        if (step.member == 1 && step.step == 0) {
            atWarm = allocations.load();
        }
        if (step.member == 11 && step.step == 60) {
            atEnd = allocations.load();
        }
    };
    const EnsembleResult result = ensemble.run(options);
    EXPECT_GT(atWarm, 0u);
    EXPECT_EQ(atEnd, atWarm) << "allocations while members 1 to 11 ran";
    EXPECT_GT(result.overlap(0, 0).hits, 0u);
}

} // namespace
} // namespace tvk
