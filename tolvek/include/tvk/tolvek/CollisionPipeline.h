#pragma once

#include <tvk/tolvek/CallbackTiny.h>
#include <tvk/tolvek/Export.h>
#include <tvk/tolvek/Math.h>

#include <cstddef>
#include <memory>

namespace tvk {

class TvkGeometry;

/// Collision detection between posed geometries with sphere trees.
///
/// Objects are made from geometries (makeCollidableDirect) and numbered 0, 1, 2, ... in that
/// order. Pairs of objects are watched when registered, one by one (addCallbackDirect) or
/// through a callback group (joinCallbackGroup), whose members are watched against each
/// other without storing every pair. checkPipeline() finds every watched pair of active
/// objects whose sphere trees overlap in their current poses and calls that pair's callback
/// once, with a report listing each overlapping pair of leaf spheres. Calls with an id that
/// is negative or was never handed out are ignored.
///
/// A pair has at most one registration: registering it again replaces the earlier one.
class TOLVEK_API CollisionPipeline {
public:
    /// Narrow-phase algorithm of the pipeline, read by the constructor; 3 (sphere trees) is
    /// the only one this library provides.
    static int M_PipelineAlgorithm;
    /// Whether objects share their geometry's data instead of copying it; read by the
    /// constructor. Geometries are always shared here.
    static bool M_PipelineShareGeomData;

    /// An empty pipeline. `configuration` names a configuration file, which this library
    /// does not support: it must be null. Throws XCollision for a configuration file or an
    /// unsupported M_PipelineAlgorithm.
    CollisionPipeline(const char* configuration, unsigned flags);
    virtual ~CollisionPipeline();

    CollisionPipeline(const CollisionPipeline&) = delete;
    CollisionPipeline& operator=(const CollisionPipeline&) = delete;

    /// One detection pass, the same as checkPipeline(nullptr).
    virtual void operator()();

    /// Makes `geometry` (kept alive by the caller) a collision object at the identity pose
    /// and returns its id. Throws XCollision when the geometry has no sphere tree.
    int makeCollidableDirect(TvkGeometry* geometry);

    /// Watches the pair (first, second) with `callback`. `enabled` false registers the pair
    /// without reports.
    void addCallbackDirect(int first, int second, CallbackTiny* callback, LevelOfDetectionE level,
                           AlgoE algorithm, bool enabled);

    /// A group whose members are watched against each other with these settings; returns
    /// the group's handle.
    int createCallbackGroup(CallbackTiny* callback, LevelOfDetectionE level, AlgoE algorithm,
                            bool enabled);

    /// Adds `object` to `group`. With `watchEarlierMembers`, the pair (member, object) is
    /// watched for every member that joined before: the same pairs, in the same order, as
    /// calling addCallbackDirect(member, object, ...) for each of them, at constant memory
    /// per member.
    void joinCallbackGroup(int group, int object, bool watchEarlierMembers);

    /// Sets the object's model-to-world matrix (rotation and translation times a uniform
    /// scale), used by the following passes. The matrix is read during the call only.
    void moveObjectDirect(int id, const Matrix4* matrix);

    /// An object joins (activate) or leaves (deactivate) the checks; new objects are active.
    void activateDirect(int id);
    void deactivateDirect(int id);

    /// Runs detection and calls every due callback before it returns, in increasing order of
    /// the pair's (smaller id, larger id). When `callbackCount` is not null it receives the
    /// number of callback calls made.
    void checkPipeline(unsigned* callbackCount);

    std::size_t getObjectCount() const;
    /// Number of watched pairs, counting every pair of a callback group.
    std::size_t getWatchedPairCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tvk
