#pragma once

// The debug lines that a response leaves for one contact.
#include "debug/DebugRecording.h"

#include <tvk/PhysicsDebug.h>

#include <vector>

namespace tvk {

/// The two lines of one contact: from A's position along `onA`, the force or impulse that A
/// received, then from B's position along −`onA`, the equal and opposite one that B
/// received. Kept out of line: recording is the exception, and the responses' loops stay
/// small enough to take their per-contact code inline without it.
[[gnu::noinline]] inline void appendContactLines(std::vector<PhysicsDebug::Line>& lines,
                                                 const Vector3& positionA,
                                                 const Vector3& positionB, const Vector3& onA)
{
    lines.push_back({positionA, positionA + onA});
    lines.push_back({positionB, positionB - onA});
}

/// When `record` is set, appends the two lines of one contact to `lines`
/// (appendContactLines).
inline void recordContactLines(bool record, std::vector<PhysicsDebug::Line>& lines,
                               const Vector3& positionA, const Vector3& positionB,
                               const Vector3& onA)
{
    if (record) {
        appendContactLines(lines, positionA, positionB, onA);
    }
}

} // namespace tvk
