// A stateful fuzzer of the world API. The input drives a bounded sequence of documented
// calls on two worlds: adds and removes of particles, rigid bodies and planes, copies,
// assignments and moves of whole worlds, switches among all ten resolve methods (with the
// host's conversion between covariances and spreads), host-set covariances (singular ones
// included), registerNew, steps, collision switches, watched pairs, probability queries
// debug-store clearing, and saved and loaded twins. After every call that can change a world, both worlds must be
// sound (WorldInvariants.h); a call that throws must leave its world as it was, and a
// world and its copy must step bit for bit alike.
#include "FuzzInput.h"
#include "WorldInvariants.h"

#include <tvk/Physics.h>
#include <tvk/PhysicsDebug.h>
#include <tvk/Tolvek.h>
#include <tvk/WorldFile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

using namespace tvk;
using tvk::fuzz::FuzzInput;
using tvk::fuzz::require;

// Bounds that keep one input fast: calls per input, bodies and planes per world.
constexpr unsigned MaxCalls = 64;
constexpr unsigned MaxParticles = 5;
constexpr unsigned MaxRigidBodies = 4;
constexpr unsigned MaxPlanes = 3;

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();

// The geometries bodies are made of, built once: a cube, a flat box and a ball (anisotropic
// and isotropic inertia, triangle surfaces for the mesh model), a packing of two spheres
// read from a file (for the sphere-packing model) and a box without a sphere tree, which
// cannot become collidable.
struct Geometries {
    std::unique_ptr<TvkGeometry> cube = makeBoxGeometry(Vector3(0.3f), 3, "cube");
    std::unique_ptr<TvkGeometry> slab = makeBoxGeometry(Vector3(0.5f, 0.12f, 0.25f), 4, "slab");
    std::unique_ptr<TvkGeometry> ball = makeSphereGeometry(0.3f, 3, "ball");
    std::string packingPath = writePacking();
    std::unique_ptr<TvkGeometry> packing = loadSpherePackingGeometry(packingPath);
    std::unique_ptr<TvkGeometry> bare = makeBare();

    ~Geometries() { std::filesystem::remove(packingPath); }

    static std::string writePacking()
    {
        const auto path = std::filesystem::temp_directory_path() /
                          ("tvk_fuzz_world_" + std::to_string(::getpid()) + ".sph");
        std::ofstream(path) << "0 0 0 0.25\n0.3 0.1 0 0.2\n";
        return path.string();
    }

    static std::unique_ptr<TvkGeometry> makeBare()
    {
        auto geometry = std::make_unique<TvkGeometry>("bare");
        geometry->editPointsRef() = {Point3(-0.2f), Point3(0.2f)};
        geometry->updateBBox();
        return geometry;
    }
};

Geometries& geometries()
{
    static Geometries instance;
    return instance;
}

bool isSpread(ResolveMethod method)
{
    return method == ResolveMethod::PenaltySpread || method == ResolveMethod::ImpulseSpread;
}

Vector3 readVector(FuzzInput& in, float extent)
{
    const float x = in.inRange(-extent, extent);
    const float y = in.inRange(-extent, extent);
    const float z = in.inRange(-extent, extent);
    return Vector3(x, y, z);
}

Quat readOrientation(FuzzInput& in)
{
    const Vector3 v = readVector(in, 1.0f);
    const float w = in.inRange(-1.0f, 1.0f);
    const Quat q(v, w);
    return norm(q) > 0.1f ? normalize(q) : Quat::identity();
}

// Standard deviations along the widest axis a host might set, from none over the
// underflowing to the large (m).
float readUncertainty(FuzzInput& in)
{
    static const float table[] = {0.0f, 1e-30f, 1e-20f, 1e-4f, 0.01f, 0.05f, 0.2f, 1.0f};
    return in.pick(table);
}

