/*
 * Turns the world's settings into the step constants, keeping the damping factor between calls,
 * and copies a particle's own constants into a ParticleBody.
 */
#include "step/StepEnvironment.h"

#include "physics/LinearMotion.h"

namespace tvk {
namespace mixture {

const StepConstants& StepConstantsCache::update(Physics& world, float dt, double regionSigmas)
{
    const float damping = world.getDamping();
    // The damping factor is formed only on the first call or when dt or the damping change; every
    // other field is refreshed on each call.
    if (!valid_ || dt != dt_ || damping != damping_) {
        constants_.velocityFactor = physics::dampingFactor(damping, dt);
        dt_ = dt;
        damping_ = damping;
        valid_ = true;
    }
    constants_.dt = dt;
    // Cleared each call because constants_ persists, so gravity stays zero while the world's
    // gravity is off.
    constants_.gravity.setZero();
    constants_.gravityActive = world.isGravityActive();
    if (constants_.gravityActive) {
        const Vector3& g = world.getGravity();
        constants_.gravity = Eigen::Vector3d(g.getX(), g.getY(), g.getZ());
    }
    constants_.law = world.getResolveMethod();
    constants_.regionSigmas = regionSigmas;
    return constants_;
}

ParticleBody particleBody(const Particle& particle, unsigned index)
{
    ParticleBody body;
    body.index = index;
    body.radius = particle.radius;
    body.inverseMass = particle.inverseMass;
    body.restitution = particle.restitution;
    body.stiffness = particle.stiffness;
    return body;
}

} // namespace mixture
} // namespace tvk
