#pragma once

// The per-pair Jacobians that the linearised rigid-body responses accumulate over one
// resolution (RigidBodyState::pairJacobians). The map holds the pairs of the latest
// resolution only, so that its cost follows the contacts of a step, not every pair that
// ever touched.
#include <tvk/BodyRecords.h>

#include <iterator>
#include <utility>
#include <vector>

namespace tvk {

/// Starts a resolution: sets the matrix of every pair of the previous one to rows × 12
/// zeros (allocating only where the size changes).
inline void resetPairJacobians(PairJacobianMap& jacobians, Eigen::Index rows)
{
    for (auto& entry : jacobians) {
        entry.second.setZero(rows, 12);
    }
}

/// Whether a pair's matrix is still all zeros: no contact of this resolution added to it.
inline bool isUnusedPairJacobian(const Eigen::MatrixXd& jacobian)
{
    return (jacobian.array() == 0.0).all();
}

/// Ends a resolution: drops the pairs that no contact of this resolution added to.
inline void dropUnusedPairJacobians(PairJacobianMap& jacobians)
{
    for (auto entry = jacobians.begin(); entry != jacobians.end();) {
        entry = isUnusedPairJacobian(entry->second) ? jacobians.erase(entry) : std::next(entry);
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

/// Follows the swap-with-last removal of rigid body `removed`, `last` being the index of the
/// body that moves into its slot: the pairs of `removed` go, those of `last` are renamed to
/// `removed`. Costs time linear in the entries.
inline void removeBodyFromPairJacobians(PairJacobianMap& jacobians, unsigned removed, unsigned last)
{
    const auto names = [](const BodyPair& pair, unsigned body) {
        return pair.first == body || pair.second == body;
    };
    std::vector<PairJacobianMap::node_type> renamed;
    if (last != removed) {
        std::size_t count = 0;
        for (const auto& entry : jacobians) {
            count += names(entry.first, last) && !names(entry.first, removed) ? 1 : 0;
        }
        renamed.reserve(count); // the only step that can throw: before any change
    }
    for (auto entry = jacobians.begin(); entry != jacobians.end();) {
        if (names(entry->first, removed)) {
            entry = jacobians.erase(entry);
        } else if (last != removed && names(entry->first, last)) {
            const auto next = std::next(entry);
            renamed.push_back(jacobians.extract(entry));
            entry = next;
        } else {
            ++entry;
        }
    }
    for (PairJacobianMap::node_type& node : renamed) {
        BodyPair& pair = node.key();
        pair.first = pair.first == last ? removed : pair.first;
        pair.second = pair.second == last ? removed : pair.second;
        jacobians.insert(std::move(node)); // cannot collide: no key names `removed` any more
    }
}

} // namespace tvk
