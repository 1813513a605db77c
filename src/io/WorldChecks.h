#pragma once

// What a loaded world may hold, checked item by item right after it is read, so that every
// world that loads passes validate() and holds finite numbers wherever the world reads them.
// Each check returns why the item is refused, naming it, or an empty text.
#include <tvk/BodyRecords.h>
#include <tvk/Settings.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvk {
namespace io {

/// Gravity finite, damping in [0, 1], every unscented parameter finite.
std::string settingsFault(const Vector3& gravity, float damping, const UTParam& unscented);
/// A step counter (`kind`: "particle" or "rigid-body") not below zero.
std::string stepCountFault(std::int64_t stepCount, const char* kind);
/// A time step (s) finite and not below zero.
std::string timeStepFault(float timeStep, const char* kind);
/// The checks of validate(), and every other number of the record finite.
std::string particleFault(const Particle& particle, std::size_t index);
std::string rigidBodyFault(const RigidBody& body, const MassProperties& mass, std::size_t index);
/// The joint covariance: square, finite, symmetric and without a negative variance, as
/// validate() requires of the bodies' covariances.
std::string globalCovarianceFault(const Eigen::MatrixXd& covariance);
/// What the linearised global step last wrote: finite.
std::string globalBlocksFault(const Eigen::Matrix<double, 6, Eigen::Dynamic>& blocks);
/// A pair Jacobian: 3 × 12 or 9 × 12, finite, of two bodies that exist.
std::string pairJacobianFault(const BodyPair& pair, const Eigen::MatrixXd& jacobian, std::size_t bodyCount);
std::string planeFault(const InifitePlane& plane, std::size_t index);
/// A contact (`kind`: "particle" or "rigid-body") of two bodies that exist, all finite.
std::string contactFault(const ContactPoint& contact, std::size_t index, std::size_t bodyCount,
                         const char* kind);

} // namespace io
} // namespace tvk
