// Wavefront OBJ meshes as geometries: faces as written, indices checked, interiors filled.
#include "support/FileFaults.h"
#include "support/TreeLeaves.h"

#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace tvk::test {
namespace {

// The cube [−0.5, 0.5]³: vertex i + 1 lies on the high side along x, y, z for the bits 1,
// 2, 4 of i.
const char* const CubeVertices = "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv -0.5 0.5 -0.5\n"
                                 "v 0.5 0.5 -0.5\nv -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\n"
                                 "v -0.5 0.5 0.5\nv 0.5 0.5 0.5\n";
const std::vector<std::vector<unsigned>> CubeQuads = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                            {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};

std::set<Xyz> leafCentres(const TvkGeometry& geometry)
{
    std::set<Xyz> centres;
    for (const auto& leaf : sortedLeaves(geometry)) {
        centres.insert(xyz(leaf.center));
    }
    return centres;
}

class ObjLoaderTest : public testing::Test {
protected:
    std::unique_ptr<TvkGeometry> load(const std::string& content, unsigned cells)
    {
        return loadObjGeometry(directory.write("mesh.obj", content), cells);
    }

    TempDirectory directory;
};

// The same cube, its faces spelt in each way the format allows, among statements that
// the loader ignores.
TEST_F(ObjLoaderTest, KeepsFacesAsWrittenInEverySpelling)
{
    const std::string faceSpellings[] = {
        "f 1 5 7 3\nf 2 4 8 6\nf 1 2 6 5\nf 3 7 8 4\nf 1 3 4 2\nf 5 6 8 7\n",
        "f 1/1 5/2 7/3 3/4\nf 2/1 4/2 8/3 6/4\nf 1/1 2/2 6/3 5/4\n"
        "f 3/1 7/2 8/3 4/4\nf 1/1 3/2 4/3 2/4\nf 5/1 6/2 8/3 7/4\n",
        "f 1//1 5//1 7//1 3//1\nf 2/1/1 4/2/1 8/3/1 6/4/1\nf 1 2 6 5\n"
        "f 3 7 8 4\nf 1 3 4 2\nf 5 6 8 7\n",
        "f -8 -4 -2 -6\nf -7 -5 -1 -3\nf -8 -7 -3 -4\nf -6 -2 -1 -5\nf -8 -6 -5 -7\n"
        "f -4 -3 -1 -2\n",
    };
    const std::string ignored = "# a cube\nmtllib cube.mtl\no cube\ng sides\ns 1\nusemtl grey\n"
                                "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n";
    for (const std::string& faces : faceSpellings) {
        const auto geometry = load(ignored + CubeVertices + faces, 2);
        EXPECT_EQ(geometry->getPrimitives(), CubeQuads) << faces;
        ASSERT_EQ(geometry->getPoints().size(), 8u);
        EXPECT_EQ(xyz(geometry->getPoints()[6]), (Xyz{-0.5f, 0.5f, 0.5f}));
    }
}

TEST_F(ObjLoaderTest, NamesTheGeometryByThePathAndFillsTheCube)
{
    const std::string path = directory.write(
        "cube.obj", std::string(CubeVertices) +
                        "f 1 5 7 3\nf 2 4 8 6\nf 1 2 6 5\nf 3 7 8 4\nf 1 3 4 2\nf 5 6 8 7\n");
    const auto geometry = loadObjGeometry(path, 2);
    EXPECT_STREQ(geometry->getName(), path.c_str());
    Point3 low;
    Point3 high;
    geometry->getBBox(low, high);
    EXPECT_EQ(xyz(low), (Xyz{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(xyz(high), (Xyz{0.5f, 0.5f, 0.5f}));

    // Two cells per side: the rows run through the diagonals of the side faces' quads.
    std::set<Xyz> expected;
    for (float x : {-0.25f, 0.25f}) {
        for (float y : {-0.25f, 0.25f}) {
            for (float z : {-0.25f, 0.25f}) {
                expected.insert({x, y, z});
            }
        }
    }
    EXPECT_EQ(leafCentres(*geometry), expected);
    for (const auto& leaf : sortedLeaves(*geometry)) {
        EXPECT_EQ(leaf.radius, 0.25f);
    }
}

// An L-shaped prism, not convex, whose end faces are hexagons.
TEST_F(ObjLoaderTest, FillsExactlyTheCellsInsideANonConvexMesh)
{
    const std::string lPrism = "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\n"
                               "v 0 0 1\nv 2 0 1\nv 2 1 1\nv 1 1 1\nv 1 2 1\nv 0 2 1\n"
                               "f 1 6 5 4 3 2\nf 7 8 9 10 11 12\n"
                               "f 1 2 8 7\nf 2 3 9 8\nf 3 4 10 9\nf 4 5 11 10\nf 5 6 12 11\n"
                               "f 6 1 7 12\n";
    const auto geometry = load(lPrism, 4);
    std::set<Xyz> expected;
    for (float x : {0.25f, 0.75f, 1.25f, 1.75f}) {
        for (float y : {0.25f, 0.75f, 1.25f, 1.75f}) {
            for (float z : {0.25f, 0.75f}) {
                if (x < 1.0f || y < 1.0f) {
                    expected.insert({x, y, z});
                }
            }
        }
    }
    EXPECT_EQ(leafCentres(*geometry), expected);
}

// The octahedron |x| + |y| + |z| ≤ 1 on a grid of three cells per side: the middle row
// runs through the two vertices on the x axis, the rows beside it along projected edges.
TEST_F(ObjLoaderTest, RowsThroughVerticesAndEdgesCountEachCrossingOnce)
{
    std::string octahedron = "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n";
    // Faces of the octant (sx, sy, sz) with outward orientation.
    for (int sx : {1, -1}) {
        for (int sy : {1, -1}) {
            for (int sz : {1, -1}) {
                const int a = sx > 0 ? 1 : 2;
                const int b = sy > 0 ? 3 : 4;
                const int c = sz > 0 ? 5 : 6;
                const bool flip = sx * sy * sz < 0;
                octahedron += "f " + std::to_string(a) + " " + std::to_string(flip ? c : b) +
                              " " + std::to_string(flip ? b : c) + "\n";
            }
        }
    }
    const auto geometry = load(octahedron, 3);
    const auto leaves = sortedLeaves(*geometry);
    ASSERT_EQ(leaves.size(), 7u); // the middle cell and its six face neighbours
    for (const auto& leaf : leaves) {
        const float distance = std::abs(leaf.center.getX()) + std::abs(leaf.center.getY()) +
                               std::abs(leaf.center.getZ());
        EXPECT_LT(distance, 0.7f);
        EXPECT_FLOAT_EQ(leaf.radius, 1.0f / 3.0f);
    }
}

TEST_F(ObjLoaderTest, MeshWithoutInteriorCellsGetsOneBoundingSphere)
{
    // One triangle encloses nothing.
    const auto geometry = load("v 0 0 0\nv 2 0 0\nv 0 2 0\nf 1 2 3\n", 8);
    const auto leaves = sortedLeaves(*geometry);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(xyz(leaves[0].center), (Xyz{1.0f, 1.0f, 0.0f}));
    EXPECT_FLOAT_EQ(leaves[0].radius, std::sqrt(2.0f));
}

class ObjLoaderFaults : public testing::TestWithParam<FileFault> {};

TEST_P(ObjLoaderFaults, AreReportedWithPathAndLine)
{
    expectFileFault(GetParam(), "bad.obj", [](const std::string& path) { loadObjGeometry(path, 4); });
}

#define TRIANGLE "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
INSTANTIATE_TEST_SUITE_P(
    Files, ObjLoaderFaults,
    testing::Values(FileFault{TRIANGLE "f 1 2 4\n", ":4: ", "index 4 names no vertex"},
                    FileFault{TRIANGLE "f 1 2 3\nf 1 2 0\n", ":5: ", "index 0 names no vertex"},
                    FileFault{TRIANGLE "f -4 1 2\n", ":4: ", "index -4 names no vertex"},
                    FileFault{"f 1 2 4\n" TRIANGLE, ":1: ", "index 4 names no vertex (the file has 3)"},
                    FileFault{TRIANGLE "f 1 2\n", ":4: ", "three vertices"},
                    FileFault{"v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n", ":2: ", "not finite"},
                    FileFault{TRIANGLE, ": ", "no face"},
                    FileFault{"# empty\n", ": ", "no face"},
                    // Line breaks as the format allows: "\r\n" and a lone "\r".
                    FileFault{"v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\n\r\nf 1 2 9\r\n", ":5: ", "9"},
                    FileFault{"v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 9", ":4: ", "9"},
                    FileFault{nullptr, ": ", "cannot open the file"}));
#undef TRIANGLE

TEST_F(ObjLoaderTest, RejectsGridsOutOfRange)
{
    const std::string path = directory.write("cube.obj", std::string(CubeVertices) + "f 1 2 3\n");
    EXPECT_THROW(loadObjGeometry(path, 0), XCollision);
    EXPECT_THROW(loadObjGeometry(path, MaxCellsPerSide + 1), XCollision);
    EXPECT_NO_THROW(loadObjGeometry(path, MaxCellsPerSide));
}

} // namespace
} // namespace tvk::test
