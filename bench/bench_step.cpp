// Full plain steps (update) of a resting pile in a box: particles, or rigid bodies of four
// spheres each, under the Penalty and the Impulse response.
#include "support/Scenes.h"

#include <tvk/Physics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace {

constexpr float TimeStep = 0.005f;

class StepWorld : public tvk::Physics {
public:
    std::size_t contacts() const { return particleContacts.size() + rigidBodyContacts.size(); }
};

// Times update() on a pile that `build` made; the first step is taken outside the timing.
// Reports per step (the time) and per contact, with the bodies, the contacts of a step
// and the seconds the pile took to build.
template <typename Build>
void runSteps(benchmark::State& state, tvk::ResolveMethod method, Build build)
{
    const auto count = static_cast<int>(state.range(0));
    StepWorld world;
    const auto buildStart = std::chrono::steady_clock::now();
    build(world, count);
    const std::chrono::duration<double> buildTime = std::chrono::steady_clock::now() - buildStart;
    world.getResolveMethod() = method;
    world.update(TimeStep);

    double contacts = 0.0;
    for (auto _ : state) {
        world.update(TimeStep);
        contacts += static_cast<double>(world.contacts());
    }
    state.counters["bodies"] = count;
    state.counters["contacts"] =
        benchmark::Counter(contacts, benchmark::Counter::kAvgIterations);
    state.counters["per_contact"] =
        benchmark::Counter(contacts, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["build_s"] = buildTime.count();
}

void BM_ParticlePileStep(benchmark::State& state, tvk::ResolveMethod method)
{
    runSteps(state, method, [](tvk::Physics& world, int count) {
        tvk::bench::buildParticlePile(world, count);
    });
}
BENCHMARK_CAPTURE(BM_ParticlePileStep, Penalty, tvk::ResolveMethod::Penalty)
    ->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ParticlePileStep, Impulse, tvk::ResolveMethod::Impulse)
    ->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RigidPileStep(benchmark::State& state, tvk::ResolveMethod method)
{
    const auto geometry = tvk::bench::makeTetraClusterGeometry(0.5f);
    runSteps(state, method, [&geometry](tvk::Physics& world, int count) {
        tvk::bench::buildRigidPile(world, geometry.get(), count);
    });
}
BENCHMARK_CAPTURE(BM_RigidPileStep, Penalty, tvk::ResolveMethod::Penalty)
    ->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RigidPileStep, Impulse, tvk::ResolveMethod::Impulse)
    ->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
