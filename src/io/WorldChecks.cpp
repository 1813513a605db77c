/*
 * Checks the values of a loaded world, each function returning a message naming the first fault it
 * finds, or an empty string when there is none. Body records go through the shared state checks in
 * their Saved mode, with the mass properties checked here after them. The other checks test
 * finiteness, ranges, shapes and body indices directly, so a caller treats an empty result as
 * passing.
 */
#include "io/WorldChecks.h"

#include "world/StateCheck.h"
#include "world/ValueText.h"

#include <cmath>

namespace tvk {
namespace io {
namespace {

bool isFinite(const Vector3& v)
{
    return std::isfinite(v.getX()) && std::isfinite(v.getY()) && std::isfinite(v.getZ());
}

bool isFinite(const Point3& p)
{
    return isFinite(Vector3(p));
}

bool isFinite(const Matrix3& m)
{
    return isFinite(m.getCol0()) && isFinite(m.getCol1()) && isFinite(m.getCol2());
}

std::string entryText(Eigen::Index row, Eigen::Index col, double value)
{
    return "(" + std::to_string(row) + ", " + std::to_string(col) + ") = " + valueText(value);
}

// Scans columns outer and rows inner, reporting only the first entry met that is NaN or infinite;
// a matrix with none gives the empty string.
template <typename Derived>
std::string nonFiniteEntry(const Eigen::MatrixBase<Derived>& m)
{
    for (Eigen::Index col = 0; col < m.cols(); ++col) {
        for (Eigen::Index row = 0; row < m.rows(); ++row) {
            if (!std::isfinite(m(row, col))) {
                return "entry " + entryText(row, col, m(row, col)) + " is not finite";
            }
        }
    }
    return {};
}

} // namespace

std::string settingsFault(const Vector3& gravity, float damping, const UTParam& u)
{
    if (!isFinite(gravity)) {
        return "gravity " + valueText(gravity) + " is not finite";
    }
    // Written as a negated range test so that a NaN damping fails too, since every comparison with
    // NaN is false.
    if (!(damping >= 0.0f && damping <= 1.0f)) {
        return "damping " + valueText(damping) + " lies outside [0, 1]";
    }
    // The first parameter that is not finite ends the check; the message gives its value but not
    // its name.
    for (const double value : {u.alpha, u.beta, u.kappa, u.lambda, u.gamma, u.weightMean0, u.weightCovariance0,
                               u.weight}) {
        if (!std::isfinite(value)) {
            return "an unscented parameter is " + valueText(value) + ", not finite";
        }
    }
    return {};
}

std::string stepCountFault(std::int64_t stepCount, const char* kind)
{
    return stepCount >= 0 ? std::string()
                          : std::string("the ") + kind + " step counter is " + std::to_string(stepCount) +
                                ", below zero";
}

std::string timeStepFault(float timeStep, const char* kind)
{
    // NaN fails std::isfinite, so it is refused along with negative and infinite steps; a step of
    // exactly 0 passes.
    return std::isfinite(timeStep) && timeStep >= 0.0f
               ? std::string()
               : std::string("the ") + kind + " time step " + valueText(timeStep) +
                     " s is not a finite number of seconds >= 0";
}

std::string particleFault(const Particle& particle, std::size_t index)
{
    const auto fault = findParticleFault(particle, static_cast<unsigned>(index), StateCheck::Saved);
    return fault ? fault->message : std::string();
}

std::string rigidBodyFault(const RigidBody& body, const MassProperties& mass, std::size_t index)
{
    // The record's own fault is reported before any fault in its mass properties.
    if (const auto fault = findRigidBodyFault(body, static_cast<unsigned>(index), StateCheck::Saved)) {
        return fault->message;
    }
    if (!isFinite(mass.inverseInertia) || !std::isfinite(mass.mass)) {
        return "rigid body " + std::to_string(index) + ": its mass properties (inverse inertia " +
               valueText(mass.inverseInertia) + ", mass " + valueText(mass.mass) + ") are not finite";
    }
    return {};
}

std::string globalCovarianceFault(const Eigen::MatrixXd& m)
{
    // The checks run in order: shape, finite entries, non-negative diagonal, symmetry. The
    // symmetry tolerance needs finite entries, because a NaN would make maxCoeff meaningless.
    if (m.rows() != m.cols()) {
        return "globalCovariance is " + std::to_string(m.rows()) + " x " + std::to_string(m.cols()) +
               ", not square";
    }
    const std::string entry = nonFiniteEntry(m);
    if (!entry.empty()) {
        return "globalCovariance " + entry;
    }
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
        if (m(i, i) < 0.0) {
            return "globalCovariance has a negative variance: entry " + entryText(i, i, m(i, i));
        }
    }
    // The tolerance scales with the largest absolute entry, so a matrix whose largest magnitude is
    // 4 allows mirrored entries to differ by 4 · kSymmetryTolerance. A 0 × 0 matrix skips
    // maxCoeff, and the loops below do not run for it.
    const double allowed = m.size() > 0 ? kSymmetryTolerance * m.cwiseAbs().maxCoeff() : 0.0;
    for (Eigen::Index col = 0; col < m.cols(); ++col) {
        // Only entries below the diagonal are visited, each compared against its mirror above, so
        // every pair is tested once.
        for (Eigen::Index row = col + 1; row < m.rows(); ++row) {
            if (std::abs(m(row, col) - m(col, row)) > allowed) {
                return "globalCovariance is not symmetric: entry " + entryText(row, col, m(row, col)) +
                       " but entry " + entryText(col, row, m(col, row));
            }
        }
    }
    return {};
}

std::string globalBlocksFault(const Eigen::Matrix<double, 6, Eigen::Dynamic>& blocks)
{
    const std::string entry = nonFiniteEntry(blocks);
    return entry.empty() ? entry : "globalCovarianceBlocks " + entry;
}

std::string pairJacobianFault(const BodyPair& pair, const Eigen::MatrixXd& jacobian, std::size_t bodyCount)
{
    const std::string name = "the pair Jacobian of rigid bodies (" + std::to_string(pair.first) + ", " +
                             std::to_string(pair.second) + ")";
    // Body indices are checked before the matrix shape, so a pair naming a missing body is
    // reported as such whatever its Jacobian holds.
    if (pair.first >= bodyCount || pair.second >= bodyCount) {
        return name + " names a body beyond the " + std::to_string(bodyCount) + " rigid bodies";
    }
    // Twelve columns with either 3 or 9 rows are accepted; any other shape is refused.
    if ((jacobian.rows() != 3 && jacobian.rows() != 9) || jacobian.cols() != 12) {
        return name + " is " + std::to_string(jacobian.rows()) + " x " + std::to_string(jacobian.cols()) +
               ", not 3 x 12 or 9 x 12";
    }
    const std::string entry = nonFiniteEntry(jacobian);
    return entry.empty() ? entry : name + ": " + entry;
}

std::string planeFault(const InifitePlane& plane, std::size_t index)
{
    if (!isFinite(plane.point) || !isFinite(plane.normal)) {
        return "plane " + std::to_string(index) + ": point " + valueText(plane.point) + " or normal " +
               valueText(plane.normal) + " is not finite";
    }
    return {};
}

std::string contactFault(const ContactPoint& c, std::size_t index, std::size_t bodyCount, const char* kind)
{
    const std::string name = std::string(kind) + " contact " + std::to_string(index);
    // The message names bodyA when that index is out of range, else bodyB.
    if (c.bodyA >= bodyCount || c.bodyB >= bodyCount) {
        return name + " names body " + std::to_string(c.bodyA >= bodyCount ? c.bodyA : c.bodyB) + " of " +
               std::to_string(bodyCount);
    }
    // Every point, normal, local offset, radius and depth must be finite; the message does not say
    // which one failed.
    if (!isFinite(c.pointA) || !isFinite(c.pointB) || !isFinite(c.normal) || !isFinite(c.localA) ||
        !isFinite(c.localB) || !std::isfinite(c.radiusA) || !std::isfinite(c.radiusB) || !std::isfinite(c.depth)) {
        return name + " holds a number that is not finite";
    }
    return {};
}

} // namespace io
} // namespace tvk
