// The record of a geometry, and the file of one geometry.
#include <tvk/tolvek/GeometryBytes.h>
#include <tvk/tolvek/SphereTree.h>
#include <tvk/tolvek/TvkGeometry.h>
#include <tvk/tolvek/XCollision.h>

#include <cmath>
#include <string>

namespace tvk {
namespace {

// The frame that saveGeometry writes and loadGeometry expects around exactly one geometry record,
// with GeometryFileVersion.
constexpr FrameName GeometryFrame{{'T', 'V', 'K', 'G', 'E', 'O', 'M', '1'}};
// Three f32 coordinates per point; also used to step back from the reader's position to the start
// of a point that fails.
constexpr std::size_t PointBytes = 12;
// Four f32 values (centre and radius) and four i32 child indices per stored sphere-tree node.
constexpr std::size_t NodeBytes = 32;

bool isFinite(const Point3& p)
{
    return std::isfinite(p.getX()) && std::isfinite(p.getY()) && std::isfinite(p.getZ());
}

} // namespace

void writeGeometry(ByteWriter& out, const TvkGeometry& geometry)
{
    // The record is the name, the points, the primitives and the sphere-tree nodes, in the same
    // order that readGeometry reads them.
    out.text(geometry.getName());
    const std::vector<Point3>& points = geometry.getPoints();
    out.count(points.size());
    for (const Point3& point : points) {
        out.f32(point.getX());
        out.f32(point.getY());
        out.f32(point.getZ());
    }
    const std::vector<std::vector<unsigned>>& primitives = geometry.getPrimitives();
    out.count(primitives.size());
    for (const std::vector<unsigned>& primitive : primitives) {
        out.count(primitive.size());
        for (unsigned vertex : primitive) {
            out.u32(vertex);
        }
    }
    // A geometry without a sphere tree writes a node count of 0, which readGeometry reads back as
    // no extra data.
    const ExtraData_SphereTree* tree = geometry.getSphereTree();
    const std::vector<ExtraData_SphereTree::StoredNode> nodes =
        tree != nullptr ? tree->getStoredNodes() : std::vector<ExtraData_SphereTree::StoredNode>{};
    out.count(nodes.size());
    for (const ExtraData_SphereTree::StoredNode& node : nodes) {
        out.f32(node.center.getX());
        out.f32(node.center.getY());
        out.f32(node.center.getZ());
        out.f32(node.radius);
        for (std::int32_t child : node.children) {
            out.i32(child);
        }
    }
}

std::unique_ptr<TvkGeometry> readGeometry(ByteReader& in)
{
    auto geometry = std::make_unique<TvkGeometry>(in.text("the geometry's name"));
    std::vector<Point3>& points = geometry->editPointsRef();
    points.resize(in.count(PointBytes, "points"));
    for (std::size_t i = 0; i < points.size(); ++i) {
        float xyz[3];
        in.f32s(xyz, 3);
        points[i] = Point3(xyz[0], xyz[1], xyz[2]);
        if (!isFinite(points[i])) {
            // The point has already been read, so the error position steps back 12 bytes to its
            // first coordinate.
            in.failAt(in.position() - PointBytes, "point " + std::to_string(i) + " of geometry \"" +
                                                      geometry->getName() + "\" is not finite");
        }
    }
    std::vector<std::vector<unsigned>>& primitives = geometry->editPrimitivesRef();
    // Each primitive takes at least its own u64 vertex count (8 bytes); each vertex is a u32 (4
    // bytes).
    primitives.resize(in.count(8, "primitives"));
    for (std::size_t i = 0; i < primitives.size(); ++i) {
        primitives[i].resize(in.count(4, "primitive vertices"));
        for (unsigned& vertex : primitives[i]) {
            vertex = in.u32();
            // Every vertex must index an existing point: with 3 points, index 3 is refused, and
            // the error points back at that u32.
            if (vertex >= points.size()) {
                in.failAt(in.position() - 4, "primitive " + std::to_string(i) + " of geometry \"" +
                                                 geometry->getName() + "\" names point " + std::to_string(vertex) +
                                                 " of " + std::to_string(points.size()));
            }
        }
    }
    // The box is computed once all points are in, since readGeometry fills them through the edit
    // reference.
    geometry->updateBBox();

    // Kept so that a refusal by the sphere-tree constructor is reported at the start of the tree
    // section rather than at its end.
    const std::size_t treeAt = in.position();
    std::vector<ExtraData_SphereTree::StoredNode> nodes(in.count(NodeBytes, "sphere tree nodes"));
    for (ExtraData_SphereTree::StoredNode& node : nodes) {
        float sphere[4];
        in.f32s(sphere, 4);
        node.center = Point3(sphere[0], sphere[1], sphere[2]);
        node.radius = sphere[3];
        for (std::int32_t& child : node.children) {
            child = in.i32();
        }
    }
    // An empty node list means no tree; the stored-node constructor would throw on it.
    if (!nodes.empty()) {
        try {
            // The constructor checks the node structure (children only after their parent, one
            // parent each, limited depth, inner spheres enclosing their leaves); its XCollision is
            // turned into a reader failure here.
            geometry->setExtraData(new ExtraData_SphereTree(nodes));
        } catch (const XCollision& error) {
            in.failAt(treeAt, "the sphere tree of geometry \"" + std::string(geometry->getName()) +
                                  "\": " + error.what());
        }
    }
    return geometry;
}

std::vector<std::uint8_t> saveGeometry(const TvkGeometry& geometry)
{
    ByteWriter out;
    out.beginFrame(GeometryFrame, GeometryFileVersion);
    writeGeometry(out, geometry);
    out.endFrame();
    return out.take();
}

std::unique_ptr<TvkGeometry> loadGeometry(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size, "tvk::loadGeometry");
    in.openFrame(GeometryFrame, GeometryFileVersion, "geometry bytes");
    std::unique_ptr<TvkGeometry> geometry = readGeometry(in);
    // The file holds one geometry and nothing after it.
    in.expectEnd();
    return geometry;
}

} // namespace tvk
