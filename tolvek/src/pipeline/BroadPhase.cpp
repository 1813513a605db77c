#include "pipeline/BroadPhase.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

namespace tvk {
namespace pipeline {
namespace {

// Levels below this one are merged into it: spheres far smaller than the base cell (points
// among them) share cells that are larger than they need, which keeps the cells of the
// lowest level much wider than the spacing of floats at the positions of a scene.
constexpr int MinLevelKey = -8;

// Cell coordinates are clamped to ±2^30, so that neighbour coordinates cannot overflow.
// Spheres beyond that share the border cells: no pair is lost, but all of them meet each
// other. Only spheres smaller than the spacing of floats at their position get there.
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

// The number of bits that hold `value`.
int bitsFor(std::uint64_t value)
{
    int bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// Lexicographic order of cells by (z, y, x).
bool cellBefore(const int cell[3], int z, int y, int x)
{
    if (cell[2] != z) {
        return cell[2] < z;
    }
    if (cell[1] != y) {
        return cell[1] < y;
    }
    return cell[0] < x;
}

// Rows after a cell's own row that hold its forward neighbours: (dy, dz). Together with
// the next cell of its own row, their three cells x − 1 .. x + 1 make up the thirteen
// neighbours that come after the cell in (z, y, x) order.
struct RowOffset {
    int dy, dz;
};
constexpr RowOffset LaterRows[4] = {{1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// The index of the lowest set bit of a word that is not zero.
int lowestBit(std::uint32_t word)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(word);
#else
    int index = 0;
    while (((word >> index) & 1u) == 0) {
        ++index;
    }
    return index;
#endif
}

// Radix digits of the packed cell keys.
constexpr int DigitBits = 11;


// Below this many spheres a comparison sort of the packed keys beats the radix sort, whose
// every pass clears and sums 2^DigitBits counters.
constexpr std::size_t RadixSortMinimum = 512;

// Below this many pairs a comparison sort beats the counting sort over all ids.
constexpr std::size_t CountingSortMinimum = 256;

} // namespace

void BroadPhase::findOverlaps(const std::vector<BoundedObject>& objects,
                              std::vector<IdPair>& pairs)
{
    pairs.clear();
    if (objects.size() < 2) {
        return;
    }
    if (objects.size() <= AllPairsLimit) {
        findOverlapsAllPairs(objects, pairs);
        return;
    }
    assignCells(objects, baseCellEdge(objects));
    sortByCell();
    for (const Level& level : levels_) {
        sweepLevel(level, pairs);
    }
    unsigned idLimit = 0;
    for (const BoundedObject& object : objects) {
        idLimit = std::max(idLimit, object.id + 1);
    }
    sortPairs(pairs, idLimit);
}

// Every pair tested with the sweep's test, handed out in (i, j) order; sortPairs' order
// when the ids increase with i, as the gathered objects' do (sorted otherwise).
//
// The previous pass of this kind is remembered: a pair of places in the list whose
// spheres are both unchanged, bit for bit, keeps the answer it got then (the answer
// depends on the spheres alone), so that obstacles that never move are not tested against
// each other again. Row i holds a bit j for every later place j that place i overlaps.
void BroadPhase::findOverlapsAllPairs(const std::vector<BoundedObject>& objects,
                                      std::vector<IdPair>& pairs)
{
    const std::size_t count = objects.size();
    const BoundedObject* const object = objects.data();
    const bool sameCount = lastSpheres_.size() == count;
    std::uint32_t moved = 0; // bit i: the sphere at place i is new, its pairs are tested again
    for (std::size_t i = 0; i < count; ++i) {
        if (!sameCount || std::memcmp(&object[i].sphere, &lastSpheres_[i], sizeof(WorldSphere)) != 0) {
            moved |= std::uint32_t{1} << i;
        }
    }
    const std::uint32_t present = (std::uint32_t{1} << count) - 1;
    if (moved == present) { // every sphere is new: every pair is tested, in a plain loop
        for (std::size_t i = 0; i < count; ++i) {
            const WorldSphere a = object[i].sphere;
            std::uint32_t row = 0;
            for (std::size_t j = i + 1; j < count; ++j) {
                if (overlap(a, object[j].sphere)) {
                    row |= std::uint32_t{1} << j;
                    const unsigned idA = object[i].id;
                    const unsigned idB = object[j].id;
                    pairs.push_back(idA < idB ? IdPair{idA, idB} : IdPair{idB, idA});
                }
            }
            lastOverlaps_[i] = row;
        }
    }
    for (std::size_t i = 0; i < count && moved != present; ++i) {
        const std::uint32_t later = ~((std::uint32_t{2} << i) - 1); // bits above i
        const bool movedI = ((moved >> i) & 1u) != 0;
        std::uint32_t row = movedI ? 0 : lastOverlaps_[i] & ~moved & later;
        const WorldSphere a = object[i].sphere;
        for (std::uint32_t retest = (movedI ? present : moved) & later; retest != 0; retest &= retest - 1) {
            const int j = lowestBit(retest);
            if (overlap(a, object[j].sphere)) {
                row |= std::uint32_t{1} << j;
            }
        }
        lastOverlaps_[i] = row;
        for (; row != 0; row &= row - 1) {
            const unsigned idA = object[i].id;
            const unsigned idB = object[lowestBit(row)].id;
            pairs.push_back(idA < idB ? IdPair{idA, idB} : IdPair{idB, idA});
        }
    }
    lastSpheres_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        lastSpheres_[i] = object[i].sphere;
    }
    sortPairsByComparison(pairs);
}

// The largest diameter not above twice the median diameter; when that is 0 (more than
// half the spheres are points), the smallest positive diameter; 1 when all are points.
double BroadPhase::baseCellEdge(const std::vector<BoundedObject>& objects)
{
    diameters_.clear();
    for (const BoundedObject& object : objects) {
        diameters_.push_back(2.0 * static_cast<double>(object.sphere.radius));
    }
    const auto middle = diameters_.begin() + static_cast<std::ptrdiff_t>(diameters_.size() / 2);
    std::nth_element(diameters_.begin(), middle, diameters_.end());
    const double limit = 2.0 * *middle;
    double base = 0.0;
    double smallestPositive = HUGE_VAL;
    for (double d : diameters_) {
        if (d <= limit) {
            base = std::max(base, d);
        }
        if (d > 0.0) {
            smallestPositive = std::min(smallestPositive, d);
        }
    }
    if (base > 0.0) {
        return base;
    }
    return smallestPositive < HUGE_VAL ? smallestPositive : 1.0;
}

void BroadPhase::assignCells(const std::vector<BoundedObject>& objects, double baseEdge)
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
            levels_.push_back(Level{entry.level, 0.0, 0, 0});
        }
    }
    std::sort(levels_.begin(), levels_.end(),
              [](const Level& a, const Level& b) { return a.key < b.key; });
    for (Level& level : levels_) {
        // Slightly wider than the largest diameter of the level, so that the rounding of
        // position × inverse cannot push two touching spheres two cells apart.
        level.inverseEdge = 1.0 / (std::ldexp(baseEdge, level.key) * (1.0 + 0x1p-20));
    }
    for (Entry& entry : entries_) {
        int index = 0;
        while (levels_[static_cast<std::size_t>(index)].key != entry.level) {
            ++index;
        }
        entry.level = index;
        cellOf(entry.sphere, levels_[static_cast<std::size_t>(index)].inverseEdge, entry.cell);
    }
}

