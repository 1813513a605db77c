// The estimator: the request's checks, the linearisation, the ensemble that runs the members
// with an observer that keeps their records, and the stopping rule.
#include "Figures.h"
#include "Linearisation.h"
#include "MemberRecords.h"
#include "PartialContent.h"

#include <tvk/WorldFile.h>
#include <tvk/tolvek/Bytes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace tvk {
namespace {

// Every request and usage error of the estimator surfaces as std::invalid_argument with this
// prefix.
[[noreturn]] void reject(const std::string& what)
{
    throw std::invalid_argument("tvk::Estimator: " + what);
}

std::string bodyName(const BodyRef& body)
{
    return std::string(body.kind == BodyRef::Kind::Particle ? "particle " : "rigid body ") + std::to_string(body.index);
}

// Each index is checked against the particle array or the rigid-body array, depending on its kind.
// name labels the vector in the message, as in "request.bodies[2]".
void checkBodies(const std::vector<BodyRef>& bodies, const Physics& world, const char* name)
{
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const BodyRef& body = bodies[i];
        const std::size_t count = body.kind == BodyRef::Kind::Particle ? world.getParticleState().particles.size()
                                                                       : world.getRigidBodySate().bodies.size();
        if (body.index >= count) {
            reject(std::string(name) + "[" + std::to_string(i) + "] is " + bodyName(body) +
                   ", which the world does not have");
        }
    }
}

// Runs before anything is simulated or linearised, so a bad request fails without cost.
void checkRequest(const EstimateRequest& request, const Physics& world)
{
    if (!(std::isfinite(request.dt) && request.dt > 0.0f)) {
        reject("request.dt must be finite and positive");
    }
    if (!(std::isfinite(request.regionSigmas) && request.regionSigmas > 0.0)) {
        reject("request.regionSigmas must be finite and positive");
    }
    // The upper bound matches the block-size cap in fromBytes, so any partial this estimator
    // writes can be read back.
    if (request.blockSize == 0 || request.blockSize > (std::uint64_t{1} << 32)) {
        reject("request.blockSize must be between 1 and 2^32, got " + std::to_string(request.blockSize));
    }
    // 8 passes because 8 & 7 == 0; 12 fails because 12 & 11 == 8.
    if (request.sampling == EnsembleSampling::QuasiRandom &&
        (request.blockSize < 2 || (request.blockSize & (request.blockSize - 1)) != 0)) {
        reject("request.blockSize must be a power of two of at least 2 for quasi-random starts (the members of a "
               "replicate), got " + std::to_string(request.blockSize));
    }
    // Example: block size 8 accepts 24 members (3 blocks) but refuses 20 (not whole blocks) and 8
    // (one block). finalize needs at least two blocks.
    if (request.members % request.blockSize != 0 || request.members / request.blockSize < 2) {
        reject("request.members must be a whole number of at least 2 blocks of " + std::to_string(request.blockSize) +
               ", got " + std::to_string(request.members));
    }
    // Refuses values cast into the enum that match none of its three members.
    if (request.linearisation != EstimateLinearisation::WhenItPays &&
        request.linearisation != EstimateLinearisation::Always && request.linearisation != EstimateLinearisation::Never) {
        reject("request.linearisation is not an EstimateLinearisation");
    }
    checkBodies(request.bodies, world, "request.bodies");
}

// The request's bodies, or every body whose start has spread.
std::vector<BodyRef> estimatedBodies(const Physics& world, const std::vector<BodyRef>& asked)
{
    if (!asked.empty()) {
        return asked;
    }
    std::vector<BodyRef> bodies;
    // Only adjacent start blocks of the same body are collapsed into one entry.
    for (const StartBlock& block : startBlocks(world)) {
        if (bodies.empty() || bodies.back().kind != block.body.kind || bodies.back().index != block.body.index) {
            bodies.push_back(block.body);
        }
    }
    return bodies;
}

// Incremental form of the same FNV-1a as the partial's checksum. It hashes the raw bytes of each
// value, so two values hash alike only when their byte patterns match.
class Hasher {
public:
    void add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash_ ^= bytes[i];
            hash_ *= 1099511628211ull;
        }
    }
    template <typename T>
    void add(const T& value)
    {
        add(&value, sizeof value);
    }
    // Hashes the coefficients in Eigen's storage order; the dimensions themselves are not added.
    void addMatrix(const Eigen::MatrixXd& m) { add(m.data(), sizeof(double) * static_cast<std::size_t>(m.size())); }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

} // namespace

