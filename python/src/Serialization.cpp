/*
 * Turns geometries and worlds into byte strings and back through the library's save and load
 * calls. Each decoder first looks for the package's earlier format of its own and refuses it with
 * a message naming that format. Otherwise it hands the bytes to the library and turns a
 * FormatError into std::invalid_argument, which pybind11 raises as ValueError. copyWorld makes the
 * same round trip in memory, but it hands the loader the geometries the source world already owns,
 * so the copy shares them instead of decoding new ones.
 */
#include "Serialization.h"

#include <tvk/WorldFile.h>
#include <tvk/tolvek/GeometryBytes.h>

#include <cstring>
#include <stdexcept>

namespace tvkpy {
namespace {

const std::uint8_t* dataOf(const std::string& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

std::string asString(const std::vector<std::uint8_t>& bytes)
{
    // The pointer-and-length constructor keeps embedded zero bytes that a C-string constructor
    // would cut off.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Bytes that the package wrote in its earlier format of its own: the four-letter name
// `magic`, then the version as a 32-bit number (3 when this format replaced it).
void refuseEarlierFormat(const std::string& bytes, const char (&magic)[5], const char* what)
{
    // The version stays 0 when the input is shorter than eight bytes or lacks `magic`, and such
    // input goes on to the library. memcpy reads the number in this machine's byte order and
    // avoids an unaligned read.
    std::uint32_t version = 0;
    if (bytes.size() >= 8 && bytes.compare(0, 4, magic) == 0) {
        std::memcpy(&version, bytes.data() + 4, sizeof version);
    }
    if (version >= 1 && version <= 3) {
        throw std::invalid_argument(std::string("tolvek: ") + what + " bytes of the package's earlier format " +
                                    std::to_string(version) +
                                    ", which this version does not read (it reads the library's format, "
                                    "version 1); build the " + what + " again with this version");
    }
}

// Adds the package's name to the library's refusal.
template <typename Call>
auto readingBytes(const char* what, Call&& call)
{
    // Only tvk::FormatError is rewrapped; any other exception passes through unchanged. `auto`
    // takes the return type from `call`.
    try {
        return call();
    } catch (const tvk::FormatError& error) {
        throw std::invalid_argument(std::string("tolvek: cannot read ") + what + " bytes: " + error.what());
    }
}

} // namespace

std::string encodeGeometry(const tvk::TvkGeometry& geometry)
{
    return asString(tvk::saveGeometry(geometry));
}

GeometryPtr decodeGeometry(const std::string& bytes)
{
    refuseEarlierFormat(bytes, "TVKG", "geometry");
    return readingBytes("geometry", [&] { return GeometryPtr(tvk::loadGeometry(dataOf(bytes), bytes.size())); });
}

std::string encodeWorld(const WorldCore& world)
{
    return asString(tvk::saveWorld(world.world));
}

std::unique_ptr<WorldCore> decodeWorld(const std::string& bytes)
{
    refuseEarlierFormat(bytes, "TVKW", "world");
    return readingBytes("world", [&] {
        // With an empty owners map, the WorldCore constructor fills geometryOwners from the
        // geometries the loaded world owns itself.
        return std::make_unique<WorldCore>(tvk::loadWorld(dataOf(bytes), bytes.size()),
                                           std::unordered_map<const tvk::TvkGeometry*, GeometryPtr>{});
    });
}

std::unique_ptr<WorldCore> copyWorld(const WorldCore& world)
{
    // The world is saved and loaded back from these bytes, so the copy carries the same collision
    // set-up.
    const std::vector<std::uint8_t> bytes = tvk::saveWorld(world.world);
    std::vector<GeometryPtr> geometries;
    // Collects the owners in the order savedGeometries lists them, for loadWorld to attach. at()
    // throws std::out_of_range for a geometry this core has no owner for. Passing the whole owners
    // map also keeps every earlier geometry alive in the copy.
    for (const tvk::TvkGeometry* geometry : tvk::savedGeometries(world.world)) {
        geometries.push_back(world.geometryOwners.at(geometry));
    }
    return std::make_unique<WorldCore>(tvk::loadWorld(bytes.data(), bytes.size(), geometries),
                                       world.geometryOwners);
}

} // namespace tvkpy
