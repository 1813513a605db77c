#pragma once

// Answers with error bars about where uncertain bodies end up: the mean and covariance of
// each body's end state and the probability that it ends in a region, each with its standard
// error and 95 % interval, from an ensemble of plain runs drawn independently or quasi-
// randomly, with the saltation-corrected linearisation of the run as a control variate.
//
//     tvk::EstimateRequest request;
//     request.steps = 200;
//     request.dt = 0.01f;
//     request.contactLaw = tvk::ResolveMethod::Impulse;
//     request.bodies = {tvk::BodyRef::particle(0)};
//     request.targets.push_back(tvk::EnsembleTarget::box(boxMin, boxMax));
//     const tvk::Estimator estimator(world, request);        // makes the linearisation where it pays
//     tvk::EstimatePrecision precision;
//     precision.probabilityHalfWidth = 0.01;                   // ±0.01 at 95 %
//     precision.memberBudget = 4096;
//     const tvk::Estimate estimate = estimator.runUntil(precision);
//     estimate.probability(0, 0).probability.low;                     // interval of P(body 0 in box 0)
//     estimate.members;                                        // the runs it took
//
// The linear prediction. Before any member runs, the estimator (where the linearisation pays
// for itself, EstimateLinearisation) carries the world once
// through the saltation propagator (<tvk/Mixture.h>) with every uncertain or estimated body
// tracked, and keeps each estimated body's end-state map M (the Jacobian of its end
// position and velocity with respect to the joint start deviation ξ of all uncertain
// bodies). Member k's prediction g_k = M ξ_k has exactly known moments: mean 0 (about the
// plain run from the mean start), covariance M Σ Mᵀ, and the probabilities of boxes and balls
// under that Gaussian. Each figure is the members' estimate less a fitted multiple of the
// prediction's error against its known value, so that a poor linearisation costs variance,
// never bias; `explained` (ρ²) says how much of the plain estimator's variance the
// prediction took away, and so where the analytic answer alone can be trusted.
//
// Determinism. An estimate is a function of the world, the request and the blocks it holds,
// bit for bit: member k's start depends on (seed, k) alone (quasi-random: on the seed, its
// replicate and its point), every sum runs in member order, and partial results of disjoint
// blocks merge in any order (EstimatePartial), on any thread count and in any process. The
// stopping rule decides only on estimates, so the same request uses the same members and
// gives the same bits everywhere.
#include <tvk/Ensemble.h>
#include <tvk/estimate/Export.h>

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvk {

/// Whether the estimator makes the linearisation, which the control variate and the axis
/// order need. It steps the world once through the saltation propagator: for a scene of
/// particles that costs about as much as 40 plain runs (the plain runs step several members
/// at once), for one of rigid bodies about 7 (see linearisationCostInRuns).
enum class EstimateLinearisation : std::uint8_t {
    /// When the control variate or the axis order asks for it and its cost by
    /// linearisationCostInRuns is at most a quarter of the request's members: on a smaller
    /// budget the members it would cost are the better buy. The choice depends on the world
    /// and the request alone, never on a clock.
    WhenItPays,
    Always, ///< Whenever the control variate or the axis order asks for it
    Never,  ///< Never: plain or quasi-random members alone (axes in the start's order)
};

/// What is estimated and how.
struct EstimateRequest {
    std::uint32_t steps = 100; ///< Steps per member
    float dt = 0.01f;          ///< Step length (s), finite and positive
    /// The step of every member and of the linearisation: Penalty or Impulse.
    ResolveMethod contactLaw = ResolveMethod::Penalty;
    std::uint64_t seed = 1;
    /// The bodies whose figures are estimated; empty for every body whose start has spread.
    std::vector<BodyRef> bodies;
    /// Regions whose probability is estimated for every estimated body (the overlap rule of
    /// EnsembleTarget).
    std::vector<EnsembleTarget> targets;
    /// Independent or quasi-random starts.
    EnsembleSampling sampling = EnsembleSampling::QuasiRandom;
    /// Use the linear prediction as a control variate (where the linearisation is made).
    bool controlVariate = true;
    /// Quasi-random starts: put the start's directions that move the estimated bodies' end
    /// positions most (by the end-state map) on the first Sobol' axes.
    bool orderAxes = true;
    /// Whether the linearisation is made (it is only where the control variate or the axis
    /// order would use it).
    EstimateLinearisation linearisation = EstimateLinearisation::WhenItPays;
    /// Members per block, the unit of scheduling, of the stopping rule and of a distributed
    /// run. Quasi-random: the members of one replicate, a power of two (at least 2).
    std::uint64_t blockSize = 16;
    /// The most members any call runs: a whole number of blocks, at least 2 blocks.
    std::uint64_t members = 1024;
    /// k of the saltation propagator (see SaltationPropagator).
    double regionSigmas = 3.0;
};

/// A figure with its error bar.
struct EstimateFigure {
    double value = 0.0;
    double standardError = 0.0;
    double low = 0.0; ///< 95 % interval
    double high = 0.0;
    /// ρ² = 1 − (variance of the controlled estimator) / (variance of the plain one), per
    /// member: the share of the plain estimator's variance that the linear prediction took
    /// away (0 without the control variate, near 1 where the linearisation holds).
    double explained = 0.0;

    double halfWidth() const { return 0.5 * (high - low); }
};

/// The figures of one body's end state: position (m) and velocity (m/s), world frame.
struct TVK_ESTIMATE_API BodyEstimate {
    BodyRef body;
    EstimateFigure mean[6];        ///< position x, y, z, velocity x, y, z
    EstimateFigure covariance[36]; ///< of (position, velocity), row-major 6 × 6 (m², m²/s, (m/s)²)
    /// What the linearisation alone says: the plain run from the mean start, and M Σ Mᵀ
    /// (zero where the linearisation was not made).
    Eigen::Matrix<double, 6, 1> linearMean = Eigen::Matrix<double, 6, 1>::Zero();
    Matrix6d linearCovariance = Matrix6d::Zero();

    const EstimateFigure& covarianceAt(int row, int column) const { return covariance[6 * row + column]; }
    Eigen::Vector3d meanPosition() const;
    Eigen::Matrix3d positionCovariance() const;
    /// ‖H‖ / ‖P‖ (Frobenius norms) for the position covariance P and the matrix H of its
    /// entries' interval half-widths: the relative precision of the covariance.
    double positionCovarianceRelativeHalfWidth() const;
};

/// The probability that an estimated body ends overlapping a target.
struct ProbabilityEstimate {
    std::size_t target = 0;
    std::size_t body = 0;          ///< index into Estimate::bodies
    EstimateFigure probability;    ///< the interval stays inside [0, 1]
    double linearProbability = 0.0; ///< under the linear prediction's Gaussian
};

/// What the stopping rule is asked for: 95 % interval half-widths (0: not asked) and a budget.
struct EstimatePrecision {
    double meanHalfWidth = 0.0;        ///< m, every coordinate of every mean end position
    double probabilityHalfWidth = 0.0; ///< every probability
    /// Every position covariance's positionCovarianceRelativeHalfWidth().
    double covarianceRelativeHalfWidth = 0.0;
    /// The most members to run (at most the request's members); 0 for the request's members.
    std::uint64_t memberBudget = 0;
};

struct TVK_ESTIMATE_API Estimate {
    std::uint64_t members = 0;
    std::uint64_t replicates = 0; ///< quasi-random: replicates the error bars come from; else 0
    bool controlled = false;      ///< the control variate took part
    /// Why the control variate did not take part although asked for (the linearisation was
    /// not made, or stopped, or too few members to fit it); empty otherwise.
    std::string controlNote;
    std::vector<BodyEstimate> bodies;
    /// Per target, one per estimated body, in the order of `bodies`.
    std::vector<ProbabilityEstimate> probabilities;
    /// runUntil: whether every asked figure met its half-width, and otherwise the figure that
    /// held the rule up (the one farthest from its width), e.g. "probability of target 0 for
    /// particle 0".
    bool precisionMet = false;
    std::string heldBy;

    const ProbabilityEstimate& probability(std::size_t target, std::size_t body) const;
};

/// The per-member records of a set of blocks of one estimator: a value; merge it, send it
/// as bytes, finalise it once it holds the first blocks.
class TVK_ESTIMATE_API EstimatePartial {
public:
    EstimatePartial();
    ~EstimatePartial();
    EstimatePartial(const EstimatePartial& other);
    EstimatePartial(EstimatePartial&& other) noexcept;
    EstimatePartial& operator=(const EstimatePartial& other);
    EstimatePartial& operator=(EstimatePartial&& other) noexcept;

    /// The blocks of both (std::invalid_argument for partials of different estimators or
    /// that share a block). The result does not depend on the order or grouping of merges.
    static EstimatePartial merge(const EstimatePartial& a, const EstimatePartial& b);

    std::uint64_t blocks() const;
    std::uint64_t members() const;
    /// Whether the partial holds exactly blocks [0, count) for some count, and that count.
    bool isPrefix() const;
    std::uint64_t prefixBlocks() const;

    /// A versioned, self-checking byte string, the same on every platform.
    std::vector<std::uint8_t> toBytes() const;
    /// std::invalid_argument for bytes that toBytes() did not write (another version,
    /// truncated, corrupted or inconsistent).
    static EstimatePartial fromBytes(const std::uint8_t* data, std::size_t size);
    static EstimatePartial fromBytes(const std::vector<std::uint8_t>& bytes);

    struct Content;

private:
    friend class Estimator;
    explicit EstimatePartial(std::unique_ptr<Content> content);
    std::unique_ptr<Content> content_;
};

/// What the linearisation of `world` costs in plain runs of it, by a model of counts, for the
/// estimated `bodies` (empty: every body whose start has spread). A plain run steps every
/// moving body, a particle at about one unit a step in the batched stepper and a rigid body
/// at about 30; the linearisation steps every uncertain or estimated body through the
/// saltation propagator, a particle at about 40 units and a rigid body at about 210. The
/// units were timed on the benchmark machine (estimate_accuracy prints the timed cost next to
/// the model); the model is within about a factor of two of the timed cost on the scenes
/// there (particle scenes timed at 25 to 81 runs, rigid ones at 5 to 6).
TVK_ESTIMATE_API double linearisationCostInRuns(const Physics& world, const std::vector<BodyRef>& bodies);

/// The estimator of one world and request: the linearisation, made once, and the ensemble
/// whose members it runs on demand.
class TVK_ESTIMATE_API Estimator {
public:
    /// Copies `world` (as Ensemble does) and makes the linearisation where the request asks
    /// for it (EstimateLinearisation). std::invalid_argument,
    /// naming the argument, for a request out of range or a world the ensemble refuses. A
    /// linearisation that stops (a step that would not be finite) leaves the estimator
    /// without control variate, and says so in every Estimate::controlNote.
    Estimator(const Physics& world, EstimateRequest request);
    ~Estimator();
    Estimator(const Estimator&) = delete;
    Estimator& operator=(const Estimator&) = delete;

    const EstimateRequest& request() const;
    /// members / blockSize.
    std::uint64_t blockCount() const;
    /// Whether the linearisation was made (EstimateLinearisation), and the seconds it took
    /// (for cost accounting; not part of any result).
    bool linearised() const;
    double linearisationSeconds() const;

    /// The end-state map of estimated body `body` (index into Estimate::bodies), in the
    /// ensemble's conventions. Rows: end position and velocity, and for a rigid body then its
    /// orientation error (the body-frame rotation vector δθ of q = q̄ ⊗ exp(δθ / 2) about the
    /// mean run's end orientation q̄) and angular velocity. Columns: the joint start deviation,
    /// 6 per drawn block in the order of startBlocks(world) (position and velocity, or the
    /// body-frame δθ of the draw and the angular velocity). Zero where the linearisation stopped.
    const Eigen::MatrixXd& endStateMap(std::size_t body) const;
    /// The bodies whose figures are estimated (the request's, or every body with spread).
    const std::vector<BodyRef>& bodies() const;

    /// Runs blocks [firstBlock, endBlock) (threads and progress as Ensemble::runBlocks; an
    /// observer in `options` is not called).
    EstimatePartial runBlocks(std::uint64_t firstBlock, std::uint64_t endBlock,
                              const EnsembleOptions& options = {}) const;
    /// The estimate from a partial that holds blocks [0, b) for some b ≥ 2 (std::invalid_argument
    /// otherwise, or for a partial of another estimator).
    Estimate finalize(const EstimatePartial& partial) const;
    /// finalize(runBlocks(0, blockCount(), options)).
    Estimate run(const EnsembleOptions& options = {}) const;

    /// The stopping rule: runs blocks from the first on until every figure `precision` asks for
    /// meets its half-width or the budget is spent, checking after block counts that depend
    /// only on the estimates (nextBlocks), and returns the last estimate with precisionMet and
    /// heldBy set. std::invalid_argument for a precision that asks nothing, is negative or not
    /// finite, or a budget of less than two blocks.
    Estimate runUntil(const EstimatePrecision& precision, const EnsembleOptions& options = {}) const;

    /// The stopping rule's steps, for hosts that run the blocks elsewhere: the first block
    /// count to check; whether `estimate` meets `precision` (setting its precisionMet and
    /// heldBy); and the block count to check next after `estimate` of `blocks` blocks (equal
    /// to `blocks` when the rule stops there).
    std::uint64_t firstBlocks(const EstimatePrecision& precision) const;
    bool judge(Estimate& estimate, const EstimatePrecision& precision) const;
    std::uint64_t nextBlocks(const Estimate& estimate, std::uint64_t blocks, const EstimatePrecision& precision) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tvk
