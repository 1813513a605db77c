// What a world's life costs beyond its steps: stepping after a long churn of adds and
// removals, reshuffled rigid bodies under a linearised method, two worlds stepped on two
// threads against one after the other, and copying a world.
#include "support/Scenes.h"

#include <tvk/Physics.h>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr float TimeStep = 0.005f;

// Bytes of the heap in use (glibc).
double heapInUse()
{
    return static_cast<double>(mallinfo2().uordblks);
}

// Processor time of the calling thread (s).
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Steps a pile of 100 particles after `range(0)` cycles of adding a collidable particle
// and removing it again. Reports the heap's growth over the cycles (both ends measured
// after a step) and the pipeline's objects.
void BM_StepAfterChurn(benchmark::State& state)
{
    const auto cycles = static_cast<long>(state.range(0));
    tvk::Physics world;
    tvk::bench::buildParticlePile(world, 100);
    world.update(TimeStep);
    const double heapBefore = heapInUse();
    for (long cycle = 0; cycle < cycles; ++cycle) {
        const unsigned index = world.addParticle(0.5f, true);
        world.getParticleState().particles[index].position = tvk::Vector3(-10.0f, 0.5f, 0.0f);
        world.removeParticle(index);
    }
    world.update(TimeStep);
    const double heapAfter = heapInUse();

    for (auto _ : state) {
        world.update(TimeStep);
    }
    state.counters["cycles"] = static_cast<double>(cycles);
    state.counters["heap_growth_kB"] = (heapAfter - heapBefore) / 1024.0;
    state.counters["objects"] = static_cast<double>(world.getCollisionPipeline()->getObjectCount());
}
BENCHMARK(BM_StepAfterChurn)->Arg(0)->Arg(1000000)->Iterations(4000)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 200 rigid bodies under PenaltyLinearized whose places are shuffled before every step, so
// that new pairs touch all the time; timed after `range(0)` such steps. Reports the pairs
// that pairJacobians holds.
void BM_ReshuffledRigidStep(benchmark::State& state)
{
    const auto warmSteps = static_cast<int>(state.range(0));
    auto geometry = tvk::bench::makeTetraClusterGeometry(0.5f);
    tvk::Physics world;
    tvk::bench::buildRigidPile(world, geometry.get(), 200);
    world.getResolveMethod() = tvk::ResolveMethod::PenaltyLinearized;
    std::vector<tvk::RigidBody>& bodies = world.getRigidBodySate().bodies;
    std::vector<tvk::Vector3> places;
    for (const tvk::RigidBody& body : bodies) {
        places.push_back(body.position);
    }
    std::mt19937 random(5);
    const auto reshuffledStep = [&] {
        std::shuffle(places.begin(), places.end(), random);
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            bodies[i].position = places[i];
            bodies[i].velocity = tvk::Vector3(0.0f);
            bodies[i].angularVelocity = tvk::Vector3(0.0f);
        }
        world.update(TimeStep);
    };
    for (int step = 0; step < warmSteps; ++step) {
        reshuffledStep();
    }
    for (auto _ : state) {
        reshuffledStep();
    }
    state.counters["warm_steps"] = warmSteps;
    state.counters["pair_jacobians"] = static_cast<double>(world.getRigidBodySate().pairJacobians.size());
}
BENCHMARK(BM_ReshuffledRigidStep)->Arg(0)->Arg(5000)->Iterations(200)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Two piles of 10,000 particles under Penalty, 10 steps each per iteration: one after the
// other on this thread (range(0) = 0), or each on a thread of its own (range(0) = 1). The
// threads are the benchmark's, not the library's. Wall-clock time.
void BM_TwoPiles(benchmark::State& state)
{
    const bool threaded = state.range(0) != 0;
    constexpr int Steps = 10;
    tvk::Physics worlds[2];
    for (tvk::Physics& world : worlds) {
        tvk::bench::buildParticlePile(world, 10000);
        world.update(TimeStep);
    }
    // Each run adds the processor time of its thread (s) to `seconds`: how long the steps of
    // one world take on their own, whatever else the machine runs.
    const auto run = [](tvk::Physics& world, double& seconds) {
        const double start = threadSeconds();
        for (int step = 0; step < Steps; ++step) {
            world.update(TimeStep);
        }
        seconds += threadSeconds() - start;
    };
    double seconds[2] = {0.0, 0.0};
    for (auto _ : state) {
        if (threaded) {
            std::thread other(run, std::ref(worlds[1]), std::ref(seconds[1]));
            run(worlds[0], seconds[0]);
            other.join();
        } else {
            run(worlds[0], seconds[0]);
            run(worlds[1], seconds[1]);
        }
    }
    state.counters["threads"] = threaded ? 2 : 1;
    // Processor time of the steps of both worlds, per iteration (ms).
    state.counters["steps_cpu_ms"] =
        benchmark::Counter(1e3 * (seconds[0] + seconds[1]), benchmark::Counter::kAvgIterations);
    state.counters["per_step_of_both"] =
        benchmark::Counter(Steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TwoPiles)->Arg(0)->Arg(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Copy construction of a world holding a pile of 10,000 collidable particles (its
// destruction outside the timing).
void BM_CopyPile(benchmark::State& state)
{
    tvk::Physics world;
    tvk::bench::buildParticlePile(world, 10000);
    world.update(TimeStep);
    for (auto _ : state) {
        auto copy = std::make_unique<tvk::Physics>(world);
        benchmark::DoNotOptimize(copy.get());
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyPile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
