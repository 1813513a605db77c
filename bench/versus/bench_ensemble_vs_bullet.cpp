// The brute-force covariance of a small scene, 1,000 members of 100 steps: this library's
// ensemble runner on one and on two threads, against the loop a Bullet user would write
// (one btDiscreteDynamicsWorld per member, built, stepped, read and taken down). Scenes:
// support/EnsembleScenes.h. Each repetition times the whole call: the runner's
// runEnsemble() including its set-up, Bullet's 1,000 worlds. The summary gives the wall
// clock, and the CPU time of all threads of the process: on a machine shared with other
// work, a second thread may not get a core of its own, and then the wall clock of two
// threads says little, while CPU time still says what the work costs.
//
// Then the accuracy behind the speed, in the two-sphere scene: sphere A's final velocity,
// mean and spread over the members, from the runner (both contact laws), from the Bullet
// loop and exactly. The hit is frictionless and elastic between equal masses, so A leaves
// along the line of centres n with B's velocity along n, and the damping scales every
// velocity by 0.3^t whatever happens: after t = 1 s, A moves at 0.9 cos θ n, θ the angle
// between B's path and n, sin θ = z_B − z_A (radii 0.5 m). The exact mean and spread come
// from 10⁶ draws of the starts' z through that formula.
#include "support/EnsembleScenes.h"

#include <tvk/Ensemble.h>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using tvk::bench::SphereStart;

constexpr std::uint64_t Members = 1000;
constexpr std::uint32_t Steps = 100;

// Standard normal numbers for the Bullet loop and the exact answer: splitmix64 and the
// Box–Muller transform, written out so that every run draws the same.
class Normals {
public:
    explicit Normals(std::uint64_t seed) : state_(seed) {}

    double next()
    {
        const double u1 = static_cast<double>((bits() >> 11) + 1) * 0x1p-53;
        const double u2 = static_cast<double>(bits() >> 11) * 0x1p-53;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::uint64_t bits()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    std::uint64_t state_;
};

// One member in Bullet: the spheres of `starts` with x and z drawn, a static floor,
// gravity, linear damping 0.7 per second (Bullet scales velocities by (1 − 0.7)^dt per
// step, as this library does), restitution 1 and no friction. Returns sphere 0's final
// velocity.
btVector3 runBulletMember(const std::vector<SphereStart>& starts, Normals& normals)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadPhase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadPhase, &solver, &configuration);
    world.setGravity(btVector3(0.0f, -9.81f, 0.0f));

    btStaticPlaneShape floorShape(btVector3(0.0f, 1.0f, 0.0f), 0.0f);
    btRigidBody::btRigidBodyConstructionInfo floorInfo(0.0f, nullptr, &floorShape);
    floorInfo.m_restitution = 1.0f;
    floorInfo.m_friction = 0.0f;
    btRigidBody floor(floorInfo);
    world.addRigidBody(&floor);

    btSphereShape sphere(tvk::bench::EnsembleRadius);
    const btScalar mass = 4.1887903296220665f * 0.125f; // 4/3 π r³, unit density
    btVector3 inertia(0.0f, 0.0f, 0.0f);
    sphere.calculateLocalInertia(mass, inertia);
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (const SphereStart& start : starts) {
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &sphere, inertia);
        info.m_startWorldTransform.setIdentity();
        const double x = start.position.getX() + tvk::bench::StartSigma * normals.next();
        const double z = start.position.getZ() + tvk::bench::StartSigma * normals.next();
        info.m_startWorldTransform.setOrigin(
            btVector3(static_cast<float>(x), start.position.getY(), static_cast<float>(z)));
        info.m_linearDamping = 0.7f;
        info.m_restitution = 1.0f;
        info.m_friction = 0.0f;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        bodies.back()->setLinearVelocity(btVector3(start.velocity.getX(), start.velocity.getY(), start.velocity.getZ()));
        bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(bodies.back().get());
    }
    for (std::uint32_t step = 0; step < Steps; ++step) {
        world.stepSimulation(tvk::bench::EnsembleTimeStep, 0);
    }
    const btVector3 velocity = bodies[0]->getLinearVelocity();
    for (const auto& body : bodies) {
        world.removeRigidBody(body.get());
    }
    world.removeRigidBody(&floor);
    return velocity;
}

