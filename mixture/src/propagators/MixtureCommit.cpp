// The end of a mixture step: every tracked body's result is checked against the bounds of
// what the scene can give it, and the bodies that hold take it.

#include "propagators/MixtureTracking.h"

#include <string>

namespace tvk {
namespace {

using mixture::isFinite;
using mixture::momentsOf;
using mixture::toComponent;

} // namespace

// Runs after every body's share of the step and before commit. Each body that has not diverged is
// checked, and the first reason found marks it diverged. After that, step, checkBounds and commit
// all skip the body.
void MixturePropagator::Impl::checkBounds(double dt)
{
    // This counter is the step number stored in a BodyStatus when a body breaks.
    ++steps;
    bounds.advance(world, dt);
    for (TrackedParticle& tracked : particles) {
        if (tracked.status.diverged) {
            continue;
        }
        const Particle& record = world.getParticleState().particles[tracked.index];
        // The body's reach is updated before the check, because checkMotion reads tracked.reach.
        bounds.extend(tracked.reach, record.inverseMass, dt);
        // The moments of the new components are stored in tracked.moments, with the budget's
        // pieces as scratch. If the body holds, commit copies them into the record.
        tracked.moments = toComponent(momentsOf(tracked.next, particleBudget.pieces));
        // An empty string means the body is within bounds; otherwise the string gives the reason.
        std::string broken = bounds.checked(world, [&] {
            return bounds.checkMotion(tracked.reach, record.inverseMass, mixture::widen(tracked.moments.position),
                                      mixture::widen(tracked.moments.velocity), tracked.moments.covariance);
        });
        for (const ParticleComponent& component : tracked.next) {
            // Only the first reason is kept. A non-finite component is reported only when the
            // bounds check has passed.
            if (broken.empty() && !isFinite(component)) {
                broken = "a component is not finite (a contact's linearisation ran away)";
            }
        }
        if (!broken.empty()) {
            // The status is set to diverged, with this step's count and the reason.
            tracked.status = BodyStatus{true, steps, broken};
        }
    }
    for (TrackedRigidBody& tracked : bodies) {
        if (tracked.status.diverged) {
            continue;
        }
        const RigidBody& record = world.getRigidBodySate().bodies[tracked.index];
        bounds.extend(tracked.reach, record.inverseMass, dt);
        // Finiteness is checked before the moments, so momentsOf never sees a non-finite rigid
        // component. A non-finite body keeps its old tracked.moments, and commit then skips it.
        bool finite = true;
        for (const RigidBodyComponent& component : tracked.next) {
            finite = finite && isFinite(component);
        }
        std::string broken = finite ? std::string() : "a component is not finite (a contact's linearisation ran away)";
        if (finite) {
            tracked.moments = momentsOf(tracked.next, rigidBudget.pieces);
            const RigidBodyComponent& m = tracked.moments;
            broken = bounds.checked(world, [&] {
                // The top-left 6×6 block covers position and velocity; the bottom-right block
                // covers orientation and angular velocity. checkTurn runs only when the motion
                // check passes.
                std::string motion = bounds.checkMotion(tracked.reach, record.inverseMass, mixture::widen(m.position),
                                                        mixture::widen(m.velocity), m.covariance.topLeftCorner<6, 6>());
                return !motion.empty() ? motion
                                       : bounds.checkTurn(mixture::worldInertia(record), mixture::widen(m.angularVelocity),
                                                          m.covariance.bottomRightCorner<6, 6>());
            });
        }
        if (!broken.empty()) {
            tracked.status = BodyStatus{true, steps, broken};
        }
    }
}

// Every tracked body that holds takes its step's components, and its record their moments;
// a diverged body keeps its last components and covariance, its mean moved by the plain step.
void MixturePropagator::Impl::commit()
{
    std::vector<Particle>& records = world.getParticleState().particles;
    for (TrackedParticle& tracked : particles) {
        if (tracked.status.diverged) {
            continue;
        }
        // The vectors are swapped, not copied. `next` keeps the old storage and is cleared before
        // it is refilled in the next step.
        std::swap(tracked.components, tracked.next);
        tracked.lineages.commit();
        Particle& particle = records[tracked.index];
        particle.position = tracked.moments.position;
        particle.velocity = tracked.moments.velocity;
        particle.covariance = tracked.moments.covariance;
    }
    std::vector<RigidBody>& records3d = world.getRigidBodySate().bodies;
    for (TrackedRigidBody& tracked : bodies) {
        if (tracked.status.diverged) {
            continue;
        }
        std::swap(tracked.components, tracked.next);
        tracked.lineages.commit();
        const RigidBodyComponent& moments = tracked.moments;
        RigidBody& body = records3d[tracked.index];
        body.position = moments.position;
        body.velocity = moments.velocity;
        body.orientation = moments.orientation;
        body.angularVelocity = moments.angularVelocity;
        // The 12×12 covariance is split back into the record's two 6×6 blocks, the same blocks
        // trackRigidBody joined.
        body.covariance = moments.covariance.topLeftCorner<6, 6>();
        body.angularCovariance = moments.covariance.bottomRightCorner<6, 6>();
    }
}

} // namespace tvk
