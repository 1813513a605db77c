#include <tvk/mixture/MixturePropagator.h>

#include "gaussian/ComponentBudget.h"
#include "gaussian/ComponentPieces.h"
#include "step/ParticleStep.h"
#include "step/RigidEnvironment.h"
#include "propagators/ReachBounds.h"
#include "split/RigidSplitDecision.h"
#include "step/RotationChart.h"
#include "split/SplitDecision.h"
#include "propagators/Validation.h"

#include <tvk/mixture/GaussianProbability.h>
#include <tvk/mixture/SplitTable.h>

#include <tvk/Tolvek.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace tvk {
namespace {

constexpr const char* Where = "MixturePropagator";
using mixture::isFinite;
using mixture::meanOrientation;
using mixture::momentsOf;
using mixture::motionOf;
using mixture::pointCovariance;
using mixture::rotationFrom;
using mixture::toComponent;
using mixture::toPiece;
using mixture::widenQuat;
using mixture::Piece6;
using mixture::Piece12;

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
    requireSetting(s.componentBudget >= s.splitCount, "componentBudget", s.componentBudget);
    requireSetting(s.splitTolerance > 0.0 && s.splitTolerance < 0.5, "splitTolerance", s.splitTolerance);
    requireSetting(s.minimumSplitWeight >= 0.0 && s.minimumSplitWeight < 1.0, "minimumSplitWeight",
                   s.minimumSplitWeight);
    requireSetting(s.pruneWeight >= 0.0 && s.pruneWeight < 1.0, "pruneWeight", s.pruneWeight);
}

[[noreturn]] void throwNotTracked(const char* kind, unsigned index)
{
    std::ostringstream message;
    message << Where << ": " << kind << " " << index << " is not tracked";
    throw std::invalid_argument(message.str());
}


} // namespace

struct MixturePropagator::Impl {
    // Per component, the splits it descends from, and the number of the body's next split;
    // as the components, the step's result until it is committed.
    struct Lineages {
        std::vector<mixture::SplitLineage> current;
        std::vector<mixture::SplitLineage> next;
        int nextEvent = 0;
        int nextEventAfterStep = 0;

        template <int N>
        void load(mixture::ComponentBudget<N>& budget) const
        {
            budget.lineages = current;
            budget.nextEvent = nextEvent;
        }
        template <int N>
        void keep(const mixture::ComponentBudget<N>& budget)
        {
            next = budget.lineages;
            nextEventAfterStep = budget.nextEvent;
        }
        void commit()
        {
            std::swap(current, next);
            nextEvent = nextEventAfterStep;
        }
        void reset(std::size_t room)
        {
            current.assign(1, mixture::SplitLineage{});
            current.reserve(room);
            next.reserve(room);
            nextEvent = 0;
        }
    };
    struct TrackedParticle {
        unsigned index = 0;
        std::vector<ParticleComponent> components;
        std::vector<ParticleComponent> next; // the step's result until it is committed
        ParticleComponent moments;           // of `next`
        Lineages lineages;
        BodyStatus status;
        mixture::ReachBounds::Reach reach;
    };
    struct TrackedRigidBody {
        unsigned index = 0;
        std::vector<RigidBodyComponent> components;
        std::vector<RigidBodyComponent> next;
        RigidBodyComponent moments;
        Lineages lineages;
        BodyStatus status;
        mixture::ReachBounds::Reach reach;
        std::unique_ptr<mixture::RigidPairDetector> detector = std::make_unique<mixture::RigidPairDetector>();
    };

    Physics& world;
    MixtureSettings settings;
    SplitTable table;
    std::vector<TrackedParticle> particles;
    std::vector<TrackedRigidBody> bodies;

