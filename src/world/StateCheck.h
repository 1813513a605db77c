#pragma once

// The check behind Physics::validate(), and its finiteness-only form that debug builds run
// after every step.
#include <tvk/BodyRecords.h>
#include <tvk/StateFault.h>

#include <optional>

namespace tvk {

enum class StateCheck {
    Finiteness, ///< motion state and covariance records finite
    Full,       ///< also positionUncertainty ≥ 0 and covariances symmetric with a non-negative diagonal
    Saved,      ///< also every other number of the record finite (what a saved world must hold)
};

/// Relative tolerance of the symmetry check: |P(i, j) − P(j, i)| may reach this times the
/// largest |entry| of P (rounding of the library's products stays far below it).
constexpr double kSymmetryTolerance = 1e-9;

/// The first fault of the bodies, particles first, each kind in index order; the fields
/// of a body in record order. Reads only; allocates only for a fault's text.
std::optional<StateFault> findStateFault(const ParticleState& particles,
                                         const RigidBodyState& rigidBodies, StateCheck check);

/// The first fault of one body, `index` naming it in the fault.
std::optional<StateFault> findParticleFault(const Particle& particle, unsigned index, StateCheck check);
std::optional<StateFault> findRigidBodyFault(const RigidBody& body, unsigned index, StateCheck check);

} // namespace tvk
