// Contacts with infinite planes: particles and rigid-body sphere trees are pushed out to
// the free side and bounced while they approach the plane.
#include "support/Approx.h"
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tvk::test {
namespace {

const InifitePlane Floor{Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)};

// --- Particles ---------------------------------------------------------------------------------

TEST(ParticlePlane, PushOutAlwaysBounceOnlyWhileApproaching)
{
    struct Case {
        const char* name;
        float height;         // centre above the floor; the radius is 0.5
        Vector3 velocity;
        float expectedHeight;
        Vector3 expectedVelocity;
    };
    const Case cases[] = {
        {"resting exactly at its radius", 0.5f, Vector3(1.0f, -2.0f, 0.0f), 0.5f, Vector3(1.0f, -2.0f, 0.0f)},
        {"above the floor", 0.7f, Vector3(0.0f, -2.0f, 0.0f), 0.7f, Vector3(0.0f, -2.0f, 0.0f)},
        {"sunk and approaching", 0.3f, Vector3(1.0f, -2.0f, 0.5f), 0.5f, Vector3(1.0f, 2.0f, 0.5f)},
        {"sunk and leaving", 0.3f, Vector3(1.0f, 2.0f, 0.5f), 0.5f, Vector3(1.0f, 2.0f, 0.5f)},
        {"sunk and sliding", 0.3f, Vector3(1.0f, 0.0f, 0.5f), 0.5f, Vector3(1.0f, 0.0f, 0.5f)},
        {"sunk below the plane", -0.2f, Vector3(0.0f, -1.0f, 0.0f), 0.5f, Vector3(0.0f, 1.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Physics world;
        world.addInfinitePlane(Floor);
        // Collidable or not, particles meet planes.
        world.addParticle(0.5f, false);
        Particle& particle = world.getParticleState().particles[0];
        particle.position = Vector3(2.0f, c.height, -1.0f);
        particle.velocity = c.velocity;
        world.checkCollisionPlane();
        EXPECT_PRED_FORMAT3(VectorNear, particle.position, Vector3(2.0f, c.expectedHeight, -1.0f), 1e-7);
        EXPECT_PRED_FORMAT3(VectorNear, particle.velocity, c.expectedVelocity, 0.0);
    }
}

TEST(ParticlePlane, LaterPlanesSeeThePositionLeftByEarlierOnes)
{
    // The floor lifts the particle to y = 0.5 first; the tilted plane through the origin
    // then finds it 0.8 · 0.5 = 0.4 from itself and pushes it out by the remaining 0.1.
    const Vector3 tilted(0.6f, 0.8f, 0.0f);
    Physics world;
    world.addInfinitePlane(Floor);
    world.addInfinitePlane({Vector3(0.0f), tilted});
    world.addParticle(0.5f, false);
    Particle& particle = world.getParticleState().particles[0];
    particle.position = Vector3(0.0f, 0.2f, 0.0f);
    world.checkCollisionPlane();
    EXPECT_PRED_FORMAT3(VectorNear, particle.position, Vector3(0.06f, 0.58f, 0.0f), 1e-6);
    EXPECT_NEAR(dot(particle.position, tilted), 0.5f, 1e-6f);
}

TEST(ParticlePlane, WithoutPlanesNothingMoves)
{
    auto ball = makeBallGeometry(0.5f);
    Physics world;
    world.addParticle(0.5f, false);
    world.addRigidBody(ball.get(), InertiaTensor::BoundingBox, false, false);
    world.getParticleState().particles[0].position = Vector3(0.0f, -5.0f, 0.0f);
    world.getRigidBodySate().bodies[0].position = Vector3(0.0f, -5.0f, 0.0f);
    world.getRigidBodySate().bodies[0].velocity = Vector3(0.0f, -1.0f, 0.0f);
    world.checkCollisionPlane();
    EXPECT_PRED_FORMAT3(VectorNear, world.getParticleState().particles[0].position,
                        Vector3(0.0f, -5.0f, 0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, world.getRigidBodySate().bodies[0].velocity,
                        Vector3(0.0f, -1.0f, 0.0f), 0.0);
}

// Between two parallel tilted planes, with gravity off and no damping, the mirror
// reflections keep the speed over many bounces.
TEST(ParticlePlane, BouncingBetweenPlanesKeepsTheSpeed)
{
    const Vector3 normal(0.6f, 0.8f, 0.0f);
    Physics world;
    world.getDamping() = 0.0f;
    world.addInfinitePlane({Vector3(0.0f), normal});
    world.addInfinitePlane({normal * 2.0f, -normal});
    world.addParticle(0.25f, false);
    Particle& particle = world.getParticleState().particles[0];
    particle.position = normal;
    particle.velocity = Vector3(6.5f, 7.5f, 1.5f);
    const float speed = length(particle.velocity);

    int bounces = 0;
    float previousNormalVelocity = dot(particle.velocity, normal);
    for (int step = 0; step < 10000; ++step) {
        world.update(0.01f);
        const float normalVelocity = dot(particle.velocity, normal);
        bounces += (normalVelocity > 0.0f) != (previousNormalVelocity > 0.0f) ? 1 : 0;
        previousNormalVelocity = normalVelocity;
    }
    EXPECT_GT(bounces, 500);
    EXPECT_NEAR(length(particle.velocity), speed, 1e-4 * speed);
    const float distance = dot(particle.position, normal);
    // Between steps a particle sinks at most one step's travel (0.1) before it is pushed out.
    EXPECT_GE(distance, 0.25f - 0.11f);
    EXPECT_LE(distance, 1.75f + 0.11f);
}

// --- Rigid bodies ------------------------------------------------------------------------------

// The plane impulse recomputed in double precision, with the denominator written as the
// quadratic form m⁻¹ + (ρ × n)ᵀ I⁻¹ (ρ × n). Returns whether an impulse was applied.
struct Motion {
    Eigen::Vector3d position;
    Eigen::Vector3d velocity;
    Eigen::Vector3d angularVelocity;
};

struct Inertia {
    double inverseMass;
    double restitution;
    Matrix3d inverseInertia;
};

bool referenceImpulse(Motion& m, const Inertia& body, const Eigen::Vector3d& contact,
                      const Eigen::Vector3d& n)
{
    const Eigen::Vector3d rho = contact - m.position;
    const double approach = (m.velocity + m.angularVelocity.cross(rho)).dot(n);
    if (approach >= 0.0) {
        return false;
    }
    const Eigen::Vector3d rn = rho.cross(n);
    const double j = -(1.0 + body.restitution) * approach /
                     (body.inverseMass + rn.dot(body.inverseInertia * rn));
    m.velocity += j * body.inverseMass * n;
    m.angularVelocity += body.inverseInertia * rho.cross(j * n);
    return true;
}

Eigen::Vector3d contactVelocity(const Motion& m, const Eigen::Vector3d& contact)
{
    return m.velocity + m.angularVelocity.cross(contact - m.position);
}

// A movable body of unit inverse mass and inertia on `geometry`, not collidable.
RigidBody& addBody(Physics& world, TvkGeometry* geometry)
{
    const unsigned index = world.addRigidBody(geometry, InertiaTensor::BoundingBox, false, false);
    RigidBody& body = world.getRigidBodySate().bodies[index];
    body.inverseMass = 1.0f;
    body.inverseInertiaWorld = Matrix3::identity();
    return body;
}

TEST(RigidPlane, ABallIsPushedOutAndBouncedOnlyWhileApproaching)
{
    struct Case {
        const char* name;
        float height;          // the ball's radius is 0.5
        Vector3 velocity;
        float expectedHeight;
        Vector3 expectedVelocity; // restitution 0.5
    };
    const Case cases[] = {
        {"resting exactly on the plane", 0.5f, Vector3(0.0f, -1.0f, 0.0f), 0.5f, Vector3(0.0f, -1.0f, 0.0f)},
        {"sunk and approaching", 0.3f, Vector3(0.5f, -2.0f, 0.0f), 0.5f, Vector3(0.5f, 1.0f, 0.0f)},
        {"sunk and leaving", 0.3f, Vector3(0.5f, 2.0f, 0.0f), 0.5f, Vector3(0.5f, 2.0f, 0.0f)},
        {"sunk and sliding", 0.3f, Vector3(0.5f, 0.0f, 0.0f), 0.5f, Vector3(0.5f, 0.0f, 0.0f)},
    };
    auto ball = makeBallGeometry(0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Physics world;
        world.addInfinitePlane(Floor);
        RigidBody& body = addBody(world, ball.get());
        body.restitution = 0.5f;
        body.position = Vector3(1.0f, c.height, 0.0f);
        body.velocity = c.velocity;
        // A spin about the normal's perpendicular moves the lowest point only sideways.
        body.angularVelocity = Vector3(0.0f, 0.0f, 1.0f);
        world.checkCollisionPlane();
        EXPECT_PRED_FORMAT3(VectorNear, body.position, Vector3(1.0f, c.expectedHeight, 0.0f), 1e-7);
        EXPECT_PRED_FORMAT3(VectorNear, body.velocity, c.expectedVelocity, 1e-6);
        EXPECT_PRED_FORMAT3(VectorNear, body.angularVelocity, Vector3(0.0f, 0.0f, 1.0f), 1e-7);
    }
}

// An off-centre sphere: the body itself drifts away from the plane, but its spin drives the
// contact point into it, so the point's approach decides. Restitution e reverses the
// point's normal velocity scaled by e; with e = 1 the kinetic energy is kept.
TEST(RigidPlane, TheContactPointsVelocityDecidesAndIsReversed)
{
    auto offCentre = makeSphereTreeGeometry({{Point3(1.0f, 0.0f, 0.0f), 0.5f}});
    for (float restitution : {0.0f, 0.4f, 1.0f}) {
        SCOPED_TRACE(restitution);
        Physics world;
        world.addInfinitePlane(Floor);
        RigidBody& body = addBody(world, offCentre.get());
        body.restitution = restitution;
        body.inverseMass = 0.5f;
        body.inverseInertiaWorld = Matrix3(Vector3(1.5f, 0.1f, 0.0f), Vector3(0.1f, 0.8f, 0.05f),
                                           Vector3(0.0f, 0.05f, 1.2f));
        body.position = Vector3(0.0f, 0.4f, 0.0f);
        body.velocity = Vector3(0.2f, 0.1f, 0.0f);
        body.angularVelocity = Vector3(0.3f, 0.0f, -1.0f);

        const Inertia inertia{0.5, restitution, toEigen(body.inverseInertiaWorld)};
        const Eigen::Vector3d n(0.0, 1.0, 0.0);
        const Eigen::Vector3d contact(1.0, -0.1, 0.0); // the sphere's lowest point before the push
        Motion before{Eigen::Vector3d(0.0, 0.5, 0.0), toEigen(body.velocity), toEigen(body.angularVelocity)};
        const double approach = contactVelocity(before, contact).dot(n);
        ASSERT_LT(approach, 0.0);
        ASSERT_GT(before.velocity.dot(n), 0.0);

        world.checkCollisionPlane();
        EXPECT_PRED_FORMAT3(VectorNear, body.position, Vector3(0.0f, 0.5f, 0.0f), 1e-7);
        const Motion after{toEigen(body.position), toEigen(body.velocity), toEigen(body.angularVelocity)};
        EXPECT_NEAR(contactVelocity(after, contact).dot(n), -restitution * approach, 1e-6);
        // No friction: the impulse is along the normal, so the tangential momentum stays.
        EXPECT_NEAR(body.velocity.getX(), 0.2f, 1e-7f);
        EXPECT_NEAR(body.velocity.getZ(), 0.0f, 1e-7f);
        if (restitution == 1.0f) {
            const Matrix3d inertiaTensor = inertia.inverseInertia.inverse();
            auto energy = [&](const Motion& m) {
                return 0.5 / inertia.inverseMass * m.velocity.squaredNorm() +
                       0.5 * m.angularVelocity.dot(inertiaTensor * m.angularVelocity);
            };
            EXPECT_NEAR(energy(after), energy(before), 1e-6 * energy(before));
        }
    }
}

TEST(RigidPlane, ImmovableBodiesAreSkippedAndDeactivatedOnesAreNot)
{
    auto ball = makeBallGeometry(0.5f);
    Physics world;
    world.addInfinitePlane(Floor);
    RigidBody& immovable = addBody(world, ball.get());
    immovable.inverseMass = 0.0f;
    immovable.position = Vector3(0.0f, 0.2f, 0.0f);
    immovable.velocity = Vector3(0.0f, -1.0f, 0.0f);
    const unsigned index = world.addRigidBody(ball.get(), InertiaTensor::BoundingBox, true, false);
    world.deactivateCollision(index);
    RigidBody& deactivated = world.getRigidBodySate().bodies[index];
    deactivated.inverseMass = 1.0f;
    deactivated.position = Vector3(3.0f, 0.2f, 0.0f);
    deactivated.velocity = Vector3(0.0f, -1.0f, 0.0f);

    world.checkCollisionPlane();
    const RigidBody& first = world.getRigidBodySate().bodies[0];
    EXPECT_PRED_FORMAT3(VectorNear, first.position, Vector3(0.0f, 0.2f, 0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, first.velocity, Vector3(0.0f, -1.0f, 0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, deactivated.position, Vector3(3.0f, 0.5f, 0.0f), 1e-7);
    EXPECT_PRED_FORMAT3(VectorNear, deactivated.velocity, Vector3(0.0f, 1.0f, 0.0f), 1e-6);
}

TEST(RigidPlane, ABodyWithoutASphereTreeIsLeftAlone)
{
    // Allowed while the body is not collidable; debug builds must not stop at it either.
    TvkGeometry bare("bare");
    bare.editPointsRef() = {Point3(-0.5f), Point3(0.5f)};
    bare.updateBBox();
    Physics world;
    world.addInfinitePlane(Floor);
    world.addRigidBody(&bare, InertiaTensor::BoundingBox, false, false);
    RigidBody& body = world.getRigidBodySate().bodies[0];
    body.position = Vector3(0.0f, 0.2f, 0.0f);
    body.velocity = Vector3(0.0f, -1.0f, 0.0f);

    static int assertions = 0;
    const AssertHandler previous = setAssertHandler([](const char*, const char*, int) { ++assertions; });
    world.checkCollisionPlane();
    setAssertHandler(previous);
    EXPECT_EQ(assertions, 0);
    EXPECT_PRED_FORMAT3(VectorNear, body.position, Vector3(0.0f, 0.2f, 0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, body.velocity, Vector3(0.0f, -1.0f, 0.0f), 0.0);
}

// A hand-made tree: the walk visits a node's first child, then its fourth, third and second
// subtrees, skips subtrees whose sphere does not reach the plane, and every leaf that
// touches pushes the body and applies an impulse computed from the state the previous
// leaves left.
//
//   root ─ [0] inner ─ [0] leaf A1
//        │           └ [2] leaf A2
//        ├ [1] leaf B
//        ├ [2] far inner (does not reach) ─ [0] leaf X (would reach)
//        └ [3] leaf D
//
// Expected visiting order of the leaves: A1, A2, D, B; X never.
class SphereTreeWalkTest : public testing::Test {
protected:
    struct Leaf {
        Eigen::Vector3d centre;
        double radius;
    };

    SphereTreeWalkTest()
    {
        geometry_.editPointsRef() = {Point3(-2.0f), Point3(2.0f)};
        geometry_.updateBBox();
        geometry_.setExtraData(new ExtraData_SphereTree(Point3(0.0f), 2.5f));
        SphereNode* root = geometry_.getSphereTree()->getRoot();
        node(inner_, Point3(-0.75f, -0.5f, 0.25f), 1.0f, {&nodes_[A1], nullptr, &nodes_[A2], nullptr});
        node(farInner_, Point3(0.0f, 2.0f, 0.0f), 0.3f, {&leafX_, nullptr, nullptr, nullptr});
        node(leafX_, Point3(0.0f, -1.0f, 0.0f), 0.5f, {});
        for (int i = 0; i < LeafCount; ++i) {
            node(nodes_[i], toPoint(leaves_[i].centre), static_cast<float>(leaves_[i].radius), {});
        }
        root->children[0] = &inner_;
        root->children[1] = &nodes_[B];
        root->children[2] = &farInner_;
        root->children[3] = &nodes_[D];
    }

    static void node(SphereNode& n, const Point3& centre, float radius,
                     std::initializer_list<SphereNode*> children)
    {
        n.center = centre;
        n.radius = radius;
        int i = 0;
        for (SphereNode* child : children) {
            n.children[i++] = child;
        }
    }

    static Point3 toPoint(const Eigen::Vector3d& v)
    {
        return Point3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
    }

    // Pushes and impulses of the leaves in `order`, recomputed in double precision.
    // Returns how many impulses were applied.
    int reference(Motion& m, const std::vector<int>& order, const Eigen::Quaterniond& q, double scale,
                  const Inertia& inertia) const
    {
        const Eigen::Vector3d n(0.0, 1.0, 0.0);
        int impulses = 0;
        for (int i : order) {
            const Eigen::Vector3d centre = m.position + q * (scale * leaves_[i].centre);
            const double radius = scale * leaves_[i].radius;
            const double s = centre.dot(n);
            if (s < radius) {
                m.position += (radius - s) * n;
                impulses += referenceImpulse(m, inertia, centre - radius * n, n) ? 1 : 0;
            }
        }
        return impulses;
    }

    enum { A1, A2, B, D, LeafCount };
    const Leaf leaves_[LeafCount] = {
        {Eigen::Vector3d(-1.0, -0.5, 0.0), 0.5},
        {Eigen::Vector3d(-0.5, -0.6, 0.5), 0.45},
        {Eigen::Vector3d(0.5, -0.8, -0.5), 0.35},
        {Eigen::Vector3d(1.0, -0.7, 0.0), 0.4},
    };
    SphereNode nodes_[LeafCount];
    SphereNode inner_;
    SphereNode farInner_;
    SphereNode leafX_;
    TvkGeometry geometry_{"hand-made tree"};
    Physics world_;
};

TEST_F(SphereTreeWalkTest, LeavesArePushedAndBouncedInDepthFirstOrder)
{
    world_.addInfinitePlane(Floor);
    RigidBody& body = addBody(world_, &geometry_);
    const float scale = 1.25f;
    const Quat orientation = Quat::rotationY(0.5f);
    body.scale = scale;
    body.orientation = orientation;
    body.position = Vector3(0.0f, 1.05f, 0.0f);
    body.velocity = Vector3(0.3f, -4.0f, 0.1f);
    body.angularVelocity = Vector3(0.5f, 0.0f, -0.4f);
    body.inverseMass = 0.8f;
    body.restitution = 0.0f; // each touching point stops, and the next one still approaches
    body.inverseInertiaWorld = Matrix3(Vector3(1.5f, 0.1f, 0.0f), Vector3(0.1f, 0.8f, 0.05f),
                                       Vector3(0.0f, 0.05f, 1.2f));

    const Inertia inertia{0.8, 0.0, toEigen(body.inverseInertiaWorld)};
    const Eigen::Quaterniond q(orientation.getW(), orientation.getX(), orientation.getY(), orientation.getZ());
    const Motion start{toEigen(body.position), toEigen(body.velocity), toEigen(body.angularVelocity)};
    Motion expected = start;
    ASSERT_EQ(reference(expected, {A1, A2, D, B}, q, scale, inertia), 4);
    Motion reversed = start;
    reference(reversed, {B, D, A2, A1}, q, scale, inertia);
    ASSERT_GT((reversed.angularVelocity - expected.angularVelocity).norm(), 1e-2);

    world_.checkCollisionPlane();
    EXPECT_PRED_FORMAT3(VectorNear, body.position, toVector3(expected.position), 1e-5);
    EXPECT_PRED_FORMAT3(VectorNear, body.velocity, toVector3(expected.velocity), 1e-5);
    EXPECT_PRED_FORMAT3(VectorNear, body.angularVelocity, toVector3(expected.angularVelocity), 1e-5);
    // Every touching leaf ends at or above the plane; X, whose parent's sphere does not
    // reach the plane, was never tested (it would still be sunk).
    for (const Leaf& leaf : leaves_) {
        const Eigen::Vector3d centre = toEigen(body.position) + q * (scale * leaf.centre);
        EXPECT_GE(centre.y(), scale * leaf.radius - 1e-5);
    }
    const Eigen::Vector3d x = toEigen(body.position) + q * (scale * Eigen::Vector3d(0.0, -1.0, 0.0));
    EXPECT_LT(x.y(), scale * 0.5);
}

TEST_F(SphereTreeWalkTest, TwoLeavesTouchingGiveTwoPushesAndTwoImpulsesInOrder)
{
    // Without B and D only the inner node's leaves A1 and A2 are left. Both reach the floor
    // at y = −0.2: the second impulse is computed from the position and velocities that the
    // first left. The spin about x drives A2, off the x axis, into the floor.
    SphereNode* root = geometry_.getSphereTree()->getRoot();
    root->children[1] = nullptr;
    root->children[3] = nullptr;
    world_.addInfinitePlane({Vector3(0.0f, -0.2f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    RigidBody& body = addBody(world_, &geometry_);
    body.position = Vector3(0.0f, 0.65f, 0.0f);
    body.velocity = Vector3(0.0f, -1.0f, 0.0f);
    body.angularVelocity = Vector3(2.0f, 0.0f, 0.0f);
    body.restitution = 0.5f;

    // A1: centre (−1, 0.15, 0), radius 0.5, 0.15 below the floor. Lever arm from the lifted
    // body ρ = (−1, −1.15, 0), ρ × n = (0, 0, −1): j = −1.5 · (−1) / (1 + 1) = 0.75.
    Motion m{Eigen::Vector3d(0.0, 0.8, 0.0), Eigen::Vector3d(0.0, -0.25, 0.0),
             Eigen::Vector3d(2.0, 0.0, -0.75)};
    // A2 seen from the lifted body: centre (−0.5, 0.2, 0.5), 0.05 below the floor. Lifted
    // by 0.05, ρ = (−0.5, −1.1, 0.5), and its point approaches at −0.25 − 0.625 = −0.875.
    m.position.y() += 0.05;
    const Eigen::Vector3d contactA2(-0.5, 0.2 - 0.45, 0.5);
    const Eigen::Vector3d n(0.0, 1.0, 0.0);
    ASSERT_NEAR(contactVelocity(m, contactA2).dot(n), -0.875, 1e-12);
    ASSERT_TRUE(referenceImpulse(m, Inertia{1.0, 0.5, Matrix3d::Identity()}, contactA2, n));

    world_.checkCollisionPlane();
    EXPECT_PRED_FORMAT3(VectorNear, body.position, toVector3(m.position), 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, body.velocity, toVector3(m.velocity), 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, body.angularVelocity, toVector3(m.angularVelocity), 1e-6);
}

} // namespace
} // namespace tvk::test
