#include "pipeline/BroadPhase.h"

#include <algorithm>
#include <cmath>

namespace tvk {
namespace pipeline {
namespace {

// Levels below this one are merged into it: spheres far smaller than the base cell (points
// among them) share cells that are larger than they need.
constexpr int MinLevelKey = -32;

// Cell coordinates are clamped to ±2^30, so that neighbour coordinates cannot overflow;
// spheres beyond that share the border cells, which costs time but loses no pair.
constexpr double MaxCell = 1073741824.0;

// The smallest k with d <= c0 · 2^k (d >= 0, c0 > 0), not below MinLevelKey.
int levelKey(double diameter, double baseEdge)
{
    if (!(diameter > 0.0)) {
        return MinLevelKey;
    }
    int exponent = 0;
    const double mantissa = std::frexp(diameter / baseEdge, &exponent); // in [0.5, 1)
    int key = mantissa == 0.5 ? exponent - 1 : exponent;
    key = std::max(key, MinLevelKey);
    while (diameter > std::ldexp(baseEdge, key)) { // guards the rounding of the division
        ++key;
    }
    return key;
}

int cellCoordinate(float position, double inverseEdge)
{
    const double cell = std::floor(static_cast<double>(position) * inverseEdge);
    return static_cast<int>(std::min(std::max(cell, -MaxCell), MaxCell));
}

void cellOf(const WorldSphere& sphere, double inverseEdge, int cell[3])
{
    cell[0] = cellCoordinate(sphere.x, inverseEdge);
    cell[1] = cellCoordinate(sphere.y, inverseEdge);
    cell[2] = cellCoordinate(sphere.z, inverseEdge);
}

// Neighbouring cells must land in unrelated buckets: the coordinates are spread by odd
// 64-bit multipliers and the sum mixed down, so that the low bits depend on all of them.
std::uint32_t hashCell(int level, int x, int y, int z)
{
    std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) * 0x9e3779b97f4a7c15u;
    h += static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) * 0xc2b2ae3d27d4eb4fu;
    h += static_cast<std::uint64_t>(static_cast<std::uint32_t>(z)) * 0x165667b19e3779f9u;
    h += static_cast<std::uint64_t>(static_cast<std::uint32_t>(level)) * 0x27d4eb2f165667c5u;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9u;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}

// Offsets (dx, dy, dz) of the thirteen neighbours that come after a cell in z, y, x order;
// the other thirteen see the cell among theirs.
struct Offset {
    int dx, dy, dz;
};
constexpr Offset ForwardNeighbours[13] = {
    {1, 0, 0},   {-1, 1, 0}, {0, 1, 0},  {1, 1, 0},  {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},
    {-1, 0, 1},  {0, 0, 1},  {1, 0, 1},  {-1, 1, 1}, {0, 1, 1},   {1, 1, 1},
};

} // namespace

void BroadPhase::findOverlaps(const std::vector<BoundedObject>& objects,
                              std::vector<IdPair>& pairs)
{
    pairs.clear();
    if (objects.size() < 2) {
        return;
    }
    assignLevels(objects, baseCellEdge(objects));
    fillTable();
    collectPairs(pairs);
    unsigned idLimit = 0;
    for (const BoundedObject& object : objects) {
        idLimit = std::max(idLimit, object.id + 1);
    }
    sortPairs(pairs, idLimit);
}

// The largest diameter not above twice the median diameter; when that is 0 (more than
// half the spheres are points), the smallest positive diameter; 1 when all are points.
double BroadPhase::baseCellEdge(const std::vector<BoundedObject>& objects)
{
    diameters_.clear();
    for (const BoundedObject& object : objects) {
        diameters_.push_back(2.0f * object.sphere.radius);
    }
    const auto middle = diameters_.begin() + static_cast<std::ptrdiff_t>(diameters_.size() / 2);
    std::nth_element(diameters_.begin(), middle, diameters_.end());
    const double limit = 2.0 * static_cast<double>(*middle);
    double base = 0.0;
    double smallestPositive = HUGE_VAL;
    for (float d : diameters_) {
        if (d <= limit) {
            base = std::max(base, static_cast<double>(d));
        }
        if (d > 0.0f) {
            smallestPositive = std::min(smallestPositive, static_cast<double>(d));
        }
    }
    if (base > 0.0) {
        return base;
    }
    return smallestPositive < HUGE_VAL ? smallestPositive : 1.0;
}

