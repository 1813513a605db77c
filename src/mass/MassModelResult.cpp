/*
 * Checks one inertia model's result and, when it is usable, writes it into body `index` and its
 * massProperties entry; otherwise it prints one line and changes nothing. faultOf tests the
 * conditions in a fixed order and returns the first failing one as text, and storeMassProperties
 * puts that text into its message.
 */
#include "mass/MassModelResult.h"

#include <tvk/Assert.h>
#include <tvk/Tolvek.h>

#include <cmath>
#include <cstdio>

namespace tvk {
namespace {

bool isFinite(const Matrix3& m)
{
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            if (!std::isfinite(m.getElem(col, row))) {
                return false;
            }
        }
    }
    return true;
}

// What makes a result unusable, or null.
const char* faultOf(const MassModelResult& result)
{
    // Written as !(mass > 0) so that a NaN mass fails here as well as zero and negative masses.
    if (!(result.mass > 0.0f) || !std::isfinite(result.mass)) {
        return "the mass is not a positive number";
    }
    // A positive, finite mass can still be too small to invert. For example, a subnormal 1e-40 has
    // the inverse 1e40, which is above the float range and becomes infinity.
    if (!std::isfinite(1.0f / result.mass)) {
        return "the mass is too small to invert";
    }
    if (!isFinite(result.inverseInertia)) {
        return "the inertia tensor cannot be inverted";
    }
    return nullptr;
}

} // namespace

bool storeMassProperties(RigidBodyState& state, unsigned index, const TvkGeometry& geometry,
                         const MassModelResult& result)
{
    TVK_ASSERT(index < state.bodies.size() && index < state.massProperties.size());
    if (const char* fault = faultOf(result)) {
        std::fprintf(stderr,
                     "TolvekPhysics: the %s model of geometry \"%s\" gives mass %g: %s%s; the "
                     "body keeps its default mass properties\n",
                     result.model, geometry.getName(), double(result.mass), fault, result.hint);
        return false;
    }
    RigidBody& body = state.bodies[index];
    // A model that leaves this false keeps the body's current inverseMass, but the inertia is
    // replaced either way.
    if (result.setsInverseMass) {
        body.inverseMass = 1.0f / result.mass;
    }
    body.inverseInertiaBody = result.inverseInertia;
    state.massProperties[index] = MassProperties{result.inverseInertia, result.mass};
    return true;
}

} // namespace tvk
