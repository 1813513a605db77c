#include "Linearisation.h"

#include <tvk/Mixture.h>

#include <Eigen/SVD>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Every body that is uncertain or estimated, particles then rigid bodies, in index order: the
// bodies the linearisation tracks.
struct TrackedBodies {
    std::vector<unsigned> particles;
    std::vector<unsigned> rigidBodies;
};

TrackedBodies trackedBodies(const Physics& world, const std::vector<StartBlock>& blocks,
                            const std::vector<BodyRef>& bodies)
{
    const auto tracked = [&](const BodyRef& body) {
        for (const StartBlock& block : blocks) {
            if (block.body.kind == body.kind && block.body.index == body.index) {
                return true;
            }
        }
        return contains(bodies, body);
    };
    TrackedBodies out;
    for (unsigned i = 0; i < world.getParticleState().particles.size(); ++i) {
        if (tracked(BodyRef::particle(i))) {
            out.particles.push_back(i);
        }
    }
    for (unsigned i = 0; i < world.getRigidBodySate().bodies.size(); ++i) {
        if (tracked(BodyRef::rigidBody(i))) {
            out.rigidBodies.push_back(i);
        }
    }
    return out;
}

// The model's units of work per step (see linearisationCostInRuns).
constexpr double PlainParticleStep = 1.0;
constexpr double PlainRigidStep = 30.0;
constexpr double LinearParticleStep = 40.0;
constexpr double LinearRigidStep = 210.0;

double costInRuns(const Physics& world, const TrackedBodies& tracked)
{
    double run = 0.0;
    for (const Particle& p : world.getParticleState().particles) {
        run += p.inverseMass > 0.0f ? PlainParticleStep : 0.0;
    }
    for (const RigidBody& r : world.getRigidBodySate().bodies) {
        run += r.inverseMass > 0.0f ? PlainRigidStep : 0.0;
    }
    const double linear = LinearParticleStep * static_cast<double>(tracked.particles.size()) +
                          LinearRigidStep * static_cast<double>(tracked.rigidBodies.size());
    return linear / std::max(run, PlainParticleStep);
}

// Whether the request uses the linearisation and it is to be made; otherwise why not (empty
// where nothing would use it).
bool madeFor(const EstimateRequest& request, double cost, std::string& why)
{
    const bool used = request.controlVariate || (request.sampling == EnsembleSampling::QuasiRandom && request.orderAxes);
    if (!used) {
        return false;
    }
    switch (request.linearisation) {
    case EstimateLinearisation::Always:
        return true;
    case EstimateLinearisation::Never:
        why = "the linearisation was not asked for";
        return false;
    case EstimateLinearisation::WhenItPays:
        break;
    }
    if (4.0 * cost <= static_cast<double>(request.members)) {
        return true;
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "the linearisation was not made: it costs about %.0f plain runs, more than a quarter of the "
                  "request's %llu members",
                  cost, static_cast<unsigned long long>(request.members));
    why = text;
    return false;
}

