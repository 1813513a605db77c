// The response dispatcher: the inertia refresh and the choice of response per method.
#include "debug/DebugRecording.h"
#include "physics/RigidMotion.h"
#include "response/Responses.h"

#include <tvk/Physics.h>

#include <cstdint>

namespace tvk {
namespace {

// inverseInertiaWorld = R · inverseInertiaBody · Rᵀ, single precision, Rᵀ taken as the
// rotation of the conjugate quaternion.
void refreshWorldInertia(std::vector<RigidBody>& bodies)
{
    for (RigidBody& body : bodies) {
        body.inverseInertiaWorld = physics::matrix3(
            physics::worldInverseInertia(physics::quaternion(body.orientation), physics::mat3(body.inverseInertiaBody)));
    }
}

// One response per contact, first to last, each seeing the state the previous one left.
template <typename State>
void resolveEach(void (*respond)(State&, const ContactPoint&), State& state,
                 const std::vector<ContactPoint>& contacts)
{
    for (const ContactPoint& contact : contacts) {
        respond(state, contact);
    }
}

} // namespace

void Physics::resolveCollision()
{
    // Refreshed for every body before the method check, so the world inverse inertia is current
    // even when no response runs.
    refreshWorldInertia(rigidBodyState.bodies);
    // A method value above 9 returns here, and neither contact list is resolved.
    if (static_cast<std::uint32_t>(resolveMethod) > 9u) {
        return;
    }
    // Lives until the function returns, spanning every response of the switch.
    const DebugRecording recording;
    switch (resolveMethod) {
    case ResolveMethod::PenaltySpread:
        // Each case resolves all particle contacts before any rigid-body contact.
        resolveEach(&resolveParticlePenaltySpread, particleState, particleContacts);
        resolveEach(&resolveRigidPenaltySpread, rigidBodyState, rigidBodyContacts);
        break;
    case ResolveMethod::PenaltyLinearized:
        resolveEach(&resolveParticlePenaltyLinearized, particleState, particleContacts);
        // The linearised rigid responses take the whole list, since they accumulate per-pair
        // Jacobians in pairJacobians before propagating.
        resolveRigidPenaltyLinearizedContacts(rigidBodyState, rigidBodyContacts);
        break;
    case ResolveMethod::Impulse:
    // The unscented impulse method runs the plain impulse responses.
    case ResolveMethod::UnscentedImpulse:
        // The list form gives the same result as one call per contact.
        resolveParticleImpulseContacts(particleState, particleContacts);
        resolveEach(&resolveRigidImpulse, rigidBodyState, rigidBodyContacts);
        break;
    case ResolveMethod::ImpulseSpread:
        resolveEach(&resolveParticleImpulseSpread, particleState, particleContacts);
        resolveEach(&resolveRigidImpulseSpread, rigidBodyState, rigidBodyContacts);
        break;
    case ResolveMethod::ImpulseLinearized:
        resolveEach(&resolveParticleImpulseLinearized, particleState, particleContacts);
        resolveRigidImpulseLinearizedContacts(rigidBodyState, rigidBodyContacts);
        break;
    case ResolveMethod::PenaltySampled:
        resolveEach(&resolveParticlePenaltySampled, particleState, particleContacts);
        // Takes the whole list; the sampled rigid response does nothing for an empty one.
        resolveRigidPenaltySampled(rigidBodyState, rigidBodyContacts);
        break;
    case ResolveMethod::Penalty:
    // The unscented penalty and global linearised methods, and any other value up to 9 that no
    // case names, run the plain penalty responses.
    case ResolveMethod::UnscentedPenalty:
    case ResolveMethod::LinearizedGlobal:
    default:
        resolveParticlePenaltyContacts(particleState, particleContacts);
        resolveEach(&resolveRigidPenalty, rigidBodyState, rigidBodyContacts);
        break;
    }
}

} // namespace tvk
