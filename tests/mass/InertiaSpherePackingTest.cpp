// Mass and inertia of a packing of solid spheres read from the file the geometry names.
#include "mass/MassTestSupport.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

#include <string>

namespace tvk::test {
namespace {

// 4/3 π in single precision, widened: a sphere's volume over r³.
constexpr double SphereVolumeFactor = 4.1887903296220665;

// A world with one body whose geometry is named by `path`, added with `model`.
class SpherePackingTest : public testing::Test {
protected:
    unsigned add(const std::string& path, InertiaTensor model = InertiaTensor::SpherePacking)
    {
        geometry = makeSphereTreeGeometry({{Point3(0.0f), 1.0f}}, path.c_str());
        return world.addRigidBody(geometry.get(), model, false, false);
    }

    const RigidBody& body(unsigned index) { return world.getRigidBodySate().bodies[index]; }
    const MassProperties& massProperties(unsigned index)
    {
        return world.getRigidBodySate().massProperties[index];
    }

    std::unique_ptr<TvkGeometry> geometry;
    Physics world;
};

TEST_F(SpherePackingTest, OneSphereAtTheOriginHasItsOwnMoment)
{
    const TempFile file("0 0 0 1\n");
    const unsigned index = add(file.path());
    const auto mass = static_cast<float>(SphereVolumeFactor);
    EXPECT_EQ(massProperties(index).mass, mass);
    EXPECT_EQ(body(index).inverseMass, 1.0f / mass);
    EXPECT_PRED_FORMAT3(MatrixNear, inverseInertiaOf(world, index),
                        Eigen::Matrix3d(Eigen::Matrix3d::Identity() / (0.4 * mass)), 1e-6);
    EXPECT_EQ(toEigen(massProperties(index).inverseInertia), inverseInertiaOf(world, index));
}

// Two spheres of radius 0.5 at (±1, 0, 0): their own moments plus, about y and z, the
// parallel-axis terms m · 1².
TEST_F(SpherePackingTest, TwoSpheresAddTheirParallelAxisTerms)
{
    const TempFile file("1 0 0 0.5\n-1 0 0 0.5\n");
    const unsigned index = add(file.path());
    const double m = static_cast<float>(0.5 * SphereVolumeFactor * 0.5 * 0.5);
    const double own = 0.4 * m * 0.25;
    const Eigen::Vector3d moments(2.0 * own, 2.0 * (m + own), 2.0 * (m + own));
    EXPECT_FLOAT_EQ(massProperties(index).mass, float(2.0 * m));
    EXPECT_FLOAT_EQ(body(index).inverseMass, float(1.0 / (2.0 * m)));
    EXPECT_PRED_FORMAT3(MatrixNear, inverseInertiaOf(world, index),
                        Eigen::Matrix3d(moments.cwiseInverse().asDiagonal()), 1e-6);
}

// Off-centre spheres make products of inertia: −m x y and so on.
TEST_F(SpherePackingTest, OffCentreSpheresGiveProductsOfInertia)
{
    const TempFile file("0.5 -1 2 0.25\n-1 0.75 0.5 0.5\n0 0 -1 0.125\n");
    const unsigned index = add(file.path());
    Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
    const double spheres[3][4] = {{0.5, -1, 2, 0.25}, {-1, 0.75, 0.5, 0.5}, {0, 0, -1, 0.125}};
    for (const auto& s : spheres) {
        const Eigen::Vector3d p(s[0], s[1], s[2]);
        const double m = 4.0 / 3.0 * M_PI * s[3] * s[3] * s[3];
        inertia += m * (p.squaredNorm() * Eigen::Matrix3d::Identity() - p * p.transpose()) +
                   0.4 * m * s[3] * s[3] * Eigen::Matrix3d::Identity();
    }
    EXPECT_PRED_FORMAT3(MatrixNear, inverseInertiaOf(world, index), inertia.inverse(), 1e-5);
}

// Comments, "File " lines, blank lines, the ignored trailing fields and lines beyond 2047
// characters change nothing: the result is bit for bit that of the bare sphere lines.
TEST_F(SpherePackingTest, LinesWithoutSpheresAndTrailingFieldsChangeNothing)
{
    const TempFile bare("1 0 0 0.5\n-1 0.5 0 0.25\n");
    std::string trailing;
    for (int group = 0; group < 3; ++group) {
        trailing += " 4 1 2 3 4 5 6 7 8 9";
    }
    const TempFile decorated("# packing of two spheres\n"
                             "File two.obj\n"
                             "\n"
                             "#" + std::string(3000, '=') + "\n"
                             "1 0 0 0.5" + trailing + "\n"
                             "   \n"
                             "-1 0.5 0 0.25" + std::string(2100, ' ') + "\n");
    const unsigned plain = add(bare.path());
    const auto plainGeometry = std::move(geometry);
    const unsigned fancy = add(decorated.path());
    EXPECT_EQ(massProperties(fancy).mass, massProperties(plain).mass);
    EXPECT_EQ(body(fancy).inverseMass, body(plain).inverseMass);
    EXPECT_EQ(inverseInertiaOf(world, fancy), inverseInertiaOf(world, plain));
}

TEST_F(SpherePackingTest, FileThatCannotBeReadLeavesTheDefaultsAndSaysSo)
{
    const std::string path = testing::TempDir() + "tvk-mass-no-such-file.sph";
    testing::internal::CaptureStdout();
    const unsigned index = add(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not read " + path + "\n");
    expectDefaultMassProperties(world, index);
}

TEST_F(SpherePackingTest, FileWithoutSpheresLeavesTheDefaultsAndSaysSo)
{
    const TempFile file("# nothing but a comment\nFile empty.obj\n\n");
    testing::internal::CaptureStderr();
    const unsigned index = add(file.path());
    expectOneLineNaming(testing::internal::GetCapturedStderr(), file.path(), "sphere-packing");
    expectDefaultMassProperties(world, index);
}

// The loader names its geometry by the file, so the inertia model reads the same spheres;
// every model value other than the mesh and the box selects this model.
TEST_F(SpherePackingTest, LoadedGeometryTakesItsMassFromItsOwnFile)
{
    const TempFile file("1 0 0 0.5\n-1 0 0 0.5\n0 2 0 1\n");
    const auto loaded = loadSpherePackingGeometry(file.path());
    const unsigned index = world.addRigidBody(loaded.get(), static_cast<InertiaTensor>(7), false, false);
    const double expected = SphereVolumeFactor * (0.125 + 0.125 + 1.0);
    EXPECT_NEAR(massProperties(index).mass, expected, 1e-6 * expected);
}

} // namespace
} // namespace tvk::test
