// Reading a world of the world format (docs/WorldFormat.md). Every item is checked as soon
// as it is read (WorldChecks.h), and every count against the bytes left, so that a refusal
// names the byte at fault and nothing is allocated that the input does not justify.
#include "collision/CollisionIds.h"
#include "collision/SharedParticleGeometry.h"
#include "io/PairJacobianOrder.h"
#include "io/RecordFields.h"
#include "io/WorldChecks.h"
#include "io/WorldCodec.h"

#include <tvk/WorldFile.h>
#include <tvk/tolvek/GeometryBytes.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

namespace tvk {
namespace {

// Bytes of one item of each list: the least a count of them must leave room for.
constexpr std::size_t ParticleBytes = 3 * 12 + 5 * 4 + 36 * 8 + 4;
constexpr std::size_t RigidBodyBytes = 3 * 12 + 6 * 4 + 1 + 2 * 36 * 8 + 16 + 2 * 12 + 2 * 36 + 144 * 8 + 8 + 40;
// A geometry's encoded size varies. Only its four leading counts are certain, so this is a floor
// for the count check, not the geometry's size.
constexpr std::size_t GeometryBytes = 4 * 8; // name, points, primitives, nodes: four counts
// The two body indices (u32 each), the row count (u64) and the smaller of the two allowed shapes,
// 3 × 12 doubles: 8 + 8 + 288 = 304 bytes.
constexpr std::size_t JacobianBytes = 8 + 8 + 3 * 12 * 8;
constexpr std::size_t PlaneBytes = 24;
constexpr std::size_t StateBytes = 16;
constexpr std::size_t ContactBytes = 18 * 4 + 8;

// Fails at `at` with `fault`, when there is one.
void check(const ByteReader& in, std::size_t at, const std::string& fault)
{
    // An empty text means the item passed its check; anything else becomes the refusal, reported
    // at offset `at`.
    if (!fault.empty()) {
        in.failAt(at, fault);
    }
}

// Which body a collision id belongs to.
struct Owner {
    // True for an entry of the particle list, false for the rigid-body list; `index` is the
    // position in that list.
    bool particle;
    unsigned index;
};

} // namespace

// One Reader decodes one input. read() must run the sections in the writer's order. Geometries
// come before rigid bodies, because bodies name them by number. Particles and rigid bodies come
// before the collision setup, because claim() fills owners_, which readCollisionSetup consumes.
class WorldCodec::Reader {
public:
    Reader(ByteReader& in, const std::vector<std::shared_ptr<TvkGeometry>>* given) : in_(in), given_(given) {}

    Physics read();

private:
    void readSettings(Physics& world);
    void readParticles(ParticleState& state);
    void readRigidBodies(RigidBodyState& state);
    void readPairJacobians(RigidBodyState& state);
    void readCollisionSetup(Physics& world);
    void claim(unsigned id, bool particle, unsigned index, std::size_t at);

    // The list is sized from its count, which has already been bounded by the bytes left. Each
    // record is then filled in place, and its fault is reported at the offset where the record
    // starts.
    template <typename Record, typename Fields>
    void readList(std::vector<Record>& records, std::size_t itemBytes, const char* items, Fields fields)
    {
        io::Get get{in_};
        records.resize(in_.count(itemBytes, items));
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::size_t at = in_.position();
            check(in_, at, fields(get, records[i], i));
        }
    }

    void readGeometries();

    ByteReader& in_;
    const std::vector<std::shared_ptr<TvkGeometry>>* given_;
    std::vector<std::shared_ptr<TvkGeometry>> geometries_;
    // Collision ids are unique across particles and rigid bodies together, so a single map keyed
    // by id holds both kinds.
    std::unordered_map<unsigned, Owner> owners_; // by collision id, collidable bodies only
};

// A non-collidable id must be exactly NotCollidable, and such a body is not recorded. A collidable
// id may be claimed by only one body of either kind.
void WorldCodec::Reader::claim(unsigned id, bool particle, unsigned index, std::size_t at)
{
    if (!isCollidable(id)) {
        if (id != NotCollidable) {
            in_.failAt(at, std::string(particle ? "particle " : "rigid body ") + std::to_string(index) +
                               " has collision id " + std::to_string(id) + ", neither an id nor all ones");
        }
        return;
    }
    // emplace leaves the map unchanged and reports false when the id is already there, which is
    // how a duplicate is detected.
    if (!owners_.emplace(id, Owner{particle, index}).second) {
        in_.failAt(at, "collision id " + std::to_string(id) + " belongs to two bodies");
    }
}

