// The set-up of a collision pipeline as bytes.
//
//   ids                   u64 count; per id a u8: bit 0 an object (else free), bit 1 active
//   free ids              u64 count (= the ids without an object); u32 each, the next to be
//                         handed out last
//   groups                u64 count; per group its settings
//   registrations         u64 count of group joins, u64 count of explicit pairs; then per
//                         join: object u32, group u32, watches the members before it u8,
//                         order u64; then per pair: first u32, second u32, settings, order u64
//   settings              callback u32 (position in the table given), level of detection
//                         i32, algorithm i32, enabled u8
// Joins and pairs are each listed by their order, and the orders of both lists together
// are 1, 2, ..., their number: the place of each registration among all in effect.
#include "pipeline/PipelineState.h"

#include <tvk/tolvek/Bytes.h>
#include <tvk/tolvek/SphereTree.h>
#include <tvk/tolvek/TvkGeometry.h>
#include <tvk/tolvek/XCollision.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

namespace tvk {
namespace {

using pipeline::PairRegistry;
using pipeline::PairSettings;

// Bit 0 marks an id that holds an object and bit 1 marks it as active; the reader refuses an id
// that is active but not an object, and writeSetup never sets ActiveFlag without ObjectFlag.
constexpr std::uint8_t ObjectFlag = 1;
constexpr std::uint8_t ActiveFlag = 2;
// Callback u32, level i32, algorithm i32 and enabled u8: 4 + 4 + 4 + 1 bytes.
constexpr std::size_t SettingsBytes = 13;
// Object u32, group u32, flag u8 and order u64: 4 + 4 + 1 + 8 bytes.
constexpr std::size_t JoinBytes = 17;
// Two object u32 values and an order u64 (16 bytes), plus the settings.
constexpr std::size_t PairBytes = 16 + SettingsBytes;

void writeSettings(ByteWriter& out, const PairSettings& settings,
                   const std::vector<const CallbackTiny*>& callbacks)
{
    // The callback is written as its position in the table; writeSetup has already checked every
    // callback it passes here, so found never reaches the end.
    const auto found = std::find(callbacks.begin(), callbacks.end(), settings.callback);
    out.u32(static_cast<std::uint32_t>(found - callbacks.begin()));
    out.i32(settings.level);
    out.i32(settings.algorithm);
    out.boolean(settings.enabled);
}

PairSettings readSettings(ByteReader& in, const std::vector<CallbackTiny*>& callbacks)
{
    // All four fields are read before any check, so each failure uses an offset from `at` (+4 for
    // the level, +8 for the algorithm) to point at its own field.
    const std::size_t at = in.position();
    const std::uint32_t callback = in.u32();
    const std::int32_t level = in.i32();
    const std::int32_t algorithm = in.i32();
    const bool enabled = in.boolean("a registration's enabled flag");
    if (callback >= callbacks.size()) {
        in.failAt(at, "callback " + std::to_string(callback) + " of " + std::to_string(callbacks.size()));
    }
    if (level < LevelOfDetectionRoot || level > LevelOfDetectionLeaves) {
        in.failAt(at + 4, "level of detection " + std::to_string(level) + " is not 0, 1 or 2");
    }
    if (algorithm < AlgoNone || algorithm > AlgoSphereTrees) {
        in.failAt(at + 8, "algorithm " + std::to_string(algorithm) + " is not 0, 1, 2 or 3");
    }
    return PairSettings{callbacks[callback], static_cast<LevelOfDetectionE>(level),
                        static_cast<AlgoE>(algorithm), enabled};
}

using Objects = std::vector<pipeline::CollisionObject>;

// Reads an id that must name one of `objects`.
unsigned readObject(ByteReader& in, const Objects& objects, const char* what)
{
    const std::uint32_t id = in.u32();
    // Only ids with a root are objects; a free id, or one past the end, cannot be named by a
    // registration.
    if (id >= objects.size() || objects[id].root == nullptr) {
        in.failAt(in.position() - 4, std::string(what) + " names id " + std::to_string(id) +
                                         ", which is not an object");
    }
    return id;
}

// Reads the order of one registration: it must follow `previous` (the one before it in its
// list) and lie in [1, total]; `taken` marks the orders seen.
std::uint64_t readOrder(ByteReader& in, std::uint64_t previous, std::vector<bool>& taken)
{
    const std::uint64_t order = in.u64();
    // Orders must rise within a list and fall in [1, total]. taken has total + 1 slots with slot 0
    // already taken, and an order used by the other list is refused. Example: with 2 joins and 1
    // pair, taken has 4 slots, and join orders 1, 3 with pair order 2 are accepted.
    if (order <= previous || order >= taken.size() || taken[order]) {
        in.failAt(in.position() - 8, "registration order " + std::to_string(order) +
                                         " is not a new place after " + std::to_string(previous) + " among " +
                                         std::to_string(taken.size() - 1));
    }
    taken[order] = true;
    return order;
}

void readObjects(ByteReader& in, Objects& objects, std::vector<int>& freeIds, PairRegistry& registry,
                 const std::function<TvkGeometry*(int id)>& geometryOf)
{
    const std::size_t idCount = in.count(1, "pipeline ids");
    // Ids are later cast to int for geometryOf and for freeIds, so every id must fit.
    if (idCount > static_cast<std::size_t>(INT_MAX)) {
        in.failAt(in.position() - 8, std::to_string(idCount) + " pipeline ids are too many");
    }
    // Every id starts out free (null root) until its flags mark it as an object.
    objects.resize(idCount, pipeline::CollisionObject{});
    for (std::size_t id = 0; id < idCount; ++id) {
        const std::uint8_t flags = in.u8();
        // Refuses any bit other than the two flags, and the value 2 alone, which is active without
        // an object.
        if ((flags & ~(ObjectFlag | ActiveFlag)) != 0 || flags == ActiveFlag) {
            in.failAt(in.position() - 1, "id " + std::to_string(id) + " has flags " + std::to_string(flags) +
                                             " (1: an object, 2: active, only objects are active)");
        }
        // Called once per id, free ids included, in id order.
        registry.addObject();
        if ((flags & ObjectFlag) == 0) {
            continue;
        }
        // The object is rebuilt from the sphere tree of the geometry that geometryOf returns for
        // its id; an object without such a tree is refused.
        const TvkGeometry* geometry = geometryOf(static_cast<int>(id));
        const ExtraData_SphereTree* tree = geometry != nullptr ? geometry->getSphereTree() : nullptr;
        if (tree == nullptr) {
            in.failAt(in.position() - 1, "object " + std::to_string(id) + " has no geometry with a sphere tree");
        }
        // Poses are not part of the bytes: every object that is read starts at the identity pose,
        // with its world sphere computed from the tree's root.
        const pipeline::Pose pose = pipeline::identityPose();
        objects[id] = pipeline::CollisionObject{tree->getRoot(), pipeline::toWorld(pose, *tree->getRoot()),
                                                      (flags & ActiveFlag) != 0, false, pose,
                                                      {0.0f, 0.0f, 0.0f, 0.0f}};
    }
    // The free-id count must match exactly the ids without an object, so no free id can be missing
    // from the list.
    const std::size_t freeCount = in.count(4, "free ids");
    const auto objectCount = static_cast<std::size_t>(
        std::count_if(objects.begin(), objects.end(),
                      [](const pipeline::CollisionObject& object) { return object.root != nullptr; }));
    if (freeCount != idCount - objectCount) {
        in.failAt(in.position() - 8, std::to_string(freeCount) + " free ids, but " +
                                         std::to_string(idCount - objectCount) + " ids are not objects");
    }
    // Guards against listing a free id twice; freeIds keeps the order of the bytes, in which the
    // next id to be handed out comes last.
    std::vector<bool> listed(idCount, false);
    for (std::size_t k = 0; k < freeCount; ++k) {
        const std::uint32_t id = in.u32();
        if (id >= idCount || objects[id].root != nullptr || listed[id]) {
            in.failAt(in.position() - 4, "free id " + std::to_string(id) + " is an object, listed twice or beyond " +
                                             std::to_string(idCount) + " ids");
        }
        listed[id] = true;
        freeIds.push_back(static_cast<int>(id));
    }
}

// Joins are held here until both lists have been read and checked, and are then replayed in order.
struct ReadJoin {
    unsigned object;
    int group;
    bool watchEarlierMembers;
    std::uint64_t order;
};
struct ReadPair {
    unsigned first;
    unsigned second;
    PairSettings settings;
    std::uint64_t order;
};

// Fails when the sorted keys hold one twice.
template <typename Key>
void refuseRepeats(ByteReader& in, std::vector<Key> keys, std::size_t at, const char* what)
{
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
        in.failAt(at, what);
    }
}

void readRegistrations(ByteReader& in, const Objects& objects, PairRegistry& registry,
                       const std::vector<CallbackTiny*>& callbacks)
{
    // Groups are created in the order listed, so group g in a join names the g-th group made here.
    const std::size_t groupCount = in.count(SettingsBytes, "groups");
    for (std::size_t g = 0; g < groupCount; ++g) {
        registry.createGroup(readSettings(in, callbacks));
    }

    // Both counts are read before either list, so the total number of orders is known before the
    // first order is checked.
    std::vector<ReadJoin> joins(in.count(JoinBytes, "group joins"));
    std::vector<ReadPair> pairs(in.count(PairBytes, "explicit pairs"));
    // One slot per order from 1 to total; slot 0 is marked taken so that an order of 0 fails.
    std::vector<bool> taken(joins.size() + pairs.size() + 1, false);
    taken[0] = true;
    const std::size_t joinsAt = in.position();
    std::uint64_t previous = 0;
    for (ReadJoin& join : joins) {
        join.object = readObject(in, objects, "a group join");
        const std::uint32_t group = in.u32();
        // A join may only name a group created above.
        if (group >= groupCount) {
            in.failAt(in.position() - 4, "group " + std::to_string(group) + " of " + std::to_string(groupCount));
        }
        join.group = static_cast<int>(group);
        join.watchEarlierMembers = in.boolean("a group join's flag");
        previous = join.order = readOrder(in, previous, taken);
    }
    const std::size_t pairsAt = in.position();
    // Reset because orders need only rise within each list; the two lists interleave through
    // taken.
    previous = 0;
    for (ReadPair& pair : pairs) {
        pair.first = readObject(in, objects, "an explicit pair");
        pair.second = readObject(in, objects, "an explicit pair");
        // An object cannot be paired with itself; the error points at the second id.
        if (pair.first == pair.second) {
            in.failAt(in.position() - 4, "an explicit pair of object " + std::to_string(pair.first) + " with itself");
        }
        pair.settings = readSettings(in, callbacks);
        previous = pair.order = readOrder(in, previous, taken);
    }
    std::vector<std::pair<unsigned, int>> joined;
    for (const ReadJoin& join : joins) {
        joined.emplace_back(join.object, join.group);
    }
    refuseRepeats(in, std::move(joined), joinsAt, "an object joins a group twice");
    std::vector<std::pair<unsigned, unsigned>> paired;
    for (const ReadPair& pair : pairs) {
        // Each pair is stored as (smaller, larger), so (a, b) and (b, a) count as the same pair.
        paired.emplace_back(std::min(pair.first, pair.second), std::max(pair.first, pair.second));
    }
    refuseRepeats(in, std::move(paired), pairsAt, "a pair is registered twice");

    // The places of both lists are distinct and at most their total: all are taken. Made
    // again in their order, the registrations get the same places.
    auto join = joins.begin();
    auto pair = pairs.begin();
    // A merge by order: join orders 1 and 3 with pair order 2 make the registry join, add the
    // pair, then join again, which is the sequence in which they were first made.
    while (join != joins.end() || pair != pairs.end()) {
        if (pair == pairs.end() || (join != joins.end() && join->order < pair->order)) {
            registry.joinGroup(join->group, join->object, join->watchEarlierMembers);
            ++join;
        } else {
            registry.addPair(pair->first, pair->second, pair->settings);
            ++pair;
        }
    }
}

} // namespace

