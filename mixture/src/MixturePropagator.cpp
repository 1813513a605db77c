/*
 * Carries each tracked particle as a weighted Gaussian mixture through the world's steps. Before
 * the world moves, each particle's pieces are split where a contact straddles them, and each piece
 * is stepped by the particle stepper. Light pieces are then pruned into their closest neighbours,
 * and the cheapest pairs are merged down to the component budget. Results wait in `next` until the
 * world has stepped once; they are then swapped in, and their moment-matched mean and covariance
 * are written into the particle record. The probability queries sum each component's weighted
 * Gaussian probability.
 */
#include <tvk/mixture/MixturePropagator.h>

#include "MixtureAlgebra.h"
#include "ParticleStep.h"
#include "SplitDecision.h"
#include "Validation.h"

#include <tvk/mixture/GaussianProbability.h>
#include <tvk/mixture/SplitTable.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace tvk {
namespace {

constexpr const char* Where = "MixturePropagator";
using Piece6 = mixture::Piece<6>;

// Throws with the setting's name and value, before anything is built.
void requireSetting(bool valid, const char* name, double value)
{
    if (!valid) {
        std::ostringstream message;
        message << Where << ": setting " << name << " is out of range: " << value;
        throw std::invalid_argument(message.str());
    }
}

void validateSettings(const MixtureSettings& s)
{
    requireSetting(s.splitSigmas > 0.0 && std::isfinite(s.splitSigmas), "splitSigmas", s.splitSigmas);
    requireSetting(s.splitCount >= 2 && s.splitCount <= 7, "splitCount", s.splitCount);
    // The budget must hold at least one split's components, so splitCount ≥ 2 also keeps it at 2
    // or more.
    requireSetting(s.componentBudget >= s.splitCount, "componentBudget", s.componentBudget);
    requireSetting(s.splitTolerance > 0.0 && s.splitTolerance < 0.5, "splitTolerance", s.splitTolerance);
    requireSetting(s.minimumSplitWeight >= 0.0 && s.minimumSplitWeight < 1.0, "minimumSplitWeight",
                   s.minimumSplitWeight);
    requireSetting(s.pruneWeight >= 0.0 && s.pruneWeight < 1.0, "pruneWeight", s.pruneWeight);
}

Piece6 toPiece(const ParticleComponent& component)
{
    Piece6 piece;
    piece.weight = component.weight;
    // The mean is (position, velocity), matching the covariance's two 3 × 3 diagonal blocks.
    piece.mean << mixture::widen(component.position), mixture::widen(component.velocity);
    piece.covariance = component.covariance;
    return piece;
}

ParticleComponent toComponent(const Piece6& piece)
{
    ParticleComponent component;
    component.weight = piece.weight;
    component.position = mixture::narrow(piece.mean.head<3>());
    component.velocity = mixture::narrow(piece.mean.tail<3>());
    component.covariance = piece.covariance;
    return component;
}

// A component waiting to be split: its piece's id, its priority and the split direction.
struct SplitCandidate {
    int id = 0;
    double priority = 0.0;
    Eigen::Matrix<double, 6, 1> direction = Eigen::Matrix<double, 6, 1>::Zero();
};

} // namespace

struct MixturePropagator::Impl {
    struct TrackedParticle {
        unsigned index = 0;
        std::vector<ParticleComponent> components;
        std::vector<ParticleComponent> next; // the step's result until it is committed
    };

    Physics& world;
    MixtureSettings settings;
    SplitTable table;
    std::vector<TrackedParticle> particles;

    // Working storage, reused by every step.
    mixture::StepConstantsCache constantsCache;
    mixture::ParticleStepper stepper;
    mixture::ParticleEnvironment environment;
    mixture::ParticleStepResult result;
    std::vector<Piece6> pieces;
    std::vector<int> ids;          // per piece: a number that stays with it while others merge
    std::vector<char> protectedIds; // per piece: about to be split, or made by a split
    std::vector<SplitCandidate> candidates;
    std::vector<Piece6> parts;

