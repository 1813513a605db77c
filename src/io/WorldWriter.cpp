// Writing a world in the world format (docs/WorldFormat.md).
#include "collision/CollisionIds.h"
#include "collision/SharedParticleGeometry.h"
#include "io/PairJacobianOrder.h"
#include "io/RecordFields.h"
#include "io/WorldCodec.h"

#include <tvk/WorldFile.h>
#include <tvk/tolvek/GeometryBytes.h>

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace tvk {
namespace {

void refuse(const std::string& fault)
{
    if (!fault.empty()) {
        throw std::invalid_argument("tvk::saveWorld: " + fault);
    }
}

// The pair Jacobians in the order the map lists them.
std::vector<std::pair<BodyPair, const Eigen::MatrixXd*>> listedJacobians(const RigidBodyState& bodies)
{
    std::vector<std::pair<BodyPair, const Eigen::MatrixXd*>> listed;
    for (const auto& [pair, jacobian] : bodies.pairJacobians) {
        // The reader always resizes a Jacobian to 12 columns, so any other width could not be read
        // back.
        if (jacobian.cols() != 12) {
            refuse("the pair Jacobian of rigid bodies (" + std::to_string(pair.first) + ", " +
                   std::to_string(pair.second) + ") has " + std::to_string(jacobian.cols()) + " columns, not 12");
        }
        listed.emplace_back(pair, &jacobian);
    }
    // The keys alone fix the order: a map of keys filled as the loader fills its map must
    // list them as this one does.
    std::vector<std::pair<BodyPair, char>> keys;
    for (const auto& entry : listed) {
        keys.emplace_back(entry.first, 0);
    }
    std::unordered_map<BodyPair, char, BodyPairHash> check;
    // The default maximum load factor of unordered_map is 1. Both maps must use it for the rebuilt
    // map to grow, and so order its keys, the same way.
    check.max_load_factor(1.0f);
    if (bodies.pairJacobians.max_load_factor() != 1.0f ||
        !io::fillInOrder(check, keys, bodies.pairJacobians.bucket_count())) {
        refuse("the pair Jacobians' map (maximum load factor " +
               std::to_string(bodies.pairJacobians.max_load_factor()) + ", " +
               std::to_string(bodies.pairJacobians.bucket_count()) +
               " buckets) cannot be rebuilt in its order; a host that changed its load factor must set it back to 1");
    }
    // The pointers refer into bodies.pairJacobians and stay valid only while that map is left
    // unchanged until writing ends.
    return listed;
}

void writeParticles(const ParticleState& state, ByteWriter& out)
{
    io::Put put{out};
    out.count(state.particles.size());
    for (std::size_t i = 0; i < state.particles.size(); ++i) {
        io::particleFields(put, state.particles[i]);
        out.u32(state.collisionIds[i]);
    }
    out.f32(state.timeStep);
    // Rows, then columns, then the doubles in storage order; readParticles reads back the same
    // three parts.
    out.count(static_cast<std::size_t>(state.globalCovariance.rows()));
    out.count(static_cast<std::size_t>(state.globalCovariance.cols()));
    out.f64s(state.globalCovariance.data(), static_cast<std::size_t>(state.globalCovariance.size()));
    out.count(static_cast<std::size_t>(state.globalCovarianceBlocks.cols()));
    out.f64s(state.globalCovarianceBlocks.data(), static_cast<std::size_t>(state.globalCovarianceBlocks.size()));
}

void writeRigidBodies(const RigidBodyState& state, const io::GeometryNumbers& numbers,
                      const std::vector<std::pair<BodyPair, const Eigen::MatrixXd*>>& jacobians, ByteWriter& out)
{
    io::Put put{out};
    out.count(state.bodies.size());
    for (std::size_t i = 0; i < state.bodies.size(); ++i) {
        io::rigidBodyFields(put, state.bodies[i]);
        out.u32(state.collisionIds[i]);
        // The body's geometry is written as its number in GeometryNumbers, which refers to the
        // geometry list written just before the particles.
        out.u32(numbers.ofBody[i]);
        io::massFields(put, state.massProperties[i]);
    }
    out.f32(state.timeStep);
    // The bucket count precedes the entries so that the reader can bound it and rebuild the map
    // before filling it.
    out.count(state.pairJacobians.bucket_count());
    out.count(jacobians.size());
    for (const auto& [pair, jacobian] : jacobians) {
        out.u32(pair.first);
        out.u32(pair.second);
        // The row count is written as it stands; only the reader limits it to 3 or 9.
        out.count(static_cast<std::size_t>(jacobian->rows()));
        out.f64s(jacobian->data(), static_cast<std::size_t>(jacobian->size()));
    }
}

template <typename Record, typename Fields>
void writeList(ByteWriter& out, const std::vector<Record>& records, Fields fields)
{
    io::Put put{out};
    out.count(records.size());
    for (const Record& record : records) {
        fields(put, record);
    }
}

} // namespace

// A pointer-keyed map gives each distinct geometry the next number on first sight. For example,
// bodies using A, B, A give geometries [A, B] and ofBody [0, 1, 0].
io::GeometryNumbers::GeometryNumbers(const RigidBodyState& bodies)
{
    std::unordered_map<const TvkGeometry*, std::uint32_t> numbers;
    for (std::size_t i = 0; i < bodies.geometries.size(); ++i) {
        TvkGeometry* geometry = bodies.geometries[i];
        if (geometry == nullptr) {
            refuse("rigid body " + std::to_string(i) + " has no geometry");
        }
        const auto [it, added] = numbers.emplace(geometry, static_cast<std::uint32_t>(geometries.size()));
        if (added) {
            geometries.push_back(geometry);
        }
        ofBody.push_back(it->second);
    }
}

std::string WorldCodec::groupsFault(const Physics& world)
{
    const CollisionPipeline& pipeline = *world.collisionPipeline;
    // A group counts as standard only if it exists and has the given callback, detection at
    // leaves, sphere trees and enabled set.
    const auto standard = [&](int group, const CallbackTiny* callback) {
        if (group < 0 || static_cast<std::size_t>(group) >= pipeline.getCallbackGroupCount()) {
            return false;
        }
        const WatchSettings settings = pipeline.getCallbackGroupSettings(group);
        return settings.callback == callback && settings.level == LevelOfDetectionLeaves &&
               settings.algorithm == AlgoSphereTrees && settings.enabled;
    };
    // The group numbers and both groups' settings must match exactly what the reader rebuilds, or
    // a loaded world would differ from the saved one.
    if (world.particleCallbackGroup != 0 || world.rigidBodyCallbackGroup != 1 ||
        !standard(0, &world.particleCallback) || !standard(1, &world.rigidBodyCallback)) {
        return "the collision pipeline's first two groups are not the particles' and the rigid bodies' "
               "(leaves, sphere trees, enabled)";
    }
    return {};
}

std::vector<std::uint8_t> WorldCodec::write(const Physics& world)
{
    const ParticleState& particles = world.particleState;
    const RigidBodyState& bodies = world.rigidBodyState;

    // What the format cannot hold is refused before anything is written; values are
    // written as they are (the loader checks them).
    const io::GeometryNumbers numbers(bodies);
    // All refusals that need no bytes happen before the buffer is touched, so a refused world
    // costs no writing.
    const auto jacobians = listedJacobians(bodies);
    refuse(groupsFault(world));

    ByteWriter bytes;
    // The reserve is only an estimate to spare reallocations; the bytes written do not depend on
    // it.
    bytes.reserve(io::WorldHeaderBytes + 128 + 348 * particles.particles.size() + 1949 * bodies.bodies.size() +
                  8 * static_cast<std::size_t>(particles.globalCovariance.size() +
                                               particles.globalCovarianceBlocks.size()) +
                  80 * (world.particleContacts.size() + world.rigidBodyContacts.size()) +
                  24 * world.planes.size() + 16 * world.collisionStates.size() +
                  8 * world.collisionObjectBodies.size() + 4096);
    bytes.beginFrame(io::WorldFrame, WorldFormatVersion);
    bytes.u32(0); // flags
    bytes.i64(particles.stepCount);
    bytes.i64(bodies.stepCount);

    io::Put put{bytes};
    bytes.i32(static_cast<std::int32_t>(world.resolveMethod));
    put(world.gravity), put(world.damping), put(world.gravityActive), put(world.linearizedPrintActive);
    io::unscentedFields(put, world.utParam);

    bytes.count(numbers.geometries.size());
    for (const TvkGeometry* geometry : numbers.geometries) {
        writeGeometry(bytes, *geometry);
    }
    writeParticles(particles, bytes);
    writeRigidBodies(bodies, numbers, jacobians, bytes);
    writeList(bytes, world.planes, [](io::Put& p, const InifitePlane& plane) { io::planeFields(p, plane); });
    writeList(bytes, world.collisionStates, [](io::Put& p, const CollisionState& state) {
        for (const float value : state.value) {
            p(value);
        }
    });
    const auto contactList = [](io::Put& p, const ContactPoint& contact) { io::contactFields(p, contact); };
    writeList(bytes, world.particleContacts, contactList);
    writeList(bytes, world.rigidBodyContacts, contactList);

    // Every pipeline object is a body's, made of its geometry; every collidable body has one.
    std::vector<bool> seen(world.collisionPipeline->getIdCount(), false);
    const auto geometryOf = [&](int id) -> const TvkGeometry* {
        const auto object = static_cast<unsigned>(id);
        // An object beyond collisionObjectBodies has no recorded owner and falls through to the
        // refusal below.
        const unsigned body = object < world.collisionObjectBodies.size() ? world.collisionObjectBodies[object]
                                                                           : NotCollidable;
        seen[object] = true;
        // The same index could be valid in both lists, so the owner is recognised by that body's
        // own collision id matching the object.
        if (body < particles.collisionIds.size() && particles.collisionIds[body] == object) {
            return &sharedParticleGeometry();
        }
        if (body < bodies.collisionIds.size() && bodies.collisionIds[body] == object) {
            return bodies.geometries[body];
        }
        refuse("collision pipeline object " + std::to_string(id) + " belongs to no body of the world");
        return nullptr;
    };
    world.collisionPipeline->writeSetup(
        bytes, {nullptr, &world.particleCallback, &world.rigidBodyCallback}, geometryOf);
    // This runs after writeSetup has visited every object, so any collidable id still unseen names
    // no pipeline object and could not be claimed on load.
    const auto checkIds = [&](const std::vector<unsigned>& ids, const char* kind) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (isCollidable(ids[i]) && (ids[i] >= seen.size() || !seen[ids[i]])) {
                refuse(std::string(kind) + " " + std::to_string(i) + "'s collision id " + std::to_string(ids[i]) +
                       " is not an object of the collision pipeline");
            }
        }
    };
    checkIds(particles.collisionIds, "particle");
    checkIds(bodies.collisionIds, "rigid body");
    // The frame is closed first so that the size compared below is the whole file's, which is the
    // size the reader measures its bucket bound against.
    bytes.endFrame();

    // A loader allocates at most one bucket of the pair Jacobians' map per byte of a file.
    if (bodies.pairJacobians.bucket_count() > bytes.size()) {
        refuse("the pair Jacobians' map has " + std::to_string(bodies.pairJacobians.bucket_count()) +
               " buckets, more than the " + std::to_string(bytes.size()) +
               " bytes of the file; pairJacobians.rehash(0) shrinks it (and changes the order that the next "
               "linearised rigid penalty resolution adds up in)");
    }
    return bytes.take();
}

} // namespace tvk
