/*
 * Copies every record a PhysicsProbe world holds at construction, then checks field by field that
 * the world still carries exactly those bits. A test takes a snapshot before a call that throws
 * and asserts sameAs afterwards. sameAs walks particles, rigid bodies, pair Jacobians, contacts,
 * planes, collision states and world settings in a fixed order through a Comparison, which keeps a
 * location label and the message of the first mismatch only. Floating-point fields are compared by
 * their bytes, so a NaN matches a NaN with the same bits while 0 and -0 differ. It takes
 * PhysicsProbe because it reads members that class makes public, such as particleContacts and
 * planes.
 */
#pragma once

// Everything a world holds, copied, and a bit-for-bit comparison with a world later: the
// check that a call which throws has changed nothing. NaNs compare equal to themselves.
#include "support/PhysicsProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace tvk::test {

class WorldSnapshot {
public:
    // Each member is a value of its own type built from the world's current record, so later
    // changes to the world leave the snapshot as it was; geometry pointers are kept as pointers.
    explicit WorldSnapshot(PhysicsProbe& world)
        : particles_(world.getParticleState()),
          bodies_(world.getRigidBodySate()),
          particleContacts_(world.particleContacts),
          rigidBodyContacts_(world.rigidBodyContacts),
          planes_(world.planes),
          collisionStates_(world.getCollisionStates()),
          objectBodies_(world.collisionObjectBodies),
          resolveMethod_(world.getResolveMethod()),
          utParam_(world.getUTParam()),
          gravity_(world.getGravity()),
          damping_(world.getDamping()),
          gravityActive_(world.isGravityActive()),
          printActive_(world.isLinearizedPrintActive())
    {
    }