// Sorts the entries by (level, z, y, x), keeping the input order within a cell. When the
// cells of every level, counted from the level's lowest cell, fit in 64 bits together
// with the level, an LSD radix sort of the packed keys does it in a few linear passes (a
// comparison sort of the keys for fewer entries); otherwise (cells spread over more than
// about two million per axis) a comparison sort of the cells.
void BroadPhase::sortByCell()
{
    const std::size_t count = entries_.size();
    // Cells counted from the lowest cell of their level, per axis.
    lowestCells_.assign(levels_.size(), {INT_MAX, INT_MAX, INT_MAX});
    for (const Entry& entry : entries_) {
        CellCoordinates& lowest = lowestCells_[static_cast<std::size_t>(entry.level)];
        for (int axis = 0; axis < 3; ++axis) {
            lowest[axis] = std::min(lowest[axis], entry.cell[axis]);
        }
    }
    const auto offset = [this](const Entry& entry, int axis) {
        const CellCoordinates& lowest = lowestCells_[static_cast<std::size_t>(entry.level)];
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(entry.cell[axis]) - lowest[axis]);
    };
    std::uint64_t span[3] = {0, 0, 0};
    for (const Entry& entry : entries_) {
        for (int axis = 0; axis < 3; ++axis) {
            span[axis] = std::max(span[axis], offset(entry, axis));
        }
    }
    const int bits[3] = {bitsFor(span[0]), bitsFor(span[1]), bitsFor(span[2])};
    const int totalBits = bitsFor(levels_.size() - 1) + bits[0] + bits[1] + bits[2];

    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        order_[i] = static_cast<std::uint32_t>(i);
    }
    if (totalBits <= 64) {
        keys_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& entry = entries_[i];
            std::uint64_t key = static_cast<std::uint64_t>(entry.level);
            for (int axis = 2; axis >= 0; --axis) {
                key = (key << bits[axis]) | offset(entry, axis);
            }
            keys_[i] = key;
        }
        if (count >= RadixSortMinimum) {
            radixSort(totalBits);
        } else {
            // Keys, then input order: the order of the stable radix sort.
            std::sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
                return keys_[a] != keys_[b] ? keys_[a] < keys_[b] : a < b;
            });
        }
    } else {
        std::sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
            const Entry& ea = entries_[a];
            const Entry& eb = entries_[b];
            if (ea.level != eb.level) {
                return ea.level < eb.level;
            }
            if (cellBefore(ea.cell, eb.cell[2], eb.cell[1], eb.cell[0])) {
                return true;
            }
            return !cellBefore(eb.cell, ea.cell[2], ea.cell[1], ea.cell[0]) && a < b;
        });
    }

    sorted_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        sorted_[i] = entries_[order_[i]];
    }
    for (std::size_t i = count; i-- > 0;) {
        levels_[static_cast<std::size_t>(sorted_[i].level)].begin = i;
    }
    for (std::size_t i = 0; i < count; ++i) {
        levels_[static_cast<std::size_t>(sorted_[i].level)].end = i + 1;
    }
}