    // Working storage, reused by every step.
    mixture::StepConstantsCache constantsCache;
    mixture::ParticleStepper stepper;
    mixture::ParticleEnvironment environment;
    mixture::ParticleStepResult result;
    mixture::ComponentBudget<6> particleBudget;
    mixture::RigidStepper rigidStepper;
    mixture::RigidEnvironment rigidEnvironment;
    mixture::RigidStepResult rigidResult;
    mixture::ComponentBudget<12> rigidBudget;
    std::vector<unsigned> partnerIndices;
    mixture::RigidSplitStacks splitStacks;
    // The probability queries' walk; they are const, and one propagator is used by one
    // thread at a time.
    mutable SphereTreeStack probabilityWalk;
    mixture::ReachBounds bounds;
    std::uint64_t steps = 0; // step() calls that went through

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
            throwNotTracked("particle", index);
        }
        return *tracked;
    }

    const TrackedRigidBody& body(unsigned index) const
    {
        for (const TrackedRigidBody& tracked : bodies) {
            if (tracked.index == index) {
                return tracked;
            }
        }
        throwNotTracked("rigid body", index);
    }

    // Tracks body `index` of a kind in `tracked` (afresh if it is tracked already) as one
    // component.
    template <typename Tracked, typename Component>
    void startTracking(std::vector<Tracked>& tracked, unsigned index, const Component& component)
    {
        auto found = std::find_if(tracked.begin(), tracked.end(), [&](const Tracked& t) { return t.index == index; });
        const std::size_t room = settings.componentBudget + settings.splitCount;
        if (found == tracked.end()) {
            found = tracked.emplace(tracked.end());
            found->index = index;
            found->components.reserve(room);
            found->next.reserve(room);
        }
        found->components.assign(1, component);
        found->lineages.reset(room);
        found->status = BodyStatus();
        found->reach = mixture::ReachBounds::reachOf(mixture::widen(component.position),
                                                     component.covariance.template topLeftCorner<3, 3>());
    }

    // Checks the step's result of every tracked body that has not diverged against the
    // bounds, and marks those that break one.
    void checkBounds(double dt);
    void commit();

    void stepParticle(TrackedParticle& tracked, const mixture::StepConstants& constants);
    void stepRigidBody(TrackedRigidBody& tracked, const mixture::StepConstants& constants);
    template <typename LeafProbability>
    double rigidProbability(unsigned index, LeafProbability leafProbability) const;
};

void MixturePropagator::Impl::stepParticle(TrackedParticle& tracked, const mixture::StepConstants& constants)
{
    const Particle& record = world.getParticleState().particles[tracked.index];
    const mixture::ParticleBody particleBody = mixture::particleBody(record, tracked.index);

    // The planes and the particles within reach of every component's k-σ region in two steps.
    const double k = settings.splitSigmas;
    const double dt = constants.dt;
    const Eigen::Vector3d centre = mixture::widen(record.position);
    double reach = 0.0;
    for (const ParticleComponent& component : tracked.components) {
        const double speed = mixture::widen(component.velocity).norm() + constants.gravity.norm() * dt;
        const double positionSigma = std::sqrt(std::max(0.0, component.covariance.topLeftCorner<3, 3>().trace()));
        const double velocitySigma = std::sqrt(std::max(0.0, component.covariance.bottomRightCorner<3, 3>().trace()));
        reach = std::max(reach, (mixture::widen(component.position) - centre).norm() +
                                    k * (positionSigma + 2.0 * dt * velocitySigma) + 2.0 * dt * speed);
    }
    mixture::gatherParticleEnvironment(
        world, particleBody, centre, [&] { return reach + particleBody.radius; }, dt,
        [&](unsigned other) { return findParticle(other) != nullptr; }, environment);

    std::vector<Piece6>& pieces = particleBudget.pieces;
    pieces.clear();
    for (const ParticleComponent& component : tracked.components) {
        pieces.push_back(toPiece(component));
    }
    tracked.lineages.load(particleBudget);
    particleBudget.begin();
    particleBudget.split(table, settings, [&](const Piece6& piece) {
        const mixture::SplitChoice choice = mixture::chooseParticleSplit(
            piece.mean.head<3>(), piece.mean.tail<3>(), piece.covariance, particleBody, environment, constants);
        return mixture::StraddleChoice<6>{choice.ambiguity, choice.direction, choice.boundary};
    });
    for (Piece6& piece : pieces) {
        stepper.step(piece.mean.head<3>(), piece.mean.tail<3>(), piece.covariance, particleBody, environment,
                     constants, result);
        piece.mean.head<3>() = result.position;
        piece.mean.tail<3>() = result.velocity;
        piece.covariance = result.covariance;
    }
    particleBudget.prune(settings.pruneWeight, settings.componentBudget);
    tracked.lineages.keep(particleBudget);
    tracked.next.clear();
    for (const Piece6& piece : pieces) {
        tracked.next.push_back(toComponent(piece));
    }
}

