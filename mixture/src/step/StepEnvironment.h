#pragma once

// What one body's step meets, gathered from the world at the start of the step: the
// world's constants of the step, the planes, and the particles within reach. Double
// precision, widened from the world's records.
#include <tvk/Physics.h>

#include <vector>

namespace tvk {
namespace mixture {

/// The world's constants of one step.
struct StepConstants {
    double dt = 0.0;             ///< s
    double velocityFactor = 1.0; ///< a = (1 − damping)^dt, formed in single precision as the world does
    Eigen::Vector3d gravity = Eigen::Vector3d::Zero(); ///< m/s², zero while the world's gravity is off
    bool gravityActive = false;
    ResolveMethod law = ResolveMethod::Impulse;         ///< Impulse or Penalty
    /// k: penalty contacts are averaged over, and impulse contacts judged transversal on,
    /// the k-σ region of a component.
    double regionSigmas = 3.0;
};

/// The constants of the world's step for `dt`, with `regionSigmas`. Keeps the latest
/// result: the damping factor is formed again only when dt or the damping change.
class StepConstantsCache {
public:
    const StepConstants& update(Physics& world, float dt, double regionSigmas);

private:
    StepConstants constants_;
    float dt_ = 0.0f;
    float damping_ = 0.0f;
    bool valid_ = false;
};

/// A particle that a tracked particle may meet in this step, as the world held it at the
/// start of the step.
struct Partner {
    unsigned index = 0;
    Eigen::Vector3d position = Eigen::Vector3d::Zero(); ///< m
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero(); ///< m/s
    double radius = 0.0;      ///< m
    double inverseMass = 0.0; ///< 1/kg
    double restitution = 1.0;
    double stiffness = 0.0;   ///< N/m
    /// The partner's covariance when it is uncertain itself (tracked by the same
    /// propagator); a step then counts it as noise independent of the tracked body.
    bool uncertain = false;
    Matrix6d covariance = Matrix6d::Zero();
};

/// A tracked particle's own constants.
struct ParticleBody {
    unsigned index = 0;
    double radius = 0.0;      ///< m
    double inverseMass = 0.0; ///< 1/kg
    double restitution = 1.0;
    double stiffness = 0.0;   ///< N/m
};

ParticleBody particleBody(const Particle& particle, unsigned index);

/// The planes and partners of one tracked particle's step.
struct ParticleEnvironment {
    const std::vector<InifitePlane>* planes = nullptr;
    std::vector<Partner> partners;
};

/// Fills `environment` with the world's planes and every collidable particle other than
/// `body` whose sphere, moved for two steps at its speed, comes within `reach()` (m) of
/// `centre` (asked for only if there is such a particle); `isTracked(index)` tells whether a
/// particle is tracked (its record's covariance is then its uncertainty). The partners keep
/// the world's index order. A particle that is not collidable meets no particle. Allocates
/// only while the list grows beyond its largest size so far.
template <typename Reach, typename IsTracked>
void gatherParticleEnvironment(Physics& world, const ParticleBody& body, const Eigen::Vector3d& centre,
                               Reach reach, double dt, IsTracked isTracked,
                               ParticleEnvironment& environment);

// --- implementation ---------------------------------------------------------------------------

template <typename Reach, typename IsTracked>
void gatherParticleEnvironment(Physics& world, const ParticleBody& body, const Eigen::Vector3d& centre,
                               Reach reach, double dt, IsTracked isTracked,
                               ParticleEnvironment& environment)
{
    environment.planes = &world.getInfinitePlanes();
    environment.partners.clear();
    const ParticleState& state = world.getParticleState();
    const auto notCollidable = ~0u;
    if (state.collisionIds[body.index] == notCollidable) {
        return;
    }
    double limit = -1.0;
    for (unsigned j = 0; j < state.particles.size(); ++j) {
        if (j == body.index || state.collisionIds[j] == notCollidable) {
            continue;
        }
        if (limit < 0.0) {
            limit = reach();
        }
        const Particle& other = state.particles[j];
        const Eigen::Vector3d position(other.position.getX(), other.position.getY(), other.position.getZ());
        const Eigen::Vector3d velocity(other.velocity.getX(), other.velocity.getY(), other.velocity.getZ());
        const double gap = (position - centre).norm() - other.radius - 2.0 * dt * velocity.norm();
        if (!(gap < limit)) {
            continue;
        }
        Partner partner;
        partner.index = j;
        partner.position = position;
        partner.velocity = velocity;
        partner.radius = other.radius;
        partner.inverseMass = other.inverseMass;
        partner.restitution = other.restitution;
        partner.stiffness = other.stiffness;
        partner.uncertain = isTracked(j);
        if (partner.uncertain) {
            partner.covariance = other.covariance;
        }
        environment.partners.push_back(partner);
    }
}

} // namespace mixture
} // namespace tvk
