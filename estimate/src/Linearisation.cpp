#include "Linearisation.h"

#include <tvk/Mixture.h>

#include <Eigen/SVD>

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace tvk {
namespace estimate {
namespace {

Eigen::Vector3d widened(const Vector3& v)
{
    return Eigen::Vector3d(v.getX(), v.getY(), v.getZ());
}

Eigen::Quaterniond quaternionOf(const Quat& q)
{
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ()).normalized();
}

bool contains(const std::vector<BodyRef>& bodies, const BodyRef& body)
{
    for (const BodyRef& b : bodies) {
        if (b.kind == body.kind && b.index == body.index) {
            return true;
        }
    }
    return false;
}

// The distance from a rigid body's origin to the far side of its bounding sphere (m).
double rigidReach(const RigidBody& body, const TvkGeometry* geometry)
{
    const ExtraData_SphereTree* tree = geometry != nullptr ? geometry->getSphereTree() : nullptr;
    if (tree == nullptr || tree->getRoot() == nullptr) {
        return 0.0;
    }
    const SphereNode* root = tree->getRoot();
    const double offset = widened(Vector3(root->center)).norm();
    return static_cast<double>(body.scale) * (offset + static_cast<double>(root->radius));
}

// The columns of the propagator's map (tracked particles, 6 each, then tracked rigid bodies,
// 12 each) that a start block drives.
Eigen::Index mapColumn(const StartBlock& block, const std::vector<unsigned>& particles,
                       const std::vector<unsigned>& rigidBodies)
{
    if (block.body.kind == BodyRef::Kind::Particle) {
        for (std::size_t i = 0; i < particles.size(); ++i) {
            if (particles[i] == block.body.index) {
                return static_cast<Eigen::Index>(6 * i);
            }
        }
    } else {
        for (std::size_t i = 0; i < rigidBodies.size(); ++i) {
            if (rigidBodies[i] == block.body.index) {
                return static_cast<Eigen::Index>(6 * particles.size() + 12 * i + (block.angular ? 6 : 0));
            }
        }
    }
    throw std::logic_error("tvk::Estimator: a start block's body is not tracked");
}

// The ensemble's axes: the right singular vectors of the estimated bodies' end-position rows
// in the start's normal coordinates, the largest first.
std::vector<double> axesOf(const Linearisation& linear)
{
    const Eigen::Index d = linear.columns();
    if (d == 0 || linear.bodies.empty()) {
        return {};
    }
    Eigen::MatrixXd rows(static_cast<Eigen::Index>(3 * linear.bodies.size()), d);
    for (std::size_t b = 0; b < linear.bodies.size(); ++b) {
        for (std::size_t k = 0; k < linear.blocks.size(); ++k) {
            const auto column = static_cast<Eigen::Index>(6 * k);
            rows.block(static_cast<Eigen::Index>(3 * b), column, 3, 6) =
                linear.bodies[b].map.block(0, column, 3, 6) * linear.blocks[k].factor;
        }
    }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(rows, Eigen::ComputeFullV);
    const Eigen::MatrixXd& v = svd.matrixV();
    return std::vector<double>(v.data(), v.data() + v.size());
}

} // namespace

Linearisation linearise(const Physics& world, const EstimateRequest& request, const std::vector<BodyRef>& bodies)
{
    const auto started = std::chrono::steady_clock::now();
    Linearisation linear;
    linear.blocks = startBlocks(world);
    Physics copy(world);
    copy.getResolveMethod() = request.contactLaw;
    std::vector<Particle>& particles = copy.getParticleState().particles;
    std::vector<RigidBody>& rigidBodies = copy.getRigidBodySate().bodies;
    for (const StartBlock& block : linear.blocks) {
        if (block.body.kind == BodyRef::Kind::Particle) {
            const Particle& p = particles[block.body.index];
            linear.blockMeanFirst.push_back(widened(p.position));
            linear.blockMeanSecond.push_back(widened(p.velocity));
            linear.blockOrientation.push_back(Eigen::Quaterniond::Identity());
        } else {
            const RigidBody& r = rigidBodies[block.body.index];
            linear.blockMeanFirst.push_back(widened(block.angular ? Vector3(0.0f) : r.position));
            linear.blockMeanSecond.push_back(widened(block.angular ? r.angularVelocity : r.velocity));
            linear.blockOrientation.push_back(quaternionOf(r.orientation));
        }
    }

    // Track every body that is uncertain or estimated, particles then rigid bodies, in index order.
    std::vector<unsigned> trackedParticles;
    std::vector<unsigned> trackedRigidBodies;
    const auto uncertain = [&](const BodyRef& body) {
        for (const StartBlock& block : linear.blocks) {
            if (block.body.kind == body.kind && block.body.index == body.index) {
                return true;
            }
        }
        return false;
    };
    for (unsigned i = 0; i < particles.size(); ++i) {
        const BodyRef body = BodyRef::particle(i);
        if (uncertain(body) || contains(bodies, body)) {
            trackedParticles.push_back(i);
        }
    }
    for (unsigned i = 0; i < rigidBodies.size(); ++i) {
        const BodyRef body = BodyRef::rigidBody(i);
        if (uncertain(body) || contains(bodies, body)) {
            trackedRigidBodies.push_back(i);
        }
    }
    // The map stays a sound control variate where the runs split at a contact (it only
    // correlates less with them), so a split does not end it: only a bound that no run can
    // exceed does (a split share limit of one half switches the split's mark off).
    SaltationPropagator propagator(copy, request.regionSigmas, 0.5);
    for (const unsigned i : trackedParticles) {
        propagator.trackParticle(i);
    }
    for (const unsigned i : trackedRigidBodies) {
        propagator.trackRigidBody(i);
    }
    propagator.startEndStateMap();
    linear.ok = true;
    for (std::uint32_t step = 0; step < request.steps; ++step) {
        propagator.step(request.dt);
    }
    // A body whose linearisation broke a bound that no run can exceed has no map to lean on.
    const auto diverged = [&](const BodyStatus& status, const char* kind, unsigned index) {
        if (status.diverged && linear.ok) {
            linear.ok = false;
            linear.note = "the linearisation of " + std::string(kind) + " " + std::to_string(index) +
                          " diverged at step " + std::to_string(status.step) + ": " + status.reason;
        }
    };
    for (const unsigned i : trackedParticles) {
        diverged(propagator.particleStatus(i), "particle", i);
    }
    for (const unsigned i : trackedRigidBodies) {
        diverged(propagator.rigidBodyStatus(i), "rigid body", i);
    }

    for (const BodyRef& body : bodies) {
        LinearBody out;
        out.body = body;
        const bool particle = body.kind == BodyRef::Kind::Particle;
        const Eigen::Index rows = particle ? 6 : 12;
        out.map = Eigen::MatrixXd::Zero(rows, linear.columns());
        if (particle) {
            const Particle& p = particles[body.index];
            out.mean << widened(p.position), widened(p.velocity);
            out.reach = p.radius;
        } else {
            const RigidBody& r = rigidBodies[body.index];
            out.mean << widened(r.position), widened(r.velocity);
            out.reach = rigidReach(r, copy.getRigidBodySate().geometries[body.index]);
        }
        if (linear.ok) {
            const Eigen::MatrixXd& full =
                particle ? propagator.particleEndStateMap(body.index) : propagator.rigidBodyEndStateMap(body.index);
            for (std::size_t k = 0; k < linear.blocks.size(); ++k) {
                const StartBlock& block = linear.blocks[k];
                const Eigen::Index from = mapColumn(block, trackedParticles, trackedRigidBodies);
                auto columns = out.map.middleCols<6>(static_cast<Eigen::Index>(6 * k));
                columns = full.middleCols<6>(from);
            }
            Eigen::MatrixXd scaled(6, linear.columns());
            for (std::size_t k = 0; k < linear.blocks.size(); ++k) {
                const auto column = static_cast<Eigen::Index>(6 * k);
                scaled.middleCols<6>(column) = out.map.block(0, column, 6, 6) * linear.blocks[k].factor;
            }
            out.covariance = scaled * scaled.transpose();
        }
        linear.bodies.push_back(std::move(out));
    }
    if (linear.ok && request.sampling == EnsembleSampling::QuasiRandom && request.orderAxes) {
        linear.axes = axesOf(linear);
    }
    linear.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return linear;
}

} // namespace estimate
} // namespace tvk
