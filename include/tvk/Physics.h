#pragma once

// The physics world and everything a host needs to drive it: the body records, the
// settings and enumerations, and the collision library's types that appear in them.
#include <tvk/Assert.h>
#include <tvk/BodyRecords.h>
#include <tvk/ContactCallbacks.h>
#include <tvk/Export.h>
#include <tvk/MathTypes.h>
#include <tvk/Settings.h>
#include <tvk/Tolvek.h>

#include <memory>
#include <vector>

namespace tvk {

/// A simulated world of particles, rigid bodies and infinite planes, whose bodies carry
/// covariances of their state that the world propagates through contacts.
///
/// A host adds bodies, edits any record through the reference accessors, and calls
/// update(dt) once per step. Body indices are positions in the body vectors; removing a
/// body moves the last one into its slot. A world is used by one thread at a time;
/// different worlds may be used at the same time on different threads
/// (docs/Conventions.md says exactly what may run concurrently).
class TVK_API Physics {
public:
    /// An empty world with the default settings and a collision pipeline of its own.
    Physics();
    /// A world that steps exactly as `other` does: the same bodies, planes, settings,
    /// unscented parameters and collision states, and a pipeline of its own in which every
    /// body that is collidable in `other` is collidable under the same collision id, with
    /// the same watched pairs (with their settings) and the same bodies switched off. Only
    /// the contact lists start empty: they belong to one step. Geometry pointers are shared
    /// with `other`.
    Physics(const Physics& other);
    /// Takes over everything of `other`, its pipeline included. `other` is left without a
    /// pipeline: it may only be assigned to or destroyed.
    Physics(Physics&& other) noexcept;
    /// Makes this world a copy of `other`, as the copy constructor does (so this world's
    /// contact lists are emptied). When copying throws, this world is unchanged.
    Physics& operator=(const Physics& other);
    /// Takes over everything of `other`, as the move constructor does.
    Physics& operator=(Physics&& other) noexcept;
    ~Physics();

    // --- Bodies and planes ---------------------------------------------------------

    /// Appends a particle of radius `r` (m) and unit density; returns its index.
    unsigned addParticle(float r, bool collidable);
    /// Appends a rigid body on `geometry` (borrowed: it must outlive the world's use of
    /// it), with mass properties from the inertia model `model`; `registerPairs` watches it
    /// against every rigid body that is already collidable. Returns its index.
    unsigned addRigidBody(TvkGeometry* geometry, InertiaTensor model, bool collidable,
                          bool registerPairs);
    /// Appends a copy of `plane`; returns its index.
    unsigned addInfinitePlane(const InifitePlane& plane);
    /// Swap-with-last removals. A removed body's pipeline object is removed with it, and
    /// its collision id goes to the next body made collidable; a removed rigid body's
    /// pairJacobians entries go too, and those of the body moved into its slot follow it.
    /// Contact lists are not touched.
    void removeParticle(unsigned index);
    void removeRigidBody(unsigned index);
    void removeInfinitePlane(unsigned index);
    /// Makes every body that is not collidable collidable: particles first, then rigid
    /// bodies (watched against all other rigid bodies), each kind in index order.
    void registerNew();

    // --- Accessors: references into the world, valid until the next add or remove ----

    ParticleState& getParticleState() { return particleState; }
    RigidBodyState& getRigidBodySate() { return rigidBodyState; }
    std::vector<ContactPoint>& getRigidBodyContacts() { return rigidBodyContacts; }
    std::vector<CollisionState>& getCollisionStates() { return collisionStates; }
    CollisionPipeline* getCollisionPipeline() { return collisionPipeline.get(); }
    /// Fraction of velocity lost per second (default 0.7).
    float& getDamping() { return damping; }
    /// Gravitational acceleration, world frame (m/s², default (0, −9.81, 0)).
    Vector3& getGravity() { return gravity; }
    ResolveMethod& getResolveMethod() { return resolveMethod; }
    UTParam& getUTParam() { return utParam; }
    /// Gravity acts only while this is true (default false).
    bool& isGravityActive() { return gravityActive; }
    /// Whether the linearised global step prints its input, output and Jacobian on
    /// standard output (default true).
    bool& isLinearizedPrintActive() { return linearizedPrintActive; }

    // --- Stepping --------------------------------------------------------------------

