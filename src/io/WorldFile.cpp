// The public entry points of the world format: bytes, files, and the content of saved bytes.
#include "io/WorldCodec.h"

#include <tvk/WorldFile.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tvk {

std::vector<std::uint8_t> saveWorld(const Physics& world)
{
    return WorldCodec::write(world);
}

void saveWorldFile(const Physics& world, const std::string& path)
{
    // The bytes are built before the file is opened, so a world that the format refuses throws
    // std::invalid_argument and leaves any existing file at `path` untouched rather than
    // truncated.
    const std::vector<std::uint8_t> bytes = saveWorld(world);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // A failed open, a short write or a failed close each leave the stream failed, so this one
    // check after close() covers all three.
    if (!file) {
        throw std::runtime_error("tvk::saveWorldFile: cannot write \"" + path + "\": " + std::strerror(errno));
    }
}

Physics loadWorld(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size, "tvk::loadWorld");
    return WorldCodec::read(in, nullptr);
}

Physics loadWorld(const std::uint8_t* data, std::size_t size,
                  const std::vector<std::shared_ptr<TvkGeometry>>& geometries)
{
    ByteReader in(data, size, "tvk::loadWorld");
    return WorldCodec::read(in, &geometries);
}

// This is the numbering the writer uses: each distinct geometry once, in order of first use by a
// rigid body. Geometry k here is geometry k of the saved bytes, which is the order that
// loadWorld's `geometries` argument must follow, entry by entry.
std::vector<TvkGeometry*> savedGeometries(const Physics& world)
{
    return io::GeometryNumbers(world.getRigidBodySate()).geometries;
}

Physics loadWorld(const std::vector<std::uint8_t>& bytes)
{
    return loadWorld(bytes.data(), bytes.size());
}

Physics loadWorldFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("tvk::loadWorldFile: cannot read \"" + path + "\": " + std::strerror(errno));
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw std::runtime_error("tvk::loadWorldFile: cannot read \"" + path + "\"");
    }
    ByteReader in(bytes.data(), bytes.size(), "tvk::loadWorldFile: \"" + path + "\"");
    return WorldCodec::read(in, nullptr);
}

WorldContent savedWorldContent(const std::vector<std::uint8_t>& bytes)
{
    ByteReader in(bytes.data(), bytes.size(), "tvk::savedWorldContent");
    // Only the frame name and the version are checked here; the checksum is not verified. The span
    // returned starts after the flags and step counters and ends before the trailing checksum.
    if (bytes.size() < io::WorldHeaderBytes + FrameChecksumBytes ||
        std::memcmp(bytes.data(), io::WorldFrame.text, sizeof io::WorldFrame.text) != 0) {
        in.fail("not world bytes");
    }
    // The eight bytes of the frame name were already compared above. Stepping over them puts the
    // reader at the version's offset, and a refusal there names byte 8.
    for (int skip = 0; skip < 8; ++skip) {
        in.u8();
    }
    if (in.u32() != WorldFormatVersion) {
        in.failAt(8, "not world bytes of version " + std::to_string(WorldFormatVersion));
    }
    return WorldContent{bytes.data() + io::WorldHeaderBytes,
                        bytes.size() - io::WorldHeaderBytes - FrameChecksumBytes};
}

} // namespace tvk