// Mean and standard deviation per component of a stream of velocities.
struct Spread {
    double sum[3] = {0.0, 0.0, 0.0};
    double squares[3] = {0.0, 0.0, 0.0};
    double count = 0.0;

    void add(double x, double y, double z)
    {
        const double v[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            sum[i] += v[i];
            squares[i] += v[i] * v[i];
        }
        count += 1.0;
    }
    double mean(int i) const { return sum[i] / count; }
    double deviation(int i) const
    {
        return std::sqrt(std::max(0.0, (squares[i] - sum[i] * sum[i] / count) / (count - 1.0)));
    }
};

Spread bulletVelocitiesOfA(const std::vector<SphereStart>& starts)
{
    Normals normals(7);
    Spread spread;
    for (std::uint64_t m = 0; m < Members; ++m) {
        const btVector3 v = runBulletMember(starts, normals);
        spread.add(v.x(), v.y(), v.z());
    }
    return spread;
}

tvk::EnsembleResult runnerResult(const std::vector<SphereStart>& starts, tvk::ResolveMethod law, unsigned threads)
{
    tvk::Physics world;
    tvk::bench::buildSpheres(world, starts);
    tvk::EnsembleOptions options;
    options.threads = threads;
    return tvk::runEnsemble(world, tvk::bench::ensembleRequest(Members, Steps, law), options);
}

void BM_Runner(benchmark::State& state, std::vector<SphereStart> starts, tvk::ResolveMethod law, unsigned threads)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(runnerResult(starts, law, threads));
    }
    state.counters["member_steps"] = benchmark::Counter(static_cast<double>(Members * Steps),
                                                        benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Bullet(benchmark::State& state, std::vector<SphereStart> starts)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(bulletVelocitiesOfA(starts));
    }
    state.counters["member_steps"] = benchmark::Counter(static_cast<double>(Members * Steps),
                                                        benchmark::Counter::kIsIterationInvariantRate);
}

struct Scene {
    const char* name;
    std::vector<SphereStart> starts;
};

const char* lawName(tvk::ResolveMethod law)
{
    return law == tvk::ResolveMethod::Penalty ? "Penalty" : "Impulse";
}

std::string runnerName(const char* scene, tvk::ResolveMethod law, unsigned threads)
{
    return std::string(scene) + "/" + lawName(law) + "/threads:" + std::to_string(threads);
}

std::vector<Scene> scenes()
{
    return {{"TwoSpheres", tvk::bench::twoSphereStarts()}, {"Rack", tvk::bench::rackStarts()}};
}

void registerBenchmarks()
{
    for (const Scene& scene : scenes()) {
        benchmark::RegisterBenchmark((std::string(scene.name) + "/Bullet").c_str(), BM_Bullet, scene.starts)
            ->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
        for (const tvk::ResolveMethod law : {tvk::ResolveMethod::Penalty, tvk::ResolveMethod::Impulse}) {
            for (const unsigned threads : {1u, 2u}) {
                benchmark::RegisterBenchmark(runnerName(scene.name, law, threads).c_str(), BM_Runner, scene.starts,
                                             law, threads)
                    ->Iterations(1)->Repetitions(15)->UseRealTime()->MeasureProcessCPUTime()
                    ->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
            }
        }
    }
}

// The console output as usual, and the median wall time of every benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
                const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
                medians_[run.run_name.function_name] = {run.GetAdjustedRealTime() / unit,
                                                        run.GetAdjustedCPUTime() / unit};
            }
        }
    }

    /// Median wall-clock and CPU time (s) of a benchmark; zeros when it did not run.
    struct Times {
        double wall = 0.0;
        double cpu = 0.0;
    };
    Times median(const std::string& name) const
    {
        const auto it = medians_.find(name);
        return it != medians_.end() ? it->second : Times{};
    }

