// Probability that a body whose position is uncertain overlaps an axis-aligned box or a
// ball. A particle counts as the sphere of its radius; a rigid body as the leaf spheres of
// its sphere tree in its current pose, of which the most probable one gives the answer.
#include "uncertainty/CollisionProbability.h"

#include "collision/SphereTreeWalk.h"
#include "numeric/EigenConversions.h"
#include "world/ArgumentChecks.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tvk {

float normalIntervalProbability(float lo, float hi, float mean, float sigma)
{
    const double scale = std::sqrt(2.0) * sigma;
    // The difference in single precision, the quotient in double, erf in single. A bound
    // equal to the mean gives erf(0) also for σ = 0, where the quotient would be 0/0.
    const auto erfOfBound = [&](float bound) {
        const float difference = bound - mean;
        const double z = difference == 0.0f ? 0.0 : difference / scale;
        return std::erf(static_cast<float>(z));
    };
    const float eHi = erfOfBound(hi);
    const float eLo = erfOfBound(lo);
    return static_cast<float>(0.5 * static_cast<double>(eHi - eLo));
}

float boxProbability(float mean, float sigma, float loX, float hiX, float loY, float hiY,
                     float loZ, float hiZ)
{
    const float px = normalIntervalProbability(loX, hiX, mean, sigma);
    const float py = normalIntervalProbability(loY, hiY, mean, sigma);
    const float pz = normalIntervalProbability(loZ, hiZ, mean, sigma);
    return pz * (py * px);
}

namespace {

// The sphere probability of a point at distance f from the centre, combined radius a and
// σ, all in double precision: the fallback where single precision overflows.
double wideSphereProbability(double f, double a, double sigma)
{
    if (sigma == 0.0) {
        return f < a ? 1.0 : f > a ? 0.0 : f == a ? 0.5 : std::numeric_limits<double>::quiet_NaN();
    }
    const double root2Sigma = std::sqrt(2.0) * sigma;
    const double t1 = 0.5 * (std::erf((f + a) / root2Sigma) - std::erf((f - a) / root2Sigma));
    const double z = (f - a) / sigma;
    const double g = std::exp(-0.5 * (z * z));
    if (g == 0.0) {
        return std::clamp(t1, 0.0, 1.0);
    }
    const double mu = (-2.0 * f * a) / (sigma * sigma);
    const double ratio = mu == 0.0 ? 1.0 : std::expm1(mu) / mu;
    const double t2 = g * (std::sqrt(0.6366197723675814) * (a / sigma) * ratio);
    return std::clamp(t1 - t2, 0.0, 1.0);
}

} // namespace

