// Sphere-packing texts: the reader either throws XCollision or returns spheres that a tree
// can be built from, and they are the spheres that the physics library's sphere-packing
// inertia model, which skips every line that is not a sphere, reads from the same text.
#include "FuzzCheck.h"
#include "loaders/FileReaders.h"

#include <tvk/tolvek/SpherePackingLine.h>
#include <tvk/tolvek/XCollision.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

using tvk::fuzz::isFinite;
using tvk::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream stream(text);
    try {
        const auto spheres = tvk::readSpherePacking(stream, "fuzz.sph");
        require(!spheres.empty());
        for (const auto& sphere : spheres) {
            require(isFinite(sphere.center));
            require(sphere.radius > 0.0f && std::isfinite(sphere.radius));
        }
        const tvk::ExtraData_SphereTree tree(spheres);
        require(tree.getLeafCount() == spheres.size());

        std::istringstream again(text);
        std::string line;
        std::size_t next = 0;
        while (std::getline(again, line)) {
            const tvk::SpherePackingLine parsed = tvk::parseSpherePackingLine(line);
            if (parsed.kind == tvk::SpherePackingLine::Kind::Sphere) {
                require(next < spheres.size());
                const auto& sphere = spheres[next++];
                require(parsed.x == sphere.center.getX() && parsed.y == sphere.center.getY() &&
                        parsed.z == sphere.center.getZ() && parsed.r == sphere.radius);
            }
        }
        require(next == spheres.size());
    } catch (const tvk::XCollision&) {
    }
    return 0;
}
