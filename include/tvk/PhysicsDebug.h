#pragma once

#include <tvk/Export.h>
#include <tvk/MathTypes.h>

#include <vector>

namespace tvk {

/// Process-wide store of debug geometry that the response methods and the unscented step
/// leave for a host to draw. Shared by all worlds and not locked.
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
