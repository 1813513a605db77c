// The ensemble: checking the request against the world, preparing what the workers read,
// and running ranges of blocks.
#include "BlockScheduler.h"
#include "Fingerprint.h"
#include "Layout.h"
#include "MemberRunner.h"
#include "batch/BatchPlan.h"
#include "batch/BatchStepper.h"
#include "batch/LaneAccess.h"
#include "Messages.h"
#include "PartialContent.h"
#include "Setup.h"
#include "StartDraw.h"

#include <tvk/PhysicsDebug.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace tvk {

using ensemble::bodyName;
using ensemble::number;

namespace {

// Beyond this many members the counts of the statistics would lose their exactness in
// the double-precision sums long before memory runs out.
constexpr std::uint64_t MaxMembers = std::uint64_t{1} << 52;

// Every rejection of the request is an std::invalid_argument whose message is prefixed with
// "tvk::Ensemble: ".
[[noreturn]] void reject(const std::string& what)
{
    throw std::invalid_argument("tvk::Ensemble: " + what);
}

bool isFinite(const Vector3& v)
{
    return std::isfinite(v.getX()) && std::isfinite(v.getY()) && std::isfinite(v.getZ());
}

std::string vectorText(const Vector3& v)
{
    return "(" + number(v.getX()) + ", " + number(v.getY()) + ", " + number(v.getZ()) + ")";
}

// Checks every field of the request that later code relies on, before anything from the request is
// copied or the layout is built.
void checkRequest(const EnsembleRequest& request, std::size_t particleCount, std::size_t rigidBodyCount)
{
    if (request.members == 0 || request.members > MaxMembers) {
        reject("request.members must be between 1 and 2^52, got " + std::to_string(request.members));
    }
    // Written as a negation so that NaN, which fails every comparison, is rejected as well.
    if (!(std::isfinite(request.dt) && request.dt > 0.0f)) {
        reject("request.dt must be finite and positive, got " + number(request.dt));
    }
    if (request.contactLaw != ResolveMethod::Penalty && request.contactLaw != ResolveMethod::Impulse) {
        reject("request.contactLaw must be Penalty or Impulse, got " +
               std::to_string(static_cast<std::int32_t>(request.contactLaw)));
    }
    if (request.blockSize == 0) {
        reject("request.blockSize must be positive, got 0");
    }
    if (request.sampling != EnsembleSampling::Independent && request.sampling != EnsembleSampling::QuasiRandom) {
        reject("request.sampling is not a sampling, got " + std::to_string(static_cast<int>(request.sampling)));
    }
    // x & (x − 1) is zero only for powers of two: 8 & 7 = 0, while 6 & 5 = 4. Zero is rejected
    // separately, and the upper bound is 1 << SobolDirections::IndexBits.
    if (request.sampling == EnsembleSampling::QuasiRandom &&
        (request.replicateSize == 0 || (request.replicateSize & (request.replicateSize - 1)) != 0 ||
         request.replicateSize > (std::uint64_t{1} << ensemble::SobolDirections::IndexBits))) {
        reject("request.replicateSize must be a power of two from 1 to 2^32, got " +
               std::to_string(request.replicateSize));
    }
    for (std::size_t i = 0; i < request.trajectoryBodies.size(); ++i) {
        const BodyRef& body = request.trajectoryBodies[i];
        // count is chosen before the kind is checked, but the condition below rejects any kind
        // other than Particle or RigidBody before count matters.
        const std::size_t count = body.kind == BodyRef::Kind::Particle ? particleCount : rigidBodyCount;
        if ((body.kind != BodyRef::Kind::Particle && body.kind != BodyRef::Kind::RigidBody) ||
            body.index >= count) {
            reject("request.trajectoryBodies[" + std::to_string(i) + "] is " + bodyName(body) +
                   ", which the world does not have");
        }
    }
    for (std::size_t i = 0; i < request.targets.size(); ++i) {
        const EnsembleTarget& target = request.targets[i];
        const std::string name = "request.targets[" + std::to_string(i) + "]";
        if (target.shape == EnsembleTarget::Shape::Box) {
            // The corners must be finite, with min ≤ max on each axis, so boxes flat in one or
            // more axes are accepted.
            if (!isFinite(target.boxMin) || !isFinite(target.boxMax) || target.boxMin.getX() > target.boxMax.getX() ||
                target.boxMin.getY() > target.boxMax.getY() || target.boxMin.getZ() > target.boxMax.getZ()) {
                reject(name + " is not a box: corners " + vectorText(target.boxMin) + " and " +
                       vectorText(target.boxMax));
            }
        } else if (target.shape == EnsembleTarget::Shape::Sphere) {
            // A radius of zero is accepted; a negative or NaN radius is not.
            if (!isFinite(target.centre) || !(std::isfinite(target.radius) && target.radius >= 0.0f)) {
                reject(name + " is not a sphere: centre " + vectorText(target.centre) + ", radius " +
                       number(target.radius));
            }
        } else {
            reject(name + " has an unknown shape " + std::to_string(static_cast<int>(target.shape)));
        }
    }
    const std::uint64_t bodies = particleCount + rigidBodyCount;
    // The test members × sizeof(float) × EndStateFloats × bodies ≤ SIZE_MAX is done by division so
    // the product itself cannot overflow. The bodies > 0 guard avoids dividing by zero, and a
    // world with no bodies needs no end-state memory.
    if (request.keepEndStates && bodies > 0 &&
        request.members > std::numeric_limits<std::size_t>::max() / sizeof(float) / EnsembleResult::EndStateFloats / bodies) {
        reject("request.keepEndStates: " + std::to_string(request.members) + " members' end states do not fit in memory");
    }
}

// The Sobol' directions, the replicate's index bits and the checked axes of quasi-random draws.
void prepareQuasiRandom(ensemble::Setup& setup)
{
    // startDimensions has been counted by the constructor before this runs; it is the number of
    // standard normals one member draws.
    const std::size_t dimensions = setup.startDimensions;
    if (dimensions > ensemble::SobolDirections::MaxDimensions) {
        reject("request.sampling QuasiRandom draws at most " + std::to_string(ensemble::SobolDirections::MaxDimensions) +
               " normals per member, the world's start has " + std::to_string(dimensions));
    }
    const std::vector<double>& axes = setup.request.quasiRandomAxes;
    if (!axes.empty()) {
        // The matrix is D × D. Eigen::Map reads it column-major, so each run of D consecutive
        // numbers is one column of U.
        if (axes.size() != dimensions * dimensions) {
            reject("request.quasiRandomAxes must hold " + std::to_string(dimensions * dimensions) + " numbers (D = " +
                   std::to_string(dimensions) + "), got " + std::to_string(axes.size()));
        }
        const auto d = static_cast<Eigen::Index>(dimensions);
        setup.axes = Eigen::Map<const Eigen::MatrixXd>(axes.data(), d, d);
        // departure is the largest absolute entry of UᵀU − I. A matrix holding non-finite entries
        // gets infinity, so it fails the test below; the negated comparison also rejects NaN.
        const double departure = setup.axes.allFinite()
                                     ? (setup.axes.transpose() * setup.axes - Eigen::MatrixXd::Identity(d, d)).cwiseAbs().maxCoeff()
                                     : std::numeric_limits<double>::infinity();
        if (!(departure <= 1e-9)) {
            reject("request.quasiRandomAxes is not orthogonal (UᵀU departs from the identity by " + number(departure) +
                   ")");
        }
    }
    // bits is the smallest b with 2^b ≥ replicateSize. Since checkRequest allows only powers of
    // two, this is exactly log2: 8 gives 3, and 1 gives 0.
    unsigned bits = 0;
    while ((std::uint64_t{1} << bits) < setup.request.replicateSize) {
        ++bits;
    }
    setup.replicateBits = bits;
    // With no drawn dimensions no direction numbers are made, and setup.sobol stays empty.
    if (dimensions > 0) {
        setup.sobol = std::make_unique<ensemble::SobolDirections>(static_cast<unsigned>(dimensions));
    }
}

// options.threads of 0 means the hardware's count, with at least 1 since hardware_concurrency()
// may report 0. The result is then capped at the number of blocks, but not below 1. For example, 8
// threads and 3 blocks give 3, and an empty range gives 1.
unsigned threadCount(const EnsembleOptions& options, std::uint64_t blocks)
{
    unsigned threads = options.threads;
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    return static_cast<unsigned>(std::min<std::uint64_t>(threads, std::max<std::uint64_t>(blocks, 1)));
}

} // namespace

