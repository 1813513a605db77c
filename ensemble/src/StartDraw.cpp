/*
 * Turns each body's covariances into symmetric square-root factors, rejecting invalid ones, and
 * lists the blocks that actually draw. drawStart shifts a member's template records by factor × z
 * for each drawn block. With independent sampling, z comes from a NormalStream keyed by seed and
 * member. With quasi-random sampling, all of the member's normals come at once from its
 * replicate's scrambled Sobol' point, mapped through Φ⁻¹ and the axes, and the blocks take six
 * entries each. drawStart visits the blocks in the same order as startBlocksOf: particles first,
 * then each rigid body's linear block and then its angular block.
 */
#include "StartDraw.h"

#include "Messages.h"
#include "Layout.h"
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
// Both tolerances are relative, scaled by the largest entry or the largest eigenvalue.
constexpr double EigenvalueTolerance = 1e-9;

using Vector6d = Eigen::Matrix<double, 6, 1>;

Vector6d correlatedDraw(const NormalStream& stream, std::uint32_t slot, std::uint32_t firstPair,
                        const Matrix6d& factor)
{
    Vector6d z;
    // Three pairs starting at pair firstPair give the six normals; pair 0 gives normals 0–5 and
    // pair 3 gives 6–11.
    stream.fill(slot, firstPair, 3, z.data());
    return factor * z;
}

Vector3 shifted(const Vector3& mean, const Vector6d& delta, Eigen::Index offset)
{
    // The mean is widened to double and the sum is rounded to float once.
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
    // An all-zero covariance has no scale for the relative tests and yields a zero factor, which
    // callers treat as drawing nothing.
    if (largest == 0.0) {
        return Matrix6d::Zero();
    }
    const double asymmetry = (covariance - covariance.transpose()).cwiseAbs().maxCoeff();
    // With a largest entry of 4, entries may differ from their transposes by up to 4e-9.
    if (asymmetry > SymmetryTolerance * largest) {
        throw std::invalid_argument("tvk::Ensemble: " + what + " is not symmetric (entries differ by " +
                                    number(asymmetry) + " from their transposes)");
    }
    // Averaging with the transpose removes the tolerated rounding asymmetry before the
    // self-adjoint solver, which reads only one triangle.
    const Matrix6d symmetric = 0.5 * (covariance + covariance.transpose());
    const Eigen::SelfAdjointEigenSolver<Matrix6d> solver(symmetric);
    const Vector6d eigenvalues = solver.eigenvalues();
    // SelfAdjointEigenSolver sorts eigenvalues in ascending order, so entry 0 is the smallest and
    // entry 5 the largest; with a largest of 2, a smallest of −1e-10 passes, since the bound is
    // −2e-9.
    if (eigenvalues[0] < -EigenvalueTolerance * eigenvalues[5]) {
        throw std::invalid_argument("tvk::Ensemble: " + what +
                                    " is not positive semi-definite (smallest eigenvalue " +
                                    number(eigenvalues[0]) + ", largest " + number(eigenvalues[5]) + ")");
    }
    // Clamping the tolerated negative eigenvalues to zero keeps the square roots from becoming NaN
    // and leaves no spread along those directions.
    const Vector6d roots = eigenvalues.cwiseMax(0.0).cwiseSqrt();
    return solver.eigenvectors() * roots.asDiagonal() * solver.eigenvectors().transpose();
}

std::vector<StartBlock> startBlocksOf(const std::vector<Particle>& particles, const std::vector<RigidBody>& bodies)
{
    std::vector<StartBlock> blocks;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const BodyRef body = BodyRef::particle(static_cast<unsigned>(i));
        const Matrix6d factor = squareRootFactor(particles[i].covariance, bodyName(body) + "'s covariance");
        // Exact comparison with zero: only a factor that is all zero drops the block.
        if (!factor.isZero(0.0)) {
            blocks.push_back(StartBlock{body, false, factor});
        }
    }
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const BodyRef body = BodyRef::rigidBody(static_cast<unsigned>(i));
        const Matrix6d linear = squareRootFactor(bodies[i].covariance, bodyName(body) + "'s covariance");
        const Matrix6d angular = squareRootFactor(bodies[i].angularCovariance, bodyName(body) + "'s angularCovariance");
        if (!linear.isZero(0.0)) {
            blocks.push_back(StartBlock{body, false, linear});
        }
        if (!angular.isZero(0.0)) {
            blocks.push_back(StartBlock{body, true, angular});
        }
    }
    return blocks;
}

