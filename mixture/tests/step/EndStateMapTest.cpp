// The saltation propagator's end-state map: at a start without spread (every member detected
// at the mean's steps, so the map is the plain run's Jacobian) it must equal central finite
// differences of whole plain runs, bounces, a collision of two tracked balls (the cross terms)
// and a rigid landing included, also from states with exact zeros; without contact, M Σ Mᵀ is
// the covariance the propagator writes.
#include "support/CaseWorld.h"

#include <tvk/Mixture.h>
#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvk {
namespace {

using Deviation = Eigen::VectorXd;

struct MapCase {
    std::string name;
    ResolveMethod law = ResolveMethod::Impulse;
    int steps = 0;
    std::function<void(Physics&)> build; // bodies with zero covariance; tracked: every one
};

std::unique_ptr<TvkGeometry>& boxGeometry()
{
    static std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.2f, 0.1f, 0.1f), 4, "box");
    return box;
}

void addFloor(Physics& world)
{
    InifitePlane floor;
    floor.point = Vector3(0.0f);
    floor.normal = Vector3(0.0f, 1.0f, 0.0f);
    world.addInfinitePlane(floor);
}

void addBall(Physics& world, const Vector3& position, const Vector3& velocity)
{
    const unsigned index = world.addParticle(0.1f, true);
    Particle& particle = world.getParticleState().particles[index];
    particle.position = position;
    particle.velocity = velocity;
    particle.inverseMass = 1.0f;
    particle.restitution = 0.8f;
    particle.covariance.setZero();
}

std::unique_ptr<Physics> makeWorld(const MapCase& c) { return testing::caseWorld(c.law, c.build); }

// The joint deviation layout of the map: tracked particles (6 each), then rigid bodies (12).
Eigen::Index columnsOf(Physics& world)
{
    return static_cast<Eigen::Index>(6 * world.getParticleState().particles.size() +
                                     12 * world.getRigidBodySate().bodies.size());
}

Eigen::Vector3d widened(const Vector3& v)
{
    return Eigen::Vector3d(v.getX(), v.getY(), v.getZ());
}

Vector3 narrowed(const Eigen::Vector3d& v)
{
    return Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

Eigen::Quaterniond quaternion(const Quat& q)
{
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
}

// Moves every body of `world` by the joint deviation `d` (orientation: q ⊗ exp(δθ), body frame).
void deviate(Physics& world, const Deviation& d)
{
    Eigen::Index at = 0;
    for (Particle& particle : world.getParticleState().particles) {
        particle.position = narrowed(widened(particle.position) + d.segment<3>(at));
        particle.velocity = narrowed(widened(particle.velocity) + d.segment<3>(at + 3));
        at += 6;
    }
    for (RigidBody& body : world.getRigidBodySate().bodies) {
        body.position = narrowed(widened(body.position) + d.segment<3>(at));
        body.velocity = narrowed(widened(body.velocity) + d.segment<3>(at + 3));
        const Eigen::Vector3d theta = d.segment<3>(at + 6);
        Eigen::Quaterniond turn = Eigen::Quaterniond::Identity();
        if (theta.norm() > 0.0) {
            turn = Eigen::Quaterniond(Eigen::AngleAxisd(theta.norm(), theta.normalized()));
        }
        const Eigen::Quaterniond q = (quaternion(body.orientation) * turn).normalized();
        body.orientation = Quat(static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z()),
                                static_cast<float>(q.w()));
        body.angularVelocity = narrowed(widened(body.angularVelocity) + d.segment<3>(at + 9));
        at += 12;
    }
}

// Every body's end state after `steps` plain steps from the start moved by `d`, as a
// deviation from `reference`'s end (rotation vectors of q̄⁻¹ ⊗ q, body frame).
Deviation endDeviation(const MapCase& c, const Deviation& d, Physics* reference)
{
    std::unique_ptr<Physics> world = makeWorld(c);
    deviate(*world, d);
    for (int step = 0; step < c.steps; ++step) {
        world->update(0.01f);
    }
    Deviation out(columnsOf(*world));
    Eigen::Index at = 0;
    const auto& particles = world->getParticleState().particles;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const Particle& mean = reference->getParticleState().particles[i];
        out.segment<3>(at) = widened(particles[i].position) - widened(mean.position);
        out.segment<3>(at + 3) = widened(particles[i].velocity) - widened(mean.velocity);
        at += 6;
    }
    const auto& bodies = world->getRigidBodySate().bodies;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const RigidBody& mean = reference->getRigidBodySate().bodies[i];
        out.segment<3>(at) = widened(bodies[i].position) - widened(mean.position);
        out.segment<3>(at + 3) = widened(bodies[i].velocity) - widened(mean.velocity);
        const Eigen::AngleAxisd turn(quaternion(mean.orientation).inverse() * quaternion(bodies[i].orientation));
        out.segment<3>(at + 6) = turn.angle() * turn.axis();
        out.segment<3>(at + 9) = widened(bodies[i].angularVelocity) - widened(mean.angularVelocity);
        at += 12;
    }
    return out;
}

