/*
 * Builds, once per process, the one geometry that particles are made collidable with: two corner
 * points (−1, −1, −1) and (1, 1, 1), plus a one-sphere tree of radius 1 at the origin.
 */
#include "collision/SharedParticleGeometry.h"

#include <tvk/Tolvek.h>

namespace tvk {
namespace {

struct UnitSphere {
    TvkGeometry geometry{"particle"};

    UnitSphere()
    {
        std::vector<Point3>& points = geometry.editPointsRef();
        points.push_back(Point3(-1.0f, -1.0f, -1.0f));
        points.push_back(Point3(1.0f, 1.0f, 1.0f));
        geometry.updateBBox();
        geometry.setExtraData(new ExtraData_SphereTree(Point3(0.0f), 1.0f));
    }
};

} // namespace

TvkGeometry& sharedParticleGeometry()
{
    // As a function-local static, this is built on the first call only, even when several threads
    // make that call at once.
    static UnitSphere unitSphere;
    return unitSphere.geometry;
}

} // namespace tvk
