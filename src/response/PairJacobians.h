#pragma once

// The per-pair Jacobians that the linearised rigid-body responses accumulate over one
// resolution (RigidBodyState::pairJacobians).
#include <tvk/BodyRecords.h>

namespace tvk {

/// Sets every pair's matrix to rows × 12 zeros (allocating only where the size changes).
inline void resetPairJacobians(PairJacobianMap& jacobians, Eigen::Index rows)
{
    for (auto& entry : jacobians) {
        entry.second.setZero(rows, 12);
    }
}

/// The matrix of the pair (bodyA, bodyB) of `contact`, created as rows × 12 zeros when the
/// pair has no entry yet.
inline Eigen::MatrixXd& pairJacobian(PairJacobianMap& jacobians, const ContactPoint& contact,
                                     Eigen::Index rows)
{
    const auto [entry, inserted] = jacobians.try_emplace(BodyPair{contact.bodyA, contact.bodyB});
    if (inserted) {
        entry->second.setZero(rows, 12);
    }
    return entry->second;
}

} // namespace tvk
