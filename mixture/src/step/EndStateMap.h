#pragma once

// The end-state map of the saltation-corrected linearisation: for every tracked body, the
// Jacobian of its state with respect to the joint deviation of every tracked body's state at
// the moment the map was started, carried through each step as the product of the steps'
// linear parts (their saltation corrections and, for a particle, the columns of the uncertain
// partner it meets).
//
// Columns: the tracked particles in tracking order (6 each: δp, δv), then the tracked rigid
// bodies in tracking order (12 each: δp, δv, δθ, δω, the orientation error a body-frame
// rotation vector, as in the records; the propagator turns the rigid step's world-frame
// linear part into it). Rows: a particle's 6, a rigid body's 12,
// in the same order. Double precision; units those of the state (m, m/s, rad, rad/s).
#include <tvk/MathTypes.h>

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace tvk {
namespace mixture {

class EndStateMap {
public:
    /// Starts the map at the identity for `particles` tracked particles and `rigidBodies`
    /// tracked rigid bodies.
    void start(std::size_t particles, std::size_t rigidBodies);
    bool started() const { return started_; }
    Eigen::Index columns() const { return columns_; }

    /// The next map of tracked particle `slot` from its step's linear part `own` and, for
    /// `partnerSlot` ≥ 0 (the tracked slot of the uncertain partner it met), the columns of
    /// that partner's deviation. Reads the current maps, writes the pending ones.
    void stepParticle(std::size_t slot, const Matrix6d& own, int partnerSlot, const Matrix6d& partner);
    /// The next map of tracked rigid body `slot` from its step's linear part.
    void stepRigidBody(std::size_t slot, const Matrix12d& own);
    /// Keeps the map of a body whose step is not carried (it diverged); nothing while no map
    /// runs.
    void holdParticle(std::size_t slot);
    void holdRigidBody(std::size_t slot);
    /// Makes the pending maps current (once the step has been committed).
    void commit();

    const Eigen::MatrixXd& particle(std::size_t slot) const { return particles_[slot]; }
    const Eigen::MatrixXd& rigidBody(std::size_t slot) const { return rigidBodies_[slot]; }

private:
    bool started_ = false;
    Eigen::Index columns_ = 0;
    std::vector<Eigen::MatrixXd> particles_;
    std::vector<Eigen::MatrixXd> rigidBodies_;
    std::vector<Eigen::MatrixXd> nextParticles_;
    std::vector<Eigen::MatrixXd> nextRigidBodies_;
};

} // namespace mixture
} // namespace tvk
