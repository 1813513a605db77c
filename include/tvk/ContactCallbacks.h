#pragma once

#include <tvk/BodyRecords.h>
#include <tvk/Export.h>
#include <tvk/tolvek/CallbackTiny.h>

#include <vector>

namespace tvk {

class Physics;

/// Turns the pipeline's reports of particle pairs into particle contacts.
class TVK_API ParticleCallback : public CallbackTiny {
public:
    Physics* world = nullptr;                       ///< The world whose particles the reports name
    std::vector<ContactPoint>* contacts = nullptr;  ///< The list the contacts are appended to
    /// Body index of each pipeline object id (all ones for none); maintained by the world.
    const std::vector<unsigned>* objectBodies = nullptr;

    void onCollision(unsigned first, unsigned second, const CollisionReport* report) override;
    ~ParticleCallback() override;
};

/// Turns the pipeline's reports of rigid-body pairs into rigid-body contacts.
class TVK_API RigidBodyCallback : public CallbackTiny {
public:
    RigidBodyState* world = nullptr;                ///< The bodies the reports name
    std::vector<ContactPoint>* contacts = nullptr;  ///< The list the contacts are appended to
    /// Body index of each pipeline object id (all ones for none); maintained by the world.
    const std::vector<unsigned>* objectBodies = nullptr;

    void onCollision(unsigned first, unsigned second, const CollisionReport* report) override;
    ~RigidBodyCallback() override;
};

} // namespace tvk
