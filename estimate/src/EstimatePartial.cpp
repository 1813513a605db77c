// Partial results of an estimator: merging and the byte format.
//
// Bytes (little-endian): "TVKESTIM", format version (u32), fingerprint, block size, block
// count, record size, blocks held (u64 each); then per block, in increasing index order, its
// index (u64) and its blockSize × recordSize doubles (IEEE 754 bits); then an FNV-1a hash
// (u64) of everything before it.
#include "PartialContent.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tvk {
namespace {

constexpr char Magic[8] = {'T', 'V', 'K', 'E', 'S', 'T', 'I', 'M'};
constexpr std::uint32_t FormatVersion = 1;
// Header length 52: magic, u32 version, then five u64 fields. Fingerprint starts at offset 12,
// block size at 20, block count at 28, record size at 36, blocks held at 44, and the first block
// at 52.
constexpr std::size_t HeaderSize = 8 + 4 + 5 * 8;
// Bounds that no estimator reaches, so that sizes computed from them cannot overflow.
constexpr std::uint64_t MaxRecordSize = std::uint64_t{1} << 24;
// With both caps, blockSize × recordSize is at most 2^56 doubles, so 8 bytes times that product
// still fits in a u64 during the size checks in fromBytes.
constexpr std::uint64_t MaxBlockSize = std::uint64_t{1} << 32;

[[noreturn]] void refuse(const std::string& why)
{
    throw std::invalid_argument("tvk::EstimatePartial::fromBytes: " + why);
}

// 64-bit FNV-1a with its standard offset basis and prime. toBytes appends it over every preceding
// byte, and fromBytes recomputes it over all but the last eight.
std::uint64_t fnv(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes = 8)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint64_t get(const std::uint8_t* data, int bytes = 8)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    }
    return value;
}

} // namespace

EstimatePartial::EstimatePartial() = default;
EstimatePartial::~EstimatePartial() = default;
EstimatePartial::EstimatePartial(std::unique_ptr<Content> content) : content_(std::move(content)) {}
EstimatePartial::EstimatePartial(const EstimatePartial& other)
    : content_(other.content_ ? std::make_unique<Content>(*other.content_) : nullptr)
{
}
EstimatePartial::EstimatePartial(EstimatePartial&& other) noexcept = default;
// Copying into a local first means a throwing copy leaves this object unchanged, and
// self-assignment still works.
EstimatePartial& EstimatePartial::operator=(const EstimatePartial& other)
{
    EstimatePartial copy(other);
    content_ = std::move(copy.content_);
    return *this;
}
EstimatePartial& EstimatePartial::operator=(EstimatePartial&& other) noexcept = default;

// If one side has no content, the result is a copy of the other. Otherwise a's blocks are copied
// and b's are added by index. An index held by both throws, so no block's members are counted
// twice.
EstimatePartial EstimatePartial::merge(const EstimatePartial& a, const EstimatePartial& b)
{
    if (!a.content_) {
        return b;
    }
    if (!b.content_) {
        return a;
    }
    if (!a.content_->sameEstimator(*b.content_)) {
        throw std::invalid_argument("tvk::EstimatePartial::merge: the partial results come from different estimators");
    }
    auto content = std::make_unique<Content>(*a.content_);
    for (const auto& block : b.content_->blocks) {
        if (!content->blocks.emplace(block.first, block.second).second) {
            throw std::invalid_argument("tvk::EstimatePartial::merge: both partial results hold block " +
                                        std::to_string(block.first));
        }
    }
    return EstimatePartial(std::move(content));
}

std::uint64_t EstimatePartial::blocks() const
{
    return content_ ? content_->blocks.size() : 0;
}

std::uint64_t EstimatePartial::members() const
{
    return content_ ? content_->blocks.size() * content_->blockSize : 0;
}

bool EstimatePartial::isPrefix() const
{
    // Indices are distinct and ordered, so the largest plus one equals the count only for exactly
    // 0..count−1. {0,1,2} gives 2+1 = 3 and is a prefix; {0,2} gives 3 ≠ 2 and is not. No content
    // or no blocks counts as a prefix.
    return !content_ || content_->blocks.empty() || content_->blocks.rbegin()->first + 1 == content_->blocks.size();
}

std::uint64_t EstimatePartial::prefixBlocks() const
{
    return isPrefix() ? blocks() : 0;
}

