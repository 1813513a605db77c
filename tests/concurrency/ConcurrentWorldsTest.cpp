// Worlds used on several threads at once give the same results as one after the other.
// This program is also built with ThreadSanitizer (scripts/test.sh), which checks that
// nothing they share is written unsynchronised.
#include "support/MixedScene.h"
#include "support/PhysicsProbe.h"
#include "support/SameWorld.h"
#include "support/TestGeometry.h"

#include <tvk/PhysicsDebug.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tvk::test {
namespace {

using Line = PhysicsDebug::Line;

// The debug store outlives every test: each starts and ends with it empty, flags off.
void resetDebugStore()
{
    PhysicsDebug::Info& info = PhysicsDebug::getInfo();
    info.recordPenalty = info.recordPenaltySpread = false;
    info.recordRigidPenalty = info.recordRigidSpread = false;
    PhysicsDebug::clear();
    PhysicsDebug::getAABBs().clear();
}

class ConcurrentWorlds : public testing::Test {
protected:
    void SetUp() override { resetDebugStore(); }
    void TearDown() override { resetDebugStore(); }
};

// Runs every job on a thread of its own, all at once, and waits for them.
void runTogether(const std::vector<std::function<void()>>& jobs)
{
    std::vector<std::thread> threads;
    for (const std::function<void()>& job : jobs) {
        threads.emplace_back(job);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

bool sameLines(const std::vector<Line>& a, const std::vector<Line>& b)
{
    const auto same = [](const Line& x, const Line& y) {
        for (int axis = 0; axis < 3; ++axis) {
            if (x.start.getElem(axis) != y.start.getElem(axis) || x.end.getElem(axis) != y.end.getElem(axis)) {
                return false;
            }
        }
        return true;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// The lines in a fixed order (of their coordinates), whatever order they were recorded in.
std::vector<Line> sorted(std::vector<Line> lines)
{
    const auto key = [](const Line& line) {
        return std::array<float, 6>{line.start.getX(), line.start.getY(), line.start.getZ(),
                                    line.end.getX(),   line.end.getY(),   line.end.getZ()};
    };
    std::sort(lines.begin(), lines.end(), [&](const Line& x, const Line& y) { return key(x) < key(y); });
    return lines;
}

// An unscented world (rigid and particle bodies, boxes in the debug store every step), a
// penalty world recording its lines, and a sampled world, stepped on three threads and, from
// the same start, one after the other: same records, same contacts, same debug store.
TEST_F(ConcurrentWorlds, StepLikeWorldsSteppedOneAfterTheOther)
{
    auto dumbbell = makeDumbbellGeometry();
    const ResolveMethod methods[] = {ResolveMethod::UnscentedPenalty, ResolveMethod::Penalty,
                                     ResolveMethod::PenaltySampled};
    std::vector<PhysicsProbe> together(3);
    for (std::size_t k = 0; k < together.size(); ++k) {
        buildMixedScene(together[k], dumbbell.get(), methods[k]);
    }
    std::vector<PhysicsProbe> apart = together;
    PhysicsDebug::getInfo().recordPenalty = true; // the unscented world records lines too
#ifdef NDEBUG
    constexpr int Steps = 40;
#else
    constexpr int Steps = 8; // debug builds run Eigen unoptimised
#endif
    const auto stepper = [](PhysicsProbe& world) {
        return [&world] {
            for (int step = 0; step < Steps; ++step) {
                world.update(0.01f);
            }
        };
    };

    for (PhysicsProbe& world : apart) {
        stepper(world)();
    }
    const std::vector<Line> boxesApart = PhysicsDebug::getAABBs();
    const std::vector<Line> linesApart = sorted(PhysicsDebug::getInfo().penaltyLines);
    resetDebugStore();
    PhysicsDebug::getInfo().recordPenalty = true;

    runTogether({stepper(together[0]), stepper(together[1]), stepper(together[2])});

    for (std::size_t k = 0; k < together.size(); ++k) {
        EXPECT_PRED_FORMAT2(SameWorld, apart[k], together[k]) << "world " << k;
    }
    // Every step's lines reached the store, in some order of the worlds; the boxes are those
    // of the unscented world's last step, wherever it ran.
    EXPECT_FALSE(linesApart.empty());
    EXPECT_TRUE(sameLines(sorted(PhysicsDebug::getInfo().penaltyLines), linesApart));
    EXPECT_FALSE(boxesApart.empty());
    EXPECT_TRUE(sameLines(PhysicsDebug::getAABBs(), boxesApart));
}

// Everything else a host does with worlds, on two threads at once: building them (the
// particles' shared geometry), copying, moving, removing bodies, querying probabilities.
TEST_F(ConcurrentWorlds, BuildCopyChurnAndQueryLikeOneAfterTheOther)
{
    auto dumbbell = makeDumbbellGeometry();
    const auto lifeOfAWorld = [&dumbbell](ResolveMethod method, std::vector<float>& results) {
        return [&dumbbell, method, &results] {
            PhysicsProbe world;
            buildMixedScene(world, dumbbell.get(), method);
            for (int cycle = 0; cycle < 50; ++cycle) {
                const unsigned i = world.addParticle(0.25f, true);
                world.getParticleState().particles[i].position = Vector3(float(cycle), 5.0f, 0.0f);
                world.removeParticle(static_cast<unsigned>(cycle) % (i + 1));
                world.update(0.01f);
            }
            PhysicsProbe copy(world);
            PhysicsProbe moved(std::move(world));
            for (int step = 0; step < 10; ++step) {
                copy.update(0.01f);
                moved.update(0.01f);
            }
            for (unsigned i = 0; i < copy.getRigidBodySate().bodies.size(); ++i) {
                results.push_back(copy.rigidBodyCollisionProbabilitySphere(i, Vector3(3.5f, 0.5f, 0.0f), 1.0f));
            }
            results.push_back(moved.particleCollisionProbabilityAABB(0, Vector3(-1.0f), Vector3(1.0f)));
            results.push_back(copy.getParticleState().particles[0].position.getY());
        };
    };
    std::vector<float> apartA;
    std::vector<float> apartB;
    lifeOfAWorld(ResolveMethod::ImpulseLinearized, apartA)();
    lifeOfAWorld(ResolveMethod::PenaltyLinearized, apartB)();
    std::vector<float> togetherA;
    std::vector<float> togetherB;
    runTogether({lifeOfAWorld(ResolveMethod::ImpulseLinearized, togetherA),
                 lifeOfAWorld(ResolveMethod::PenaltyLinearized, togetherB)});
    EXPECT_EQ(togetherA, apartA);
    EXPECT_EQ(togetherB, apartB);
}

// A host that steps on a worker thread and reads the debug store on its own thread after
// joining the worker sees the lines of every step.
TEST_F(ConcurrentWorlds, LinesRecordedOnAWorkerAreSeenAfterJoiningIt)
{
    PhysicsDebug::getInfo().recordPenalty = true;
    Physics world;
    world.addParticle(0.5f, true);
    world.addParticle(0.5f, true);
    world.getParticleState().particles[1].position = Vector3(0.9f, 0.0f, 0.0f);
    std::thread worker([&world] { world.update(0.01f); });
    worker.join();
    EXPECT_EQ(PhysicsDebug::getInfo().penaltyLines.size(), 2u); // two lines per contact
}

// The assert handler may be swapped while other threads report failed assertions.
std::atomic<int> firstHandlerCalls{0};
std::atomic<int> secondHandlerCalls{0};
void firstHandler(const char*, const char*, int) { ++firstHandlerCalls; }
void secondHandler(const char*, const char*, int) { ++secondHandlerCalls; }

TEST(ConcurrentAssertHandler, SwapsWhileOtherThreadsReport)
{
    const AssertHandler previous = setAssertHandler(&firstHandler);
    constexpr int Reports = 2000;
    runTogether({[] {
                     for (int k = 0; k < Reports; ++k) {
                         assertFailed("k < n", "test", k);
                     }
                 },
                 [] {
                     for (int k = 0; k < Reports; ++k) {
                         setAssertHandler(k % 2 == 0 ? &secondHandler : &firstHandler);
                     }
                 }});
    setAssertHandler(previous);
    EXPECT_EQ(firstHandlerCalls + secondHandlerCalls, Reports);
}

} // namespace
} // namespace tvk::test
