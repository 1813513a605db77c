/*
 * Builds a Layout from a validated request and the world's body counts. It numbers the final
 * moment groups per body slot, then resolves the trajectory steps and bodies and numbers their
 * groups within one step. From those it derives the total group count, the hit and end-state
 * sizes, and how the members split into blocks.
 */
#include "Layout.h"


namespace tvk {
namespace ensemble {

Layout makeLayout(const EnsembleRequest& request, std::size_t particleCount,
                  std::size_t rigidBodyCount)
{
    Layout layout;
    layout.particleCount = particleCount;
    layout.rigidBodyCount = rigidBodyCount;

    // Running prefix sum of groups per slot: with two particles and one rigid body, finalGroup
    // becomes 0, 1, 2 and finalGroups ends at 4, because the rigid body takes two groups.
    for (std::size_t slot = 0; slot < layout.bodyCount(); ++slot) {
        layout.finalGroup.push_back(layout.finalGroups);
        layout.finalGroups += Layout::groupsOf(layout.bodyOfSlot(slot));
    }

    if (request.trajectoryEvery > 0) {
        // Steps go 0, k, 2k and so on up to the total: steps 10 with trajectoryEvery 4 record 0, 4
        // and 8, so the last step appears only when k divides it.
        for (std::uint64_t step = 0; step <= request.steps; step += request.trajectoryEvery) {
            layout.trajectorySteps.push_back(static_cast<std::uint32_t>(step));
        }
        layout.trajectoryBodies = request.trajectoryBodies;
        // An empty list in the request means every body slot, in slot order, so the list is never
        // empty while recording.
        if (layout.trajectoryBodies.empty()) {
            for (std::size_t slot = 0; slot < layout.bodyCount(); ++slot) {
                layout.trajectoryBodies.push_back(layout.bodyOfSlot(slot));
            }
        }
        for (const BodyRef& body : layout.trajectoryBodies) {
            layout.trajectoryGroup.push_back(layout.groupsPerStep);
            layout.groupsPerStep += Layout::groupsOf(body);
        }
    }
    layout.groupCount = layout.finalGroups + layout.trajectorySteps.size() * layout.groupsPerStep;

    layout.targetCount = request.targets.size();
    layout.hitCount = layout.targetCount * layout.bodyCount();
    layout.endStateFloats = request.keepEndStates ? layout.bodyCount() * EnsembleResult::EndStateFloats : 0;

    layout.members = request.members;
    layout.blockSize = request.blockSize;
    // Ceiling division: 10 members in blocks of 4 give 3 blocks, the last holding 2.
    layout.blockCount = request.members / request.blockSize + (request.members % request.blockSize != 0 ? 1 : 0);
    return layout;
}

} // namespace ensemble
} // namespace tvk