float sphereProbability(const Vector3& centre, float radius, float sigma)
{
    const float f = length(centre);
    const float a = radius;
    if (!std::isfinite(f) || !std::isfinite(a) || !std::isfinite(sigma * sigma)) {
        // The distance, the radius or σ² overflowed single precision.
        return static_cast<float>(wideSphereProbability(toEigen(centre).norm(), a, sigma));
    }
    // A σ whose square underflows in single precision is σ = 0 to the formula below, which
    // divides by σ²: its limit stands in.
    if (sigma * sigma == 0.0f) {
        if (f < a) {
            return 1.0f;
        }
        if (f > a) {
            return 0.0f;
        }
        return f == a ? 0.5f : std::numeric_limits<float>::quiet_NaN();
    }

    // Single precision as far as T1, g and the factor (e^μ − 1)/μ; T2 and T1 − T2 in double.
    const float mu = (f * -2.0f * a) / (sigma * sigma);
    const float root2Sigma = std::sqrt(2.0f) * sigma;
    const double t1 = 0.5f * (std::erf((f + a) / root2Sigma) - std::erf((f - a) / root2Sigma));
    const float z = (f - a) / sigma;
    const float g = std::exp(-0.5f * (z * z));
    // (e^μ − 1)/μ tends to 1 as μ → 0; where e^μ rounds to 1 (μ = 0 when the centre sits
    // at the origin) the quotient would be 0/0 or 0, so the limit stands in.
    const float expMu = std::exp(mu);
    const float ratio = expMu == 1.0f ? 1.0f : (expMu - 1.0f) / mu;
    // Where g vanishes, so does T2, whatever the factor (which may then be 0 · ∞).
    const double t2 = g == 0.0f ? 0.0
                                : static_cast<double>(g) *
                                      (std::sqrt(0.6366197723675814) * static_cast<double>(a) /
                                       static_cast<double>(sigma) * static_cast<double>(ratio));
    const double difference = t1 - t2;
    if (std::isnan(difference)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return static_cast<float>(std::max(0.0, difference));
}

namespace {

// sphereProbability of a sphere of `radius` around `point` against the sphere of
// `sphereRadius` around `sphereCentre`: of the offset point − sphereCentre and the combined
// radius, formed in single precision, or in double where single precision overflows.
float sphereProbabilityAround(const Vector3& point, float radius, const Vector3& sphereCentre,
                              float sphereRadius, float sigma)
{
    const Vector3 offset = point - sphereCentre;
    const float combined = radius + sphereRadius;
    if (std::isfinite(offset.getX()) && std::isfinite(offset.getY()) &&
        std::isfinite(offset.getZ()) && std::isfinite(combined)) {
        return sphereProbability(offset, combined, sigma);
    }
    // The difference or the sum overflowed single precision: both in double.
    const double f = (toEigen(point) - toEigen(sphereCentre)).norm();
    const double a = static_cast<double>(radius) + static_cast<double>(sphereRadius);
    return static_cast<float>(wideSphereProbability(f, a, sigma));
}

bool isEmptyBox(const Vector3& boxMin, const Vector3& boxMax)
{
    return boxMin.getX() > boxMax.getX() || boxMin.getY() > boxMax.getY() ||
           boxMin.getZ() > boxMax.getZ();
}

// Box probability of a sphere of `radius` whose centre is uncertain around `centre`: the
// probability that the centre falls into the box grown by the radius.
float grownBoxProbability(const Vector3& centre, float radius, float sigma, const Vector3& boxMin,
                          const Vector3& boxMax)
{
    return boxProbability(0.0f, sigma,
                          boxMin.getX() - centre.getX() - radius, boxMax.getX() - centre.getX() + radius,
                          boxMin.getY() - centre.getY() - radius, boxMax.getY() - centre.getY() + radius,
                          boxMin.getZ() - centre.getZ() - radius, boxMax.getZ() - centre.getZ() + radius);
}

// Squared distance from `point` to the box (0 inside): each axis's square in double, the
// running sum in single precision.
float squaredDistanceToBox(const Vector3& point, const Vector3& boxMin, const Vector3& boxMax)
{
    float distance = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float w = point.getElem(axis);
        float gap = 0.0f;
        if (boxMin.getElem(axis) > w) {
            gap = w - boxMin.getElem(axis);
        } else if (w > boxMax.getElem(axis)) {
            gap = w - boxMax.getElem(axis);
        }
        distance += static_cast<double>(gap) * static_cast<double>(gap);
    }
    return distance;
}

// The largest `leafProbability(centre, radius)` over the leaf spheres of body `index` that
// `isNear(centre, radius)` lets through, centres and radii in the world (scaled, posed),
// found by the depth-first walk of the plane check; a node that is not near prunes its
// subtree. 0 without a sphere tree or without a near leaf; NaN leaves count as 0.
template <typename IsNear, typename LeafProbability>
float largestLeafProbability(const RigidBodyState& state, unsigned index, IsNear isNear,
                             LeafProbability leafProbability)
{
    const ExtraData_SphereTree* tree = state.geometries[index]->getSphereTree();
    if (tree == nullptr) {
        return 0.0f;
    }
    // Pending nodes; kept per thread so that a query does not allocate once it has grown.
    thread_local SphereTreeStack pending;

    float result = 0.0f;
    walkSphereTree(state.bodies[index], tree->getRoot(), pending,
                   [&](const Vector3& centre, float radius, const SphereNode& node) {
                       if (!isNear(centre, radius)) {
                           return false;
                       }
                       if (node.isLeaf()) {
                           const float probability = leafProbability(centre, radius);
                           if (probability > result) {
                               result = probability;
                           }
                       }
                       return true;
                   });
    return result;
}

} // namespace

