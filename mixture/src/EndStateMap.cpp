/*
 * Keeps, for each tracked body, the Jacobian of its state with respect to the joint start
 * deviation of all tracked bodies, in two buffers. start lays identity blocks; the step and hold
 * calls write the next buffer from the current one only, and commit swaps the two. Each slot must
 * therefore be stepped or held before every commit, or it would keep a map from two steps back.
 */
#include "EndStateMap.h"

#include <utility>

namespace tvk {
namespace mixture {

void EndStateMap::start(std::size_t particles, std::size_t rigidBodies)
{
    // Each particle takes 6 columns, then each rigid body 12. For example, 2 particles and 1 rigid
    // body give 24 columns, and the rigid body's identity block sits at columns 12–23.
    columns_ = static_cast<Eigen::Index>(6 * particles + 12 * rigidBodies);
    particles_.assign(particles, Eigen::MatrixXd::Zero(6, columns_));
    rigidBodies_.assign(rigidBodies, Eigen::MatrixXd::Zero(12, columns_));
    for (std::size_t i = 0; i < particles; ++i) {
        particles_[i].middleCols<6>(static_cast<Eigen::Index>(6 * i)).setIdentity();
    }
    for (std::size_t i = 0; i < rigidBodies; ++i) {
        rigidBodies_[i].middleCols<12>(static_cast<Eigen::Index>(6 * particles + 12 * i)).setIdentity();
    }
    // Copies the current maps so that the next buffers have the right shapes before any step
    // writes them.
    nextParticles_ = particles_;
    nextRigidBodies_ = rigidBodies_;
    started_ = true;
}

void EndStateMap::stepParticle(std::size_t slot, const Matrix6d& own, int partnerSlot, const Matrix6d& partner)
{
    Eigen::MatrixXd& next = nextParticles_[slot];
    // Reads only the current buffer, so the slots can be stepped in any order within a step. A
    // partner's block adds the partner's current rows as cross terms.
    next.noalias() = own * particles_[slot];
    if (partnerSlot >= 0) {
        next.noalias() += partner * particles_[static_cast<std::size_t>(partnerSlot)];
    }
}

void EndStateMap::stepRigidBody(std::size_t slot, const Matrix12d& own)
{
    nextRigidBodies_[slot].noalias() = own * rigidBodies_[slot];
}

void EndStateMap::holdParticle(std::size_t slot)
{
    // Before start the vectors are empty, so holding does nothing there.
    if (started_) {
        nextParticles_[slot] = particles_[slot];
    }
}

void EndStateMap::holdRigidBody(std::size_t slot)
{
    if (started_) {
        nextRigidBodies_[slot] = rigidBodies_[slot];
    }
}

void EndStateMap::commit()
{
    std::swap(particles_, nextParticles_);
    std::swap(rigidBodies_, nextRigidBodies_);
}

} // namespace mixture
} // namespace tvk
