#pragma once

#include <tvk/tolvek/Export.h>
#include <tvk/tolvek/Math.h>

#include <string>
#include <vector>

namespace tvk {

class ExtraData;
class ExtraData_SphereTree;

/// A collision geometry: a point list, polygonal primitives over it, an axis-aligned
/// bounding box and optional extra data (the sphere tree that collision detection uses).
/// Coordinates are in the geometry's own frame. A geometry is neither copied nor moved:
/// worlds and pipelines hold pointers to it.
class TOLVEK_API TvkGeometry {
public:
    /// Extra data, owned by the geometry: deleted with it and when replaced through
    /// setExtraData(). Kept as the first member.
    ExtraData* extraData = nullptr;

    explicit TvkGeometry(std::string name = {});
    ~TvkGeometry();

    TvkGeometry(const TvkGeometry&) = delete;
    TvkGeometry& operator=(const TvkGeometry&) = delete;

    /// Takes ownership of `data` and deletes the extra data held before (if it differs).
    void setExtraData(ExtraData* data);

    /// The extra data as a sphere tree, or null when there is none.
    ExtraData_SphereTree* getSphereTree() const;

    std::vector<Point3>& editPointsRef() { return points_; }
    const std::vector<Point3>& getPoints() const { return points_; }

    /// Primitives are polygons, each a list of indices into the point list.
    std::vector<std::vector<unsigned>>& editPrimitivesRef() { return primitives_; }
    const std::vector<std::vector<unsigned>>& getPrimitives() const { return primitives_; }

    /// Recomputes the bounding box from the points (both corners 0 without points).
    void updateBBox();

    /// The corners of the box of the last updateBBox() call.
    void getBBox(Point3& min, Point3& max) const;

    const char* getName() const { return name_.c_str(); }

private:
    std::string name_;
    std::vector<Point3> points_;
    std::vector<std::vector<unsigned>> primitives_;
    Point3 bboxMin_;
    Point3 bboxMax_;
};

} // namespace tvk
