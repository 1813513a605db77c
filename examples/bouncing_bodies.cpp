// Rigid bodies read from files, bouncing in a closed box with uncertain positions.
//
// Two dumbbells come from a sphere-packing file and two octahedra from a Wavefront OBJ mesh;
// the program writes both files into a fresh temporary folder first, so there is nothing
// to prepare. The dumbbells take their mass and inertia from the sphere packing, the
// octahedra from the closed mesh. The bodies' uncertainty is carried by the unscented step
// with impulse contacts: it runs the whole world step once per sigma point of each body's
// position and velocity, so a bounce off a wall or another body spreads the bodies' states as
// it really does. (The linearised rigid-body responses add each impact's covariance on top of
// the velocity covariance; in a closed box, where bodies meet again and again, that grows
// without bound.) Once per simulated second the program asks, for every body, how probable it
// is that the body overlaps a sphere in the middle of the box.
#include <tvk/Physics.h>

#include <CLI/CLI.hpp>
#include <Eigen/Eigenvalues>
#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tvk::Vector3;

constexpr float TimeStep = 0.005f;          // s
constexpr float HalfWidth = 1.5f;           // m: the box spans ±HalfWidth in x and z
constexpr float Height = 3.0f;              // m: floor at 0, ceiling here
constexpr float PositionUncertainty = 0.01f; // m, every body at the start
const Vector3 SensorCentre(0.0f, 0.5f, 0.0f);
constexpr float SensorRadius = 0.8f;        // m

// A fresh folder under the system's temporary folder.
fs::path makeTemporaryFolder()
{
    std::string pattern = (fs::temp_directory_path() / "tolvek-bodies-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder under " + fs::temp_directory_path().string());
    }
    return pattern;
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream file(path);
    file << content;
    file.close();
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A dumbbell along x: two balls of 0.22 m joined by a bar of three small spheres. The first
// four fields of a sphere line are its centre and radius (m, body frame).
std::string dumbbellPacking()
{
    return "# A dumbbell: two balls joined by a bar\n"
           "-0.35 0 0 0.22\n"
           "0.35 0 0 0.22\n"
           "-0.12 0 0 0.08\n"
           "0 0 0 0.08\n"
           "0.12 0 0 0.08\n";
}

// A regular octahedron with vertices `a` (m) from its centre, as eight triangles ordered
// counter-clockwise seen from outside (vertex numbers in OBJ files start at 1).
std::string octahedronMesh(float a)
{
    std::string obj = "# A regular octahedron\n";
    const float vertices[6][3] = {{a, 0, 0}, {-a, 0, 0}, {0, a, 0}, {0, -a, 0}, {0, 0, a}, {0, 0, -a}};
    for (const auto& v : vertices) {
        obj += "v " + std::to_string(v[0]) + ' ' + std::to_string(v[1]) + ' ' + std::to_string(v[2]) + '\n';
    }
    for (int sx = 0; sx < 2; ++sx) {
        for (int sy = 0; sy < 2; ++sy) {
            for (int sz = 0; sz < 2; ++sz) {
                // The face of this octant; (x, y, z) turns counter-clockwise seen from
                // outside when the octant's signs multiply to +1.
                const int x = 1 + sx;
                const int y = 3 + sy;
                const int z = 5 + sz;
                const bool positive = (sx + sy + sz) % 2 == 0;
                obj += positive ? "f " + std::to_string(x) + ' ' + std::to_string(y) + ' ' + std::to_string(z)
                                : "f " + std::to_string(x) + ' ' + std::to_string(z) + ' ' + std::to_string(y);
                obj += '\n';
            }
        }
    }
    return obj;
}

void addBox(tvk::Physics& world)
{
    const tvk::InifitePlane walls[] = {
        {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)},
        {Vector3(0.0f, Height, 0.0f), Vector3(0.0f, -1.0f, 0.0f)},
        {Vector3(-HalfWidth, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f)},
        {Vector3(HalfWidth, 0.0f, 0.0f), Vector3(-1.0f, 0.0f, 0.0f)},
        {Vector3(0.0f, 0.0f, -HalfWidth), Vector3(0.0f, 0.0f, 1.0f)},
        {Vector3(0.0f, 0.0f, HalfWidth), Vector3(0.0f, 0.0f, -1.0f)},
    };
    for (const tvk::InifitePlane& wall : walls) {
        world.addInfinitePlane(wall);
    }
}

struct BodyStart {
    const char* name;
    tvk::TvkGeometry* geometry;
    tvk::InertiaTensor model;
    Vector3 position;
    Vector3 velocity;
    Vector3 angularVelocity;
};

// The probability queries read a body's scalar positionUncertainty σ, which the unscented
// step does not write: each body's σ is set here to the standard deviation along the widest
// axis of its position covariance (stateCovariance rows and columns 6–8).
void printBodies(tvk::Physics& world, const std::vector<BodyStart>& starts, float time)
{
    std::vector<tvk::RigidBody>& bodies = world.getRigidBodySate().bodies;
    for (unsigned i = 0; i < bodies.size(); ++i) {
        tvk::RigidBody& body = bodies[i];
        const Eigen::SelfAdjointEigenSolver<tvk::Matrix3d> solver(body.stateCovariance.block<3, 3>(6, 6),
                                                                 Eigen::EigenvaluesOnly);
        body.positionUncertainty = static_cast<float>(std::sqrt(std::max(0.0, solver.eigenvalues()[2])));
        const float probability = world.rigidBodyCollisionProbabilitySphere(i, SensorCentre, SensorRadius);
        std::printf("%5.0f   %-12s (%6.2f %6.2f %6.2f)  %8.2f  %10.1f  %10.3f\n", time, starts[i].name,
                    body.position.getX(), body.position.getY(), body.position.getZ(), Vectormath::Aos::length(body.velocity),
                    1000.0f * body.positionUncertainty, probability);
    }
}

