#pragma once

// The world of a table case: a contact law, gravity on, the linearised print off, and the
// bodies `build` adds.
#include <tvk/Physics.h>

#include <functional>
#include <memory>

namespace tvk {
namespace testing {

inline std::unique_ptr<Physics> caseWorld(ResolveMethod law, const std::function<void(Physics&)>& build)
{
    auto world = std::make_unique<Physics>();
    world->getResolveMethod() = law;
    world->isGravityActive() = true;
    world->isLinearizedPrintActive() = false;
    build(*world);
    return world;
}

} // namespace testing
} // namespace tvk
