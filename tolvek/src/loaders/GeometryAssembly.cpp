#include "loaders/GeometryAssembly.h"
#include "loaders/FileReaders.h"

#include <tvk/tolvek/XCollision.h>

#include <utility>

namespace tvk {

std::vector<Point3> boxCorners(const Point3& low, const Point3& high)
{
    std::vector<Point3> corners;
    corners.reserve(8);
    for (unsigned i = 0; i < 8; ++i) {
        // Each bit of i picks one axis, so i = 5 (binary 101) gives (high x, low y, high z).
        corners.emplace_back((i & 1u) ? high.getX() : low.getX(), (i & 2u) ? high.getY() : low.getY(),
                             (i & 4u) ? high.getZ() : low.getZ());
    }
    return corners;
}

std::unique_ptr<TvkGeometry> makeGeometry(const std::string& name, std::vector<Point3> points,
                                          Polygons primitives)
{
    auto geometry = std::make_unique<TvkGeometry>(name);
    geometry->editPointsRef() = std::move(points);
    geometry->editPrimitivesRef() = std::move(primitives);
    // This runs after the points are moved in, because the box is computed from them.
    geometry->updateBBox();
    return geometry;
}

void throwFileError(const std::string& path, unsigned line, const std::string& message)
{
    std::string text = path;
    if (line > 0) {
        text += ':' + std::to_string(line);
    }
    throw XCollision(text + ": " + message);
}

std::ifstream openFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) {
        throwFileError(path, 0, "cannot open the file");
    }
    return stream;
}

void checkReadSucceeded(const std::istream& stream, const std::string& path)
{
    // Only bad() counts as a failure, so reaching the end of the file is not an error.
    if (stream.bad()) {
        throwFileError(path, 0, "reading the file failed");
    }
}

} // namespace tvk