// Every query first checks its arguments and the body's σ: a negative or non-finite σ, or
// a region that is not finite, is refused before anything is computed.

float Physics::particleCollisionProbabilityAABB(unsigned index, const Vector3& boxMin,
                                                const Vector3& boxMax)
{
    TVK_ASSERT(index < particleState.particles.size());
    constexpr const char* function = "Physics::particleCollisionProbabilityAABB";
    const Particle& particle = particleState.particles[index];
    checkPositionUncertainty(function, "particle", index, particle.positionUncertainty);
    checkFinitePoint(function, "boxMin", boxMin);
    checkFinitePoint(function, "boxMax", boxMax);
    if (isEmptyBox(boxMin, boxMax)) {
        return 0.0f;
    }
    return grownBoxProbability(particle.position, particle.radius, particle.positionUncertainty,
                               boxMin, boxMax);
}

float Physics::particleCollisionProbabilitySphere(unsigned index, const Vector3& sphereCenter,
                                                  float sphereRadius)
{
    TVK_ASSERT(index < particleState.particles.size());
    constexpr const char* function = "Physics::particleCollisionProbabilitySphere";
    const Particle& particle = particleState.particles[index];
    checkPositionUncertainty(function, "particle", index, particle.positionUncertainty);
    checkFinitePoint(function, "sphereCenter", sphereCenter);
    checkSphereRadius(function, "sphereRadius", sphereRadius);
    return sphereProbabilityAround(particle.position, particle.radius, sphereCenter, sphereRadius,
                                   particle.positionUncertainty);
}

float Physics::rigidBodyCollisionProbabilityAABB(unsigned index, const Vector3& boxMin,
                                                 const Vector3& boxMax)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    constexpr const char* function = "Physics::rigidBodyCollisionProbabilityAABB";
    const float sigma = rigidBodyState.bodies[index].positionUncertainty;
    checkPositionUncertainty(function, "rigid body", index, sigma);
    checkFinitePoint(function, "boxMin", boxMin);
    checkFinitePoint(function, "boxMax", boxMax);
    if (isEmptyBox(boxMin, boxMax)) {
        return 0.0f;
    }
    return largestLeafProbability(
        rigidBodyState, index,
        [&](const Vector3& centre, float radius) {
            const float reach = 3.0f * sigma + radius;
            return reach * reach >= squaredDistanceToBox(centre, boxMin, boxMax);
        },
        [&](const Vector3& centre, float radius) {
            return grownBoxProbability(centre, radius, sigma, boxMin, boxMax);
        });
}

float Physics::rigidBodyCollisionProbabilitySphere(unsigned index, const Vector3& sphereCenter,
                                                   float sphereRadius)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    constexpr const char* function = "Physics::rigidBodyCollisionProbabilitySphere";
    const float sigma = rigidBodyState.bodies[index].positionUncertainty;
    checkPositionUncertainty(function, "rigid body", index, sigma);
    checkFinitePoint(function, "sphereCenter", sphereCenter);
    checkSphereRadius(function, "sphereRadius", sphereRadius);
    return largestLeafProbability(
        rigidBodyState, index,
        [&](const Vector3& centre, float radius) {
            // Not strict, like the box test: with σ = 0 a leaf that just touches the
            // sphere still counts, with one half.
            const float reach = 3.0f * sigma + radius + sphereRadius;
            return reach * reach >= lengthSqr(centre - sphereCenter);
        },
        [&](const Vector3& centre, float radius) {
            return sphereProbabilityAround(centre, radius, sphereCenter, sphereRadius, sigma);
        });
}

} // namespace tvk
