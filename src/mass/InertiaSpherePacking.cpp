// Mass and inertia of a packing of solid spheres read from the file that the geometry's
// name gives (unit density), about the body origin: each sphere adds its own moment and
// the parallel-axis term of its centre. Single precision except each sphere's mass.
#include "mass/MassModelResult.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tvk {
namespace {

// 4/3 π in single precision, widened: a sphere's volume over r³.
constexpr double SphereVolumeFactor = 4.1887903296220665;

} // namespace

void Physics::computeInertiaTensorSpherePacking(const TvkGeometry& geometry, unsigned index)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    std::ifstream file(geometry.getName());
    if (!file.is_open()) {
        std::printf("Could not read %s\n", geometry.getName());
        return;
    }

    float mass = 0.0f;
    Matrix3 inertia; // zero
    std::string line;
    while (std::getline(file, line)) {
        const SpherePackingLine sphere = parseSpherePackingLine(line);
        if (sphere.kind != SpherePackingLine::Kind::Sphere) {
            continue;
        }
        const float x = sphere.x;
        const float y = sphere.y;
        const float z = sphere.z;
        const float r = sphere.r;
        const auto m = static_cast<float>(r * SphereVolumeFactor * r * r);
        mass += m;
        const float ownMoment = m * 0.4f * r * r; // (2/5) m r²
        const float s = y * y + x * x + z * z;
        const float xx = (s - x * x) * m + ownMoment;
        const float yy = (s - y * y) * m + ownMoment;
        const float zz = (s - z * z) * m + ownMoment;
        const float xy = (-m * x) * y;
        const float xz = (-m * x) * z;
        const float yz = (y * (-m)) * z;
        inertia += Matrix3(Vector3(xx, xy, xz), Vector3(xy, yy, yz), Vector3(xz, yz, zz));
    }
    file.close();
    storeMassProperties(rigidBodyState, index, geometry,
                        {"sphere-packing", " (does the file hold sphere lines?)", mass,
                         inverse(inertia), true});
}

} // namespace tvk
