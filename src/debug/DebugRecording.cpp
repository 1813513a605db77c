#include "debug/DebugRecording.h"

#include <exception>

namespace tvk {
namespace {

using Line = PhysicsDebug::Line;

// What the steps running on one thread have recorded and not yet handed to the store.
struct Staging {
    PhysicsDebug::Info info;
    std::vector<Line> boxes;
    bool replaceBoxes = false;        // the boxes replace the store's
    bool replacePenaltyLines = false; // the penalty lines replace the store's

    bool empty() const
    {
        return info.penaltyLines.empty() && info.penaltySpreadLines.empty() &&
               info.rigidPenaltyLines.empty() && info.rigidSpreadLines.empty() && boxes.empty() &&
               !replaceBoxes && !replacePenaltyLines;
    }

    // Empties every list, keeping its memory for the next step.
    void clear()
    {
        info.penaltyLines.clear();
        info.penaltySpreadLines.clear();
        info.rigidPenaltyLines.clear();
        info.rigidSpreadLines.clear();
        boxes.clear();
        replaceBoxes = false;
        replacePenaltyLines = false;
    }
};

thread_local Staging staging;

// Recordings open on this thread. Kept apart from the staging area, whose lists make every
// access to it go through the thread-local initialisation check: this one is a plain word.
thread_local int openRecordings = 0;

std::mutex storeMutex;

void append(std::vector<Line>& to, const std::vector<Line>& lines)
{
    to.insert(to.end(), lines.begin(), lines.end());
}

void publish(const Staging& staged)
{
    const std::lock_guard<std::mutex> lock(storeMutex);
    PhysicsDebug::Info& store = PhysicsDebug::getInfo();
    if (staged.replacePenaltyLines) {
        store.penaltyLines.clear();
    }
    append(store.penaltyLines, staged.info.penaltyLines);
    append(store.penaltySpreadLines, staged.info.penaltySpreadLines);
    append(store.rigidPenaltyLines, staged.info.rigidPenaltyLines);
    append(store.rigidSpreadLines, staged.info.rigidSpreadLines);
    std::vector<Line>& boxes = PhysicsDebug::getAABBs();
    if (staged.replaceBoxes) {
        boxes.clear();
    }
    append(boxes, staged.boxes);
}

} // namespace

DebugRecording::DebugRecording()
{
    // Only the outermost recording touches the staging area: a nested one (a step's
    // resolveCollision inside its update) costs a counter.
    if (openRecordings++ == 0) {
        uncaughtAtOpening_ = std::uncaught_exceptions();
        Staging& staged = staging;
        const PhysicsDebug::Info& store = PhysicsDebug::getInfo();
        staged.info.recordPenalty = store.recordPenalty;
        staged.info.recordPenaltySpread = store.recordPenaltySpread;
        staged.info.recordRigidPenalty = store.recordRigidPenalty;
        staged.info.recordRigidSpread = store.recordRigidSpread;
    }
}

DebugRecording::~DebugRecording()
{
    if (--openRecordings > 0) {
        return;
    }
    Staging& staged = staging;
    if (staged.empty()) {
        return;
    }
    if (std::uncaught_exceptions() == uncaughtAtOpening_) {
        try {
            publish(staged);
        } catch (...) {
            // Out of memory for the store's lists: the lines of this step are lost, the
            // step's results are not.
        }
    }
    staged.clear();
}

PhysicsDebug::Info& debugInfo()
{
    return openRecordings > 0 ? staging.info : PhysicsDebug::getInfo();
}

std::vector<Line>& restartDebugBoxes()
{
    if (openRecordings == 0) {
        PhysicsDebug::getAABBs().clear();
        return PhysicsDebug::getAABBs();
    }
    staging.boxes.clear();
    staging.replaceBoxes = true;
    return staging.boxes;
}

void restartPenaltyLines()
{
    if (openRecordings == 0) {
        PhysicsDebug::getInfo().penaltyLines.clear();
        return;
    }
    staging.info.penaltyLines.clear();
    staging.replacePenaltyLines = true;
}

std::mutex& debugStoreMutex()
{
    return storeMutex;
}

} // namespace tvk
