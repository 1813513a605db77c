#pragma once

#include <tvk/tolvek/Math.h>
#include <tvk/tolvek/SphereTree.h>

#include <vector>

namespace tvk {

/// One pair of overlapping leaf spheres. Fields ending in A belong to the callback's `first` object.
struct SpherePair {
    const SphereNode* nodeA = nullptr;
    const SphereNode* nodeB = nullptr;
    float depth = 0.0f; ///< rA + rB − distance of the world centres (m), world radii
};

/// One pair of touching triangles, each given by three indices into a point array.
struct TrianglePair {
    const Point3* pointsA = nullptr;
    const Point3* pointsB = nullptr;
    unsigned triangleA[3] = {0, 0, 0};
    unsigned triangleB[3] = {0, 0, 0};
};

/// What a contact callback receives for one colliding pair of objects.
struct CollisionReport {
    static constexpr int TrianglePairs = 1;
    static constexpr int SpherePairs = 3;

    int kind = 0; ///< SpherePairs (3) or TrianglePairs (1); other kinds carry nothing
    std::vector<TrianglePair> trianglePairs;
    std::vector<SpherePair> spherePairs;
};

} // namespace tvk
