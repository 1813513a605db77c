#pragma once

// The leaf-sphere contacts of one tracked rigid body, in any pose, with the other rigid
// bodies of a world, found by a collision pipeline of its own: the same detection as the
// world's, leaf pairs in the same order, without touching the world's pipeline.
#include <tvk/Physics.h>

#include <memory>
#include <vector>

namespace tvk {
namespace mixture {

/// One pair of overlapping leaf spheres of the tracked body and a partner.
struct LeafPair {
    unsigned partner = 0;            ///< index into the partner list of prepare()
    const SphereNode* own = nullptr; ///< the tracked body's leaf
    const SphereNode* other = nullptr; ///< the partner's leaf
    bool ownIsA = true;              ///< the tracked body is the contact's body A (normal from A to B)
};

class RigidPairDetector {
public:
    RigidPairDetector();
    ~RigidPairDetector();
    RigidPairDetector(const RigidPairDetector&) = delete;
    RigidPairDetector& operator=(const RigidPairDetector&) = delete;

    /// Sets the tracked body and its partners for the coming detections: `partners` are
    /// rigid body indices of `world`, in the order in which the world's pipeline reports
    /// their pairs with the tracked body. Each body becomes an object of this detector the
    /// first time it is named and keeps it; poses are taken from the world now.
    void prepare(Physics& world, unsigned tracked, const std::vector<unsigned>& partners);

    /// The leaf pairs of the tracked body at `position`, `orientation` (its other fields as
    /// prepared) with the partners, in report order.
    void detect(const Vector3& position, const Quat& orientation, std::vector<LeafPair>& pairs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mixture
} // namespace tvk
