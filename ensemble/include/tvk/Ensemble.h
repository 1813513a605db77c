#pragma once

// Monte-Carlo ensembles of a world: many copies of it ("members"), each started from a
// state drawn from the bodies' covariances and stepped with a plain step, summarised into
// means, covariances and the shares of members that end overlapping target regions.
//
//     tvk::EnsembleRequest request;
//     request.members = 10000;
//     request.steps = 200;
//     request.dt = 0.01f;
//     request.targets.push_back(tvk::EnsembleTarget::box(boxMin, boxMax));
//     const tvk::EnsembleResult result = tvk::runEnsemble(world, request);
//     result.bodies[0].meanPosition;        // where particle 0 ends, on average
//     result.bodies[0].covariance;          // with what covariance of (position, velocity)
//     result.overlap(0, 0).lower;           // how likely it ends in the box: 95 % interval
//
// Determinism. The results are a function of the world and the request alone, bit for bit:
// the same on any number of threads and for any split of the members into ranges of blocks
// whose partial results are merged, in any order. Member k's random numbers depend on
// (seed, k) only (Philox 4×32-10 counters, Box–Muller normals written out here). Members
// are grouped into blocks of `blockSize` consecutive members (the last block may be
// shorter); statistics accumulate member by member within a block (Welford) and blocks
// combine along one binary tree over the block indices (Chan et al.'s pairwise update):
// node (level L, index i) holds blocks [i · 2^L, (i + 1) · 2^L). A distributed engine runs
// ranges of blocks anywhere (Ensemble::runBlocks), ships the partial results as bytes
// (EnsemblePartial::toBytes) and merges them (EnsemblePartial::merge): the result equals
// the local one bit for bit.
//
// Threading. runBlocks() and run() start worker threads of their own (none when one thread
// suffices) and join them before they return; an exception thrown on a worker (by the
// step or by the observer) stops the others and is rethrown to the caller. Each worker
// keeps one world, copied from the template on the calling thread before the workers
// start, and resets it from the template's records for every member: no world is copied
// and nothing is allocated per member step.
//
// Steppers. Where the template allows it (Ensemble::stepper()), a worker steps the members
// of a block in lock-step, one member per lane of a SIMD batch, with every lane doing the
// arithmetic of the plain step in the plain step's order: every member ends with the same
// bits as its world stepped alone with Physics::update, and so do the results. Worlds the
// batched stepper cannot step (rigid bodies that can touch each other, for one) are stepped
// member by member, as is every world while the debug store records contacts.
#include <tvk/Physics.h>
#include <tvk/ensemble/Export.h>

#include <Eigen/Geometry>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvk {

/// A body of a world: a particle or a rigid body, and its index among those.
struct BodyRef {
    enum class Kind : std::uint8_t { Particle, RigidBody };
    Kind kind = Kind::Particle;
    unsigned index = 0;

    static BodyRef particle(unsigned index) { return BodyRef{Kind::Particle, index}; }
    static BodyRef rigidBody(unsigned index) { return BodyRef{Kind::RigidBody, index}; }
};

/// A region of the world whose overlap with every body the ensemble counts at the end.
///
/// The event counted is the one whose probability the world's collision-probability queries
/// describe. A particle overlaps a box when its centre lies in the box grown by its radius
/// on every side, [min − r, max + r] per axis (Physics::particleCollisionProbabilityAABB),
/// and a sphere when its centre lies within the sum of the radii of the sphere's centre
/// (particleCollisionProbabilitySphere). A rigid body overlaps a region when one of the leaf
/// spheres of its sphere tree, in its end pose (centre p + rotate(q, s · c), radius s · r for
/// scale s), does so by the same rule (the rigid-body queries answer with the most probable
/// single leaf, which is a lower bound of this event's probability). The regions are closed
/// (a centre on the boundary counts); the tests run in double precision on the
/// single-precision state.
struct EnsembleTarget {
    enum class Shape : std::uint8_t { Box, Sphere };
    Shape shape = Shape::Box;
    Vector3 boxMin;       ///< Box: minimum corner, world frame (m)
    Vector3 boxMax;       ///< Box: maximum corner, world frame (m)
    Vector3 centre;       ///< Sphere: centre, world frame (m)
    float radius = 0.0f;  ///< Sphere: radius (m)

    static EnsembleTarget box(const Vector3& boxMin, const Vector3& boxMax)
    {
        EnsembleTarget target;
        target.shape = Shape::Box;
        target.boxMin = boxMin;
        target.boxMax = boxMax;
        return target;
    }
    static EnsembleTarget sphere(const Vector3& centre, float radius)
    {
        EnsembleTarget target;
        target.shape = Shape::Sphere;
        target.centre = centre;
        target.radius = radius;
        return target;
    }
};