Ensemble::Ensemble(const Physics& world, EnsembleRequest request) : impl_(std::make_unique<Impl>())
{
    ensemble::Setup& setup = impl_->setup;
    const ParticleState& particleState = world.getParticleState();
    const RigidBodyState& rigidBodyState = world.getRigidBodySate();
    // The checks run against the caller's request before it is moved; everything after reads
    // setup.request.
    checkRequest(request, particleState.particles.size(), rigidBodyState.bodies.size());

    setup.request = std::move(request);
    setup.layout = ensemble::makeLayout(setup.request, particleState.particles.size(), rigidBodyState.bodies.size());
    setup.particles = particleState.particles;
    setup.rigidBodies = rigidBodyState.bodies;
    setup.particleStepCount = particleState.stepCount;
    setup.rigidBodyStepCount = rigidBodyState.stepCount;
    setup.particleTimeStep = particleState.timeStep;
    setup.rigidBodyTimeStep = rigidBodyState.timeStep;
    // treeRoots has one entry per geometry, in geometry order. The entry is null where the
    // geometry pointer is null or has no sphere tree.
    for (const TvkGeometry* geometry : rigidBodyState.geometries) {
        const ExtraData_SphereTree* tree = geometry != nullptr ? geometry->getSphereTree() : nullptr;
        setup.treeRoots.push_back(tree != nullptr ? tree->getRoot() : nullptr);
    }

    // linearFactors and drawsLinear get one entry per slot. angularFactors and drawsAngular get
    // entries only for rigid-body slots, in slot order.
    for (std::size_t slot = 0; slot < setup.layout.bodyCount(); ++slot) {
        const BodyRef body = setup.layout.bodyOfSlot(slot);
        const bool particle = body.kind == BodyRef::Kind::Particle;
        const Matrix6d& covariance = particle ? setup.particles[body.index].covariance
                                              : setup.rigidBodies[body.index].covariance;
        setup.linearFactors.push_back(ensemble::squareRootFactor(covariance, bodyName(body) + "'s covariance"));
        // A factor that is exactly zero means the body's start is not randomised, so it adds no
        // dimensions to the draw.
        setup.drawsLinear.push_back(!setup.linearFactors.back().isZero(0.0));
        if (!particle) {
            setup.angularFactors.push_back(ensemble::squareRootFactor(
                setup.rigidBodies[body.index].angularCovariance, bodyName(body) + "'s angularCovariance"));
            setup.drawsAngular.push_back(!setup.angularFactors.back().isZero(0.0));
        }
    }

    // Each randomised six-dimensional block adds six normals. For example, two particles with
    // linear spread and one rigid body with both linear and angular spread give 6 + 6 + 6 + 6 =
    // 24.
    for (std::size_t slot = 0; slot < setup.drawsLinear.size(); ++slot) {
        setup.startDimensions += setup.drawsLinear[slot] ? 6 : 0;
    }
    for (std::size_t index = 0; index < setup.drawsAngular.size(); ++index) {
        setup.startDimensions += setup.drawsAngular[index] ? 6 : 0;
    }
    // This must follow the count above, because prepareQuasiRandom sizes the axes and the Sobol'
    // directions from startDimensions.
    if (setup.request.sampling == EnsembleSampling::QuasiRandom) {
        prepareQuasiRandom(setup);
    }
    // The fingerprint's failure is rethrown with the constructor's own prefix, so callers see one
    // kind of rejection.
    try {
        setup.fingerprint = ensemble::fingerprintOf(setup.request, world);
    } catch (const std::invalid_argument& error) {
        reject(std::string("the world cannot be fingerprinted: ") + error.what());
    }

    // The prototype is a copy of the world that uses the requested contact law; the workers'
    // worlds come from it.
    setup.prototype = std::make_unique<Physics>(world);
    setup.prototype->getResolveMethod() = setup.request.contactLaw;
    // drawn marks each slot whose start is randomised in any way. Angular entry i is folded into
    // slot particleCount + i, the slot of the i-th rigid body.
    std::vector<bool> drawn = setup.drawsLinear;
    for (std::size_t i = 0; i < setup.drawsAngular.size(); ++i) {
        drawn[setup.layout.particleCount + i] = drawn[setup.layout.particleCount + i] || setup.drawsAngular[i];
    }
    // A null plan makes stepper() report Plain and makes makeBlockRunner fall back to
    // MemberRunner; plainReason is what plainStepperReason() hands out.
    setup.batchPlan = ensemble::batch::planBatches(*setup.prototype, setup.request.dt, drawn, setup.plainReason);
    if (setup.layout.rigidBodyCount > 0) {
        // This runs last, because MemberRunner reads the finished setup. Its orientations are what
        // finalize() measures rigid-body rotation vectors about.
        setup.referenceOrientations = ensemble::MemberRunner(setup).runMeanMember();
    }
}

