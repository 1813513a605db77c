#pragma once

// What the batched stepper needs of an ensemble's template world, found once per ensemble:
// whether its plain step can be batched at all, and if so the constants of the step. Every
// member has the same bodies, geometries, planes and settings as the template; only the
// start differs. So the pairs of particles that the collision pipeline watches, and the
// order in which it reports them, are the template's; particles of inverse mass 0 that
// start at rest away from every plane never move (physics/ shows why the step leaves them
// as they are); and what a pair's contact law needs is known before the first step.
//
// The batched stepper covers particles with particles and planes, and rigid bodies in free
// flight and against planes. A world whose pipeline watches any other pair (two rigid
// bodies that can touch, say) is stepped member by member.
#include "batch/FixedObstacles.h"

#include "physics/Rotation.h"

#include <tvk/Physics.h>

#include <memory>
#include <string>
#include <vector>

namespace tvk {
namespace ensemble {
namespace batch {

/// A particle's constants, the same in every member.
struct ParticleConstants {
    float radius = 0.0f;      ///< m
    float inverseMass = 0.0f; ///< 1/kg
    bool falls = false;       ///< gravity reaches it
    /// Never moves while nothing non-finite reaches it: inverse mass 0, velocity exactly +0,
    /// no −0 and nothing non-finite in its position or force, out of every plane, and (for
    /// Penalty) too few stiff contacts to make its force overflow. The step would leave its
    /// state as it is; the stepper skips its planes and integration.
    bool fixed = false;
};

/// A pair of particles the pipeline watches, in the order it reports them, with the
/// constants of its contact law.
struct PairConstants {
    unsigned a = 0;            ///< particle A (the normal points from A to B)
    unsigned b = 0;            ///< particle B
    float radiusA = 0.0f;      ///< m
    float radiusB = 0.0f;      ///< m
    float inverseMassA = 0.0f; ///< 1/kg
    float inverseMassB = 0.0f; ///< 1/kg
    float stiffness = 0.0f;    ///< Penalty: physics::penaltyStiffness (N/m)
    float restitution = 0.0f;  ///< Impulse: physics::pairRestitution
};

/// A rigid body's constants, the same in every member.
struct RigidConstants {
    float inverseMass = 0.0f;        ///< 1/kg
    float restitution = 0.0f;        ///< against planes
    float scale = 1.0f;              ///< of its geometry
    bool falls = false;              ///< gravity reaches it
    physics::Mat3<float> inverseInertiaBody{}; ///< 1/(kg·m²)
    /// The root of the sphere tree that the plane check walks, null where planes leave the
    /// body alone (inverse mass not positive, or no tree).
    const SphereNode* planeTree = nullptr;
};

struct BatchPlan {
    ResolveMethod law = ResolveMethod::Penalty; ///< Penalty or Impulse
    float dt = 0.0f;                            ///< s
    float dampingFactor = 1.0f;                 ///< physics::dampingFactor of the step
    physics::Vec3<float> gravity{0.0f, 0.0f, 0.0f}; ///< m/s²
    std::vector<ParticleConstants> particles;   ///< by particle index
    /// Watched pairs in report order; pairs of two fixed particles are left out, since
    /// their contacts change nothing.
    std::vector<PairConstants> pairs;
    std::vector<RigidConstants> rigidBodies;    ///< by rigid body index
    std::vector<InifitePlane> planes;
    /// The most nodes of a rigid body's sphere tree: no walk of one keeps more pending.
    std::size_t largestTree = 0;
    /// The fixed partners of moving particles, gathered for the broad phase.
    FixedObstacles obstacles;
};

/// The plan of `world` stepped `dt` at a time with its own resolve method (Penalty or
/// Impulse), or, when its step cannot be batched, no plan and the reason in `whyNot`.
/// `drawn` says per body slot (particles in index order, then rigid bodies) whether the
/// members' starts differ from the template's there. `world` is only read.
std::shared_ptr<const BatchPlan> planBatches(const Physics& world, float dt, const std::vector<bool>& drawn,
                                             std::string& whyNot);

} // namespace batch
} // namespace ensemble
} // namespace tvk