/// How the members' starts are drawn.
enum class EnsembleSampling : std::uint8_t {
    /// Independent pseudo-random draws: member k's normals depend on (seed, k) only.
    Independent,
    /// Randomised quasi-Monte-Carlo: member k is point i = k mod n of replicate r = ⌊k / n⌋
    /// (n = replicateSize), the point a scrambled Sobol' point (a linear matrix scramble and a
    /// digital shift, keyed per dimension from (seed, r)) mapped to normals by Φ⁻¹. Every
    /// replicate of n members is a scrambled net; replicates are independent scramblings, so
    /// the spread of their results gives the error bar.
    QuasiRandom,
};

/// One block of six of a start's standard normal vector z: the body, whether it drives its
/// position and velocity or (rigid bodies) its orientation error and angular velocity, and the
/// square root S (S Sᵀ the record's covariance) that maps it to the deviation, S z. Only
/// blocks whose covariance is not zero are drawn; they are numbered body slot by body slot
/// (particles, then rigid bodies), the linear block before the angular one.
struct StartBlock {
    BodyRef body;
    bool angular = false;
    Matrix6d factor = Matrix6d::Zero();
};

/// What an ensemble computes. Everything here, together with the world, fixes the results
/// bit for bit; EnsembleOptions only says how they are computed.
struct EnsembleRequest {
    std::uint64_t members = 1000; ///< Number of members, at least 1
    std::uint32_t steps = 100;    ///< Steps per member (0: the start distribution itself)
    float dt = 0.01f;             ///< Step length (s), finite and positive
    /// The step every member takes: Penalty or Impulse (the plain step of Physics::update).
    ResolveMethod contactLaw = ResolveMethod::Penalty;
    std::uint64_t seed = 1;       ///< Root of every member's random numbers
    /// Members per block, the unit of scheduling and of the merge tree, at least 1. Part of
    /// the request because it fixes the order of the floating-point sums.
    std::uint32_t blockSize = 64;
    /// Statistics along the way: at step 0 (the drawn start) and after every
    /// `trajectoryEvery`-th step; 0 for none.
    std::uint32_t trajectoryEvery = 0;
    /// The bodies whose trajectory statistics are taken; empty for every body.
    std::vector<BodyRef> trajectoryBodies;
    /// Regions whose overlap with every body is counted at the end.
    std::vector<EnsembleTarget> targets;
    /// Keep every member's end state (EnsembleResult::endStates).
    bool keepEndStates = false;
    /// How the starts are drawn.
    EnsembleSampling sampling = EnsembleSampling::Independent;
    /// QuasiRandom: members per replicate, a power of two from 1 to 2^32.
    std::uint64_t replicateSize = 64;
    /// QuasiRandom: an orthogonal D × D matrix U, column-major (D = 6 × startBlocks(world).size()),
    /// or empty for the identity. The start's normal vector is z = U Φ⁻¹(u) for the point u:
    /// column j of U is the direction of z that Sobol' axis j drives, so the directions that
    /// matter most are best put in the first columns.
    std::vector<double> quasiRandomAxes;
};

/// What the observer sees after a member's step: the member's state, read-only, on the
/// thread that steps the member.
struct EnsembleStep {
    std::uint64_t member; ///< Member index
    std::uint32_t step;   ///< Steps taken so far; 0 is the drawn start state
    const std::vector<Particle>& particles;
    const std::vector<RigidBody>& rigidBodies;
};

/// How an ensemble steps its members; both give the same bits.
enum class EnsembleStepper : std::uint8_t {
    Plain,   ///< Member after member, each a world of its own stepped with Physics::update
    Batched, ///< The members of a block in lock-step, one per lane of a SIMD batch
};

/// How an ensemble is computed; nothing here changes the results.
struct EnsembleOptions {
    /// Worker threads; 0 for std::thread::hardware_concurrency() (1 where that is unknown).
    /// Never more than there are blocks to run; with one, the calling thread does the work.
    unsigned threads = 0;
    /// Called on the calling thread after each finished block with the members finished so
    /// far and the members of the call; may throw to abandon the run.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    /// Called for every member at step 0 and after each of its steps, on the thread that
    /// steps the member (a worker thread, or the calling thread when one thread does the
    /// work), concurrently for different members. It must not touch shared state without
    /// its own synchronisation; statistics of its own stay deterministic when each member
    /// writes only to its own slot (indexed by `member`) and the slots are combined in
    /// member order afterwards. The batched stepper shows the members of a batch step by
    /// step (all of them at step k before any at step k + 1). An exception thrown here ends
    /// the run and reaches the caller.
    std::function<void(const EnsembleStep&)> observer;
    /// false: the observer sees each member at step 0 and after its last step only, and the
    /// batched stepper copies no member's state out between (an observer of the start and
    /// the end runs at the speed of no observer).
    bool observeEveryStep = true;
    /// Step the members with the batched stepper where the ensemble can
    /// (Ensemble::stepper()); false steps them one by one. The same bits either way.
    bool batched = true;
};

