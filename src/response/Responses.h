#pragma once

// The contact responses, one source file each. A particle response handles one contact of
// the particle list; a rigid-body response one contact of the rigid-body list, except
// where it says it works on the whole list. Contacts are resolved in place: each sees the
// state that the previous ones left.
#include <tvk/BodyRecords.h>

#include <vector>

namespace tvk {

// Particles (contacts between particles bodyA and bodyB of the state).
void resolveParticlePenalty(ParticleState& state, const ContactPoint& contact);
void resolveParticlePenaltySpread(ParticleState& state, const ContactPoint& contact);
void resolveParticlePenaltyLinearized(ParticleState& state, const ContactPoint& contact);
void resolveParticleImpulse(ParticleState& state, const ContactPoint& contact);
void resolveParticleImpulseSpread(ParticleState& state, const ContactPoint& contact);
void resolveParticleImpulseLinearized(ParticleState& state, const ContactPoint& contact);
void resolveParticlePenaltySampled(ParticleState& state, const ContactPoint& contact);

/// The two plain particle responses over a whole list, first to last: the same as calling
/// the one-contact function for each contact in turn, without a call per contact.
void resolveParticlePenaltyContacts(ParticleState& state, const std::vector<ContactPoint>& contacts);
void resolveParticleImpulseContacts(ParticleState& state, const std::vector<ContactPoint>& contacts);

// Rigid bodies.
void resolveRigidPenalty(RigidBodyState& state, const ContactPoint& contact);
void resolveRigidPenaltySpread(RigidBodyState& state, const ContactPoint& contact);
void resolveRigidImpulse(RigidBodyState& state, const ContactPoint& contact);
void resolveRigidImpulseSpread(RigidBodyState& state, const ContactPoint& contact);

/// Penalty with linearised covariance: each contact adds its Jacobian to its pair's 9 × 12
/// matrix in pairJacobians, then each pair's covariances are propagated once. Afterwards
/// pairJacobians holds the pairs of this list whose matrix is not zero, and no other.
void resolveRigidPenaltyLinearizedContacts(RigidBodyState& state,
                                           const std::vector<ContactPoint>& contacts);
/// Impulse with linearised covariance: the contacts are walked in runs of the same pair,
/// one covariance update per run through the pair's 3 × 12 matrix in pairJacobians, which
/// accumulates over the list. Afterwards pairJacobians holds the pairs updated in this
/// list, and no other.
void resolveRigidImpulseLinearizedContacts(RigidBodyState& state,
                                           const std::vector<ContactPoint>& contacts);
/// Penalty with sampled covariance over the whole list (nothing for an empty list): the
/// poses of the first contact's two bodies are sampled, and the spread of the loads that
/// their own contacts exert on them goes into their covariances.
void resolveRigidPenaltySampled(RigidBodyState& state, const std::vector<ContactPoint>& contacts);

} // namespace tvk
