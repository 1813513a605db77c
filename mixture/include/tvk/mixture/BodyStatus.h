#pragma once

#include <cstdint>
#include <string>

namespace tvk {

/// Whether a tracked body's propagation still holds.
///
/// After every step, each propagator checks what it is about to write for a tracked body
/// against bounds that no run of the scene can exceed (see docs/ContactUncertainty.md): the
/// result is finite; the mean square speed is within the speed that the scene's start energy
/// and gravity's work since can give the body; the mean square distance from the start is
/// within the reach of that speed over the elapsed time; the mean square angular velocity of
/// a rigid body within what that energy can give it; its orientation spread within a half
/// turn. A body whose result breaks a bound is marked diverged at that step: its record keeps
/// the last covariance that held (its mean goes on with the world's plain step), and the
/// propagator carries it no further. The mark stays until the body is tracked afresh.
struct BodyStatus {
    bool diverged = false;
    /// The propagator's step (1 for its first step(), counted since construction) whose
    /// result broke a bound; 0 while the body has not diverged.
    std::uint64_t step = 0;
    /// What broke, in words, e.g. "the velocity spread exceeds the speed the scene's energy
    /// can give (√E|v|² = 41 m/s > 12 m/s)"; empty while the body has not diverged.
    std::string reason;
};

} // namespace tvk
