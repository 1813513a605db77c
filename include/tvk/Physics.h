#pragma once

// The physics world and everything a host needs to drive it: the body records, the
// settings and enumerations, and the collision library's types that appear in them.
#include <tvk/Assert.h>
#include <tvk/BodyRecords.h>
#include <tvk/ContactCallbacks.h>
#include <tvk/Export.h>
#include <tvk/MathTypes.h>
#include <tvk/Settings.h>
#include <tvk/SpreadCovariance.h>
#include <tvk/StateFault.h>
#include <tvk/Tolvek.h>

#include <memory>
#include <optional>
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
///
/// Arguments that no operation can use (a radius or σ below zero, a number that is not
/// finite) are refused with std::invalid_argument naming the argument and its value. An
/// operation that throws, for that or another reason, leaves the world as it was. Indices
/// stay the host's responsibility (checked by TVK_ASSERT in debug builds).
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

    /// Appends a particle of radius `r` (m) and unit density; returns its index. `r` must be
    /// finite and positive, and large enough that the mass has a finite inverse in single
    /// precision.
    unsigned addParticle(float r, bool collidable);
    /// Appends a rigid body on `geometry` (borrowed: it must outlive the world's use of
    /// it), with mass properties from the inertia model `model`; `registerPairs` watches it
    /// against every rigid body that is already collidable. Returns its index. `geometry`
    /// must not be null, and a body made collidable needs a geometry with a sphere tree.
    unsigned addRigidBody(TvkGeometry* geometry, InertiaTensor model, bool collidable,
                          bool registerPairs);
    /// Appends a copy of `plane`; returns its index.
    unsigned addInfinitePlane(const InifitePlane& plane);
    /// Swap-with-last removals. A removed body's pipeline object is removed with it, and
    /// its collision id goes to the next body made collidable; a removed rigid body's
    /// pairJacobians entries go too, and those of the body moved into its slot follow it.
    /// The same holds for the detected contacts: the removed body's are dropped and the
    /// moved body's name its new index.
    void removeParticle(unsigned index);
    void removeRigidBody(unsigned index);
    void removeInfinitePlane(unsigned index);
    /// Makes every body that is not collidable collidable: particles first, then rigid
    /// bodies (watched against all other rigid bodies), each kind in index order. Throws
    /// std::runtime_error, registering none, when such a rigid body's geometry has no
    /// sphere tree.
    void registerNew();

    // --- Accessors: references into the world, valid until the next add or remove ----
    //
    // Each comes in two forms: a reference to change the world through, and a const one
    // (or a copy of a setting) for code that only reads it.

    ParticleState& getParticleState() { return particleState; }
    const ParticleState& getParticleState() const { return particleState; }
    RigidBodyState& getRigidBodySate() { return rigidBodyState; }
    const RigidBodyState& getRigidBodySate() const { return rigidBodyState; }
    std::vector<ContactPoint>& getRigidBodyContacts() { return rigidBodyContacts; }
    const std::vector<ContactPoint>& getRigidBodyContacts() const { return rigidBodyContacts; }
    /// The particle–particle contacts of the latest step (read-only).
    const std::vector<ContactPoint>& getParticleContacts() const { return particleContacts; }
    std::vector<CollisionState>& getCollisionStates() { return collisionStates; }
    const std::vector<CollisionState>& getCollisionStates() const { return collisionStates; }
    /// The infinite planes in index order. A plane's point and normal may be changed through
    /// the reference; planes are added and removed through addInfinitePlane and
    /// removeInfinitePlane.
    std::vector<InifitePlane>& getInfinitePlanes() { return planes; }
    const std::vector<InifitePlane>& getInfinitePlanes() const { return planes; }
    CollisionPipeline* getCollisionPipeline() { return collisionPipeline.get(); }
    const CollisionPipeline* getCollisionPipeline() const { return collisionPipeline.get(); }
    /// Fraction of velocity lost per second (default 0.7).
    float& getDamping() { return damping; }
    float getDamping() const { return damping; }
    /// Gravitational acceleration, world frame (m/s², default (0, −9.81, 0)).
    Vector3& getGravity() { return gravity; }
    const Vector3& getGravity() const { return gravity; }
    ResolveMethod& getResolveMethod() { return resolveMethod; }
    ResolveMethod getResolveMethod() const { return resolveMethod; }
    UTParam& getUTParam() { return utParam; }
    const UTParam& getUTParam() const { return utParam; }
    /// Gravity acts only while this is true (default false).
    bool& isGravityActive() { return gravityActive; }
    bool isGravityActive() const { return gravityActive; }
    /// Whether the linearised global step prints its input, output and Jacobian on
    /// standard output (default true).
    bool& isLinearizedPrintActive() { return linearizedPrintActive; }
    bool isLinearizedPrintActive() const { return linearizedPrintActive; }
    /// The geometries this world keeps alive: those of a loaded world (loadWorld(),
    /// <tvk/WorldFile.h>). Copies of the world share them. Empty for a world built by
    /// addRigidBody, whose geometries the host keeps.
    const std::vector<std::shared_ptr<TvkGeometry>>& getOwnedGeometries() const { return ownedGeometries; }

    // --- Stepping --------------------------------------------------------------------

    /// Advances the world by `dt` seconds with the step that resolveMethod selects.
    ///
    /// Throws std::invalid_argument, before anything changes, when `dt` is negative or not
    /// finite, damping lies outside [0, 1] or gravity is not finite, and under the
    /// unscented step when UTParam::dimension is not 12, lambda or a weight is not finite,
    /// or dimension + lambda is not positive.
    ///
    /// The unscented step (UnscentedPenalty, UnscentedImpulse) carries every rigid body's
    /// stateCovariance; a world without rigid bodies carries the joint state of its first
    /// two particles only (further particles take part in the step but keep their
    /// covariance). It throws std::runtime_error when a carried covariance is not positive
    /// semi-definite (more precisely, when (dimension + lambda) · covariance + 10⁻⁵ · I is
    /// not positive definite), and when the runs leave a rigid body's orientation not
    /// finite (an angular velocity that is not finite, say). The world, step counters and
    /// contact lists included, and the debug store are then as before the call.
    ///
    /// Debug builds check after every step that every body's motion state and covariance
    /// records are finite (TVK_ASSERT; the failure names the body and the field).
    void update(float dt);
    /// Zeroes every force and torque accumulator and every spreadAngle.
    void clearForces();
    /// Empties both contact lists.
    void clearContacts();
    /// Semi-implicit Euler step of all bodies, with gravity and damping, and the
    /// propagation of their covariances that resolveMethod requires. Checks `dt`, damping
    /// and gravity as update() does.
    void integrate(float dt);
    /// Refreshes the world-frame inverse inertia of every rigid body and resolves this
    /// step's contacts (particles first, then rigid bodies) with resolveMethod's response.
    void resolveCollision();

    // --- Collision detection -----------------------------------------------------------

    /// One detection pass without response: poses to the pipeline, pipeline, planes; both
    /// step counters rise. Does not clear the contact lists.
    void checkCollision();
    /// Pushes particles and movable rigid bodies out of the infinite planes and bounces them.
    /// A rigid body whose geometry has no sphere tree (possible while it is not collidable)
    /// has no shape to push: planes leave it alone.
    void checkCollisionPlane();
    /// Switch a rigid body's collision on or off.
    void activateCollision(unsigned index);
    void deactivateCollision(unsigned index);
    /// Watches one more pair of collidable rigid bodies `a`, `b` with the host's settings.
    void addRigidBodyCallback(unsigned a, unsigned b, AlgoE algorithm, LevelOfDetectionE level,
                              bool flag);

    // --- Collision probabilities (the body's position ~ N(position, σ² I), σ = positionUncertainty)
    //
    // Each returns a finite probability for every finite σ ≥ 0 and finite region; a σ whose
    // square underflows single precision counts as σ = 0. A σ below zero or not finite, a
    // box corner or sphere centre that is not finite, and a sphere radius below zero or not
    // finite throw std::invalid_argument.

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

    // --- Checking ------------------------------------------------------------------------

    /// The first body, particles first and each kind in index order, whose motion state
    /// (position, velocity, force, orientation, angular velocity, torque) is not finite,
    /// whose positionUncertainty is below zero or not finite, or one of whose covariance
    /// records is not finite, has a negative variance on its diagonal, or is not symmetric
    /// (beyond 10⁻⁹ of its largest entry); nothing when every body is sound. Reads only;
    /// costs one pass over the bodies.
    std::optional<StateFault> validate() const;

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
    friend struct WorldCodec; // saves and loads worlds (src/io/)

    std::vector<std::shared_ptr<TvkGeometry>> ownedGeometries;

    void connectCallbacks(const Physics* previousOwner) noexcept;
    void removeCollisionId(std::vector<unsigned>& ids, unsigned index);
};

} // namespace tvk
