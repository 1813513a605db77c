// The mixture propagator's interface: its arguments checked, the bodies it tracks and the
// order of a step (every body's share, the bounds check, the world's plain step, the commit).

#include "propagators/MixtureTracking.h"
#include "propagators/Validation.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace tvk {
namespace {

using mixture::momentsOf;
using mixture::toComponent;
using mixture::Piece6;
using mixture::Piece12;

// This prefix starts every message thrown from this file.
constexpr const char* Where = mixture::MixtureWhere;

void requireSetting(bool valid, const char* name, double value)
{
    // The exception message names the setting and the value it rejected.
    if (!valid) {
        std::ostringstream message;
        message << Where << ": setting " << name << " is out of range: " << value;
        throw std::invalid_argument(message.str());
    }
}

// NaN fails each comparison here, so every NaN setting throws. The budget must hold at least one
// full split of splitCount pieces. The weights lie in [0, 1), and the tolerance lies strictly
// between 0 and 0.5.
void validateSettings(const MixtureSettings& s)
{
    requireSetting(s.splitSigmas > 0.0 && std::isfinite(s.splitSigmas), "splitSigmas", s.splitSigmas);
    requireSetting(s.splitCount >= 2 && s.splitCount <= 7, "splitCount", s.splitCount);
    requireSetting(s.componentBudget >= s.splitCount, "componentBudget", s.componentBudget);
    requireSetting(s.splitTolerance > 0.0 && s.splitTolerance < 0.5, "splitTolerance", s.splitTolerance);
    requireSetting(s.minimumSplitWeight >= 0.0 && s.minimumSplitWeight < 1.0, "minimumSplitWeight",
                   s.minimumSplitWeight);
    requireSetting(s.pruneWeight >= 0.0 && s.pruneWeight < 1.0, "pruneWeight", s.pruneWeight);
}

} // namespace

MixturePropagator::MixturePropagator(Physics& world, const MixtureSettings& settings)
{
    // The settings are checked before Impl is built, so a bad setting throws and no propagator
    // exists.
    validateSettings(settings);
    impl_ = std::make_unique<Impl>(world, settings);
}

MixturePropagator::~MixturePropagator() = default;

const MixtureSettings& MixturePropagator::settings() const
{
    return impl_->settings;
}

void MixturePropagator::trackParticle(unsigned index)
{
    Impl& impl = *impl_;
    std::vector<Particle>& particles = impl.world.getParticleState().particles;
    mixture::requireIndex(Where, "particle", index, particles.size());
    const Particle& particle = particles[index];
    mixture::requireCovariance(Where, "the particle's covariance", particle.covariance);
    ParticleComponent component;
    component.position = particle.position;
    component.velocity = particle.velocity;
    // The covariance is symmetrised. For example, off-diagonal entries 0.2 and 0.4 both become
    // 0.3.
    component.covariance = 0.5 * (particle.covariance + particle.covariance.transpose());

    // Tracking starts from a single component built from the record's current state.
    impl.startTracking(impl.particles, index, component);
}

void MixturePropagator::trackRigidBody(unsigned index)
{
    Impl& impl = *impl_;
    std::vector<RigidBody>& bodies = impl.world.getRigidBodySate().bodies;
    mixture::requireIndex(Where, "rigid body", index, bodies.size());
    const RigidBody& body = bodies[index];
    mixture::requireCovariance(Where, "the rigid body's covariance", body.covariance);
    mixture::requireCovariance(Where, "the rigid body's angularCovariance", body.angularCovariance);
    RigidBodyComponent component;
    component.position = body.position;
    component.velocity = body.velocity;
    component.orientation = body.orientation;
    component.angularVelocity = body.angularVelocity;
    component.covariance.topLeftCorner<6, 6>() = 0.5 * (body.covariance + body.covariance.transpose());
    component.covariance.bottomRightCorner<6, 6>() = 0.5 * (body.angularCovariance + body.angularCovariance.transpose());

    impl.startTracking(impl.bodies, index, component);
}

// Each body's share writes only its `next`. world.update then moves every record by the plain
// step. commit overwrites the records of bodies that hold with their mixture moments, so only
// diverged bodies keep the plain step's means.
void MixturePropagator::step(float dt)
{
    Impl& impl = *impl_;
    mixture::requirePositive(Where, "dt", dt);
    mixture::requirePlainLaw(Where, impl.world);
    std::vector<Particle>& particles = impl.world.getParticleState().particles;
    // Every tracked index must still lie within the world's current counts before any record is
    // read.
    impl.particles.requireWithin(particles.size());
    std::vector<RigidBody>& bodies = impl.world.getRigidBodySate().bodies;
    impl.bodies.requireWithin(bodies.size());

    // The step constants depend on the world, dt and splitSigmas, and are refreshed on every step.
    const mixture::StepConstants& constants = impl.constantsCache.update(impl.world, dt, impl.settings.splitSigmas);
    // The bounds start from the world's state on the first step only.
    if (!impl.bounds.started()) {
        impl.bounds.start(impl.world);
    }
    for (Impl::TrackedParticle& tracked : impl.particles) {
        if (!tracked.status.diverged) {
            impl.stepParticle(tracked, constants);
        }
    }
    for (Impl::TrackedRigidBody& tracked : impl.bodies) {
        if (!tracked.status.diverged) {
            impl.stepRigidBody(tracked, constants);
        }
    }
    // The check must come before commit, because commit skips any body that the check marks
    // diverged.
    impl.checkBounds(dt);
    impl.world.update(dt);
    impl.commit();
}

const BodyStatus& MixturePropagator::particleStatus(unsigned index) const
{
    return impl_->particles.get(index).status;
}

const BodyStatus& MixturePropagator::rigidBodyStatus(unsigned index) const
{
    return impl_->bodies.get(index).status;
}

const std::vector<ParticleComponent>& MixturePropagator::particleComponents(unsigned index) const
{
    return impl_->particles.get(index).components;
}

ParticleComponent MixturePropagator::particleMoments(unsigned index) const
{
    std::vector<Piece6> pieces;
    // The moments are computed on each call from the committed components, not from `next`, with
    // local scratch pieces.
    return toComponent(momentsOf(impl_->particles.get(index).components, pieces));
}

const std::vector<RigidBodyComponent>& MixturePropagator::rigidBodyComponents(unsigned index) const
{
    return impl_->bodies.get(index).components;
}

RigidBodyComponent MixturePropagator::rigidBodyMoments(unsigned index) const
{
    std::vector<Piece12> pieces;
    // Unlike the particle query, momentsOf already yields a RigidBodyComponent here, so no
    // conversion is needed.
    return momentsOf(impl_->bodies.get(index).components, pieces);
}

} // namespace tvk
