// The reference run of the Python tests: a small scene of particles, rigid bodies and a floor,
// built with the C++ library alone, run under every method; writes each run's end state to
// the file named by the first argument. test_reference.py builds the same scene through
// tolvek and requires the same bits.
//
// Output, per method 0..9, in this machine's byte order: the method, the particle count and
// the body count (uint32 each); per particle position and velocity (3 float each) and the
// covariance (36 double, column-major); per body position, velocity (3 float), orientation
// (4 float, x y z w), angular velocity (3 float), covariance, angular covariance (36 double)
// and state covariance (144 double); then four probabilities (float): particle 0 against a
// box and a ball, body 0 against a box and a ball.
//
// With --step, loads a world file that tolvek wrote, steps it and saves it (test_copy_pickle.py
// compares it with the same steps taken in Python).
//
// With a second file name, also runs an ensemble of the scene (PENALTY; the request of
// ENSEMBLE in test_ensemble.py) and writes: the byte count (uint64) and bytes of the partial
// result of all blocks; the member count (uint64); the statistics of every body, then the
// trajectory count (uint32) and the trajectory statistics, each as mean position, mean
// velocity (3 double), covariance (36 double, column-major), mean orientation (4 double,
// x y z w), mean angular velocity (3 double), angular covariance (36 double); the overlap
// count (uint32) and per overlap hits (uint64), share, lower and upper end (double); the end
// state count (uint64) and floats.
//
// With --propagators OUTPUT instead, runs the contact-aware propagators on the scene, tracking
// particle 0 and rigid body 0, under IMPULSE and then PENALTY, and writes per law: the
// saltation propagator's particle covariance (36 double, column-major), rigid-body covariance
// (144 double) and the two statuses' steps (uint64 each); then the mixture's particle
// components (count uint32; per component weight double, position and velocity 3 float,
// covariance 36 double), its rigid-body components (count; weight, position, velocity,
// orientation x y z w, angular velocity, covariance 144 double), the two statuses' steps and
// the probabilities of particle 0 in the first box and body 0 in the second (double each).
#include <tvk/Ensemble.h>
#include <tvk/Mixture.h>
#include <tvk/Physics.h>
#include <tvk/WorldFile.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr float TimeStep = 0.005f;
constexpr int StepCount = 60;

tvk::Matrix6d diagonal6(double a, double b, double c, double d, double e, double f)
{
    tvk::Matrix6d m = tvk::Matrix6d::Zero();
    m.diagonal() << a, b, c, d, e, f;
    return m;
}

struct Scene {
    std::unique_ptr<tvk::TvkGeometry> box = tvk::makeBoxGeometry(tvk::Vector3(0.2f, 0.2f, 0.2f), 4);
    std::unique_ptr<tvk::TvkGeometry> ball = tvk::makeSphereGeometry(0.25f, 6);

    void build(tvk::Physics& world, tvk::ResolveMethod method)
    {
        world.getResolveMethod() = method;
        world.isGravityActive() = true;
        world.isLinearizedPrintActive() = false;

        auto& particles = world.getParticleState().particles;
        unsigned i = world.addParticle(0.2f, true);
        particles[i].inverseMass = 1.0f;
        particles[i].position = tvk::Vector3(0.0f, 0.5f, 0.0f);
        particles[i].velocity = tvk::Vector3(2.0f, 0.3f, 0.0f);
        particles[i].covariance = diagonal6(4e-4, 4e-4, 1e-4, 2.5e-3, 2.5e-3, 1e-3);
        particles[i].positionUncertainty = 0.05f;

        i = world.addParticle(0.25f, true);
        particles[i].inverseMass = 1.0f;
        particles[i].position = tvk::Vector3(0.8f, 0.55f, 0.05f);
        particles[i].velocity = tvk::Vector3(-1.0f, 0.0f, 0.0f);
        particles[i].covariance = diagonal6(9e-4, 1e-4, 1e-4, 1e-3, 1e-3, 1e-3);

        i = world.addParticle(0.3f, true);
        particles[i].inverseMass = 0.0f;
        particles[i].position = tvk::Vector3(1.5f, 0.35f, 0.0f);

        world.addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});

        auto& bodies = world.getRigidBodySate().bodies;
        unsigned b = world.addRigidBody(box.get(), tvk::InertiaTensor::TriangleMesh, true, true);
        bodies[b].inverseMass = 0.5f;
        bodies[b].position = tvk::Vector3(3.0f, 0.45f, 0.0f);
        bodies[b].velocity = tvk::Vector3(1.0f, 0.0f, 0.0f);
        bodies[b].angularVelocity = tvk::Vector3(0.0f, 0.0f, 0.5f);
        bodies[b].covariance = diagonal6(1e-4, 1e-4, 1e-4, 1e-3, 1e-3, 1e-3);
        bodies[b].angularCovariance = diagonal6(1e-3, 1e-3, 1e-3, 1e-2, 1e-2, 1e-2);
        bodies[b].stateCovariance = 1e-4 * tvk::Matrix12d::Identity();
        bodies[b].positionUncertainty = 0.03f;

        b = world.addRigidBody(ball.get(), tvk::InertiaTensor::TriangleMesh, true, true);
        bodies[b].inverseMass = 0.5f;
        bodies[b].position = tvk::Vector3(3.6f, 0.5f, 0.02f);
        bodies[b].velocity = tvk::Vector3(-1.0f, 0.0f, 0.0f);
        bodies[b].covariance = diagonal6(2e-4, 2e-4, 2e-4, 2e-3, 2e-3, 2e-3);
        bodies[b].stateCovariance = 2e-4 * tvk::Matrix12d::Identity();
    }
};

