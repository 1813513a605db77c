// Impulse response of one particle contact that also spreads both particles' velocity
// uncertainty across a's new direction of motion, linearly in the impulse.
#include "response/ContactDebugLines.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"
#include "response/Spread.h"

#include <cmath>

namespace tvk {

void resolveParticleImpulseSpread(ParticleState& state, const ContactPoint& contact)
{
    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);

    // Opening angle: tan θ = 3 (σa + σb) / r, with σ the particles' positionUncertainty and
    // r the distance of the centres; the spread scales with sin(θ / 2).
    const float distance = Vectormath::Aos::length(b.position - a.position);
    const float theta =
        std::atan2(3.0f * (a.positionUncertainty + b.positionUncertainty), distance);
    const float sine = std::sin(theta / 2.0f);

    const float j = applyImpulse(a, b, contact.normal);
    const float g = sine * j / 3.0f;

    // The same matrix for both particles, without mass or time-step factor.
    const Matrix3d spread = double(g) * projectorAcross(a.velocity);
    velocityBlock(a.covariance) += spread;
    velocityBlock(b.covariance) += spread;

    PhysicsDebug::Info& debug = debugInfo();
    recordContactLines(debug.recordPenaltySpread, debug.penaltySpreadLines, a.position, b.position,
                       -j * contact.normal);
}

} // namespace tvk