void MixturePropagator::Impl::stepRigidBody(TrackedRigidBody& tracked, const mixture::StepConstants& constants)
{
    const RigidBody& record = world.getRigidBodySate().bodies[tracked.index];
    const double k = settings.splitSigmas;
    const double dt = constants.dt;

    // The planes and the rigid bodies within reach of every component.
    Eigen::Vector3d centre;
    double radius = 0.0;
    mixture::boundingSphere(record, world.getRigidBodySate().geometries[tracked.index], centre, radius);
    radius = std::max(radius, 0.0);
    double reach = 0.0;
    for (const RigidBodyComponent& component : tracked.components) {
        const double speed = mixture::widen(component.velocity).norm() + constants.gravity.norm() * dt +
                             mixture::widen(component.angularVelocity).norm() * radius;
        const double position = std::sqrt(std::max(0.0, component.covariance.block<3, 3>(0, 0).trace()));
        const double turn = std::sqrt(std::max(0.0, component.covariance.block<3, 3>(6, 6).trace())) * radius;
        reach = std::max(reach, (mixture::widen(component.position) - mixture::widen(record.position)).norm() +
                                    k * (position + turn) + 2.0 * dt * speed);
    }
    mixture::gatherRigidEnvironment(world, tracked.index, reach, *tracked.detector, partnerIndices, rigidEnvironment);

    const Eigen::Quaterniond reference = meanOrientation(tracked.components);
    std::vector<Piece12>& pieces = rigidBudget.pieces;
    pieces.clear();
    for (const RigidBodyComponent& component : tracked.components) {
        pieces.push_back(toPiece(component, reference));
    }
    tracked.lineages.load(rigidBudget);
    rigidBudget.begin();
    rigidBudget.split(table, settings, [&](const Piece12& piece) {
        const mixture::RigidMotion<double> motion = motionOf(piece, reference);
        const Eigen::Quaterniond q(motion.orientation.w, motion.orientation.v.x(), motion.orientation.v.y(),
                                   motion.orientation.v.z());
        const mixture::RigidBodyModel model =
            mixture::rigidBodyModel(world, tracked.index, mixture::planeInverseInertia(record, q));
        const Eigen::Vector3d theta = piece.mean.segment<3>(6);
        const mixture::RigidSplitChoice choice = mixture::chooseRigidSplit(
            motion, mixture::fromChart(piece.covariance, theta), model, rigidEnvironment, partnerIndices, world, constants,
            splitStacks);
        // The chooser's direction is over δθ at the piece's orientation; over θ it is Jᵀ times it.
        Eigen::Matrix<double, 12, 1> direction = choice.direction;
        direction.segment<3>(6) = mixture::leftJacobian(theta).transpose() * choice.direction.segment<3>(6);
        return mixture::StraddleChoice<12>{choice.ambiguity, direction, choice.boundary};
    });
    for (Piece12& piece : pieces) {
        const mixture::RigidMotion<double> motion = motionOf(piece, reference);
        const Eigen::Quaterniond q(motion.orientation.w, motion.orientation.v.x(), motion.orientation.v.y(),
                                   motion.orientation.v.z());
        const mixture::RigidBodyModel model =
            mixture::rigidBodyModel(world, tracked.index, mixture::planeInverseInertia(record, q));
        rigidStepper.step(motion.position, motion.velocity, q, motion.angularVelocity,
                          mixture::fromChart(piece.covariance, piece.mean.segment<3>(6)), model, rigidEnvironment, constants,
                          rigidResult);
        const Eigen::Vector3d theta = rotationFrom(rigidResult.orientation, reference);
        piece.mean << rigidResult.position, rigidResult.velocity, theta, rigidResult.angularVelocity;
        piece.covariance = mixture::toChart(rigidResult.covariance, theta);
    }
    rigidBudget.prune(settings.pruneWeight, settings.componentBudget);
    tracked.lineages.keep(rigidBudget);
    tracked.next.clear();
    for (const Piece12& piece : pieces) {
        tracked.next.push_back(toComponent(piece, reference));
    }
}