/// Sample statistics of one body over the members: means, and covariances with divisor
/// members − 1 (zero for a single member), exactly symmetric and positive semi-definite as
/// sums of outer products (a component without spread has exactly zero variance).
struct BodyStatistics {
    BodyRef body;
    Eigen::Vector3d meanPosition = Eigen::Vector3d::Zero(); ///< World frame (m)
    Eigen::Vector3d meanVelocity = Eigen::Vector3d::Zero(); ///< World frame (m/s)
    /// Of (position, velocity), laid out as the records' `covariance`: m², m²/s, (m/s)².
    Matrix6d covariance = Matrix6d::Zero();
    /// Rigid bodies: the mean orientation, body to world (identity for particles).
    Eigen::Quaterniond meanOrientation = Eigen::Quaterniond::Identity();
    Eigen::Vector3d meanAngularVelocity = Eigen::Vector3d::Zero(); ///< World frame (rad/s)
    /// Rigid bodies: of (orientation error, angular velocity), laid out as the records'
    /// `angularCovariance`: rad², rad²/s, (rad/s)². The orientation error of a member with
    /// orientation q is the rotation vector δθ of q = q̄ ⊗ exp(δθ / 2), in the body frame
    /// of the mean orientation q̄. (Rotation vectors are taken about the orientation of the
    /// member that starts at the mean, and the mean and covariance of those vectors give q̄
    /// and this block, which is exact to first order in the spread.)
    Matrix6d angularCovariance = Matrix6d::Zero();
};

/// The share of members whose body overlapped a target at the end.
struct OverlapShare {
    std::uint64_t hits = 0; ///< Members that overlapped
    double share = 0.0;     ///< hits / members
    double lower = 0.0;     ///< 95 % Wilson score interval of the probability: lower end
    double upper = 0.0;     ///< and upper end
};

struct TVK_ENSEMBLE_API EnsembleResult {
    std::uint64_t members = 0;
    /// End statistics of every body: particles in index order, then rigid bodies.
    std::vector<BodyStatistics> bodies;
    /// Steps after which trajectory statistics were taken: 0, k, 2k, ... (k = trajectoryEvery).
    std::vector<std::uint32_t> trajectorySteps;
    /// Trajectory statistics: for each step of trajectorySteps, one entry per trajectory body
    /// (the request's trajectoryBodies, or every body in the order of `bodies`).
    std::vector<BodyStatistics> trajectory;
    /// For each target, one entry per body in the order of `bodies`.
    std::vector<OverlapShare> overlaps;
    /// With keepEndStates: members × bodies × EndStateFloats floats, member by member, body
    /// by body in the order of `bodies`: position (m), velocity (m/s), orientation as
    /// quaternion x, y, z, w, angular velocity (rad/s), world frame; particles carry the
    /// identity orientation and no angular velocity.
    std::vector<float> endStates;

    static constexpr std::size_t EndStateFloats = 13;

    /// The trajectory statistics of trajectory body `body` at trajectorySteps[stepSlot].
    const BodyStatistics& trajectoryAt(std::size_t stepSlot, std::size_t body) const;
    /// The share of members whose body `body` (index into `bodies`) overlapped target `target`.
    const OverlapShare& overlap(std::size_t target, std::size_t body) const;
};

/// The statistics of a set of blocks of one ensemble, ready to be merged with others and,
/// once all blocks are in, finalised. A value: copy it, keep it, send it as bytes.
class TVK_ENSEMBLE_API EnsemblePartial {
public:
    /// No blocks; merging it changes nothing.
    EnsemblePartial();
    ~EnsemblePartial();
    EnsemblePartial(const EnsemblePartial& other);
    EnsemblePartial(EnsemblePartial&& other) noexcept;
    EnsemblePartial& operator=(const EnsemblePartial& other);
    EnsemblePartial& operator=(EnsemblePartial&& other) noexcept;

    /// The blocks of `a` and of `b` together. The two must come from the same world and
    /// request and share no block (std::invalid_argument otherwise). Any grouping and order
    /// of merges gives the same bits: blocks combine along the ensemble's fixed tree.
    static EnsemblePartial merge(const EnsemblePartial& a, const EnsemblePartial& b);

    std::uint64_t blocks() const;  ///< Blocks held
    std::uint64_t members() const; ///< Members held