    // Builds the split table once per propagator; validateSettings has already checked its count
    // and tolerance.
    Impl(Physics& w, const MixtureSettings& s)
        : world(w), settings(s), table(SplitTable::make(s.splitCount, s.splitTolerance))
    {
    }

    const TrackedParticle* findParticle(unsigned index) const
    {
        for (const TrackedParticle& tracked : particles) {
            if (tracked.index == index) {
                return &tracked;
            }
        }
        return nullptr;
    }

    const TrackedParticle& particle(unsigned index) const
    {
        const TrackedParticle* tracked = findParticle(index);
        if (tracked == nullptr) {
            std::ostringstream message;
            message << Where << ": particle " << index << " is not tracked";
            throw std::invalid_argument(message.str());
        }
        return *tracked;
    }

    void stepParticle(TrackedParticle& tracked, const mixture::StepConstants& constants);
    void gather(const TrackedParticle& tracked, const mixture::ParticleBody& body, const mixture::StepConstants& constants);
    void split(const mixture::ParticleBody& body, const mixture::StepConstants& constants);
    bool mergeCheapestPair(bool protectedToo);
    void prune();
};

// The planes and the particles within reach of every component's k-σ region in two steps.
void MixturePropagator::Impl::gather(const TrackedParticle& tracked, const mixture::ParticleBody& body,
                                     const mixture::StepConstants& constants)
{
    // The reach is the largest, over components, of the distance from the record's position plus
    // k·(σp + 2dt·σv) plus 2dt·(|v| + |g|dt). For example, with one component at the record, |v| =
    // 1, no gravity, dt = 0.1, a position trace of 0.01, no velocity spread and k = 3, reach = 0.3
    // + 0.2 = 0.5, before adding the body's radius.
    const double k = settings.splitSigmas;
    const double dt = constants.dt;
    const Particle& record = world.getParticleState().particles[tracked.index];
    const Eigen::Vector3d centre = mixture::widen(record.position);
    double reach = 0.0;
    for (const ParticleComponent& component : tracked.components) {
        const Eigen::Vector3d position = mixture::widen(component.position);
        const double speed = mixture::widen(component.velocity).norm() + constants.gravity.norm() * dt;
        const double positionSigma = std::sqrt(std::max(0.0, component.covariance.topLeftCorner<3, 3>().trace()));
        const double velocitySigma =
            std::sqrt(std::max(0.0, component.covariance.bottomRightCorner<3, 3>().trace()));
        reach = std::max(reach, (position - centre).norm() + k * (positionSigma + 2.0 * dt * velocitySigma) +
                                    2.0 * dt * speed);
    }
    // The predicate tells the gatherer which other particles this propagator tracks.
    mixture::gatherParticleEnvironment(
        world, body, centre, reach + body.radius, dt,
        [&](unsigned other) { return findParticle(other) != nullptr; }, environment);
}

// Merges the pair of pieces with the least merge cost, among the pieces that are not
// protected unless `protectedToo`. Returns false when there is no such pair.
bool MixturePropagator::Impl::mergeCheapestPair(bool protectedToo)
{
    // Compares every allowed pair. Because the comparison is strict, ties keep the first pair
    // found, which keeps runs repeatable.
    double best = 0.0;
    std::size_t first = 0;
    std::size_t second = 0;
    bool found = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (protectedIds[i] && !protectedToo) {
            continue;
        }
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            if (protectedIds[j] && !protectedToo) {
                continue;
            }
            const double cost = mixture::mergeCost(pieces[i], pieces[j]);
            if (!found || cost < best) {
                best = cost;
                first = i;
                second = j;
                found = true;
            }
        }
    }
    if (!found) {
        return false;
    }
    pieces[first] = mixture::merge(pieces[first], pieces[second]);
    // The merged piece keeps the first piece's id and is protected if either piece was. This way a
    // candidate's mass is never merged away by a non-protected pass.
    protectedIds[first] = static_cast<char>(protectedIds[first] || protectedIds[second]);
    // second > first, so erasing it leaves the merged piece's index valid.
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(second));
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(second));
    protectedIds.erase(protectedIds.begin() + static_cast<std::ptrdiff_t>(second));
    return true;
}

