// Penalty response of one particle contact that also carries the particles' position
// uncertainty into their velocity uncertainty, through the Jacobian of the contact force.
#include "response/ContactLaws.h"
#include "response/JacobianPropagation.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"
#include "response/Spread.h"

namespace tvk {

Eigen::Matrix<double, 3, 6> particlePenaltyJacobian(const Vector3& positionA, const Vector3& positionB,
                                                    double magnitude)
{
    const Vector3T<AutoDiff6> a = seedInputs<AutoDiff6>(positionA, 0, 6);
    const Vector3T<AutoDiff6> b = seedInputs<AutoDiff6>(positionB, 3, 6);
    return jacobianOf(particlePenaltyForce(a, b, magnitude));
}

void resolveParticlePenaltyLinearized(ParticleState& state, const ContactPoint& contact)
{
    resolveParticlePenalty(state, contact);

    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);
    // Coincident centres give the force no direction to vary: no covariance to add.
    if (coincident(a.position, b.position)) {
        return;
    }

    // The force's magnitude is a constant m = k · d (float); only its direction varies.
    const float magnitude = penaltyStiffness(a, b) * contact.depth;
    const Eigen::Matrix<double, 3, 6> jacobian =
        particlePenaltyJacobian(a.position, b.position, magnitude);
    const Matrix3d forceCovariance = propagateCovariance(
        jacobian, blockDiagonal<6>(positionBlock(a.covariance), positionBlock(b.covariance)));

    // Velocity change over one step: Δt · inverseMass · F.
    const double scaleA = static_cast<double>(state.timeStep) * static_cast<double>(a.inverseMass);
    const double scaleB = static_cast<double>(state.timeStep) * static_cast<double>(b.inverseMass);
    addScaledToVelocityBlock(a.covariance, scaleA, forceCovariance);
    addScaledToVelocityBlock(b.covariance, scaleB, forceCovariance);
}

} // namespace tvk