// Validates the given bodies, then prices linearisation for them, or for every body with spread
// when the list is empty.
double linearisationCostInRuns(const Physics& world, const std::vector<BodyRef>& bodies)
{
    checkBodies(bodies, world, "bodies");
    return estimate::linearisationCost(world, estimatedBodies(world, bodies));
}

// roots holds one entry per rigid-body geometry, null where no sphere tree exists. Partials carry
// fingerprint so finalize can refuse ones from a different setup.
struct Estimator::Impl {
    EstimateRequest request;
    std::vector<BodyRef> bodies;
    estimate::Linearisation linear;
    estimate::RecordLayout layout;
    std::vector<const SphereNode*> roots;
    std::unique_ptr<Ensemble> ensemble;
    std::uint64_t fingerprint = 0;
};

// The order matters. The request is checked and the bodies fixed, then a throwaway ensemble
// validates. Linearisation then supplies the axes for the real ensemble, and finally the
// fingerprint hashes the linearisation's results.
Estimator::Estimator(const Physics& world, EstimateRequest request) : impl_(std::make_unique<Impl>())
{
    checkRequest(request, world);
    Impl& impl = *impl_;
    impl.request = std::move(request);
    impl.bodies = estimatedBodies(world, impl.request.bodies);

    EnsembleRequest ensembleRequest;
    ensembleRequest.members = impl.request.members;
    ensembleRequest.steps = impl.request.steps;
    ensembleRequest.dt = impl.request.dt;
    ensembleRequest.contactLaw = impl.request.contactLaw;
    ensembleRequest.seed = impl.request.seed;
    // The ensemble's block size is a 32-bit field, so it is capped at 2^31 here, while
    // replicateSize carries the full block size.
    ensembleRequest.blockSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(impl.request.blockSize, 1u << 31));
    ensembleRequest.sampling = impl.request.sampling;
    ensembleRequest.replicateSize = impl.request.blockSize;
    ensembleRequest.targets = impl.request.targets;
    // Checks the request's targets and the world's covariances before the linearisation runs.
    Ensemble(world, ensembleRequest);

    impl.linear = estimate::linearise(world, impl.request, impl.bodies);
    // The linearisation's axes feed the quasi-random starts, so the real ensemble can only be
    // built after linearise.
    ensembleRequest.quasiRandomAxes = impl.linear.axes;
    ensembleRequest.targets.clear(); // the records count the hits
    impl.ensemble = std::make_unique<Ensemble>(world, ensembleRequest);
    impl.layout.bodies = impl.bodies.size();
    impl.layout.targets = impl.request.targets.size();
    // Entries follow the order of the world's geometries, so they line up with geometry indices.
    for (const TvkGeometry* geometry : world.getRigidBodySate().geometries) {
        const ExtraData_SphereTree* tree = geometry != nullptr ? geometry->getSphereTree() : nullptr;
        impl.roots.push_back(tree != nullptr ? tree->getRoot() : nullptr);
    }

    // Every request setting that changes what members do or how records are laid out goes into the
    // hash. Merging or finalizing partials from a differing setup is therefore refused.
    Hasher h;
    h.add(std::uint64_t{3}); // the layout of this fingerprint
    h.add(impl.request.steps);
    h.add(impl.request.dt);
    h.add(impl.request.contactLaw);
    h.add(impl.request.seed);
    h.add(impl.request.sampling);
    h.add(impl.request.controlVariate);
    h.add(impl.request.orderAxes);
    h.add(impl.request.linearisation);
    h.add(impl.request.blockSize);
    h.add(impl.request.members);
    h.add(impl.request.regionSigmas);
    for (const EnsembleTarget& target : impl.request.targets) {
        h.add(target.shape);
        h.add(target.boxMin);
        h.add(target.boxMax);
        h.add(target.centre);
        h.add(target.radius);
    }
    // The linear maps and means enter too, since the record values depend on them.
    for (const estimate::LinearBody& body : impl.linear.bodies) {
        h.add(body.body.kind);
        h.add(body.body.index);
        h.addMatrix(body.map);
        h.add(body.mean);
    }
    for (std::size_t k = 0; k < impl.linear.blocks.size(); ++k) {
        h.add(impl.linear.blocks[k].factor);
        h.add(impl.linear.blockMeanFirst[k]);
        h.add(impl.linear.blockMeanSecond[k]);
        h.add(impl.linear.blockOrientation[k].coeffs());
    }
    // The world itself by its saved bytes, which hold every record, setting, plane and geometry.
    const std::vector<std::uint8_t> saved = saveWorld(world);
    // The saved bytes are hashed on their own, and only that 64-bit value is folded in.
    h.add(hashBytes(saved.data(), saved.size()));
    impl.fingerprint = h.value();
}

