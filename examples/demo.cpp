// A first look at a world: a few particles and two rigid bodies, one detection pass, and
// the contacts it finds.
#include <tvk/Physics.h>

#include <cstdio>

namespace {

// The particle contact list is kept for the responses; a host that wants to look at it
// derives from the world.
class DemoWorld : public tvk::Physics {
public:
    const std::vector<tvk::ContactPoint>& particleContactList() const { return particleContacts; }
    void detect()
    {
        clearContacts();
        checkCollision();
    }
};

void printContact(const char* kind, const tvk::ContactPoint& contact)
{
    std::printf("  %-8s %u-%u  normal (%6.3f %6.3f %6.3f)  depth %.4f\n", kind, contact.bodyA,
                contact.bodyB, contact.normal.getX(), contact.normal.getY(), contact.normal.getZ(),
                contact.depth);
}

} // namespace

int main()
{
    using tvk::Vector3;
    DemoWorld world;

    // Three particles of radius 0.5 in a row, the outer two overlapping the middle one.
    for (int i = 0; i < 3; ++i) {
        const unsigned index = world.addParticle(0.5f, true);
        world.getParticleState().particles[index].position = Vector3(0.9f * static_cast<float>(i), 0.0f, 0.0f);
    }

    // Two rigid bodies, each a row of four spheres, crossing each other.
    std::vector<tvk::ExtraData_SphereTree::Sphere> spheres;
    for (int i = 0; i < 4; ++i) {
        spheres.push_back({tvk::Point3(0.5f * static_cast<float>(i) - 0.75f, 0.0f, 0.0f), 0.3f});
    }
    tvk::TvkGeometry rod("rod");
    rod.editPointsRef() = {tvk::Point3(-1.05f, -0.3f, -0.3f), tvk::Point3(1.05f, 0.3f, 0.3f)};
    rod.updateBBox();
    rod.setExtraData(new tvk::ExtraData_SphereTree(spheres));

    const unsigned first = world.addRigidBody(&rod, tvk::InertiaTensor::BoundingBox, true, true);
    const unsigned second = world.addRigidBody(&rod, tvk::InertiaTensor::BoundingBox, true, true);
    tvk::RigidBodyState& rigid = world.getRigidBodySate();
    rigid.bodies[first].position = Vector3(0.0f, 3.0f, 0.0f);
    rigid.bodies[second].position = Vector3(0.0f, 3.4f, 0.0f);
    rigid.bodies[second].orientation = tvk::Quat::rotationY(1.5707964f);

    world.detect();

    std::printf("Particle contacts: %zu\n", world.particleContactList().size());
    for (const tvk::ContactPoint& contact : world.particleContactList()) {
        printContact("particle", contact);
    }
    std::printf("Rigid-body contacts: %zu\n", world.getRigidBodyContacts().size());
    for (const tvk::ContactPoint& contact : world.getRigidBodyContacts()) {
        printContact("rigid", contact);
    }
    return 0;
}