// Carries the world through the saltation propagator with every tracked body tracked and
// fills the estimated bodies' maps, mean runs and M Σ Mᵀ (or says why not: linear.ok false).
void carry(const Physics& world, const EstimateRequest& request, const TrackedBodies& tracked, Linearisation& linear)
{
    Physics copy(world);
    copy.getResolveMethod() = request.contactLaw;
    // The map stays a sound control variate where the runs split at a contact (it only
    // correlates less with them), so a split does not end it: only a bound that no run can
    // exceed does (a split share limit of one half switches the split's mark off).
    SaltationPropagator propagator(copy, request.regionSigmas, 0.5);
    for (const unsigned i : tracked.particles) {
        propagator.trackParticle(i);
    }
    for (const unsigned i : tracked.rigidBodies) {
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
    for (const unsigned i : tracked.particles) {
        diverged(propagator.particleStatus(i), "particle", i);
    }
    for (const unsigned i : tracked.rigidBodies) {
        diverged(propagator.rigidBodyStatus(i), "rigid body", i);
    }

    const std::vector<Particle>& particles = copy.getParticleState().particles;
    const std::vector<RigidBody>& rigidBodies = copy.getRigidBodySate().bodies;
    for (LinearBody& out : linear.bodies) {
        const BodyRef& body = out.body;
        const bool particle = body.kind == BodyRef::Kind::Particle;
        if (particle) {
            out.mean << widened(particles[body.index].position), widened(particles[body.index].velocity);
        } else {
            out.mean << widened(rigidBodies[body.index].position), widened(rigidBodies[body.index].velocity);
        }
        if (!linear.ok) {
            continue;
        }
        const Eigen::MatrixXd& full =
            particle ? propagator.particleEndStateMap(body.index) : propagator.rigidBodyEndStateMap(body.index);
        for (std::size_t k = 0; k < linear.blocks.size(); ++k) {
            const Eigen::Index from = mapColumn(linear.blocks[k], tracked.particles, tracked.rigidBodies);
            out.map.middleCols<6>(static_cast<Eigen::Index>(6 * k)) = full.middleCols<6>(from);
        }
        Eigen::MatrixXd scaled(6, linear.columns());
        for (std::size_t k = 0; k < linear.blocks.size(); ++k) {
            const auto column = static_cast<Eigen::Index>(6 * k);
            scaled.middleCols<6>(column) = out.map.block(0, column, 6, 6) * linear.blocks[k].factor;
        }
        out.covariance = scaled * scaled.transpose();
    }
}

} // namespace

double linearisationCost(const Physics& world, const std::vector<BodyRef>& bodies)
{
    return costInRuns(world, trackedBodies(world, startBlocks(world), bodies));
}

Linearisation linearise(const Physics& world, const EstimateRequest& request, const std::vector<BodyRef>& bodies)
{
    const auto started = std::chrono::steady_clock::now();
    Linearisation linear;
    linear.blocks = startBlocks(world);
    const std::vector<Particle>& startParticles = world.getParticleState().particles;
    const std::vector<RigidBody>& startRigidBodies = world.getRigidBodySate().bodies;
    for (const StartBlock& block : linear.blocks) {
        if (block.body.kind == BodyRef::Kind::Particle) {
            const Particle& p = startParticles[block.body.index];
            linear.blockMeanFirst.push_back(widened(p.position));
            linear.blockMeanSecond.push_back(widened(p.velocity));
            linear.blockOrientation.push_back(Eigen::Quaterniond::Identity());
        } else {
            const RigidBody& r = startRigidBodies[block.body.index];
            linear.blockMeanFirst.push_back(widened(block.angular ? Vector3(0.0f) : r.position));
            linear.blockMeanSecond.push_back(widened(block.angular ? r.angularVelocity : r.velocity));
            linear.blockOrientation.push_back(quaternionOf(r.orientation));
        }
    }
    for (const BodyRef& body : bodies) {
        LinearBody out;
        out.body = body;
        out.map = Eigen::MatrixXd::Zero(body.kind == BodyRef::Kind::Particle ? 6 : 12, linear.columns());
        out.reach = body.kind == BodyRef::Kind::Particle
                        ? static_cast<double>(startParticles[body.index].radius)
                        : rigidReach(startRigidBodies[body.index], world.getRigidBodySate().geometries[body.index]);
        linear.bodies.push_back(std::move(out));
    }

    const TrackedBodies tracked = trackedBodies(world, linear.blocks, bodies);
    linear.made = madeFor(request, costInRuns(world, tracked), linear.note);
    if (linear.made) {
        carry(world, request, tracked, linear);
    }
    if (linear.ok && request.sampling == EnsembleSampling::QuasiRandom && request.orderAxes) {
        linear.axes = axesOf(linear);
    }
    linear.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return linear;
}

} // namespace estimate
} // namespace tvk
