/*
 * Collects, for one tracked rigid body, what its step meets in the world. boundingSphere places
 * each body's root sphere, and gatherRigidEnvironment keeps the collidable bodies whose spheres
 * come within reach. It sorts them by collision id, copies their state into partners, and hands
 * the same index list to the pair detector, so detector partner indices line up with
 * environment.partners. worldInverseInertia and planeInverseInertia give the two world-frame
 * inverse inertias a step uses, and rigidBodyModel packs the tracked body's constants with the
 * latter.
 */
#include "step/RigidEnvironment.h"
#include "step/StepBlocks.h"

#include <tvk/Tolvek.h>

#include <algorithm>

namespace tvk {
namespace mixture {
namespace {

const SphereNode* rootOf(const TvkGeometry* geometry)
{
    // A body without geometry or without a sphere tree has no root, and callers read null as
    // nothing to collide.
    if (geometry == nullptr || geometry->getSphereTree() == nullptr) {
        return nullptr;
    }
    return geometry->getSphereTree()->getRoot();
}

Eigen::Quaterniond quaternionOf(const Quat& q)
{
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
}

} // namespace

Matrix3d worldInverseInertia(const RigidBody& body, const Eigen::Quaterniond& orientation)
{
    // physics::Quaternion is built in x, y, z, w order, while Eigen stores w apart; the body-frame
    // inverse inertia is widened and broadcast as constant lanes.
    const physics::Mat3<double> inverseInertia = physics::worldInverseInertia(
        physics::Quaternion<double>{orientation.x(), orientation.y(), orientation.z(), orientation.w()},
        constantLanes<double>(widen(body.inverseInertiaBody)));
    Matrix3d result;
    result << eigen(inverseInertia.col0), eigen(inverseInertia.col1), eigen(inverseInertia.col2);
    return result;
}

Matrix3d planeInverseInertia(const RigidBody& body, const Eigen::Quaterniond& orientation)
{
    const Eigen::Quaterniond recorded(body.orientation.getW(), body.orientation.getX(), body.orientation.getY(),
                                      body.orientation.getZ());
    // turn = q · q_rec⁻¹ carries the recorded orientation to the requested one; both are
    // normalised so a drifted record does not scale the result. At the record's own orientation
    // turn is the identity and inverseInertiaWorld comes back unchanged.
    const Matrix3d turn = (orientation.normalized() * recorded.normalized().conjugate()).toRotationMatrix();
    return turn * widen(body.inverseInertiaWorld) * turn.transpose();
}

RigidBodyModel rigidBodyModel(Physics& world, unsigned index, const Matrix3d& planeInverseInertia)
{
    const RigidBodyState& state = world.getRigidBodySate();
    const RigidBody& body = state.bodies[index];
    RigidBodyModel model;
    model.index = index;
    model.inverseMass = body.inverseMass;
    model.restitution = body.restitution;
    model.stiffness = body.stiffness;
    model.scale = body.scale;
    model.inverseInertiaBody = widen(body.inverseInertiaBody);
    model.planeInverseInertia = planeInverseInertia;
    // root stays null for a body without a tree; the step then skips its planes and rigid
    // contacts.
    model.root = rootOf(state.geometries[index]);
    return model;
}

void boundingSphere(const RigidBody& body, const TvkGeometry* geometry, Eigen::Vector3d& centre, double& radius)
{
    const SphereNode* root = rootOf(geometry);
    if (root == nullptr) {
        // A radius of −1 marks a body without a tree; gatherRigidEnvironment skips partners with a
        // negative radius.
        radius = -1.0;
        centre = widen(body.position);
        return;
    }
    // Scale, then rotate, then translate, as in the detector's pose. Example: scale 2, root centre
    // (1,0,0), identity orientation, position (0,5,0) give centre (2,5,0).
    const Vector3 world = body.position + Vectormath::Aos::rotate(body.orientation, body.scale * Vector3(root->center));
    centre = widen(world);
    radius = body.scale * root->radius;
}

void gatherRigidEnvironment(Physics& world, unsigned index, double reach, RigidPairDetector& detector,
                            std::vector<unsigned>& partnerIndices, RigidEnvironment& environment)
{
    environment.planes = &world.getInfinitePlanes();
    environment.partners.clear();
    environment.detector = &detector;
    partnerIndices.clear();
    const RigidBodyState& state = world.getRigidBodySate();
    const auto notCollidable = ~0u;
    const RigidBody& body = state.bodies[index];
    // Partners are searched only when the tracked body itself can collide; otherwise
    // partnerIndices stays empty and the environment holds planes only.
    if (state.collisionIds[index] != notCollidable && body.collisionActive && rootOf(state.geometries[index]) != nullptr) {
        Eigen::Vector3d centre;
        double radius = 0.0;
        boundingSphere(body, state.geometries[index], centre, radius);
        for (unsigned j = 0; j < state.bodies.size(); ++j) {
            const RigidBody& other = state.bodies[j];
            if (j == index || state.collisionIds[j] == notCollidable || !other.collisionActive) {
                continue;
            }
            Eigen::Vector3d otherCentre;
            double otherRadius = 0.0;
            boundingSphere(other, state.geometries[j], otherCentre, otherRadius);
            // Example: radii 0.5 and 0.3 with reach 0.1 allow 0.9 between centres, so 0.85 apart
            // is kept and 0.95 apart is skipped.
            if (otherRadius < 0.0 || (otherCentre - centre).norm() > radius + otherRadius + reach) {
                continue;
            }
            partnerIndices.push_back(j);
        }
        // Sorting by collision id follows the order in which the world's pipeline reports pairs,
        // which the detector's partner indices and the plan's events rely on.
        std::sort(partnerIndices.begin(), partnerIndices.end(),
                  [&](unsigned a, unsigned b) { return state.collisionIds[a] < state.collisionIds[b]; });
    }
    for (const unsigned j : partnerIndices) {
        const RigidBody& other = state.bodies[j];
        RigidPartner partner;
        partner.position = widen(other.position);
        partner.velocity = widen(other.velocity);
        partner.orientation = quaternionOf(other.orientation);
        partner.angularVelocity = widen(other.angularVelocity);
        partner.inverseMass = other.inverseMass;
        // The partner's inverse inertia is taken at its current orientation and held fixed through
        // the step.
        partner.inverseInertiaWorld = worldInverseInertia(other, partner.orientation);
        partner.restitution = other.restitution;
        partner.stiffness = other.stiffness;
        partner.scale = other.scale;
        environment.partners.push_back(partner);
    }
    // Called even with no partners: prepare still parks every detector object, and detect then
    // returns no pairs.
    detector.prepare(world, index, partnerIndices);
}

} // namespace mixture
} // namespace tvk
