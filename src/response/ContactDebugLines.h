#pragma once

// The debug lines that a response leaves for one contact.
#include <tvk/PhysicsDebug.h>

#include <vector>

namespace tvk {

/// When `record` is set, appends the two lines of one contact to `lines`: from A's
/// position along `onA`, the force or impulse that A received, then from B's position
/// along −`onA`, the equal and opposite one that B received.
inline void recordContactLines(bool record, std::vector<PhysicsDebug::Line>& lines,
                               const Vector3& positionA, const Vector3& positionB,
                               const Vector3& onA)
{
    if (!record) {
        return;
    }
    lines.push_back({positionA, positionA + onA});
    lines.push_back({positionB, positionB - onA});
}

} // namespace tvk
