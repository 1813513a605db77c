#pragma once

// The restitution impulse of a contact, on any scalar type (physics/Lanes.h): one law for
// particle pairs, rigid pairs and a rigid body against a plane, which differ only in the
// inverse mass that an impulse along the contact normal meets.
#include "physics/Lanes.h"

namespace tvk {
namespace physics {

/// The impulse j = (1 + e) · a / K (N·s) that turns an approach at speed a ≥ 0 along the
/// contact normal (m/s) into a separation at e · a, for the coefficient of restitution e and
/// the inverse mass K along the normal (1/kg). The caller decides whether the contact
/// approaches and that K is not 0.
template <typename S>
TVK_BLOCK S restitutionImpulse(S approach, S restitution, S inverseMassAlongNormal)
{
    return (S(1.0f) + restitution) * approach / inverseMassAlongNormal;
}

} // namespace physics
} // namespace tvk