// Splits the pieces whose outcome a contact straddles, the one that straddles most (weight
// times the smaller of its hit and miss probabilities) first, and then its parts that still
// straddle, greedily, within the budget.
void MixturePropagator::Impl::split(const mixture::ParticleBody& body, const mixture::StepConstants& constants)
{
    candidates.clear();
    // Pieces lighter than minimumSplitWeight are never split. A piece with positive ambiguity is
    // queued at priority weight × ambiguity and protected, so the budget's merges leave it alone.
    const auto consider = [&](std::size_t i) {
        const Piece6& piece = pieces[i];
        if (piece.weight < settings.minimumSplitWeight) {
            return;
        }
        const mixture::SplitChoice choice = mixture::chooseParticleSplit(
            piece.mean.head<3>(), piece.mean.tail<3>(), piece.covariance, body, environment, constants);
        if (choice.ambiguity > 0.0) {
            candidates.push_back({ids[i], piece.weight * choice.ambiguity, choice.direction});
            protectedIds[i] = 1;
        }
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        consider(i);
    }

    // A split replaces one piece by the table's count, adding count − 1 pieces; for 3 components
    // that is 2.
    const std::size_t extra = table.weights.size() - 1;
    // Starts above every current id, so new parts never share an id with a piece in the list.
    int nextId = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end()) + 1;
    while (!candidates.empty()) {
        // The most straddling candidate; the earliest of equals, so that runs repeat.
        std::size_t best = 0;
        for (std::size_t c = 1; c < candidates.size(); ++c) {
            if (candidates[c].priority > candidates[best].priority) {
                best = c;
            }
        }
        const SplitCandidate candidate = candidates[best];
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
        // Merges unprotected pairs until the split fits. For example, with budget 8, 7 pieces and
        // 2 extra, one merge leaves 6 and 6 + 2 fits. If no unprotected pair is left, the loop
        // stops, and the remaining candidates are not split.
        while (pieces.size() + extra > settings.componentBudget && mergeCheapestPair(false)) {
        }
        if (pieces.size() + extra > settings.componentBudget) {
            return;
        }
        // Looked up by id because erasures have shifted indices. Only this candidate's own split
        // removes it, and protection keeps it out of merges, so the id is present.
        const std::size_t at = static_cast<std::size_t>(
            std::find(ids.begin(), ids.end(), candidate.id) - ids.begin());
        parts.clear();
        mixture::splitAlong(pieces[at], candidate.direction, table, parts);
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
        protectedIds.erase(protectedIds.begin() + static_cast<std::ptrdiff_t>(at));
        // Each part gets a fresh id and protection and is considered again. A part that still
        // straddles is queued, so the split refines greedily until nothing straddles or the budget
        // stops it.
        for (const Piece6& part : parts) {
            pieces.push_back(part);
            ids.push_back(nextId++);
            protectedIds.push_back(1);
            consider(pieces.size() - 1);
        }
    }
}

// Merges every piece lighter than the prune weight into the piece closest to it (least
// merge cost).
void MixturePropagator::Impl::prune()
{
    // Each pass takes the first piece below pruneWeight and merges it into the piece of least
    // merge cost, protected ones included. Passes stop when no light piece is left or only one
    // piece remains.
    for (;;) {
        std::size_t light = pieces.size();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].weight < settings.pruneWeight) {
                light = i;
                break;
            }
        }
        if (light == pieces.size() || pieces.size() < 2) {
            return;
        }
        // Any other piece serves as the first best. With light at index 0, that is index 1.
        std::size_t closest = light == 0 ? 1 : 0;
        double best = mixture::mergeCost(pieces[light], pieces[closest]);
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            if (j != light) {
                const double cost = mixture::mergeCost(pieces[light], pieces[j]);
                if (cost < best) {
                    best = cost;
                    closest = j;
                }
            }
        }
        // Merged before the erase, so closest is still the right index. Weights add, so the merged
        // piece can rise above pruneWeight.
        pieces[closest] = mixture::merge(pieces[closest], pieces[light]);
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(light));
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(light));
        protectedIds.erase(protectedIds.begin() + static_cast<std::ptrdiff_t>(light));
    }
}

