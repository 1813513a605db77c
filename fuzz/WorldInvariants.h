#pragma once

// What the world fuzzer requires of a world after every call, and the fingerprint by
// which it tells whether a world changed: the hash of its saved bytes.
//
// A covariance record (and, under the spread methods, the matrix of standard-deviation
// kind in its place: both are symmetric positive semi-definite) passes when it is finite,
// symmetric within Tolerance times its largest |entry|, and positive semi-definite within
// the same: P + Tolerance · max|P| · I has a Cholesky factor, that is, no eigenvalue lies
// below −Tolerance · max|P| (up to the factorisation's own rounding, some 10⁻¹⁶ · max|P|).
// A failed check prints what failed and aborts, so that libFuzzer keeps the input.
#include <tvk/Physics.h>
#include <tvk/WorldFile.h>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace tvk::fuzz {

constexpr double Tolerance = 1e-9;

[[noreturn]] inline void fail(const char* what, const char* body, std::size_t index, const char* field)
{
    std::fprintf(stderr, "world fuzzer: %s: %s %zu, %s\n", what, body, index, field);
    std::abort();
}

inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "world fuzzer: %s\n", what);
        std::abort();
    }
}

template <typename Matrix>
void requireCovariance(const Matrix& m, const char* body, std::size_t index, const char* field)
{
    if (m.size() == 0) {
        return;
    }
    if (!m.allFinite()) {
        fail("covariance record not finite", body, index, field);
    }
    const double scale = m.cwiseAbs().maxCoeff();
    if (scale == 0.0) {
        return;
    }
    const double asymmetry = (m - m.transpose()).cwiseAbs().maxCoeff();
    if (asymmetry > Tolerance * scale) {
        std::fprintf(stderr, "asymmetry %g against largest entry %g\n", asymmetry, scale);
        fail("covariance record not symmetric", body, index, field);
    }
    using Plain = typename Matrix::PlainObject;
    Plain shifted = 0.5 * (m + m.transpose());
    shifted.diagonal().array() += Tolerance * scale;
    if (Eigen::LLT<Plain>(shifted).info() != Eigen::Success) {
        const Plain symmetric = 0.5 * (m + m.transpose());
        const auto eigenvalues = Eigen::SelfAdjointEigenSolver<Plain>(symmetric).eigenvalues();
        std::fprintf(stderr, "smallest eigenvalue %g against largest entry %g\n", eigenvalues(0), scale);
        fail("covariance record not positive semi-definite", body, index, field);
    }
}

inline bool isFinite(const Vector3& v)
{
    return std::isfinite(v.getX()) && std::isfinite(v.getY()) && std::isfinite(v.getZ());
}

/// Finite motion state, covariance records that are covariances, and nothing that
/// validate() finds.
inline void requireSoundWorld(Physics& world)
{
    const ParticleState& particles = world.getParticleState();
    for (std::size_t i = 0; i < particles.particles.size(); ++i) {
        const Particle& p = particles.particles[i];
        if (!isFinite(p.position) || !isFinite(p.velocity)) {
            fail("motion state not finite", "particle", i, "position or velocity");
        }
        requireCovariance(p.covariance, "particle", i, "covariance");
    }
    requireCovariance(particles.globalCovariance, "particles", 0, "globalCovariance");
    const RigidBodyState& rigid = world.getRigidBodySate();
    for (std::size_t i = 0; i < rigid.bodies.size(); ++i) {
        const RigidBody& b = rigid.bodies[i];
        if (!isFinite(b.position) || !isFinite(b.velocity) || !isFinite(b.angularVelocity) ||
            !std::isfinite(b.orientation.getX()) || !std::isfinite(b.orientation.getY()) ||
            !std::isfinite(b.orientation.getZ()) || !std::isfinite(b.orientation.getW())) {
            fail("motion state not finite", "rigid body", i, "pose or velocities");
        }
        requireCovariance(b.covariance, "rigid body", i, "covariance");
        requireCovariance(b.angularCovariance, "rigid body", i, "angularCovariance");
        requireCovariance(b.stateCovariance, "rigid body", i, "stateCovariance");
    }
    if (const std::optional<StateFault> fault = world.validate()) {
        std::fprintf(stderr, "world fuzzer: validate(): %s\n", fault->message.c_str());
        std::abort();
    }
}

inline void requireProbability(float probability, const char* query)
{
    if (!(probability >= 0.0f && probability <= 1.0f)) {
        std::fprintf(stderr, "world fuzzer: %s returned %g\n", query, double(probability));
        std::abort();
    }
}

/// The hash of the world's saved bytes (<tvk/WorldFile.h>), which hold every record,
/// setting, plane, geometry, contact and the collision set-up: two worlds with the same
/// fingerprint hold the same (with overwhelming likelihood). The world must be one that
/// saveWorld() accepts, as every sound world is.
inline std::uint64_t fingerprintOf(const Physics& world)
{
    const std::vector<std::uint8_t> bytes = saveWorld(world);
    return hashBytes(bytes.data(), bytes.size());
}

} // namespace tvk::fuzz
