// Time per contact of the linearised and sampled contact responses, for particles and for
// rigid bodies, against the plain penalty and impulse responses; and what the fixed-size
// derivative vector saves over a dynamic one. Each benchmark resolves one prepared contact
// over and over, restoring the velocities that an impulse changes so that every iteration
// does the same work.
#include "response/ContactLaws.h"
#include "response/JacobianPropagation.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tvk;

// Two particles of radius 0.5, 0.9 apart along a slanted line (depth 0.1), b approaching
// a at 2 m/s, both with full position and velocity covariances.
struct ParticleScene {
    ParticleState state;
    ContactPoint contact;
    std::vector<Particle> initial;

    ParticleScene()
    {
        state.particles.resize(2);
        Particle& a = state.particles[0];
        Particle& b = state.particles[1];
        a.position = Vector3(0.2f, 1.0f, -0.3f);
        b.position = Vector3(0.74f, 1.0f, 0.42f);
        const Vector3 between = b.position - a.position;
        contact.bodyA = 0;
        contact.bodyB = 1;
        contact.normal = Vectormath::Aos::normalize(between);
        contact.depth = 1.0f - Vectormath::Aos::length(between);
        b.velocity = -2.0f * contact.normal;
        for (Particle& p : state.particles) {
            p.covariance = 1e-4 * Matrix6d::Identity();
            p.covariance(0, 1) = p.covariance(1, 0) = 2e-5;
            p.covariance(0, 3) = p.covariance(3, 0) = 1e-5;
        }
        initial = state.particles;
    }

    // Back to the approaching velocities (the covariances keep growing, which costs
    // nothing extra).
    void restore()
    {
        for (std::size_t i = 0; i < initial.size(); ++i) {
            state.particles[i].velocity = initial[i].velocity;
            state.particles[i].force = initial[i].force;
        }
    }
};

void reportPerContact(benchmark::State& state, double contactsPerIteration)
{
    state.counters["contacts"] = contactsPerIteration;
    state.counters["per_contact"] = benchmark::Counter(
        contactsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Response>
void BM_Particle(benchmark::State& state, Response respond)
{
    ParticleScene scene;
    respond(scene.state, scene.contact); // first call outside the timing
    for (auto _ : state) {
        scene.restore();
        respond(scene.state, scene.contact);
        benchmark::DoNotOptimize(scene.state.particles.data());
        benchmark::ClobberMemory();
    }
    reportPerContact(state, 1.0);
}

// The impulse response with linearised covariance as the library builds it, but with a
// derivative vector of dynamic size: every derivative-carrying operation allocates.
void resolveParticleImpulseLinearizedDynamic(ParticleState& state, const ContactPoint& contact)
{
    using DynamicAutoDiff = Eigen::AutoDiffScalar<Eigen::VectorXd>;
    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);
    if (Vectormath::Aos::dot(b.velocity - a.velocity, contact.normal) > 0.0f) {
        return;
    }
    const float inverseMassSum = a.inverseMass + b.inverseMass;
    if (!coincident(a.position, b.position) && inverseMassSum != 0.0f) {
        const double beta = -(double(std::min(a.restitution, b.restitution)) + 1.0) / double(inverseMassSum);
        const Eigen::Matrix<double, 3, Eigen::Dynamic> jacobian = jacobianOf(particleImpulse(
            seedInputs<DynamicAutoDiff>(a.position, 0, 12), seedInputs<DynamicAutoDiff>(a.velocity, 3, 12),
            seedInputs<DynamicAutoDiff>(b.position, 6, 12), seedInputs<DynamicAutoDiff>(b.velocity, 9, 12), beta));
        const Matrix3d q = propagateCovariance(jacobian, blockDiagonal<12>(a.covariance, b.covariance));
        addScaledToVelocityBlock(a.covariance, a.inverseMass, q);
        addScaledToVelocityBlock(b.covariance, b.inverseMass, q);
    }
    resolveParticleImpulse(state, contact);
}

void BM_ParticleImpulseLinearizedDynamic(benchmark::State& state)
{
    // Both variants give the same covariances; the difference is reported with the time.
    ParticleScene fixed;
    ParticleScene dynamic;
    resolveParticleImpulseLinearized(fixed.state, fixed.contact);
    resolveParticleImpulseLinearizedDynamic(dynamic.state, dynamic.contact);
    state.counters["difference"] =
        (fixed.state.particles[0].covariance - dynamic.state.particles[0].covariance).cwiseAbs().maxCoeff();
    BM_Particle(state, &resolveParticleImpulseLinearizedDynamic);
}

BENCHMARK_CAPTURE(BM_Particle, Penalty, &resolveParticlePenalty)
    ->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Particle, PenaltyLinearized, &resolveParticlePenaltyLinearized)
    ->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Particle, PenaltySampled, &resolveParticlePenaltySampled)
    ->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Particle, Impulse, &resolveParticleImpulse)
    ->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Particle, ImpulseLinearized, &resolveParticleImpulseLinearized)
    ->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParticleImpulseLinearizedDynamic)
    ->Repetitions(10)->ReportAggregatesOnly(true);