// A symmetric positive semi-definite N × N matrix of a shape the input picks, most of them
// singular: zero, one outer product x xᵀ, a sum of a few, a diagonal with zero blocks, a
// multiple of the identity; scaled by a power of ten between 10⁻⁸ and 10³.
Eigen::MatrixXd readCovariance(FuzzInput& in, Eigen::Index n)
{
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(n, n);
    const unsigned shape = in.below(5);
    if (shape == 1 || shape == 2) {
        const unsigned terms = shape == 1 ? 1 : 2 + in.below(3);
        for (unsigned t = 0; t < terms; ++t) {
            Eigen::VectorXd x(n);
            for (Eigen::Index k = 0; k < n; ++k) {
                x(k) = in.signedUnit();
            }
            m += x * x.transpose();
        }
    } else if (shape == 3) {
        for (Eigen::Index k = 0; k < n; k += 3) {
            if (in.flag()) {
                for (Eigen::Index j = k; j < k + 3 && j < n; ++j) {
                    m(j, j) = std::abs(in.signedUnit());
                }
            }
        }
    } else if (shape == 4) {
        m.setIdentity();
    }
    return m * std::pow(10.0, static_cast<int>(in.below(12)) - 8);
}

// Sets every covariance record of `world` to the kind of `method`'s family: the host's step
// when it switches between the spread methods and the others.
void convertRecords(Physics& world, bool toSpread)
{
    const auto convert = [toSpread](Matrix6d& m) {
        m = toSpread ? spreadOfCovariance(m) : covarianceOfSpread(m);
    };
    for (Particle& p : world.getParticleState().particles) {
        convert(p.covariance);
    }
    for (RigidBody& b : world.getRigidBodySate().bodies) {
        convert(b.covariance);
        convert(b.angularCovariance);
    }
}

class Session {
public:
    explicit Session(FuzzInput& in) : in_(in)
    {
        for (Physics& world : worlds_) {
            world.isLinearizedPrintActive() = false;
        }
    }

    void run()
    {
        for (unsigned call = 0; call < MaxCalls && !in_.exhausted(); ++call) {
            Physics& world = worlds_[in_.below(2)];
            bool both = false; // whether the call may have changed the other world too
            switch (in_.below(21)) {
            case 0: addParticle(world); break;
            case 1: removeParticle(world); break;
            case 2: addRigidBody(world); break;
            case 3: removeRigidBody(world); break;
            case 4: changePlanes(world); break;
            case 5: setCovariance(world); break;
            case 6: setUncertainty(world); break;
            case 7: switchMethod(world); break;
            case 8: registerNew(world); break;
            case 9:
            case 10: step(world); break;
            case 11: switchCollision(world); break;
            case 12: watchPair(world); break;
            case 13: query(world); continue; // checks its own
            case 14: clearDebug(); continue;
            case 15:
                copyOrMove();
                both = true;
                break;
            case 16: stepTwins(world); break;
            case 17: kick(world); break;
            case 18: changeSettings(world); break;
            case 19: stepLoadedTwin(world); break;
            default: stepByParts(world); break;
            }
            tvk::fuzz::requireSoundWorld(world);
            if (both) {
                tvk::fuzz::requireSoundWorld(worlds_[&world == &worlds_[0] ? 1 : 0]);
            }
        }
    }

private:
    // Runs `call` on `world`; a documented exception is fine when the world is then exactly
    // as before.
    template <typename Call>
    void mayThrow(Physics& world, Call&& call)
    {
        const std::uint64_t before = tvk::fuzz::fingerprintOf(world);
        try {
            call();
        } catch (const std::invalid_argument&) {
            require(tvk::fuzz::fingerprintOf(world) == before, "a call that threw changed the world");
        } catch (const std::runtime_error&) {
            require(tvk::fuzz::fingerprintOf(world) == before, "a call that threw changed the world");
        }
    }