MixturePropagator::MixturePropagator(Physics& world, const MixtureSettings& settings)
{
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
    component.covariance = 0.5 * (particle.covariance + particle.covariance.transpose());

    impl.startTracking(impl.particles, index, component);
}

void MixturePropagator::trackRigidBody(unsigned index)
{
    Impl& impl = *impl_;
    std::vector<RigidBody>& bodies = impl.world.getRigidBodySate().bodies;
    mixture::requireIndex(Where, "rigid body", index, bodies.size());
    const RigidBody& body = bodies[index];
    mixture::requireCovariance(Where, "the rigid body's covariance", body.covariance);
    mixture::requireCovariance(Where, "the rigid body's angularCovariance", body.angularCovariance);
    RigidBodyComponent component;
    component.position = body.position;
    component.velocity = body.velocity;
    component.orientation = body.orientation;
    component.angularVelocity = body.angularVelocity;
    component.covariance.topLeftCorner<6, 6>() = 0.5 * (body.covariance + body.covariance.transpose());
    component.covariance.bottomRightCorner<6, 6>() = 0.5 * (body.angularCovariance + body.angularCovariance.transpose());

    impl.startTracking(impl.bodies, index, component);
}

void MixturePropagator::step(float dt)
{
    Impl& impl = *impl_;
    mixture::requirePositive(Where, "dt", dt);
    mixture::requirePlainLaw(Where, impl.world);
    std::vector<Particle>& particles = impl.world.getParticleState().particles;
    for (const Impl::TrackedParticle& tracked : impl.particles) {
        mixture::requireIndex(Where, "tracked particle", tracked.index, particles.size());
    }
    std::vector<RigidBody>& bodies = impl.world.getRigidBodySate().bodies;
    for (const Impl::TrackedRigidBody& tracked : impl.bodies) {
        mixture::requireIndex(Where, "tracked rigid body", tracked.index, bodies.size());
    }

    const mixture::StepConstants& constants = impl.constantsCache.update(impl.world, dt, impl.settings.splitSigmas);
    if (!impl.bounds.started()) {
        impl.bounds.start(impl.world);
    }
    for (Impl::TrackedParticle& tracked : impl.particles) {
        if (!tracked.status.diverged) {
            impl.stepParticle(tracked, constants);
        }
    }
    for (Impl::TrackedRigidBody& tracked : impl.bodies) {
        if (!tracked.status.diverged) {
            impl.stepRigidBody(tracked, constants);
        }
    }
    impl.checkBounds(dt);
    impl.world.update(dt);
    impl.commit();
}

void MixturePropagator::Impl::checkBounds(double dt)
{
    ++steps;
    bounds.advance(world, dt);
    for (TrackedParticle& tracked : particles) {
        if (tracked.status.diverged) {
            continue;
        }
        const Particle& record = world.getParticleState().particles[tracked.index];
        bounds.extend(tracked.reach, record.inverseMass, dt);
        tracked.moments = toComponent(momentsOf(tracked.next, particleBudget.pieces));
        std::string broken = bounds.checked(world, [&] {
            return bounds.checkMotion(tracked.reach, record.inverseMass, mixture::widen(tracked.moments.position),
                                      mixture::widen(tracked.moments.velocity), tracked.moments.covariance);
        });
        for (const ParticleComponent& component : tracked.next) {
            if (broken.empty() && !isFinite(component)) {
                broken = "a component is not finite (a contact's linearisation ran away)";
            }
        }
        if (!broken.empty()) {
            tracked.status = BodyStatus{true, steps, broken};
        }
    }
    for (TrackedRigidBody& tracked : bodies) {
        if (tracked.status.diverged) {
            continue;
        }
        const RigidBody& record = world.getRigidBodySate().bodies[tracked.index];
        bounds.extend(tracked.reach, record.inverseMass, dt);
        bool finite = true;
        for (const RigidBodyComponent& component : tracked.next) {
            finite = finite && isFinite(component);
        }
        std::string broken = finite ? std::string() : "a component is not finite (a contact's linearisation ran away)";
        if (finite) {
            tracked.moments = momentsOf(tracked.next, rigidBudget.pieces);
            const RigidBodyComponent& m = tracked.moments;
            broken = bounds.checked(world, [&] {
                std::string motion = bounds.checkMotion(tracked.reach, record.inverseMass, mixture::widen(m.position),
                                                        mixture::widen(m.velocity), m.covariance.topLeftCorner<6, 6>());
                return !motion.empty() ? motion
                                       : bounds.checkTurn(mixture::worldInertia(record), mixture::widen(m.angularVelocity),
                                                          m.covariance.bottomRightCorner<6, 6>());
            });
        }
        if (!broken.empty()) {
            tracked.status = BodyStatus{true, steps, broken};
        }
    }
}