    /// Advances the world by `dt` seconds with the step that resolveMethod selects.
    ///
    /// The unscented step (UnscentedPenalty, UnscentedImpulse) carries every rigid body's
    /// stateCovariance; a world without rigid bodies carries the joint state of its first
    /// two particles only (further particles take part in the step but keep their
    /// covariance). It throws std::invalid_argument when UTParam::dimension is not 12 and
    /// std::runtime_error when a carried covariance is not positive semi-definite (more
    /// precisely, when (dimension + lambda) · covariance + 10⁻⁵ · I is not positive
    /// definite); nothing but the stored time step has changed then.
    void update(float dt);
    /// Zeroes every force and torque accumulator and every spreadAngle.
    void clearForces();
    /// Empties both contact lists.
    void clearContacts();
    /// Semi-implicit Euler step of all bodies, with gravity and damping, and the
    /// propagation of their covariances that resolveMethod requires.
    void integrate(float dt);
    /// Refreshes the world-frame inverse inertia of every rigid body and resolves this
    /// step's contacts (particles first, then rigid bodies) with resolveMethod's response.
    void resolveCollision();

    // --- Collision detection -----------------------------------------------------------

    /// One detection pass without response: poses to the pipeline, pipeline, planes; both
    /// step counters rise. Does not clear the contact lists.
    void checkCollision();
    /// Pushes particles and movable rigid bodies out of the infinite planes and bounces them.
    void checkCollisionPlane();
    /// Switch a rigid body's collision on or off.
    void activateCollision(unsigned index);
    void deactivateCollision(unsigned index);
    /// Watches one more pair of collidable rigid bodies `a`, `b` with the host's settings.
    void addRigidBodyCallback(unsigned a, unsigned b, AlgoE algorithm, LevelOfDetectionE level,
                              bool flag);

    // --- Collision probabilities (the body's position ~ N(position, σ² I), σ = positionUncertainty)

    float particleCollisionProbabilityAABB(unsigned index, const Vector3& boxMin,
                                           const Vector3& boxMax);
    float particleCollisionProbabilitySphere(unsigned index, const Vector3& sphereCenter,
                                             float sphereRadius);
    float rigidBodyCollisionProbabilityAABB(unsigned index, const Vector3& boxMin,
                                            const Vector3& boxMax);
    float rigidBodyCollisionProbabilitySphere(unsigned index, const Vector3& sphereCenter,
                                              float sphereRadius);

    /// Empties the debug boxes and the four line lists of the debug info (flags stay).
    void clearPhysicsDebug();

protected:
    // Inertia models, run by addRigidBody for the body just appended.
    void computeInertiaTensorBoundingBox(const TvkGeometry& geometry, unsigned index);
    void computeInertiaTensorTriangleMesh(const TvkGeometry& geometry, unsigned index);
    void computeInertiaTensorSpherePacking(const TvkGeometry& geometry, unsigned index);

    // Collision pipeline set-up.
    void createCollisionPipeline();
    void makeCollidableParticle(unsigned index);
    void makeCollidableRigidBody(unsigned index, bool registerPairs);

    /// Hands every body's pose to the pipeline.
    void move();

    // The uncertain whole-world steps.
    void updateParticleUncertainLinGlobal(float dt);
    void updateUnscentedTransform(float dt);

    ParticleState particleState;
    RigidBodyState rigidBodyState;
    std::vector<ContactPoint> particleContacts;  ///< Particle–particle contacts of this step
    std::vector<ContactPoint> rigidBodyContacts; ///< Rigid-body contacts of this step
    RigidBodyCallback rigidBodyCallback;
    ParticleCallback particleCallback;
    std::vector<InifitePlane> planes;
    std::vector<CollisionState> collisionStates;
    ResolveMethod resolveMethod = ResolveMethod::Penalty;
    UTParam utParam;
    Vector3 gravity = Vector3(0.0f, -9.81f, 0.0f);
    float damping = 0.7f;
    bool gravityActive = false;
    std::shared_ptr<CollisionPipeline> collisionPipeline;

    bool linearizedPrintActive = true;
    /// Body index of each pipeline object id, all ones where the object belongs to no
    /// body (never made collidable here, or removed). The callbacks read it.
    std::vector<unsigned> collisionObjectBodies;
    int particleCallbackGroup = -1;  ///< Pipeline group of the collidable particles
    int rigidBodyCallbackGroup = -1; ///< Pipeline group of the collidable rigid bodies

private:
    void connectCallbacks(const Physics* previousOwner) noexcept;
    void removeCollisionId(std::vector<unsigned>& ids, unsigned index);
};

} // namespace tvk