    /// A versioned, self-checking byte string, the same on every platform.
    std::vector<std::uint8_t> toBytes() const;
    /// The partial result that toBytes() wrote. std::invalid_argument for bytes that are not
    /// one, of another format version, truncated or inconsistent.
    static EnsemblePartial fromBytes(const std::uint8_t* data, std::size_t size);
    static EnsemblePartial fromBytes(const std::vector<std::uint8_t>& bytes);

    struct Content;

private:
    friend class Ensemble;
    explicit EnsemblePartial(std::unique_ptr<Content> content);
    std::unique_ptr<Content> content_; // null: no blocks
};

/// An ensemble of a world: validates the request, keeps a copy of the world and draws,
/// steps and summarises members on demand.
class TVK_ENSEMBLE_API Ensemble {
public:
    /// Copies `world` (its bodies, planes, settings and collisions; its records give each
    /// body's mean start state, and `covariance` and, for rigid bodies, `angularCovariance`
    /// the start distribution). Each member is a copy of the world (Physics's copy
    /// constructor) and so collides as the world does: the same bodies collidable, under the
    /// same collision ids, with the same watched pairs and the same bodies switched off; a
    /// body the world leaves not collidable is not collidable in any member. Each member
    /// starts with every body's state drawn from N(mean, covariance) per body, independently
    /// between bodies: position and velocity from `covariance` (x = mean + S z, S the
    /// symmetric square root from the eigen decomposition, so singular covariances work),
    /// and for rigid bodies the orientation q = q̄ ⊗ exp(δθ / 2) with δθ, the body-frame
    /// rotation vector, and the angular velocity from `angularCovariance`. Runs the member
    /// that starts at the mean once when there are rigid bodies (the reference of their
    /// orientation statistics). The world is only read; it may change or go once this
    /// returns, but the geometries of its rigid bodies are borrowed and must outlive the
    /// ensemble.
    ///
    /// std::invalid_argument, naming the argument and its value, for a request out of range,
    /// a trajectory body or target that does not exist or is not finite, or a covariance
    /// that is not finite, symmetric and positive semi-definite.
    Ensemble(const Physics& world, EnsembleRequest request);
    ~Ensemble();
    Ensemble(const Ensemble&) = delete;
    Ensemble& operator=(const Ensemble&) = delete;

    const EnsembleRequest& request() const;
    /// ⌈members / blockSize⌉.
    std::uint64_t blockCount() const;

    /// The stepper that runBlocks() uses: Batched where the template world allows it, unless
    /// the options ask for Plain or the debug store records contacts (recordPenalty).
    EnsembleStepper stepper() const;
    /// Why the members are stepped one by one where stepper() is Plain; empty where it is
    /// Batched.
    const std::string& plainStepperReason() const;
    /// Members per SIMD batch of the batched stepper on this machine's build.
    static std::size_t batchWidth();

    /// Draws, steps and summarises the members of blocks [firstBlock, endBlock).
    /// std::invalid_argument for a range outside [0, blockCount()], and for more than one
    /// thread while the process-wide debug store records contacts (PhysicsDebug::Info's
    /// recordPenalty or recordRigidPenalty), which the steps would append to concurrently.
    EnsemblePartial runBlocks(std::uint64_t firstBlock, std::uint64_t endBlock,
                              const EnsembleOptions& options = {}) const;

    /// The results of a partial result that holds every block of this ensemble
    /// (std::invalid_argument for one of another ensemble, or with blocks missing).
    EnsembleResult finalize(const EnsemblePartial& partial) const;

    /// finalize(runBlocks(0, blockCount(), options)).
    EnsembleResult run(const EnsembleOptions& options = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// The drawn blocks of `world`'s start, in the order of the start's normal vector (see
/// StartBlock). std::invalid_argument for a covariance that is not finite, symmetric and
/// positive semi-definite.
TVK_ENSEMBLE_API std::vector<StartBlock> startBlocks(const Physics& world);

/// Whether a body whose end state is given ends overlapping `target` by the rule of
/// EnsembleTarget: a particle of radius `radius` at `position`, or a rigid body with the sphere
/// tree `root` (null: never) in its record's pose; `pending` is the tree walk's stack, reused
/// between calls. Double precision on the single-precision state.
TVK_ENSEMBLE_API bool particleOverlapsTarget(const Vector3& position, float radius, const EnsembleTarget& target);
TVK_ENSEMBLE_API bool rigidBodyOverlapsTarget(const RigidBody& body, const SphereNode* root, const EnsembleTarget& target,
                                              std::vector<const SphereNode*>& pending);

/// The ensemble of `world` as `request` describes it, in one call: Ensemble(world,
/// request).run(options).
TVK_ENSEMBLE_API EnsembleResult runEnsemble(const Physics& world, const EnsembleRequest& request,
                                            const EnsembleOptions& options = {});

} // namespace tvk