std::vector<std::uint8_t> EstimatePartial::toBytes() const
{
    const Content empty;
    // A partial with no content writes the fields of a default-constructed Content with no blocks.
    const Content& c = content_ ? *content_ : empty;
    std::vector<std::uint8_t> out(Magic, Magic + 8);
    put(out, FormatVersion, 4);
    put(out, c.fingerprint);
    put(out, c.blockSize);
    put(out, c.blockCount);
    put(out, c.recordSize);
    put(out, c.blocks.size());
    for (const auto& block : c.blocks) {
        put(out, block.first);
        for (const double x : block.second) {
            std::uint64_t bits;
            // The double's bit pattern is written unchanged, so NaN and infinities round-trip.
            std::memcpy(&bits, &x, sizeof bits);
            put(out, bits);
        }
    }
    put(out, fnv(out.data(), out.size()));
    return out;
}

EstimatePartial EstimatePartial::fromBytes(const std::vector<std::uint8_t>& bytes)
{
    return fromBytes(bytes.data(), bytes.size());
}

EstimatePartial EstimatePartial::fromBytes(const std::uint8_t* data, std::size_t size)
{
    // The smallest input read further is 60 bytes: the header plus the trailing hash, with no
    // blocks.
    if (data == nullptr || size < HeaderSize + 8) {
        refuse("too short for a partial result (" + std::to_string(size) + " bytes)");
    }
    if (std::memcmp(data, Magic, 8) != 0) {
        refuse("not a partial result of an estimator");
    }
    if (get(data + 8, 4) != FormatVersion) {
        refuse("format version " + std::to_string(get(data + 8, 4)) + ", this library reads " +
               std::to_string(FormatVersion));
    }
    // The hash is checked before any field is used, so a corrupted size field is refused here
    // instead of steering the reads below.
    if (get(data + size - 8) != fnv(data, size - 8)) {
        refuse("the bytes are corrupted (their hash does not match)");
    }
    auto content = std::make_unique<Content>();
    content->fingerprint = get(data + 12);
    content->blockSize = get(data + 20);
    content->blockCount = get(data + 28);
    content->recordSize = get(data + 36);
    const std::uint64_t held = get(data + 44);
    // Held blocks need distinct indices below blockCount, so held cannot exceed it.
    if (content->blockSize == 0 || content->blockSize > MaxBlockSize || content->recordSize > MaxRecordSize ||
        held > content->blockCount) {
        refuse("inconsistent sizes (block size " + std::to_string(content->blockSize) + ", record size " +
               std::to_string(content->recordSize) + ", " + std::to_string(held) + " of " +
               std::to_string(content->blockCount) + " blocks)");
    }
    // Example: block size 4 and record size 3 give 12 doubles, so each block takes 8 + 96 = 104
    // bytes. Two held blocks need exactly 208 available bytes, 268 in total.
    const std::uint64_t doubles = content->blockSize * content->recordSize;
    const std::uint64_t available = size - HeaderSize - 8;
    // Each block needs at least its 8-byte index. Passing this test also guarantees available/held
    // ≥ 8, so the subtraction in the next test cannot wrap.
    if (held > available / 8) {
        refuse("the size does not match " + std::to_string(held) + " blocks");
    }
    // The first test bounds doubles so that held × (8 + 8 × doubles) stays within available and
    // cannot overflow. The second then demands an exact fit.
    if (held > 0 && (doubles > (available / held - 8) / 8 || held * (8 + 8 * doubles) != available)) {
        refuse("the size does not match " + std::to_string(held) + " blocks");
    }
    if (held == 0 && available != 0) {
        refuse("trailing bytes after the header");
    }
    const std::uint8_t* at = data + HeaderSize;
    for (std::uint64_t i = 0; i < held; ++i) {
        const std::uint64_t index = get(at);
        at += 8;
        // Each index must be below blockCount and above the previous one, which rules out
        // duplicates and keeps the map ordered as isPrefix expects.
        if (index >= content->blockCount || (!content->blocks.empty() && index <= content->blocks.rbegin()->first)) {
            refuse("block " + std::to_string(index) + " is out of order or out of range");
        }
        std::vector<double> values(doubles);
        for (double& x : values) {
            const std::uint64_t bits = get(at);
            std::memcpy(&x, &bits, sizeof x);
            at += 8;
        }
        content->blocks.emplace_hint(content->blocks.end(), index, std::move(values));
    }
    return EstimatePartial(std::move(content));
}

} // namespace tvk
