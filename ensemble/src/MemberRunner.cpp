#include "MemberRunner.h"

#include "Moments.h"
#include "OverlapEvents.h"
#include "Rotation.h"
#include "StartDraw.h"

#include <algorithm>
#include <cstdint>

namespace tvk {
namespace ensemble {
namespace {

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

MemberRunner::MemberRunner(const Setup& setup) : setup_(setup), world_(*setup.prototype) {}

void MemberRunner::reset()
{
    ParticleState& particleState = world_.getParticleState();
    particleState.particles = setup_.particles; // same size: assigned in place
    particleState.stepCount = setup_.particleStepCount;
    particleState.timeStep = setup_.particleTimeStep;
    RigidBodyState& rigidBodyState = world_.getRigidBodySate();
    rigidBodyState.bodies = setup_.rigidBodies;
    rigidBodyState.stepCount = setup_.rigidBodyStepCount;
    rigidBodyState.timeStep = setup_.rigidBodyTimeStep;
}

void MemberRunner::recordTrajectory(double* moments, std::size_t stepSlot, double count)
{
    const Layout& layout = setup_.layout;
    double* step = moments + (layout.finalGroups + stepSlot * layout.groupsPerStep) * GroupSize;
    const std::vector<Particle>& particles = world_.getParticleState().particles;
    const std::vector<RigidBody>& bodies = world_.getRigidBodySate().bodies;
    for (std::size_t t = 0; t < layout.trajectoryBodies.size(); ++t) {
        const BodyRef& body = layout.trajectoryBodies[t];
        double* group = step + layout.trajectoryGroup[t] * GroupSize;
        if (body.kind == BodyRef::Kind::Particle) {
            const Particle& particle = particles[body.index];
            addSample(group, linearState(particle.position, particle.velocity), count);
        } else {
            const RigidBody& rigid = bodies[body.index];
            addSample(group, linearState(rigid.position, rigid.velocity), count);
            addSample(group + GroupSize, angularState(rigid, setup_.referenceAtTrajectoryStep(stepSlot, body.index)),
                      count);
        }
    }
}

void MemberRunner::recordEnd(PartialNode& node, std::uint64_t memberInBlock, double count)
{
    const Layout& layout = setup_.layout;
    const std::vector<Particle>& particles = world_.getParticleState().particles;
    const std::vector<RigidBody>& bodies = world_.getRigidBodySate().bodies;
    const std::vector<EnsembleTarget>& targets = setup_.request.targets;
    float* endState = layout.endStateFloats > 0 ? &node.endStates[memberInBlock * layout.endStateFloats] : nullptr;
    for (std::size_t slot = 0; slot < layout.bodyCount(); ++slot) {
        double* group = &node.moments[layout.finalGroup[slot] * GroupSize];
        Vector3 position;
        Vector3 velocity;
        Quat orientation = Quat::identity();
        Vector3 angularVelocity(0.0f);
        if (slot < layout.particleCount) {
            const Particle& particle = particles[slot];
            position = particle.position;
            velocity = particle.velocity;
            addSample(group, linearState(position, velocity), count);
            for (std::size_t t = 0; t < targets.size(); ++t) {
                node.hits[t * layout.bodyCount() + slot] += sphereOverlaps(position, particle.radius, targets[t]) ? 1 : 0;
            }
        } else {
            const std::size_t index = slot - layout.particleCount;
            const RigidBody& body = bodies[index];
            position = body.position;
            velocity = body.velocity;
            orientation = body.orientation;
            angularVelocity = body.angularVelocity;
            addSample(group, linearState(position, velocity), count);
            addSample(group + GroupSize, angularState(body, setup_.referenceAtEnd(index)), count);
            for (std::size_t t = 0; t < targets.size(); ++t) {
                node.hits[t * layout.bodyCount() + slot] +=
                    rigidBodyOverlaps(body, setup_.treeRoots[index], targets[t], pending_) ? 1 : 0;
            }
        }
        if (endState != nullptr) {
            const float values[EnsembleResult::EndStateFloats] = {
                position.getX(), position.getY(), position.getZ(), velocity.getX(), velocity.getY(),
                velocity.getZ(), orientation.getX(), orientation.getY(), orientation.getZ(),
                orientation.getW(), angularVelocity.getX(), angularVelocity.getY(), angularVelocity.getZ()};
            endState = std::copy(std::begin(values), std::end(values), endState);
        }
    }
}

PartialNode MemberRunner::runBlock(std::uint64_t block, const std::function<void(const EnsembleStep&)>& observer)
{
    const Layout& layout = setup_.layout;
    const EnsembleRequest& request = setup_.request;
    const std::uint64_t first = block * layout.blockSize;
    const std::uint64_t end = std::min(first + layout.blockSize, layout.members);

    PartialNode node;
    node.level = 0;
    node.index = block;
    node.moments.assign(layout.groupCount * GroupSize, 0.0);
    node.hits.assign(layout.hitCount, 0);
    node.endStates.assign(static_cast<std::size_t>(end - first) * layout.endStateFloats, 0.0f);

    std::vector<Particle>& particles = world_.getParticleState().particles;
    std::vector<RigidBody>& bodies = world_.getRigidBodySate().bodies;
    const auto observe = [&](std::uint64_t member, std::uint32_t step) {
        if (observer) {
            observer(EnsembleStep{member, step, particles, bodies});
        }
    };
    for (std::uint64_t member = first; member < end; ++member) {
        const auto count = static_cast<double>(member - first + 1);
        reset();
        drawStart(setup_, member, draw_, particles, bodies);
        observe(member, 0);
        std::size_t nextSlot = 0;
        if (!layout.trajectorySteps.empty()) {
            recordTrajectory(node.moments.data(), nextSlot++, count);
        }
        for (std::uint32_t step = 1; step <= request.steps; ++step) {
            world_.update(request.dt);
            observe(member, step);
            if (nextSlot < layout.trajectorySteps.size() && layout.trajectorySteps[nextSlot] == step) {
                recordTrajectory(node.moments.data(), nextSlot++, count);
            }
        }
        recordEnd(node, member - first, count);
    }
    return node;
}

std::vector<Eigen::Quaterniond> MemberRunner::runMeanMember()
{
    const Layout& layout = setup_.layout;
    std::vector<Eigen::Quaterniond> orientations;
    orientations.reserve((layout.trajectorySteps.size() + 1) * layout.rigidBodyCount);
    const auto record = [&] {
        for (const RigidBody& body : world_.getRigidBodySate().bodies) {
            orientations.push_back(widen(body.orientation).normalized());
        }
    };
    reset();
    std::size_t nextSlot = 0;
    for (std::uint32_t step = 0; step <= setup_.request.steps; ++step) {
        if (step > 0) {
            world_.update(setup_.request.dt);
        }
        if (nextSlot < layout.trajectorySteps.size() && layout.trajectorySteps[nextSlot] == step) {
            record();
            ++nextSlot;
        }
    }
    record();
    return orientations;
}

} // namespace ensemble
} // namespace tvk
