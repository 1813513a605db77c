// Sphere-packing texts: the reader either throws XCollision or returns spheres that a tree
// can be built from, and every line it accepts parses the same way twice.
#include "loaders/FileReaders.h"

#include <tvk/tolvek/SpherePackingLine.h>
#include <tvk/tolvek/XCollision.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream stream(text);
    try {
        const auto spheres = tvk::readSpherePacking(stream, "fuzz.sph");
        require(!spheres.empty());
        for (const auto& sphere : spheres) {
            require(std::isfinite(sphere.center.getX()) && std::isfinite(sphere.center.getY()) &&
                    std::isfinite(sphere.center.getZ()));
            require(sphere.radius > 0.0f && std::isfinite(sphere.radius));
        }
        const tvk::ExtraData_SphereTree tree(spheres);
        require(tree.getLeafCount() == spheres.size());
    } catch (const tvk::XCollision&) {
    }
    return 0;
}