void WorldCodec::Reader::readGeometries()
{
    const std::size_t countAt = in_.position();
    geometries_.resize(in_.count(GeometryBytes, "geometries"));
    // With given geometries, the counts must match before any geometry is read, so the refusal
    // names the count's byte.
    if (given_ != nullptr && given_->size() != geometries_.size()) {
        in_.failAt(countAt, std::to_string(geometries_.size()) + " geometries, but " +
                                std::to_string(given_->size()) + " were given for them");
    }
    for (std::size_t k = 0; k < geometries_.size(); ++k) {
        const std::size_t at = in_.position();
        geometries_[k] = readGeometry(in_);
        if (given_ == nullptr) {
            continue;
        }
        const TvkGeometry* given = (*given_)[k].get();
        // The geometry read and the one given are compared by encoding both, so they count as
        // equal exactly when they would be saved as the same bytes. A null given entry is always
        // refused.
        ByteWriter read;
        ByteWriter expected;
        writeGeometry(read, *geometries_[k]);
        if (given != nullptr) {
            writeGeometry(expected, *given);
        }
        if (given == nullptr || read.take() != expected.take()) {
            in_.failAt(at, "geometry " + std::to_string(k) + " (\"" + geometries_[k]->getName() +
                               "\") is not the geometry given for it");
        }
        // The copy just read is dropped in favour of the caller's shared geometry, so the loaded
        // world shares it as WorldCodec::read promises.
        geometries_[k] = (*given_)[k];
    }
}

void WorldCodec::Reader::readSettings(Physics& world)
{
    const std::size_t at = in_.position();
    io::Get get{in_};
    world.resolveMethod = static_cast<ResolveMethod>(in_.i32());
    get(world.gravity), get(world.damping), get(world.gravityActive), get(world.linearizedPrintActive);
    io::unscentedFields(get, world.utParam);
    // All settings are read first and then checked together, with any fault named at the start of
    // the settings.
    check(in_, at, io::settingsFault(world.gravity, world.damping, world.utParam));
}

void WorldCodec::Reader::readParticles(ParticleState& state)
{
    io::Get get{in_};
    const std::size_t count = in_.count(ParticleBytes, "particles");
    state.particles.resize(count);
    state.collisionIds.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = in_.position();
        io::particleFields(get, state.particles[i]);
        state.collisionIds[i] = in_.u32();
        // A record's numbers are checked before its collision id is claimed, so a malformed record
        // is refused for its values first.
        check(in_, at, io::particleFault(state.particles[i], i));
        claim(state.collisionIds[i], true, static_cast<unsigned>(i), at);
    }
    std::size_t at = in_.position();
    state.timeStep = in_.f32();
    check(in_, at, io::timeStepFault(state.timeStep, "particle"));

    at = in_.position();
    const std::size_t rows = in_.count(8, "rows of globalCovariance");
    const std::size_t columns = in_.count(8, "columns of globalCovariance");
    // The test divides the bytes left instead of multiplying rows × columns × 8, which could
    // overflow. For example, rows 2, columns 3 and 40 bytes left gives 40 / 8 / 2 = 2, and since 3
    // > 2 the matrix is refused because it needs 48 bytes. With zero rows the matrix is empty and
    // the test is skipped.
    if (rows > 0 && columns > in_.remaining() / 8 / rows) {
        in_.failAt(at, "globalCovariance of " + std::to_string(rows) + " x " + std::to_string(columns) +
                           " doubles, but only " + std::to_string(in_.remaining()) + " bytes are left");
    }
    state.globalCovariance.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
    // The doubles go straight into the matrix's storage in its own order, which is the order the
    // writer emitted from data().
    in_.f64s(state.globalCovariance.data(), rows * columns);
    check(in_, at, io::globalCovarianceFault(state.globalCovariance));

    at = in_.position();
    // The blocks always have 6 rows, so each column costs 6 doubles (48 bytes), and that is the
    // unit the count is bounded by.
    const std::size_t blockColumns = in_.count(6 * 8, "columns of globalCovarianceBlocks");
    state.globalCovarianceBlocks.resize(6, static_cast<Eigen::Index>(blockColumns));
    in_.f64s(state.globalCovarianceBlocks.data(), 6 * blockColumns);
    check(in_, at, io::globalBlocksFault(state.globalCovarianceBlocks));
}