// Stable LSD radix sort of order_ by keys_ over the low `bits` bits, DigitBits at a time.
void BroadPhase::radixSort(int bits)
{
    const std::size_t count = keys_.size();
    keyScratch_.resize(count);
    orderScratch_.resize(count);
    for (int shift = 0; shift < bits; shift += DigitBits) {
        digitCounts_.assign((std::size_t{1} << DigitBits) + 1, 0);
        const std::uint64_t mask = (std::uint64_t{1} << DigitBits) - 1;
        for (std::size_t i = 0; i < count; ++i) {
            ++digitCounts_[((keys_[i] >> shift) & mask) + 1];
        }
        for (std::size_t d = 1; d < digitCounts_.size(); ++d) {
            digitCounts_[d] += digitCounts_[d - 1];
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t slot = digitCounts_[(keys_[i] >> shift) & mask]++;
            keyScratch_[slot] = keys_[i];
            orderScratch_[slot] = order_[i];
        }
        keys_.swap(keyScratch_);
        order_.swap(orderScratch_);
    }
}

void BroadPhase::addIfOverlapping(const Entry& a, const Entry& b, std::vector<IdPair>& pairs)
{
    if (overlap(a.sphere, b.sphere)) {
        pairs.push_back(a.id < b.id ? IdPair{a.id, b.id} : IdPair{b.id, a.id});
    }
}

