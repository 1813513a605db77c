#pragma once

#include <tvk/tolvek/CallbackTiny.h>
#include <tvk/tolvek/Export.h>
#include <tvk/tolvek/Math.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tvk {

class ByteReader;
class ByteWriter;
class TvkGeometry;

/// How the pairs of a registration are reported.
struct WatchSettings {
    CallbackTiny* callback = nullptr;
    LevelOfDetectionE level = LevelOfDetectionLeaves;
    AlgoE algorithm = AlgoSphereTrees;
    bool enabled = true;
};

/// Collision detection between posed geometries with sphere trees.
///
/// Objects are made from geometries (makeCollidableDirect) and numbered 0, 1, 2, ... in that
/// order; removing an object (removeObjectDirect) frees its id, which the next object made
/// takes over (the most recently freed id first). Pairs of objects are watched when registered, one by one (addCallbackDirect) or
/// through a callback group (joinCallbackGroup), whose members are watched against each
/// other without storing every pair. checkPipeline() finds every watched pair of active
/// objects whose sphere trees overlap in their current poses and calls that pair's callback
/// once, with a report listing each overlapping pair of leaf spheres. Calls with an id that
/// is negative or was never handed out, or with a group handle never handed out, are
/// ignored.
///
/// A pair has at most one registration, the latest: an addCallbackDirect() for the pair,
/// or the joinCallbackGroup() that made it watched in a group, whichever came last. So an
/// explicit registration replaces the group's, a later one replaces an earlier one, and a
/// pair is switched off by registering it with `enabled` false. Only pairs registered with
/// AlgoSphereTrees, enabled and with a callback are ever reported; every level of detection
/// reports leaves.
///
/// Detection: the world bounding spheres (tree roots) of the objects go through a broad
/// phase, a hierarchical grid swept in sorted cell order, which costs about N log N for N
/// objects with a bounded number of neighbours each; the trees of every overlapping,
/// watched pair are then descended together. An object whose pose is not finite collides
/// with nothing. The candidate pairs of a pass are fixed when it starts; a callback that
/// moves objects or changes registrations affects the pairs reported after it in the same
/// pass. A callback must not start a pass itself (XCollision).
///
/// A copy has the same objects under the same ids (poses, active flags, geometries shared),
/// the same groups and registrations with the same callbacks, and reports the same pairs in
/// the same order; replaceCallback() then points it at callbacks of its own. Different
/// pipelines share nothing mutable and may be used on different threads at the same time.
class TOLVEK_API CollisionPipeline {
public:
    /// Narrow-phase algorithm of the pipeline, read by the two-argument constructor; 3
    /// (sphere trees) is the only one this library provides. No pipeline writes it.
    static int M_PipelineAlgorithm;
    /// Whether objects share their geometry's data instead of copying it; read by the
    /// two-argument constructor. Geometries are always shared here.
    static bool M_PipelineShareGeomData;

    /// An empty pipeline with sphere trees, whatever the static settings say.
    CollisionPipeline();
    /// An empty pipeline. `configuration` names a configuration file, which this library
    /// does not support: it must be null. Throws XCollision for a configuration file or an
    /// unsupported M_PipelineAlgorithm.
    CollisionPipeline(const char* configuration, unsigned flags);
    virtual ~CollisionPipeline();

    CollisionPipeline(const CollisionPipeline& other);
    CollisionPipeline& operator=(const CollisionPipeline& other);

    /// One detection pass, the same as checkPipeline(nullptr).
    virtual void operator()();

    /// Makes `geometry` (kept alive by the caller) a collision object at the identity pose
    /// and returns its id. The object keeps the geometry's sphere tree of this moment,
    /// which must live as long as the object is used. Throws XCollision when the geometry
    /// is null or has no sphere tree.
    int makeCollidableDirect(TvkGeometry* geometry);

    /// Removes the object and every registration it is part of: no pair with it is watched
    /// any more, calls with its id are ignored until a new object takes the id over, and
    /// that object starts with no registration. Costs time linear in the members of the
    /// object's groups.
    void removeObjectDirect(int id);

