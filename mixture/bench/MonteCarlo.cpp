#include "MonteCarlo.h"

#include <tvk/Physics.h>

#include <Eigen/Eigenvalues>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace accuracy {
namespace {

// Standard normal numbers: the Box–Muller transform of a 64-bit Mersenne Twister, written
// out so that the draws do not depend on the standard library.
class NormalSource {
public:
    explicit NormalSource(std::uint64_t seed) : engine_(seed) {}

    double next()
    {
        if (cached_) {
            cached_ = false;
            return cache_;
        }
        const double u1 = 1.0 - static_cast<double>(engine_() >> 11) * 0x1.0p-53;
        const double u2 = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
        const double radius = std::sqrt(-2.0 * std::log(u1));
        cache_ = radius * std::sin(6.283185307179586 * u2);
        cached_ = true;
        return radius * std::cos(6.283185307179586 * u2);
    }

private:
    std::mt19937_64 engine_;
    double cache_ = 0.0;
    bool cached_ = false;
};

// A square root S of a covariance (S Sᵀ = covariance), also without full rank.
template <int N>
Eigen::Matrix<double, N, N> squareRoot(const Eigen::Matrix<double, N, N>& covariance)
{
    return Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>>(covariance).operatorSqrt();
}

struct Accumulator {
    int count = 0;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();

    void add(const Eigen::Vector3d& x)
    {
        ++count;
        const Eigen::Vector3d before = x - mean;
        mean += before / count;
        scatter += before * (x - mean).transpose();
    }

    Eigen::Matrix3d covariance() const
    {
        const Eigen::Matrix3d symmetric = 0.5 * (scatter + scatter.transpose());
        return symmetric / std::max(1, count - 1);
    }
};

tvk::Vector3 toVector3(const Eigen::Vector3d& v)
{
    return tvk::Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

// exp(θ) ⊗ q: q turned by the world-frame rotation vector θ.
tvk::Quat turned(const tvk::Quat& q, const Eigen::Vector3d& theta)
{
    const double angle = theta.norm();
    Eigen::Quaterniond turn = Eigen::Quaterniond::Identity();
    if (angle > 0.0) {
        turn = Eigen::Quaterniond(Eigen::AngleAxisd(angle, theta / angle));
    }
    const Eigen::Quaterniond result = turn * Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
    return tvk::Quat(static_cast<float>(result.x()), static_cast<float>(result.y()), static_cast<float>(result.z()),
                     static_cast<float>(result.w()));
}

} // namespace

Reference runMonteCarlo(const Scene& scene, tvk::ResolveMethod law, int members, std::uint64_t seed)
{
    Reference reference;
    reference.members = members;
    std::unique_ptr<tvk::Physics> world = scene.makeWorld(law);
    const std::vector<tvk::Particle> particles = world->getParticleState().particles;
    const std::vector<tvk::RigidBody> bodies = world->getRigidBodySate().bodies;
    NormalSource normals(seed);

    Eigen::Matrix<double, 12, 12> startCovariance = Eigen::Matrix<double, 12, 12>::Zero();
    if (scene.tracked.kind == BodyKind::Particle) {
        startCovariance.topLeftCorner<6, 6>() = particles[scene.tracked.index].covariance;
    } else {
        startCovariance.topLeftCorner<6, 6>() = bodies[scene.tracked.index].covariance;
        startCovariance.bottomRightCorner<6, 6>() = bodies[scene.tracked.index].angularCovariance;
    }
    const Eigen::Matrix<double, 12, 12> factor = squareRoot<12>(startCovariance);

    constexpr int Batches = 20;
    Accumulator all;
    std::vector<Accumulator> batches(Batches);
    int inTarget = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int member = 0; member < members; ++member) {
        Eigen::Matrix<double, 12, 1> draw;
        for (int k = 0; k < 12; ++k) {
            draw[k] = normals.next();
        }
        const Eigen::Matrix<double, 12, 1> deviation = factor * draw;
        world->getParticleState().particles = particles;
        world->getRigidBodySate().bodies = bodies;
        if (scene.tracked.kind == BodyKind::Particle) {
            tvk::Particle& p = world->getParticleState().particles[scene.tracked.index];
            p.position += toVector3(deviation.segment<3>(0));
            p.velocity += toVector3(deviation.segment<3>(3));
        } else {
            tvk::RigidBody& b = world->getRigidBodySate().bodies[scene.tracked.index];
            b.position += toVector3(deviation.segment<3>(0));
            b.velocity += toVector3(deviation.segment<3>(3));
            b.orientation = turned(b.orientation, deviation.segment<3>(6));
            b.angularVelocity += toVector3(deviation.segment<3>(9));
        }
        for (int step = 0; step < scene.steps; ++step) {
            world->update(scene.timeStep);
        }
        const Eigen::Vector3d end = trackedPosition(*world, scene.tracked);
        all.add(end);
        batches[member % Batches].add(end);
        if (scene.inTarget(*world)) {
            ++inTarget;
        }
    }
    reference.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reference.mean = all.mean;
    reference.covariance = all.covariance();
    reference.targetShare = static_cast<double>(inTarget) / members;

    const double n = members;
    reference.meanNoise = std::sqrt(reference.covariance.trace() / n);
    double spread = 0.0;
    for (const Accumulator& batch : batches) {
        spread += (batch.covariance() - reference.covariance).squaredNorm();
    }
    reference.covarianceNoise =
        std::sqrt(spread / (Batches - 1) / Batches) / std::max(1e-300, reference.covariance.norm());
    reference.shareNoise = std::sqrt(reference.targetShare * (1.0 - reference.targetShare) / n);
    return reference;
}

} // namespace accuracy
