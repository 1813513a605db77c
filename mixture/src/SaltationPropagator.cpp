/*
 * Propagates the covariances of chosen particles and rigid bodies alongside the world's own step.
 * Tracking copies a body's covariance from the world, and a rigid body's linear and angular blocks
 * are joined into one 12 × 12 matrix. Each step linearises every tracked body at its pre-step
 * state, gathers its surroundings within a reach of regionSigmas standard deviations and asks a
 * stepper for the next covariance. Only once every new covariance is finite does the world advance
 * the means, and the covariances are then written back. An optional end-state map records each
 * step's linear maps and is reset whenever a body is newly tracked.
 */
#include <tvk/mixture/SaltationPropagator.h>

#include "EndStateMap.h"
#include "ParticleStep.h"
#include "RigidEnvironment.h"
#include "Validation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvk {
namespace {

constexpr const char* Where = "SaltationPropagator";

// How far (m) a particle's uncertain position may reach in two steps: its radius, k
// standard deviations (bounded by the root of the trace) and two steps of motion.
double particleReach(const Particle& particle, double k, double dt, const Eigen::Vector3d& gravity)
{
    // The speed bound adds one step's gain from gravity, e.g. a speed of 2 m/s with g = 9.81 and
    // dt = 0.1 gives 2.981 m/s.
    const double speed = Vectormath::Aos::length(particle.velocity) + gravity.norm() * dt;
    // The trace is the sum of the eigenvalues, so its root bounds the largest standard deviation;
    // std::max keeps a slightly negative trace from rounding out of the square root.
    const double positionSigma = std::sqrt(std::max(0.0, particle.covariance.topLeftCorner<3, 3>().trace()));
    const double velocitySigma = std::sqrt(std::max(0.0, particle.covariance.bottomRightCorner<3, 3>().trace()));
    // Example: radius 0.1, k 3, positionSigma 0.02, velocitySigma 0.1, dt 0.01, speed 2 gives 0.1
    // + 3 × 0.022 + 0.04 = 0.206 m.
    return particle.radius + k * (positionSigma + 2.0 * dt * velocitySigma) + 2.0 * dt * speed;
}

Eigen::Quaterniond quaternionOf(const Quat& q)
{
    // Eigen's constructor takes w first, then x, y, z.
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
}

// How far (m) a rigid body's uncertain pose may carry its bounding sphere in two steps: k
// standard deviations of its origin and of the turn of its farthest point, and two steps of
// motion.
double rigidReach(const RigidBody& body, const Matrix12d& covariance, double radius, double k, double dt,
                  const Eigen::Vector3d& gravity)
{
    // The farthest point of the bounding sphere moves at the angular speed times the radius, and
    // that is added to the linear bound.
    const double speed = Vectormath::Aos::length(body.velocity) + gravity.norm() * dt +
                         Vectormath::Aos::length(body.angularVelocity) * std::max(radius, 0.0);
    const double position = std::sqrt(std::max(0.0, covariance.block<3, 3>(0, 0).trace()));
    // Rows and columns 6–8 hold the orientation error; its spread in radians times the radius
    // bounds the displacement of the sphere's surface.
    const double turn = std::sqrt(std::max(0.0, covariance.block<3, 3>(6, 6).trace())) * std::max(radius, 0.0);
    return k * (position + turn) + 2.0 * dt * speed;
}

} // namespace

// results[i] belongs to the particle at particles[i]; the two vectors are kept the same length.
struct SaltationPropagator::Impl {
    Physics& world;
    double regionSigmas;
    std::vector<unsigned> particles;
    std::vector<mixture::ParticleStepResult> results; // the step's outcome per tracked particle

    // covariance is carried between steps; next holds a step's result until every tracked body has
    // been checked finite.
    struct TrackedRigidBody {
        unsigned index = 0;
        Matrix12d covariance = Matrix12d::Zero();
        Matrix12d next = Matrix12d::Zero();
        std::unique_ptr<mixture::RigidPairDetector> detector = std::make_unique<mixture::RigidPairDetector>();
    };
    std::vector<TrackedRigidBody> bodies;
    mixture::RigidStepper rigidStepper;
    mixture::RigidEnvironment rigidEnvironment;
    mixture::RigidStepResult rigidResult;
    std::vector<unsigned> partnerIndices;
    mixture::StepConstantsCache constants;
    mixture::ParticleStepper stepper;
    mixture::ParticleEnvironment environment;
    mixture::EndStateMap map; // started by startEndStateMap()

    Impl(Physics& w, double k) : world(w), regionSigmas(k) {}

    bool isTracked(unsigned index) const
    {
        // A linear scan, run for each neighbour the particle gatherer asks about.
        return std::find(particles.begin(), particles.end(), index) != particles.end();
    }