    // Runs `call`, which must throw std::invalid_argument and change nothing.
    template <typename Call>
    void refused(Physics& world, Call&& call)
    {
        const std::uint64_t before = tvk::fuzz::fingerprintOf(world);
        bool threw = false;
        try {
            call();
        } catch (const std::invalid_argument&) {
            threw = true;
        }
        require(threw, "a bad argument was accepted");
        require(tvk::fuzz::fingerprintOf(world) == before, "a refused call changed the world");
    }

    unsigned particleCount(Physics& world)
    {
        return static_cast<unsigned>(world.getParticleState().particles.size());
    }
    unsigned rigidBodyCount(Physics& world)
    {
        return static_cast<unsigned>(world.getRigidBodySate().bodies.size());
    }

    void addParticle(Physics& world)
    {
        static const float radii[] = {0.1f, 0.2f, 0.3f, 0.5f, 0.0f, -0.5f, Nan, Infinity, 1e-20f};
        const float r = in_.pick(radii);
        const bool collidable = in_.flag();
        if (!(r > 0.0f) || !std::isfinite(r) || r < 1e-12f) {
            refused(world, [&] { world.addParticle(r, collidable); });
            return;
        }
        if (particleCount(world) >= MaxParticles) {
            return;
        }
        const unsigned i = world.addParticle(r, collidable);
        Particle& p = world.getParticleState().particles[i];
        p.position = readVector(in_, 1.0f);
        p.velocity = readVector(in_, 3.0f);
        p.positionUncertainty = readUncertainty(in_);
    }

    void removeParticle(Physics& world)
    {
        if (particleCount(world) > 0) {
            world.removeParticle(in_.below(particleCount(world)));
        }
    }

    void addRigidBody(Physics& world)
    {
        if (rigidBodyCount(world) >= MaxRigidBodies) {
            return;
        }
        Geometries& g = geometries();
        const struct {
            TvkGeometry* geometry;
            InertiaTensor model;
        } kinds[] = {{g.cube.get(), InertiaTensor::TriangleMesh}, {g.cube.get(), InertiaTensor::BoundingBox},
                     {g.slab.get(), InertiaTensor::TriangleMesh}, {g.slab.get(), InertiaTensor::BoundingBox},
                     {g.ball.get(), InertiaTensor::TriangleMesh}, {g.ball.get(), InertiaTensor::BoundingBox},
                     {g.packing.get(), InertiaTensor::SpherePacking}, {g.bare.get(), InertiaTensor::BoundingBox}};
        const auto& kind = in_.pick(kinds);
        const bool collidable = in_.flag();
        const bool registerPairs = in_.flag();
        if (collidable && kind.geometry == g.bare.get()) {
            refused(world, [&] { world.addRigidBody(kind.geometry, kind.model, true, registerPairs); });
            return;
        }
        const unsigned i = world.addRigidBody(kind.geometry, kind.model, collidable, registerPairs);
        RigidBody& b = world.getRigidBodySate().bodies[i];
        b.position = readVector(in_, 1.0f);
        b.orientation = readOrientation(in_);
        b.velocity = readVector(in_, 3.0f);
        b.angularVelocity = readVector(in_, 6.0f);
        b.positionUncertainty = readUncertainty(in_);
    }

    void removeRigidBody(Physics& world)
    {
        if (rigidBodyCount(world) > 0) {
            world.removeRigidBody(in_.below(rigidBodyCount(world)));
        }
    }

    void changePlanes(Physics& world)
    {
        if (in_.flag() && planeCount_[&world == &worlds_[1]] > 0) {
            const unsigned index = in_.below(planeCount_[&world == &worlds_[1]]);
            world.removeInfinitePlane(index);
            --planeCount_[&world == &worlds_[1]];
            return;
        }
        if (planeCount_[&world == &worlds_[1]] >= MaxPlanes) {
            return;
        }
        static const Vector3 normals[] = {Vector3(0.0f, 1.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f),
                                          Vector3(0.0f, 0.0f, -1.0f), normalize(Vector3(1.0f, 1.0f, 0.0f)),
                                          normalize(Vector3(-1.0f, 2.0f, 1.0f))};
        const Vector3 normal = in_.pick(normals);
        world.addInfinitePlane({normal * in_.inRange(-1.5f, 0.5f), normal});
        ++planeCount_[&world == &worlds_[1]];
    }

