#pragma once

// Helpers of the collision library's tests: seeded random numbers, geometries with sphere
// trees, poses, world spheres computed independently of the pipeline, and a callback that
// records what it is told.
#include <tvk/Tolvek.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace tvk {
namespace test {

/// Uniform numbers from the 32-bit Mersenne Twister with the transforms written out, so
/// that scenes are the same with every standard library.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}

    /// Uniform in [lo, hi).
    float uniform(float lo, float hi)
    {
        const float unit = static_cast<float>(engine_() >> 8) * 0x1p-24f;
        return lo + (hi - lo) * unit;
    }

    /// Uniform integer in [lo, hi].
    int integer(int lo, int hi)
    {
        return lo + static_cast<int>(engine_() % static_cast<std::uint32_t>(hi - lo + 1));
    }

    Point3 pointInBox(float halfSize)
    {
        const float x = uniform(-halfSize, halfSize);
        const float y = uniform(-halfSize, halfSize);
        const float z = uniform(-halfSize, halfSize);
        return Point3(x, y, z);
    }

    /// A unit quaternion, from a normalised point of the cube [-1, 1]^4 (not uniform over
    /// rotations, which these tests do not need).
    Quat rotation()
    {
        for (;;) {
            const float x = uniform(-1.0f, 1.0f);
            const float y = uniform(-1.0f, 1.0f);
            const float z = uniform(-1.0f, 1.0f);
            const float w = uniform(-1.0f, 1.0f);
            const float n = std::sqrt(x * x + y * y + z * z + w * w);
            if (n > 0.1f) {
                return Quat(x / n, y / n, z / n, w / n);
            }
        }
    }

private:
    std::mt19937 engine_;
};

using Spheres = std::vector<ExtraData_SphereTree::Sphere>;

/// `count` spheres with centres in a ball of radius `spread` around the origin.
inline Spheres randomSpheres(Random& random, int count, float spread, float minRadius,
                             float maxRadius)
{
    Spheres spheres;
    while (static_cast<int>(spheres.size()) < count) {
        const Point3 c = random.pointInBox(spread);
        if (std::sqrt(c.getX() * c.getX() + c.getY() * c.getY() + c.getZ() * c.getZ()) <= spread) {
            spheres.push_back({c, random.uniform(minRadius, maxRadius)});
        }
    }
    return spheres;
}

inline std::unique_ptr<TvkGeometry> geometryOf(const Spheres& spheres, const char* name = "test")
{
    auto geometry = std::make_unique<TvkGeometry>(name);
    geometry->setExtraData(new ExtraData_SphereTree(spheres));
    return geometry;
}

inline std::unique_ptr<TvkGeometry> unitSphere()
{
    auto geometry = std::make_unique<TvkGeometry>("unit sphere");
    geometry->setExtraData(new ExtraData_SphereTree(Point3(0.0f), 1.0f));
    return geometry;
}

/// Translation · rotation · uniform scale.
inline Matrix4 pose(const Point3& position, const Quat& rotation, float scale)
{
    return Matrix4(Matrix3(rotation), Vector3(position)) * Matrix4::scale(Vector3(scale));
}

inline Matrix4 translation(float x, float y, float z, float scale = 1.0f)
{
    return pose(Point3(x, y, z), Quat(0.0f, 0.0f, 0.0f, 1.0f), scale);
}

/// A node's sphere carried into the world through Vectormath, in double precision from
/// there on: centre = matrix · centre, radius = radius · |first column|.
struct WorldBall {
    double x, y, z, r;
};

inline WorldBall worldBall(const Matrix4& matrix, const SphereNode& node)
{
    const Vector4 c = matrix * node.center;
    const Vector3 axis = matrix.getCol0().getXYZ();
    const double scale = std::sqrt(static_cast<double>(dot(axis, axis)));
    return {c.getX(), c.getY(), c.getZ(), node.radius * scale};
}

inline double ballDistance(const WorldBall& a, const WorldBall& b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

/// One callback call as received.
struct Call {
    unsigned first;
    unsigned second;
    int kind;
    std::vector<SpherePair> pairs;
};

class RecordingCallback : public CallbackTiny {
public:
    void onCollision(unsigned first, unsigned second, const CollisionReport* report) override
    {
        calls.push_back(Call{first, second, report->kind, report->spherePairs});
    }

    std::vector<Call> calls;
};

} // namespace test
} // namespace tvk