int run(int seconds)
{
    const fs::path folder = makeTemporaryFolder();
    const fs::path packingPath = folder / "dumbbell.sph";
    const fs::path meshPath = folder / "octahedron.obj";
    writeFile(packingPath, dumbbellPacking());
    writeFile(meshPath, octahedronMesh(0.35f));

    // Each geometry is named by its file; the sphere-packing inertia model reads the file
    // of that name again for the mass. The geometries must outlive the world.
    const std::unique_ptr<tvk::TvkGeometry> dumbbell = tvk::loadSpherePackingGeometry(packingPath.string());
    const std::unique_ptr<tvk::TvkGeometry> octahedron = tvk::loadObjGeometry(meshPath.string(), 8);

    tvk::Physics world;
    world.isGravityActive() = true;
    world.getDamping() = 0.05f;
    world.getResolveMethod() = tvk::ResolveMethod::UnscentedImpulse;
    addBox(world);

    const std::vector<BodyStart> starts = {
        {"dumbbell 1", dumbbell.get(), tvk::InertiaTensor::SpherePacking, Vector3(-0.8f, 2.2f, -0.6f),
         Vector3(2.5f, 0.0f, 1.0f), Vector3(0.0f, 3.0f, 1.0f)},
        {"dumbbell 2", dumbbell.get(), tvk::InertiaTensor::SpherePacking, Vector3(0.7f, 1.2f, 0.6f),
         Vector3(-1.5f, 2.0f, -0.5f), Vector3(2.0f, 0.0f, 0.0f)},
        {"octahedron 1", octahedron.get(), tvk::InertiaTensor::TriangleMesh, Vector3(0.6f, 2.4f, -0.7f),
         Vector3(-1.0f, -1.0f, 2.0f), Vector3(0.0f, 0.0f, 4.0f)},
        {"octahedron 2", octahedron.get(), tvk::InertiaTensor::TriangleMesh, Vector3(-0.7f, 0.6f, 0.8f),
         Vector3(1.5f, 3.0f, -1.0f), Vector3(1.0f, 2.0f, 0.0f)},
    };
    for (const BodyStart& start : starts) {
        const unsigned index = world.addRigidBody(start.geometry, start.model, true, true);
        tvk::RigidBody& body = world.getRigidBodySate().bodies[index];
        body.position = start.position;
        body.velocity = start.velocity;
        body.angularVelocity = start.angularVelocity;
        body.restitution = 0.9f;
        // The unscented step's state: components 6–8 position, 9–11 velocity.
        const double variance = static_cast<double>(PositionUncertainty) * PositionUncertainty;
        body.stateCovariance.block<3, 3>(6, 6) = variance * tvk::Matrix3d::Identity();
    }

    const std::vector<tvk::MassProperties>& mass = world.getRigidBodySate().massProperties;
    std::printf("Rigid bodies in a %.0f x %.0f x %.0f m box, gravity on; their uncertainty carried by the\n"
                "unscented step with impulse contacts (UnscentedImpulse).\n"
                "  dumbbells: sphere packing %s, mass %.3f kg\n"
                "  octahedra: triangle mesh %s, mass %.3f kg\n"
                "Each body starts with a position uncertainty (sigma) of %.0f mm. P is the probability\n"
                "that the body overlaps the sphere of radius %.1f m at (%.1f, %.1f, %.1f).\n\n",
                2.0 * HalfWidth, Height, 2.0 * HalfWidth, packingPath.c_str(), mass[0].mass, meshPath.c_str(),
                mass[2].mass, 1000.0 * PositionUncertainty, SensorRadius, SensorCentre.getX(),
                SensorCentre.getY(), SensorCentre.getZ());
    std::printf("t (s)   body         position (m)           speed (m/s)  sigma (mm)           P\n");
    printBodies(world, starts, 0.0f);

    const int stepsPerSecond = static_cast<int>(std::lround(1.0f / TimeStep));
    for (int second = 1; second <= seconds; ++second) {
        for (int step = 0; step < stepsPerSecond; ++step) {
            world.update(TimeStep);
        }
        printBodies(world, starts, static_cast<float>(second));
    }
    std::printf("\nThe two files are in %s.\n", folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Rigid bodies from a sphere-packing file and a triangle mesh bounce in a box; every "
                 "second, the probability that each overlaps a sphere in the middle is printed."};
    int seconds = 5;
    app.add_option("--seconds", seconds, "Seconds to simulate")->check(CLI::Range(1, 3600))->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help ends with status 0; every mistake in the options with status 2.
        return app.exit(error) == 0 ? 0 : 2;
    }

    try {
        return run(seconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bouncing_bodies: %s\n", error.what());
        return 1;
    }
}