void WorldCodec::Reader::readRigidBodies(RigidBodyState& state)
{
    io::Get get{in_};
    const std::size_t count = in_.count(RigidBodyBytes, "rigid bodies");
    state.bodies.resize(count);
    state.collisionIds.resize(count);
    // Bodies hold raw pointers into geometries_. These stay valid when read() later moves the
    // shared pointers into world.ownedGeometries, because a move does not change the pointees.
    state.geometries.resize(count);
    state.massProperties.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = in_.position();
        io::rigidBodyFields(get, state.bodies[i]);
        state.collisionIds[i] = in_.u32();
        const std::uint32_t geometry = in_.u32();
        io::massFields(get, state.massProperties[i]);
        // The geometry number is validated only after the body's fields are read, and the refusal
        // names the body's first byte.
        if (geometry >= geometries_.size()) {
            in_.failAt(at, "rigid body " + std::to_string(i) + " names geometry " + std::to_string(geometry) +
                               " of " + std::to_string(geometries_.size()));
        }
        state.geometries[i] = geometries_[geometry].get();
        check(in_, at, io::rigidBodyFault(state.bodies[i], state.massProperties[i], i));
        claim(state.collisionIds[i], false, static_cast<unsigned>(i), at);
    }
    const std::size_t at = in_.position();
    state.timeStep = in_.f32();
    check(in_, at, io::timeStepFault(state.timeStep, "rigid-body"));
    // Pair Jacobians follow the bodies because each entry's check needs the body count.
    readPairJacobians(state);
}

void WorldCodec::Reader::readPairJacobians(RigidBodyState& state)
{
    const std::size_t at = in_.position();
    const std::uint64_t bucketCount = in_.u64();
    // One bucket per byte of the input at most: what the input's size justifies.
    if (bucketCount == 0 || bucketCount > in_.size()) {
        in_.failAt(at, "the pair Jacobians' map has " + std::to_string(bucketCount) +
                           " buckets; between 1 and the input's " + std::to_string(in_.size()) + " bytes may be");
    }
    // Entries are collected and checked first, and the map is built afterwards, so the map's order
    // can be reproduced from the whole list.
    std::vector<std::pair<BodyPair, Eigen::MatrixXd>> entries(in_.count(JacobianBytes, "pair Jacobians"));
    for (auto& [pair, jacobian] : entries) {
        const std::size_t entryAt = in_.position();
        pair.first = in_.u32();
        pair.second = in_.u32();
        const std::uint64_t rows = in_.u64();
        if (rows != 3 && rows != 9) {
            // The offset entryAt + 8 points at the row count, just past the two u32 body indices.
            in_.failAt(entryAt + 8, "a pair Jacobian of " + std::to_string(rows) + " rows, not 3 or 9");
        }
        jacobian.resize(static_cast<Eigen::Index>(rows), 12);
        in_.f64s(jacobian.data(), static_cast<std::size_t>(rows) * 12);
        check(in_, entryAt, io::pairJacobianFault(pair, jacobian, state.bodies.size()));
    }
    state.pairJacobians.clear();
    // The map is rebuilt with the saved bucket count so that it lists its pairs in the saved
    // order. A duplicate pair, or an order this bucket count cannot produce, is refused.
    if (!io::fillInOrder(state.pairJacobians, entries, static_cast<std::size_t>(bucketCount))) {
        in_.failAt(at, "the " + std::to_string(entries.size()) + " pair Jacobians in " +
                           std::to_string(bucketCount) + " buckets: a pair twice, or an order or bucket count "
                                                         "that the map cannot have");
    }
}

