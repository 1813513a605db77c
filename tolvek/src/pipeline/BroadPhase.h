#pragma once

#include "pipeline/WorldSphere.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tvk {
namespace pipeline {

/// An object's bounding sphere in the world, as the broad phase sees it.
struct BoundedObject {
    WorldSphere sphere;
    unsigned id;
};

/// Two object ids, lo < hi.
struct IdPair {
    unsigned lo;
    unsigned hi;
};

/// Finds the overlapping pairs among many bounding spheres with a hierarchical grid.
///
/// Every sphere lives in the cell of its centre on one level of the grid. Level k has cells
/// of edge c0 · 2^k and holds the spheres whose diameter d satisfies c0 · 2^(k−1) < d ≤
/// c0 · 2^k, where the base edge c0 is the largest diameter not above twice the median
/// diameter: equal spheres share one level whose cells are just as wide as they are, and
/// the odd large object gets a coarse level of its own instead of widening every cell.
/// Two overlapping spheres of one level lie in the same or in adjacent cells.
///
/// A few spheres (two dozen at most) are simply tested pair by pair, and a pair of spheres
/// that have not changed since the previous pass keeps its answer. Otherwise the spheres
/// are sorted by (level, cell z, cell y, cell x): a radix sort of packed cell keys as a
/// rule, a comparison sort of the keys below a few hundred spheres. Within a level, each
/// sphere is compared with the rest of its own cell and with the thirteen neighbour cells
/// that come after it in that order (the other thirteen see it among theirs): the next
/// cell of its row and three cells of four later rows. Each later row is followed by a
/// cursor that only moves forward, so the sweep reads memory in order and costs time linear
/// in the spheres and their near neighbours.
/// A sphere meets the spheres of coarser levels in the 27 cells around its centre, found
/// by binary search in that level's part of the sorted list.
///
/// Buffers are kept between passes, so that a warm pass does not allocate.
class BroadPhase {
public:
    /// Replaces `pairs` with every pair of `objects` whose spheres overlap (the test of
    /// pipeline::overlap()), once each, sorted by (lo, hi). Ids must be distinct.
    void findOverlaps(const std::vector<BoundedObject>& objects, std::vector<IdPair>& pairs);

    /// Up to this many spheres, testing every pair costs less than sorting them into
    /// cells. Both find the same pairs (the grid loses none), and both hand them out sorted.
    static constexpr std::size_t AllPairsLimit = 24;

private:
    struct Level {
        int key;            // k: cells of edge c0 · 2^k
        double inverseEdge; // 1 / cell edge (1/m)
        std::size_t begin;  // range of the level in sorted_
        std::size_t end;
    };
    // 36 bytes: the sphere and its cell, kept together for the sweep.
    struct Entry {
        WorldSphere sphere;
        unsigned id;
        int level; // index into levels_, in increasing key order
        int cell[3];
    };

    double baseCellEdge(const std::vector<BoundedObject>& objects);
    void assignCells(const std::vector<BoundedObject>& objects, double baseEdge);
    void sortByCell();
    void radixSort(int bits);
    void sweepLevel(const Level& level, std::vector<IdPair>& pairs) const;
    void meetCoarserLevels(const Entry& entry, std::vector<IdPair>& pairs) const;
    static void addIfOverlapping(const Entry& a, const Entry& b, std::vector<IdPair>& pairs);
    void sortPairs(std::vector<IdPair>& pairs, unsigned idLimit);
    void findOverlapsAllPairs(const std::vector<BoundedObject>& objects, std::vector<IdPair>& pairs);
    static void sortPairsByComparison(std::vector<IdPair>& pairs);

    std::vector<double> diameters_;
    std::vector<Level> levels_;
    std::vector<Entry> entries_; // input order
    std::vector<Entry> sorted_;  // by (level, z, y, x), input order within a cell
    using CellCoordinates = std::array<int, 3>;
    std::vector<CellCoordinates> lowestCells_; // per level
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> keyScratch_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> orderScratch_;
    std::vector<std::uint32_t> digitCounts_;
    std::vector<IdPair> pairScratch_;
    std::vector<unsigned> idCounts_;
    // The previous pass of the all-pairs test: its spheres, and per place i in the list a
    // bit j for every later place j it overlapped.
    using OverlapRows = std::array<std::uint32_t, AllPairsLimit>;
    static_assert(AllPairsLimit <= 32, "a row of overlaps is one 32-bit word");
    std::vector<WorldSphere> lastSpheres_;
    OverlapRows lastOverlaps_{};
};

} // namespace pipeline
} // namespace tvk
