#pragma once

// The parsing halves of the file loaders, apart from opening the files: path only names
// the source in messages. Each throws XCollision as its loader documents.
#include "loaders/GeometryAssembly.h"

#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace tvk {

/// The spheres of a sphere-packing text, in file order (at least one).
std::vector<ExtraData_SphereTree::Sphere> readSpherePacking(std::istream& text,
                                                            const std::string& path);

/// Vertices and faces of a Wavefront OBJ text, indices 0-based.
struct ObjMesh {
    std::vector<Point3> points;
    Polygons faces;
};

/// The mesh of an OBJ text with at least one face, every index naming a vertex.
ObjMesh readObjMesh(const std::string& text, const std::string& path);

/// The file at `path`, opened for reading; XCollision when it cannot be opened.
std::ifstream openFile(const std::string& path);

/// Throws XCollision when `stream` met a read error.
void checkReadSucceeded(const std::istream& stream, const std::string& path);

} // namespace tvk
