// Mass and inertia of the solid that a closed triangle mesh encloses, about the body origin.
#include "mass/MassTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk::test {
namespace {

// A mesh geometry with these points and triangles.
std::unique_ptr<TvkGeometry> makeMesh(const std::vector<Point3>& points,
                                      const std::vector<std::vector<unsigned>>& triangles,
                                      const char* name = "mesh")
{
    auto mesh = std::make_unique<TvkGeometry>(name);
    mesh->editPointsRef() = points;
    mesh->editPrimitivesRef() = triangles;
    mesh->updateBBox();
    return mesh;
}

// The inertia tensor about the origin of a solid with second moments ∫ r rᵀ dV = `moments`.
Eigen::Matrix3d inertiaFromSecondMoments(const Eigen::Matrix3d& moments)
{
    return moments.trace() * Eigen::Matrix3d::Identity() - moments;
}

struct MeshResult {
    float mass;
    float inverseMass;
    Eigen::Matrix3d inverseInertia;
};

MeshResult addMesh(Physics& world, TvkGeometry& mesh)
{
    const unsigned index = world.addRigidBody(&mesh, InertiaTensor::TriangleMesh, false, false);
    const RigidBodyState& state = world.getRigidBodySate();
    EXPECT_EQ(toEigen(state.massProperties[index].inverseInertia), inverseInertiaOf(world, index));
    return {state.massProperties[index].mass, state.bodies[index].inverseMass,
            inverseInertiaOf(world, index)};
}

TEST(InertiaTriangleMesh, UnitCubeHasUnitMassAndInverseMomentsSix)
{
    const auto cube = makeBoxGeometry(Vector3(0.5f), 1);
    Physics world;
    const MeshResult result = addMesh(world, *cube);
    EXPECT_FLOAT_EQ(result.mass, 1.0f);
    EXPECT_FLOAT_EQ(result.inverseMass, 1.0f);
    EXPECT_PRED_FORMAT3(MatrixNear, result.inverseInertia,
                        Eigen::Matrix3d(Eigen::Vector3d(6.0, 6.0, 6.0).asDiagonal()), 1e-6);
}

// No shift to the centre of mass: moved by t, the cube keeps its mass and gains the
// parallel-axis terms m (|t|² I − t tᵀ).
TEST(InertiaTriangleMesh, TranslatedCubeGainsTheParallelAxisTerms)
{
    const auto cube = makeBoxGeometry(Vector3(0.5f), 1);
    const Vector3 shift(2.0f, -1.0f, 3.0f);
    std::vector<Point3> moved;
    for (const Point3& point : cube->getPoints()) {
        moved.push_back(point + shift);
    }
    const auto mesh = makeMesh(moved, cube->getPrimitives());
    Physics world;
    const MeshResult result = addMesh(world, *mesh);

    const Eigen::Vector3d t = toEigen(shift);
    const Eigen::Matrix3d inertia = Eigen::Matrix3d::Identity() / 6.0 +
                                    (t.squaredNorm() * Eigen::Matrix3d::Identity() - t * t.transpose());
    EXPECT_FLOAT_EQ(result.mass, 1.0f);
    EXPECT_PRED_FORMAT3(MatrixNear, result.inverseInertia, inertia.inverse(), 1e-4);
}

// A tetrahedron with vertices vᵢ has ∫ r rᵀ dV = V / 20 · (Σ vᵢ vᵢᵀ + s sᵀ), s = Σ vᵢ.
TEST(InertiaTriangleMesh, TetrahedronMatchesItsClosedForm)
{
    const std::vector<Point3> vertices = {Point3(0.3f, 0.1f, 0.2f), Point3(1.4f, 0.2f, -0.1f),
                                          Point3(0.5f, 1.3f, 0.4f), Point3(0.2f, 0.4f, 1.5f)};
    std::vector<Eigen::Vector3d> v;
    for (const Point3& vertex : vertices) {
        v.push_back(toEigen(Vector3(vertex)));
    }
    // Each face without vertex i, ordered so that its normal points away from vertex i.
    std::vector<std::vector<unsigned>> faces;
    for (unsigned i = 0; i < 4; ++i) {
        std::vector<unsigned> face;
        for (unsigned j = 0; j < 4; ++j) {
            if (j != i) {
                face.push_back(j);
            }
        }
        const Eigen::Vector3d normal = (v[face[1]] - v[face[0]]).cross(v[face[2]] - v[face[0]]);
        if (normal.dot(v[i] - v[face[0]]) > 0.0) {
            std::swap(face[1], face[2]);
        }
        faces.push_back(face);
    }
    const double volume = std::abs((v[1] - v[0]).dot((v[2] - v[0]).cross(v[3] - v[0]))) / 6.0;
    const Eigen::Vector3d sum = v[0] + v[1] + v[2] + v[3];
    Eigen::Matrix3d moments = sum * sum.transpose();
    for (const Eigen::Vector3d& vertex : v) {
        moments += vertex * vertex.transpose();
    }
    moments *= volume / 20.0;

    const auto mesh = makeMesh(vertices, faces, "tetrahedron");
    Physics world;
    const MeshResult result = addMesh(world, *mesh);
    EXPECT_NEAR(result.mass, volume, 1e-6);
    EXPECT_NEAR(result.inverseMass, 1.0 / volume, 1e-5 / volume);
    EXPECT_PRED_FORMAT3(MatrixNear, result.inverseInertia,
                        inertiaFromSecondMoments(moments).inverse(), 1e-5);
}

// A box whose faces are split into a fine grid: many small triangles, still exact.
TEST(InertiaTriangleMesh, FinelyTessellatedBoxMatchesTheSolidBox)
{
    const Eigen::Vector3d half(0.5, 0.25, 1.0);
    const int cells = 16;
    std::vector<Point3> points;
    std::vector<std::vector<unsigned>> triangles;
    // Face with outward normal ±axis: a grid over the other two axes u, v, ordered so
    // that (u, v, normal) is right-handed.
    for (int axis = 0; axis < 3; ++axis) {
        for (const double side : {-1.0, 1.0}) {
            const int u = (axis + (side > 0 ? 1 : 2)) % 3;
            const int w = (axis + (side > 0 ? 2 : 1)) % 3;
            const auto first = static_cast<unsigned>(points.size());
            for (int i = 0; i <= cells; ++i) {
                for (int j = 0; j <= cells; ++j) {
                    Eigen::Vector3d p;
                    p[axis] = side * half[axis];
                    p[u] = half[u] * (2.0 * i / cells - 1.0);
                    p[w] = half[w] * (2.0 * j / cells - 1.0);
                    points.emplace_back(float(p.x()), float(p.y()), float(p.z()));
                }
            }
            const auto at = [&](int i, int j) { return first + unsigned(i * (cells + 1) + j); };
            for (int i = 0; i < cells; ++i) {
                for (int j = 0; j < cells; ++j) {
                    triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                    triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
                }
            }
        }
    }
    const auto mesh = makeMesh(points, triangles, "tessellated box");
    Physics world;
    const MeshResult result = addMesh(world, *mesh);

    const Eigen::Vector3d size = 2.0 * half;
    const double mass = size.prod();
    const Eigen::Vector3d moments(mass * (size.y() * size.y() + size.z() * size.z()) / 12.0,
                                  mass * (size.x() * size.x() + size.z() * size.z()) / 12.0,
                                  mass * (size.x() * size.x() + size.y() * size.y()) / 12.0);
    EXPECT_NEAR(result.mass, mass, 1e-5);
    EXPECT_PRED_FORMAT3(MatrixNear, result.inverseInertia,
                        Eigen::Matrix3d(moments.cwiseInverse().asDiagonal()), 1e-5);
}

// The polyhedron inscribed in a sphere stays just inside the ball's mass and inertia
// (2/5) m r².
TEST(InertiaTriangleMesh, FinelyTessellatedSphereApproachesTheBallFromInside)
{
    const float radius = 1.5f;
    const auto sphere = makeSphereGeometry(radius, 64);
    Physics world;
    const MeshResult result = addMesh(world, *sphere);

    const double ballMass = 4.0 / 3.0 * M_PI * std::pow(radius, 3);
    const double ballMoment = 0.4 * ballMass * radius * radius;
    EXPECT_LT(result.mass, ballMass);
    EXPECT_GT(result.mass, ballMass * (1.0 - 2e-3));
    EXPECT_PRED_FORMAT3(MatrixNear, result.inverseInertia,
                        Eigen::Matrix3d(Eigen::Matrix3d::Identity() / ballMoment), 4e-3);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GT(result.inverseInertia(axis, axis), 1.0 / ballMoment);
    }
}

