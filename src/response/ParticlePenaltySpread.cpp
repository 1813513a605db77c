// Penalty response of one particle contact that also spreads both particles' velocity
// uncertainty across the direction of motion. The covariances hold an uncertainty measure
// of standard-deviation kind here, so the growth is linear in the contact force.
#include "response/ContactDebugLines.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"
#include "response/Spread.h"

namespace tvk {

void resolveParticlePenaltySpread(ParticleState& state, const ContactPoint& contact)
{
    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);
    const float k = penaltyStiffness(a, b);

    // Taken before this contact changes anything.
    const float sine = penaltySpreadSine(contact.normal, a.position, a.covariance, b.position,
                                         b.covariance);

    const Vector3 f = applyPenaltyForce(a, b, k, contact);
    const float g = sine * k * contact.depth / 3.0f;

    // Spread across a's predicted velocity after this step, which includes every force
    // accumulated on a so far; both particles get the same matrix, each scaled by its own
    // inverse mass and the step (only the velocity blocks change).
    const float dt = state.timeStep;
    const Vector3 predicted = a.velocity + a.inverseMass * a.force * dt;
    const Matrix3d spread = double(g) * projectorAcross(predicted);
    velocityBlock(a.covariance) += (double(a.inverseMass) * spread) * double(dt);
    velocityBlock(b.covariance) += (double(b.inverseMass) * spread) * double(dt);

    PhysicsDebug::Info& debug = debugInfo();
    recordContactLines(debug.recordPenaltySpread, debug.penaltySpreadLines, a.position, b.position,
                       f);
}

} // namespace tvk
