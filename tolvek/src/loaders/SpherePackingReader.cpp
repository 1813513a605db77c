// Sphere-packing files as collision geometries.
#include "loaders/FileReaders.h"

#include <tvk/tolvek/GeometryLoaders.h>
#include <tvk/tolvek/SpherePackingLine.h>

#include <algorithm>
#include <cmath>

namespace tvk {

std::vector<ExtraData_SphereTree::Sphere> readSpherePacking(std::istream& text,
                                                            const std::string& path)
{
    std::vector<ExtraData_SphereTree::Sphere> spheres;
    std::string line;
    unsigned lineNumber = 0;
    while (std::getline(text, line)) {
        ++lineNumber;
        const SpherePackingLine parsed = parseSpherePackingLine(line);
        switch (parsed.kind) {
        case SpherePackingLine::Kind::Comment:
        case SpherePackingLine::Kind::FileName:
        case SpherePackingLine::Kind::Blank:
            break;
        case SpherePackingLine::Kind::Malformed:
            throwFileError(path, lineNumber, "a sphere line begins with four numbers: x y z r");
        case SpherePackingLine::Kind::Sphere:
            if (!std::isfinite(parsed.x) || !std::isfinite(parsed.y) || !std::isfinite(parsed.z)) {
                throwFileError(path, lineNumber, "the sphere's centre is not finite");
            }
            // Written as !(r > 0) so that a NaN radius fails along with zero and negative ones.
            if (!(parsed.r > 0.0f) || !std::isfinite(parsed.r)) {
                throwFileError(path, lineNumber, "the sphere's radius is not a positive number");
            }
            spheres.push_back({Point3(parsed.x, parsed.y, parsed.z), parsed.r});
            break;
        }
    }
    checkReadSucceeded(text, path);
    if (spheres.empty()) {
        throwFileError(path, 0, "the file holds no sphere");
    }
    return spheres;
}

// The geometry is named by the path and has no triangles. Its points are the corners of the box
// around all spheres, and the sphere tree goes in as extra data.
std::unique_ptr<TvkGeometry> loadSpherePackingGeometry(const std::string& path)
{
    std::ifstream file = openFile(path);
    const std::vector<ExtraData_SphereTree::Sphere> spheres = readSpherePacking(file, path);

    // readSpherePacking never returns an empty list, so front() is valid. For example, one sphere
    // at (1, 0, 0) with radius 2 gives low (-1, -2, -2) and high (3, 2, 2).
    Vector3 low(spheres.front().center);
    Vector3 high(low);
    for (const ExtraData_SphereTree::Sphere& sphere : spheres) {
        low = minPerElem(low, Vector3(sphere.center) - Vector3(sphere.radius));
        high = maxPerElem(high, Vector3(sphere.center) + Vector3(sphere.radius));
    }
    auto tree = std::make_unique<ExtraData_SphereTree>(spheres);
    auto geometry = makeGeometry(path, boxCorners(Point3(low), Point3(high)), {});
    // release hands ownership of the tree to the geometry.
    geometry->setExtraData(tree.release());
    return geometry;
}

} // namespace tvk
