// Integration per body and step, for particles and rigid bodies under the response methods
// whose covariance propagation differs, and the plane check over particles resting on a
// floor. A plain copy of the body records is the memory-traffic floor to compare with.
#include "support/Scenes.h"

#include <tvk/Physics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using tvk::ResolveMethod;

constexpr float Dt = 0.01f;

// A symmetric positive definite 6 × 6 covariance with all blocks non-zero.
tvk::Matrix6d benchCovariance(double scale)
{
    tvk::Matrix6d m = tvk::Matrix6d::Constant(0.1 * scale);
    m.diagonal().setConstant(scale);
    m(0, 3) = m(3, 0) = 0.3 * scale;
    return m;
}

void setPerBodyCounters(benchmark::State& state, int count)
{
    state.counters["bodies"] = count;
    state.counters["per_body"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// N moving particles with uncertainty, not collidable, gravity on.
void fillParticles(tvk::Physics& world, int count)
{
    for (int i = 0; i < count; ++i) {
        const unsigned index = world.addParticle(0.5f, false);
        tvk::Particle& particle = world.getParticleState().particles[index];
        particle.position = tvk::Vector3(static_cast<float>(i), 10.0f, 0.0f);
        particle.velocity = tvk::Vector3(1.0f, 0.5f, -0.25f);
        particle.positionUncertainty = 0.1f;
        particle.covariance = benchCovariance(0.01);
    }
    world.isGravityActive() = true;
}

// N moving, turning rigid bodies with uncertainty, not collidable, gravity on.
void fillRigidBodies(tvk::Physics& world, tvk::TvkGeometry* geometry, int count)
{
    for (int i = 0; i < count; ++i) {
        const unsigned index =
            world.addRigidBody(geometry, tvk::InertiaTensor::BoundingBox, false, false);
        tvk::RigidBody& body = world.getRigidBodySate().bodies[index];
        body.position = tvk::Vector3(static_cast<float>(i), 10.0f, 0.0f);
        body.velocity = tvk::Vector3(1.0f, 0.5f, -0.25f);
        body.angularVelocity = tvk::Vector3(0.3f, -0.2f, 0.5f);
        body.positionUncertainty = 0.1f;
        body.covariance = benchCovariance(0.01);
        body.angularCovariance = benchCovariance(0.02);
    }
    world.isGravityActive() = true;
}

void BM_IntegrateParticles(benchmark::State& state)
{
    const auto method = static_cast<ResolveMethod>(state.range(0));
    const auto count = static_cast<int>(state.range(1));
    tvk::Physics world;
    world.getResolveMethod() = method;
    fillParticles(world, count);
    world.integrate(Dt); // first step outside the timing
    for (auto _ : state) {
        world.integrate(Dt);
        benchmark::DoNotOptimize(world.getParticleState().particles.data());
        benchmark::ClobberMemory();
    }
    setPerBodyCounters(state, count);
}

void BM_IntegrateRigidBodies(benchmark::State& state)
{
    const auto method = static_cast<ResolveMethod>(state.range(0));
    const auto count = static_cast<int>(state.range(1));
    auto geometry = tvk::bench::makeTetraClusterGeometry(0.5f);
    tvk::Physics world;
    world.getResolveMethod() = method;
    fillRigidBodies(world, geometry.get(), count);
    world.integrate(Dt);
    for (auto _ : state) {
        world.integrate(Dt);
        benchmark::DoNotOptimize(world.getRigidBodySate().bodies.data());
        benchmark::ClobberMemory();
    }
    setPerBodyCounters(state, count);
}

void IntegrateArguments(benchmark::internal::Benchmark* b)
{
    for (ResolveMethod method : {ResolveMethod::Penalty, ResolveMethod::PenaltySpread,
                                 ResolveMethod::PenaltyLinearized, ResolveMethod::PenaltySampled}) {
        for (int count : {10000, 100000}) {
            b->Args({static_cast<int>(method), count});
        }
    }
    b->ArgNames({"method", "bodies"});
}

BENCHMARK(BM_IntegrateParticles)->Apply(IntegrateArguments)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_IntegrateRigidBodies)->Apply(IntegrateArguments)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The memory-traffic floor: copying the records of N bodies into a second vector of the
// same size, which reads and writes every byte once.
template <typename Body>
void copyFloor(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<Body> source(count);
    std::vector<Body> target(count);
    std::copy(source.begin(), source.end(), target.begin());
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), target.begin());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    setPerBodyCounters(state, static_cast<int>(count));
    state.counters["bytes_per_body"] = sizeof(Body);
}

void BM_CopyParticles(benchmark::State& state) { copyFloor<tvk::Particle>(state); }
void BM_CopyRigidBodies(benchmark::State& state) { copyFloor<tvk::RigidBody>(state); }

BENCHMARK(BM_CopyParticles)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CopyRigidBodies)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// N particles resting on a floor (at exactly their radius above it, where a resting body
// ends after being pushed out), checked against it.
void BM_PlaneCheckRestingParticles(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    tvk::Physics world;
    world.addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
    for (int i = 0; i < count; ++i) {
        const unsigned index = world.addParticle(0.5f, false);
        world.getParticleState().particles[index].position =
            tvk::Vector3(static_cast<float>(i % 1000), 0.49f, static_cast<float>(i / 1000));
    }
    world.checkCollisionPlane(); // first check lifts every particle onto the floor
    for (auto _ : state) {
        world.checkCollisionPlane();
        benchmark::DoNotOptimize(world.getParticleState().particles.data());
        benchmark::ClobberMemory();
    }
    setPerBodyCounters(state, count);
}
BENCHMARK(BM_PlaneCheckRestingParticles)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