Estimator::~Estimator() = default;

const EstimateRequest& Estimator::request() const
{
    return impl_->request;
}

const std::vector<BodyRef>& Estimator::bodies() const
{
    return impl_->bodies;
}

std::uint64_t Estimator::blockCount() const
{
    return impl_->request.members / impl_->request.blockSize;
}

bool Estimator::linearised() const
{
    return impl_->linear.made;
}

double Estimator::linearisationSeconds() const
{
    return impl_->linear.seconds;
}

const Eigen::MatrixXd& Estimator::endStateMap(std::size_t body) const
{
    if (body >= impl_->linear.bodies.size()) {
        reject("endStateMap: body " + std::to_string(body) + " is not estimated (" +
               std::to_string(impl_->linear.bodies.size()) + " are)");
    }
    return impl_->linear.bodies[body].map;
}

// Simulates blocks [firstBlock, endBlock) and returns them as a partial that merge can combine
// with other ranges. An empty range gives a partial with no blocks.
EstimatePartial Estimator::runBlocks(std::uint64_t firstBlock, std::uint64_t endBlock, const EnsembleOptions& options) const
{
    const Impl& impl = *impl_;
    if (firstBlock > endBlock || endBlock > blockCount()) {
        reject("runBlocks: blocks [" + std::to_string(firstBlock) + ", " + std::to_string(endBlock) +
               ") are not a range within [0, " + std::to_string(blockCount()) + ")");
    }
    const std::uint64_t blockSize = impl.request.blockSize;
    const std::size_t recordSize = impl.layout.size();
    // One zero-filled buffer with recordSize doubles per member of the range, which the observer
    // fills.
    std::vector<double> records((endBlock - firstBlock) * blockSize * recordSize, 0.0);
    EnsembleOptions run = options;
    // The writer gets the global index of the first member run, and that member's record is the
    // buffer's first.
    run.observer = estimate::RecordWriter(impl.linear, impl.request.targets, impl.roots, impl.request.steps,
                                          firstBlock * blockSize, records);
    run.observeEveryStep = false; // the records want the start and the end
    impl.ensemble->runBlocks(firstBlock, endBlock, run);

    auto content = std::make_unique<EstimatePartial::Content>();
    content->fingerprint = impl.fingerprint;
    content->blockSize = blockSize;
    content->blockCount = blockCount();
    content->recordSize = recordSize;
    const std::size_t perBlock = blockSize * recordSize;
    for (std::uint64_t block = firstBlock; block < endBlock; ++block) {
        // Example: blocks [2, 5) with block size 4 and record size 10 fill 120 doubles; block 3 is
        // copied from doubles 40 to 80.
        const auto from = records.begin() + static_cast<std::ptrdiff_t>((block - firstBlock) * perBlock);
        content->blocks.emplace_hint(content->blocks.end(), block,
                                     std::vector<double>(from, from + static_cast<std::ptrdiff_t>(perBlock)));
    }
    return EstimatePartial(std::move(content));
}

// Refuses partials whose fingerprint, block size or record size differ from this estimator's. It
// then concatenates the blocks in index order, which is member order because the partial must be
// the prefix [0, b).
Estimate Estimator::finalize(const EstimatePartial& partial) const
{
    const Impl& impl = *impl_;
    const EstimatePartial::Content* content = partial.content_.get();
    if (content == nullptr || content->fingerprint != impl.fingerprint || content->blockSize != impl.request.blockSize ||
        content->recordSize != impl.layout.size()) {
        reject("finalize: the partial result comes from another estimator or holds no block");
    }
    if (!partial.isPrefix() || partial.blocks() < 2) {
        reject("finalize: the partial result must hold blocks [0, b) for some b of at least 2; it holds " +
               std::to_string(partial.blocks()) + " blocks up to " + std::to_string(content->blocks.rbegin()->first));
    }
    std::vector<double> records;
    records.reserve(partial.members() * impl.layout.size());
    for (const auto& block : content->blocks) {
        records.insert(records.end(), block.second.begin(), block.second.end());
    }
    return estimate::estimateFrom(records.data(), partial.members(), impl.layout, impl.linear, impl.request);
}

