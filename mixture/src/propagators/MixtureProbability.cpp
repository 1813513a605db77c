// The probability queries of a mixture propagator: the chance that a tracked body's
// uncertain pose reaches into a box or a ball, summed over its components.

#include "propagators/MixtureTracking.h"

#include <tvk/mixture/GaussianProbability.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace tvk {
namespace {

using mixture::pointCovariance;
using mixture::widenQuat;

} // namespace

// An empty box on any axis gives 0. Otherwise the box is grown by the particle's radius on each
// side. Each component's position block then gives the chance that its centre falls in the grown
// box. For example, radius 0.5 and box x ∈ [0, 1] test the centre against x ∈ [−0.5, 1.5].
double MixturePropagator::particleProbabilityAABB(unsigned index, const Vector3& boxMin, const Vector3& boxMax) const
{
    const Impl::TrackedParticle& tracked = impl_->particles.get(index);
    if (boxMin.getX() > boxMax.getX() || boxMin.getY() > boxMax.getY() || boxMin.getZ() > boxMax.getZ()) {
        return 0.0;
    }
    const double radius = impl_->world.getParticleState().particles[index].radius;
    const Eigen::Vector3d grownMin = mixture::widen(boxMin) - Eigen::Vector3d::Constant(radius);
    const Eigen::Vector3d grownMax = mixture::widen(boxMax) + Eigen::Vector3d::Constant(radius);
    double probability = 0.0;
    for (const ParticleComponent& component : tracked.components) {
        probability += component.weight * gaussianBoxProbability(mixture::widen(component.position),
                                                                 component.covariance.topLeftCorner<3, 3>(),
                                                                 grownMin, grownMax);
    }
    // Weighted probabilities are summed over the components, and the sum is clamped so it never
    // exceeds 1.
    return std::min(1.0, probability);
}

double MixturePropagator::particleProbabilitySphere(unsigned index, const Vector3& centre, float radius) const
{
    const Impl::TrackedParticle& tracked = impl_->particles.get(index);
    // The ball is grown by the particle's radius, so the test is only on the centre. For example,
    // a query radius of 1 and a particle radius of 0.25 give 1.25.
    const double reach = static_cast<double>(radius) + impl_->world.getParticleState().particles[index].radius;
    double probability = 0.0;
    for (const ParticleComponent& component : tracked.components) {
        probability += component.weight * gaussianBallProbability(mixture::widen(component.position),
                                                                  component.covariance.topLeftCorner<3, 3>(),
                                                                  mixture::widen(centre), reach);
    }
    return std::min(1.0, probability);
}

// Σ over components of weight × the largest leaf probability; `leafProbability` prunes the
// nodes that cannot come near (negative value) and evaluates the leaves.
template <typename LeafProbability>
double MixturePropagator::Impl::rigidProbability(unsigned index, LeafProbability leafProbability) const
{
    // A body without geometry or a sphere tree gives 0. Otherwise each component places every
    // node's centre in the world through its mean pose. pointCovariance carries the component's
    // covariance to that point. The largest leaf value is used because the chance of reaching the
    // union of the leaves is at least that of any single leaf.
    const TrackedRigidBody& tracked = bodies.get(index);
    const RigidBody& record = world.getRigidBodySate().bodies[index];
    const TvkGeometry* geometry = world.getRigidBodySate().geometries[index];
    if (geometry == nullptr || geometry->getSphereTree() == nullptr) {
        return 0.0;
    }
    const SphereNode* root = geometry->getSphereTree()->getRoot();
    double probability = 0.0;
    for (const RigidBodyComponent& component : tracked.components) {
        const Eigen::Vector3d position = mixture::widen(component.position);
        const Eigen::Matrix3d rotation = widenQuat(component.orientation).toRotationMatrix();
        double best = 0.0;
        walkSphereTree(root, probabilityWalk, [&](const SphereNode& node) {
            // The node centre and radius are scaled by the body's scale before the rotation, so
            // the tree is stored in unscaled body coordinates.
            const Eigen::Vector3d local(record.scale * node.center.getX(), record.scale * node.center.getY(),
                                        record.scale * node.center.getZ());
            const Eigen::Vector3d arm = rotation * local;
            const double radius = record.scale * node.radius;
            const Matrix3d covariance = pointCovariance(component.covariance, arm, rotation);
            const double value = leafProbability(position + arm, radius, covariance, node.isLeaf());
            // A negative value skips the node's children. Whole subtrees far from the region cost
            // no Gaussian integral.
            if (value < 0.0) {
                return false; // not near
            }
            if (node.isLeaf()) {
                best = std::max(best, value);
            }
            return true;
        });
        // A component with no leaf near the region adds nothing, since best stays 0.
        probability += component.weight * best;
    }
    return std::min(1.0, probability);
}

double MixturePropagator::rigidBodyProbabilityAABB(unsigned index, const Vector3& boxMin, const Vector3& boxMax) const
{
    // The lookup runs even when the box turns out to be empty, as in the particle query.
    impl_->bodies.get(index);
    if (boxMin.getX() > boxMax.getX() || boxMin.getY() > boxMax.getY() || boxMin.getZ() > boxMax.getZ()) {
        return 0.0;
    }
    const Eigen::Vector3d lo = mixture::widen(boxMin);
    const Eigen::Vector3d hi = mixture::widen(boxMax);
    const double k = impl_->settings.splitSigmas;
    return impl_->rigidProbability(index, [&](const Eigen::Vector3d& centre, double radius,
                                                   const Matrix3d& covariance, bool leaf) {
        // Near: the sphere grown by k σ along its widest axis reaches the box.
        const double sigma = std::sqrt(std::max(0.0, covariance.trace()));
        // The gap is the per-axis distance from the centre to the box, 0 inside. For example, a
        // centre at x = 3 against box [0, 1] gives a gap of 2. With radius 0.5, k = 3 and σ = 0.4,
        // the limit is 1.7, so the node is pruned.
        const Eigen::Vector3d gap = (lo - centre).cwiseMax(centre - hi).cwiseMax(0.0);
        if (gap.norm() > radius + k * sigma) {
            return -1.0;
        }
        // An inner node that is near returns 0. The walk descends into it without raising best.
        if (!leaf) {
            return 0.0;
        }
        return gaussianBoxProbability(centre, covariance, lo - Eigen::Vector3d::Constant(radius),
                                      hi + Eigen::Vector3d::Constant(radius));
    });
}

double MixturePropagator::rigidBodyProbabilitySphere(unsigned index, const Vector3& centre, float radius) const
{
    impl_->bodies.get(index);
    const Eigen::Vector3d ball = mixture::widen(centre);
    const double k = impl_->settings.splitSigmas;
    return impl_->rigidProbability(index, [&](const Eigen::Vector3d& leafCentre, double leafRadius,
                                                   const Matrix3d& covariance, bool leaf) {
        const double sigma = std::sqrt(std::max(0.0, covariance.trace()));
        // The node is pruned when the distance between the centres exceeds both radii plus k σ.
        if ((leafCentre - ball).norm() > radius + leafRadius + k * sigma) {
            return -1.0;
        }
        if (!leaf) {
            return 0.0;
        }
        // The leaf sphere touches the ball exactly when its centre lies within the sum of the two
        // radii.
        return gaussianBallProbability(leafCentre, covariance, ball, radius + leafRadius);
    });
}

} // namespace tvk
