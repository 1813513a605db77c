#pragma once

// Where the library records debug geometry. While a world runs a step on a thread, the lines
// go into a staging area of that thread, which the step hands over to the process-wide store
// (PhysicsDebug) when it ends, under the store's lock; so worlds stepped on different threads
// never write the store at the same time, and each step's lines arrive in one piece. Outside
// a step (a response called on its own) the lines go straight into the store.
#include <tvk/PhysicsDebug.h>

#include <mutex>
#include <vector>

namespace tvk {

/// Opens a recording on the calling thread for the lifetime of the object. Recordings nest;
/// the outermost one copies the store's flags when it opens and, when it closes, hands what
/// was recorded to the store, or drops it when it closes because of an exception.
class DebugRecording {
public:
    DebugRecording();
    ~DebugRecording();
    DebugRecording(const DebugRecording&) = delete;
    DebugRecording& operator=(const DebugRecording&) = delete;

private:
    int uncaughtAtOpening_ = 0; // of the outermost recording
};

/// The flags and line lists the library records into: those of the recording open on this
/// thread, else the store's.
PhysicsDebug::Info& debugInfo();

/// Empties the sigma-point boxes recorded so far and returns their list: the boxes of an
/// unscented step replace the store's.
std::vector<PhysicsDebug::Line>& restartDebugBoxes();

/// Empties the penalty lines recorded so far: those recorded from now on replace the store's.
void restartPenaltyLines();

/// The lock that every write of the library into the store takes.
std::mutex& debugStoreMutex();

} // namespace tvk
