// tolvek.Geometry: the collision library's geometries, their loaders and builders.
#include "Bindings.h"
#include "Serialization.h"

#include <pybind11/stl.h>

#include <cstring>

namespace tvkpy {
namespace {

using namespace pybind11::literals;

// Moves a library-made geometry from sole ownership into the shared holder the Geometry class
// uses, so the factory methods below can hand it to Python.
GeometryPtr owned(std::unique_ptr<tvk::TvkGeometry> geometry)
{
    return GeometryPtr(std::move(geometry));
}

// Builds a geometry in an order that matters: points are copied first because the primitive check
// compares each vertex with out.size(), the bounding box is updated only once the points are in,
// and the sphere tree is built last from the leaf rows. Every ValueError is thrown before anything
// is returned, so a bad call gives Python no partial geometry.
GeometryPtr fromArrays(const py::object& pointsIn, const std::vector<std::vector<unsigned>>& primitives,
                       const py::object& spheresIn, const std::string& name)
{
    // forcecast converts float64 or integer input to float32 and c_style makes it contiguous;
    // ensure yields a null handle when no conversion is possible, which the first test catches. An
    // (8, 2) array or a scalar fails with ValueError.
    const auto points = py::array_t<float, py::array::forcecast | py::array::c_style>::ensure(pointsIn);
    if (!points || points.ndim() != 2 || points.shape(1) != 3) {
        throw py::value_error("points must be an array of shape (n, 3)");
    }
    const auto spheres = py::array_t<float, py::array::forcecast | py::array::c_style>::ensure(spheresIn);
    // At least one sphere row is required, so the tree always has a leaf; points and primitives
    // may be empty.
    if (!spheres || spheres.ndim() != 2 || spheres.shape(1) != 4 || spheres.shape(0) == 0) {
        throw py::value_error("spheres must be an array of shape (n, 4), n >= 1: center x, y, z and radius");
    }
    auto geometry = std::make_shared<tvk::TvkGeometry>(name);
    auto& out = geometry->editPointsRef();
    for (py::ssize_t i = 0; i < points.shape(0); ++i) {
        out.emplace_back(points.at(i, 0), points.at(i, 1), points.at(i, 2));
    }
    // Every vertex of every polygon must name an existing point: with 8 points, vertex 7 passes
    // and vertex 8 raises. Empty polygons and an empty list pass unchecked.
    for (const auto& primitive : primitives) {
        for (unsigned vertex : primitive) {
            if (vertex >= out.size()) {
                throw py::value_error("primitive vertex " + std::to_string(vertex) +
                                      " names no point (there are " + std::to_string(out.size()) + ")");
            }
        }
    }
    geometry->editPrimitivesRef() = primitives;
    geometry->updateBBox();
    // Each row (x, y, z, r) becomes one leaf; the tree above the leaves is built by the
    // ExtraData_SphereTree constructor.
    std::vector<tvk::ExtraData_SphereTree::Sphere> leaves;
    for (py::ssize_t i = 0; i < spheres.shape(0); ++i) {
        leaves.push_back({tvk::Point3(spheres.at(i, 0), spheres.at(i, 1), spheres.at(i, 2)),
                          spheres.at(i, 3)});
    }
    geometry->setExtraData(new tvk::ExtraData_SphereTree(leaves));
    return geometry;
}

// Shared by the spheres and nodes properties: a geometry without a sphere tree raises ValueError
// there instead of being dereferenced.
const tvk::ExtraData_SphereTree& treeOf(const tvk::TvkGeometry& geometry)
{
    const tvk::ExtraData_SphereTree* tree = geometry.getSphereTree();
    if (tree == nullptr) {
        throw py::value_error("the geometry has no sphere tree");
    }
    return *tree;
}

// Returns the stored nodes as a packed structured array: center (3 float32, bytes 0-11), radius
// (bytes 12-15) and children (4 int32, bytes 16-31), 32 bytes per record. The loop writes raw
// bytes at those offsets, so it relies on that packed layout and on children being four 32-bit
// values.
py::array sphereNodes(const tvk::TvkGeometry& geometry)
{
    const std::vector<tvk::ExtraData_SphereTree::StoredNode> stored = treeOf(geometry).getStoredNodes();
    const py::dtype dtype = py::dtype::from_args(py::dict(
        "names"_a = py::make_tuple("center", "radius", "children"),
        "formats"_a = py::make_tuple("(3,)f4", "f4", "(4,)i4")));
    py::array nodes(dtype, std::vector<py::ssize_t>{py::ssize_t(stored.size())});
    auto* out = static_cast<char*>(nodes.mutable_data());
    for (const tvk::ExtraData_SphereTree::StoredNode& node : stored) {
        const float values[4] = {node.center[0], node.center[1], node.center[2], node.radius};
        std::memcpy(out, values, sizeof(values));
        std::memcpy(out + 16, node.children, sizeof(node.children));
        out += 32;
    }
    return nodes;
}

// The leaf spheres of a tree in depth-first order (children in slot order): the list that
// builds the same tree again.
std::vector<tvk::ExtraData_SphereTree::Sphere> leavesInTreeOrder(const tvk::ExtraData_SphereTree& tree)
{
    const std::vector<tvk::ExtraData_SphereTree::StoredNode> stored = tree.getStoredNodes();
    std::vector<tvk::ExtraData_SphereTree::Sphere> leaves;
    // An explicit stack seeded with the root, node 0. Children are pushed from slot 3 down to slot
    // 0 so slot 0 is popped first: for a root with children 1 and 2, node 2 is pushed, then 1, and
    // the whole subtree of 1 is listed before 2.
    std::vector<std::int32_t> pending{0};
    while (!pending.empty()) {
        const tvk::ExtraData_SphereTree::StoredNode& node = stored[static_cast<std::size_t>(pending.back())];
        pending.pop_back();
        // A node counts as a leaf when its first child slot is negative, -1 standing for no child.
        if (node.children[0] < 0) {
            leaves.push_back({node.center, node.radius});
        }
        for (int slot = 3; slot >= 0; --slot) {
            if (node.children[slot] >= 0) {
                pending.push_back(node.children[slot]);
            }
        }
    }
    return leaves;
}

} // namespace

void bindGeometry(py::module_& m)
{
    py::class_<tvk::TvkGeometry, GeometryPtr> cls(m, "Geometry", R"(A collision geometry: points, polygons over them, a bounding box and a sphere tree.

Geometries are immutable from Python and shared: a World keeps alive every geometry its
rigid bodies use. Coordinates are in the geometry's own frame (m), float32. Make one with
the class methods ``box``, ``sphere``, ``from_obj`` and ``from_sphere_packing``, or from
arrays with ``Geometry(points, primitives, spheres)``. Geometries pickle as versioned bytes.

Errors of the collision library (a file that cannot be read or parsed, an argument out of
range) raise tolvek.CollisionError, a RuntimeError, with the library's message.)");
    // The name is keyword-only; the ValueErrors of fromArrays reach Python unchanged.
    cls.def(py::init(&fromArrays), "points"_a, "primitives"_a, "spheres"_a, py::kw_only(),
            "name"_a = "",
            R"(A geometry from arrays: `points` (n, 3), `primitives` a list of polygons (lists of
point indices, counter-clockwise seen from outside) and `spheres` (m, 4) the leaf spheres
(center x, y, z, radius) of its sphere tree, built by the library's tree builder.)");
    cls.def_static(
        "box",
        [](const py::object& halfExtents, unsigned cells, const std::string& name) {
            // toVector3 converts the Python sequence, given "half_extents" as the argument's
            // label.
            return owned(tvk::makeBoxGeometry(toVector3(halfExtents, "half_extents"), cells, name));
        },
        "half_extents"_a, "cells_per_longest_side"_a, py::kw_only(), "name"_a = "box",
        R"(A box centered on the origin with the given half extents (m): its corners, twelve
outward triangles (so the TRIANGLE_MESH inertia model gives its exact mass) and a sphere tree
filling it with a grid of `cells_per_longest_side` (1-256) cells along its longest side.)");
    cls.def_static(
        "sphere",
        [](float radius, unsigned rings, const std::string& name) {
            return owned(tvk::makeSphereGeometry(radius, rings, name));
        },
        "radius"_a, "surface_rings"_a = 0, py::kw_only(), "name"_a = "sphere",
        R"(A sphere of `radius` (m) centered on the origin, its tree the one sphere. With
`surface_rings` >= 2 it also carries a triangulated surface for the TRIANGLE_MESH inertia
model (volume short of the sphere's by about 4.1 / surface_rings²).)");
    cls.def_static(
        "from_obj",
        [](const std::string& path, unsigned cells) { return owned(tvk::loadObjGeometry(path, cells)); },
        "path"_a, "cells_per_longest_side"_a,
        R"(Reads a closed polygon mesh from a Wavefront OBJ file; its sphere tree fills the
interior with a grid of `cells_per_longest_side` (1-256) cells along the longest side.)");
    cls.def_static(
        "from_sphere_packing",
        [](const std::string& path) { return owned(tvk::loadSpherePackingGeometry(path)); },
        "path"_a,
        R"(Reads a sphere-packing file (one sphere "x y z r" per line). The geometry is named by
the path, so a body made from it with the SPHERE_PACKING inertia model reads its mass from
the same file.)");
    cls.def_property_readonly("name", [](const tvk::TvkGeometry& g) { return std::string(g.getName()); });
    cls.def_property_readonly(
        "points",
        [](py::object self) {
            auto& g = self.cast<tvk::TvkGeometry&>();
            // editPointsRef is used only to reach the data pointer; nothing is written through it.
            auto& points = g.editPointsRef();
            constexpr auto f = py::ssize_t(sizeof(float));
            return makeView(py::dtype::of<float>(), {py::ssize_t(points.size()), 3}, {3 * f, f},
                            points.data(), self, nullptr, false);
        },
        "The points, shape (n, 3) float32: a read-only view.");
    cls.def_property_readonly(
        "primitives", [](const tvk::TvkGeometry& g) { return g.getPrimitives(); },
        "The polygons, each a list of point indices (a copy).");
    cls.def_property_readonly(
        "bbox",
        [](const tvk::TvkGeometry& g) {
            // getBBox fills the two corners; copy3 turns each into a new three-float array owned
            // by Python.
            tvk::Point3 low;
            tvk::Point3 high;
            g.getBBox(low, high);
            return py::make_tuple(copy3(&low[0]), copy3(&high[0]));
        },
        "The corners (low, high) of the points' bounding box (copies).");
    cls.def_property_readonly(
        "spheres",
        [](const tvk::TvkGeometry& g) {
            // Fills a fresh (n, 4) float32 array row by row, columns 0-2 the center and column 3
            // the radius, in the tree's depth-first leaf order rather than storage order.
            const auto leaves = leavesInTreeOrder(treeOf(g));
            py::array_t<float> out({py::ssize_t(leaves.size()), py::ssize_t(4)});
            auto view = out.mutable_unchecked<2>();
            for (std::size_t i = 0; i < leaves.size(); ++i) {
                for (int k = 0; k < 3; ++k) {
                    view(i, k) = leaves[i].center[k];
                }
                view(i, 3) = leaves[i].radius;
            }
            return out;
        },
        R"(The leaf spheres of the sphere tree, shape (n, 4): center x, y, z and radius, in
depth-first order (a copy). Geometry(points, primitives, spheres) with these rebuilds the
same tree.)");
    cls.def_property_readonly(
        "nodes", &sphereNodes,
        R"(The sphere tree's nodes in storage order (the root first, depth first): a structured
copy with fields center (3,), radius and children (4,) (node numbers, -1 for none).)");
    // Pickling and to_bytes share encodeGeometry, and unpickling and from_bytes share
    // decodeGeometry, so both paths use one byte format.
    cls.def(py::pickle([](const tvk::TvkGeometry& g) { return py::bytes(encodeGeometry(g)); },
                       [](const py::bytes& bytes) { return decodeGeometry(bytes); }));
    cls.def("to_bytes", [](const tvk::TvkGeometry& g) { return py::bytes(encodeGeometry(g)); },
            "The geometry as versioned bytes.");
    cls.def_static("from_bytes", [](const py::bytes& bytes) { return decodeGeometry(bytes); },
                   "bytes"_a, "The geometry of to_bytes(); ValueError for bytes that are not one.");
    cls.def("__repr__", [](const tvk::TvkGeometry& g) {
        // Unlike spheres and nodes, repr accepts a missing tree and reports 0 spheres, so printing
        // a geometry never raises on that account.
        const tvk::ExtraData_SphereTree* tree = g.getSphereTree();
        return "<tolvek.Geometry '" + std::string(g.getName()) + "': " +
               std::to_string(g.getPoints().size()) + " points, " +
               std::to_string(g.getPrimitives().size()) + " primitives, " +
               std::to_string(tree != nullptr ? tree->getLeafCount() : 0) + " spheres>";
    });
}

} // namespace tvkpy