TEST(EndStateMap, MatchesFiniteDifferencesOfWholeRunsWithoutSpread)
{
    const MapCase cases[] = {
        {"free flight under gravity, at rest (exact zeros)", ResolveMethod::Impulse, 30,
         [](Physics& world) { addBall(world, Vector3(0.0f, 2.0f, 0.0f), Vector3(0.0f)); }},
        {"one bounce on the floor", ResolveMethod::Impulse, 60,
         [](Physics& world) {
             addFloor(world);
             addBall(world, Vector3(0.0f, 0.63f, 0.0f), Vector3(1.0f, 0.0f, 0.0f));
         }},
        {"one bounce on the floor, penalty", ResolveMethod::Penalty, 60,
         [](Physics& world) {
             addFloor(world);
             addBall(world, Vector3(0.0f, 0.63f, 0.0f), Vector3(1.0f, 0.0f, 0.0f));
         }},
        {"two tracked balls meet off-centre (cross terms)", ResolveMethod::Impulse, 40,
         [](Physics& world) {
             addBall(world, Vector3(-0.5f, 1.0f, 0.0f), Vector3(2.0f, 0.0f, 0.0f));
             addBall(world, Vector3(0.5f, 1.07f, 0.02f), Vector3(-2.0f, 0.0f, 0.0f));
         }},
        {"a box lands flat, no rotation (exact zeros)", ResolveMethod::Impulse, 25,
         [](Physics& world) {
             addFloor(world);
             const unsigned index = world.addRigidBody(boxGeometry().get(), InertiaTensor::TriangleMesh, true, true);
             RigidBody& body = world.getRigidBodySate().bodies[index];
             body.position = Vector3(0.0f, 0.6f, 0.0f);
             body.velocity = Vector3(0.0f);
             body.restitution = 0.5f;
             body.covariance.setZero();
             body.angularCovariance.setZero();
         }},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Physics> world = makeWorld(c);
        SaltationPropagator propagator(*world);
        for (unsigned i = 0; i < world->getParticleState().particles.size(); ++i) {
            propagator.trackParticle(i);
        }
        for (unsigned i = 0; i < world->getRigidBodySate().bodies.size(); ++i) {
            propagator.trackRigidBody(i);
        }
        propagator.startEndStateMap();
        for (int step = 0; step < c.steps; ++step) {
            propagator.step(0.01f);
        }
        const Eigen::Index columns = columnsOf(*world);
        ASSERT_EQ(propagator.endStateMapColumns(), columns);
        Eigen::MatrixXd map(columns, columns);
        Eigen::Index row = 0;
        for (unsigned i = 0; i < world->getParticleState().particles.size(); ++i, row += 6) {
            map.middleRows<6>(row) = propagator.particleEndStateMap(i);
        }
        for (unsigned i = 0; i < world->getRigidBodySate().bodies.size(); ++i, row += 12) {
            map.middleRows<12>(row) = propagator.rigidBodyEndStateMap(i);
        }

        // Central differences of whole plain runs; steps of 1e-3 stay within the steps at
        // which the contacts are detected, and are wide against single-precision rounding.
        constexpr double h = 1e-3;
        Eigen::MatrixXd differences(columns, columns);
        for (Eigen::Index column = 0; column < columns; ++column) {
            Deviation d = Deviation::Zero(columns);
            d[column] = h;
            differences.col(column) = (endDeviation(c, d, world.get()) - endDeviation(c, -d, world.get())) / (2.0 * h);
        }
        const double scale = 1.0 + differences.cwiseAbs().maxCoeff();
        EXPECT_LT((map - differences).cwiseAbs().maxCoeff(), 5e-3 * scale) << "map\n"
                                                                           << map << "\ndifferences\n"
                                                                           << differences;
        // The map is not the identity, so a map that is not carried fails above.
        EXPECT_GT((map - Eigen::MatrixXd::Identity(columns, columns)).cwiseAbs().maxCoeff(), 0.1);
    }
}

TEST(EndStateMap, CarriesTheCovarianceWithoutContact)
{
    Physics world;
    world.isGravityActive() = true;
    world.isLinearizedPrintActive() = false;
    addBall(world, Vector3(0.0f, 2.0f, 0.0f), Vector3(1.0f, 0.5f, 0.0f));
    Matrix6d start = Matrix6d::Identity() * 1e-3;
    start(0, 3) = start(3, 0) = 5e-4;
    world.getParticleState().particles[0].covariance = start;
    world.getDamping() = 0.3f;
    SaltationPropagator propagator(world);
    propagator.trackParticle(0);
    propagator.startEndStateMap();
    for (int step = 0; step < 20; ++step) {
        propagator.step(0.01f);
    }
    const Eigen::MatrixXd& map = propagator.particleEndStateMap(0);
    const Matrix6d carried = map * start * map.transpose();
    const Matrix6d& written = world.getParticleState().particles[0].covariance;
    EXPECT_LT((carried - written).cwiseAbs().maxCoeff(), 1e-12 * written.cwiseAbs().maxCoeff());

    // Tracking another body ends the map; asking for it then is an error.
    addBall(world, Vector3(3.0f, 2.0f, 0.0f), Vector3(0.0f));
    propagator.trackParticle(1);
    EXPECT_EQ(propagator.endStateMapColumns(), 0);
    EXPECT_THROW(propagator.particleEndStateMap(0), std::invalid_argument);
    EXPECT_THROW(propagator.rigidBodyEndStateMap(0), std::invalid_argument);
}

} // namespace
} // namespace tvk