// Two rigid bodies, B turned about y, with spheres of radius 0.25 at 0.3 from their
// origins touching 0.1 deep; full pose covariances; `approach` m/s of B towards A. The
// pair is registered in pairJacobians as a collidable pair would be.
struct RigidScene {
    RigidBodyState state;
    std::vector<ContactPoint> contacts;
    std::vector<RigidBody> initial;

    RigidScene(float approach, int contactCount)
    {
        state.bodies.resize(2);
        RigidBody& a = state.bodies[0];
        RigidBody& b = state.bodies[1];
        b.position = Vector3(1.0f, 0.0f, 0.0f);
        b.orientation = Quat::rotationY(0.7f);
        b.velocity = Vector3(-approach, 0.0f, 0.0f);
        b.inverseMass = 0.5f;
        a.inverseInertiaWorld = Matrix3::scale(Vector3(2.0f, 3.0f, 4.0f));
        for (RigidBody& body : state.bodies) {
            body.covariance = 1e-4 * Matrix6d::Identity();
            body.angularCovariance = 1e-3 * Matrix6d::Identity();
        }
        ContactPoint contact;
        contact.bodyA = 0;
        contact.bodyB = 1;
        contact.normal = Vector3::xAxis();
        contact.localA = Vector3(0.3f, 0.0f, 0.0f);
        contact.localB = Vectormath::Aos::rotate(conj(b.orientation), Vector3(-0.3f, 0.0f, 0.0f));
        contact.radiusA = 0.25f;
        contact.radiusB = 0.25f;
        contact.depth = 0.1f;
        contact.pointA = Point3(0.5f, 0.0f, 0.0f);
        contact.pointB = contact.pointA;
        contacts.assign(static_cast<std::size_t>(contactCount), contact);
        state.pairJacobians[BodyPair{0, 1}];
        initial = state.bodies;
    }

    void restore()
    {
        for (std::size_t i = 0; i < initial.size(); ++i) {
            state.bodies[i].velocity = initial[i].velocity;
            state.bodies[i].angularVelocity = initial[i].angularVelocity;
        }
    }
};

// Times `respond(state, contacts)` on a scene with `count` copies of the contact.
template <typename Response>
void timeRigid(benchmark::State& state, int count, float approach, Response respond)
{
    RigidScene scene(approach, count);
    respond(scene.state, scene.contacts);
    for (auto _ : state) {
        scene.restore();
        respond(scene.state, scene.contacts);
        benchmark::DoNotOptimize(scene.state.bodies.data());
        benchmark::ClobberMemory();
    }
    reportPerContact(state, count);
}

// One contact per call, for the responses that take one contact.
template <typename Response>
void BM_RigidContact(benchmark::State& state, Response respond, float approach)
{
    timeRigid(state, 1, approach, [respond](RigidBodyState& bodies, const std::vector<ContactPoint>& contacts) {
        respond(bodies, contacts.front());
    });
}

// A list of range(0) copies of the contact per call, for the responses that take the
// whole list (the per-pair work is shared by the list's contacts).
template <typename Response>
void BM_RigidList(benchmark::State& state, Response respond, float approach)
{
    timeRigid(state, static_cast<int>(state.range(0)), approach, respond);
}

// Penalty contacts at rest (linearised), impulse contacts approaching at 1 m/s.
BENCHMARK_CAPTURE(BM_RigidContact, Penalty, &resolveRigidPenalty, 0.0f)
    ->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RigidList, PenaltyLinearized, &resolveRigidPenaltyLinearizedContacts, 0.0f)->Arg(1)->Arg(16)
    ->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RigidList, PenaltySampled, &resolveRigidPenaltySampled, 0.0f)->Arg(1)->Arg(16)
    ->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RigidContact, Impulse, &resolveRigidImpulse, 1.0f)
    ->Repetitions(10)->ReportAggregatesOnly(true);
// One contact per list: a list of copies would be one run whose later copies separate.
BENCHMARK_CAPTURE(BM_RigidList, ImpulseLinearized, &resolveRigidImpulseLinearizedContacts, 1.0f)->Arg(1)
    ->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