    void setCovariance(Physics& world)
    {
        const bool spread = isSpread(world.getResolveMethod());
        const auto asRecord = [spread](const Eigen::MatrixXd& p) {
            const Matrix6d m = p;
            return spread ? spreadOfCovariance(m) : m;
        };
        const unsigned field = in_.below(5);
        if (field == 0) {
            if (particleCount(world) > 0) {
                Particle& p = world.getParticleState().particles[in_.below(particleCount(world))];
                p.covariance = asRecord(readCovariance(in_, 6));
            }
        } else if (field == 4) {
            // The whole joint covariance of the linearised global step.
            const Eigen::Index n = 6 * static_cast<Eigen::Index>(particleCount(world));
            world.getParticleState().globalCovariance = readCovariance(in_, n);
        } else if (rigidBodyCount(world) > 0) {
            RigidBody& b = world.getRigidBodySate().bodies[in_.below(rigidBodyCount(world))];
            if (field == 1) {
                b.covariance = asRecord(readCovariance(in_, 6));
            } else if (field == 2) {
                b.angularCovariance = asRecord(readCovariance(in_, 6));
            } else {
                b.stateCovariance = readCovariance(in_, 12);
            }
        }
    }

    void setUncertainty(Physics& world)
    {
        if (in_.flag()) {
            if (particleCount(world) > 0) {
                world.getParticleState().particles[in_.below(particleCount(world))].positionUncertainty =
                    readUncertainty(in_);
            }
        } else if (rigidBodyCount(world) > 0) {
            world.getRigidBodySate().bodies[in_.below(rigidBodyCount(world))].positionUncertainty =
                readUncertainty(in_);
        }
    }

    void switchMethod(Physics& world)
    {
        const auto method = static_cast<ResolveMethod>(in_.below(10));
        if (isSpread(method) != isSpread(world.getResolveMethod())) {
            convertRecords(world, isSpread(method));
        }
        world.getResolveMethod() = method;
    }

    void registerNew(Physics& world)
    {
        mayThrow(world, [&] { world.registerNew(); });
    }

    float readStep()
    {
        return static_cast<float>(1 + in_.below(50)) * 0.001f;
    }

    void step(Physics& world)
    {
        static const float badSteps[] = {-0.01f, Nan, Infinity, -Infinity};
        if (in_.below(16) == 0) {
            const float dt = in_.pick(badSteps);
            refused(world, [&] { world.update(dt); });
            return;
        }
        const float dt = readStep();
        mayThrow(world, [&] { world.update(dt); });
    }

    // The step's parts, called one by one as update() calls them for the methods that
    // resolve contact by contact.
    void stepByParts(Physics& world)
    {
        const ResolveMethod method = world.getResolveMethod();
        if (method == ResolveMethod::UnscentedPenalty || method == ResolveMethod::UnscentedImpulse ||
            method == ResolveMethod::LinearizedGlobal) {
            return;
        }
        const float dt = readStep();
        world.clearContacts();
        world.checkCollision();
        world.resolveCollision();
        world.integrate(dt);
        world.clearForces();
    }

    void switchCollision(Physics& world)
    {
        if (rigidBodyCount(world) > 0) {
            const unsigned index = in_.below(rigidBodyCount(world));
            if (in_.flag()) {
                world.activateCollision(index);
            } else {
                world.deactivateCollision(index);
            }
        }
    }

