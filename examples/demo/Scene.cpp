/*
 * Builds the scene's physics world and draws random start states for it. populate() adds the
 * moving particles, then the fixed particle groups, rigid bodies and planes, so the world's first
 * particles match the scene's moving particles by index. drawStart() relies on that order to
 * overwrite the uncertain bodies' start states with draws from their covariances. Helpers turn a
 * rigid body's sphere tree into leaf spheres in body, start or current world pose; these serve the
 * picture and the target test. isFinite() checks a stepped world.
 */
#include "Scene.h"

#include <tvk/WorldFile.h>
#include <tvk/Tolvek.h>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <cmath>

namespace demo {

namespace {

using Vector6 = Eigen::Matrix<double, 6, 1>;

unsigned addFixedParticle(tvk::Physics& world, const FixedSphere& sphere, const FixedParticleGroup& group)
{
    const unsigned index = world.addParticle(sphere.radius, true);
    tvk::Particle& particle = world.getParticleState().particles[index];
    particle.position = sphere.centre;
    // Zero inverse mass leaves the particle immovable under contacts.
    particle.inverseMass = 0.0f;
    particle.restitution = group.restitution;
    particle.stiffness = group.stiffness;
    return index;
}

// S with S · Sᵀ = covariance, also for a covariance without spread along some direction.
tvk::Matrix6d squareRoot(const tvk::Matrix6d& covariance)
{
    // The eigen-decomposition root S = V·√Λ·Vᵀ is symmetric, so S·Sᵀ = S² = covariance. It also
    // exists when some eigenvalues are zero; for example, diag(4, 0, 0, 0, 0, 0) gives diag(2, 0,
    // 0, 0, 0, 0).
    return Eigen::SelfAdjointEigenSolver<tvk::Matrix6d>(covariance).operatorSqrt();
}

tvk::Vector3 toVector3(const Eigen::Vector3d& v)
{
    return tvk::Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

// mean + S · (six normal numbers), S the square root of `covariance`.
Vector6 draw(const Vector6& mean, const tvk::Matrix6d& covariance, const std::function<double()>& normal)
{
    Vector6 unit;
    for (int k = 0; k < 6; ++k) {
        unit[k] = normal();
    }
    // The square root is recomputed on every draw.
    return mean + squareRoot(covariance) * unit;
}

Vector6 motion(const tvk::Vector3& position, const tvk::Vector3& velocity)
{
    Vector6 state;
    // Position first and velocity second, the order the 6×6 covariances use.
    state << toVec3(position), toVec3(velocity);
    return state;
}

// The leaf spheres of rigid body `index` of `world` in its current pose, world frame.
template <typename Visit>
void forEachWorldLeaf(tvk::Physics& world, unsigned index, Visit visit)
{
    const tvk::RigidBodyState& state = world.getRigidBodySate();
    const tvk::RigidBody& body = state.bodies[index];
    for (const FixedSphere& leaf : leafSpheres(*state.geometries[index])) {
        // A leaf centre is scaled, rotated by the orientation and shifted by the position; its
        // radius is scaled as well.
        visit(toVec3(body.position + Vectormath::Aos::rotate(body.orientation, body.scale * leaf.centre)),
              body.scale * leaf.radius);
    }
}

} // namespace

std::vector<FixedSphere> startLeaves(const RigidBodySetup& body)
{
    std::vector<FixedSphere> leaves = leafSpheres(*body.geometry);
    for (FixedSphere& leaf : leaves) {
        // Unlike forEachWorldLeaf, no scale is applied here; only the start orientation and
        // position are.
        leaf.centre = body.position + Vectormath::Aos::rotate(body.orientation, leaf.centre);
    }
    return leaves;
}

std::vector<FixedSphere> leafSpheres(const tvk::TvkGeometry& geometry)
{
    std::vector<FixedSphere> leaves;
    tvk::SphereTreeStack stack;
    // Walks the tree from its root with the explicit stack and keeps only leaf spheres, with
    // centres in the geometry's own frame.
    tvk::forEachSphereLeaf(geometry.getSphereTree()->getRoot(), stack, [&](const tvk::SphereNode& leaf) {
        leaves.push_back({tvk::Vector3(leaf.center), leaf.radius});
    });
    return leaves;
}

bool Box::containsGrown(const Vec3& centre, double margin) const
{
    for (int axis = 0; axis < 3; ++axis) {
        // margin widens the box by the same amount on every side. Example: a box spanning 0 to 1
        // with centre 1.2 and margin 0.3 counts as inside.
        if (centre[axis] < min.getElem(axis) - margin || centre[axis] > max.getElem(axis) + margin) {
            return false;
        }
    }
    return true;
}

void Scene::saveStartWorld(const std::string& path) const
{
    // Saves the mean start state; the contact law is set to Penalty only to build the world.
    tvk::saveWorldFile(*makeWorld(tvk::ResolveMethod::Penalty), path);
}

std::unique_ptr<tvk::Physics> Scene::makeWorld(tvk::ResolveMethod method) const
{
    auto world = std::make_unique<tvk::Physics>();
    populate(*world, method);
    return world;
}

void Scene::populate(tvk::Physics& world, tvk::ResolveMethod method) const
{
    world.isGravityActive() = gravityActive;
    world.getGravity() = gravity;
    world.getDamping() = damping;
    world.getResolveMethod() = method;
    world.isLinearizedPrintActive() = false;

    for (const MovingParticle& entry : particles) {
        const unsigned index = world.addParticle(entry.radius, true);
        tvk::Particle& particle = world.getParticleState().particles[index];
        // When inverseMass is unset, the value the world gave the new particle stays.
        if (entry.inverseMass) {
            particle.inverseMass = *entry.inverseMass;
        }
        particle.restitution = entry.restitution;
        particle.stiffness = entry.stiffness;
        particle.position = entry.position;
        particle.velocity = entry.velocity;
        particle.covariance = entry.covariance;
    }
    for (const FixedParticleGroup& group : fixedParticles) {
        for (const FixedSphere& sphere : group.spheres) {
            addFixedParticle(world, sphere, group);
        }
    }
    for (const RigidBodySetup& entry : bodies) {
        const unsigned index = world.addRigidBody(entry.geometry.get(), entry.inertia, true, true);
        tvk::RigidBody& body = world.getRigidBodySate().bodies[index];
        if (entry.fixed) {
            // A fixed body gets zero inverse mass and inverse inertia, so contacts cannot move or
            // turn it.
            body.inverseMass = 0.0f;
            body.inverseInertiaBody = tvk::Matrix3(0.0f);
        }
        body.restitution = entry.restitution;
        body.stiffness = entry.stiffness;
        body.position = entry.position;
        body.orientation = entry.orientation;
        body.velocity = entry.velocity;
        body.angularVelocity = entry.angularVelocity;
        // Set after the body was made collidable, which rebuilds the position block.
        body.covariance = entry.covariance;
        body.angularCovariance = entry.angularCovariance;
        // The position-velocity covariance goes into rows and columns 6 to 11 of the full state
        // covariance, where the unscented step reads it.
        body.stateCovariance.block<6, 6>(6, 6) = entry.covariance;
    }
    for (const tvk::InifitePlane& plane : planes) {
        world.addInfinitePlane(plane);
    }
}

const std::string& Scene::followName() const
{
    return follow.kind == BodyRef::Kind::Particle ? particles[follow.index].name : bodies[follow.index].name;
}

const char* Scene::followKind() const
{
    return follow.kind == BodyRef::Kind::Particle ? "particle" : "rigid body";
}

const tvk::Matrix6d& Scene::followCovariance() const
{
    return follow.kind == BodyRef::Kind::Particle ? particles[follow.index].covariance
                                                  : bodies[follow.index].covariance;
}

void Scene::drawStart(tvk::Physics& world, const std::function<double()>& normal) const
{
    std::vector<tvk::Particle>& worldParticles = world.getParticleState().particles;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const MovingParticle& entry = particles[i];
        // The test is exact. A body with an all-zero covariance keeps its mean start and uses no
        // normal numbers, so which numbers each body receives depends on which bodies are
        // uncertain.
        if (entry.covariance.isZero(0.0)) {
            continue;
        }
        // Index i is valid only for a world built by populate(), where the moving particles come
        // first.
        const Vector6 state = draw(motion(entry.position, entry.velocity), entry.covariance, normal);
        worldParticles[i].position = toVector3(state.head<3>());
        worldParticles[i].velocity = toVector3(state.tail<3>());
    }

