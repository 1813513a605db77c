// Geometries as bytes: every builder's geometry comes back node for node, and damaged records
// (above all sphere trees that are no trees) are refused at the byte at fault.
#include "support/TestScenes.h"

#include <tvk/tolvek/GeometryBytes.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tvk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Node = ExtraData_SphereTree::StoredNode;

// Compares two geometries field by field: name, each coordinate of each point, primitives, whether
// both have a sphere tree, and then the stored nodes byte for byte with memcmp, so centres, radii
// and child slots must match bit for bit (0.0 and -0.0 would differ), and finally the leaf counts.
void expectSameGeometry(const TvkGeometry& a, const TvkGeometry& b)
{
    EXPECT_STREQ(a.getName(), b.getName());
    ASSERT_EQ(a.getPoints().size(), b.getPoints().size());
    for (std::size_t i = 0; i < a.getPoints().size(); ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(a.getPoints()[i].getElem(axis), b.getPoints()[i].getElem(axis));
        }
    }
    EXPECT_EQ(a.getPrimitives(), b.getPrimitives());
    ASSERT_EQ(a.getSphereTree() == nullptr, b.getSphereTree() == nullptr);
    if (a.getSphereTree() == nullptr) {
        return;
    }
    const std::vector<Node> x = a.getSphereTree()->getStoredNodes();
    const std::vector<Node> y = b.getSphereTree()->getStoredNodes();
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(std::memcmp(&x[i], &y[i], sizeof(Node)), 0) << "node " << i;
    }
    EXPECT_EQ(a.getSphereTree()->getLeafCount(), b.getSphereTree()->getLeafCount());
}

TEST(GeometryBytes, EveryKindOfGeometryComesBackNodeForNode)
{
    test::Random random(7);
    std::unique_ptr<TvkGeometry> geometries[] = {
        makeBoxGeometry(Vector3(0.5f, 0.2f, 0.3f), 6, "box"),
        makeSphereGeometry(0.7f, 5),
        test::geometryOf(test::randomSpheres(random, 300, 2.0f, 0.01f, 0.2f), "random"),
        test::unitSphere(),
        std::make_unique<TvkGeometry>("no tree"),
    };
    for (const auto& geometry : geometries) {
        // Each geometry is saved, loaded and saved again; equal bytes the second time show loading
        // loses nothing the format records and saving depends only on the geometry. The tree-less
        // geometry takes the path where the tree comparison returns early.
        const Bytes bytes = saveGeometry(*geometry);
        const std::unique_ptr<TvkGeometry> loaded = loadGeometry(bytes.data(), bytes.size());
        SCOPED_TRACE(geometry->getName());
        expectSameGeometry(*geometry, *loaded);
        EXPECT_EQ(saveGeometry(*loaded), bytes);
    }
}

