/*
 * Looks up tracked bodies by their world index with a linear search over the tracked lists. An
 * untracked index is reported as std::invalid_argument, prefixed with MixtureWhere.
 */
#include "propagators/MixtureTracking.h"

#include <sstream>
#include <stdexcept>

namespace tvk {
namespace {

[[noreturn]] void throwNotTracked(const char* kind, unsigned index)
{
    std::ostringstream message;
    message << mixture::MixtureWhere << ": " << kind << " " << index << " is not tracked";
    throw std::invalid_argument(message.str());
}

} // namespace

// The non-throwing lookup, which returns null when the index is not tracked; particle() builds its
// throwing form on it.
const MixturePropagator::Impl::TrackedParticle* MixturePropagator::Impl::findParticle(unsigned index) const
{
    for (const TrackedParticle& tracked : particles) {
        if (tracked.index == index) {
            return &tracked;
        }
    }
    return nullptr;
}

const MixturePropagator::Impl::TrackedParticle& MixturePropagator::Impl::particle(unsigned index) const
{
    const TrackedParticle* tracked = findParticle(index);
    if (tracked == nullptr) {
        throwNotTracked("particle", index);
    }
    return *tracked;
}

const MixturePropagator::Impl::TrackedRigidBody& MixturePropagator::Impl::body(unsigned index) const
{
    for (const TrackedRigidBody& tracked : bodies) {
        if (tracked.index == index) {
            return tracked;
        }
    }
    // throwNotTracked never returns, so no value is needed after the loop.
    throwNotTracked("rigid body", index);
}

} // namespace tvk