void MixturePropagator::Impl::stepParticle(TrackedParticle& tracked, const mixture::StepConstants& constants)
{
    // The body and the environment come from the world's state before this step's update.
    const Particle& record = world.getParticleState().particles[tracked.index];
    const mixture::ParticleBody body = mixture::particleBody(record, tracked.index);
    gather(tracked, body, constants);

    pieces.clear();
    ids.clear();
    protectedIds.clear();
    // Ids start as 0 … n−1 and protection is cleared, so each step's split decisions start fresh.
    for (const ParticleComponent& component : tracked.components) {
        pieces.push_back(toPiece(component));
        ids.push_back(static_cast<int>(ids.size()));
        protectedIds.push_back(0);
    }
    split(body, constants);

    // Each piece is stepped independently against the same environment through the shared result
    // buffer.
    for (Piece6& piece : pieces) {
        stepper.step(piece.mean.head<3>(), piece.mean.tail<3>(), piece.covariance, body, environment, constants,
                     result);
        piece.mean << result.position, result.velocity;
        piece.covariance = result.covariance;
    }
    prune();
    // Merges protected pieces too, so the loop only stops below two pieces. Since the budget is at
    // least 2, every particle ends the step within its budget.
    while (pieces.size() > settings.componentBudget && mergeCheapestPair(true)) {
    }

    // Written to `next`, not `components`, so later tracked particles gather against unchanged
    // components and world state.
    tracked.next.clear();
    for (const Piece6& piece : pieces) {
        tracked.next.push_back(toComponent(piece));
    }
}

MixturePropagator::MixturePropagator(Physics& world, const MixtureSettings& settings)
{
    // Validated first, so that bad settings throw with this class's message rather than the split
    // table's.
    validateSettings(settings);
    impl_ = std::make_unique<Impl>(world, settings);
}

MixturePropagator::~MixturePropagator() = default;

const MixtureSettings& MixturePropagator::settings() const
{
    return impl_->settings;
}

void MixturePropagator::trackParticle(unsigned index)
{
    Impl& impl = *impl_;
    std::vector<Particle>& particles = impl.world.getParticleState().particles;
    mixture::requireIndex(Where, "particle", index, particles.size());
    const Particle& particle = particles[index];
    mixture::requireCovariance(Where, "the particle's covariance", particle.covariance);
    ParticleComponent component;
    component.position = particle.position;
    component.velocity = particle.velocity;
    // Symmetrised; the particle restarts as a single component at its record's state.
    component.covariance = 0.5 * (particle.covariance + particle.covariance.transpose());

    Impl::TrackedParticle* tracked = nullptr;
    for (Impl::TrackedParticle& existing : impl.particles) {
        if (existing.index == index) {
            tracked = &existing;
        }
    }
    if (tracked == nullptr) {
        impl.particles.emplace_back();
        tracked = &impl.particles.back();
        tracked->index = index;
        // Reserves the budget plus one split's count of components.
        const std::size_t room = impl.settings.componentBudget + impl.settings.splitCount;
        tracked->components.reserve(room);
        tracked->next.reserve(room);
    }
    // Re-tracking a particle discards its mixture and starts again from one component.
    tracked->components.assign(1, component);
}

