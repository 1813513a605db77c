/*
 * Turns a member's bodies into six-component states and adds them as samples to a block's moment
 * groups, at offsets the Layout gives. recordTrajectory fills one trajectory step's groups.
 * recordEnd fills the final groups, the per-target hit counts and the optional end-state rows.
 * emptyBlockNode allocates the zeroed node both write into. Rigid bodies add a second, angular
 * group measured against a reference orientation from the Setup. Because the moments are running
 * means, callers must pass count 1, 2, ... for successive members of a block.
 */
#include "MemberStatistics.h"

#include "Moments.h"
#include "OverlapEvents.h"
#include "Rotation.h"

#include <algorithm>
#include <cstdint>

namespace tvk {
namespace ensemble {
namespace {

// Position then velocity, widened from float to double, in the component order of a moment group.
State linearState(const Vector3& position, const Vector3& velocity)
{
    State x;
    x << position.getX(), position.getY(), position.getZ(), velocity.getX(), velocity.getY(), velocity.getZ();
    return x;
}

// (δθ, ω): the body-frame rotation vector from `reference` to the body's orientation, and
// the angular velocity.
State angularState(const RigidBody& body, const Eigen::Quaterniond& reference)
{
    const Eigen::Vector3d error = rotationVectorOf(reference.conjugate() * widen(body.orientation));
    State x;
    x << error, body.angularVelocity.getX(), body.angularVelocity.getY(), body.angularVelocity.getZ();
    return x;
}

} // namespace

void recordTrajectory(const Setup& setup, const std::vector<Particle>& particles,
                      const std::vector<RigidBody>& rigidBodies, double* moments, std::size_t stepSlot,
                      double count)
{
    const Layout& layout = setup.layout;
    // Trajectory groups follow all final groups, with groupsPerStep groups per step slot: with
    // finalGroups 4 and groupsPerStep 3, slot 2 starts at group 10, which is double 270.
    double* step = moments + (layout.finalGroups + stepSlot * layout.groupsPerStep) * GroupSize;
    for (std::size_t t = 0; t < layout.trajectoryBodies.size(); ++t) {
        const BodyRef& body = layout.trajectoryBodies[t];
        // trajectoryGroup gives the body's first group within the step; a rigid body's angular
        // group is the next one, GroupSize doubles on.
        double* group = step + layout.trajectoryGroup[t] * GroupSize;
        if (body.kind == BodyRef::Kind::Particle) {
            const Particle& particle = particles[body.index];
            addSample(group, linearState(particle.position, particle.velocity), count);
        } else {
            const RigidBody& rigid = rigidBodies[body.index];
            addSample(group, linearState(rigid.position, rigid.velocity), count);
            // The reference orientation is chosen per trajectory step slot and rigid body index.
            addSample(group + GroupSize, angularState(rigid, setup.referenceAtTrajectoryStep(stepSlot, body.index)),
                      count);
        }
    }
}

void recordEnd(const Setup& setup, const std::vector<Particle>& particles, const std::vector<RigidBody>& rigidBodies,
               PartialNode& node, std::uint64_t memberInBlock, double count, std::vector<const SphereNode*>& pending)
{
    const Layout& layout = setup.layout;
    const std::vector<EnsembleTarget>& targets = setup.request.targets;
    // Each member owns endStateFloats floats in the node; a null pointer means the request keeps
    // no end states.
    float* endState = layout.endStateFloats > 0 ? &node.endStates[memberInBlock * layout.endStateFloats] : nullptr;
    for (std::size_t slot = 0; slot < layout.bodyCount(); ++slot) {
        // Slots below particleCount are particles with index equal to the slot; the others are
        // rigid bodies with index slot − particleCount.
        double* group = &node.moments[layout.finalGroup[slot] * GroupSize];
        Vector3 position;
        Vector3 velocity;
        Quat orientation = Quat::identity();
        // Particles have no orientation or spin, so their end-state row holds the identity
        // quaternion and zero angular velocity.
        Vector3 angularVelocity(0.0f);
        if (slot < layout.particleCount) {
            const Particle& particle = particles[slot];
            position = particle.position;
            velocity = particle.velocity;
            addSample(group, linearState(position, velocity), count);
            for (std::size_t t = 0; t < targets.size(); ++t) {
                // Hits are target-major, with (t, slot) at t·bodyCount + slot; a member adds at
                // most 1 to each pair.
                node.hits[t * layout.bodyCount() + slot] += sphereOverlaps(position, particle.radius, targets[t]) ? 1 : 0;
            }
        } else {
            const std::size_t index = slot - layout.particleCount;
            const RigidBody& body = rigidBodies[index];
            position = body.position;
            velocity = body.velocity;
            orientation = body.orientation;
            angularVelocity = body.angularVelocity;
            addSample(group, linearState(position, velocity), count);
            addSample(group + GroupSize, angularState(body, setup.referenceAtEnd(index)), count);
            for (std::size_t t = 0; t < targets.size(); ++t) {
                // Rigid bodies are tested through their sphere tree in setup.treeRoots, reusing
                // the caller's walk stack.
                node.hits[t * layout.bodyCount() + slot] +=
                    rigidBodyOverlaps(body, setup.treeRoots[index], targets[t], pending) ? 1 : 0;
            }
        }
        if (endState != nullptr) {
            const float values[EnsembleResult::EndStateFloats] = {
                position.getX(), position.getY(), position.getZ(), velocity.getX(), velocity.getY(),
                velocity.getZ(), orientation.getX(), orientation.getY(), orientation.getZ(),
                orientation.getW(), angularVelocity.getX(), angularVelocity.getY(), angularVelocity.getZ()};
            // std::copy returns the end of what it wrote, so the pointer advances by one body's
            // values, and the bodies fill the member's row in slot order.
            endState = std::copy(std::begin(values), std::end(values), endState);
        }
    }
}

PartialNode emptyBlockNode(const Setup& setup, std::uint64_t block)
{
    const Layout& layout = setup.layout;
    const std::uint64_t first = block * layout.blockSize;
    const std::uint64_t end = std::min(first + layout.blockSize, layout.members);
    PartialNode node;
    node.level = 0;
    node.index = block;
    // Zeroed groups are the required starting state for addSample with count 1. endStates is sized
    // by the block's actual members, so the last block can be smaller.
    node.moments.assign(layout.groupCount * GroupSize, 0.0);
    node.hits.assign(layout.hitCount, 0);
    node.endStates.assign(static_cast<std::size_t>(end - first) * layout.endStateFloats, 0.0f);
    return node;
}

} // namespace ensemble
} // namespace tvk
