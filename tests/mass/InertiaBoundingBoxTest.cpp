// Inertia from the bounding box: a solid box of unit density, centred on the body origin.
#include "mass/MassTestSupport.h"
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

namespace tvk::test {
namespace {

// makeBoxGeometry with half extent 0.5 gives side 1, so mass 1 and moment 1 · (1 + 1) / 12 = 1/6,
// which makes each inverse moment 6.
TEST(InertiaBoundingBox, UnitCubeHasInverseMomentsSixAndKeepsItsInverseMass)
{
    const auto cube = makeBoxGeometry(Vector3(0.5f), 1);
    Physics world;
    const unsigned index = world.addRigidBody(cube.get(), InertiaTensor::BoundingBox, false, false);
    const RigidBodyState& state = world.getRigidBodySate();
    const Eigen::Matrix3d expected = Eigen::Vector3d(6.0, 6.0, 6.0).asDiagonal();
    // The body's inverse inertia and the stored mass properties must both hold the result.
    EXPECT_EQ(inverseInertiaOf(world, index), expected);
    EXPECT_EQ(toEigen(state.massProperties[index].inverseInertia), expected);
    EXPECT_EQ(state.massProperties[index].mass, 1.0f);
    EXPECT_EQ(state.bodies[index].inverseMass, 1.0f);
}

// The solid box's principal moments m (b² + c²) / 12, wherever the box lies: the model
// reads the box's extents only.
TEST(InertiaBoundingBox, MomentsAreThoseOfASolidBox)
{
    struct Case {
        Point3 low;
        Point3 high;
    };
    // The second box lies far from the origin with size 0.2 × 5 × 0.7, mass 0.7; its moments
    // follow from the size alone.
    for (const Case& c : {Case{Point3(-0.5f, -1.0f, -1.5f), Point3(0.5f, 1.0f, 1.5f)},
                          Case{Point3(2.0f, 3.0f, -7.0f), Point3(2.2f, 8.0f, -6.3f)}}) {
        const Eigen::Vector3d size = toEigen(c.high - c.low);
        const double mass = size.prod();
        const Eigen::Vector3d moments(mass * (size.y() * size.y() + size.z() * size.z()) / 12.0,
                                      mass * (size.x() * size.x() + size.z() * size.z()) / 12.0,
                                      mass * (size.x() * size.x() + size.y() * size.y()) / 12.0);
        TvkGeometry box("box");
        box.editPointsRef() = {c.low, c.high};
        box.updateBBox();
        Physics world;
        world.addRigidBody(&box, InertiaTensor::BoundingBox, false, false);
        EXPECT_PRED_FORMAT3(MatrixNear, inverseInertiaOf(world, 0),
                            Eigen::Matrix3d(moments.cwiseInverse().asDiagonal()), 1e-6);
        // The tolerance scales with the mass because the result is computed in single precision.
        EXPECT_NEAR(world.getRigidBodySate().massProperties[0].mass, mass, 1e-6 * mass);
    }
}

TEST(InertiaBoundingBox, LeavesTheOffDiagonalEntriesAsTheyAre)
{
    const auto cube = makeBoxGeometry(Vector3(0.5f), 1);
    PhysicsProbe world;
    world.addRigidBody(cube.get(), InertiaTensor::BoundingBox, false, false);
    Matrix3& inverseInertia = world.getRigidBodySate().bodies[0].inverseInertiaBody;
    // Off-diagonal values are planted before the model runs again; the model writes only the
    // diagonal, so they must survive.
    inverseInertia.setElem(0, 1, 0.25f).setElem(2, 1, -0.5f);
    // PhysicsProbe exposes the model call, which is rerun here on a body already added.
    world.computeInertiaTensorBoundingBox(*cube, 0);

    Eigen::Matrix3d expected = Eigen::Vector3d(6.0, 6.0, 6.0).asDiagonal();
    expected(1, 0) = 0.25;
    expected(1, 2) = -0.5;
    EXPECT_EQ(inverseInertiaOf(world, 0), expected);
    EXPECT_EQ(toEigen(world.getRigidBodySate().massProperties[0].inverseInertia), expected);
}

TEST(InertiaBoundingBox, FlatBoxKeepsTheDefaultsAndSaysSo)
{
    auto plate = makeSphereTreeGeometry({{Point3(0.0f), 1.0f}}, "plate");
    // Both points have y = 0, so the box has zero height and zero volume, leaving no mass to take.
    plate->editPointsRef() = {Point3(-1.0f, 0.0f, -1.0f), Point3(1.0f, 0.0f, 1.0f)};
    plate->updateBBox();
    Physics world;
    testing::internal::CaptureStderr();
    const unsigned index = world.addRigidBody(plate.get(), InertiaTensor::BoundingBox, false, false);
    // One stderr line must name the geometry and the bounding-box model, and the body keeps its
    // default mass and inertia.
    expectOneLineNaming(testing::internal::GetCapturedStderr(), "plate", "bounding-box");
    expectDefaultMassProperties(world, index);
}

} // namespace
} // namespace tvk::test
