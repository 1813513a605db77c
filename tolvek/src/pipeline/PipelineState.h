#pragma once

// What a collision pipeline holds: its objects by id, the free ids, the registrations and
// the scratch of the detection pass. Shared by the pipeline's operations and its byte form.
#include "pipeline/BroadPhase.h"
#include "pipeline/PairRegistry.h"
#include "pipeline/TreeOverlap.h"
#include "pipeline/WorldSphere.h"

#include <tvk/tolvek/CollisionPipeline.h>
#include <tvk/tolvek/CollisionReport.h>

#include <vector>

namespace tvk {
namespace pipeline {

// What a pass reads of every object comes first: the root of its tree, the root's sphere
// in the world and the active flag share a cache line.
struct CollisionObject {
    const SphereNode* root; // of the geometry's sphere tree when the object was made; null once removed
    WorldSphere bound; // the root's sphere in the current pose
    bool active;
    bool placed; // the pose came from placeObjectDirect(placement)
    Pose pose;
    float placement[4]; // position and scale of the latest placeObjectDirect
};

} // namespace pipeline

struct CollisionPipeline::Impl {
    std::vector<pipeline::CollisionObject> objects; // by id, removed ones included
    std::vector<int> freeIds;             // ids of removed objects, the next to reuse last
    pipeline::PairRegistry registry;
    bool checking = false;

    // Scratch of the detection pass, kept so that passes do not allocate once warm.
    std::vector<pipeline::BoundedObject> bounded;
    std::vector<pipeline::IdPair> overlaps;
    pipeline::BroadPhase broadPhase;
    std::vector<pipeline::NodePair> descentStack;
    CollisionReport report;

    Impl() = default;
    // A copy takes the objects and registrations, not the scratch, and is not in a pass.
    Impl(const Impl& other)
        : objects(other.objects), freeIds(other.freeIds), registry(other.registry)
    {
    }
    Impl& operator=(const Impl&) = delete;

    // The object for `id`, or null for a negative id, one never handed out or a removed one.
    pipeline::CollisionObject* find(int id)
    {
        if (id < 0 || static_cast<std::size_t>(id) >= objects.size()) {
            return nullptr;
        }
        pipeline::CollisionObject& object = objects[static_cast<std::size_t>(id)];
        return object.root != nullptr ? &object : nullptr;
    }

    unsigned detect();
    void gatherBounds();
};

} // namespace tvk
