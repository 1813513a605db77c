#pragma once

// Spheres of a sphere tree carried into the world by an object's pose. The broad phase and
// the tree descent both go through these functions, so that a pair of single-sphere objects
// gets the same answer from both.
#include <tvk/tolvek/Math.h>
#include <tvk/tolvek/SphereTree.h>

#include <cfloat>
#include <cmath>

namespace tvk {
namespace pipeline {

/// A model-to-world transform: rotation times uniform scale (three columns), translation,
/// and the scale itself. 52 bytes instead of a Matrix4's 64; the bottom row is not needed.
struct Pose {
    float axis[3][3]; ///< Columns of the upper 3 x 3 block
    float translation[3];
    float scale; ///< Length of the first column
};

inline Pose identityPose()
{
    return Pose{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}, {0.0f, 0.0f, 0.0f},
                1.0f};
}

inline Pose toPose(const Matrix4& matrix)
{
    Pose pose;
    for (int col = 0; col < 3; ++col) {
        const Vector4 column = matrix.getCol(col);
        pose.axis[col][0] = column.getX();
        pose.axis[col][1] = column.getY();
        pose.axis[col][2] = column.getZ();
    }
    const Vector4 translation = matrix.getCol3();
    pose.translation[0] = translation.getX();
    pose.translation[1] = translation.getY();
    pose.translation[2] = translation.getZ();
    const float* x = pose.axis[0];
    pose.scale = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    return pose;
}

/// Sets `pose` to toPose() of the matrix [scale · I, position]: the same arithmetic on the
/// entries that are not zero, so the same pose bit for bit. Written field by field into
/// the pose in place: a pose assembled on the stack and copied stalls the loads that copy
/// it on the stores that just built it.
inline void setScaledTranslation(Pose& pose, const Vector3& position, float scale)
{
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            pose.axis[col][row] = row == col ? scale : 0.0f;
        }
    }
    pose.translation[0] = position.getX();
    pose.translation[1] = position.getY();
    pose.translation[2] = position.getZ();
    // √(s · s) is |s| exactly in binary floating point unless the square is subnormal,
    // zero or not finite; those keep the square root.
    const float square = scale * scale + 0.0f * 0.0f + 0.0f * 0.0f;
    pose.scale = square >= FLT_MIN && square <= FLT_MAX ? std::fabs(scale) : std::sqrt(square);
}

/// A sphere in world coordinates (m).
struct WorldSphere {
    float x, y, z;
    float radius;
};

/// The node's sphere in the world. Inner nodes get a small extra margin in their radius:
/// a node encloses its leaves exactly in its own frame, and the margin keeps that true
/// after the rounding of the transform, so that pruning at an inner node never loses a
/// pair of leaves that overlap. Leaves are carried over as they are.
inline WorldSphere toWorld(const Pose& pose, const SphereNode& node)
{
    const float px = node.center.getX();
    const float py = node.center.getY();
    const float pz = node.center.getZ();
    float world[3];
    for (int i = 0; i < 3; ++i) {
        world[i] = pose.axis[0][i] * px + pose.axis[1][i] * py + pose.axis[2][i] * pz +
                   pose.translation[i];
    }
    float radius = node.radius * pose.scale;
    if (!node.isLeaf()) {
        const float magnitude =
            radius + std::fabs(world[0]) + std::fabs(world[1]) + std::fabs(world[2]);
        radius += 1e-5f * magnitude;
    }
    return WorldSphere{world[0], world[1], world[2], radius};
}

inline bool isFinite(const WorldSphere& s)
{
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) &&
           std::isfinite(s.radius);
}

/// Distance of the centres (m); the spheres overlap when it is below the sum of the radii.
inline float centerDistance(const WorldSphere& a, const WorldSphere& b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

/// centerDistance(a, b) < a.radius + b.radius, with the same roundings. Most pairs tested
/// are far apart, and their square root is skipped: when the rounded squared distance is
/// at least the squared sum of the radii (exact in double precision), the exact root is at
/// least that sum, and rounding it to a float cannot bring it below.
inline bool overlap(const WorldSphere& a, const WorldSphere& b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    const float squaredDistance = dx * dx + dy * dy + dz * dz;
    const float reach = a.radius + b.radius;
    if (static_cast<double>(squaredDistance) >=
        static_cast<double>(reach) * static_cast<double>(reach)) {
        return false;
    }
    return std::sqrt(squaredDistance) < reach;
}

} // namespace pipeline
} // namespace tvk
