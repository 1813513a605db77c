#pragma once

#include <cstdint>
#include <vector>

namespace tvk {

/// The collision id of a body that is not collidable, and the body index of a pipeline
/// object that belongs to no body.
constexpr unsigned NotCollidable = ~0u;

/// Collision ids are tested as signed numbers: negative means not collidable.
inline bool isCollidable(unsigned id) { return static_cast<std::int32_t>(id) >= 0; }

/// The body index of pipeline object `objectId`, or NotCollidable when the object belongs
/// to no body of `bodyCount` (never made collidable here, or its body was removed).
inline unsigned bodyOfObject(const std::vector<unsigned>& objectBodies, unsigned objectId,
                             std::size_t bodyCount)
{
    if (objectId >= objectBodies.size()) {
        return NotCollidable;
    }
    const unsigned body = objectBodies[objectId];
    return body < bodyCount ? body : NotCollidable;
}

} // namespace tvk
