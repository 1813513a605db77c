/*
 * Inherits the constructors of Physics and, through using-declarations, makes the listed inherited
 * members public, with no state or behaviour of its own, so tests can call the collision pipeline,
 * inertia routines and unscented-transform updates and read the contact and plane lists directly.
 */
#pragma once

// A world whose protected members the tests can reach.
#include <tvk/Physics.h>

namespace tvk::test {

class PhysicsProbe : public Physics {
public:
    using Physics::Physics;

    using Physics::collisionObjectBodies;
    using Physics::computeInertiaTensorBoundingBox;
    using Physics::computeInertiaTensorSpherePacking;
    using Physics::computeInertiaTensorTriangleMesh;
    using Physics::createCollisionPipeline;
    using Physics::makeCollidableParticle;
    using Physics::makeCollidableRigidBody;
    using Physics::move;
    using Physics::particleCallback;
    using Physics::particleContacts;
    using Physics::planes;
    using Physics::rigidBodyCallback;
    using Physics::rigidBodyContacts;
    using Physics::updateParticleUncertainLinGlobal;
    using Physics::updateUnscentedTransform;
    using Physics::utParam;
};

} // namespace tvk::test
