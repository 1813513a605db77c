#pragma once

// Members of one template world stepped in lock-step, one member per lane of a batch of
// floats B: the plain step (Physics::update) of every member at once, with each lane doing
// the scalar step's arithmetic in the scalar step's order, so that every member's state is
// the same bits as its world stepped alone. The state is laid out as structure of arrays:
// per particle, its position, velocity and force as three batches each; per rigid body, its
// motion (physics::RigidMotion), force and torque likewise.
//
// A step: the contacts of the watched pairs from the positions at its start (a pair that
// touches in some lanes is a contact in those lanes only, a pair that touches in none is
// passed over), the planes (particles, then rigid bodies, whose sphere trees are walked with
// lanes), the rigid bodies' world inverse inertia, the contacts in the pipeline's report
// order, the integration. Fixed particles (BatchPlan) are left out of the planes and the
// integration until an infinite impulse reaches them in some lane; from then on they are
// stepped like the rest.
#include "batch/BatchPlan.h"

#include "physics/Lanes.h"
#include "physics/SphereTreeWalk.h"

#include <cstddef>
#include <vector>

namespace tvk {
namespace ensemble {
namespace batch {

template <typename B>
class BatchStepper {
public:
    /// Members per batch.
    static std::size_t width();

    /// A stepper of the members of `plan`'s template; keeps a reference to `plan`.
    explicit BatchStepper(const BatchPlan& plan);

    /// Starts a new set of members: every lane's state is loaded next.
    void begin();

    /// Puts a member's start into lane `lane`: every body's motion, force and torque from
    /// `particles` and `rigidBodies` (the template's records, with the member's draw).
    void load(std::size_t lane, const std::vector<Particle>& particles, const std::vector<RigidBody>& rigidBodies);

    /// One step of every lane.
    void step();

    /// Writes lane `lane`'s motion into `particles` and `rigidBodies`, which hold the
    /// template's records (a member's start, or an earlier store of any lane): the position
    /// and velocity of every particle that may have moved, and every rigid body's motion and
    /// world inverse inertia. The accumulators are left as they are: those of the start
    /// before the first step, and zero after it (clearAccumulators).
    void store(std::size_t lane, std::vector<Particle>& particles, std::vector<RigidBody>& rigidBodies) const;

    /// Whether every lane's motion is finite, as debug builds of the plain step assert after
    /// every step.
    bool finite() const;

    /// Zeroes the force, torque and spread-angle accumulators of records that hold a
    /// member's start, as the first step does.
    static void clearAccumulators(std::vector<Particle>& particles, std::vector<RigidBody>& rigidBodies);

private:
    using Vec3B = physics::Vec3<B>;
    using Mask = physics::MaskOf<B>;

    // A pair that touches in some lane this step.
    struct Contact {
        std::size_t pair; // index into plan_.pairs
        Mask touches;
        Vec3B normal;
        B depth;
    };

    void setMoving(unsigned particle);
    void findContacts();
    void collideWithPlanes();
    void refreshWorldInertia();
    void resolveContacts();
    void integrate();

    const BatchPlan& plan_;
    std::vector<Vec3B> position_;
    std::vector<Vec3B> velocity_;
    std::vector<Vec3B> force_;
    std::vector<Vec3B> planePoint_;
    std::vector<Vec3B> planeNormal_;
    std::vector<char> moving_;         // per particle: taken through planes and integration
    std::vector<unsigned> movingList_; // the particles with moving_ set, in index order
    std::vector<physics::RigidMotion<B>> rigidMotion_;
    std::vector<Vec3B> rigidForce_;
    std::vector<Vec3B> torque_;
    physics::PendingNodes<Mask> pending_; // stack of the sphere-tree walks
    std::vector<Contact> contacts_;
    std::vector<char> tested_;        // per pair: tested in this step (FixedObstacles)
    std::vector<unsigned> obstacles_; // pending nodes of the obstacle trees
    bool stepped_ = false; // a step has cleared the start's forces
};

} // namespace batch
} // namespace ensemble
} // namespace tvk
