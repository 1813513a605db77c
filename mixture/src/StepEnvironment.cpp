/*
 * Prepares what the steppers read each step: constants taken from the world, cached where they
 * cost a power, and a particle's contact properties.
 */
#include "StepEnvironment.h"

#include <cmath>

namespace tvk {
namespace mixture {

const StepConstants& StepConstantsCache::update(Physics& world, float dt, double regionSigmas)
{
    const float damping = world.getDamping();
    // The factor is recomputed on the first call or when dt or damping change, e.g. damping 0.01,
    // dt 0.5 gives 0.99^0.5 ≈ 0.995; gravity and the resolve law are read on every call.
    if (!valid_ || dt != dt_ || damping != damping_) {
        // As the world's integration forms it: powf in single precision.
        constants_.velocityFactor = std::pow(1.0f - damping, dt);
        dt_ = dt;
        damping_ = damping;
        valid_ = true;
    }
    constants_.dt = dt;
    // Gravity stays zero while the world's gravity is inactive.
    constants_.gravity.setZero();
    if (world.isGravityActive()) {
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
