#pragma once

// Carrying a body's uncertainty over one integration step, the way the world's resolve
// method requires. The spread methods keep a matrix of standard-deviation kind that grows
// linearly; the linearised and sampled methods keep a true covariance and push it through
// the step's Jacobian. Every other method leaves the covariances alone.
//
// Every rule keeps a symmetric positive semi-definite matrix so (within rounding); where
// a rule changes the diagonal blocks one at a time, cross blocks that no longer fit them
// become zero (numeric/Covariance.h). Matrix arithmetic is double precision on the
// fixed-size blocks held in the records; nothing is allocated.
#include <tvk/BodyRecords.h>
#include <tvk/Settings.h>

namespace tvk {

/// The step that the propagation follows: its length and the damping factor
/// a = powf(1 − damping, dt) that scaled the velocities, both single precision as the
/// integration formed them.
struct StepDamping {
    float dt = 0.0f; ///< s
    float a = 1.0f;  ///< velocity factor of the step
};

/// Whether the integration step propagates covariances under `method`: the spread,
/// linearised and sampled methods. The other steps leave the covariances alone here, and
/// the two functions below do nothing for them.
bool propagatesInIntegration(ResolveMethod method);

/// Propagates `particle`'s covariance after its motion update (velocity already damped)
/// and recomputes its positionUncertainty where `method` keeps one.
void propagateParticleCovariance(Particle& particle, ResolveMethod method, StepDamping step);

/// Propagates `body`'s covariances after its motion update: velocity and angular velocity
/// in the record are already damped. `orientationBefore` is the orientation before this
/// step's update and `angularVelocityUndamped` the angular velocity after the torque
/// update but before damping (world frame, rad/s). Nothing happens unless the body's
/// positionUncertainty is positive.
void propagateRigidBodyCovariance(RigidBody& body, ResolveMethod method, StepDamping step,
                                  const Quat& orientationBefore,
                                  const Vector3& angularVelocityUndamped);

} // namespace tvk