    /// Watches the pair (first, second) with `callback`, reported in this order. `enabled`
    /// false registers the pair without reports. A pair of an object with itself is
    /// ignored.
    void addCallbackDirect(int first, int second, CallbackTiny* callback, LevelOfDetectionE level,
                           AlgoE algorithm, bool enabled);

    /// A group whose members are watched against each other with these settings; returns
    /// the group's handle (0, 1, 2, ...).
    int createCallbackGroup(CallbackTiny* callback, LevelOfDetectionE level, AlgoE algorithm,
                            bool enabled);

    /// Adds `object` to `group`. With `watchEarlierMembers`, the pair (member, object) is
    /// watched for every member that joined before: the same pairs, in the same order, as
    /// calling addCallbackDirect(member, object, ...) for each of them, at constant memory
    /// per member. Joining a group a second time changes nothing.
    void joinCallbackGroup(int group, int object, bool watchEarlierMembers);

    /// Sets the object's model-to-world matrix (rotation and translation times a uniform
    /// scale), used by the following passes. The matrix is read during the call only.
    void moveObjectDirect(int id, const Matrix4* matrix);

    /// Sets the object's model-to-world transform to a uniform `scale` followed by a
    /// translation to `position`, without rotation: the same pose, bit for bit, as
    /// moveObjectDirect() with that matrix, without forming it.
    void placeObjectDirect(int id, const Vector3& position, float scale);

    /// An object joins (activate) or leaves (deactivate) the checks; new objects are active.
    void activateDirect(int id);
    void deactivateDirect(int id);

    /// Runs detection and calls every due callback before it returns, in increasing order of
    /// the pair's (smaller id, larger id). When `callbackCount` is not null it receives the
    /// number of callback calls made.
    void checkPipeline(unsigned* callbackCount);

    /// Every registration, of single pairs and of groups, whose callback is `previous` calls
    /// `replacement` instead. Costs time linear in the groups and the single-pair
    /// registrations.
    void replaceCallback(const CallbackTiny* previous, CallbackTiny* replacement) noexcept;

    /// The number of objects made and not removed.
    std::size_t getObjectCount() const;
    /// The number of ids handed out so far, those of removed objects included.
    std::size_t getIdCount() const;
    /// The number of groups made so far, and the settings of group `group` (XCollision for
    /// a handle never handed out).
    std::size_t getCallbackGroupCount() const;
    WatchSettings getCallbackGroupSettings(int group) const;

    /// Appends the set-up of this pipeline (docs/WorldFormat.md): which ids are objects,
    /// and active, and which are free, the order in which free ids are handed out again, the
    /// groups, and every registration in effect in the order it was made. A callback is
    /// written as its position in `callbacks`; object `id` must have been made of
    /// `geometryOf(id)`. std::invalid_argument, writing nothing, for a callback not in
    /// `callbacks` or an object of another geometry. Poses are not part of the set-up.
    /// Pipelines that watch the same pairs alike write the same bytes.
    void writeSetup(ByteWriter& out, const std::vector<const CallbackTiny*>& callbacks,
                    const std::function<const TvkGeometry*(int id)>& geometryOf) const;

    /// Makes this pipeline, which must be new (no object and no group: XCollision
    /// otherwise), the one whose set-up writeSetup() wrote: the same ids, free ids, groups
    /// and registrations, which it then reports exactly as the pipeline written did once
    /// every object has been given its pose. Callbacks are taken from `callbacks` by
    /// position; object `id` is made of `geometryOf(id)` (which may throw to refuse the
    /// id) and starts at the identity pose. FormatError, at the byte at fault, for a set-up
    /// that no pipeline can have or that is not written in the order writeSetup() uses;
    /// the pipeline is then unchanged.
    void readSetup(ByteReader& in, const std::vector<CallbackTiny*>& callbacks,
                   const std::function<TvkGeometry*(int id)>& geometryOf);
    /// Number of distinct watched pairs, counting every pair of a callback group once.
    std::size_t getWatchedPairCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tvk
