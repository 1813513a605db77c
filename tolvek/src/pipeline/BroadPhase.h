#pragma once

#include "pipeline/WorldSphere.h"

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

/// Finds the overlapping pairs among many bounding spheres with a hierarchical hashed grid.
///
/// Every sphere lives in the cell of its centre on one level of the grid. Level k has cells
/// of edge c0 · 2^k and holds the spheres whose diameter d satisfies c0 · 2^(k−1) < d ≤
/// c0 · 2^k, where the base edge c0 is the largest diameter not above twice the median
/// diameter: equal spheres share one level whose cells are just as wide as they are, and
/// the odd large object gets a coarse level of its own instead of widening every cell.
/// Two overlapping spheres of one level lie in the same or in adjacent cells, so each
/// sphere looks at its own cell and thirteen of its neighbours (the other thirteen look
/// at it); a sphere looks at every coarser level in the 27 cells around its centre.
/// The cells of all levels share one hash table, filled by a counting sort.
///
/// Cost per pass: linear in the spheres plus the pairs of near neighbours, and a sort of
/// the pairs by a counting sort on the smaller id. Buffers are kept between passes.
class BroadPhase {
public:
    /// Replaces `pairs` with every pair of `objects` whose spheres overlap (the test of
    /// pipeline::overlap()), once each, sorted by (lo, hi). Ids must be distinct.
    void findOverlaps(const std::vector<BoundedObject>& objects, std::vector<IdPair>& pairs);

private:
    struct Level {
        int key;        // k: cells of edge c0 · 2^k
        double inverse; // 1 / cell edge (1/m)
    };
    // 40 bytes, kept together so that a bucket is scanned in one sweep.
    struct Entry {
        WorldSphere sphere;
        unsigned id;
        int level; // index into levels_, in increasing key order
        int cell[3];
        std::uint32_t bucket;
    };

    double baseCellEdge(const std::vector<BoundedObject>& objects);
    void assignLevels(const std::vector<BoundedObject>& objects, double baseEdge);
    void fillTable();
    void collectPairs(std::vector<IdPair>& pairs) const;
    void scanCell(const Entry& from, int level, const int cell[3], std::size_t skipUntil,
                  std::vector<IdPair>& pairs) const;
    void sortPairs(std::vector<IdPair>& pairs, unsigned idLimit);

    std::vector<float> diameters_;
    std::vector<Level> levels_;
    std::vector<Entry> entries_; // input order
    std::vector<Entry> table_;   // grouped by bucket
    std::vector<std::uint32_t> bucketStart_;
    std::uint32_t bucketMask_ = 0;
    std::vector<IdPair> sortScratch_;
    std::vector<unsigned> idCounts_;
};

} // namespace pipeline
} // namespace tvk
