/*
 * Fills one member's slice of a shared record buffer from ensemble observer calls. At step 0 it
 * writes, for each estimated body, the linear prediction of its end state from the member's start
 * deviation. At the last step it writes the body's actual end position and velocity, plus a 1 or 0
 * overlap flag for each target. If steps is 0, both writes happen in one call, prediction first.
 */
#include "MemberRecords.h"

#include <Eigen/Geometry>

namespace tvk {
namespace estimate {
namespace {

Eigen::Vector3d widened(const Vector3& v)
{
    return Eigen::Vector3d(v.getX(), v.getY(), v.getZ());
}

// The body-frame rotation vector δθ of q = q̄ ⊗ exp(δθ / 2).
Eigen::Vector3d bodyRotationVector(const Eigen::Quaterniond& mean, const Quat& q)
{
    // The turn q̄⁻¹ q is taken on the mean's side, so the error is in the body frame.
    Eigen::Quaterniond turn = mean.conjugate() * Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
    // q and −q are the same turn; flipping to w ≥ 0 keeps the angle in [0, π].
    if (turn.w() < 0.0) {
        turn.coeffs() = -turn.coeffs();
    }
    const double s = turn.vec().norm();
    if (s == 0.0) {
        return Eigen::Vector3d::Zero();
    }
    // Angle 2·atan2(s, w) along the unit axis vec/s: w = cos 0.05, s = sin 0.05 gives an angle of
    // 0.1.
    return (2.0 * std::atan2(s, turn.w()) / s) * turn.vec();
}

} // namespace

RecordWriter::RecordWriter(const Linearisation& linear, const std::vector<EnsembleTarget>& targets,
                           const std::vector<const SphereNode*>& roots, std::uint32_t steps, std::uint64_t firstMember,
                           std::vector<double>& records)
    : linear_(linear), targets_(targets), roots_(roots), steps_(steps), firstMember_(firstMember), records_(records)
{
    layout_.bodies = linear.bodies.size();
    layout_.targets = targets.size();
}

void RecordWriter::operator()(const EnsembleStep& step) const
{
    // The member must lie in the writer's range. With 2 bodies and 1 target a record is 26
    // doubles, so member 10 with firstMember 8 starts at 52.
    double* record = records_.data() + (step.member - firstMember_) * layout_.size();
    if (step.step == 0) {
        writePrediction(step, record);
    }
    if (step.step == steps_) {
        writeEnd(step, record);
    }
}

void RecordWriter::writePrediction(const EnsembleStep& step, double* record) const
{
    using Vector6 = Eigen::Matrix<double, 6, 1>;
    for (std::size_t b = 0; b < layout_.bodies; ++b) {
        // Cleared because the loop below adds each block's contribution.
        Eigen::Map<Vector6>(record + layout_.prediction(b)).setZero();
    }
    // Start block k feeds columns 6k to 6k+5 of every body's map, with deviations taken about that
    // block's mean start.
    for (std::size_t k = 0; k < linear_.blocks.size(); ++k) {
        const StartBlock& block = linear_.blocks[k];
        Vector6 deviation;
        if (block.body.kind == BodyRef::Kind::Particle) {
            const Particle& p = step.particles[block.body.index];
            deviation << widened(p.position) - linear_.blockMeanFirst[k], widened(p.velocity) - linear_.blockMeanSecond[k];
        } else if (!block.angular) {
            const RigidBody& r = step.rigidBodies[block.body.index];
            deviation << widened(r.position) - linear_.blockMeanFirst[k], widened(r.velocity) - linear_.blockMeanSecond[k];
        } else {
            const RigidBody& r = step.rigidBodies[block.body.index];
            deviation << bodyRotationVector(linear_.blockOrientation[k], r.orientation),
                widened(r.angularVelocity) - linear_.blockMeanSecond[k];
        }
        for (std::size_t b = 0; b < layout_.bodies; ++b) {
            Eigen::Map<Vector6>(record + layout_.prediction(b)).noalias() +=
                linear_.bodies[b].map.block<6, 6>(0, static_cast<Eigen::Index>(6 * k)) * deviation;
        }
    }
}

void RecordWriter::writeEnd(const EnsembleStep& step, double* record) const
{
    // Per-thread scratch for the tree test, since members may run concurrently.
    thread_local std::vector<const SphereNode*> pending;
    for (std::size_t b = 0; b < layout_.bodies; ++b) {
        const BodyRef& body = linear_.bodies[b].body;
        double* end = record + layout_.end(b);
        const bool particle = body.kind == BodyRef::Kind::Particle;
        const Vector3& position =
            particle ? step.particles[body.index].position : step.rigidBodies[body.index].position;
        const Vector3& velocity =
            particle ? step.particles[body.index].velocity : step.rigidBodies[body.index].velocity;
        Eigen::Map<Eigen::Vector3d> endPosition(end);
        endPosition = widened(position);
        Eigen::Map<Eigen::Vector3d>(end + 3) = widened(velocity);
        for (std::size_t t = 0; t < layout_.targets; ++t) {
            // roots_ is indexed by rigid-body index, and particles use only their radius.
            const bool hit = particle ? particleOverlapsTarget(position, step.particles[body.index].radius, targets_[t])
                                      : rigidBodyOverlapsTarget(step.rigidBodies[body.index], roots_[body.index],
                                                                targets_[t], pending);
            record[layout_.hit(t, b)] = hit ? 1.0 : 0.0;
        }
    }
}

} // namespace estimate
} // namespace tvk
