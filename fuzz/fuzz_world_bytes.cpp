// Fuzzes the world loader (tvk::loadWorld). Any byte string must be refused with
// tvk::FormatError, or give a world that passes validate(), saves back to the same bytes
// and copies and steps without a sanitizer report. The checksum is set to match before
// loading (once the raw input has been tried), so that damaged inputs reach the parts
// behind it. Seeds: worlds of particles, of rigid bodies of each kind with planes and
// switched-off bodies, and of the linearised steps' bookkeeping.
#include "SeedFiles.h"
#include "WorldInvariants.h"

#include <tvk/Physics.h>
#include <tvk/WorldFile.h>
#include <tvk/Tolvek.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tvk;
using tvk::fuzz::require;

std::vector<std::uint8_t> stepped(Physics world, ResolveMethod method, int steps)
{
    world.getResolveMethod() = method;
    world.isLinearizedPrintActive() = false;
    for (int s = 0; s < steps; ++s) {
        world.update(0.01f);
    }
    return saveWorld(world);
}

std::vector<std::vector<std::uint8_t>> seeds()
{
    static const std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.3f, 0.2f, 0.2f), 2, "box");
    static const std::unique_ptr<TvkGeometry> ball = makeSphereGeometry(0.25f, 2, "ball");
    static const std::unique_ptr<TvkGeometry> bare = [] {
        auto geometry = std::make_unique<TvkGeometry>("bare"); // no sphere tree: never collidable
        geometry->editPointsRef() = {Point3(-0.2f), Point3(0.2f)};
        geometry->updateBBox();
        return geometry;
    }();

    Physics particles;
    particles.isGravityActive() = true;
    particles.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    for (int i = 0; i < 3; ++i) {
        const unsigned k = particles.addParticle(0.2f, i != 2);
        Particle& p = particles.getParticleState().particles[k];
        p.position = Vector3(0.35f * static_cast<float>(i), 0.21f, 0.0f);
        p.covariance = 1e-4 * Matrix6d::Identity();
    }

    Physics bodies;
    bodies.isGravityActive() = true;
    bodies.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    bodies.addRigidBody(box.get(), InertiaTensor::TriangleMesh, true, true);
    bodies.addRigidBody(ball.get(), InertiaTensor::BoundingBox, true, false);
    bodies.addRigidBody(ball.get(), InertiaTensor::TriangleMesh, true, true);
    bodies.addRigidBody(bare.get(), InertiaTensor::BoundingBox, false, false);
    for (unsigned i = 0; i < 3; ++i) {
        RigidBody& b = bodies.getRigidBodySate().bodies[i];
        b.position = Vector3(0.45f * static_cast<float>(i), 0.2f, 0.0f);
        b.covariance = 1e-4 * Matrix6d::Identity();
        b.stateCovariance = 1e-4 * Matrix12d::Identity();
    }
    bodies.addRigidBodyCallback(1, 0, AlgoSphereTrees, LevelOfDetectionLeaves, true);
    bodies.addRigidBodyCallback(2, 1, AlgoSphereTrees, LevelOfDetectionLeaves, false);
    bodies.deactivateCollision(2);
    bodies.addParticle(0.1f, true);
    bodies.removeParticle(0); // a free id

    return {saveWorld(Physics()),
            stepped(particles, ResolveMethod::Penalty, 2),
            stepped(particles, ResolveMethod::LinearizedGlobal, 2),
            stepped(bodies, ResolveMethod::Impulse, 2),
            stepped(bodies, ResolveMethod::PenaltyLinearized, 3)};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tvk::fuzz::writeSeedsIfAsked(seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        loadWorld(data, size); // mostly refused by the checksum
    } catch (const FormatError&) {
    }
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 8) {
        const std::uint64_t checksum = hashBytes(bytes.data(), bytes.size() - 8);
        std::memcpy(bytes.data() + bytes.size() - 8, &checksum, 8); // little-endian, as the format
    }
    std::unique_ptr<Physics> world;
    try {
        world = std::make_unique<Physics>(loadWorld(bytes));
    } catch (const FormatError&) {
        return 0;
    }
    if (const auto fault = world->validate()) {
        std::fprintf(stderr, "world bytes fuzzer: a loaded world fails validate(): %s\n", fault->message.c_str());
        std::abort();
    }
    require(saveWorld(*world) == bytes, "a loaded world saves to other bytes");
    const Physics copy(*world);
    require(saveWorld(copy).size() > 0, "a copy of a loaded world does not save");
    return 0;
}
