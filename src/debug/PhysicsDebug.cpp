/*
 * Holds the process-wide debug store, whose flags and line lists live in the function-local
 * statics below, and the calls that empty it under debugStoreMutex, the lock a step's hand-over
 * also takes. The assignment operators return the object unchanged, so assigning one PhysicsDebug
 * to another never touches the store.
 */
#include "debug/DebugRecording.h"

#include <tvk/Physics.h>
#include <tvk/PhysicsDebug.h>

namespace tvk {

// Function-local statics: created zero-initialised on first use (thread-safe), destroyed
// at process exit.

PhysicsDebug::Info& PhysicsDebug::getInfo()
{
    static Info info;
    return info;
}

std::vector<PhysicsDebug::Line>& PhysicsDebug::getLines()
{
    static std::vector<Line> lines;
    return lines;
}

std::vector<PhysicsDebug::Line>& PhysicsDebug::getAABBs()
{
    static std::vector<Line> boxes;
    return boxes;
}

void PhysicsDebug::clear()
{
    const std::lock_guard<std::mutex> lock(debugStoreMutex());
    Info& info = getInfo();
    info.penaltyLines.clear();
    info.penaltySpreadLines.clear();
    info.rigidPenaltyLines.clear();
    info.rigidSpreadLines.clear();
}

PhysicsDebug& PhysicsDebug::operator=(const PhysicsDebug&) { return *this; }

PhysicsDebug& PhysicsDebug::operator=(PhysicsDebug&&) noexcept { return *this; }

void Physics::clearPhysicsDebug()
{
    {
        const std::lock_guard<std::mutex> lock(debugStoreMutex());
        PhysicsDebug::getAABBs().clear();
    }
    PhysicsDebug::clear();
}

} // namespace tvk