    void watchPair(Physics& world)
    {
        const unsigned n = rigidBodyCount(world);
        if (n < 2) {
            return;
        }
        const unsigned a = in_.below(n);
        const unsigned b = (a + 1 + in_.below(n - 1)) % n;
        static const AlgoE algorithms[] = {AlgoSphereTrees, AlgoSphereTrees, AlgoNone, AlgoBoundingSpheres};
        static const LevelOfDetectionE levels[] = {LevelOfDetectionLeaves, LevelOfDetectionRoot,
                                                   LevelOfDetectionInner};
        const AlgoE algorithm = in_.pick(algorithms);
        const LevelOfDetectionE level = in_.pick(levels);
        world.addRigidBodyCallback(a, b, algorithm, level, in_.flag());
    }

    void query(Physics& world)
    {
        const bool particle = in_.flag();
        const unsigned n = particle ? particleCount(world) : rigidBodyCount(world);
        if (n == 0) {
            return;
        }
        const unsigned index = in_.below(n);
        const bool box = in_.flag();
        const Vector3 a = readVector(in_, 2.0f);
        const Vector3 b = in_.flag() ? a : readVector(in_, 2.0f); // a point, or any box
        static const float radii[] = {0.0f, 1e-30f, 0.1f, 0.5f, 2.0f};
        const float radius = in_.pick(radii);
        const std::uint64_t before = tvk::fuzz::fingerprintOf(world);
        float probability = 0.0f;
        if (particle) {
            probability = box ? world.particleCollisionProbabilityAABB(index, a, b)
                              : world.particleCollisionProbabilitySphere(index, a, radius);
        } else {
            probability = box ? world.rigidBodyCollisionProbabilityAABB(index, a, b)
                              : world.rigidBodyCollisionProbabilitySphere(index, a, radius);
        }
        tvk::fuzz::requireProbability(probability, box ? "a box query" : "a sphere query");
        require(tvk::fuzz::fingerprintOf(world) == before, "a query changed the world");
        if (in_.below(8) == 0) {
            const Vector3 bad(Nan, 0.0f, 0.0f);
            if (particle) {
                refused(world, [&] { world.particleCollisionProbabilityAABB(index, bad, b); });
                refused(world, [&] { world.particleCollisionProbabilitySphere(index, a, -1.0f); });
            } else {
                refused(world, [&] { world.rigidBodyCollisionProbabilityAABB(index, a, bad); });
                refused(world, [&] { world.rigidBodyCollisionProbabilitySphere(index, bad, radius); });
            }
        }
    }

    void clearDebug()
    {
        PhysicsDebug::Info& info = PhysicsDebug::getInfo();
        switch (in_.below(6)) {
        case 0: info.recordPenalty = !info.recordPenalty; break;
        case 1: info.recordPenaltySpread = !info.recordPenaltySpread; break;
        case 2: info.recordRigidPenalty = !info.recordRigidPenalty; break;
        case 3: info.recordRigidSpread = !info.recordRigidSpread; break;
        case 4: PhysicsDebug::clear(); break;
        default: worlds_[in_.below(2)].clearPhysicsDebug(); break;
        }
    }

    void copyOrMove()
    {
        const unsigned from = in_.below(2);
        Physics& source = worlds_[from];
        Physics& target = worlds_[1 - from];
        switch (in_.below(4)) {
        case 0:
            target = Physics(source); // copy construction, then move assignment
            break;
        case 1:
            target = source;
            break;
        case 2: {
            Physics& alias = source;
            source = alias; // self-assignment: nothing changes
            return;
        }
        default: {
            Physics moved(std::move(source));
            source = std::move(target);
            target = std::move(moved);
            std::swap(planeCount_[0], planeCount_[1]);
            return;
        }
        }
        planeCount_[1 - from] = planeCount_[from];
    }

    // `world` and `twin` take the same step: they must end bit for bit alike, or both throw
    // (the messages of the two faults).
    void stepAlike(Physics& world, Physics& twin, const char* throwingApart, const char* steppedApart)
    {
        const float dt = readStep();
        bool worldThrew = false;
        bool twinThrew = false;
        mayThrow(world, [&] {
            worldThrew = true;
            world.update(dt);
            worldThrew = false;
        });
        mayThrow(twin, [&] {
            twinThrew = true;
            twin.update(dt);
            twinThrew = false;
        });
        require(worldThrew == twinThrew, throwingApart);
        require(tvk::fuzz::fingerprintOf(world) == tvk::fuzz::fingerprintOf(twin), steppedApart);
    }

