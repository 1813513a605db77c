#pragma once

#include <tvk/tolvek/Export.h>

namespace tvk {

struct CollisionReport;

/// How deep detection descends for a watched pair. The detector of this library always
/// reports leaf spheres; the other levels are accepted and treated as leaves.
enum LevelOfDetectionE : int {
    LevelOfDetectionRoot = 0,
    LevelOfDetectionInner = 1,
    LevelOfDetectionLeaves = 2,
};

/// Which narrow phase a watched pair uses. Only AlgoSphereTrees has a detector here; pairs
/// registered with another algorithm are watched but never reported.
enum AlgoE : int {
    AlgoNone = 0,
    AlgoTriangles = 1,
    AlgoBoundingSpheres = 2,
    AlgoSphereTrees = 3,
};

/// Receives the reports of colliding pairs from CollisionPipeline::checkPipeline(), on the
/// calling thread, once per colliding pair and pass.
class TOLVEK_API CallbackTiny {
public:
    CallbackTiny() = default;
    CallbackTiny(const CallbackTiny&) = default;
    CallbackTiny& operator=(const CallbackTiny&) = default;

    /// `first` and `second` are the object ids in the order the pair was registered.
    virtual void onCollision(unsigned first, unsigned second, const CollisionReport* report) = 0;
    virtual ~CallbackTiny();
};

} // namespace tvk