Estimate Estimator::run(const EnsembleOptions& options) const
{
    // Runs every block in one range and finalizes at once.
    return finalize(runBlocks(0, blockCount(), options));
}

namespace {

// A memberBudget of 0 means the request's members. The budget is floored to whole blocks and never
// exceeds blockCount: 100 members at block size 16 allow 6 blocks.
std::uint64_t budgetBlocks(const EstimatePrecision& precision, const EstimateRequest& request, std::uint64_t blocks)
{
    const std::uint64_t budget = precision.memberBudget == 0 ? request.members : precision.memberBudget;
    return std::min(blocks, budget / request.blockSize);
}

// At least one half-width must be positive, and the budget must cover two whole blocks, the fewest
// finalize accepts.
void checkPrecision(const EstimatePrecision& precision, const EstimateRequest& request)
{
    const double widths[] = {precision.meanHalfWidth, precision.probabilityHalfWidth,
                             precision.covarianceRelativeHalfWidth};
    bool asked = false;
    for (const double width : widths) {
        if (!(std::isfinite(width) && width >= 0.0)) {
            reject("the precision's half-widths must be finite and not negative");
        }
        asked = asked || width > 0.0;
    }
    if (!asked) {
        reject("the precision asks for no figure (every half-width is 0)");
    }
    const std::uint64_t budget = precision.memberBudget == 0 ? request.members : precision.memberBudget;
    if (budget / request.blockSize < 2) {
        reject("precision.memberBudget must allow 2 blocks of " + std::to_string(request.blockSize) + " members, got " +
               std::to_string(budget));
    }
}

} // namespace

// Aims for about 32 members but at least 4 blocks for quasi-random starts, or 2 otherwise. Block
// size 8 gives ceil(32/8) = 4; block size 64 gives 1, raised to 2. The budget caps the result.
std::uint64_t Estimator::firstBlocks(const EstimatePrecision& precision) const
{
    checkPrecision(precision, impl_->request);
    const EstimateRequest& request = impl_->request;
    const std::uint64_t least = request.sampling == EnsembleSampling::QuasiRandom ? 4 : 2;
    const std::uint64_t wanted = std::max<std::uint64_t>(least, (32 + request.blockSize - 1) / request.blockSize);
    return std::min(wanted, budgetBlocks(precision, request, blockCount()));
}

// Each asked figure scores its half-width over the wanted one. Precision is met when the largest
// ratio is at most 1, and heldBy names that figure. A wanted width of 0 skips the figure. A
// non-finite width scores the largest double, so it never passes.
bool Estimator::judge(Estimate& estimate, const EstimatePrecision& precision) const
{
    double worst = 0.0;
    std::string heldBy;
    const auto consider = [&](double halfWidth, double wanted, const std::string& name) {
        if (wanted > 0.0) {
            const double ratio = std::isfinite(halfWidth) ? halfWidth / wanted : std::numeric_limits<double>::max();
            if (ratio > worst) {
                worst = ratio;
                heldBy = name;
            }
        }
    };
    static const char* const Axes[] = {"x", "y", "z"};
    for (const BodyEstimate& body : estimate.bodies) {
        for (int axis = 0; axis < 3; ++axis) {
            consider(body.mean[axis].halfWidth(), precision.meanHalfWidth,
                     std::string("mean position ") + Axes[axis] + " of " + bodyName(body.body));
        }
        consider(body.positionCovarianceRelativeHalfWidth(), precision.covarianceRelativeHalfWidth,
                 "position covariance of " + bodyName(body.body));
    }
    for (const ProbabilityEstimate& p : estimate.probabilities) {
        // The probability names its body through its position in estimate.bodies.
        consider(p.probability.halfWidth(), precision.probabilityHalfWidth,
                 "probability of target " + std::to_string(p.target) + " for " +
                     bodyName(estimate.bodies[p.body].body));
    }
    estimate.precisionMet = worst <= 1.0;
    estimate.heldBy = estimate.precisionMet ? std::string() : heldBy;
    return estimate.precisionMet;
}

