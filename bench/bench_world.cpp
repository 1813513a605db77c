// Building and emptying a world of collidable particles, and one detection pass over a
// resting pile.
#include "support/Scenes.h"

#include <tvk/Physics.h>

#include <benchmark/benchmark.h>

namespace {

// Adds N collidable particles one by one to a fresh world (the world's construction and
// destruction are outside the timing).
void BM_AddCollidableParticles(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<tvk::Physics>();
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            world->addParticle(0.5f, true);
        }
        benchmark::DoNotOptimize(world->getParticleState().collisionIds.data());
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.counters["particles"] = count;
    state.counters["per_particle"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddCollidableParticles)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Removes the N collidable particles of a world one by one, last first (the world's
// construction is outside the timing).
void BM_RemoveCollidableParticles(benchmark::State& state)
{
    const auto count = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<tvk::Physics>();
        for (unsigned i = 0; i < count; ++i) {
            world->addParticle(0.5f, true);
        }
        state.ResumeTiming();
        for (unsigned i = count; i-- > 0;) {
            world->removeParticle(i);
        }
        benchmark::DoNotOptimize(world->getParticleState().collisionIds.data());
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.counters["particles"] = count;
    state.counters["per_particle"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_RemoveCollidableParticles)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

class DetectionWorld : public tvk::Physics {
public:
    std::size_t detect()
    {
        clearContacts();
        checkCollision();
        return particleContacts.size();
    }
};

// One detection pass (poses, pipeline, planes) over a resting pile of N particles with
// about six contacts each.
void BM_CheckCollisionPile(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    DetectionWorld world;
    tvk::bench::buildParticlePile(world, count);
    std::size_t contacts = world.detect(); // first pass outside the timing
    for (auto _ : state) {
        contacts = world.detect();
    }
    state.counters["particles"] = count;
    state.counters["contacts"] = static_cast<double>(contacts);
    state.counters["per_particle"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckCollisionPile)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
