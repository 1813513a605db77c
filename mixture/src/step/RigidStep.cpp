#include "step/RigidStep.h"

#include "step/StepBlocks.h"

#include "physics/RigidPairLaws.h"

#include <algorithm>
#include <cmath>

namespace tvk {
namespace mixture {
namespace {

template <typename Scalar>
Vec3<Scalar> cross(const Vec3<Scalar>& a, const Vec3<Scalar>& b)
{
    return Vec3<Scalar>(a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(), a.x() * b.y() - a.y() * b.x());
}

template <typename Scalar>
QuatT<Scalar> multiply(const QuatT<Scalar>& a, const QuatT<Scalar>& b)
{
    return QuatT<Scalar>{a.w * b.w - dot(a.v, b.v), Vec3<Scalar>(b.v * a.w + a.v * b.w + cross(a.v, b.v))};
}

template <typename Scalar>
physics::Quaternion<Scalar> lanesOf(const QuatT<Scalar>& q)
{
    return {q.v.x(), q.v.y(), q.v.z(), q.w};
}

template <typename Scalar>
QuatT<Scalar> quatOf(const physics::Quaternion<Scalar>& q)
{
    return QuatT<Scalar>{q.w, Vec3<Scalar>(q.x, q.y, q.z)};
}

// The world-frame inverse inertia of a body with body-frame inverse inertia `inverseInertia`
// turned to q (physics::worldInverseInertia).
template <typename Scalar>
[[gnu::noinline]] physics::Mat3<Scalar> inverseInertiaAt(const QuatT<Scalar>& q, const Matrix3d& inverseInertia)
{
    return physics::worldInverseInertia(lanesOf(q), constantLanes<Scalar>(inverseInertia));
}

Eigen::Vector3d value3(const Vec3<double>& v) { return v; }

template <int N>
Eigen::Vector3d value3(const Vec3<Dual<N>>& v)
{
    return Eigen::Vector3d(v.x().value(), v.y().value(), v.z().value());
}

template <typename Scalar>
Eigen::Quaterniond valueQuat(const QuatT<Scalar>& q)
{
    const Eigen::Vector3d v = value3(q.v);
    return Eigen::Quaterniond(valueOf(q.w), v.x(), v.y(), v.z());
}

// The free step's change per unit time: ṗ = v + g dt, v̇ = (a (v + g dt) − v) / dt, θ̇ = ω,
// ω̇ = (a − 1) ω / dt.
template <typename Scalar>
struct RigidRate {
    Vec3<Scalar> position;
    Vec3<Scalar> velocity;
    Vec3<Scalar> angle;
    Vec3<Scalar> angularVelocity;
};

template <typename Scalar>
RigidRate<Scalar> freeRate(const RigidMotion<Scalar>& x, const Eigen::Vector3d& gravity, const StepConstants& c)
{
    RigidRate<Scalar> rate;
    rate.position = x.velocity + constantVector<Scalar>(gravity * c.dt);
    rate.velocity = (rate.position * c.velocityFactor - x.velocity) / c.dt;
    rate.angle = x.angularVelocity;
    rate.angularVelocity = x.angularVelocity * ((c.velocityFactor - 1.0) / c.dt);
    return rate;
}

template <typename Scalar>
void advance(RigidMotion<Scalar>& x, const RigidRate<Scalar>& rate, const Scalar& time)
{
    x.position += rate.position * time;
    x.velocity += rate.velocity * time;
    const QuatT<Scalar> turn{constant<Scalar>(1.0), Vec3<Scalar>(rate.angle * (time * 0.5))};
    x.orientation = multiply(turn, x.orientation);
    x.angularVelocity += rate.angularVelocity * time;
}

// The world centre of `node` for a body at `x` with uniform scale `scale`: p + rotate(q, s c).
template <typename Scalar>
[[gnu::noinline]] Vec3<Scalar> leafCentre(const RigidMotion<Scalar>& x, const SphereNode& node, float scale)
{
    const Eigen::Vector3d local(scale * node.center.getX(), scale * node.center.getY(), scale * node.center.getZ());
    return eigen(physics::worldPoint(lanes(x.position), lanesOf(x.orientation), constantLanes<Scalar>(local)));
}

Eigen::Vector3d partnerCentre(const RigidPartner& partner, const SphereNode& node)
{
    const Eigen::Vector3d local(partner.scale * node.center.getX(), partner.scale * node.center.getY(),
                                partner.scale * node.center.getZ());
    return partner.position + partner.orientation * local;
}

int claimSlot(RigidPlan& plan)
{
    if (plan.inputs >= RigidInputs) {
        plan.truncated = true;
        return -1;
    }
    return plan.inputs++;
}

// σ of a rate that is `gradient` · δx over the component.
double spread(const Matrix12d& covariance, const Eigen::Matrix<double, 12, 1>& gradient)
{
    return std::sqrt(std::max(0.0, gradient.dot(covariance * gradient)));
}

// The contact normal along d (physics::unitDirection) and the length of d (with zero
// derivatives where it is zero: Dual.h's norm).
template <typename Scalar>
[[gnu::noinline]] Vec3<Scalar> unitOrFixed(const Vec3<Scalar>& d, Scalar& length)
{
    length = norm(d);
    return eigen(physics::unitDirection(lanes(d), length));
}

// The restitution impulse of a contact's approach speed `approach` (m/s, its ramp) on the
// tracked body `x` and a partner, as A and B of the contact (`ownIsA`), at the lever arms
// `ownArm` and `otherArm` along the unit `normal` from A towards B: the pair's inverse mass
// along the normal, the impulse and its application to both (the partner's velocities are
// the model's running copies). A pair that no impulse can move gets none.
template <typename Scalar>
[[gnu::noinline]] void applyPairImpulse(RigidMotion<Scalar>& x, Vec3<Scalar>& partnerVelocity,
                                        Vec3<Scalar>& partnerAngularVelocity, const RigidBodyModel& body,
                                        const RigidPartner& partner, bool ownIsA, const Vec3<Scalar>& normal,
                                        const Vec3<Scalar>& ownArm, const Vec3<Scalar>& otherArm,
                                        const Scalar& approach)
{
    const physics::Mat3<Scalar> ownInertia = inverseInertiaAt(x.orientation, body.inverseInertiaBody);
    const physics::Mat3<Scalar> otherInertia = constantLanes<Scalar>(partner.inverseInertiaWorld);
    const Scalar ownMass = constant<Scalar>(body.inverseMass);
    const Scalar otherMass = constant<Scalar>(partner.inverseMass);
    const physics::Vec3<Scalar> n = lanes(normal);
    const physics::Vec3<Scalar> ownLever = lanes(ownArm);
    const physics::Vec3<Scalar> otherLever = lanes(otherArm);
    const Scalar inverseMass = physics::pairInverseMass(
        ownIsA ? ownMass : otherMass, ownIsA ? otherMass : ownMass, ownIsA ? ownInertia : otherInertia,
        ownIsA ? otherInertia : ownInertia, ownIsA ? ownLever : otherLever, ownIsA ? otherLever : ownLever, n);
    if (!(valueOf(inverseMass) != 0.0)) {
        return;
    }
    const double restitution =
        physics::pairRestitution(static_cast<float>(body.restitution), static_cast<float>(partner.restitution));
    const Scalar j = physics::restitutionImpulse(approach, constant<Scalar>(restitution), inverseMass);
    physics::Vec3<Scalar> ownVelocity = lanes(x.velocity);
    physics::Vec3<Scalar> ownSpin = lanes(x.angularVelocity);
    physics::Vec3<Scalar> otherVelocity = lanes(partnerVelocity);
    physics::Vec3<Scalar> otherSpin = lanes(partnerAngularVelocity);
    if (ownIsA) {
        physics::applyPairImpulse(ownVelocity, ownSpin, otherVelocity, otherSpin, ownMass, otherMass, ownInertia,
                                  otherInertia, ownLever, otherLever, n, j);
    } else {
        physics::applyPairImpulse(otherVelocity, otherSpin, ownVelocity, ownSpin, otherMass, ownMass, otherInertia,
                                  ownInertia, otherLever, ownLever, n, j);
    }
    x.velocity = eigen(ownVelocity);
    x.angularVelocity = eigen(ownSpin);
    partnerVelocity = eigen(otherVelocity);
    partnerAngularVelocity = eigen(otherSpin);
}

// What every phase of a run reads: the body, its surroundings, the step's constants, the
// component's covariance (for the decisions) and the gravity the body feels.
struct RigidRun {
    const RigidBodyModel& body;
    const RigidEnvironment& environment;
    const StepConstants& constants;
    const Matrix12d& covariance;
    Eigen::Vector3d gravity;
};

// Planning: an empty plan.
void startPlan(RigidPlan& plan)
{
    plan.events.clear();
    plan.leaves.clear();
    plan.pairs.clear();
    plan.pairImpulse.clear();
    plan.pairRamps.clear();
    plan.inputs = 12;
    plan.truncated = false;
}

// Planning, stage 1: the contacts with rigid bodies, found on the pose at the start: one
// impulse event per partner (its leaf pairs together), or one penalty event per leaf pair.
template <typename Scalar>
void gatherRigidContacts(const RigidMotion<Scalar>& start, const RigidRun& run, RigidPlan& plan)
{
    const Eigen::Quaterniond q = valueQuat(start.orientation);
    run.environment.detector->detect(narrow(value3(start.position)),
                                     Quat(static_cast<float>(q.x()), static_cast<float>(q.y()),
                                          static_cast<float>(q.z()), static_cast<float>(q.w())),
                                     plan.pairs);
    plan.pairImpulse.assign(plan.pairs.size(), 0);
    plan.pairRamps.assign(plan.pairs.size(), RampFit{});
    for (unsigned i = 0; i < plan.pairs.size(); ++i) {
        const LeafPair& pair = plan.pairs[i];
        const bool penalty = run.constants.law == ResolveMethod::Penalty;
        if (penalty || i == 0 || plan.pairs[i - 1].partner != pair.partner) {
            RigidEvent event;
            event.kind = penalty ? EventKind::Penalty : EventKind::Impulse;
            event.resets = penalty;
            event.which = pair.partner;
            event.first = i;
            plan.events.push_back(event);
        }
        ++plan.events.back().count;
    }
}

// A plane as the stage-2 walks see it, with the inverse inertia of the plane impulses.
template <typename Scalar>
struct PlaneSurface {
    Eigen::Vector3d normal;
    physics::Vec3<Scalar> n;
    physics::Vec3<Scalar> point;
    physics::Mat3<Scalar> inverseInertia;
};

template <typename Scalar>
PlaneSurface<Scalar> planeSurface(const InifitePlane& plane, const RigidBodyModel& body)
{
    const Eigen::Vector3d normal = widen(plane.normal);
    const Eigen::Vector3d anchor = widen(plane.point);
    return PlaneSurface<Scalar>{normal, constantLanes<Scalar>(normal), constantLanes<Scalar>(anchor),
                                constantLanes<Scalar>(body.planeInverseInertia)};
}

// The gap of leaf `node` of the body at `state` to the plane (m).
template <typename Scalar>
Scalar planeLeafGap(const RigidMotion<Scalar>& state, const SphereNode& node, float scale,
                    const PlaneSurface<Scalar>& plane)
{
    return physics::signedDistance(lanes(leafCentre(state, node, scale)), plane.point, plane.n) -
           static_cast<double>(scale * node.radius);
}

// One leaf's push-out and impulse; deciding, `leaf` receives whether and how the impulse
// acts: the ramp of the approach speed a = −n · (v + ω × ρ) over the component.
template <typename Scalar>
[[gnu::noinline]] void contactPlaneLeaf(RigidMotion<Scalar>& x, PlaneLeaf& leaf, bool decideImpulse,
                                        const PlaneSurface<Scalar>& plane, const RigidRun& run)
{
    const RigidBodyModel& body = run.body;
    const float scale = body.scale;
    const physics::Vec3<Scalar>& n = plane.n;
    const SphereNode& node = *leaf.node;
    const physics::Vec3<Scalar> centre = lanes(leafCentre(x, node, scale));
    const Scalar radius = constant<Scalar>(scale * node.radius);
    physics::RigidMotion<Scalar> motion{lanes(x.position), lanes(x.velocity), lanesOf(x.orientation),
                                        lanes(x.angularVelocity), plane.inverseInertia};
    motion.position = physics::pushedOut(motion.position, n, radius, physics::signedDistance(centre, plane.point, n));
    const physics::Vec3<Scalar> arm = (centre - n * radius) - motion.position;
    const Scalar approach = -physics::dot(physics::pointVelocity(motion.velocity, motion.angularVelocity, arm), n);
    if (decideImpulse) {
        Eigen::Matrix<double, 12, 1> gradient = Eigen::Matrix<double, 12, 1>::Zero();
        gradient.segment<3>(3) = -plane.normal;
        gradient.segment<3>(9) = -value3(eigen(arm)).cross(plane.normal);
        const double sigma = spread(run.covariance, gradient);
        leaf.impulse = valueOf(approach) + run.constants.regionSigmas * sigma > 0.0;
        leaf.ramp = rampFit(valueOf(approach), sigma, 1.0);
    }
    if (leaf.impulse) {
        // The impulse of the approach speed's ramp.
        physics::applyPlaneImpulseAt(motion, constant<Scalar>(body.inverseMass), constant<Scalar>(body.restitution), n,
                                     arm, rampValue(leaf.ramp, approach), true);
    }
    x.position = eigen(motion.position);
    x.velocity = eigen(motion.velocity);
    x.angularVelocity = eigen(motion.angularVelocity);
}

// Planning, stage 2: the walk of the sphere tree against plane `planeIndex`, every leaf that
// reaches it acting on `x` as it is found; the event of its leaves is appended to the plan
// (none where no leaf reaches the plane).
template <typename Scalar>
void planPlaneEvent(RigidMotion<Scalar>& x, unsigned planeIndex, const PlaneSurface<Scalar>& plane,
                    const RigidRun& run, RigidPlan& plan)
{
    const float scale = run.body.scale;
    const RigidMotion<Scalar> before = x;
    const std::size_t firstLeaf = plan.leaves.size();
    walkSphereTree(run.body.root, plan.walk, [&](const SphereNode& node) {
        if (!(valueOf(planeLeafGap(x, node, scale, plane)) < 0.0)) {
            return false;
        }
        if (node.isLeaf()) {
            PlaneLeaf leaf;
            leaf.node = &node;
            contactPlaneLeaf(x, leaf, true, plane, run);
            plan.leaves.push_back(leaf);
        }
        return true;
    });
    if (plan.leaves.size() == firstLeaf) {
        return;
    }
    RigidEvent planeEvent;
    planeEvent.kind = EventKind::Plane;
    planeEvent.which = planeIndex;
    planeEvent.first = static_cast<unsigned>(firstLeaf);
    planeEvent.count = static_cast<unsigned>(plan.leaves.size() - firstLeaf);
    // The deepest leaf at the stage's start gives the event's gap and its rate.
    double deepest = 0.0;
    for (unsigned l = 0; l < planeEvent.count; ++l) {
        const double g = valueOf(planeLeafGap(before, *plan.leaves[firstLeaf + l].node, scale, plane));
        if (l == 0 || g < deepest) {
            deepest = g;
            planeEvent.deepest = l;
        }
    }
    const SphereNode& node0 = *plan.leaves[firstLeaf + planeEvent.deepest].node;
    const RigidRate<Scalar> rate = freeRate(before, run.gravity, run.constants);
    const Eigen::Vector3d arm = value3(Vec3<Scalar>(leafCentre(before, node0, scale) - before.position));
    planeEvent.gap = deepest;
    planeEvent.gapRate = plane.normal.dot(value3(rate.position) + value3(rate.angle).cross(arm));
    bool anyImpulse = false;
    for (unsigned l = 0; l < planeEvent.count; ++l) {
        anyImpulse = anyImpulse || plan.leaves[firstLeaf + l].impulse;
    }
    Eigen::Matrix<double, 12, 1> rateGradient = Eigen::Matrix<double, 12, 1>::Zero();
    rateGradient.segment<3>(3) = plane.normal;
    rateGradient.segment<3>(9) = arm.cross(plane.normal);
    const double k = run.constants.regionSigmas;
    planeEvent.resets = anyImpulse;
    planeEvent.timed = anyImpulse && planeEvent.gapRate + k * spread(run.covariance, rateGradient) < 0.0;
    if (planeEvent.timed) {
        planeEvent.slot = claimSlot(plan);
    }
    plan.events.push_back(planeEvent);
}

// Replay, stage 2: the planned event's leaves act in turn, wrapped in its delay. `gap` (may
// be null) receives the deepest leaf's gap before the delay acts.
template <typename Scalar>
void replayPlaneEvent(RigidMotion<Scalar>& x, RigidEvent& event, const PlaneSurface<Scalar>& plane,
                      const RigidRun& run, RigidPlan& plan, Scalar* gap)
{
    if (gap != nullptr) {
        *gap = planeLeafGap(x, *plan.leaves[event.first + event.deepest].node, run.body.scale, plane);
    }
    const Scalar delay = input<Scalar>(0.0, event.slot);
    if (event.slot >= 0) {
        advance(x, freeRate(x, run.gravity, run.constants), delay);
    }
    for (unsigned l = 0; l < event.count; ++l) {
        contactPlaneLeaf(x, plan.leaves[event.first + l], false, plane, run);
    }
    if (event.slot >= 0) {
        advance(x, freeRate(x, run.gravity, run.constants), Scalar(-delay));
    }
}

// Stage 2: the planes, a walk of the sphere tree per plane, each leaf that reaches it pushing
// the body out and, while its contact point approaches, giving the plane's impulse. Planning
// walks the tree (and moves the state as it goes); replaying, the plan's plane events (from
// `first` on) act in turn.
template <typename Scalar>
void resolvePlanes(RigidMotion<Scalar>& x, const RigidRun& run, bool decide, std::size_t first, RigidPlan& plan,
                   Scalar* gaps)
{
    const RigidBodyModel& body = run.body;
    const std::vector<InifitePlane>& planes = *run.environment.planes;
    std::size_t nextPlane = first;
    for (unsigned planeIndex = 0; planeIndex < planes.size() && body.root != nullptr && body.inverseMass > 0.0;
         ++planeIndex) {
        const PlaneSurface<Scalar> plane = planeSurface<Scalar>(planes[planeIndex], body);
        if (decide) {
            planPlaneEvent(x, planeIndex, plane, run, plan);
            continue;
        }
        if (nextPlane >= plan.events.size() || plan.events[nextPlane].which != planeIndex) {
            continue;
        }
        const std::size_t eventIndex = nextPlane;
        ++nextPlane;
        replayPlaneEvent(x, plan.events[eventIndex], plane, run, plan, gaps != nullptr ? gaps + eventIndex : nullptr);
    }
}

// The contact geometry of a leaf pair on a pose: normal from A to B, point midway between
// the sphere surfaces, and the gap.
template <typename Scalar>
struct PairGeometry {
    Vec3<Scalar> normal;
    Vec3<Scalar> point;
    Scalar gap;
};

template <typename Scalar>
PairGeometry<Scalar> pairGeometry(const RigidMotion<Scalar>& pose, const LeafPair& pair, const RigidPartner& partner,
                                  float scale)
{
    const Vec3<Scalar> own = leafCentre(pose, *pair.own, scale);
    const Vec3<Scalar> other = constantVector<Scalar>(partnerCentre(partner, *pair.other));
    const double ownRadius = scale * pair.own->radius;
    const double otherRadius = partner.scale * pair.other->radius;
    const Vec3<Scalar> a = pair.ownIsA ? own : other;
    const Vec3<Scalar> b = pair.ownIsA ? other : own;
    const double radiusA = pair.ownIsA ? ownRadius : otherRadius;
    const double radiusB = pair.ownIsA ? otherRadius : ownRadius;
    Scalar distance;
    const Vec3<Scalar> normal = unitOrFixed(Vec3<Scalar>(b - a), distance);
    const Vec3<Scalar> point = eigen(physics::contactMidpoint(lanes(a), constant<Scalar>(radiusA), lanes(b),
                                                              constant<Scalar>(radiusB), lanes(normal)));
    return PairGeometry<Scalar>{normal, point, Scalar(distance - (radiusA + radiusB))};
}

// Planning, stage 3: a penalty event's ramp of the depth. The depth's spread over the
// component: it moves with the tracked leaf's centre along the normal, by δp and by
// δθ × (centre − origin).
template <typename Scalar>
void planPenaltyEvent(RigidEvent& event, const PairGeometry<Scalar>& g, const RigidMotion<Scalar>& detected,
                      const LeafPair& pair, const RigidRun& run, RigidPlan& plan)
{
    const Eigen::Vector3d n = value3(g.normal);
    const Eigen::Vector3d arm = value3(Vec3<Scalar>(leafCentre(detected, *pair.own, run.body.scale) - detected.position));
    Eigen::Matrix<double, 12, 1> gradient = Eigen::Matrix<double, 12, 1>::Zero();
    gradient.segment<3>(0) = n;
    gradient.segment<3>(6) = arm.cross(n);
    const double sigma = spread(run.covariance, gradient);
    event.ramp = rampFit(-valueOf(g.gap), sigma, 1.0);
    event.noise = event.ramp.residual;
    event.noiseSlot = event.noise > 0.0 ? claimSlot(plan) : -1;
}

// Stage 3's penalty law: the force on A of the depth's ramp at the leaf pair found at
// detection, added to the body's force and torque.
template <typename Scalar>
void resolvePenaltyEvent(const RigidMotion<Scalar>& x, const RigidMotion<Scalar>& detected, RigidEvent& event,
                         const RigidRun& run, bool decide, RigidPlan& plan, Vec3<Scalar>& force, Vec3<Scalar>& torque)
{
    const RigidBodyModel& body = run.body;
    const RigidPartner& partner = run.environment.partners[event.which];
    const LeafPair& pair = plan.pairs[event.first];
    const PairGeometry<Scalar> g = pairGeometry(detected, pair, partner, body.scale);
    const float stiffnessA = static_cast<float>(pair.ownIsA ? body.stiffness : partner.stiffness);
    const float stiffnessB = static_cast<float>(pair.ownIsA ? partner.stiffness : body.stiffness);
    const double stiffness = physics::harmonicStiffness(stiffnessA, stiffnessB);
    if (decide) {
        planPenaltyEvent(event, g, detected, pair, run, plan);
    }
    const Scalar depth = rampValue(event.ramp, Scalar(-g.gap)) + input<Scalar>(0.0, event.noiseSlot);
    const Vec3<Scalar> forceOnA = eigen(physics::penaltyForce(constant<Scalar>(stiffness), depth, lanes(g.normal)));
    const Vec3<Scalar> forceOnOwn = pair.ownIsA ? forceOnA : Vec3<Scalar>(-forceOnA);
    force += forceOnOwn;
    torque += cross(Vec3<Scalar>(g.point - x.position), forceOnOwn);
}

// Planning, stage 3: the impulse event's deepest leaf pair on the detection pose.
template <typename Scalar>
void findDeepestPair(RigidEvent& event, const RigidMotion<Scalar>& detected, const RigidPartner& partner,
                     float scale, const RigidPlan& plan)
{
    double deepest = 0.0;
    for (unsigned i = 0; i < event.count; ++i) {
        const double g = valueOf(pairGeometry(detected, plan.pairs[event.first + i], partner, scale).gap);
        if (i == 0 || g < deepest) {
            deepest = g;
            event.deepest = i;
        }
    }
}

// Planning, stage 3: the impulse event's gap and its rate ġ, the deepest pair's centres'
// relative speed along the normal under free motion, and whether its crossing instant is
// timed (before the impulses tell whether any acts).
template <typename Scalar>
void planEventTiming(RigidEvent& event, const RigidMotion<Scalar>& x, const RigidMotion<Scalar>& detected,
                     const PairGeometry<Scalar>& deepestGeometry, const LeafPair& deepestPair,
                     const RigidPartner& partner, const RigidRun& run)
{
    const RigidRate<Scalar> rate = freeRate(x, run.gravity, run.constants);
    const Eigen::Vector3d n = value3(deepestGeometry.normal);
    const Eigen::Vector3d arm =
        value3(Vec3<Scalar>(leafCentre(detected, *deepestPair.own, run.body.scale) - detected.position));
    const Eigen::Vector3d ownSpeed = value3(rate.position) + value3(rate.angle).cross(arm);
    const Eigen::Vector3d otherCentre = partnerCentre(partner, *deepestPair.other);
    const Eigen::Vector3d otherSpeed = partner.velocity + partner.angularVelocity.cross(otherCentre - partner.position);
    const double sign = deepestPair.ownIsA ? 1.0 : -1.0; // n points from A to B
    event.gap = valueOf(deepestGeometry.gap);
    event.gapRate = sign * n.dot(otherSpeed - ownSpeed);
    Eigen::Matrix<double, 12, 1> rateGradient = Eigen::Matrix<double, 12, 1>::Zero();
    rateGradient.segment<3>(3) = n;
    rateGradient.segment<3>(9) = arm.cross(n);
    event.timed = event.gapRate + run.constants.regionSigmas * spread(run.covariance, rateGradient) < 0.0;
}

// Planning, stage 3: whether leaf pair `index`'s impulse acts, and the ramp of its approach
// speed. The approach's spread over the component: with the tracked body's velocity and
// angular velocity, and, the spheres being round, with the position of its leaf.
template <typename Scalar>
void planPairImpulse(unsigned index, const RigidMotion<Scalar>& x, const PairGeometry<Scalar>& g,
                     const Vec3<Scalar>& ownArm, const Vec3<Scalar>& ownSpeed, const Vec3<Scalar>& otherSpeed,
                     const Scalar& approach, const RigidPartner& partner, const RigidRun& run, RigidPlan& plan)
{
    const float scale = run.body.scale;
    const LeafPair& pair = plan.pairs[index];
    const Eigen::Vector3d normal = value3(g.normal);
    const double sign = pair.ownIsA ? 1.0 : -1.0;
    const Eigen::Vector3d arm = value3(ownArm);
    const Eigen::Vector3d centreArm = value3(Vec3<Scalar>(leafCentre(x, *pair.own, scale) - x.position));
    const Eigen::Vector3d closing = sign * (value3(ownSpeed) - value3(otherSpeed));
    const double distance = valueOf(g.gap) + scale * pair.own->radius + partner.scale * pair.other->radius;
    const Eigen::Vector3d turn = -(closing - normal * normal.dot(closing)) / std::max(distance, 1e-9);
    Eigen::Matrix<double, 12, 1> gradient = Eigen::Matrix<double, 12, 1>::Zero();
    gradient.segment<3>(0) = turn;
    gradient.segment<3>(3) = sign * normal;
    gradient.segment<3>(6) = centreArm.cross(turn);
    gradient.segment<3>(9) = sign * arm.cross(normal);
    const double sigma = spread(run.covariance, gradient);
    plan.pairImpulse[index] = valueOf(approach) + run.constants.regionSigmas * sigma > 0.0 ? 1 : 0;
    plan.pairRamps[index] = rampFit(valueOf(approach), sigma, 1.0);
}

// Stage 3's impulse law: the partner's leaf pairs in order, each the impulse of its approach
// speed's ramp at its contact point, wrapped in the event's delay; the partner's velocities
// are the event's running copies. `gap` (may be null) receives the deepest pair's gap before
// the delay acts.
template <typename Scalar>
void resolveImpulseEvent(RigidMotion<Scalar>& x, const RigidMotion<Scalar>& detected, RigidEvent& event,
                         const RigidRun& run, bool decide, RigidPlan& plan, Scalar* gap)
{
    const RigidBodyModel& body = run.body;
    const RigidPartner& partner = run.environment.partners[event.which];
    Vec3<Scalar> partnerVelocity = constantVector<Scalar>(partner.velocity);
    Vec3<Scalar> partnerAngularVelocity = constantVector<Scalar>(partner.angularVelocity);
    if (decide) {
        findDeepestPair(event, detected, partner, body.scale, plan);
    }
    const LeafPair& deepestPair = plan.pairs[event.first + event.deepest];
    const PairGeometry<Scalar> deepestGeometry = pairGeometry(detected, deepestPair, partner, body.scale);
    if (gap != nullptr) {
        *gap = deepestGeometry.gap;
    }
    if (decide) {
        planEventTiming(event, x, detected, deepestGeometry, deepestPair, partner, run);
    }
    const Scalar delay = input<Scalar>(0.0, event.slot);
    if (event.slot >= 0) {
        advance(x, freeRate(x, run.gravity, run.constants), delay);
    }
    bool anyImpulse = false;
    for (unsigned i = 0; i < event.count; ++i) {
        const unsigned index = event.first + i;
        const LeafPair& pair = plan.pairs[index];
        RigidMotion<Scalar> pose = detected;
        if (event.slot >= 0) {
            advance(pose, freeRate(detected, run.gravity, run.constants), delay);
        }
        const PairGeometry<Scalar> g = pairGeometry(pose, pair, partner, body.scale);
        const Vec3<Scalar> ownArm = g.point - x.position;
        const Vec3<Scalar> otherArm = g.point - constantVector<Scalar>(partner.position);
        const Vec3<Scalar> ownSpeed =
            eigen(physics::pointVelocity(lanes(x.velocity), lanes(x.angularVelocity), lanes(ownArm)));
        const Vec3<Scalar> otherSpeed =
            eigen(physics::pointVelocity(lanes(partnerVelocity), lanes(partnerAngularVelocity), lanes(otherArm)));
        // The approach speed a = −vn, vn = (u_B − u_A) · n.
        const Scalar approach = pair.ownIsA ? dot(Vec3<Scalar>(ownSpeed - otherSpeed), g.normal)
                                            : dot(Vec3<Scalar>(otherSpeed - ownSpeed), g.normal);
        if (decide) {
            planPairImpulse(index, x, g, ownArm, ownSpeed, otherSpeed, approach, partner, run, plan);
        }
        if (plan.pairImpulse[index] == 0) {
            continue;
        }
        anyImpulse = true;
        applyPairImpulse(x, partnerVelocity, partnerAngularVelocity, body, partner, pair.ownIsA, g.normal, ownArm,
                         otherArm, rampValue(plan.pairRamps[index], approach));
    }
    if (decide) {
        event.resets = anyImpulse;
        event.timed = event.timed && anyImpulse;
        if (event.timed) {
            event.slot = claimSlot(plan);
        }
    }
    if (event.slot >= 0) {
        advance(x, freeRate(x, run.gravity, run.constants), Scalar(-delay));
    }
}

// Stage 4: the world's integration: the linear motion, then the angular part and the
// quaternion step with the world-frame inverse inertia refreshed from the orientation.
template <typename Scalar>
void integrateRigid(RigidMotion<Scalar>& x, const Vec3<Scalar>& force, const Vec3<Scalar>& torque,
                    const RigidBodyModel& body, const StepConstants& constants)
{
    integrateLinear(x.position, x.velocity, force, body.inverseMass, constants);
    physics::Quaternion<Scalar> orientation = lanesOf(x.orientation);
    physics::Vec3<Scalar> spin = lanes(x.angularVelocity);
    physics::angularStep(orientation, spin, lanes(torque), inverseInertiaAt(x.orientation, body.inverseInertiaBody),
                         constant<Scalar>(constants.dt), constant<Scalar>(constants.velocityFactor));
    x.orientation = quatOf(orientation);
    x.angularVelocity = eigen(spin);
}

} // namespace

template <typename Scalar>
RigidMotion<Scalar> runRigidStep(const RigidMotion<Scalar>& start, const RigidBodyModel& body,
                                 const RigidEnvironment& environment, const StepConstants& constants,
                                 const Matrix12d& covariance, bool decide, RigidPlan& plan, Scalar* gaps)
{
    const RigidRun run{body, environment, constants, covariance,
                       body.inverseMass > 0.0 ? constants.gravity : Eigen::Vector3d::Zero()};
    // 1. Contacts with rigid bodies, found on the pose at the start. The plane events are
    // appended after them while deciding, but act before them.
    if (decide) {
        startPlan(plan);
        if (environment.detector != nullptr && body.root != nullptr) {
            gatherRigidContacts(start, run, plan);
        }
    }
    const std::size_t rigidEvents = eventsBeforePlanes(plan.events);
    RigidMotion<Scalar> x = start;
    const RigidMotion<Scalar> detected = start; // the pose the contacts are found on

    // 2. The planes.
    resolvePlanes(x, run, decide, rigidEvents, plan, gaps);

    // 3. The contacts with rigid bodies, in report order, with the world-frame inverse
    // inertia refreshed from the current orientation.
    Vec3<Scalar> force = constantVector<Scalar>(Eigen::Vector3d::Zero());
    Vec3<Scalar> torque = constantVector<Scalar>(Eigen::Vector3d::Zero());
    for (std::size_t e = 0; e < rigidEvents; ++e) {
        RigidEvent& event = plan.events[e];
        if (event.kind == EventKind::Penalty) {
            resolvePenaltyEvent(x, detected, event, run, decide, plan, force, torque);
        } else {
            resolveImpulseEvent(x, detected, event, run, decide, plan, gaps != nullptr ? gaps + e : nullptr);
        }
    }

    // 4. The world's integration.
    integrateRigid(x, force, torque, body, constants);
    return x;
}

template <typename Scalar>
Eigen::Matrix<Scalar, 12, 1> rigidDeviation(const RigidMotion<Scalar>& state, const RigidMotion<double>& mean)
{
    Eigen::Matrix<Scalar, 12, 1> deviation;
    deviation.template segment<3>(0) = state.position - constantVector<Scalar>(mean.position);
    deviation.template segment<3>(3) = state.velocity - constantVector<Scalar>(mean.velocity);
    const QuatT<Scalar> inverse{constant<Scalar>(mean.orientation.w), constantVector<Scalar>(-mean.orientation.v)};
    QuatT<Scalar> relative = multiply(state.orientation, inverse);
    const double sign = valueOf(relative.w) < 0.0 ? -2.0 : 2.0;
    deviation.template segment<3>(6) = relative.v * sign;
    deviation.template segment<3>(9) = state.angularVelocity - constantVector<Scalar>(mean.angularVelocity);
    return deviation;
}

template RigidMotion<double> runRigidStep(const RigidMotion<double>&, const RigidBodyModel&, const RigidEnvironment&,
                                          const StepConstants&, const Matrix12d&, bool, RigidPlan&, double*);
template RigidMotion<RigidDual> runRigidStep(const RigidMotion<RigidDual>&, const RigidBodyModel&,
                                             const RigidEnvironment&, const StepConstants&, const Matrix12d&, bool,
                                             RigidPlan&, RigidDual*);
template RigidMotion<RigidStateDual> runRigidStep(const RigidMotion<RigidStateDual>&, const RigidBodyModel&,
                                                  const RigidEnvironment&, const StepConstants&, const Matrix12d&,
                                                  bool, RigidPlan&, RigidStateDual*);
template Eigen::Matrix<double, 12, 1> rigidDeviation(const RigidMotion<double>&, const RigidMotion<double>&);
template Eigen::Matrix<RigidDual, 12, 1> rigidDeviation(const RigidMotion<RigidDual>&, const RigidMotion<double>&);
template Eigen::Matrix<RigidStateDual, 12, 1> rigidDeviation(const RigidMotion<RigidStateDual>&,
                                                             const RigidMotion<double>&);

} // namespace mixture
} // namespace tvk