// Every tracked body that holds takes its step's components, and its record their moments;
// a diverged body keeps its last components and covariance, its mean moved by the plain step.
void MixturePropagator::Impl::commit()
{
    std::vector<Particle>& records = world.getParticleState().particles;
    for (TrackedParticle& tracked : particles) {
        if (tracked.status.diverged) {
            continue;
        }
        std::swap(tracked.components, tracked.next);
        tracked.lineages.commit();
        Particle& particle = records[tracked.index];
        particle.position = tracked.moments.position;
        particle.velocity = tracked.moments.velocity;
        particle.covariance = tracked.moments.covariance;
    }
    std::vector<RigidBody>& records3d = world.getRigidBodySate().bodies;
    for (TrackedRigidBody& tracked : bodies) {
        if (tracked.status.diverged) {
            continue;
        }
        std::swap(tracked.components, tracked.next);
        tracked.lineages.commit();
        const RigidBodyComponent& moments = tracked.moments;
        RigidBody& body = records3d[tracked.index];
        body.position = moments.position;
        body.velocity = moments.velocity;
        body.orientation = moments.orientation;
        body.angularVelocity = moments.angularVelocity;
        body.covariance = moments.covariance.topLeftCorner<6, 6>();
        body.angularCovariance = moments.covariance.bottomRightCorner<6, 6>();
    }
}

const BodyStatus& MixturePropagator::particleStatus(unsigned index) const
{
    return impl_->particle(index).status;
}

const BodyStatus& MixturePropagator::rigidBodyStatus(unsigned index) const
{
    return impl_->body(index).status;
}

const std::vector<ParticleComponent>& MixturePropagator::particleComponents(unsigned index) const
{
    return impl_->particle(index).components;
}

ParticleComponent MixturePropagator::particleMoments(unsigned index) const
{
    std::vector<Piece6> pieces;
    return toComponent(momentsOf(impl_->particle(index).components, pieces));
}

double MixturePropagator::particleProbabilityAABB(unsigned index, const Vector3& boxMin, const Vector3& boxMax) const
{
    const Impl::TrackedParticle& tracked = impl_->particle(index);
    if (boxMin.getX() > boxMax.getX() || boxMin.getY() > boxMax.getY() || boxMin.getZ() > boxMax.getZ()) {
        return 0.0;
    }
    const double radius = impl_->world.getParticleState().particles[index].radius;
    const Eigen::Vector3d grownMin = mixture::widen(boxMin) - Eigen::Vector3d::Constant(radius);
    const Eigen::Vector3d grownMax = mixture::widen(boxMax) + Eigen::Vector3d::Constant(radius);
    double probability = 0.0;
    for (const ParticleComponent& component : tracked.components) {
        probability += component.weight * gaussianBoxProbability(mixture::widen(component.position),
                                                                 component.covariance.topLeftCorner<3, 3>(),
                                                                 grownMin, grownMax);
    }
    return std::min(1.0, probability);
}

double MixturePropagator::particleProbabilitySphere(unsigned index, const Vector3& centre, float radius) const
{
    const Impl::TrackedParticle& tracked = impl_->particle(index);
    const double reach = static_cast<double>(radius) + impl_->world.getParticleState().particles[index].radius;
    double probability = 0.0;
    for (const ParticleComponent& component : tracked.components) {
        probability += component.weight * gaussianBallProbability(mixture::widen(component.position),
                                                                  component.covariance.topLeftCorner<3, 3>(),
                                                                  mixture::widen(centre), reach);
    }
    return std::min(1.0, probability);
}