    // The tracking slot of particle `index`, −1 for one not tracked.
    int particleSlot(int index) const
    {
        const auto found = std::find(particles.begin(), particles.end(), static_cast<unsigned>(index));
        // A negative index yields −1 whatever the search finds.
        return index < 0 || found == particles.end() ? -1 : static_cast<int>(found - particles.begin());
    }

    std::size_t rigidSlot(unsigned index) const
    {
        for (std::size_t slot = 0; slot < bodies.size(); ++slot) {
            if (bodies[slot].index == index) {
                return slot;
            }
        }
        // Unlike particles, an untracked rigid body is an error here, so every accessor that uses
        // rigidSlot throws for it.
        throw std::invalid_argument(std::string(Where) + ": rigid body " + std::to_string(index) + " is not tracked");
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
    // Tracking a particle twice changes nothing. A new one grows results and discards a started
    // map, whose size depends on the tracked counts, so startEndStateMap must be called again.
    if (!impl_->isTracked(index)) {
        impl_->particles.push_back(index);
        impl_->results.resize(impl_->particles.size());
        impl_->map = mixture::EndStateMap();
    }
}

void SaltationPropagator::trackRigidBody(unsigned index)
{
    std::vector<RigidBody>& bodies = impl_->world.getRigidBodySate().bodies;
    mixture::requireIndex(Where, "rigid body", index, bodies.size());
    mixture::requireCovariance(Where, "the rigid body's covariance", bodies[index].covariance);
    mixture::requireCovariance(Where, "the rigid body's angularCovariance", bodies[index].angularCovariance);
    Impl::TrackedRigidBody* tracked = nullptr;
    // A rigid body tracked again keeps its slot and detector; only its covariance is re-read
    // below.
    for (Impl::TrackedRigidBody& existing : impl_->bodies) {
        if (existing.index == index) {
            tracked = &existing;
        }
    }
    if (tracked == nullptr) {
        impl_->bodies.emplace_back();
        tracked = &impl_->bodies.back();
        tracked->index = index;
        impl_->map = mixture::EndStateMap();
    }
    // The cross blocks between the linear (0–5) and angular (6–11) parts start at zero, and each 6
    // × 6 block is symmetrised before it is stored.
    tracked->covariance.setZero();
    tracked->covariance.topLeftCorner<6, 6>() = 0.5 * (bodies[index].covariance + bodies[index].covariance.transpose());
    tracked->covariance.bottomRightCorner<6, 6>() =
        0.5 * (bodies[index].angularCovariance + bodies[index].angularCovariance.transpose());
}

const Matrix12d& SaltationPropagator::rigidBodyCovariance(unsigned index) const
{
    return impl_->bodies[impl_->rigidSlot(index)].covariance;
}

void SaltationPropagator::startEndStateMap()
{
    // The map is sized by the counts tracked now.
    impl_->map.start(impl_->particles.size(), impl_->bodies.size());
}

Eigen::Index SaltationPropagator::endStateMapColumns() const
{
    return impl_->map.started() ? impl_->map.columns() : 0;
}

const Eigen::MatrixXd& SaltationPropagator::particleEndStateMap(unsigned index) const
{
    // The untracked case is reported before a map that has not been started.
    const int slot = impl_->particleSlot(static_cast<int>(index));
    if (slot < 0 || !impl_->map.started()) {
        throw std::invalid_argument(std::string(Where) + ": particle " + std::to_string(index) +
                                    (slot < 0 ? " is not tracked" : " has no end-state map (startEndStateMap)"));
    }
    return impl_->map.particle(static_cast<std::size_t>(slot));
}

const Eigen::MatrixXd& SaltationPropagator::rigidBodyEndStateMap(unsigned index) const
{
    // rigidSlot throws first for an untracked body, so the message below only concerns a map that
    // has not been started.
    const std::size_t slot = impl_->rigidSlot(index);
    if (!impl_->map.started()) {
        throw std::invalid_argument(std::string(Where) + ": rigid body " + std::to_string(index) +
                                    " has no end-state map (startEndStateMap)");
    }
    return impl_->map.rigidBody(slot);
}

void SaltationPropagator::step(float dt)
{
    Impl& impl = *impl_;
    mixture::requirePositive(Where, "dt", dt);
    mixture::requirePlainLaw(Where, impl.world);
    std::vector<Particle>& particles = impl.world.getParticleState().particles;
    // Indices are checked again because the world's lists may have shrunk since tracking; this is
    // done before anything changes.
    for (const unsigned index : impl.particles) {
        mixture::requireIndex(Where, "tracked particle", index, particles.size());
    }
    std::vector<RigidBody>& bodies = impl.world.getRigidBodySate().bodies;
    for (const Impl::TrackedRigidBody& tracked : impl.bodies) {
        mixture::requireIndex(Where, "tracked rigid body", tracked.index, bodies.size());
    }

    // The linearisation at the state before the step, for every tracked particle.
    const mixture::StepConstants& constants = impl.constants.update(impl.world, dt, impl.regionSigmas);
    for (std::size_t i = 0; i < impl.particles.size(); ++i) {
        const unsigned index = impl.particles[i];
        const Particle& particle = particles[index];
        const mixture::ParticleBody body = mixture::particleBody(particle, index);
        const Eigen::Vector3d position = mixture::widen(particle.position);
        // The reach is passed as a function and the tracked test as a predicate; the gatherer
        // decides when to call them.
        mixture::gatherParticleEnvironment(
            impl.world, body, position, [&] { return particleReach(particle, impl.regionSigmas, dt, constants.gravity); },
            dt, [&](unsigned other) { return impl.isTracked(other); }, impl.environment);
        impl.stepper.step(position, mixture::widen(particle.velocity), particle.covariance, body,
                          impl.environment, constants, impl.results[i], false);
        if (impl.map.started()) {
            // The partner's slot is −1 when the stepper's partner is not a tracked particle.
            impl.map.stepParticle(i, impl.stepper.linear(), impl.particleSlot(impl.stepper.linearPartner()),
                                  impl.stepper.partnerLinear());
        }
    }

    for (Impl::TrackedRigidBody& tracked : impl.bodies) {
        const RigidBody& body = bodies[tracked.index];
        const mixture::RigidBodyModel model =
            mixture::rigidBodyModel(impl.world, tracked.index, mixture::worldInverseInertia(body, quaternionOf(body.orientation)));
        mixture::RigidBodyModel planeModel = model;
        // The plane impulses use the inverse inertia the world holds now.
        for (int col = 0; col < 3; ++col) {
            for (int row = 0; row < 3; ++row) {
                // Vectormath's getElem takes the column first, so this copies element (row, col)
                // of the world's matrix.
                planeModel.planeInverseInertia(row, col) = body.inverseInertiaWorld.getElem(col, row);
            }
        }
        Eigen::Vector3d centre;
        double radius = 0.0;
        mixture::boundingSphere(body, impl.world.getRigidBodySate().geometries[tracked.index], centre, radius);
        mixture::gatherRigidEnvironment(impl.world, tracked.index,
                                        rigidReach(body, tracked.covariance, radius, impl.regionSigmas, dt, constants.gravity),
                                        *tracked.detector, impl.partnerIndices, impl.rigidEnvironment);
        impl.rigidStepper.step(mixture::widen(body.position), mixture::widen(body.velocity),
                               quaternionOf(body.orientation), mixture::widen(body.angularVelocity), tracked.covariance,
                               planeModel, impl.rigidEnvironment, constants, impl.rigidResult);
        // The result goes to next rather than covariance, so a divergence found below leaves every
        // tracked covariance as it was.
        tracked.next = impl.rigidResult.covariance;
        if (impl.map.started()) {
            // The slot is the body's position in bodies, found by pointer difference.
            impl.map.stepRigidBody(static_cast<std::size_t>(&tracked - impl.bodies.data()), impl.rigidStepper.linear());
        }
    }
    // The means are the world's plain step; the covariances are ours.
    for (std::size_t i = 0; i < impl.particles.size(); ++i) {
        // All checks run before world.update, so a throw leaves the world's means and covariances
        // unchanged.
        if (!impl.results[i].covariance.allFinite()) {
            mixture::throwDiverged(Where, "particle", impl.particles[i]);
        }
    }
    for (const Impl::TrackedRigidBody& tracked : impl.bodies) {
        if (!tracked.next.allFinite()) {
            mixture::throwDiverged(Where, "rigid body", tracked.index);
        }
    }

    // The means come from the world's own integration; the covariances above were linearised at
    // the state before it.
    impl.world.update(dt);
    if (impl.map.started()) {
        // The step's maps are committed only after the world has stepped.
        impl.map.commit();
    }

    for (std::size_t i = 0; i < impl.particles.size(); ++i) {
        Particle& particle = particles[impl.particles[i]];
        particle.covariance = impl.results[i].covariance;
    }
    for (Impl::TrackedRigidBody& tracked : impl.bodies) {
        tracked.covariance = tracked.next;
        RigidBody& body = bodies[tracked.index];
        // The world's copies drop the cross blocks between the linear and angular parts, while
        // tracked.covariance keeps them for the next step.
        body.covariance = tracked.covariance.topLeftCorner<6, 6>();
        body.angularCovariance = tracked.covariance.bottomRightCorner<6, 6>();
    }
}

} // namespace tvk
