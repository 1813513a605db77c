#include "step/ParticleStep.h"

#include "step/StepBlocks.h"

#include <algorithm>
#include <cmath>

namespace tvk {
namespace mixture {
namespace {

// The world's test of two particles' overlap, on their single-precision records.
bool overlaps(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double radiusA, double radiusB)
{
    return physics::particleGap(physics::vec3(narrow(a)), static_cast<float>(radiusA), physics::vec3(narrow(b)),
                                static_cast<float>(radiusB))
        .touches();
}

// The world's plane test, on the single-precision record: the centre's signed distance below
// the radius.
bool belowPlane(const Eigen::Vector3d& centre, const InifitePlane& plane, double radius)
{
    const float s = physics::signedDistance(physics::vec3(narrow(centre)), physics::vec3(plane.point),
                                            physics::vec3(plane.normal));
    return s < static_cast<float>(radius);
}

// The unit contact normal from `from` to `to` (physics::unitDirection) and the distance of
// the two (with zero derivatives where it is zero: Dual.h's norm).
template <typename Scalar>
Vec3<Scalar> unitFromTo(const Vec3<Scalar>& from, const Vec3<Scalar>& to, Scalar& distance)
{
    const Vec3<Scalar> d = to - from;
    distance = norm(d);
    return eigen(physics::unitDirection(lanes(d), distance));
}

Eigen::Vector3d valueOf3(const Vec3<double>& v) { return v; }

template <int N>
Eigen::Vector3d valueOf3(const Vec3<Dual<N>>& v)
{
    return Eigen::Vector3d(v.x().value(), v.y().value(), v.z().value());
}

// The free step's change per unit time (the secant of one step without contact forces):
// ṗ = v + g dt, v̇ = (a (v + g dt) − v) / dt.
template <typename Scalar>
ParticleMotion<Scalar> freeRate(const ParticleMotion<Scalar>& x, const Eigen::Vector3d& gravity,
                                const StepConstants& constants)
{
    ParticleMotion<Scalar> rate;
    rate.position = x.velocity + constantVector<Scalar>(gravity * constants.dt);
    rate.velocity = (rate.position * constants.velocityFactor - x.velocity) / constants.dt;
    return rate;
}

template <typename Scalar>
void advance(ParticleMotion<Scalar>& x, const ParticleMotion<Scalar>& rate, const Scalar& time)
{
    x.position += rate.position * time;
    x.velocity += rate.velocity * time;
}

// Standard deviation of v · n over the component (m/s).
double normalSpeedSigma(const Matrix6d& covariance, const Eigen::Vector3d& n)
{
    return std::sqrt(std::max(0.0, n.dot(covariance.bottomRightCorner<3, 3>() * n)));
}

// Sets the contact's ramp for an argument of value `centre` at the component's mean (of mean
// centre + contact.rampShift) and standard deviation `sigma`, scaled by `scale`; claims a
// noise input where the linear fit leaves variance.
void setRamp(ParticleEvent& contact, StepPlan& plan, double centre, double sigma, double scale);

int claimSlots(StepPlan& plan, int count)
{
    if (plan.inputs + count > ParticleInputs) {
        plan.truncated = true;
        return -1;
    }
    const int slot = plan.inputs;
    plan.inputs += count;
    return slot;
}

void setRamp(ParticleEvent& contact, StepPlan& plan, double centre, double sigma, double scale)
{
    contact.ramp = rampFit(centre, centre + contact.rampShift, sigma, scale);
    contact.noise = contact.ramp.residual;
    if (contact.noise > 0.0) {
        contact.noiseSlot = claimSlots(plan, 1);
    }
}

// The ramp's linearisation at r(x) with the contact's noise input.
template <typename Scalar>
Scalar noisyRampValue(const ParticleEvent& contact, const Scalar& argument)
{
    return rampValue(contact.ramp, argument) + input<Scalar>(0.0, contact.noiseSlot);
}

int partnerSlot(StepPlan& plan, const ParticleEnvironment& environment, unsigned partner)
{
    if (!environment.partners[partner].uncertain) {
        return -1;
    }
    int& slot = plan.partnerSlots[partner];
    if (slot < 0) {
        slot = claimSlots(plan, 6);
    }
    return slot;
}

// What every phase of a run reads: the particle, its surroundings, the step's constants,
// the component's covariance (for the decisions) and the gravity the particle feels.
struct ParticleRun {
    const ParticleBody& body;
    const ParticleEnvironment& environment;
    const StepConstants& constants;
    const Matrix6d& covariance;
    Eigen::Vector3d gravity;
};

// Partner state with its deviation inputs, where it has any.
template <typename Scalar>
ParticleMotion<Scalar> partnerMotion(const ParticleRun& run, const StepPlan& plan, unsigned i)
{
    const Partner& partner = run.environment.partners[i];
    const int slot = plan.partnerSlots[i];
    ParticleMotion<Scalar> motion;
    motion.position = constantVector<Scalar>(partner.position) + inputs<Scalar>(Eigen::Vector3d::Zero(), slot);
    motion.velocity = constantVector<Scalar>(partner.velocity) +
                      inputs<Scalar>(Eigen::Vector3d::Zero(), slot < 0 ? -1 : slot + 3);
    return motion;
}

// Planning: an empty plan for an environment of `partnerCount` partners.
void startPlan(StepPlan& plan, std::size_t partnerCount)
{
    plan.contacts.clear();
    plan.partnerSlots.resize(partnerCount);
    std::fill(plan.partnerSlots.begin(), plan.partnerSlots.end(), -1);
    plan.inputs = 6;
    plan.truncated = false;
}

// Planning, stage 1: the contacts with particles, found on the position `p` at the start.
// A penalty contact gets its depth's mean, spread and curvature shift; the ramp's moments
// are set where its inputs are claimed (resolveParticleContacts), in the order of resolution.
void gatherParticleContacts(const Eigen::Vector3d& p, const ParticleRun& run, StepPlan& plan)
{
    const ParticleBody& body = run.body;
    const std::vector<Partner>& partners = run.environment.partners;
    const double k = run.constants.regionSigmas;
    for (unsigned i = 0; i < partners.size(); ++i) {
        const Partner& partner = partners[i];
        const double radiusSum = body.radius + partner.radius;
        const bool touching = overlaps(p, partner.position, body.radius, partner.radius);
        ParticleEvent contact;
        contact.which = i;
        if (run.constants.law == ResolveMethod::Penalty) {
            double distance = 0.0;
            const Eigen::Vector3d u = unitFromTo<double>(p, partner.position, distance);
            Matrix3d relative = run.covariance.topLeftCorner<3, 3>();
            if (partner.uncertain) {
                relative += partner.covariance.topLeftCorner<3, 3>();
            }
            const double variance = u.dot(relative * u);
            const double depth = radiusSum - distance;
            const double sigma = std::sqrt(std::max(0.0, variance));
            // The distance of the centres is convex: to second order its mean exceeds its
            // value at the mean by the spread across the line of centres over twice the
            // distance, E|d| ≈ |d̄| + tr((I − u uᵀ) P) / (2 |d̄|).
            if (distance > 1e-5) {
                contact.rampShift = -std::max(0.0, relative.trace() - variance) / (2.0 * distance);
            }
            if (!(depth + k * sigma > 0.0) && !touching) {
                continue;
            }
            contact.kind = EventKind::Penalty;
            contact.resets = true;
            contact.ramp.centre = depth;
            contact.noise = sigma;
        } else if (touching) {
            contact.kind = EventKind::Impulse;
        } else {
            continue;
        }
        plan.contacts.push_back(contact);
    }
}

// Planning, stage 2: the contact of plane `planeIndex` with the state `x` the earlier planes
// left, appended to the plan; null where the particle is clear of the plane.
template <typename Scalar>
ParticleEvent* planPlaneContact(const ParticleMotion<Scalar>& x, unsigned planeIndex, const ParticleRun& run,
                              StepPlan& plan)
{
    const InifitePlane& plane = (*run.environment.planes)[planeIndex];
    const Eigen::Vector3d normal = widen(plane.normal);
    const double k = run.constants.regionSigmas;
    if (!belowPlane(valueOf3(x.position), plane, run.body.radius)) {
        return nullptr;
    }
    plan.contacts.emplace_back();
    ParticleEvent* contact = &plan.contacts.back();
    contact->kind = EventKind::Plane;
    contact->which = planeIndex;
    const ParticleMotion<Scalar> rate = freeRate(x, run.gravity, run.constants);
    contact->gap = physics::signedDistance(lanes<double>(valueOf3(x.position)), lanes<double>(widen(plane.point)),
                                           lanes<double>(normal)) -
                   run.body.radius;
    contact->gapRate = normal.dot(valueOf3(rate.position));
    // The mirror adds twice the ramp of the approach speed a = −v · n along n.
    const double approach = -normal.dot(valueOf3(x.velocity));
    const double approachSigma = normalSpeedSigma(run.covariance, normal);
    contact->resets = approach + k * approachSigma > 0.0;
    if (contact->resets) {
        setRamp(*contact, plan, approach, approachSigma, 1.0);
    }
    contact->timed = approach > 0.0 && contact->gapRate + k * approachSigma < 0.0;
    if (contact->timed) {
        contact->slot = claimSlots(plan, 1);
    }
    return contact;
}

// Replay, stage 2: the plan's contact at `next` if it is that of plane `planeIndex`, or null.
ParticleEvent* plannedPlaneContact(StepPlan& plan, std::size_t next, unsigned planeIndex)
{
    if (next >= plan.contacts.size() || plan.contacts[next].kind != EventKind::Plane ||
        plan.contacts[next].which != planeIndex) {
        return nullptr;
    }
    return &plan.contacts[next];
}

// Stage 2's contact law: the plane's push-out, and the mirror of the approach speed's ramp,
// wrapped in the contact's delay. `gap` (may be null) receives the gap before the delay acts.
template <typename Scalar>
void applyPlaneContact(ParticleMotion<Scalar>& x, const ParticleEvent& contact, const ParticleRun& run, Scalar* gap)
{
    const InifitePlane& plane = (*run.environment.planes)[contact.which];
    const physics::Vec3<Scalar> n = constantLanes<Scalar>(widen(plane.normal));
    const physics::Vec3<Scalar> anchor = constantLanes<Scalar>(widen(plane.point));
    const Scalar radius = constant<Scalar>(run.body.radius);
    if (gap != nullptr) {
        *gap = physics::signedDistance(lanes(x.position), anchor, n) - radius;
    }
    const Scalar delay = input<Scalar>(0.0, contact.slot);
    if (contact.slot >= 0) {
        advance(x, freeRate(x, run.gravity, run.constants), delay);
    }
    const physics::Vec3<Scalar> position = lanes(x.position);
    x.position = eigen(physics::pushedOut(position, n, radius, physics::signedDistance(position, anchor, n)));
    if (contact.resets) {
        const physics::Vec3<Scalar> velocity = lanes(x.velocity);
        x.velocity = eigen(physics::mirrored(velocity, n, noisyRampValue(contact, Scalar(-physics::dot(velocity, n)))));
    }
    if (contact.slot >= 0) {
        advance(x, freeRate(x, run.gravity, run.constants), Scalar(-delay));
    }
}

// Stage 2: the planes, one after another on the state the earlier ones left; planning, each
// plane the particle is below adds its contact to the plan, replaying, the plan's plane
// contacts (from `first` on) act in turn.
template <typename Scalar>
void resolvePlanes(ParticleMotion<Scalar>& x, const ParticleRun& run, bool decide, std::size_t first, StepPlan& plan,
                   Scalar* gaps)
{
    std::size_t next = first;
    for (unsigned planeIndex = 0; planeIndex < run.environment.planes->size(); ++planeIndex) {
        ParticleEvent* contact =
            decide ? planPlaneContact(x, planeIndex, run, plan) : plannedPlaneContact(plan, next, planeIndex);
        if (contact == nullptr) {
            continue;
        }
        const std::size_t index = decide ? plan.contacts.size() - 1 : next;
        ++next;
        applyPlaneContact(x, *contact, run, gaps != nullptr ? gaps + index : nullptr);
    }
}

// Planning, stage 3: the impulse contact's ramp of the approach speed, whether it resets the
// state over the component, its gap and rate, and whether its crossing instant is timed.
template <typename Scalar>
void planImpulseContact(ParticleEvent& contact, const ParticleMotion<Scalar>& x, const Vec3<Scalar>& detectionPosition,
                        const ParticleRun& run, StepPlan& plan)
{
    const ParticleBody& body = run.body;
    const Partner& partner = run.environment.partners[contact.which];
    const Matrix6d& covariance = run.covariance;
    const double k = run.constants.regionSigmas;
    const double radiusSum = body.radius + partner.radius;
    const double inverseMassSum = body.inverseMass + partner.inverseMass;
    const Eigen::Vector3d p = valueOf3(detectionPosition);
    double distance = 0.0;
    const Eigen::Vector3d u = unitFromTo<double>(p, partner.position, distance);
    // The approach speed a = u · (v − v_b) varies over the component with the velocity
    // and, the partner being round, with the position: ∂a/∂p = −(I − u uᵀ)(v − v_b) / |Δ|.
    const Eigen::Vector3d closing = valueOf3(x.velocity) - partner.velocity;
    const double approach = u.dot(closing);
    Eigen::Matrix<double, 6, 1> approachGradient;
    approachGradient << -(closing - u * u.dot(closing)) / std::max(distance, 1e-9), u;
    double approachVariance = approachGradient.dot(covariance * approachGradient);
    if (partner.uncertain) {
        approachVariance += approachGradient.dot(partner.covariance * approachGradient);
    }
    const double approachSigma = std::sqrt(std::max(0.0, approachVariance));
    contact.resets = inverseMassSum != 0.0 && approach + k * approachSigma > 0.0;
    if (!contact.resets) {
        return;
    }
    setRamp(contact, plan, approach, approachSigma, 1.0);
    const ParticleMotion<Scalar> rate = freeRate(x, run.gravity, run.constants);
    contact.gap = distance - radiusSum;
    const Eigen::Vector3d relative = partner.velocity - valueOf3(rate.position);
    contact.gapRate = u.dot(relative);
    double gapVariance = u.dot(covariance.topLeftCorner<3, 3>() * u);
    if (partner.uncertain) {
        gapVariance += u.dot(partner.covariance.topLeftCorner<3, 3>() * u);
    }
    // The crossing instant is linear in the deviation only while the approach is
    // transversal over the k-σ region and its crossing points stay on a small part
    // of the sphere: their tangential sweep k σ_t |v_t| (σ_t the spread of the
    // crossing instants) below the contact distance.
    const double tangentialSpeed = (relative - u * u.dot(relative)).norm();
    const double sweep =
        k * std::sqrt(std::max(0.0, gapVariance)) * tangentialSpeed / std::max(std::abs(contact.gapRate), 1e-12);
    contact.timed = approach - k * approachSigma > 0.0 && contact.gapRate < 0.0 && sweep < radiusSum;
    partnerSlot(plan, run.environment, contact.which);
    if (contact.timed) {
        contact.slot = claimSlots(plan, 1);
    }
}

// Stage 3's penalty law: the force of the depth's ramp along the line of the centres found at
// detection.
template <typename Scalar>
Vec3<Scalar> penaltyContactForce(const ParticleEvent& contact, const Vec3<Scalar>& detectionPosition,
                                 const ParticleRun& run, const StepPlan& plan)
{
    const Partner& partner = run.environment.partners[contact.which];
    const double radiusSum = run.body.radius + partner.radius;
    const ParticleMotion<Scalar> other = partnerMotion<Scalar>(run, plan, contact.which);
    Scalar distance;
    const Vec3<Scalar> u = unitFromTo(detectionPosition, other.position, distance);
    const Scalar stiffness = constant<Scalar>(
        physics::penaltyStiffness(static_cast<float>(run.body.stiffness), static_cast<float>(partner.stiffness)));
    return eigen(physics::penaltyForce(stiffness, noisyRampValue(contact, Scalar(radiusSum - distance)), lanes(u)));
}

// Stage 3's impulse law: the impulse of the approach speed's ramp along the normal found at
// detection, wrapped in the contact's delay; the partner's velocity change is not carried
// (partners stay as the world holds them). `gap` (may be null) receives the gap before the
// delay acts.
template <typename Scalar>
void applyImpulseContact(ParticleMotion<Scalar>& x, const ParticleEvent& contact, const Vec3<Scalar>& detectionPosition,
                         const ParticleRun& run, const StepPlan& plan, Scalar* gap)
{
    const ParticleBody& body = run.body;
    const Partner& partner = run.environment.partners[contact.which];
    const double radiusSum = body.radius + partner.radius;
    const double restitution =
        physics::pairRestitution(static_cast<float>(body.restitution), static_cast<float>(partner.restitution));
    const double inverseMassSum = body.inverseMass + partner.inverseMass;
    ParticleMotion<Scalar> other = partnerMotion<Scalar>(run, plan, contact.which);
    Vec3<Scalar> detected = detectionPosition;
    if (gap != nullptr) {
        *gap = norm(Vec3<Scalar>(other.position - detected)) - radiusSum;
    }
    const Scalar delay = input<Scalar>(0.0, contact.slot);
    if (contact.slot >= 0) {
        const ParticleMotion<Scalar> rate = freeRate(x, run.gravity, run.constants);
        detected += rate.position * delay;
        other.position += other.velocity * delay;
        advance(x, rate, delay);
    }
    Scalar distance;
    const physics::Vec3<Scalar> n = lanes(unitFromTo(detected, other.position, distance));
    physics::Vec3<Scalar> velocity = lanes(x.velocity);
    physics::Vec3<Scalar> partnerVelocity = lanes(other.velocity);
    const Scalar approach = physics::dot(velocity - partnerVelocity, n);
    const Scalar j = physics::restitutionImpulse(noisyRampValue(contact, approach), constant<Scalar>(restitution),
                                                 constant<Scalar>(inverseMassSum));
    physics::applyNormalImpulse(velocity, partnerVelocity, n, constant<Scalar>(body.inverseMass),
                                constant<Scalar>(partner.inverseMass), j, true);
    x.velocity = eigen(velocity);
    if (contact.slot >= 0) {
        advance(x, freeRate(x, run.gravity, run.constants), Scalar(-delay));
    }
}

// Stage 3: the particle contacts (the plan's first `count`), in partner order; planning
// completes each contact's plan before it acts. Returns the sum of the penalty forces.
template <typename Scalar>
Vec3<Scalar> resolveParticleContacts(ParticleMotion<Scalar>& x, const Vec3<Scalar>& detectionPosition,
                                     const ParticleRun& run, bool decide, std::size_t count, StepPlan& plan,
                                     Scalar* gaps)
{
    Vec3<Scalar> force = constantVector<Scalar>(Eigen::Vector3d::Zero());
    for (std::size_t c = 0; c < count; ++c) {
        ParticleEvent& contact = plan.contacts[c];
        if (contact.kind == EventKind::Penalty) {
            if (decide) {
                setRamp(contact, plan, contact.ramp.centre, contact.noise, 1.0);
                partnerSlot(plan, run.environment, contact.which);
            }
            force += penaltyContactForce(contact, detectionPosition, run, plan);
            continue;
        }
        if (decide) {
            planImpulseContact(contact, x, detectionPosition, run, plan);
        }
        if (contact.resets) {
            applyImpulseContact(x, contact, detectionPosition, run, plan, gaps != nullptr ? gaps + c : nullptr);
        }
    }
    return force;
}

} // namespace

template <typename Scalar>
ParticleMotion<Scalar> runParticleStep(const ParticleMotion<Scalar>& start, const ParticleBody& body,
                                       const ParticleEnvironment& environment,
                                       const StepConstants& constants, const Matrix6d& covariance,
                                       RunMode mode, StepPlan& plan, Scalar* gaps)
{
    const bool decide = mode == RunMode::Decide;
    const ParticleRun run{body, environment, constants, covariance,
                          body.inverseMass > 0.0 ? constants.gravity : Eigen::Vector3d::Zero()};
    // 1. Contacts with particles, found on the positions at the start. The plane contacts
    // are appended after them while deciding, but act before them: the particle contacts are
    // resolved after the plane check.
    if (decide) {
        startPlan(plan, environment.partners.size());
        gatherParticleContacts(valueOf3(start.position), run, plan);
    }
    const std::size_t particleContacts = eventsBeforePlanes(plan.contacts);
    ParticleMotion<Scalar> x = start;
    // 2. The planes; 3. the particle contacts; 4. the world's integrator.
    resolvePlanes(x, run, decide, particleContacts, plan, gaps);
    const Vec3<Scalar> force = resolveParticleContacts(x, start.position, run, decide, particleContacts, plan, gaps);
    integrateLinear(x.position, x.velocity, force, body.inverseMass, constants);
    return x;
}

template ParticleMotion<double> runParticleStep(const ParticleMotion<double>&, const ParticleBody&,
                                                const ParticleEnvironment&, const StepConstants&,
                                                const Matrix6d&, RunMode, StepPlan&, double*);
template ParticleMotion<ParticleDual> runParticleStep(const ParticleMotion<ParticleDual>&, const ParticleBody&,
                                                      const ParticleEnvironment&, const StepConstants&,
                                                      const Matrix6d&, RunMode, StepPlan&, ParticleDual*);
template ParticleMotion<ParticleFewDual> runParticleStep(const ParticleMotion<ParticleFewDual>&, const ParticleBody&,
                                                         const ParticleEnvironment&, const StepConstants&,
                                                         const Matrix6d&, RunMode, StepPlan&, ParticleFewDual*);

} // namespace mixture
} // namespace tvk