void CollisionPipeline::writeSetup(ByteWriter& out, const std::vector<const CallbackTiny*>& callbacks,
                                   const std::function<const TvkGeometry*(int id)>& geometryOf) const
{
    const Impl& state = *impl_;
    // The position k in this list is written as order k + 1, which readRegistrations uses to
    // restore the same sequence.
    const std::vector<PairRegistry::Registration> registrations = state.registry.registrations();
    // Everything that can refuse the set-up is checked before anything is written.
    const auto known = [&](const CallbackTiny* callback) {
        if (std::find(callbacks.begin(), callbacks.end(), callback) == callbacks.end()) {
            throw std::invalid_argument("CollisionPipeline::writeSetup: a registration reports to a callback "
                                        "that is not among the " +
                                        std::to_string(callbacks.size()) + " given");
        }
    };
    for (std::size_t g = 0; g < state.registry.groupCount(); ++g) {
        known(state.registry.groupSettings(static_cast<int>(g)).callback);
    }
    for (const PairRegistry::Registration& registration : registrations) {
        // Only explicit pairs (group < 0) carry their own callback; joins use the settings of
        // their group, which are checked above.
        if (registration.group < 0) {
            known(registration.settings.callback);
        }
    }
    for (std::size_t id = 0; id < state.objects.size(); ++id) {
        const SphereNode* root = state.objects[id].root;
        if (root == nullptr) {
            continue;
        }
        const TvkGeometry* geometry = geometryOf(static_cast<int>(id));
        const ExtraData_SphereTree* tree = geometry != nullptr ? geometry->getSphereTree() : nullptr;
        // readSetup rebuilds each object from the tree that geometryOf returns, so the geometry
        // given here must be the one whose root the object holds.
        if (tree == nullptr || tree->getRoot() != root) {
            throw std::invalid_argument("CollisionPipeline::writeSetup: object " + std::to_string(id) +
                                        " was not made of the geometry given for it");
        }
    }

    out.count(state.objects.size());
    for (const pipeline::CollisionObject& object : state.objects) {
        const bool isObject = object.root != nullptr;
        // ActiveFlag is set only together with ObjectFlag, which matches the reader's rule.
        out.u8(static_cast<std::uint8_t>((isObject ? ObjectFlag : 0) | (isObject && object.active ? ActiveFlag : 0)));
    }
    out.count(state.freeIds.size());
    for (int id : state.freeIds) {
        out.u32(static_cast<std::uint32_t>(id));
    }
    out.count(state.registry.groupCount());
    for (std::size_t g = 0; g < state.registry.groupCount(); ++g) {
        writeSettings(out, state.registry.groupSettings(static_cast<int>(g)), callbacks);
    }
    const auto joinCount = static_cast<std::size_t>(
        std::count_if(registrations.begin(), registrations.end(),
                      [](const PairRegistry::Registration& r) { return r.group >= 0; }));
    out.count(joinCount);
    // Both counts come before either list, as readRegistrations expects.
    out.count(registrations.size() - joinCount);
    // Joins first and then pairs, each in registration order, so the orders rise within each list
    // as readOrder requires.
    for (std::size_t k = 0; k < registrations.size(); ++k) {
        const PairRegistry::Registration& r = registrations[k];
        if (r.group >= 0) {
            out.u32(r.first);
            out.u32(static_cast<std::uint32_t>(r.group));
            out.boolean(r.watchEarlierMembers);
            out.u64(k + 1);
        }
    }
    for (std::size_t k = 0; k < registrations.size(); ++k) {
        const PairRegistry::Registration& r = registrations[k];
        if (r.group < 0) {
            out.u32(r.first);
            out.u32(r.second);
            writeSettings(out, r.settings, callbacks);
            out.u64(k + 1);
        }
    }
}

void CollisionPipeline::readSetup(ByteReader& in, const std::vector<CallbackTiny*>& callbacks,
                                  const std::function<TvkGeometry*(int id)>& geometryOf)
{
    // Reading only fills a pipeline with no objects, no groups and no check in progress.
    if (!impl_->objects.empty() || impl_->registry.groupCount() > 0 || impl_->checking) {
        throw XCollision("CollisionPipeline::readSetup: the pipeline is not new");
    }
    // The state is built apart and moved in only at the end, so any exception while reading leaves
    // impl_ as it was.
    auto state = std::make_unique<Impl>();
    readObjects(in, state->objects, state->freeIds, state->registry, geometryOf);
    readRegistrations(in, state->objects, state->registry, callbacks);
    impl_ = std::move(state);
}

} // namespace tvk
