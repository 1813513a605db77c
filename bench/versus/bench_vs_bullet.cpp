// The same pile of N spheres (radius 0.5 m, unit density, a floor and four walls, gravity,
// dt 0.01 s) stepped by this library, under the Penalty and the Impulse response, and by
// Bullet's btDiscreteDynamicsWorld with one and with ten solver iterations.
//
// The engines do different physics on the same scene: Bullet solves the contact
// constraints, friction included, iteratively; this library applies one penalty force or
// one impulse per contact, without friction. What is compared is throughput.
//
// A pile takes a few steps outside the timing (the first steps find every pair from
// scratch and size the buffers); then every repetition times the same number of steps.
// This library builds a fresh pile for every repetition, so that each one covers the same
// stretch of simulated time at every size: its piles settle and bounce, and the number of
// contacts per body changes as they do. Bullet takes seconds to build a large pile and
// tens of seconds for its first step at 100,000 bodies, so it builds one pile per size and
// its repetitions step on. After the runs, a summary gives the medians over the
// repetitions of the CPU time per step and per body-step, and the ratios of Bullet's times
// to this library's.
#include "BulletPile.h"
#include "support/Scenes.h"

#include <tvk/Physics.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr float TimeStep = 0.01f;
constexpr int WarmUpSteps = 3;
constexpr int TimedSteps = 10;
constexpr int Sizes[] = {1000, 10000, 100000};

// The world with its list of particle contacts in reach.
class PileWorld : public tvk::Physics {
public:
    std::size_t contacts() const { return particleContacts.size(); }
};

// Times TimedSteps calls of `step`; reports the bodies, the contacts of the last step (what
// the engine counts as one: a pair of particles here, a point of a contact manifold in
// Bullet, walls included) and the time per body-step.
template <typename Step, typename Contacts>
void timeSteps(benchmark::State& state, int count, Step step, Contacts contacts)
{
    for (auto _ : state) {
        step();
    }
    state.counters["bodies"] = count;
    state.counters["contacts"] = static_cast<double>(contacts());
    state.counters["per_body"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Tvk(benchmark::State& state, tvk::ResolveMethod method)
{
    const auto count = static_cast<int>(state.range(0));
    PileWorld world;
    tvk::bench::buildParticlePile(world, count);
    world.getResolveMethod() = method;
    for (int i = 0; i < WarmUpSteps; ++i) {
        world.update(TimeStep);
    }
    timeSteps(
        state, count, [&world] { world.update(TimeStep); }, [&world] { return world.contacts(); });
}

// The Bullet pile of the running benchmark, kept from one repetition to the next.
struct BulletPileCache {
    std::unique_ptr<tvk::bench::BulletPile> pile;
    int count = 0;
    int solverIterations = 0;

    tvk::bench::BulletPile& get(int newCount, int newSolverIterations)
    {
        if (!pile || count != newCount || solverIterations != newSolverIterations) {
            pile.reset(); // the old one goes before the new one is built
            pile = std::make_unique<tvk::bench::BulletPile>(newCount, newSolverIterations);
            count = newCount;
            solverIterations = newSolverIterations;
            for (int i = 0; i < WarmUpSteps; ++i) {
                pile->step(TimeStep);
            }
        }
        return *pile;
    }
};
BulletPileCache bulletPiles;

void BM_Bullet(benchmark::State& state, int solverIterations)
{
    const auto count = static_cast<int>(state.range(0));
    tvk::bench::BulletPile& pile = bulletPiles.get(count, solverIterations);
    timeSteps(
        state, count, [&pile] { pile.step(TimeStep); }, [&pile] { return pile.contactPoints(); });
}

// The engines in the order of the summary's columns, with their benchmark names.
const std::pair<const char*, const char*> Engines[] = {
    {"TolvekPhysics/Penalty", "Penalty"},
    {"TolvekPhysics/Impulse", "Impulse"},
    {"Bullet/solver_iterations:1", "Bullet, 1 it."},
    {"Bullet/solver_iterations:10", "Bullet, 10 it."},
};

void registerBenchmarks()
{
    for (const int count : Sizes) {
        const auto configure = [count](benchmark::internal::Benchmark* b, int repetitions) {
            b->Arg(count)->Iterations(TimedSteps)->Repetitions(repetitions)
                ->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
        };
        // Fewer repetitions of Bullet's largest pile, whose steps take a second or more.
        const int bulletRepetitions = count >= 100000 ? 3 : 10;
        configure(benchmark::RegisterBenchmark(Engines[0].first, BM_Tvk, tvk::ResolveMethod::Penalty), 10);
        configure(benchmark::RegisterBenchmark(Engines[1].first, BM_Tvk, tvk::ResolveMethod::Impulse), 10);
        configure(benchmark::RegisterBenchmark(Engines[2].first, BM_Bullet, 1), bulletRepetitions);
        configure(benchmark::RegisterBenchmark(Engines[3].first, BM_Bullet, 10), bulletRepetitions);
    }
}

// The console output as usual, and the median CPU time per step of every benchmark kept
// for the summary, by (name, N).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Counters in columns; colours only on a terminal.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                !run.error_occurred) {
                const double seconds =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                medians_[{run.run_name.function_name, std::stoi(run.run_name.args)}] = seconds;
            }
        }
    }

    // A Markdown table: per N, each engine's time per step (ms) and per body-step (µs),
    // then Bullet's time over this library's; and the growth of the cost per body-step
    // from the middle to the largest N.
    void printSummary() const
    {
        std::printf("\nMedian CPU time per step, ms (per body-step, us); ratios are Bullet / "
                    "TolvekPhysics\n\n| N |");
        for (const auto& engine : Engines) {
            std::printf(" %s |", engine.second);
        }
        std::printf(" 1 it. / Penalty | 10 it. / Penalty | 1 it. / Impulse | 10 it. / Impulse |\n|---|");
        for (std::size_t i = 0; i < std::size(Engines) + 4; ++i) {
            std::printf("---|");
        }
        std::printf("\n");
        for (const int count : Sizes) {
            std::printf("| %d |", count);
            for (const auto& engine : Engines) {
                const double t = median(engine.first, count);
                if (t > 0.0) {
                    std::printf(" %.3f (%.3f) |", t * 1e3, t * 1e6 / count);
                } else {
                    std::printf(" - |");
                }
            }
            for (const int ours : {0, 1}) {
                for (const int bullet : {2, 3}) {
                    printRatio(median(Engines[bullet].first, count), median(Engines[ours].first, count));
                }
            }
            std::printf("\n");
        }
        std::printf("\nCost per body-step at %d over that at %d:", Sizes[2], Sizes[1]);
        for (const auto& engine : Engines) {
            const double large = median(engine.first, Sizes[2]) / Sizes[2];
            const double middle = median(engine.first, Sizes[1]) / Sizes[1];
            if (large > 0.0 && middle > 0.0) {
                std::printf("  %s %.2f;", engine.second, large / middle);
            }
        }
        std::printf("\n");
    }

private:
    double median(const std::string& name, int count) const
    {
        const auto it = medians_.find({name, count});
        return it != medians_.end() ? it->second : 0.0;
    }

    static void printRatio(double numerator, double denominator)
    {
        if (numerator > 0.0 && denominator > 0.0) {
            std::printf(" %.1f |", numerator / denominator);
        } else {
            std::printf(" - |");
        }
    }

    std::map<std::pair<std::string, int>, double> medians_;
};

} // namespace

int main(int argc, char** argv)
{
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bulletPiles.pile.reset();
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
