#include "batch/BatchPlan.h"

#include "Messages.h"

#include "physics/LinearMotion.h"
#include "physics/ParticleLaws.h"
#include "physics/PlaneContact.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tvk {
namespace ensemble {
namespace batch {
namespace {

// A copy of the template whose particle contacts can be read.
class ContactProbe : public Physics {
public:
    explicit ContactProbe(const Physics& world) : Physics(world) {}

    // The pairs the pipeline reports when every pair of particles touches (all at the
    // origin), in report order: the watched pairs whose callback is the particles', whose
    // objects are active, in the order in which every step reports them.
    std::vector<ContactPoint> reportedPairs()
    {
        for (Particle& particle : getParticleState().particles) {
            particle.position = Vector3(0.0f);
        }
        clearContacts();
        checkCollision();
        return particleContacts;
    }
};

std::size_t nodeCount(const SphereNode* node)
{
    if (node == nullptr) {
        return 0;
    }
    std::size_t count = 1;
    for (const SphereNode* child : node->children) {
        count += nodeCount(child);
    }
    return count;
}

bool isPositiveZero(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0u;
}

bool isNegativeZero(float value)
{
    return value == 0.0f && !isPositiveZero(value);
}

bool isFinite(const Vector3& v)
{
    return std::isfinite(v.getX()) && std::isfinite(v.getY()) && std::isfinite(v.getZ());
}

// Whether the pipeline's sphere of a particle is its centre and radius unchanged: the
// radius is a positive float whose square is a normal float (the pipeline scales its unit
// sphere by √(r²), which is r exactly then).
bool hasExactSphere(float radius)
{
    const float square = radius * radius;
    return radius > 0.0f && square >= FLT_MIN && square <= FLT_MAX;
}

// A particle of inverse mass 0 at rest, out of every plane, with a finite force: the step
// leaves it as it is as long as its force stays finite (Penalty contacts add to it) and the
// impulses it receives are finite (the stepper watches for that).
bool startsFixed(const Particle& particle, const std::vector<InifitePlane>& planes)
{
    if (!(particle.inverseMass == 0.0f) || !isFinite(particle.position) || !isFinite(particle.force)) {
        return false;
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (!isPositiveZero(particle.velocity.getElem(axis)) || isNegativeZero(particle.position.getElem(axis))) {
            return false;
        }
    }
    for (const InifitePlane& plane : planes) {
        const float s = physics::signedDistance(physics::vec3(particle.position), physics::vec3(plane.point),
                                                physics::vec3(plane.normal));
        if (s < particle.radius || !(s == s)) {
            return false;
        }
    }
    return true;
}

// Every body's constants; `drawn` per body slot, as planBatches() takes it.
void addBodies(Physics& world, const std::vector<bool>& drawn, BatchPlan& plan)
{
    const std::vector<Particle>& particles = world.getParticleState().particles;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const Particle& particle = particles[i];
        ParticleConstants constants;
        constants.radius = particle.radius;
        constants.inverseMass = particle.inverseMass;
        constants.falls = physics::fallsUnderGravity(world.isGravityActive(), particle.inverseMass);
        constants.fixed = !drawn[i] && startsFixed(particle, plan.planes);
        plan.particles.push_back(constants);
    }
    const RigidBodyState& rigidState = world.getRigidBodySate();
    for (std::size_t i = 0; i < rigidState.bodies.size(); ++i) {
        const RigidBody& body = rigidState.bodies[i];
        RigidConstants constants;
        constants.inverseMass = body.inverseMass;
        constants.restitution = body.restitution;
        constants.scale = body.scale;
        constants.falls = physics::fallsUnderGravity(world.isGravityActive(), body.inverseMass);
        constants.inverseInertiaBody = physics::mat3(body.inverseInertiaBody);
        const TvkGeometry* geometry = rigidState.geometries[i];
        const ExtraData_SphereTree* tree = geometry != nullptr ? geometry->getSphereTree() : nullptr;
        if (body.inverseMass > 0.0f && tree != nullptr) {
            constants.planeTree = tree->getRoot();
        }
        if (tree != nullptr) {
            plan.largestTree = std::max(plan.largestTree, nodeCount(tree->getRoot()));
        }
        plan.rigidBodies.push_back(constants);
    }
}

// The constants of the pairs of `reported` (the probe's contacts, in report order), the
// pairs of two fixed particles left out. Under Penalty a fixed particle whose contacts could
// make its force overflow is not fixed. False, with the reason, where a particle of a pair
// collides with a sphere that the pipeline rounds.
bool addPairs(const std::vector<Particle>& particles, const std::vector<ContactPoint>& reported, BatchPlan& plan,
              std::string& whyNot)
{
    // Per particle: the largest force its Penalty contacts could add up to (N), in double.
    std::vector<double> forceBound(particles.size(), 0.0);
    std::vector<PairConstants> pairs;
    for (const ContactPoint& contact : reported) {
        const Particle& a = particles[contact.bodyA];
        const Particle& b = particles[contact.bodyB];
        for (const unsigned index : {contact.bodyA, contact.bodyB}) {
            if (!hasExactSphere(particles[index].radius)) {
                whyNot = "particle " + std::to_string(index) + " collides with a radius of " +
                         number(particles[index].radius) + " m, which the pipeline's sphere rounds";
                return false;
            }
        }
        PairConstants pair;
        pair.a = contact.bodyA;
        pair.b = contact.bodyB;
        pair.radiusA = a.radius;
        pair.radiusB = b.radius;
        pair.inverseMassA = a.inverseMass;
        pair.inverseMassB = b.inverseMass;
        pair.stiffness = physics::penaltyStiffness(a.stiffness, b.stiffness);
        pair.restitution = physics::pairRestitution(a.restitution, b.restitution);
        // A contact is at most rA + rB deep.
        const double bound = std::fabs(static_cast<double>(pair.stiffness)) *
                             (static_cast<double>(a.radius) + static_cast<double>(b.radius));
        forceBound[pair.a] += bound;
        forceBound[pair.b] += bound;
        pairs.push_back(pair);
    }
    if (plan.law == ResolveMethod::Penalty) {
        for (std::size_t i = 0; i < particles.size(); ++i) {
            const Vector3& force = particles[i].force;
            const double start = std::fabs(double{force.getX()}) + std::fabs(double{force.getY()}) +
                                 std::fabs(double{force.getZ()});
            if (!(2.0 * (start + forceBound[i]) < static_cast<double>(FLT_MAX))) {
                plan.particles[i].fixed = false;
            }
        }
    }
    for (const PairConstants& pair : pairs) {
        if (!(plan.particles[pair.a].fixed && plan.particles[pair.b].fixed)) {
            plan.pairs.push_back(pair);
        }
    }
    return true;
}

} // namespace

std::shared_ptr<const BatchPlan> planBatches(const Physics& world, float dt, const std::vector<bool>& drawn,
                                             std::string& whyNot)
{
    // The world's accessors are not const; it is only read here.
    Physics& source = const_cast<Physics&>(world);
    const ResolveMethod law = source.getResolveMethod();
    if (law != ResolveMethod::Penalty && law != ResolveMethod::Impulse) {
        whyNot = "the resolve method is neither Penalty nor Impulse";
        return nullptr;
    }

    auto plan = std::make_shared<BatchPlan>();
    plan->law = law;
    plan->dt = dt;
    plan->dampingFactor = physics::dampingFactor(source.getDamping(), dt);
    plan->gravity = physics::vec3(source.getGravity());
    plan->planes = source.getInfinitePlanes();
    addBodies(source, drawn, *plan);

    // Every pair the pipeline watches must be a pair of particles that it reports to the
    // particles' callback: the batched stepper has no rigid-body contacts.
    ContactProbe probe(world);
    const std::vector<ContactPoint> reported = probe.reportedPairs();
    if (source.getCollisionPipeline()->getWatchedPairCount() != reported.size()) {
        whyNot = plan->rigidBodies.empty()
                     ? "the collision pipeline watches pairs that it does not report as particle contacts"
                     : "the collision pipeline watches pairs of rigid bodies, whose contacts the batched "
                       "stepper does not resolve";
        return nullptr;
    }
    const std::vector<Particle>& particles = source.getParticleState().particles;
    if (!addPairs(particles, reported, *plan, whyNot)) {
        return nullptr;
    }
    plan->obstacles = gatherFixedObstacles(*plan, particles);
    return plan;
}

} // namespace batch
} // namespace ensemble
} // namespace tvk
