// A partial result as bytes, to cross processes and machines.
//
// Format 1, every number little-endian, doubles and floats as their IEEE 754 bits:
//   "TVKENSPR"                           8 bytes
//   format version                       u32
//   fingerprint, members, block size, block count, groups, hit counts,
//   end-state floats per member          7 × u64
//   node count                           u64
//   per node: level u32, index u64, groups × 27 doubles, hit counts × u64,
//             members of the node × end-state floats × f32
//   FNV-1a 64 of all bytes before it     u64
#include "Moments.h"
#include "PartialContent.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tvk {
namespace {

// Compared byte for byte at the start of fromBytes; it has no terminating zero.
constexpr char Magic[8] = {'T', 'V', 'K', 'E', 'N', 'S', 'P', 'R'};
constexpr std::uint32_t FormatVersion = 1;

// FNV-1a over 64 bits: each byte is XORed into the hash, which is then multiplied by the prime.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Appends everything to one growing vector; toBytes checksums it at the end and moves it out.
class Writer {
public:
    void bytes(const void* data, std::size_t size)
    {
        const auto* begin = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), begin, begin + size);
    }
    // Least significant byte first, so the output is little-endian whatever the host's byte order.
    void u32(std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    void u64(std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    // Values go out as their bit patterns, so NaNs, infinities and signed zeros survive the trip
    // exactly.
    void f64(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u64(bits);
    }
    void f32(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u32(bits);
    }

    std::vector<std::uint8_t> out;
};

// Every decoding failure throws std::invalid_argument with this prefix.
[[noreturn]] void malformed(const std::string& what)
{
    throw std::invalid_argument("tvk::EnsemblePartial::fromBytes: " + what);
}

// Reads little-endian values from a fixed span and checks each read against the bytes left before
// touching memory.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - position_; }
    // Tests count·width ≤ remaining as count > remaining / width, so a huge count from the bytes
    // cannot overflow the product; width 0 always passes. Example: 100 bytes left, width 8, count
    // 13 gives 13 > 12 and fails.
    void need(std::uint64_t count, std::uint64_t width)
    {
        if (width != 0 && count > remaining() / width) {
            malformed("the bytes end early (" + std::to_string(size_) + " bytes)");
        }
    }
    std::uint32_t u32()
    {
        need(1, 4);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(data_[position_++]) << (8 * i);
        }
        return value;
    }
    std::uint64_t u64()
    {
        need(1, 8);
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value |= static_cast<std::uint64_t>(data_[position_++]) << (8 * i);
        }
        return value;
    }
    double f64()
    {
        const std::uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    float f32()
    {
        const std::uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::size_t position() const { return position_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace

std::vector<std::uint8_t> EnsemblePartial::toBytes() const
{
    Writer writer;
    writer.bytes(Magic, sizeof Magic);
    writer.u32(FormatVersion);
    // An EnsemblePartial without content is written with a default shape and no nodes; fromBytes
    // reads exactly that back as the empty result.
    const Content empty;
    const Content& content = content_ ? *content_ : empty;
    const ensemble::PartialShape& shape = content.shape;
    for (const std::uint64_t value : {shape.fingerprint, shape.members, shape.blockSize, shape.blockCount,
                                      shape.groupCount, shape.hitCount, shape.endStateFloats}) {
        writer.u64(value);
    }
    // Nodes are written in the order content.nodes holds them, which fromBytes checks on reading.
    writer.u64(content.nodes.size());
    for (const ensemble::PartialNode& node : content.nodes) {
        writer.u32(node.level);
        writer.u64(node.index);
        for (const double value : node.moments) {
            writer.f64(value);
        }
        for (const std::uint64_t value : node.hits) {
            writer.u64(value);
        }
        for (const float value : node.endStates) {
            writer.f32(value);
        }
    }
    // The checksum covers the magic, the version, the shape and every node.
    writer.u64(fnv1a(writer.out.data(), writer.out.size()));
    return std::move(writer.out);
}

EnsemblePartial EnsemblePartial::fromBytes(const std::vector<std::uint8_t>& bytes)
{
    return fromBytes(bytes.data(), bytes.size());
}

EnsemblePartial EnsemblePartial::fromBytes(const std::uint8_t* data, std::size_t size)
{
    // A null pointer with size 0 falls through to the length check below and is rejected as not a
    // partial result.
    if (data == nullptr && size != 0) {
        malformed("no bytes given for a size of " + std::to_string(size));
    }
    // The shortest input is magic, version and checksum (20 bytes); memcmp runs only once that
    // many bytes exist.
    if (size < sizeof Magic + 4 + 8 || std::memcmp(data, Magic, sizeof Magic) != 0) {
        malformed("not a partial ensemble result");
    }
    // The checksum is verified before any field is parsed, so damaged bytes are reported as
    // damaged rather than as inconsistent counts.
    const std::uint64_t checksum = fnv1a(data, size - 8);
    Reader trailer(data + size - 8, 8);
    if (trailer.u64() != checksum) {
        malformed("the checksum does not match: the bytes are damaged");
    }
    // The body reader excludes the magic and the trailing checksum, so remaining() of 0 means the
    // body is used up exactly.
    Reader reader(data + sizeof Magic, size - sizeof Magic - 8);
    const std::uint32_t version = reader.u32();
    if (version != FormatVersion) {
        malformed("format version " + std::to_string(version) + " is not supported (this library reads " +
                  std::to_string(FormatVersion) + ")");
    }

    auto content = std::make_unique<Content>();
    ensemble::PartialShape& shape = content->shape;
    shape.fingerprint = reader.u64();
    shape.members = reader.u64();
    shape.blockSize = reader.u64();
    shape.blockCount = reader.u64();
    shape.groupCount = reader.u64();
    shape.hitCount = reader.u64();
    shape.endStateFloats = reader.u64();
    const std::uint64_t nodeCount = reader.u64();
    // Only a default shape with no nodes and nothing after the node count is the empty result.
    if (shape == ensemble::PartialShape{} && nodeCount == 0 && reader.remaining() == 0) {
        return EnsemblePartial(); // the empty partial result
    }
    // blockCount must be the ceiling of members over blockSize: 10 members in blocks of 4 need
    // exactly 3.
    if (shape.blockSize == 0 || shape.members == 0 ||
        shape.blockCount != shape.members / shape.blockSize + (shape.members % shape.blockSize != 0 ? 1 : 0)) {
        malformed("inconsistent counts of members (" + std::to_string(shape.members) + "), block size (" +
                  std::to_string(shape.blockSize) + ") and blocks (" + std::to_string(shape.blockCount) + ")");
    }
    // Each node needs at least 12 bytes for its level and index, so an impossible node count fails
    // before any node is read.
    reader.need(nodeCount, 12);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> written; // (level, index) as listed
    for (std::uint64_t n = 0; n < nodeCount; ++n) {
        ensemble::PartialNode node;
        node.level = reader.u32();
        node.index = reader.u64();
        // The level is bounded before firstBlock is asked where the node starts; a node starting
        // at or past blockCount covers no block.
        if (node.level > 64 || content->firstBlock(node) >= shape.blockCount) {
            malformed("node " + std::to_string(n) + " (level " + std::to_string(node.level) + ", index " +
                      std::to_string(node.index) + ") holds no block");
        }
        // need() runs before each resize, so no vector is sized from a count the remaining bytes
        // cannot back.
        reader.need(shape.groupCount, ensemble::GroupSize * 8);
        node.moments.resize(static_cast<std::size_t>(shape.groupCount * ensemble::GroupSize));
        for (double& value : node.moments) {
            value = reader.f64();
        }
        reader.need(shape.hitCount, 8);
        node.hits.resize(static_cast<std::size_t>(shape.hitCount));
        for (std::uint64_t& value : node.hits) {
            value = reader.u64();
        }
        // A node's member count is smaller when it covers the last, partial block.
        const std::uint64_t members = content->members(node);
        // If endStateFloats alone exceeds the bytes left, a width of UINT64_MAX makes need() fail
        // for any positive member count instead of overflowing endStateFloats · 4; zero members
        // still pass.
        const std::uint64_t stateBytes =
            shape.endStateFloats > reader.remaining() ? UINT64_MAX : shape.endStateFloats * 4;
        reader.need(members, stateBytes);
        node.endStates.resize(static_cast<std::size_t>(members * shape.endStateFloats));
        for (float& value : node.endStates) {
            value = reader.f32();
        }
        // The listed order is recorded before insert, which may combine siblings and so change
        // content->nodes.
        written.emplace_back(node.level, node.index);
        content->insert(std::move(node));
    }
    if (reader.remaining() != 0) {
        malformed(std::to_string(reader.remaining()) + " bytes left over after the last node");
    }
    // toBytes() writes the nodes as a partial result keeps them: in block order, siblings
    // combined, a node without blocks on its right replaced by its parent. Bytes that list
    // them otherwise would read as another byte string's partial result.
    bool kept = content->nodes.size() == written.size();
    // Only level and index are compared; the contents were already read and checksummed.
    for (std::size_t n = 0; kept && n < written.size(); ++n) {
        kept = content->nodes[n].level == written[n].first && content->nodes[n].index == written[n].second;
    }
    if (!kept) {
        malformed("the nodes are not listed as a partial result keeps them (in block order, siblings combined)");
    }
    // The content is handed over only after every check has passed.
    return EnsemblePartial(std::move(content));
}

} // namespace tvk
