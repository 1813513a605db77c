// Saving and loading worlds (<tvk/WorldFile.h>) beside copying them: a pile of 10,000
// particles and a pile of 200 rigid bodies, each after one step (contact lists in use).
// Counters: the bytes of the saved world. Destruction of loaded and copied worlds is left
// out of the timing.
#include "support/Scenes.h"

#include <tvk/Physics.h>
#include <tvk/WorldFile.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr float TimeStep = 0.005f;

struct Pile {
    std::unique_ptr<tvk::TvkGeometry> geometry = tvk::bench::makeTetraClusterGeometry(0.5f);
    tvk::Physics world;

    explicit Pile(bool rigid)
    {
        if (rigid) {
            tvk::bench::buildRigidPile(world, geometry.get(), 200);
        } else {
            tvk::bench::buildParticlePile(world, 10000);
        }
        world.isLinearizedPrintActive() = false;
        world.update(TimeStep);
    }
};

void BM_Save(benchmark::State& state)
{
    const Pile pile(state.range(0) != 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> saved = tvk::saveWorld(pile.world);
        bytes = saved.size();
        benchmark::DoNotOptimize(saved.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Load(benchmark::State& state)
{
    const Pile pile(state.range(0) != 0);
    const std::vector<std::uint8_t> saved = tvk::saveWorld(pile.world);
    for (auto _ : state) {
        auto loaded = std::make_unique<tvk::Physics>(tvk::loadWorld(saved));
        benchmark::DoNotOptimize(loaded.get());
        state.PauseTiming();
        loaded.reset();
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(saved.size());
}

void BM_Copy(benchmark::State& state)
{
    const Pile pile(state.range(0) != 0);
    for (auto _ : state) {
        auto copy = std::make_unique<tvk::Physics>(pile.world);
        benchmark::DoNotOptimize(copy.get());
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
}

// Argument 0: 10,000 particles; 1: 200 rigid bodies.
BENCHMARK(BM_Save)->ArgName("rigid")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Load)->ArgName("rigid")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Copy)->ArgName("rigid")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
