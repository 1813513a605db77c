// Penalty response of one rigid-body contact, with the larger stiffness, that also spreads
// both bodies' velocity and angular-velocity uncertainty and records the contact's opening
// angle in their spreadAngle. The covariances hold an uncertainty measure of
// standard-deviation kind here, so the growth is linear in the contact force.
#include "numeric/Covariance.h"
#include "numeric/EigenConversions.h"
#include "response/ContactDebugLines.h"
#include "response/Responses.h"
#include "response/RigidContact.h"
#include "response/Spread.h"

#include <algorithm>

namespace tvk {
namespace {

// The angular-velocity block of `body` += (dt / 6) · strength · (I⁻¹ · P), P the
// projector across the direction of the world contact point `point` itself (not of the
// lever arm). I⁻¹ · P is symmetric and positive semi-definite only where the inverse
// inertia is isotropic; the added matrix is its symmetric part with the negative
// eigenvalues set to zero, which leaves the isotropic case as it was.
void spreadAngularVelocity(RigidBody& body, const Point3& point, double strength, double dt)
{
    const Matrix3d across = projectorAcross(Vector3(point));
    Matrix3d spread = (dt / 6.0) * strength * (toEigen(body.inverseInertiaWorld) * across);
    keepCovariance(spread);
    velocityBlock(body.angularCovariance) += spread;
}

} // namespace

void resolveRigidPenaltySpread(RigidBodyState& state, const ContactPoint& contact)
{
    const RigidContact c(state, contact);
    const float theta = c.openingAngle();
    c.a.spreadAngle += theta;
    c.b.spreadAngle += theta;

    const float k = std::max(c.a.stiffness, c.b.stiffness);
    const Vector3 forceOnA = -k * contact.depth * contact.normal;
    c.applyForce(forceOnA);

    PhysicsDebug::Info& debug = debugInfo();
    recordContactLines(debug.recordRigidSpread, debug.rigidSpreadLines, c.a.position, c.b.position,
                       forceOnA);

    // Spread strength: the contact force scaled by the sine of the opening that the
    // bodies' position uncertainty gives over their distance.
    const float sine = penaltySpreadSine(contact.normal, c.a.position, c.a.covariance,
                                         c.b.position, c.b.covariance);
    const double strength = sine * (k * contact.depth) / 3.0f;

    // Velocity spread across A's predicted velocity (with every force accumulated on A so
    // far); both bodies use the same projector, each scaled by its own inverse mass.
    const double dt = state.timeStep;
    const Vector3 predicted = c.a.velocity + c.a.force * c.a.inverseMass * state.timeStep;
    const Matrix3d across = projectorAcross(predicted);
    velocityBlock(c.a.covariance) += strength * c.a.inverseMass * dt * across;
    velocityBlock(c.b.covariance) += strength * c.b.inverseMass * dt * across;

    spreadAngularVelocity(c.a, contact.pointA, strength, dt);
    spreadAngularVelocity(c.b, contact.pointB, strength, dt);
}

} // namespace tvk
