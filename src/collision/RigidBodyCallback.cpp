#include "collision/CollisionIds.h"
#include "collision/SphereContact.h"
#include "dynamics/RigidBodyMotion.h"

#include <tvk/Physics.h>

#include <algorithm>

namespace tvk {
namespace {

using Vectormath::Aos::cross;
using Vectormath::Aos::length;

// Sphere-pair report: one contact per pair of touching leaf spheres, at the point midway
// between the two sphere surfaces on the line of centres. Single precision.
void appendSphereContacts(const RigidBodyState& state, unsigned a, unsigned b,
                          const CollisionReport& report, std::vector<ContactPoint>& contacts)
{
    const RigidBody& bodyA = state.bodies[a];
    const RigidBody& bodyB = state.bodies[b];
    for (const SpherePair& pair : report.spherePairs) {
        const Vector3 localA = bodyA.scale * Vector3(pair.nodeA->center);
        const Vector3 localB = bodyB.scale * Vector3(pair.nodeB->center);
        const Vector3 centerA = worldPoint(bodyA, localA);
        const Vector3 centerB = worldPoint(bodyB, localB);
        const float radiusA = bodyA.scale * pair.nodeA->radius;
        const float radiusB = bodyB.scale * pair.nodeB->radius;
        const SphereContact touch = sphereContact(centerA, radiusA, centerB, radiusB);

        ContactPoint contact;
        contact.pointA = Point3(touch.point);
        contact.pointB = Point3(touch.point);
        contact.normal = touch.normal;
        contact.localA = localA;
        contact.localB = localB;
        contact.radiusA = radiusA;
        contact.radiusB = radiusB;
        contact.depth = pair.depth;
        contact.bodyA = a;
        contact.bodyB = b;
        contacts.push_back(contact);
    }
}

// Triangle-pair report: one contact for the whole report, with the mean of A's triangle
// normals and the mean centroid of B's triangles, coordinates as the report gives them.
// A report without pairs has neither and adds nothing.
void appendTriangleContact(unsigned a, unsigned b, const CollisionReport& report,
                           std::vector<ContactPoint>& contacts)
{
    if (report.trianglePairs.empty()) {
        return;
    }
    Vector3 normalSum(0.0f);
    Vector3 centroidSum(0.0f);
    for (const TrianglePair& pair : report.trianglePairs) {
        const Point3& a0 = pair.pointsA[pair.triangleA[0]];
        const Point3& a1 = pair.pointsA[pair.triangleA[1]];
        const Point3& a2 = pair.pointsA[pair.triangleA[2]];
        const Vector3 m = cross(a1 - a0, a2 - a0);
        const float mLength = length(m);
        // A degenerate triangle counts with a fixed, arbitrary direction.
        normalSum += mLength > 1e-5f ? m / mLength : Vector3(0.25f, 0.5f, 0.25f);

        const Vector3 b0(pair.pointsB[pair.triangleB[0]]);
        const Vector3 b1(pair.pointsB[pair.triangleB[1]]);
        const Vector3 b2(pair.pointsB[pair.triangleB[2]]);
        centroidSum += (b0 + b1 + b2) / 3.0f;
    }
    ContactPoint contact;
    contact.normal = normalSum * (1.0f / length(normalSum));
    contact.localB = centroidSum / static_cast<float>(report.trianglePairs.size());
    contact.bodyA = a;
    contact.bodyB = b;
    contacts.push_back(contact);
}

} // namespace

void RigidBodyCallback::onCollision(unsigned first, unsigned second,
                                    const CollisionReport* report)
{
    const unsigned a = bodyOfObject(*objectBodies, first, world->bodies.size());
    const unsigned b = bodyOfObject(*objectBodies, second, world->bodies.size());
    if (a == NotCollidable || b == NotCollidable) {
        return;
    }
    // Room for the report's sphere pairs, growing geometrically so that many small reports
    // in one pass cost amortised constant time each.
    const std::size_t needed = contacts->size() + report->spherePairs.size();
    if (needed > contacts->capacity()) {
        contacts->reserve(std::max(needed, 2 * contacts->capacity()));
    }
    if (report->kind == CollisionReport::SpherePairs) {
        appendSphereContacts(*world, a, b, *report, *contacts);
    } else if (report->kind == CollisionReport::TrianglePairs) {
        appendTriangleContact(a, b, *report, *contacts);
    }
}

RigidBodyCallback::~RigidBodyCallback() = default;

} // namespace tvk