void MixturePropagator::step(float dt)
{
    Impl& impl = *impl_;
    // Every check runs before any tracked state or the world changes.
    mixture::requirePositive(Where, "dt", dt);
    mixture::requirePlainLaw(Where, impl.world);
    std::vector<Particle>& particles = impl.world.getParticleState().particles;
    for (const Impl::TrackedParticle& tracked : impl.particles) {
        mixture::requireIndex(Where, "tracked particle", tracked.index, particles.size());
    }

    // The cache turns the world, dt and k into the step's constants.
    const mixture::StepConstants& constants = impl.constantsCache.update(impl.world, dt, impl.settings.splitSigmas);
    for (Impl::TrackedParticle& tracked : impl.particles) {
        impl.stepParticle(tracked, constants);
    }

    // The world steps once, after every tracked particle, so all of them saw the same state before
    // the step.
    impl.world.update(dt);

    for (Impl::TrackedParticle& tracked : impl.particles) {
        // A swap, not a copy: `next` then holds the old components until the next step clears it.
        std::swap(tracked.components, tracked.next);
        impl.pieces.clear();
        for (const ParticleComponent& component : tracked.components) {
            impl.pieces.push_back(toPiece(component));
        }
        // The record's position, velocity and covariance become the mixture's moments, replacing
        // the means the world's update just wrote.
        const Piece6 moments = mixture::momentMatch<6>(impl.pieces);
        Particle& particle = particles[tracked.index];
        particle.position = mixture::narrow(moments.mean.head<3>());
        particle.velocity = mixture::narrow(moments.mean.tail<3>());
        particle.covariance = moments.covariance;
    }
}

const std::vector<ParticleComponent>& MixturePropagator::particleComponents(unsigned index) const
{
    return impl_->particle(index).components;
}

ParticleComponent MixturePropagator::particleMoments(unsigned index) const
{
    const Impl::TrackedParticle& tracked = impl_->particle(index);
    std::vector<Piece6> pieces;
    pieces.reserve(tracked.components.size());
    for (const ParticleComponent& component : tracked.components) {
        pieces.push_back(toPiece(component));
    }
    return toComponent(mixture::momentMatch<6>(pieces));
}

double MixturePropagator::particleProbabilityAABB(unsigned index, const Vector3& boxMin, const Vector3& boxMax) const
{
    const Impl::TrackedParticle& tracked = impl_->particle(index);
    // A box with any minimum above its maximum is empty.
    if (boxMin.getX() > boxMax.getX() || boxMin.getY() > boxMax.getY() || boxMin.getZ() > boxMax.getZ()) {
        return 0.0;
    }
    const double radius = impl_->world.getParticleState().particles[index].radius;
    // Grows the query box by the particle's radius along each axis, so the question is whether the
    // centre lies in the grown box.
    const Eigen::Vector3d grownMin = mixture::widen(boxMin) - Eigen::Vector3d::Constant(radius);
    const Eigen::Vector3d grownMax = mixture::widen(boxMax) + Eigen::Vector3d::Constant(radius);
    double probability = 0.0;
    for (const ParticleComponent& component : tracked.components) {
        probability += component.weight * gaussianBoxProbability(mixture::widen(component.position),
                                                                 component.covariance.topLeftCorner<3, 3>(),
                                                                 grownMin, grownMax);
    }
    // Clamped because the weighted sum can exceed 1 by rounding.
    return std::min(1.0, probability);
}

double MixturePropagator::particleProbabilitySphere(unsigned index, const Vector3& centre, float radius) const
{
    const Impl::TrackedParticle& tracked = impl_->particle(index);
    // The particle meets the query sphere when its centre lies within the sum of the two radii of
    // the centre.
    const double reach = static_cast<double>(radius) + impl_->world.getParticleState().particles[index].radius;
    double probability = 0.0;
    for (const ParticleComponent& component : tracked.components) {
        probability += component.weight * gaussianBallProbability(mixture::widen(component.position),
                                                                  component.covariance.topLeftCorner<3, 3>(),
                                                                  mixture::widen(centre), reach);
    }
    return std::min(1.0, probability);
}

} // namespace tvk