    /// Success when every record of `world` has the bits it had when the snapshot was
    /// taken; otherwise the first field that differs.
    testing::AssertionResult sameAs(PhysicsProbe& world) const
    {
        // Comparison keeps running after a mismatch, but only the first failure is stored, and the
        // indexed loops stop as soon as ok turns false.
        Comparison c;
        const ParticleState& p = world.getParticleState();
        // Counts are checked before the loop, so when they differ ok is already false and the loop
        // never indexes past the end of the snapshot's shorter vector.
        c.count("particles", particles_.particles.size(), p.particles.size());
        for (std::size_t i = 0; c.ok && i < p.particles.size(); ++i) {
            c.at("particle", i);
            c.sameCommonFields(particles_.particles[i], p.particles[i]);
            c.same("radius", particles_.particles[i].radius, p.particles[i].radius);
        }
        // Index 0 only labels the group, so a mismatch here reads as "particle state 0: stepCount
        // changed".
        c.at("particle state", 0);
        c.same("collisionIds", particles_.collisionIds, p.collisionIds);
        c.same("stepCount", particles_.stepCount, p.stepCount);
        c.same("timeStep", particles_.timeStep, p.timeStep);
        c.same("globalCovariance", particles_.globalCovariance, p.globalCovariance);
        c.same("globalCovarianceBlocks", particles_.globalCovarianceBlocks, p.globalCovarianceBlocks);

        const RigidBodyState& r = world.getRigidBodySate();
        c.count("rigid bodies", bodies_.bodies.size(), r.bodies.size());
        for (std::size_t i = 0; c.ok && i < r.bodies.size(); ++i) {
            const RigidBody& x = bodies_.bodies[i];
            const RigidBody& y = r.bodies[i];
            c.at("rigid body", i);
            c.sameCommonFields(x, y);
            c.same("scale", x.scale, y.scale);
            c.same("spreadAngle", x.spreadAngle, y.spreadAngle);
            c.same("collisionActive", x.collisionActive, y.collisionActive);
            c.same("angularCovariance", x.angularCovariance, y.angularCovariance);
            c.same("orientation", x.orientation, y.orientation);
            c.same("angularVelocity", x.angularVelocity, y.angularVelocity);
            c.same("torque", x.torque, y.torque);
            c.same("inverseInertiaBody", x.inverseInertiaBody, y.inverseInertiaBody);
            c.same("inverseInertiaWorld", x.inverseInertiaWorld, y.inverseInertiaWorld);
            c.same("stateCovariance", x.stateCovariance, y.stateCovariance);
            // Geometries are compared by pointer identity; geometries and massProperties are read
            // with the body index, in step with bodies.
            c.same("geometry", bodies_.geometries[i], r.geometries[i]);
            c.same("mass", bodies_.massProperties[i].mass, r.massProperties[i].mass);
            c.same("inverseInertia", bodies_.massProperties[i].inverseInertia,
                   r.massProperties[i].inverseInertia);
        }
        c.at("rigid-body state", 0);
        c.same("collisionIds", bodies_.collisionIds, r.collisionIds);
        c.same("stepCount", bodies_.stepCount, r.stepCount);
        c.same("timeStep", bodies_.timeStep, r.timeStep);
        c.count("pairJacobians", bodies_.pairJacobians.size(), r.pairJacobians.size());
        for (const auto& [pair, jacobian] : bodies_.pairJacobians) {
            const auto found = r.pairJacobians.find(pair);
            // Turns a missing key into a failure, and the ok check below keeps found from being
            // dereferenced when it equals end().
            c.count("pairJacobians entry", 1, found == r.pairJacobians.end() ? 0 : 1);
            if (c.ok) {
                c.same("pairJacobians entry", jacobian, found->second);
            }
        }

        c.at("world", 0);
        // Contacts go through the vector overload, which checks every ContactPoint field,
        // including points, local points and radii.
        c.same("particle contacts", particleContacts_, world.particleContacts);
        c.same("rigid-body contacts", rigidBodyContacts_, world.rigidBodyContacts);
        c.count("planes", planes_.size(), world.planes.size());
        // Bounded by the snapshot's count, which equals the world's whenever ok still holds.
        for (std::size_t i = 0; c.ok && i < planes_.size(); ++i) {
            c.same("plane point", planes_[i].point, world.planes[i].point);
            c.same("plane normal", planes_[i].normal, world.planes[i].normal);
        }
        c.count("collision states", collisionStates_.size(), world.getCollisionStates().size());
        for (std::size_t i = 0; c.ok && i < collisionStates_.size(); ++i) {
            for (int k = 0; k < 4; ++k) {
                c.same("collision state", collisionStates_[i].value[k],
                       world.getCollisionStates()[i].value[k]);
            }
        }
        c.same("collisionObjectBodies", objectBodies_, world.collisionObjectBodies);
        c.same("resolveMethod", resolveMethod_, world.getResolveMethod());
        const UTParam& u = world.getUTParam();
        // A braced list of tuples must deduce one element type, so these settings are compared
        // through a single loop; dimension is checked on its own below.
        for (const auto& [name, x, y] : {std::tuple{"alpha", utParam_.alpha, u.alpha},
                                         std::tuple{"beta", utParam_.beta, u.beta},
                                         std::tuple{"kappa", utParam_.kappa, u.kappa},
                                         std::tuple{"lambda", utParam_.lambda, u.lambda},
                                         std::tuple{"gamma", utParam_.gamma, u.gamma},
                                         std::tuple{"weightMean0", utParam_.weightMean0, u.weightMean0},
                                         std::tuple{"weightCovariance0", utParam_.weightCovariance0,
                                                    u.weightCovariance0},
                                         std::tuple{"weight", utParam_.weight, u.weight}}) {
            c.same(name, x, y);
        }
        c.same("dimension", utParam_.dimension, u.dimension);
        c.same("gravity", gravity_, world.getGravity());
        c.same("damping", damping_, world.getDamping());
        c.same("gravityActive", gravityActive_, world.isGravityActive());
        c.same("linearizedPrintActive", printActive_, world.isLinearizedPrintActive());
        // On failure the message is the first mismatch found, in the order the checks run above.
        return c.ok ? testing::AssertionSuccess() : testing::AssertionFailure() << c.failure;
    }

private:
    // Holds the location label and the first failure message, and chooses an equal overload for
    // each field type.
    struct Comparison {
        bool ok = true;
        std::string where;
        std::string failure;

        // Sets the prefix for later failure messages; it does not reset ok.
        void at(const char* what, std::size_t index)
        {
            where = std::string(what) + " " + std::to_string(index);
        }

        void fail(const std::string& field)
        {
            // Only the first failure is kept, so the message points at the earliest changed field.
            if (ok) {
                ok = false;
                failure = where + ": " + field + " changed";
            }
        }

        void count(const char* field, std::size_t before, std::size_t after)
        {
            // With the label still empty at the first check, 2 particles before and 3 after give
            // ": particles (count 2 → 3) changed".
            if (before != after) {
                fail(std::string(field) + " (count " + std::to_string(before) + " → " +
                     std::to_string(after) + ")");
            }
        }

        template <typename T>
        static bool bits(const T& a, const T& b)
        {
            // memcmp compares the full object representation; here it is reached only through the
            // float and double overloads.
            return std::memcmp(&a, &b, sizeof(T)) == 0;
        }

