#pragma once

// The particle pile of support/Scenes.h built in Bullet: the same lattice of spheres, the
// same floor and four walls, the same gravity and velocity damping, unit density.
#include "support/Scenes.h"

#include <btBulletDynamicsCommon.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace tvk::bench {

/// A btDiscreteDynamicsWorld holding the pile, with the default collision configuration,
/// dispatcher and dynamic-tree broad phase and the sequential-impulse solver. Bodies never
/// go to sleep, so that every step simulates all of them, as this library does.
class BulletPile {
public:
    static constexpr double SphereVolumeFactor = 4.1887903296220665; // 4/3 π

    /// `count` spheres of `radius` (m) on the lattice of pileShape(), mass 4/3 π r³ (kg),
    /// gravity (0, −9.81, 0) m/s², linear damping 0.7 (this library's default), and
    /// `solverIterations` iterations of the contact solver per step.
    BulletPile(int count, int solverIterations, float radius = 0.5f)
        : dispatcher_(&configuration_),
          sphere_(radius),
          world_(std::make_unique<btDiscreteDynamicsWorld>(&dispatcher_, &broadPhase_, &solver_,
                                                           &configuration_))
    {
        world_->setGravity(btVector3(0.0f, -9.81f, 0.0f));
        world_->getSolverInfo().m_numIterations = solverIterations;

        const PileShape shape = pileShape(count, radius);
        addWalls(shape, radius);

        const btScalar mass = static_cast<btScalar>(SphereVolumeFactor) * radius * radius * radius;
        btVector3 inertia(0.0f, 0.0f, 0.0f);
        sphere_.calculateLocalInertia(mass, inertia);
        bodies_.reserve(bodies_.size() + static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const Vector3 site = pileSite(shape, i, radius);
            btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &sphere_, inertia);
            info.m_startWorldTransform.setIdentity();
            info.m_startWorldTransform.setOrigin(btVector3(site.getX(), site.getY(), site.getZ()));
            info.m_linearDamping = 0.7f;
            addBody(info);
        }
    }

    BulletPile(const BulletPile&) = delete;
    BulletPile& operator=(const BulletPile&) = delete;

    /// Takes down the overlapping pairs one by one before the world goes: the world's own
    /// clean-up searches every pair for each body it removes, quadratic in a large pile.
    ~BulletPile()
    {
        btOverlappingPairCache* pairs = world_->getPairCache();
        btBroadphasePairArray& pairArray = pairs->getOverlappingPairArray();
        while (pairArray.size() > 0) {
            const btBroadphasePair& last = pairArray[pairArray.size() - 1];
            pairs->removeOverlappingPair(last.m_pProxy0, last.m_pProxy1, &dispatcher_);
        }
        world_.reset(); // before the bodies, which it still refers to
    }

    /// One step of dt seconds, without substeps.
    void step(float dt) { world_->stepSimulation(dt, 0); }

    /// Contact points in the world's contact manifolds after the latest step, those with
    /// the floor and the walls included.
    std::size_t contactPoints() const
    {
        btDispatcher* dispatcher = world_->getDispatcher();
        std::size_t points = 0;
        for (int m = 0; m < dispatcher->getNumManifolds(); ++m) {
            points += static_cast<std::size_t>(dispatcher->getManifoldByIndexInternal(m)->getNumContacts());
        }
        return points;
    }

private:
    // The planes of boxPlanes(). A btStaticPlaneShape holds the points x with
    // normal · x = constant.
    void addWalls(const PileShape& shape, float radius)
    {
        for (const InifitePlane& plane : boxPlanes(shape, radius)) {
            const btVector3 normal(plane.normal.getX(), plane.normal.getY(), plane.normal.getZ());
            const float constant = Vectormath::Aos::dot(plane.normal, plane.point);
            planes_.push_back(std::make_unique<btStaticPlaneShape>(normal, constant));
            btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, planes_.back().get());
            addBody(info);
        }
    }

    void addBody(const btRigidBody::btRigidBodyConstructionInfo& info)
    {
        bodies_.push_back(std::make_unique<btRigidBody>(info));
        bodies_.back()->setActivationState(DISABLE_DEACTIVATION);
        world_->addRigidBody(bodies_.back().get());
    }

    // Declared in the order of construction; the world goes first (see the destructor).
    btDefaultCollisionConfiguration configuration_;
    btCollisionDispatcher dispatcher_;
    btDbvtBroadphase broadPhase_;
    btSequentialImpulseConstraintSolver solver_;
    btSphereShape sphere_;
    std::vector<std::unique_ptr<btStaticPlaneShape>> planes_;
    std::vector<std::unique_ptr<btRigidBody>> bodies_;
    std::unique_ptr<btDiscreteDynamicsWorld> world_;
};

} // namespace tvk::bench
