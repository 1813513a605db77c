#pragma once

// How far around a tracked body a mixture step looks for the planes and bodies it may meet:
// the farthest any component's k-σ region and two steps of its motion carry the body.

#include "step/StepEnvironment.h"

#include <tvk/mixture/Components.h>

#include <vector>

namespace tvk {
namespace mixture {

/// The distance (m) from `centre` (the particle's record) that the particle's centre may
/// reach in two steps: over the components, their distance from it, k standard deviations
/// of the position and of two steps of the velocity (bounded by the roots of the traces),
/// and two steps of motion.
double particleMixtureReach(const std::vector<ParticleComponent>& components, const Eigen::Vector3d& centre, double k,
                            const StepConstants& constants);

/// The distance (m) from `origin` (the body's record) that the body's origin may reach in
/// two steps, for a body whose bounding sphere has radius `radius`: over the components,
/// their distance from it, k standard deviations of the origin and of the turn of the
/// sphere's farthest point, and two steps of motion.
double rigidMixtureReach(const std::vector<RigidBodyComponent>& components, const Eigen::Vector3d& origin,
                         double radius, double k, const StepConstants& constants);

} // namespace mixture
} // namespace tvk
