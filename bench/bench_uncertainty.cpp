// The uncertainty propagation: the linearised global step (sparse, and the dense
// reference evaluation it replaces), the unscented-transform step against the 25 plain
// steps it runs, and the collision-probability queries.
#include "../tests/support/LinearizedDenseReference.h"
#include "support/Scenes.h"

#include <tvk/Physics.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// Time step (s) shared by the sparse step, the dense reference and the rigid piles, so every
// variant advances its world by the same amount per call.
constexpr float Dt = 0.01f;

// A pile of particles that steps with the linearised global step, printout off, its joint
// covariance a small multiple of the identity.
class LinearizedPile : public tvk::Physics {
public:
    // Builds the pile first, so that the particle count is known when the joint covariance is
    // sized to match it.
    explicit LinearizedPile(int count)
    {
        tvk::bench::buildParticlePile(*this, count);
        getResolveMethod() = tvk::ResolveMethod::LinearizedGlobal;
        isLinearizedPrintActive() = false;
        // Six state entries per particle (one 6 × 6 block each), so 100 particles give a 600 × 600
        // joint covariance and 3,000 give 18,000 × 18,000.
        const Eigen::Index size = 6 * static_cast<Eigen::Index>(count);
        getParticleState().globalCovariance = 1e-4 * Eigen::MatrixXd::Identity(size, size);
    }

    std::size_t contactCount() const { return particleContacts.size(); }

    // The same step with the Jacobian from derivative vectors of length 6N and dense
    // products: the evaluation that the sparse step replaces.
    void denseStep(float dt)
    {
        tvk::ParticleState& state = getParticleState();
        // The state vector is taken before contacts are found and resolved, so the dense
        // linearisation is about the state at the start of the step.
        const Eigen::VectorXd before = tvk::particleStateVector(state.particles);
        // Contacts are cleared and detected again so that the model sees this step's contacts, not
        // the previous step's.
        clearContacts();
        checkCollision();
        const tvk::LinearizedStepModel model(state.particles, particleContacts, getDamping(), dt);
        // Linearisation has to happen here, before resolveCollision() and integrate() change the
        // particles the model was built from.
        const tvk::test::DenseLinearization dense = tvk::test::linearizeDensely(model, before);
        resolveCollision();
        integrate(dt);
        clearForces();
        // The joint covariance is propagated only after the step, then its diagonal blocks are
        // copied back so each particle's own covariance agrees with the joint one.
        state.globalCovariance = tvk::test::propagateDensely(dense.jacobian, state.globalCovariance);
        for (std::size_t i = 0; i < state.particles.size(); ++i) {
            const auto base = 6 * static_cast<Eigen::Index>(i);
            // Particle i owns rows and columns 6i to 6i + 5; for i = 2 that is the block starting
            // at 12, 12.
            state.particles[i].covariance = state.globalCovariance.block<6, 6>(base, base);
        }
    }
};

// The contact count is whatever the last step left, so it describes the final state of the pile
// rather than an average.
void reportPile(benchmark::State& state, const LinearizedPile& world, int count)
{
    state.counters["particles"] = count;
    state.counters["contacts"] = static_cast<double>(world.contactCount());
}