void BroadPhase::assignLevels(const std::vector<BoundedObject>& objects, double baseEdge)
{
    entries_.resize(objects.size());
    levels_.clear();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        Entry& entry = entries_[i];
        entry.sphere = objects[i].sphere;
        entry.id = objects[i].id;
        entry.level = levelKey(2.0 * static_cast<double>(entry.sphere.radius), baseEdge);
        const bool known = std::any_of(levels_.begin(), levels_.end(),
                                       [&](const Level& level) { return level.key == entry.level; });
        if (!known) {
            levels_.push_back(Level{entry.level, 0.0});
        }
    }
    std::sort(levels_.begin(), levels_.end(),
              [](const Level& a, const Level& b) { return a.key < b.key; });
    for (Level& level : levels_) {
        // Slightly wider than the largest diameter of the level, so that the rounding of
        // position × inverse cannot push two touching spheres two cells apart.
        level.inverse = 1.0 / (std::ldexp(baseEdge, level.key) * (1.0 + 0x1p-20));
    }
    for (Entry& entry : entries_) {
        int index = 0;
        while (levels_[static_cast<std::size_t>(index)].key != entry.level) {
            ++index;
        }
        entry.level = index;
        cellOf(entry.sphere, levels_[static_cast<std::size_t>(index)].inverse, entry.cell);
    }
}

// Counting sort of the entries into the buckets of a table of at least twice as many
// buckets as entries; the order within a bucket is the input order.
void BroadPhase::fillTable()
{
    std::uint32_t buckets = 16;
    while (buckets < 2 * entries_.size()) {
        buckets *= 2;
    }
    bucketMask_ = buckets - 1;
    bucketStart_.assign(static_cast<std::size_t>(buckets) + 1, 0);
    for (Entry& entry : entries_) {
        entry.bucket = hashCell(entry.level, entry.cell[0], entry.cell[1], entry.cell[2]) &
                       bucketMask_;
        ++bucketStart_[entry.bucket];
    }
    std::uint32_t end = 0;
    for (std::uint32_t& start : bucketStart_) {
        end += start;
        start = end; // one past the bucket's last entry, for now
    }
    table_.resize(entries_.size());
    for (std::size_t i = entries_.size(); i-- > 0;) {
        table_[--bucketStart_[entries_[i].bucket]] = entries_[i];
    }
}

void BroadPhase::collectPairs(std::vector<IdPair>& pairs) const
{
    const int levelCount = static_cast<int>(levels_.size());
    for (std::size_t s = 0; s < table_.size(); ++s) {
        const Entry& entry = table_[s];
        const int* c = entry.cell;
        scanCell(entry, entry.level, c, s + 1, pairs);
        for (const Offset& o : ForwardNeighbours) {
            const int neighbour[3] = {c[0] + o.dx, c[1] + o.dy, c[2] + o.dz};
            scanCell(entry, entry.level, neighbour, 0, pairs);
        }
        for (int level = entry.level + 1; level < levelCount; ++level) {
            int center[3];
            cellOf(entry.sphere, levels_[static_cast<std::size_t>(level)].inverse, center);
            for (int dz = -1; dz <= 1; ++dz) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int neighbour[3] = {center[0] + dx, center[1] + dy, center[2] + dz};
                        scanCell(entry, level, neighbour, 0, pairs);
                    }
                }
            }
        }
    }
}

// Tests `from` against the entries of one cell, skipping table positions below `skipUntil`.
void BroadPhase::scanCell(const Entry& from, int level, const int cell[3], std::size_t skipUntil,
                          std::vector<IdPair>& pairs) const
{
    const std::uint32_t bucket = hashCell(level, cell[0], cell[1], cell[2]) & bucketMask_;
    const std::size_t end = bucketStart_[bucket + 1];
    for (std::size_t t = std::max<std::size_t>(bucketStart_[bucket], skipUntil); t < end; ++t) {
        const Entry& other = table_[t];
        if (other.level == level && other.cell[0] == cell[0] && other.cell[1] == cell[1] &&
            other.cell[2] == cell[2] && overlap(from.sphere, other.sphere)) {
            pairs.push_back(from.id < other.id ? IdPair{from.id, other.id}
                                               : IdPair{other.id, from.id});
        }
    }
}

// Counting sort on the smaller id, then each run of equal smaller ids (a handful of
// neighbours, as a rule) sorted by the larger id.
void BroadPhase::sortPairs(std::vector<IdPair>& pairs, unsigned idLimit)
{
    idCounts_.assign(static_cast<std::size_t>(idLimit) + 1, 0);
    for (const IdPair& pair : pairs) {
        ++idCounts_[pair.lo + 1];
    }
    for (std::size_t i = 1; i < idCounts_.size(); ++i) {
        idCounts_[i] += idCounts_[i - 1];
    }
    sortScratch_.resize(pairs.size());
    for (const IdPair& pair : pairs) {
        sortScratch_[idCounts_[pair.lo]++] = pair;
    }
    std::size_t runStart = 0;
    while (runStart < sortScratch_.size()) {
        std::size_t runEnd = runStart + 1;
        while (runEnd < sortScratch_.size() && sortScratch_[runEnd].lo == sortScratch_[runStart].lo) {
            ++runEnd;
        }
        std::sort(sortScratch_.begin() + static_cast<std::ptrdiff_t>(runStart),
                  sortScratch_.begin() + static_cast<std::ptrdiff_t>(runEnd),
                  [](const IdPair& a, const IdPair& b) { return a.hi < b.hi; });
        runStart = runEnd;
    }
    pairs.swap(sortScratch_);
}

} // namespace pipeline
} // namespace tvk
