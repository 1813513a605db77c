#include "StartDraw.h"

#include "Messages.h"
#include "NormalStream.h"
#include "Rotation.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <stdexcept>

namespace tvk {
namespace ensemble {
namespace {

// Relative tolerances of the covariance checks: rounding, not real asymmetry or negative
// variance, stays below them.
constexpr double SymmetryTolerance = 1e-9;
constexpr double EigenvalueTolerance = 1e-9;

using Vector6d = Eigen::Matrix<double, 6, 1>;

Vector6d correlatedDraw(const NormalStream& stream, std::uint32_t slot, std::uint32_t firstPair,
                        const Matrix6d& factor)
{
    Vector6d z;
    stream.fill(slot, firstPair, 3, z.data());
    return factor * z;
}

Vector3 shifted(const Vector3& mean, const Vector6d& delta, Eigen::Index offset)
{
    return Vector3(static_cast<float>(static_cast<double>(mean.getX()) + delta[offset]),
                   static_cast<float>(static_cast<double>(mean.getY()) + delta[offset + 1]),
                   static_cast<float>(static_cast<double>(mean.getZ()) + delta[offset + 2]));
}

} // namespace

Matrix6d squareRootFactor(const Matrix6d& covariance, const std::string& what)
{
    if (!covariance.allFinite()) {
        throw std::invalid_argument("tvk::Ensemble: " + what + " is not finite");
    }
    const double largest = covariance.cwiseAbs().maxCoeff();
    if (largest == 0.0) {
        return Matrix6d::Zero();
    }
    const double asymmetry = (covariance - covariance.transpose()).cwiseAbs().maxCoeff();
    if (asymmetry > SymmetryTolerance * largest) {
        throw std::invalid_argument("tvk::Ensemble: " + what + " is not symmetric (entries differ by " +
                                    number(asymmetry) + " from their transposes)");
    }
    const Matrix6d symmetric = 0.5 * (covariance + covariance.transpose());
    const Eigen::SelfAdjointEigenSolver<Matrix6d> solver(symmetric);
    const Vector6d eigenvalues = solver.eigenvalues();
    if (eigenvalues[0] < -EigenvalueTolerance * eigenvalues[5]) {
        throw std::invalid_argument("tvk::Ensemble: " + what +
                                    " is not positive semi-definite (smallest eigenvalue " +
                                    number(eigenvalues[0]) + ", largest " + number(eigenvalues[5]) + ")");
    }
    const Vector6d roots = eigenvalues.cwiseMax(0.0).cwiseSqrt();
    return solver.eigenvectors() * roots.asDiagonal() * solver.eigenvectors().transpose();
}

void drawStart(const Setup& setup, std::uint64_t member, std::vector<Particle>& particles,
               std::vector<RigidBody>& rigidBodies)
{
    const NormalStream stream(setup.request.seed, member);
    const std::size_t particleCount = setup.layout.particleCount;
    for (std::size_t slot = 0; slot < setup.layout.bodyCount(); ++slot) {
        const auto streamSlot = static_cast<std::uint32_t>(slot);
        if (slot < particleCount) {
            if (setup.drawsLinear[slot]) {
                Particle& particle = particles[slot];
                const Vector6d delta = correlatedDraw(stream, streamSlot, 0, setup.linearFactors[slot]);
                particle.position = shifted(particle.position, delta, 0);
                particle.velocity = shifted(particle.velocity, delta, 3);
            }
            continue;
        }
        const std::size_t index = slot - particleCount;
        RigidBody& body = rigidBodies[index];
        if (setup.drawsLinear[slot]) {
            const Vector6d delta = correlatedDraw(stream, streamSlot, 0, setup.linearFactors[slot]);
            body.position = shifted(body.position, delta, 0);
            body.velocity = shifted(body.velocity, delta, 3);
        }
        if (setup.drawsAngular[index]) {
            const Vector6d delta = correlatedDraw(stream, streamSlot, 3, setup.angularFactors[index]);
            const Eigen::Quaterniond turned =
                (widen(body.orientation) * quaternionOfRotationVector(delta.head<3>())).normalized();
            body.orientation = Quat(static_cast<float>(turned.x()), static_cast<float>(turned.y()),
                                    static_cast<float>(turned.z()), static_cast<float>(turned.w()));
            body.angularVelocity = shifted(body.angularVelocity, delta, 3);
        }
    }
}

} // namespace ensemble
} // namespace tvk