// Returning blocks unchanged is the stop signal for runUntil, given when precision is met or the
// budget is reached. Any other result is larger.
std::uint64_t Estimator::nextBlocks(const Estimate& estimate, std::uint64_t blocks, const EstimatePrecision& precision) const
{
    const std::uint64_t budget = budgetBlocks(precision, impl_->request, blockCount());
    Estimate judged = estimate;
    if (judge(judged, precision) || blocks >= budget) {
        return blocks;
    }
    // The widths shrink as 1/√members at least: aim a tenth beyond the worst figure's need,
    // at most doubling.
    double worst = 1.0;
    // Unlike judge, non-finite widths are skipped here, so worst stays at its floor of 1 when no
    // finite figure falls short.
    const auto consider = [&](double halfWidth, double wanted) {
        if (wanted > 0.0 && std::isfinite(halfWidth)) {
            worst = std::max(worst, halfWidth / wanted);
        }
    };
    for (const BodyEstimate& body : estimate.bodies) {
        for (int axis = 0; axis < 3; ++axis) {
            consider(body.mean[axis].halfWidth(), precision.meanHalfWidth);
        }
        consider(body.positionCovarianceRelativeHalfWidth(), precision.covarianceRelativeHalfWidth);
    }
    for (const ProbabilityEstimate& p : estimate.probabilities) {
        consider(p.probability.halfWidth(), precision.probabilityHalfWidth);
    }
    // Example: 4 blocks with worst 1.5 ask ceil(1.1 × 2.25 × 4) = 10, which the doubling cap cuts
    // to 8. worst 1.02 asks ceil(4.58) = 5.
    const double wanted = std::ceil(1.1 * worst * worst * static_cast<double>(blocks));
    const auto next = static_cast<std::uint64_t>(std::min(wanted, 2.0 * static_cast<double>(blocks)));
    // At least one more block guarantees progress, and the budget is the ceiling, so the loop in
    // runUntil ends.
    return std::min(budget, std::max(blocks + 1, next));
}

// Each round finalizes the prefix held so far and runs only the new blocks [blocks, next). Merging
// keeps the partial a prefix, and blocks already run are never rerun.
Estimate Estimator::runUntil(const EstimatePrecision& precision, const EnsembleOptions& options) const
{
    std::uint64_t blocks = firstBlocks(precision);
    EstimatePartial partial = runBlocks(0, blocks, options);
    for (;;) {
        Estimate estimate = finalize(partial);
        const std::uint64_t next = nextBlocks(estimate, blocks, precision);
        if (next == blocks) {
            // nextBlocks judged only a copy, so judging here records precisionMet and heldBy on
            // the estimate returned.
            judge(estimate, precision);
            return estimate;
        }
        partial = EstimatePartial::merge(partial, runBlocks(blocks, next, options));
        blocks = next;
    }
}

// --- results -------------------------------------------------------------------------------

Eigen::Vector3d BodyEstimate::meanPosition() const
{
    return Eigen::Vector3d(mean[0].value, mean[1].value, mean[2].value);
}

Eigen::Matrix3d BodyEstimate::positionCovariance() const
{
    Eigen::Matrix3d p;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            p(i, j) = covarianceAt(i, j).value;
        }
    }
    return p;
}

// Frobenius norm of the nine half-widths over the Frobenius norm of the covariance. A zero
// covariance gives infinity when any width is positive, and 0 otherwise.
double BodyEstimate::positionCovarianceRelativeHalfWidth() const
{
    double widths = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            widths += covarianceAt(i, j).halfWidth() * covarianceAt(i, j).halfWidth();
        }
    }
    const double norm = positionCovariance().norm();
    return norm > 0.0 ? std::sqrt(widths) / norm : (widths > 0.0 ? std::numeric_limits<double>::infinity() : 0.0);
}

const ProbabilityEstimate& Estimate::probability(std::size_t target, std::size_t body) const
{
    // Probabilities are stored target-major: with 3 bodies, target 1 of body 2 is slot 1 × 3 + 2 =
    // 5.
    const std::size_t slot = target * bodies.size() + body;
    // The body check is needed on its own, because an out-of-range body could still land on a
    // valid slot of another target.
    if (body >= bodies.size() || slot >= probabilities.size()) {
        throw std::invalid_argument("tvk::Estimate::probability: no target " + std::to_string(target) + " for body " +
                                    std::to_string(body));
    }
    return probabilities[slot];
}

} // namespace tvk
