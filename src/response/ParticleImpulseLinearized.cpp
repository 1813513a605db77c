// Impulse response of one particle contact that first carries the pair's position and
// velocity uncertainty into their velocity uncertainty, through the Jacobian of the
// impulse.
#include "response/ContactLaws.h"
#include "response/JacobianPropagation.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"
#include "response/Spread.h"

#include <algorithm>

namespace tvk {

Eigen::Matrix<double, 3, 12> particleImpulseJacobian(const Vector3& positionA, const Vector3& velocityA,
                                                     const Vector3& positionB, const Vector3& velocityB,
                                                     double beta)
{
    return jacobianOf(particleImpulse(seedInputs<AutoDiff12>(positionA, 0, 12),
                                      seedInputs<AutoDiff12>(velocityA, 3, 12),
                                      seedInputs<AutoDiff12>(positionB, 6, 12),
                                      seedInputs<AutoDiff12>(velocityB, 9, 12), beta));
}

void resolveParticleImpulseLinearized(ParticleState& state, const ContactPoint& contact)
{
    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);
    // A separating pair is left alone entirely: no covariance, no impulse, no debug lines.
    if (Vectormath::Aos::dot(b.velocity - a.velocity, contact.normal) > 0.0f) {
        return;
    }

    const float restitution = std::min(a.restitution, b.restitution);
    const float inverseMassSum = a.inverseMass + b.inverseMass;
    // Coincident centres leave the impulse without a direction, and a pair of two
    // particles of infinite mass without a size: neither adds covariance.
    if (!coincident(a.position, b.position) && inverseMassSum != 0.0f) {
        const double beta = -(static_cast<double>(restitution) + 1.0) / static_cast<double>(inverseMassSum);
        const Eigen::Matrix<double, 3, 12> jacobian =
            particleImpulseJacobian(a.position, a.velocity, b.position, b.velocity, beta);
        const Matrix3d impulseCovariance =
            propagateCovariance(jacobian, blockDiagonal<12>(a.covariance, b.covariance));

        // Velocity change: inverseMass · impulse.
        addScaledToVelocityBlock(a.covariance, a.inverseMass, impulseCovariance);
        addScaledToVelocityBlock(b.covariance, b.inverseMass, impulseCovariance);
    }

    resolveParticleImpulse(state, contact);
}

} // namespace tvk