    // A copy of `world` and `world` itself take the same step.
    void stepTwins(Physics& world)
    {
        world.clearContacts(); // a copy starts without; a step that throws keeps them
        Physics twin(world);
        stepAlike(world, twin, "a world and its copy differ in throwing", "a world and its copy stepped apart");
    }

    // The world saved and loaded again saves to the same bytes, and it and the world take
    // the same step.
    void stepLoadedTwin(Physics& world)
    {
        const std::vector<std::uint8_t> bytes = saveWorld(world);
        Physics twin = loadWorld(bytes);
        require(saveWorld(twin) == bytes, "a loaded world saves to other bytes");
        stepAlike(world, twin, "a world and its loaded twin differ in throwing",
                  "a world and its loaded twin stepped apart");
    }

    void kick(Physics& world)
    {
        if (in_.flag()) {
            if (particleCount(world) > 0) {
                world.getParticleState().particles[in_.below(particleCount(world))].velocity =
                    readVector(in_, 3.0f);
            }
        } else if (rigidBodyCount(world) > 0) {
            RigidBody& b = world.getRigidBodySate().bodies[in_.below(rigidBodyCount(world))];
            b.velocity = readVector(in_, 3.0f);
            b.angularVelocity = readVector(in_, 6.0f);
        }
    }

    void changeSettings(Physics& world)
    {
        switch (in_.below(4)) {
        case 0:
            world.isGravityActive() = !world.isGravityActive();
            break;
        case 1: {
            static const float dampings[] = {0.0f, 0.1f, 0.7f, 1.0f};
            world.getDamping() = in_.pick(dampings);
            break;
        }
        case 2: {
            // A damping outside [0, 1] is refused by the step, which then changes nothing
            // (a world with such a damping cannot be saved: the fingerprint is taken without).
            static const float bad[] = {1.5f, -0.1f, Nan};
            const std::uint64_t before = tvk::fuzz::fingerprintOf(world);
            const float kept = world.getDamping();
            world.getDamping() = in_.pick(bad);
            bool threw = false;
            try {
                world.update(0.01f);
            } catch (const std::invalid_argument&) {
                threw = true;
            }
            world.getDamping() = kept;
            require(threw, "a bad damping was accepted");
            require(tvk::fuzz::fingerprintOf(world) == before, "a refused step changed the world");
            break;
        }
        default: {
            // Unscented parameters, with the derived fields updated as the host must.
            static const double alphas[] = {1e-3, 0.1, 1.0, 5.0};
            UTParam& u = world.getUTParam();
            u.alpha = in_.pick(alphas);
            u.beta = in_.flag() ? 2.0 : 0.0;
            u.kappa = in_.flag() ? 3.0 : 0.0;
            const double n = u.dimension;
            u.lambda = u.alpha * u.alpha * (n + u.kappa) - n;
            u.gamma = std::sqrt(n + u.lambda);
            u.weightMean0 = u.lambda / (n + u.lambda);
            u.weightCovariance0 = u.weightMean0 + 1.0 - u.alpha * u.alpha + u.beta;
            u.weight = 1.0 / (2.0 * (n + u.lambda));
            break;
        }
        }
    }

    FuzzInput& in_;
    Physics worlds_[2];
    unsigned planeCount_[2] = {0, 0};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The debug store is process-wide: every input starts from an empty one.
    PhysicsDebug::Info& info = PhysicsDebug::getInfo();
    info.recordPenalty = info.recordPenaltySpread = false;
    info.recordRigidPenalty = info.recordRigidSpread = false;
    PhysicsDebug::clear();
    PhysicsDebug::getAABBs().clear();

    FuzzInput in(data, size);
    Session session(in);
    session.run();
    return 0;
}
