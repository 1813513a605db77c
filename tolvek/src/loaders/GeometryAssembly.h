#pragma once

// Pieces shared by the geometry loaders and builders.
#include <tvk/tolvek/Math.h>
#include <tvk/tolvek/SphereTree.h>
#include <tvk/tolvek/TvkGeometry.h>

#include <memory>
#include <string>
#include <vector>

namespace tvk {

using Polygons = std::vector<std::vector<unsigned>>;

/// The eight corners of the box [low, high]. Corner i lies on the high side along x when
/// bit 0 of i is set, along y for bit 1, along z for bit 2.
std::vector<Point3> boxCorners(const Point3& low, const Point3& high);

/// A geometry named `name` with these points and primitives and its bounding box updated;
/// no extra data yet.
std::unique_ptr<TvkGeometry> makeGeometry(const std::string& name, std::vector<Point3> points,
                                          Polygons primitives);

/// Throws XCollision with "path:line: message", or "path: message" for line 0.
[[noreturn]] void throwFileError(const std::string& path, unsigned line,
                                 const std::string& message);

} // namespace tvk