template <typename T>
void put(std::ofstream& out, T value)
{
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename Tuple>
void putFloats(std::ofstream& out, const Tuple& tuple, int count)
{
    for (int k = 0; k < count; ++k) {
        put(out, tuple[k]);
    }
}

template <typename Matrix>
void putMatrix(std::ofstream& out, const Matrix& m)
{
    out.write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(m.size() * sizeof(double)));
}

void putStatistics(std::ofstream& out, const tvk::BodyStatistics& s)
{
    putFloats(out, s.meanPosition, 3);
    putFloats(out, s.meanVelocity, 3);
    putMatrix(out, s.covariance);
    putFloats(out, s.meanOrientation.coeffs(), 4); // x, y, z, w
    putFloats(out, s.meanAngularVelocity, 3);
    putMatrix(out, s.angularCovariance);
}

void writeEnsemble(std::ofstream& out, Scene& scene)
{
    tvk::Physics world;
    scene.build(world, tvk::ResolveMethod::Penalty);
    tvk::EnsembleRequest request;
    request.members = 300;
    request.steps = StepCount;
    request.dt = TimeStep;
    request.contactLaw = tvk::ResolveMethod::Penalty;
    request.seed = 7;
    request.blockSize = 16;
    request.trajectoryEvery = 20;
    request.targets = {tvk::EnsembleTarget::box(tvk::Vector3(0.35f, 0.0f, -0.5f), tvk::Vector3(1.0f, 1.0f, 0.5f)),
                       tvk::EnsembleTarget::sphere(tvk::Vector3(3.3f, 0.4f, 0.0f), 0.3f)};
    request.keepEndStates = true;
    const tvk::Ensemble ensemble(world, request);
    tvk::EnsembleOptions options;
    options.threads = 2;
    const tvk::EnsemblePartial partial = ensemble.runBlocks(0, ensemble.blockCount(), options);
    const std::vector<std::uint8_t> bytes = partial.toBytes();
    put(out, static_cast<std::uint64_t>(bytes.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const tvk::EnsembleResult result = ensemble.finalize(partial);
    put(out, result.members);
    for (const tvk::BodyStatistics& s : result.bodies) {
        putStatistics(out, s);
    }
    put(out, static_cast<std::uint32_t>(result.trajectory.size()));
    for (const tvk::BodyStatistics& s : result.trajectory) {
        putStatistics(out, s);
    }
    put(out, static_cast<std::uint32_t>(result.overlaps.size()));
    for (const tvk::OverlapShare& o : result.overlaps) {
        put(out, o.hits), put(out, o.share), put(out, o.lower), put(out, o.upper);
    }
    put(out, static_cast<std::uint64_t>(result.endStates.size()));
    for (float f : result.endStates) {
        put(out, f);
    }
}

void writePropagators(std::ofstream& out, Scene& scene)
{
    const tvk::Vector3 particleLow(0.35f, 0.0f, -0.5f), particleHigh(1.0f, 1.0f, 0.5f);
    const tvk::Vector3 bodyLow(2.8f, 0.0f, -0.5f), bodyHigh(3.4f, 0.6f, 0.5f);
    for (const tvk::ResolveMethod law : {tvk::ResolveMethod::Impulse, tvk::ResolveMethod::Penalty}) {
        {
            tvk::Physics world;
            scene.build(world, law);
            tvk::SaltationPropagator salted(world);
            salted.trackParticle(0);
            salted.trackRigidBody(0);
            for (int s = 0; s < StepCount; ++s) {
                salted.step(TimeStep);
            }
            putMatrix(out, world.getParticleState().particles[0].covariance);
            putMatrix(out, salted.rigidBodyCovariance(0));
            put(out, salted.particleStatus(0).step);
            put(out, salted.rigidBodyStatus(0).step);
        }
        tvk::Physics world;
        scene.build(world, law);
        tvk::MixturePropagator mixture(world);
        mixture.trackParticle(0);
        mixture.trackRigidBody(0);
        for (int s = 0; s < StepCount; ++s) {
            mixture.step(TimeStep);
        }
        put(out, static_cast<std::uint32_t>(mixture.particleComponents(0).size()));
        for (const tvk::ParticleComponent& c : mixture.particleComponents(0)) {
            put(out, c.weight);
            putFloats(out, c.position, 3);
            putFloats(out, c.velocity, 3);
            putMatrix(out, c.covariance);
        }
        put(out, static_cast<std::uint32_t>(mixture.rigidBodyComponents(0).size()));
        for (const tvk::RigidBodyComponent& c : mixture.rigidBodyComponents(0)) {
            put(out, c.weight);
            putFloats(out, c.position, 3);
            putFloats(out, c.velocity, 3);
            putFloats(out, c.orientation, 4);
            putFloats(out, c.angularVelocity, 3);
            putMatrix(out, c.covariance);
        }
        put(out, mixture.particleStatus(0).step);
        put(out, mixture.rigidBodyStatus(0).step);
        put(out, mixture.particleProbabilityAABB(0, particleLow, particleHigh));
        put(out, mixture.rigidBodyProbabilityAABB(0, bodyLow, bodyHigh));
    }
}

} // namespace

// --step WORLD STEPS DT OUTPUT: loads the world file (as tolvek pickles them), steps it and
// saves it to OUTPUT, with the C++ library alone.
int stepWorldFile(char** argv)
{
    tvk::Physics world = tvk::loadWorldFile(argv[2]);
    const int steps = std::atoi(argv[3]);
    const float dt = std::strtof(argv[4], nullptr);
    for (int s = 0; s < steps; ++s) {
        world.update(dt);
    }
    tvk::saveWorldFile(world, argv[5]);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--step") {
        return stepWorldFile(argv);
    }
    if (argc == 3 && std::string(argv[1]) == "--propagators") {
        std::ofstream out(argv[2], std::ios::binary);
        Scene scene;
        writePropagators(out, scene);
        return out.good() ? 0 : 1;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT [ENSEMBLE_OUTPUT]\n       %s --step WORLD STEPS DT OUTPUT\n       %s --propagators OUTPUT\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    Scene scene;
    for (std::uint32_t method = 0; method <= 9; ++method) {
        tvk::Physics world;
        scene.build(world, static_cast<tvk::ResolveMethod>(method));
        for (int s = 0; s < StepCount; ++s) {
            world.update(TimeStep);
        }
        const auto& particles = world.getParticleState().particles;
        const auto& bodies = world.getRigidBodySate().bodies;
        put(out, method);
        put(out, static_cast<std::uint32_t>(particles.size()));
        put(out, static_cast<std::uint32_t>(bodies.size()));
        for (const tvk::Particle& p : particles) {
            putFloats(out, p.position, 3);
            putFloats(out, p.velocity, 3);
            putMatrix(out, p.covariance);
        }
        for (const tvk::RigidBody& b : bodies) {
            putFloats(out, b.position, 3);
            putFloats(out, b.velocity, 3);
            putFloats(out, b.orientation, 4);
            putFloats(out, b.angularVelocity, 3);
            putMatrix(out, b.covariance);
            putMatrix(out, b.angularCovariance);
            putMatrix(out, b.stateCovariance);
        }
        put(out, world.particleCollisionProbabilityAABB(0, tvk::Vector3(0.35f, 0.0f, -0.5f), tvk::Vector3(1.0f, 1.0f, 0.5f)));
        put(out, world.particleCollisionProbabilitySphere(0, tvk::Vector3(0.15f, 0.47f, 0.0f), 0.05f));
        put(out, world.rigidBodyCollisionProbabilityAABB(0, tvk::Vector3(2.8f, 0.0f, -0.5f), tvk::Vector3(3.4f, 0.6f, 0.5f)));
        put(out, world.rigidBodyCollisionProbabilitySphere(0, tvk::Vector3(3.3f, 0.4f, 0.0f), 0.3f));
    }
    if (argc == 3) {
        std::ofstream ensembleOut(argv[2], std::ios::binary);
        writeEnsemble(ensembleOut, scene);
        if (!ensembleOut.good()) {
            return 1;
        }
    }
    return out.good() ? 0 : 1;
}
