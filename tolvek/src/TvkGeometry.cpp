/*
 * Holds a named geometry's points and primitives, plus one extra-data object that the geometry
 * owns and deletes. The bounding box is cached: getBBox reports what the last updateBBox call
 * stored, not the current points, so code that edits the points must call updateBBox before
 * reading the box.
 */
#include <tvk/tolvek/SphereTree.h>
#include <tvk/tolvek/TvkGeometry.h>

#include <algorithm>
#include <utility>

namespace tvk {

TvkGeometry::TvkGeometry(std::string name) : name_(std::move(name)) {}

TvkGeometry::~TvkGeometry()
{
    delete extraData;
}

void TvkGeometry::setExtraData(ExtraData* data)
{
    // Passing the pointer already held does nothing; deleting it first would free the object just
    // being stored.
    if (data != extraData) {
        delete extraData;
        extraData = data;
    }
}

ExtraData_SphereTree* TvkGeometry::getSphereTree() const
{
    // The kind is checked first so that the static_cast only ever applies to a sphere tree.
    if (extraData == nullptr || extraData->kind() != ExtraData::Kind::SphereTree) {
        return nullptr;
    }
    return static_cast<ExtraData_SphereTree*>(extraData);
}

void TvkGeometry::updateBBox()
{
    // With no points there is nothing to take a minimum of, so the box collapses to the origin.
    if (points_.empty()) {
        bboxMin_ = Point3(0.0f);
        bboxMax_ = Point3(0.0f);
        return;
    }
    float lo[3] = {points_[0].getX(), points_[0].getY(), points_[0].getZ()};
    float hi[3] = {lo[0], lo[1], lo[2]};
    for (const Point3& p : points_) {
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], p.getElem(axis));
            hi[axis] = std::max(hi[axis], p.getElem(axis));
        }
    }
    bboxMin_ = Point3(lo[0], lo[1], lo[2]);
    bboxMax_ = Point3(hi[0], hi[1], hi[2]);
}

void TvkGeometry::getBBox(Point3& min, Point3& max) const
{
    min = bboxMin_;
    max = bboxMax_;
}

} // namespace tvk