    std::vector<tvk::RigidBody>& worldBodies = world.getRigidBodySate().bodies;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const RigidBodySetup& entry = bodies[i];
        tvk::RigidBody& body = worldBodies[i];
        if (!entry.covariance.isZero(0.0)) {
            const Vector6 state = draw(motion(entry.position, entry.velocity), entry.covariance, normal);
            body.position = toVector3(state.head<3>());
            body.velocity = toVector3(state.tail<3>());
        }
        // Orientation is drawn separately from position and uses six more numbers: the first three
        // form the rotation vector, and the last three are added to the angular velocity.
        if (!entry.angularCovariance.isZero(0.0)) {
            // The orientation error is a rotation vector in the body frame: q = q̄ · exp(θ).
            const Vector6 state = draw(Vector6::Zero(), entry.angularCovariance, normal);
            const Eigen::Vector3d theta = state.head<3>();
            const double angle = theta.norm();
            // A zero angle gives the identity, which avoids dividing θ by zero.
            const Eigen::Quaterniond turn =
                angle > 0.0 ? Eigen::Quaterniond(Eigen::AngleAxisd(angle, theta / angle))
                            : Eigen::Quaterniond::Identity();
            const tvk::Quat turnFloat(static_cast<float>(turn.x()), static_cast<float>(turn.y()),
                                      static_cast<float>(turn.z()), static_cast<float>(turn.w()));
            // Multiplying on the right applies the turn in the body frame; the product is
            // normalised to undo float rounding.
            body.orientation = Vectormath::Aos::normalize(entry.orientation * turnFloat);
            body.angularVelocity = entry.angularVelocity + toVector3(state.tail<3>());
        }
    }
}

