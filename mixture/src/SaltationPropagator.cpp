#include <tvk/mixture/SaltationPropagator.h>

#include "ParticleStep.h"
#include "Validation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tvk {
namespace {

constexpr const char* Where = "SaltationPropagator";

// How far (m) a particle's uncertain position may reach in two steps: its radius, k
// standard deviations (bounded by the root of the trace) and two steps of motion.
double particleReach(const Particle& particle, double k, double dt, const Eigen::Vector3d& gravity)
{
    const double speed = Vectormath::Aos::length(particle.velocity) + gravity.norm() * dt;
    const double positionSigma = std::sqrt(std::max(0.0, particle.covariance.topLeftCorner<3, 3>().trace()));
    const double velocitySigma = std::sqrt(std::max(0.0, particle.covariance.bottomRightCorner<3, 3>().trace()));
    return particle.radius + k * (positionSigma + 2.0 * dt * velocitySigma) + 2.0 * dt * speed;
}

} // namespace

struct SaltationPropagator::Impl {
    Physics& world;
    double regionSigmas;
    std::vector<unsigned> particles;
    std::vector<mixture::ParticleStepResult> results; // the step's outcome per tracked particle
    mixture::StepConstantsCache constants;
    mixture::ParticleStepper stepper;
    mixture::ParticleEnvironment environment;

    Impl(Physics& w, double k) : world(w), regionSigmas(k) {}

    bool isTracked(unsigned index) const
    {
        return std::find(particles.begin(), particles.end(), index) != particles.end();
    }
};

SaltationPropagator::SaltationPropagator(Physics& world, double regionSigmas)
{
    mixture::requirePositive(Where, "regionSigmas", regionSigmas);
    impl_ = std::make_unique<Impl>(world, regionSigmas);
}

SaltationPropagator::~SaltationPropagator() = default;

void SaltationPropagator::trackParticle(unsigned index)
{
    std::vector<Particle>& particles = impl_->world.getParticleState().particles;
    mixture::requireIndex(Where, "particle", index, particles.size());
    mixture::requireCovariance(Where, "the particle's covariance", particles[index].covariance);
    if (!impl_->isTracked(index)) {
        impl_->particles.push_back(index);
        impl_->results.resize(impl_->particles.size());
    }
}

void SaltationPropagator::step(float dt)
{
    Impl& impl = *impl_;
    mixture::requirePositive(Where, "dt", dt);
    mixture::requirePlainLaw(Where, impl.world);
    std::vector<Particle>& particles = impl.world.getParticleState().particles;
    for (const unsigned index : impl.particles) {
        mixture::requireIndex(Where, "tracked particle", index, particles.size());
    }

    // The linearisation at the state before the step, for every tracked particle.
    const mixture::StepConstants& constants = impl.constants.update(impl.world, dt, impl.regionSigmas);
    for (std::size_t i = 0; i < impl.particles.size(); ++i) {
        const unsigned index = impl.particles[i];
        const Particle& particle = particles[index];
        const mixture::ParticleBody body = mixture::particleBody(particle, index);
        const Eigen::Vector3d position = mixture::widen(particle.position);
        mixture::gatherParticleEnvironment(
            impl.world, body, position, particleReach(particle, impl.regionSigmas, dt, constants.gravity), dt,
            [&](unsigned other) { return impl.isTracked(other); }, impl.environment);
        impl.stepper.step(position, mixture::widen(particle.velocity), particle.covariance, body,
                          impl.environment, constants, impl.results[i], false);
    }

    impl.world.update(dt);

    for (std::size_t i = 0; i < impl.particles.size(); ++i) {
        Particle& particle = particles[impl.particles[i]];
        particle.covariance = impl.results[i].covariance;
    }
}

} // namespace tvk
