/*
 * Bounds how far, in metres, a mixture step must look around a tracked particle or rigid body. For
 * each Gaussian component it adds the component mean's distance from the given point, k standard
 * deviations and two steps of motion, and keeps the largest over all components. An empty
 * component list gives 0.
 */
#include "propagators/MixtureReach.h"

#include "step/Dual.h"

#include <algorithm>
#include <cmath>

namespace tvk {
namespace mixture {

double particleMixtureReach(const std::vector<ParticleComponent>& components, const Eigen::Vector3d& centre, double k,
                            const StepConstants& constants)
{
    const double dt = constants.dt;
    double reach = 0.0;
    for (const ParticleComponent& component : components) {
        // The mean speed gains one step of gravity's velocity, and the two-step motion term below
        // multiplies the whole speed by 2 dt.
        const double speed = widen(component.velocity).norm() + constants.gravity.norm() * dt;
        const double positionSigma = std::sqrt(std::max(0.0, component.covariance.topLeftCorner<3, 3>().trace()));
        const double velocitySigma = std::sqrt(std::max(0.0, component.covariance.bottomRightCorner<3, 3>().trace()));
        reach = std::max(reach, (widen(component.position) - centre).norm() +
                                    k * (positionSigma + 2.0 * dt * velocitySigma) + 2.0 * dt * speed);
    }
    return reach;
}

double rigidMixtureReach(const std::vector<RigidBodyComponent>& components, const Eigen::Vector3d& origin,
                         double radius, double k, const StepConstants& constants)
{
    const double dt = constants.dt;
    double reach = 0.0;
    for (const RigidBodyComponent& component : components) {
        const double speed = widen(component.velocity).norm() + constants.gravity.norm() * dt +
                             widen(component.angularVelocity).norm() * radius;
        const double position = std::sqrt(std::max(0.0, component.covariance.block<3, 3>(0, 0).trace()));
        // Rows 6 to 8 hold the orientation error, so their root trace in radians times the sphere
        // radius bounds how far the farthest point turns.
        const double turn = std::sqrt(std::max(0.0, component.covariance.block<3, 3>(6, 6).trace())) * radius;
        reach = std::max(reach, (widen(component.position) - origin).norm() + k * (position + turn) + 2.0 * dt * speed);
    }
    return reach;
}

} // namespace mixture
} // namespace tvk