Vec3 Scene::followPosition(tvk::Physics& world) const
{
    if (follow.kind == BodyRef::Kind::Particle) {
        return toVec3(world.getParticleState().particles[follow.index].position);
    }
    return toVec3(world.getRigidBodySate().bodies[follow.index].position);
}

bool Scene::followInTarget(tvk::Physics& world) const
{
    if (follow.kind == BodyRef::Kind::Particle) {
        const tvk::Particle& particle = world.getParticleState().particles[follow.index];
        // A particle counts as inside when its centre lies in the box grown by its radius.
        return target.containsGrown(toVec3(particle.position), particle.radius);
    }
    bool inside = false;
    // A rigid body counts as inside when any leaf sphere in its current pose does.
    forEachWorldLeaf(world, follow.index, [&](const Vec3& centre, double radius) {
        inside = inside || target.containsGrown(centre, radius);
    });
    return inside;
}

bool isFinite(tvk::Physics& world)
{
    // Only positions, velocities, angular velocities and orientations are tested; covariances are
    // not.
    const auto finite = [](const tvk::Vector3& v) {
        return std::isfinite(v.getX()) && std::isfinite(v.getY()) && std::isfinite(v.getZ());
    };
    for (const tvk::Particle& particle : world.getParticleState().particles) {
        if (!finite(particle.position) || !finite(particle.velocity)) {
            return false;
        }
    }
    for (const tvk::RigidBody& body : world.getRigidBodySate().bodies) {
        const tvk::Quat& q = body.orientation;
        if (!finite(body.position) || !finite(body.velocity) || !finite(body.angularVelocity) ||
            !std::isfinite(q.getX()) || !std::isfinite(q.getY()) || !std::isfinite(q.getZ()) ||
            !std::isfinite(q.getW())) {
            return false;
        }
    }
    return true;
}

} // namespace demo
