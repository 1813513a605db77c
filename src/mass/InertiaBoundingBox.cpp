// Inertia of a solid box: the geometry's bounding box, unit density, about the body
// origin as if the box were centred on it. Single precision throughout.
#include "mass/MassModelResult.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <cmath>

namespace tvk {

void Physics::computeInertiaTensorBoundingBox(const TvkGeometry& geometry, unsigned index)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    Point3 first;
    Point3 second; // the maximum corner
    geometry.getBBox(first, second);
    const float sx = second.getX() - first.getX();
    const float sy = second.getY() - first.getY();
    const float sz = second.getZ() - first.getZ();
    const float volume = (sy * sx) * sz;

    // The principal moments' inverses on the diagonal; the other entries stay as they are.
    Matrix3 inverseInertia = rigidBodyState.bodies[index].inverseInertiaBody;
    inverseInertia.setElem(0, 0, 12.0f / ((std::pow(sz, 2.0f) + std::pow(sy, 2.0f)) * volume));
    inverseInertia.setElem(1, 1, 12.0f / ((std::pow(sz, 2.0f) + std::pow(sx, 2.0f)) * volume));
    inverseInertia.setElem(2, 2, 12.0f / ((std::pow(sy, 2.0f) + std::pow(sx, 2.0f)) * volume));
    storeMassProperties(rigidBodyState, index, geometry,
                        {"bounding-box", " (is the bounding box flat?)", volume, inverseInertia,
                         false});
}

} // namespace tvk
