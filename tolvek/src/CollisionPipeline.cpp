// The collision pipeline: collision objects, watched pairs and the detection pass.
//
// A pass gathers the world bounding spheres (the roots of the sphere trees) of the active
// objects that take part in some watched pair, lets the broad phase find the overlapping
// ones in id order, keeps the pairs that are watched and due for a report, descends both
// sphere trees of each and calls the pair's callback with the overlapping leaves.
#include "pipeline/Growth.h"
#include "pipeline/PipelineState.h"
#include "pipeline/Prefetch.h"
#include "pipeline/TreeOverlap.h"

#include <tvk/tolvek/CollisionPipeline.h>
#include <tvk/tolvek/CollisionReport.h>
#include <tvk/tolvek/SphereTree.h>
#include <tvk/tolvek/TvkGeometry.h>
#include <tvk/tolvek/XCollision.h>

#include <climits>
#include <cstring>
#include <string>

namespace tvk {

using pipeline::CollisionObject;

int CollisionPipeline::M_PipelineAlgorithm = AlgoSphereTrees;
bool CollisionPipeline::M_PipelineShareGeomData = true;

CollisionPipeline::CollisionPipeline() : impl_(std::make_unique<Impl>()) {}

CollisionPipeline::CollisionPipeline(const char* configuration, unsigned /*flags*/)
    : impl_(std::make_unique<Impl>())
{
    // The algorithm is a static setting shared by every pipeline, so it is checked at each
    // construction; only sphere trees (3) are accepted.
    if (M_PipelineAlgorithm != AlgoSphereTrees) {
        throw XCollision("CollisionPipeline: pipeline algorithm " +
                         std::to_string(M_PipelineAlgorithm) +
                         " is not supported, only 3 (sphere trees)");
    }
    // Any configuration name is refused; only null passes.
    if (configuration != nullptr) {
        throw XCollision(std::string("CollisionPipeline: configuration files are not supported (\"") +
                         configuration + "\")");
    }
}

CollisionPipeline::~CollisionPipeline() = default;

CollisionPipeline::CollisionPipeline(const CollisionPipeline& other)
    : impl_(std::make_unique<Impl>(*other.impl_))
{
}

CollisionPipeline& CollisionPipeline::operator=(const CollisionPipeline& other)
{
    if (this != &other) {
        // detect() keeps iterating this pipeline's Impl while callbacks run, so replacing it
        // during a pass is refused.
        if (impl_->checking) {
            throw XCollision("CollisionPipeline: assigned to from a collision callback");
        }
        impl_ = std::make_unique<Impl>(*other.impl_);
    }
    return *this;
}

void CollisionPipeline::operator()()
{
    checkPipeline(nullptr);
}

int CollisionPipeline::makeCollidableDirect(TvkGeometry* geometry)
{
    if (geometry == nullptr) {
        throw XCollision("CollisionPipeline::makeCollidableDirect: no geometry given");
    }
    const ExtraData_SphereTree* tree = geometry->getSphereTree();
    if (tree == nullptr) {
        throw XCollision(std::string("CollisionPipeline::makeCollidableDirect: geometry \"") +
                         geometry->getName() + "\" has no sphere tree");
    }
    const SphereNode* root = tree->getRoot();
    const pipeline::Pose pose = pipeline::identityPose();
    // A new object sits at the identity pose, so its bound is the root sphere as the geometry
    // gives it, until it is moved or placed.
    const CollisionObject object{root, pipeline::toWorld(pose, *root), true, false, pose, {0.0f, 0.0f, 0.0f, 0.0f}};
    if (!impl_->freeIds.empty()) {
        // The registry forgot the id's registrations when its object was removed.
        const int id = impl_->freeIds.back();
        impl_->objects[static_cast<std::size_t>(id)] = object;
        impl_->freeIds.pop_back();
        return id;
    }
    // Ids are ints, so no more than INT_MAX ids are handed out.
    if (impl_->objects.size() >= static_cast<std::size_t>(INT_MAX)) {
        throw XCollision("CollisionPipeline::makeCollidableDirect: too many objects");
    }
    // Room is reserved before the registry changes, so the push_back below does not throw after
    // the registry has already counted the new object.
    pipeline::reserveForAppend(impl_->objects, 1);
    impl_->registry.addObject();
    impl_->objects.push_back(object);
    return static_cast<int>(impl_->objects.size() - 1);
}

void CollisionPipeline::removeObjectDirect(int id)
{
    CollisionObject* object = impl_->find(id);
    if (object == nullptr) {
        return;
    }
    // As above: room for the freed id is reserved before the registry forgets the object, so the
    // push_back below does not throw after it.
    pipeline::reserveForAppend(impl_->freeIds, 1);
    impl_->registry.removeObject(static_cast<unsigned>(id));
    object->root = nullptr;
    // An inactive object is left out by gatherBounds(), so a freed id appears in no pass until it
    // is given out again.
    object->active = false;
    impl_->freeIds.push_back(id);
}

void CollisionPipeline::replaceCallback(const CallbackTiny* previous, CallbackTiny* replacement) noexcept
{
    impl_->registry.replaceCallback(previous, replacement);
}

void CollisionPipeline::addCallbackDirect(int first, int second, CallbackTiny* callback,
                                          LevelOfDetectionE level, AlgoE algorithm, bool enabled)
{
    // Unknown ids and an object paired with itself are ignored without an error.
    if (impl_->find(first) == nullptr || impl_->find(second) == nullptr || first == second) {
        return;
    }
    impl_->registry.addPair(static_cast<unsigned>(first), static_cast<unsigned>(second),
                            pipeline::PairSettings{callback, level, algorithm, enabled});
}

int CollisionPipeline::createCallbackGroup(CallbackTiny* callback, LevelOfDetectionE level,
                                           AlgoE algorithm, bool enabled)
{
    return impl_->registry.createGroup(pipeline::PairSettings{callback, level, algorithm, enabled});
}

void CollisionPipeline::joinCallbackGroup(int group, int object, bool watchEarlierMembers)
{
    // Group numbers out of range and unknown objects are ignored without an error.
    if (group < 0 || static_cast<std::size_t>(group) >= impl_->registry.groupCount() ||
        impl_->find(object) == nullptr) {
        return;
    }
    impl_->registry.joinGroup(group, static_cast<unsigned>(object), watchEarlierMembers);
}

void CollisionPipeline::moveObjectDirect(int id, const Matrix4* matrix)
{
    CollisionObject* object = impl_->find(id);
    if (object == nullptr || matrix == nullptr) {
        return;
    }
    object->pose = pipeline::toPose(*matrix);
    object->bound = pipeline::toWorld(object->pose, *object->root);
    // Clearing `placed` stops a later placeObjectDirect() with the old position and scale from
    // being skipped as unchanged.
    object->placed = false;
}

void CollisionPipeline::placeObjectDirect(int id, const Vector3& position, float scale)
{
    CollisionObject* object = impl_->find(id);
    if (object == nullptr) {
        return;
    }
    const float placement[4] = {position.getX(), position.getY(), position.getZ(), scale};
    // The comparison is bitwise, so 0.0 and −0.0 count as a change, while a NaN repeated with the
    // same bits counts as none.
    if (object->placed && std::memcmp(placement, object->placement, sizeof placement) == 0) {
        return; // placed where it was: the same pose and bound
    }
    pipeline::setScaledTranslation(object->pose, position, scale);
    object->bound = pipeline::toWorld(object->pose, *object->root);
    std::memcpy(object->placement, placement, sizeof placement);
    object->placed = true;
}

void CollisionPipeline::activateDirect(int id)
{
    if (CollisionObject* object = impl_->find(id)) {
        object->active = true;
    }
}

void CollisionPipeline::deactivateDirect(int id)
{
    if (CollisionObject* object = impl_->find(id)) {
        object->active = false;
    }
}

void CollisionPipeline::checkPipeline(unsigned* callbackCount)
{
    if (impl_->checking) {
        throw XCollision("CollisionPipeline::checkPipeline: called again from a collision callback");
    }
    // The Reset guard clears the flag when this scope ends, also when a callback throws out of
    // detect(), so the pipeline can be checked again afterwards.
    impl_->checking = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{impl_->checking};

    const unsigned calls = impl_->detect();
    if (callbackCount != nullptr) {
        *callbackCount = calls;
    }
}

std::size_t CollisionPipeline::getObjectCount() const
{
    // Freed ids stay in the object list until reused, so they are subtracted here.
    return impl_->objects.size() - impl_->freeIds.size();
}

std::size_t CollisionPipeline::getIdCount() const
{
    return impl_->objects.size();
}

std::size_t CollisionPipeline::getCallbackGroupCount() const
{
    return impl_->registry.groupCount();
}

WatchSettings CollisionPipeline::getCallbackGroupSettings(int group) const
{
    if (group < 0 || static_cast<std::size_t>(group) >= impl_->registry.groupCount()) {
        throw XCollision("CollisionPipeline::getCallbackGroupSettings: no group " + std::to_string(group));
    }
    const pipeline::PairSettings& settings = impl_->registry.groupSettings(group);
    return WatchSettings{settings.callback, settings.level, settings.algorithm, settings.enabled};
}

std::size_t CollisionPipeline::getWatchedPairCount() const
{
    return impl_->registry.watchedPairCount();
}

// The bounding spheres of the objects that can be in a reported pair: active, in some
// watched pair, and with a finite pose (an object whose pose is not finite overlaps nothing).
void CollisionPipeline::Impl::gatherBounds()
{
    bounded.clear();
    for (std::size_t id = 0; id < objects.size(); ++id) {
        const CollisionObject& object = objects[id];
        if (object.active && registry.isRegistered(static_cast<unsigned>(id)) &&
            pipeline::isFinite(object.bound)) {
            bounded.push_back(pipeline::BoundedObject{object.bound, static_cast<unsigned>(id)});
        }
    }
}

// Objects are looked up again for every pair: a callback may add objects, which moves them.
unsigned CollisionPipeline::Impl::detect()
{
    gatherBounds();
    // Overlaps come as id pairs with lo < hi, in id order.
    broadPhase.findOverlaps(bounded, overlaps);

    // Callbacks see the report as const: its kind and the empty triangle list hold for the
    // whole pass.
    report.kind = CollisionReport::SpherePairs;
    report.trianglePairs.clear();
    unsigned calls = 0;
    pipeline::WatchedPair pair;
    constexpr std::size_t PrefetchAhead = 16;
    for (std::size_t k = 0; k < overlaps.size(); ++k) {
        const pipeline::IdPair& candidate = overlaps[k];
        if (k + PrefetchAhead < overlaps.size()) {
            // The larger ids of consecutive pairs jump about: fetch their data early.
            const unsigned ahead = overlaps[k + PrefetchAhead].hi;
            pipeline::prefetch(&objects[ahead]);
            registry.prefetch(ahead);
        }
        // find() fills `pair` with the registered orientation (first, second) and the pair's
        // settings; a pair that is not watched is skipped.
        if (!registry.find(candidate.lo, candidate.hi, pair)) {
            continue;
        }
        const pipeline::PairSettings& settings = pair.settings;
        if (!settings.enabled || settings.algorithm != AlgoSphereTrees ||
            settings.callback == nullptr) {
            continue;
        }
        // These references are taken after the previous callback has returned and used only before
        // this pair's callback, since a callback that adds objects can move the list.
        const CollisionObject& first = objects[pair.first];
        const CollisionObject& second = objects[pair.second];
        report.spherePairs.clear();
        pipeline::collectLeafPairs(pipeline::PosedTree{first.root, &first.bound, &first.pose},
                                   pipeline::PosedTree{second.root, &second.bound, &second.pose},
                                   descentStack, report.spherePairs);
        if (!report.spherePairs.empty()) {
            // The callback runs only when at least one pair of leaf spheres overlaps; only those
            // runs are counted in the returned number.
            settings.callback->onCollision(pair.first, pair.second, &report);
            ++calls;
        }
    }
    return calls;
}

} // namespace tvk
