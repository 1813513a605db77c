// Wavefront OBJ texts: the reader either throws XCollision or returns a mesh whose faces
// have at least three vertices, all of them existing; such a mesh can always be filled.
#include "FuzzCheck.h"
#include "loaders/FileReaders.h"
#include "loaders/MeshInterior.h"

#include <tvk/tolvek/XCollision.h>

#include <cstdint>
#include <string>

using tvk::fuzz::isFinite;
using tvk::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        tvk::ObjMesh mesh = tvk::readObjMesh(text, "fuzz.obj");
        require(!mesh.faces.empty());
        for (const auto& face : mesh.faces) {
            require(face.size() >= 3);
            for (const unsigned index : face) {
                require(index < mesh.points.size());
            }
        }
        for (const auto& point : mesh.points) {
            require(isFinite(point));
        }
        const auto geometry = tvk::makeGeometry("fuzz.obj", std::move(mesh.points),
                                                std::move(mesh.faces));
        const auto tree = tvk::makeInteriorSphereTree(*geometry, 8);
        require(tree->getLeafCount() >= 1);
    } catch (const tvk::XCollision&) {
    }
    return 0;
}