// Without a positive volume there is no usable mass: the body keeps its defaults.
TEST(InertiaTriangleMesh, MeshWithoutPositiveVolumeKeepsTheDefaultsAndSaysSo)
{
    const auto cube = makeBoxGeometry(Vector3(0.5f), 1);
    std::vector<std::vector<unsigned>> inward;
    std::vector<std::vector<unsigned>> withoutXFaces;
    for (const std::vector<unsigned>& triangle : cube->getPrimitives()) {
        inward.push_back({triangle[0], triangle[2], triangle[1]});
        const Vector3 normal = cross(cube->getPoints()[triangle[1]] - cube->getPoints()[triangle[0]],
                                     cube->getPoints()[triangle[2]] - cube->getPoints()[triangle[0]]);
        if (normal.getX() == 0.0f) {
            withoutXFaces.push_back(triangle);
        }
    }
    ASSERT_EQ(withoutXFaces.size(), 8u);
    const std::unique_ptr<TvkGeometry> meshes[] = {
        makeMesh(cube->getPoints(), inward, "inward"),
        makeMesh(cube->getPoints(), withoutXFaces, "open"),
        makeMesh(cube->getPoints(), {}, "no triangles"),
    };
    for (const auto& mesh : meshes) {
        Physics world;
        testing::internal::CaptureStderr();
        const unsigned index = world.addRigidBody(mesh.get(), InertiaTensor::TriangleMesh, false, false);
        expectOneLineNaming(testing::internal::GetCapturedStderr(), mesh->getName(), "triangle-mesh");
        expectDefaultMassProperties(world, index);
    }
}

} // namespace
} // namespace tvk::test
