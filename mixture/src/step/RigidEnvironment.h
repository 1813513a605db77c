#pragma once

// Gathering what a tracked rigid body's step meets from the world at the start of the
// step: the planes and the collidable rigid bodies within reach, with a pair detector
// prepared for them.
#include "step/RigidStep.h"

#include <tvk/Physics.h>

#include <vector>

namespace tvk {
namespace mixture {

/// The model of rigid body `index` of `world`. `planeInverseInertia` is the world-frame
/// inverse inertia the plane impulses use: the record's for the world's own mean, or the
/// record's carried to a component's orientation (planeInverseInertia).
RigidBodyModel rigidBodyModel(Physics& world, unsigned index, const Matrix3d& planeInverseInertia);

/// R I⁻¹ Rᵀ of `body`'s body-frame inverse inertia for the orientation `orientation`.
Matrix3d worldInverseInertia(const RigidBody& body, const Eigen::Quaterniond& orientation);

/// The world-frame inverse inertia that the world's plane check would use for `body` turned
/// to `orientation`: the world refreshes a body's inverseInertiaWorld after the plane check,
/// so the plane impulses of a step use the one of the step before. It is the record's,
/// carried by the turn from the record's orientation to `orientation` (the record's itself
/// for the record's own state).
Matrix3d planeInverseInertia(const RigidBody& body, const Eigen::Quaterniond& orientation);

/// Fills `environment` for rigid body `index`: the world's planes and, when the body is
/// collidable and its collision active, every other such rigid body whose bounding sphere
/// comes within `reach` (m) of the body's, in the order of their collision ids; prepares
/// `detector` for them. `partnerIndices` receives their body indices.
void gatherRigidEnvironment(Physics& world, unsigned index, double reach, RigidPairDetector& detector,
                            std::vector<unsigned>& partnerIndices, RigidEnvironment& environment);

/// The world centre and scaled radius of the root sphere of `body` on `geometry`, or a
/// radius of −1 without a tree.
void boundingSphere(const RigidBody& body, const TvkGeometry* geometry, Eigen::Vector3d& centre, double& radius);

} // namespace mixture
} // namespace tvk