const std::vector<RigidBodyComponent>& MixturePropagator::rigidBodyComponents(unsigned index) const
{
    return impl_->body(index).components;
}

RigidBodyComponent MixturePropagator::rigidBodyMoments(unsigned index) const
{
    std::vector<Piece12> pieces;
    return momentsOf(impl_->body(index).components, pieces);
}

// Σ over components of weight × the largest leaf probability; `leafProbability` prunes the
// nodes that cannot come near (negative value) and evaluates the leaves.
template <typename LeafProbability>
double MixturePropagator::Impl::rigidProbability(unsigned index, LeafProbability leafProbability) const
{
    const TrackedRigidBody& tracked = body(index);
    const RigidBody& record = world.getRigidBodySate().bodies[index];
    const TvkGeometry* geometry = world.getRigidBodySate().geometries[index];
    if (geometry == nullptr || geometry->getSphereTree() == nullptr) {
        return 0.0;
    }
    const SphereNode* root = geometry->getSphereTree()->getRoot();
    double probability = 0.0;
    for (const RigidBodyComponent& component : tracked.components) {
        const Eigen::Vector3d position = mixture::widen(component.position);
        const Eigen::Matrix3d rotation = widenQuat(component.orientation).toRotationMatrix();
        double best = 0.0;
        walkSphereTree(root, probabilityWalk, [&](const SphereNode& node) {
            const Eigen::Vector3d local(record.scale * node.center.getX(), record.scale * node.center.getY(),
                                        record.scale * node.center.getZ());
            const Eigen::Vector3d arm = rotation * local;
            const double radius = record.scale * node.radius;
            const Matrix3d covariance = pointCovariance(component.covariance, arm, rotation);
            const double value = leafProbability(position + arm, radius, covariance, node.isLeaf());
            if (value < 0.0) {
                return false; // not near
            }
            if (node.isLeaf()) {
                best = std::max(best, value);
            }
            return true;
        });
        probability += component.weight * best;
    }
    return std::min(1.0, probability);
}

double MixturePropagator::rigidBodyProbabilityAABB(unsigned index, const Vector3& boxMin, const Vector3& boxMax) const
{
    impl_->body(index);
    if (boxMin.getX() > boxMax.getX() || boxMin.getY() > boxMax.getY() || boxMin.getZ() > boxMax.getZ()) {
        return 0.0;
    }
    const Eigen::Vector3d lo = mixture::widen(boxMin);
    const Eigen::Vector3d hi = mixture::widen(boxMax);
    const double k = impl_->settings.splitSigmas;
    return impl_->rigidProbability(index, [&](const Eigen::Vector3d& centre, double radius,
                                                   const Matrix3d& covariance, bool leaf) {
        // Near: the sphere grown by k σ along its widest axis reaches the box.
        const double sigma = std::sqrt(std::max(0.0, covariance.trace()));
        const Eigen::Vector3d gap = (lo - centre).cwiseMax(centre - hi).cwiseMax(0.0);
        if (gap.norm() > radius + k * sigma) {
            return -1.0;
        }
        if (!leaf) {
            return 0.0;
        }
        return gaussianBoxProbability(centre, covariance, lo - Eigen::Vector3d::Constant(radius),
                                      hi + Eigen::Vector3d::Constant(radius));
    });
}

double MixturePropagator::rigidBodyProbabilitySphere(unsigned index, const Vector3& centre, float radius) const
{
    impl_->body(index);
    const Eigen::Vector3d ball = mixture::widen(centre);
    const double k = impl_->settings.splitSigmas;
    return impl_->rigidProbability(index, [&](const Eigen::Vector3d& leafCentre, double leafRadius,
                                                   const Matrix3d& covariance, bool leaf) {
        const double sigma = std::sqrt(std::max(0.0, covariance.trace()));
        if ((leafCentre - ball).norm() > radius + leafRadius + k * sigma) {
            return -1.0;
        }
        if (!leaf) {
            return 0.0;
        }
        return gaussianBallProbability(leafCentre, covariance, ball, radius + leafRadius);
    });
}

} // namespace tvk