Ensemble::~Ensemble() = default;

const EnsembleRequest& Ensemble::request() const
{
    return impl_->setup.request;
}

std::uint64_t Ensemble::blockCount() const
{
    return impl_->setup.layout.blockCount;
}

EnsembleStepper Ensemble::stepper() const
{
    return impl_->setup.batchPlan != nullptr ? EnsembleStepper::Batched : EnsembleStepper::Plain;
}

const std::string& Ensemble::plainStepperReason() const
{
    return impl_->setup.plainReason;
}

// Static: the lane count depends only on the SIMD batch type, not on any ensemble.
std::size_t Ensemble::batchWidth()
{
    return ensemble::batch::BatchStepper<ensemble::batch::SimdBatch>::width();
}

EnsemblePartial Ensemble::runBlocks(std::uint64_t firstBlock, std::uint64_t endBlock,
                                    const EnsembleOptions& options) const
{
    const ensemble::Setup& setup = impl_->setup;
    // An empty range (firstBlock == endBlock) is accepted and yields a partial result with no
    // blocks.
    if (firstBlock > endBlock || endBlock > setup.layout.blockCount) {
        throw std::invalid_argument("tvk::Ensemble::runBlocks: blocks [" + std::to_string(firstBlock) + ", " +
                                    std::to_string(endBlock) + ") are not a range within [0, " +
                                    std::to_string(setup.layout.blockCount) + ")");
    }
    const unsigned threads = threadCount(options, endBlock - firstBlock);
    const PhysicsDebug::Info& debug = PhysicsDebug::getInfo();
    // With more than one worker, a debug store that records penalty contacts is refused outright,
    // not silently switched off.
    if (threads > 1 && (debug.recordPenalty || debug.recordRigidPenalty)) {
        throw std::invalid_argument("tvk::Ensemble::runBlocks: options.threads is " + std::to_string(threads) +
                                    " while the debug store records contacts (recordPenalty " +
                                    std::to_string(debug.recordPenalty) + ", recordRigidPenalty " +
                                    std::to_string(debug.recordRigidPenalty) +
                                    "); switch recording off or run on one thread");
    }
    // The batched stepper records no debug lines: while the store records contacts, the
    // members are stepped one by one, which does.
    const bool batched = options.batched && !debug.recordPenalty;
    auto content = std::make_unique<EnsemblePartial::Content>();
    // The shape stamps the partial result so that merge() and finalize() can refuse results from a
    // different ensemble.
    content->shape = ensemble::shapeOf(setup.layout, setup.fingerprint);
    ensemble::runBlocksInto(setup, firstBlock, endBlock, threads, batched, options, *content);
    return EnsemblePartial(std::move(content));
}

// Runs every block in one call and finalizes the resulting root.
EnsembleResult Ensemble::run(const EnsembleOptions& options) const
{
    return finalize(runBlocks(0, blockCount(), options));
}

EnsembleResult runEnsemble(const Physics& world, const EnsembleRequest& request, const EnsembleOptions& options)
{
    // A temporary Ensemble copies the request, runs, and is destroyed before returning.
    return Ensemble(world, request).run(options);
}

} // namespace tvk
