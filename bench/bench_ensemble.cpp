// The ensemble runner on the small scenes of support/EnsembleScenes.h: 1,000 members of
// 100 steps on one and on two threads, and what a member costs besides its steps.
//
//   Ensemble       the whole runEnsemble() call, wall clock
//   CopyWorld      copying the template into a new world (its collision pipeline with it),
//                  what a loop that copies a world per member pays before every member
//   MemberNoSteps  a member of an ensemble without steps: the runner's reset of its world
//                  from the template's records, the draw of the start and the statistics
//   Steps          100 steps of one world reset between repetitions: the physics alone
//
// The runner steps the members with the batched stepper (both scenes allow it). Counters are
// per member or per step. bench/versus/bench_ensemble_versus puts the plain and the batched
// runner beside the floor, Bullet's loop and MuJoCo's.
#include "support/EnsembleScenes.h"

#include <tvk/Ensemble.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using tvk::bench::SphereStart;

constexpr std::uint64_t Members = 1000;
constexpr std::uint32_t Steps = 100;

struct Scene {
    const char* name;
    std::vector<SphereStart> starts;
};

const Scene Scenes[] = {{"TwoSpheres", tvk::bench::twoSphereStarts()}, {"Rack", tvk::bench::rackStarts()}};

void BM_Ensemble(benchmark::State& state, const Scene& scene, unsigned threads)
{
    tvk::Physics world;
    tvk::bench::buildSpheres(world, scene.starts);
    tvk::EnsembleOptions options;
    options.threads = threads;
    const tvk::EnsembleRequest request = tvk::bench::ensembleRequest(Members, Steps, tvk::ResolveMethod::Penalty);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tvk::runEnsemble(world, request, options));
    }
    state.counters["per_member"] = benchmark::Counter(
        static_cast<double>(Members), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CopyWorld(benchmark::State& state, const Scene& scene)
{
    tvk::Physics world;
    tvk::bench::buildSpheres(world, scene.starts);
    for (auto _ : state) {
        tvk::Physics copy(world);
        benchmark::DoNotOptimize(copy.getParticleState().particles.data());
    }
}

void BM_MemberNoSteps(benchmark::State& state, const Scene& scene)
{
    tvk::Physics world;
    tvk::bench::buildSpheres(world, scene.starts);
    const tvk::Ensemble ensemble(world, tvk::bench::ensembleRequest(Members, 0, tvk::ResolveMethod::Penalty));
    tvk::EnsembleOptions options;
    options.threads = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ensemble.runBlocks(0, ensemble.blockCount(), options));
    }
    state.counters["per_member"] = benchmark::Counter(
        static_cast<double>(Members), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Steps(benchmark::State& state, const Scene& scene)
{
    tvk::Physics world;
    tvk::bench::buildSpheres(world, scene.starts);
    const std::vector<tvk::Particle> start = world.getParticleState().particles;
    for (auto _ : state) {
        world.getParticleState().particles = start;
        for (std::uint32_t step = 0; step < Steps; ++step) {
            world.update(tvk::bench::EnsembleTimeStep);
        }
    }
    state.counters["per_step"] = benchmark::Counter(
        static_cast<double>(Steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerBenchmarks()
{
    for (const Scene& scene : Scenes) {
        const std::string name = scene.name;
        for (const unsigned threads : {1u, 2u}) {
            benchmark::RegisterBenchmark((name + "/Ensemble/threads:" + std::to_string(threads)).c_str(), BM_Ensemble,
                                         scene, threads)
                ->Iterations(1)->Repetitions(10)->UseRealTime()->Unit(benchmark::kMillisecond)
                ->ReportAggregatesOnly(true);
        }
        benchmark::RegisterBenchmark((name + "/CopyWorld").c_str(), BM_CopyWorld, scene)
            ->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((name + "/MemberNoSteps").c_str(), BM_MemberNoSteps, scene)
            ->Repetitions(5)->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((name + "/Steps").c_str(), BM_Steps, scene)
            ->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
