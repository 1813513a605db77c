#include "step/EndStateMap.h"

#include <utility>

namespace tvk {
namespace mixture {
namespace {

// out (+)= a · b for maps of `Rows` rows, through views whose row count the compiler knows:
// Eigen then unrolls the inner sum and vectorises down each column, where a product of
// dynamic-size operands walks its coefficients one by one (it was the linearisation's
// largest cost). Sums run in the same order either way.
template <int Rows>
void product(Eigen::MatrixXd& out, const Eigen::Matrix<double, Rows, Rows>& a, const Eigen::MatrixXd& b,
             bool accumulate)
{
    Eigen::Map<Eigen::Matrix<double, Rows, Eigen::Dynamic>> to(out.data(), Rows, out.cols());
    const Eigen::Map<const Eigen::Matrix<double, Rows, Eigen::Dynamic>> from(b.data(), Rows, b.cols());
    if (accumulate) {
        to.noalias() += a.lazyProduct(from);
    } else {
        to.noalias() = a.lazyProduct(from);
    }
}

} // namespace

void EndStateMap::start(std::size_t particles, std::size_t rigidBodies)
{
    columns_ = static_cast<Eigen::Index>(6 * particles + 12 * rigidBodies);
    particles_.assign(particles, Eigen::MatrixXd::Zero(6, columns_));
    rigidBodies_.assign(rigidBodies, Eigen::MatrixXd::Zero(12, columns_));
    for (std::size_t i = 0; i < particles; ++i) {
        particles_[i].middleCols<6>(static_cast<Eigen::Index>(6 * i)).setIdentity();
    }
    for (std::size_t i = 0; i < rigidBodies; ++i) {
        rigidBodies_[i].middleCols<12>(static_cast<Eigen::Index>(6 * particles + 12 * i)).setIdentity();
    }
    nextParticles_ = particles_;
    nextRigidBodies_ = rigidBodies_;
    started_ = true;
}

void EndStateMap::stepParticle(std::size_t slot, const Matrix6d& own, int partnerSlot, const Matrix6d& partner)
{
    Eigen::MatrixXd& next = nextParticles_[slot];
    product<6>(next, own, particles_[slot], false);
    if (partnerSlot >= 0) {
        product<6>(next, partner, particles_[static_cast<std::size_t>(partnerSlot)], true);
    }
}

void EndStateMap::stepRigidBody(std::size_t slot, const Matrix12d& own)
{
    product<12>(nextRigidBodies_[slot], own, rigidBodies_[slot], false);
}

void EndStateMap::holdParticle(std::size_t slot)
{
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
