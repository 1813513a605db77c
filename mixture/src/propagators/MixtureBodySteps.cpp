// One tracked body's share of a mixture step: its environment, the splits of the components
// that straddle a contact, the step of every component and the prune to the budget. The
// result waits in the body's `next` until the step is committed.

#include "propagators/MixtureReach.h"
#include "propagators/MixtureTracking.h"
#include "split/SplitDecision.h"
#include "step/RotationChart.h"

#include <Eigen/Geometry>

#include <algorithm>

namespace tvk {
namespace {

using mixture::Piece6;
using mixture::Piece12;

Eigen::Quaterniond orientationOf(const mixture::RigidMotion<double>& motion)
{
    return Eigen::Quaterniond(motion.orientation.w, motion.orientation.v.x(), motion.orientation.v.y(),
                              motion.orientation.v.z());
}

} // namespace

void MixturePropagator::Impl::stepParticle(TrackedParticle& tracked, const mixture::StepConstants& constants)
{
    const Particle& record = world.getParticleState().particles[tracked.index];
    const mixture::ParticleBody particleBody = mixture::particleBody(record, tracked.index);

    // The planes and the particles within reach of every component's k-σ region in two steps.
    const Eigen::Vector3d centre = mixture::widen(record.position);
    const double reach = mixture::particleMixtureReach(tracked.components, centre, settings.splitSigmas, constants);
    mixture::gatherParticleEnvironment(
        world, particleBody, centre, [&] { return reach + particleBody.radius; }, constants.dt,
        [&](unsigned other) { return particles.contains(other); }, environment);

    std::vector<Piece6>& pieces = particleBudget.pieces;
    pieces.clear();
    for (const ParticleComponent& component : tracked.components) {
        pieces.push_back(mixture::toPiece(component));
    }
    tracked.lineages.load(particleBudget);
    particleBudget.begin();
    particleBudget.split(table, settings, [&](const Piece6& piece) {
        return mixture::SplitChoice<6>(mixture::chooseParticleSplit(
            piece.mean.head<3>(), piece.mean.tail<3>(), piece.covariance, particleBody, environment, constants));
    });
    for (Piece6& piece : pieces) {
        stepper.step(piece.mean.head<3>(), piece.mean.tail<3>(), piece.covariance, particleBody, environment,
                     constants, result);
        piece.mean.head<3>() = result.position;
        piece.mean.tail<3>() = result.velocity;
        piece.covariance = result.covariance;
    }
    particleBudget.prune(settings.pruneWeight, settings.componentBudget);
    tracked.lineages.keep(particleBudget);
    tracked.next.clear();
    for (const Piece6& piece : pieces) {
        tracked.next.push_back(mixture::toComponent(piece));
    }
}

// The components are pieces in the chart of rotation vectors about their mean orientation;
// the split chooser and the step model take a pose and a covariance over the world-frame δθ.
void MixturePropagator::Impl::stepRigidBody(TrackedRigidBody& tracked, const mixture::StepConstants& constants)
{
    const RigidBody& record = world.getRigidBodySate().bodies[tracked.index];

    // The planes and the rigid bodies within reach of every component.
    Eigen::Vector3d centre;
    double radius = 0.0;
    mixture::boundingSphere(record, world.getRigidBodySate().geometries[tracked.index], centre, radius);
    radius = std::max(radius, 0.0);
    const double reach = mixture::rigidMixtureReach(tracked.components, mixture::widen(record.position), radius,
                                                    settings.splitSigmas, constants);
    mixture::gatherRigidEnvironment(world, tracked.index, reach, *tracked.detector, partnerIndices, rigidEnvironment);

    const Eigen::Quaterniond reference = mixture::meanOrientation(tracked.components);
    std::vector<Piece12>& pieces = rigidBudget.pieces;
    pieces.clear();
    for (const RigidBodyComponent& component : tracked.components) {
        pieces.push_back(mixture::toPiece(component, reference));
    }
    tracked.lineages.load(rigidBudget);
    rigidBudget.begin();
    rigidBudget.split(table, settings, [&](const Piece12& piece) {
        const mixture::RigidMotion<double> motion = mixture::motionOf(piece, reference);
        const mixture::RigidBodyModel model =
            mixture::rigidBodyModel(world, tracked.index, mixture::planeInverseInertia(record, orientationOf(motion)));
        const Eigen::Vector3d theta = piece.mean.segment<3>(6);
        mixture::SplitChoice<12> choice = mixture::chooseRigidSplit(
            motion, mixture::fromChart(piece.covariance, theta), model, rigidEnvironment, partnerIndices, world, constants,
            splitStacks);
        // The chooser's direction is over δθ at the piece's orientation; over θ it is Jᵀ times it.
        Eigen::Matrix<double, 12, 1> direction = choice.direction;
        direction.segment<3>(6) = mixture::leftJacobian(theta).transpose() * choice.direction.segment<3>(6);
        choice.direction = direction;
        return choice;
    });
    for (Piece12& piece : pieces) {
        const mixture::RigidMotion<double> motion = mixture::motionOf(piece, reference);
        const Eigen::Quaterniond q = orientationOf(motion);
        const mixture::RigidBodyModel model =
            mixture::rigidBodyModel(world, tracked.index, mixture::planeInverseInertia(record, q));
        rigidStepper.step(motion.position, motion.velocity, q, motion.angularVelocity,
                          mixture::fromChart(piece.covariance, piece.mean.segment<3>(6)), model, rigidEnvironment, constants,
                          rigidResult);
        const Eigen::Vector3d theta = mixture::rotationFrom(rigidResult.orientation, reference);
        piece.mean << rigidResult.position, rigidResult.velocity, theta, rigidResult.angularVelocity;
        piece.covariance = mixture::toChart(rigidResult.covariance, theta);
    }
    rigidBudget.prune(settings.pruneWeight, settings.componentBudget);
    tracked.lineages.keep(rigidBudget);
    tracked.next.clear();
    for (const Piece12& piece : pieces) {
        tracked.next.push_back(mixture::toComponent(piece, reference));
    }
}

} // namespace tvk