// A node list that is not a sphere tree is refused naming the node at fault.
TEST(GeometryBytes, StoredNodesMustFormATree)
{
    // Builds a stored node on the x axis; children fill slots from 0 in the order given, and slots
    // not listed keep the Node's default.
    const auto node = [](float x, float radius, std::initializer_list<std::int32_t> children) {
        Node n;
        n.center = Point3(x, 0.0f, 0.0f);
        n.radius = radius;
        int slot = 0;
        for (std::int32_t child : children) {
            n.children[slot++] = child;
        }
        return n;
    };
    const struct {
        const char* name;
        std::vector<Node> nodes;
        const char* message;
    } cases[] = {
        {"sound", {node(0, 2, {1, 2}), node(-1, 1, {}), node(1, 1, {})}, nullptr},
        {"child outside", {node(0, 2, {1, 3}), node(-1, 1, {}), node(1, 1, {})}, "node 0 names child 3"},
        {"child before its parent", {node(0, 2, {1}), node(0, 2, {0})}, "node 1 names child 0"},
        {"two parents", {node(0, 2, {1, 2}), node(0, 2, {2}), node(0, 1, {})}, "node 2 is the child of two nodes"},
        {"no parent", {node(0, 2, {1}), node(0, 1, {}), node(0, 1, {})}, "node 2 is the child of no node"},
        {"gap between children", {node(0, 2, {-1, 1}), node(0, 1, {})}, "node 0 has a child in slot 1 after an empty slot"},
        {"none written otherwise", {node(0, 2, {-2}), node(0, 1, {})}, "node 0 has child -2 in slot 0"},
        {"leaf outside its ancestor", {node(0, 1, {1}), node(0.5f, 1, {})}, "node 0 does not enclose leaf 1"},
        {"radius below zero", {node(0, -1, {})}, "sphere 0 needs a finite centre"},
        {"centre not finite", {node(NAN, 1, {})}, "sphere 0 needs a finite centre"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the sound case is accepted: a root whose two children are leaves, giving two
        // leaves.
        if (c.message == nullptr) {
            ExtraData_SphereTree tree(c.nodes);
            EXPECT_EQ(tree.getLeafCount(), 2u);
            continue;
        }
        try {
            ExtraData_SphereTree tree(c.nodes);
            ADD_FAILURE() << "accepted";
        } catch (const XCollision& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }

    // A chain deeper than the limit: each node the only child of the one before.
    std::vector<Node> chain;
    // Pushes MaxStoredDepth + 1 nodes, each naming the next as its only child; the last is then
    // made a leaf, so this chain is refused, while one node fewer is accepted, making
    // MaxStoredDepth nodes the longest chain allowed.
    for (int level = 0; level <= ExtraData_SphereTree::MaxStoredDepth; ++level) {
        chain.push_back(node(0, 1, {level + 1}));
    }
    chain.back().children[0] = -1;
    EXPECT_THROW(ExtraData_SphereTree{chain}, XCollision);
    chain.pop_back();
    chain.back().children[0] = -1;
    EXPECT_NO_THROW(ExtraData_SphereTree{chain});
}

// Rewrites the trailing 8-byte checksum over all bytes before it, so a damaged field still passes
// the checksum and the loader reaches the check that names the field; bytes must hold at least 8.
Bytes sealed(Bytes bytes)
{
    const std::uint64_t checksum = hashBytes(bytes.data(), bytes.size() - 8);
    std::memcpy(bytes.data() + bytes.size() - 8, &checksum, 8);
    return bytes;
}

TEST(GeometryBytes, DamagedRecordsAreRefusedAtTheByteAtFault)
{
    auto geometry = test::geometryOf({{Point3(-1.0f, 0.0f, 0.0f), 0.5f}, {Point3(1.0f, 0.0f, 0.0f), 0.5f}}, "two");
    // Two points and one primitive of two vertices give the record the layout the offsets below
    // assume.
    geometry->editPointsRef() = {Point3(-1.5f, -0.5f, -0.5f), Point3(1.5f, 0.5f, 0.5f)};
    geometry->editPrimitivesRef() = {{0, 1}};
    const Bytes bytes = saveGeometry(*geometry);
    // Frame 12, name 8 + 3, points 8 + 2 · 12, primitives 8 + (8 + 2 · 4), nodes 8 + 3 · 32.
    constexpr std::size_t PointsAt = 12 + 11;
    // 23 + 8 + 24 + 8 + 8 = 71: past the point count, both points, the primitive count and the
    // primitive's own 8-byte vertex count to its first vertex; the node list starts 8 bytes later,
    // at 79.
    constexpr std::size_t FirstVertexAt = PointsAt + 8 + 24 + 8 + 8;
    constexpr std::size_t NodesAt = FirstVertexAt + 8;
    const struct {
        const char* name;
        std::size_t at;
        std::vector<std::uint8_t> value;
        const char* message;
    } cases[] = {
        {"point not finite", PointsAt + 8, {0x00, 0x00, 0xc0, 0x7f}, "byte 31: point 0 of geometry \"two\" is not finite"},
        {"primitive names no point", FirstVertexAt, {9, 0, 0, 0}, "byte 71: primitive 0 of geometry \"two\" names point 9 of 2"},
        {"node count beyond the bytes", NodesAt, {0, 0, 0, 1}, "byte 79: a count of 16777216 sphere tree nodes"},
        {"child outside", NodesAt + 8 + 16, {7, 0, 0, 0}, "byte 79: the sphere tree of geometry \"two\": ExtraData_SphereTree: node 0 names child 7"},
        {"zero byte in the name", 12 + 8 + 1, {0}, "byte 20: the geometry's name holds a zero byte"},
    };
    // A value inside a field is reported at that field (the point at 31, the vertex at 71), but a
    // bad child at 103, 8 + 16 bytes into the node list, is reported at the list's start, 79, and
    // a zero at 21 at the name's start, 20.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = bytes;
        std::copy(c.value.begin(), c.value.end(), damaged.begin() + static_cast<std::ptrdiff_t>(c.at));
        damaged = sealed(damaged);
        try {
            loadGeometry(damaged.data(), damaged.size());
            ADD_FAILURE() << "loaded";
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(GeometryBytes, BrokenGeometriesAreWrittenAsTheyAreAndRefusedWhenRead)
{
    auto geometry = test::unitSphere();
    geometry->editPointsRef() = {Point3(-1.0f), Point3(1.0f)};
    geometry->editPrimitivesRef() = {{0, 5}};
    // Saving does not check the geometry: a primitive naming point 5 of 2 is written, and only
    // loading refuses it; the same holds for an infinite coordinate once the primitives are
    // cleared.
    Bytes bytes = saveGeometry(*geometry);
    EXPECT_THROW(loadGeometry(bytes.data(), bytes.size()), FormatError);
    geometry->editPrimitivesRef().clear();
    geometry->editPointsRef()[0] = Point3(0.0f, INFINITY, 0.0f);
    bytes = saveGeometry(*geometry);
    EXPECT_THROW(loadGeometry(bytes.data(), bytes.size()), FormatError);
}

} // namespace
} // namespace tvk