void BroadPhase::sweepLevel(const Level& level, std::vector<IdPair>& pairs) const
{
    // Scans one row from `from` over the cells x − 1 .. x + 1 (x + 1 only on the own row).
    const auto scanRow = [&](const Entry& entry, std::size_t from, int z, int y, int x) {
        for (std::size_t j = from; j < level.end; ++j) {
            const Entry& other = sorted_[j];
            if (other.cell[2] != z || other.cell[1] != y || other.cell[0] > x + 1) {
                break;
            }
            addIfOverlapping(entry, other, pairs);
        }
    };

    std::size_t cursors[4] = {level.begin, level.begin, level.begin, level.begin};
    const bool coarserLevels = static_cast<std::size_t>(sorted_[level.begin].level) + 1 < levels_.size();
    for (std::size_t i = level.begin; i < level.end; ++i) {
        const Entry& entry = sorted_[i];
        const int x = entry.cell[0];
        const int y = entry.cell[1];
        const int z = entry.cell[2];
        scanRow(entry, i + 1, z, y, x); // the rest of its cell and the next cell
        for (int r = 0; r < 4; ++r) {
            const int rowY = y + LaterRows[r].dy;
            const int rowZ = z + LaterRows[r].dz;
            std::size_t& cursor = cursors[r];
            while (cursor < level.end && cellBefore(sorted_[cursor].cell, rowZ, rowY, x - 1)) {
                ++cursor;
            }
            scanRow(entry, cursor, rowZ, rowY, x);
        }
        if (coarserLevels) {
            meetCoarserLevels(entry, pairs);
        }
    }
}

void BroadPhase::meetCoarserLevels(const Entry& entry, std::vector<IdPair>& pairs) const
{
    for (std::size_t l = static_cast<std::size_t>(entry.level) + 1; l < levels_.size(); ++l) {
        const Level& level = levels_[l];
        int center[3];
        cellOf(entry.sphere, level.inverseEdge, center);
        const auto first = sorted_.begin() + static_cast<std::ptrdiff_t>(level.begin);
        const auto last = sorted_.begin() + static_cast<std::ptrdiff_t>(level.end);
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dy = -1; dy <= 1; ++dy) {
                const int z = center[2] + dz;
                const int y = center[1] + dy;
                auto it = std::lower_bound(first, last, center[0] - 1,
                                           [&](const Entry& e, int x) { return cellBefore(e.cell, z, y, x); });
                for (; it != last && it->cell[2] == z && it->cell[1] == y && it->cell[0] <= center[0] + 1;
                     ++it) {
                    addIfOverlapping(entry, *it, pairs);
                }
            }
        }
    }
}

// Counting sort on the smaller id, then each run of equal smaller ids (a handful of
// neighbours, as a rule) sorted by the larger id.
void BroadPhase::sortPairs(std::vector<IdPair>& pairs, unsigned idLimit)
{
    if (pairs.size() < CountingSortMinimum) {
        sortPairsByComparison(pairs);
        return;
    }
    idCounts_.assign(static_cast<std::size_t>(idLimit) + 1, 0);
    for (const IdPair& pair : pairs) {
        ++idCounts_[pair.lo + 1];
    }
    for (std::size_t i = 1; i < idCounts_.size(); ++i) {
        idCounts_[i] += idCounts_[i - 1];
    }
    pairScratch_.resize(pairs.size());
    for (const IdPair& pair : pairs) {
        pairScratch_[idCounts_[pair.lo]++] = pair;
    }
    std::size_t runStart = 0;
    while (runStart < pairScratch_.size()) {
        std::size_t runEnd = runStart + 1;
        while (runEnd < pairScratch_.size() && pairScratch_[runEnd].lo == pairScratch_[runStart].lo) {
            ++runEnd;
        }
        std::sort(pairScratch_.begin() + static_cast<std::ptrdiff_t>(runStart),
                  pairScratch_.begin() + static_cast<std::ptrdiff_t>(runEnd),
                  [](const IdPair& a, const IdPair& b) { return a.hi < b.hi; });
        runStart = runEnd;
    }
    pairs.swap(pairScratch_);
}

// Pairs are distinct, so any sort by (lo, hi) gives this one order.
void BroadPhase::sortPairsByComparison(std::vector<IdPair>& pairs)
{
    const auto before = [](const IdPair& a, const IdPair& b) {
        return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi;
    };
    if (!std::is_sorted(pairs.begin(), pairs.end(), before)) {
        std::sort(pairs.begin(), pairs.end(), before);
    }
}

} // namespace pipeline
} // namespace tvk