void BM_LinearizedGlobalStep(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    LinearizedPile world(count);
    world.update(Dt); // first step outside the timing
    for (auto _ : state) {
        world.update(Dt);
    }
    // Called once after the loop, which is enough to keep the propagated covariance from being
    // discarded.
    benchmark::DoNotOptimize(world.getParticleState().globalCovariance.data());
    reportPile(state, world, count);
}
BENCHMARK(BM_LinearizedGlobalStep)->Arg(100)->Arg(300)->Arg(1000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// The 3,000-particle case runs a single iteration per repetition and only three repetitions,
// instead of letting the library choose the iteration count.
BENCHMARK(BM_LinearizedGlobalStep)->Arg(3000)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_LinearizedGlobalDenseReference(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    LinearizedPile world(count);
    world.denseStep(Dt);
    for (auto _ : state) {
        world.denseStep(Dt);
    }
    benchmark::DoNotOptimize(world.getParticleState().globalCovariance.data());
    reportPile(state, world, count);
}
// The dense reference is only run at the two smaller sizes.
BENCHMARK(BM_LinearizedGlobalDenseReference)->Arg(100)->Arg(300)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Ten rigid bodies of the tetrahedral cluster in a pile, with a small state covariance.
struct RigidPile {
    // Members are destroyed in reverse order of declaration, so geometry outlives world, which was
    // handed its raw pointer.
    std::unique_ptr<tvk::TvkGeometry> geometry = tvk::bench::makeTetraClusterGeometry(0.5f);
    tvk::Physics world;

    explicit RigidPile(tvk::ResolveMethod method)
    {
        tvk::bench::buildRigidPile(world, geometry.get(), 10);
        for (tvk::RigidBody& body : world.getRigidBodySate().bodies) {
            // Each body gets a 12 × 12 state covariance; without it the unscented step would have
            // nothing to spread.
            body.stateCovariance = 1e-6 * tvk::Matrix12d::Identity();
        }
        world.getResolveMethod() = method;
    }
};

void BM_UnscentedStepTenRigidBodies(benchmark::State& state)
{
    // One unscented step here is set against 25 plain Penalty steps below; neither pile is reset,
    // so both keep stepping from where the last iteration left them.
    RigidPile pile(tvk::ResolveMethod::UnscentedPenalty);
    pile.world.update(Dt);
    for (auto _ : state) {
        pile.world.update(Dt);
    }
    state.counters["bodies"] = 10;
    state.counters["contacts"] = static_cast<double>(pile.world.getRigidBodyContacts().size());
}
BENCHMARK(BM_UnscentedStepTenRigidBodies)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TwentyFivePlainStepsTenRigidBodies(benchmark::State& state)
{
    RigidPile pile(tvk::ResolveMethod::Penalty);
    pile.world.update(Dt);
    for (auto _ : state) {
        for (int run = 0; run < 25; ++run) {
            pile.world.update(Dt);
        }
    }
    state.counters["bodies"] = 10;
    state.counters["contacts"] = static_cast<double>(pile.world.getRigidBodyContacts().size());
}
BENCHMARK(BM_TwentyFivePlainStepsTenRigidBodies)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Uniform numbers with the transform written out.
float uniform(std::mt19937& engine, float lo, float hi)
{
    // The shift keeps the top 24 bits of the 32-bit draw, and scaling by 2^-24 maps them to [0, 1)
    // exactly in float, so the result lies in [lo, hi); a draw of all ones gives just under hi.
    return lo + (hi - lo) * static_cast<float>(engine() >> 8) * 0x1.0p-24f;
}

tvk::Vector3 uniformVector(std::mt19937& engine, float lo, float hi)
{
    return tvk::Vector3(uniform(engine, lo, hi), uniform(engine, lo, hi), uniform(engine, lo, hi));
}

// Times `query(q, centre, size)` over QueryCount random boxes or spheres of `size` (m)
// within `spread` of the origin, around the queried bodies: some reach them, some do not.
constexpr unsigned QueryCount = 1024;

template <typename Query>
void timeQueries(benchmark::State& state, float spread, Query query)
{
    // A fixed seed makes every run and every repetition use the same centres and sizes.
    std::mt19937 engine(5);
    std::vector<tvk::Vector3> centres;
    std::vector<float> sizes;
    for (unsigned q = 0; q < QueryCount; ++q) {
        centres.push_back(uniformVector(engine, -spread, spread));
        sizes.push_back(uniform(engine, 0.1f, 1.0f));
    }
    // Counted once before the timing, so the fraction says how many timed queries reach a body.
    int reaching = 0; // queries with a non-zero probability
    for (unsigned q = 0; q < QueryCount; ++q) {
        reaching += query(q, centres[q], sizes[q]) > 0.0f ? 1 : 0;
    }
    float sum = 0.0f;
    for (auto _ : state) {
        for (unsigned q = 0; q < QueryCount; ++q) {
            // Summing the results gives DoNotOptimize something that depends on every query.
            sum += query(q, centres[q], sizes[q]);
        }
    }
    benchmark::DoNotOptimize(sum);
    // Items are queries: 1,024 per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * QueryCount);
    state.counters["reaching"] = static_cast<double>(reaching) / QueryCount;
}

// Particle queries, each against another of QueryCount particles (argument 0: box, 1: sphere).
void BM_ParticleProbabilityQueries(benchmark::State& state)
{
    tvk::Physics world;
    std::mt19937 engine(3);
    // One particle per query, so query q is asked of particle q.
    for (unsigned i = 0; i < QueryCount; ++i) {
        world.addParticle(0.5f, false);
        tvk::Particle& particle = world.getParticleState().particles.back();
        particle.position = uniformVector(engine, -1.0f, 1.0f);
        particle.positionUncertainty = uniform(engine, 0.05f, 0.5f);
    }
    // Argument 1 selects sphere queries; any other value selects box queries.
    if (state.range(0) == 1) {
        state.SetLabel("sphere");
        timeQueries(state, 3.0f, [&](unsigned q, const tvk::Vector3& centre, float size) {
            return world.particleCollisionProbabilitySphere(q, centre, size);
        });
    } else {
        state.SetLabel("box");
        timeQueries(state, 3.0f, [&](unsigned q, const tvk::Vector3& centre, float size) {
            // The box extends `size` from the centre along each axis, so its edge is 2 × size.
            return world.particleCollisionProbabilityAABB(q, centre - tvk::Vector3(size),
                                                          centre + tvk::Vector3(size));
        });
    }
}
BENCHMARK(BM_ParticleProbabilityQueries)->Arg(0)->Arg(1)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Queries against a rigid body of 1,000 leaf spheres of radius 0.15 filling a ball of
// radius 3, turned (argument 0: box, 1: sphere).
void BM_RigidBodyProbabilityQueries(benchmark::State& state)
{
    std::mt19937 engine(4);
    std::vector<tvk::ExtraData_SphereTree::Sphere> spheres;
    // Rejection sampling: points are drawn in the cube of half-width 3 and kept only when within
    // radius 3, so the leaves fill a ball.
    while (spheres.size() < 1000) {
        const tvk::Vector3 p = uniformVector(engine, -3.0f, 3.0f);
        if (lengthSqr(p) <= 9.0f) {
            spheres.push_back({tvk::Point3(p), 0.15f});
        }
    }
    tvk::TvkGeometry geometry("leaves");
    // The bounds reach 3.15, the ball radius plus a leaf radius, so they enclose every leaf
    // sphere.
    geometry.editPointsRef() = {tvk::Point3(-3.15f), tvk::Point3(3.15f)};
    geometry.updateBBox();
    geometry.setExtraData(new tvk::ExtraData_SphereTree(spheres));

    tvk::Physics world;
    world.addRigidBody(&geometry, tvk::InertiaTensor::BoundingBox, false, false);
    tvk::RigidBody& body = world.getRigidBodySate().bodies[0];
    // The quaternion is normalised so that the turned body still has a unit orientation.
    body.orientation = normalize(tvk::Quat(0.2f, -0.4f, 0.1f, 0.9f));
    body.positionUncertainty = 0.1f;

    if (state.range(0) == 1) {
        state.SetLabel("sphere");
        // Every query goes to body 0; the query index is ignored.
        timeQueries(state, 5.0f, [&](unsigned, const tvk::Vector3& centre, float size) {
            return world.rigidBodyCollisionProbabilitySphere(0, centre, size);
        });
    } else {
        state.SetLabel("box");
        timeQueries(state, 5.0f, [&](unsigned, const tvk::Vector3& centre, float size) {
            return world.rigidBodyCollisionProbabilityAABB(0, centre - tvk::Vector3(size),
                                                           centre + tvk::Vector3(size));
        });
    }
}
BENCHMARK(BM_RigidBodyProbabilityQueries)->Arg(0)->Arg(1)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
