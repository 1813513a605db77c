// Sphere-packing files as geometries.
#include "support/FileFaults.h"
#include "support/TreeLeaves.h"

#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <string>

namespace tvk::test {
namespace {

TEST(SpherePackingLoader, MakesTheFilesSpheresTheLeavesOfAGeometryNamedByThePath)
{
    TempDirectory directory;
    // Comment, File and blank lines are skipped, and numbers after the first four on a sphere line
    // are ignored.
    const std::string path = directory.write(
        "two.sph", "# two spheres\n"
                   "File two.obj\n"
                   "\n"
                   "1 0 0 0.5 3 1 2 3 4 5 6 7 8 9\n"
                   "-1 0.25 0 0.75\n");
    const auto geometry = loadSpherePackingGeometry(path);

    EXPECT_STREQ(geometry->getName(), path.c_str());
    EXPECT_TRUE(geometry->getPrimitives().empty());
    const auto leaves = sortedLeaves(*geometry);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(xyz(leaves[0].center), (Xyz{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(leaves[0].radius, 0.5f);
    EXPECT_EQ(xyz(leaves[1].center), (Xyz{-1.0f, 0.25f, 0.0f}));
    EXPECT_EQ(leaves[1].radius, 0.75f);

    // The points are the corners of the spheres' bounding box.
    Point3 low;
    Point3 high;
    geometry->getBBox(low, high);
    // The union of the spheres' boxes: x from -1 - 0.75 to 1 + 0.5, y from 0 - 0.5 to 0.25 + 0.75,
    // z from -0.75 to 0.75.
    EXPECT_EQ(xyz(low), (Xyz{-1.75f, -0.5f, -0.75f}));
    EXPECT_EQ(xyz(high), (Xyz{1.5f, 1.0f, 0.75f}));
    ASSERT_EQ(geometry->getPoints().size(), 8u);
    for (const Point3& corner : geometry->getPoints()) {
        for (int axis = 0; axis < 3; ++axis) {
            const float value = corner.getElem(axis);
            EXPECT_TRUE(value == low.getElem(axis) || value == high.getElem(axis));
        }
    }
}

TEST(SpherePackingLoader, ReadsLinesOfAnyLength)
{
    TempDirectory directory;
    const std::string path = directory.write(
        "long.sph", "#" + std::string(4000, '-') + "\n0 0 0 1" + std::string(4000, ' ') +
                        "\n2 0 0 1\n");
    EXPECT_EQ(sortedLeaves(*loadSpherePackingGeometry(path)).size(), 2u);
}

class SpherePackingLoaderFaults : public testing::TestWithParam<FileFault> {};

TEST_P(SpherePackingLoaderFaults, AreReportedWithPathAndLine)
{
    expectFileFault(GetParam(), "bad.sph", loadSpherePackingGeometry);
}

// Line numbers count blank and comment lines, as the radius case expecting ":3: " shows; a line
// led by a word is not a comment, so it must give four numbers; faults about the whole file, such
// as no sphere or a file that cannot be opened, carry only the path.
INSTANTIATE_TEST_SUITE_P(
    Files, SpherePackingLoaderFaults,
    testing::Values(FileFault{"0 0 0 1\n1 2 3\n", ":2: ", "four numbers"},
                    FileFault{"# comment\nsphere 1 2 3 4\n", ":2: ", "four numbers"},
                    FileFault{"0 0 0 1\n\n0 0 0 0\n", ":3: ", "radius"},
                    FileFault{"0 0 0 -1\n", ":1: ", "radius"},
                    FileFault{"0 0 0 inf\n", ":1: ", "radius"},
                    FileFault{"0 nan 0 1\n", ":1: ", "centre"},
                    FileFault{"# only a comment\nFile x.obj\n", ": ", "no sphere"},
                    FileFault{"", ": ", "no sphere"},
                    FileFault{nullptr, ": ", "cannot open the file"}));

} // namespace
} // namespace tvk::test