private:
    std::map<std::string, Times> medians_;
};

void printSpeedSummary(const SummaryReporter& reporter)
{
    std::printf("\nMedians of %llu members x %u steps, ms, wall clock (CPU time of all threads); ratios from "
                "this run\n\n",
                static_cast<unsigned long long>(Members), Steps);
    std::printf("| scene | law | Bullet loop | runner, 1 thread | runner, 2 threads | Bullet / runner, 2 threads, "
                "wall | the same, CPU per core | 1 -> 2 threads, wall |\n|---|---|---|---|---|---|---|---|\n");
    for (const Scene& scene : scenes()) {
        const SummaryReporter::Times bullet = reporter.median(std::string(scene.name) + "/Bullet");
        for (const tvk::ResolveMethod law : {tvk::ResolveMethod::Penalty, tvk::ResolveMethod::Impulse}) {
            const SummaryReporter::Times one = reporter.median(runnerName(scene.name, law, 1));
            const SummaryReporter::Times two = reporter.median(runnerName(scene.name, law, 2));
            if (bullet.wall > 0.0 && one.wall > 0.0 && two.wall > 0.0) {
                // CPU per core: Bullet's CPU time against the runner's on each of two cores.
                std::printf("| %s | %s | %.1f (%.1f) | %.2f (%.2f) | %.2f (%.2f) | %.1f | %.1f | %.2f |\n", scene.name,
                            lawName(law), bullet.wall * 1e3, bullet.cpu * 1e3, one.wall * 1e3, one.cpu * 1e3,
                            two.wall * 1e3, two.cpu * 1e3, bullet.wall / two.wall, bullet.cpu / (two.cpu / 2.0),
                            one.wall / two.wall);
            }
        }
    }
}

// A's final velocity, exactly: b = z_B − z_A ~ N(0.25, 2 σ²), sin θ = b, v = 0.9 cos θ
// (cos θ, 0, −sin θ).
Spread exactVelocitiesOfA()
{
    Normals normals(11);
    Spread spread;
    const double sigma = tvk::bench::StartSigma;
    for (int k = 0; k < 1000000; ++k) {
        const double zA = sigma * normals.next();
        const double zB = 0.25 + sigma * normals.next();
        const double s = zB - zA;
        const double c = std::sqrt(1.0 - s * s);
        spread.add(0.9 * c * c, 0.0, -0.9 * c * s);
    }
    return spread;
}

void printAccuracy()
{
    std::printf("\nSphere A's final velocity in the two-sphere scene, %llu members (m/s): mean (spread)\n\n",
                static_cast<unsigned long long>(Members));
    std::printf("| source | vx | vz |\n|---|---|---|\n");
    const auto row = [](const char* source, double mx, double sx, double mz, double sz) {
        std::printf("| %s | %.4f (%.4f) | %.4f (%.4f) |\n", source, mx, sx, mz, sz);
    };
    const Spread exact = exactVelocitiesOfA();
    row("exact", exact.mean(0), exact.deviation(0), exact.mean(2), exact.deviation(2));
    for (const tvk::ResolveMethod law : {tvk::ResolveMethod::Impulse, tvk::ResolveMethod::Penalty}) {
        const tvk::EnsembleResult result = runnerResult(tvk::bench::twoSphereStarts(), law, 2);
        const tvk::BodyStatistics& a = result.bodies[0];
        const std::string source = std::string("runner, ") + lawName(law);
        row(source.c_str(), a.meanVelocity.x(), std::sqrt(a.covariance(3, 3)), a.meanVelocity.z(),
            std::sqrt(a.covariance(5, 5)));
    }
    const Spread bullet = bulletVelocitiesOfA(tvk::bench::twoSphereStarts());
    row("Bullet loop", bullet.mean(0), bullet.deviation(0), bullet.mean(2), bullet.deviation(2));
}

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
    printSpeedSummary(reporter);
    printAccuracy();
    benchmark::Shutdown();
    return 0;
}