namespace {

// The member's quasi-random normal vector U Φ⁻¹(u) into scratch.normals.
void quasiRandomNormals(const Setup& setup, std::uint64_t member, DrawScratch& scratch)
{
    // High bits choose the replicate and low bits the point within it; with replicateBits 10,
    // member 2050 is point 2 of replicate 2.
    const std::uint64_t replicate = member >> setup.replicateBits;
    const std::uint64_t index = member & ((std::uint64_t{1} << setup.replicateBits) - 1);
    // The scrambled directions are rebuilt only when the replicate changes, so consecutive members
    // of one replicate reuse them.
    if (!scratch.replicate.holds(setup.request.seed, replicate)) {
        scratch.replicate.scramble(*setup.sobol, setup.replicateBits, setup.request.seed, replicate);
    }
    const auto dimensions = static_cast<Eigen::Index>(setup.startDimensions);
    scratch.uniforms.resize(setup.startDimensions);
    scratch.replicate.point(index, scratch.uniforms.data());
    // The uniforms are turned into normals in place through this map.
    Eigen::Map<Eigen::VectorXd> z(scratch.uniforms.data(), dimensions);
    for (Eigen::Index j = 0; j < dimensions; ++j) {
        z[j] = normalQuantile(z[j]);
    }
    // Empty axes mean the identity, so the normals are copied unchanged.
    if (setup.axes.size() > 0) {
        scratch.normals.noalias() = setup.axes * z;
    } else {
        scratch.normals = z;
    }
}

} // namespace

void drawStart(const Setup& setup, std::uint64_t member, DrawScratch& scratch, std::vector<Particle>& particles,
               std::vector<RigidBody>& rigidBodies)
{
    const bool quasiRandom = setup.request.sampling == EnsembleSampling::QuasiRandom;
    if (quasiRandom && setup.startDimensions > 0) {
        quasiRandomNormals(setup, member, scratch);
    }
    const NormalStream stream(setup.request.seed, member);
    // Position in scratch.normals of the next block's six entries, advanced only by quasi-random
    // draws.
    Eigen::Index next = 0; // the next quasi-random block
    const auto draw = [&](std::uint32_t slot, std::uint32_t firstPair, const Matrix6d& factor) -> Vector6d {
        if (!quasiRandom) {
            return correlatedDraw(stream, slot, firstPair, factor);
        }
        const Vector6d z = scratch.normals.segment<6>(next);
        next += 6;
        return factor * z;
    };
    const std::size_t particleCount = setup.layout.particleCount;
    for (std::size_t slot = 0; slot < setup.layout.bodyCount(); ++slot) {
        const auto streamSlot = static_cast<std::uint32_t>(slot);
        if (slot < particleCount) {
            if (setup.drawsLinear[slot]) {
                Particle& particle = particles[slot];
                const Vector6d delta = draw(streamSlot, 0, setup.linearFactors[slot]);
                particle.position = shifted(particle.position, delta, 0);
                particle.velocity = shifted(particle.velocity, delta, 3);
            }
            continue;
        }
        const std::size_t index = slot - particleCount;
        RigidBody& body = rigidBodies[index];
        if (setup.drawsLinear[slot]) {
            const Vector6d delta = draw(streamSlot, 0, setup.linearFactors[slot]);
            body.position = shifted(body.position, delta, 0);
            body.velocity = shifted(body.velocity, delta, 3);
        }
        if (setup.drawsAngular[index]) {
            // Pair 3 skips the linear block's pairs, so the angular block takes normals 6–11 of
            // the slot's stream.
            const Vector6d delta = draw(streamSlot, 3, setup.angularFactors[index]);
            // The rotation vector δθ acts on the body's own frame (right product), and normalising
            // removes drift before the rounding to float; Quat takes x, y, z, w while widen reads
            // w first.
            const Eigen::Quaterniond turned =
                (widen(body.orientation) * quaternionOfRotationVector(delta.head<3>())).normalized();
            body.orientation = Quat(static_cast<float>(turned.x()), static_cast<float>(turned.y()),
                                    static_cast<float>(turned.z()), static_cast<float>(turned.w()));
            body.angularVelocity = shifted(body.angularVelocity, delta, 3);
        }
    }
}

} // namespace ensemble

// Builds the drawn blocks from the world's current particle and rigid body records, with the same
// checks as startBlocksOf.
std::vector<StartBlock> startBlocks(const Physics& world)
{
    Physics& source = const_cast<Physics&>(world); // only read
    return ensemble::startBlocksOf(source.getParticleState().particles, source.getRigidBodySate().bodies);
}

} // namespace tvk
