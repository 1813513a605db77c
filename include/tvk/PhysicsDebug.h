#pragma once

#include <tvk/Export.h>
#include <tvk/MathTypes.h>

#include <vector>

namespace tvk {

/// Process-wide store of debug geometry that the response methods and the unscented step
/// leave for a host to draw, shared by all worlds.
///
/// A world collects what one call of update() or resolveCollision() records on its own and
/// writes it into the store, in one piece and under a lock, when the call returns: the
/// lines of one call stay together, and worlds stepped on different threads may record at
/// the same time. The flags are read when such a call starts. Only a call that recorded
/// something writes: with a flag set, or under an unscented method (its boxes). The host
/// reads and changes the store (flags included) when no such call is running, or after
/// synchronising with the threads that ran them (by joining them, say). clear() and
/// Physics::clearPhysicsDebug() take the lock.
struct TVK_API PhysicsDebug {
    /// A segment, world frame (m). A list used for boxes stores the minimum corner in
    /// `start` and the maximum corner in `end`.
    struct Line {
        Vector3 start;
        Vector3 end;
    };

    /// Per category, a recording flag and the lines recorded while it was set.
    struct Info {
        bool recordPenalty = false;       ///< particle and rigid penalty and impulse responses
        bool recordPenaltySpread = false; ///< particle spread responses
        bool recordRigidPenalty = false;  ///< rigid-body penalty response
        bool recordRigidSpread = false;   ///< rigid-body spread responses
        std::vector<Line> penaltyLines;
        std::vector<Line> penaltySpreadLines;
        std::vector<Line> rigidPenaltyLines;
        std::vector<Line> rigidSpreadLines;
    };

    static Info& getInfo();
    /// Lines reserved for the host; the library never touches them.
    static std::vector<Line>& getLines();
    /// Boxes around the sigma points of the latest unscented step.
    static std::vector<Line>& getAABBs();
    /// Empties the four line lists of the info; flags, host lines and boxes stay.
    static void clear();

    // The store has no per-instance data: assignments copy nothing.
    PhysicsDebug() = default;
    PhysicsDebug(const PhysicsDebug&) = default;
    PhysicsDebug& operator=(const PhysicsDebug&);
    PhysicsDebug& operator=(PhysicsDebug&&) noexcept;
};

} // namespace tvk
