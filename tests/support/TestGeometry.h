#pragma once

// Small hand-made collision geometries for the tests.
#include <tvk/Tolvek.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tvk::test {

/// A geometry whose sphere tree has exactly `spheres` as leaves; its points are the
/// corners of the spheres' bounding box.
inline std::unique_ptr<TvkGeometry> makeSphereTreeGeometry(
    const std::vector<ExtraData_SphereTree::Sphere>& spheres, const char* name = "spheres")
{
    auto geometry = std::make_unique<TvkGeometry>(name);
    Point3 low(spheres.front().center);
    Point3 high(spheres.front().center);
    for (const auto& sphere : spheres) {
        for (int axis = 0; axis < 3; ++axis) {
            low.setElem(axis, std::min(low.getElem(axis), sphere.center.getElem(axis) - sphere.radius));
            high.setElem(axis, std::max(high.getElem(axis), sphere.center.getElem(axis) + sphere.radius));
        }
    }
    geometry->editPointsRef() = {low, high};
    geometry->updateBBox();
    geometry->setExtraData(new ExtraData_SphereTree(spheres));
    return geometry;
}

/// One sphere of `radius` at the geometry's origin.
inline std::unique_ptr<TvkGeometry> makeBallGeometry(float radius)
{
    return makeSphereTreeGeometry({{Point3(0.0f), radius}}, "ball");
}

} // namespace tvk::test