void WorldCodec::Reader::readCollisionSetup(Physics& world)
{
    const std::size_t idsAt = in_.position();
    std::size_t claimedCount = 0;
    // readSetup calls this once per pipeline object to get the geometry to rebuild it from. Each
    // call counts a claim, and an id that no body owns ends the read.
    const auto geometryOf = [&](int id) -> TvkGeometry* {
        const auto found = owners_.find(static_cast<unsigned>(id));
        if (found == owners_.end()) {
            in_.fail("collision pipeline object " + std::to_string(id) + " belongs to no body");
        }
        ++claimedCount;
        const Owner& owner = found->second;
        // All particles share one geometry; a rigid body uses the geometry it was loaded with.
        return owner.particle ? &sharedParticleGeometry() : world.rigidBodyState.geometries[owner.index];
    };
    auto pipeline = std::make_shared<CollisionPipeline>();
    pipeline->readSetup(in_, {nullptr, &world.particleCallback, &world.rigidBodyCallback}, geometryOf);
    // Each object was claimed by a different body (the ids are distinct); every collidable
    // body must have been claimed by an object.
    if (claimedCount != owners_.size()) {
        for (const auto& [id, owner] : owners_) {
            if (id >= pipeline->getIdCount()) {
                in_.failAt(idsAt, std::string(owner.particle ? "particle " : "rigid body ") +
                                      std::to_string(owner.index) + "'s collision id " + std::to_string(id) +
                                      " is not an object of the collision pipeline");
            }
        }
        in_.failAt(idsAt, "a collidable body's collision id is a free id of the collision pipeline");
    }
    world.collisionPipeline = std::move(pipeline);
    // The reader fixes the two group numbers itself, and groupsFault then checks that the
    // pipeline's groups 0 and 1 really are the particles' and the rigid bodies'.
    world.particleCallbackGroup = 0;
    world.rigidBodyCallbackGroup = 1;
    check(in_, idsAt, WorldCodec::groupsFault(world));
    // Each pipeline id maps to its owner's index within that owner's own list. Free ids hold
    // NotCollidable. Whether the owner is a particle or a rigid body is not stored here.
    world.collisionObjectBodies.assign(world.collisionPipeline->getIdCount(), NotCollidable);
    for (const auto& [id, owner] : owners_) {
        world.collisionObjectBodies[id] = owner.index;
    }
}

Physics WorldCodec::Reader::read()
{
    in_.openFrame(io::WorldFrame, WorldFormatVersion, "world bytes");
    const std::uint32_t flags = in_.u32();
    if (flags != 0) {
        // The offset position() − 4 names the flags word that was just read.
        in_.failAt(in_.position() - 4, "flags " + std::to_string(flags) + ", but this version knows none");
    }
    Physics world;
    std::size_t at = in_.position();
    world.particleState.stepCount = in_.i64();
    check(in_, at, io::stepCountFault(world.particleState.stepCount, "particle"));
    at = in_.position();
    world.rigidBodyState.stepCount = in_.i64();
    check(in_, at, io::stepCountFault(world.rigidBodyState.stepCount, "rigid-body"));
    readSettings(world);

    // The sections are read in exactly the order WorldCodec::write emits them; there are no
    // section markers to resynchronise on.
    readGeometries();
    readParticles(world.particleState);
    readRigidBodies(world.rigidBodyState);
    const std::size_t particleCount = world.particleState.particles.size();
    const std::size_t bodyCount = world.rigidBodyState.bodies.size();
    readList(world.planes, PlaneBytes, "planes", [](io::Get& get, InifitePlane& plane, std::size_t i) {
        io::planeFields(get, plane);
        return io::planeFault(plane, i);
    });
    readList(world.collisionStates, StateBytes, "collision states",
             [](io::Get& get, CollisionState& state, std::size_t) {
                 for (float& value : state.value) {
                     get(value);
                 }
                 return std::string();
             });
    readList(world.particleContacts, ContactBytes, "particle contacts",
             [&](io::Get& get, ContactPoint& contact, std::size_t i) {
                 io::contactFields(get, contact);
                 return io::contactFault(contact, i, particleCount, "particle");
             });
    readList(world.rigidBodyContacts, ContactBytes, "rigid-body contacts",
             [&](io::Get& get, ContactPoint& contact, std::size_t i) {
                 io::contactFields(get, contact);
                 return io::contactFault(contact, i, bodyCount, "rigid-body");
             });
    readCollisionSetup(world);
    // Trailing bytes after the collision setup are refused, so a world loads only from input it
    // consumed completely.
    in_.expectEnd();
    // The geometries move into the world only after every check has passed, so a refused input
    // leaves nothing shared with the caller.
    world.ownedGeometries = std::move(geometries_);
    return world;
}

Physics WorldCodec::read(ByteReader& in, const std::vector<std::shared_ptr<TvkGeometry>>* given)
{
    return Reader(in, given).read();
}

} // namespace tvk