        static bool equal(float a, float b) { return bits(a, b); }
        static bool equal(double a, double b) { return bits(a, b); }
        static bool equal(int a, int b) { return a == b; }
        static bool equal(std::int64_t a, std::int64_t b) { return a == b; }
        static bool equal(unsigned a, unsigned b) { return a == b; }
        static bool equal(bool a, bool b) { return a == b; }
        static bool equal(ResolveMethod a, ResolveMethod b) { return a == b; }
        // Geometry pointers match only when they point to the same object, not when two geometries
        // hold equal data.
        static bool equal(const TvkGeometry* a, const TvkGeometry* b) { return a == b; }
        static bool equal(const Vector3& a, const Vector3& b)
        {
            return equal(a.getX(), b.getX()) && equal(a.getY(), b.getY()) && equal(a.getZ(), b.getZ());
        }
        // Points are converted to Vector3 so they share the component-wise bit test.
        static bool equal(const Point3& a, const Point3& b) { return equal(Vector3(a), Vector3(b)); }
        static bool equal(const Quat& a, const Quat& b)
        {
            return equal(a.getX(), b.getX()) && equal(a.getY(), b.getY()) &&
                   equal(a.getZ(), b.getZ()) && equal(a.getW(), b.getW());
        }
        // A Matrix3 matches when all three columns match bit for bit.
        static bool equal(const Matrix3& a, const Matrix3& b)
        {
            return equal(a.getCol0(), b.getCol0()) && equal(a.getCol1(), b.getCol1()) &&
                   equal(a.getCol2(), b.getCol2());
        }
        // Both arguments must have the same Eigen type; after the shapes are checked, the storage
        // arrays are walked linearly over size() entries, and each element goes to the float or
        // double overload.
        template <typename Derived>
        static bool equal(const Eigen::DenseBase<Derived>& a, const Eigen::DenseBase<Derived>& b)
        {
            if (a.rows() != b.rows() || a.cols() != b.cols()) {
                return false;
            }
            for (Eigen::Index k = 0; k < a.size(); ++k) {
                if (!equal(a.derived().data()[k], b.derived().data()[k])) {
                    return false;
                }
            }
            return true;
        }
        // Every geometric field uses the bit test, while the body indices compare as plain
        // integers.
        static bool equal(const ContactPoint& a, const ContactPoint& b)
        {
            return equal(a.pointA, b.pointA) && equal(a.pointB, b.pointB) &&
                   equal(a.normal, b.normal) && equal(a.localA, b.localA) &&
                   equal(a.localB, b.localB) && equal(a.radiusA, b.radiusA) &&
                   equal(a.radiusB, b.radiusB) && equal(a.depth, b.depth) &&
                   a.bodyA == b.bodyA && a.bodyB == b.bodyB;
        }
        // Element-wise comparison for any element type that has an equal overload; vectors of
        // different lengths never match.
        template <typename T>
        static bool equal(const std::vector<T>& a, const std::vector<T>& b)
        {
            if (a.size() != b.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!equal(a[i], b[i])) {
                    return false;
                }
            }
            return true;
        }

        // Both sides must have the same type T, and overload resolution then picks the matching
        // equal.
        template <typename T>
        void same(const char* field, const T& before, const T& after)
        {
            if (!equal(before, after)) {
                fail(field);
            }
        }

        // The fields that particles and rigid bodies share.
        template <typename Body>
        void sameCommonFields(const Body& x, const Body& y)
        {
            // Fields are checked in this order, so when several differ the message names the first
            // of them.
            same("position", x.position, y.position);
            same("velocity", x.velocity, y.velocity);
            same("force", x.force, y.force);
            same("inverseMass", x.inverseMass, y.inverseMass);
            same("restitution", x.restitution, y.restitution);
            same("stiffness", x.stiffness, y.stiffness);
            same("positionUncertainty", x.positionUncertainty, y.positionUncertainty);
            same("covariance", x.covariance, y.covariance);
        }
    };

    // Snapshot copies, each compared in sameAs against the world's current record of the same
    // name.
    ParticleState particles_;
    RigidBodyState bodies_;
    std::vector<ContactPoint> particleContacts_;
    std::vector<ContactPoint> rigidBodyContacts_;
    std::vector<InifitePlane> planes_;
    std::vector<CollisionState> collisionStates_;
    std::vector<unsigned> objectBodies_;
    ResolveMethod resolveMethod_;
    UTParam utParam_;
    Vector3 gravity_;
    float damping_;
    bool gravityActive_;
    bool printActive_;
};

} // namespace tvk::test
