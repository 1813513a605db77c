/*
 * Builds 64-bit fingerprints that tie a partial result to the exact ensemble it came from. A world
 * is fingerprinted by saving it and hashing the saved content. An ensemble's fingerprint
 * serialises each request field with its exact bits, appends the world's fingerprint, and hashes
 * the whole byte stream. Any field change changes the bytes, and so almost surely the hash.
 */
#include "Fingerprint.h"

#include <tvk/WorldFile.h>
#include <tvk/tolvek/Bytes.h>

namespace tvk {
namespace ensemble {
namespace {

// Each component goes in as its 32-bit float bits, so even −0 and +0 differ.
void putVector(ByteWriter& out, const Vector3& v)
{
    out.f32(v.getX());
    out.f32(v.getY());
    out.f32(v.getZ());
}

} // namespace

std::uint64_t worldFingerprint(const std::vector<std::uint8_t>& savedBytes)
{
    // Only the world content part of the saved bytes is hashed, not the whole buffer.
    const WorldContent content = savedWorldContent(savedBytes);
    return hashBytes(content.data, content.size);
}

std::uint64_t worldFingerprint(const Physics& world)
{
    return worldFingerprint(saveWorld(world));
}

std::uint64_t fingerprintOf(const EnsembleRequest& request, const Physics& world)
{
    ByteWriter out;
    // This leading number marks the layout of the fields that follow, so streams laid out
    // differently do not hash alike.
    out.u32(2); // the layout of this fingerprint
    out.u64(request.members);
    out.u32(request.steps);
    out.f32(request.dt);
    out.i32(static_cast<std::int32_t>(request.contactLaw));
    out.u64(request.seed);
    out.u32(request.blockSize);
    out.u32(request.trajectoryEvery);
    out.count(request.trajectoryBodies.size());
    for (const BodyRef& body : request.trajectoryBodies) {
        out.u8(static_cast<std::uint8_t>(body.kind));
        out.u32(body.index);
    }
    out.count(request.targets.size());
    for (const EnsembleTarget& target : request.targets) {
        // Every target writes all of its shape fields, whether its shape uses them or not.
        out.u8(static_cast<std::uint8_t>(target.shape));
        putVector(out, target.boxMin);
        putVector(out, target.boxMax);
        putVector(out, target.centre);
        out.f32(target.radius);
    }
    out.boolean(request.keepEndStates);
    out.u8(static_cast<std::uint8_t>(request.sampling));
    // The quasi-random fields are written only for QuasiRandom, so leftover replicateSize or axes
    // do not change an Independent ensemble's fingerprint.
    if (request.sampling == EnsembleSampling::QuasiRandom) {
        out.u64(request.replicateSize);
        out.count(request.quasiRandomAxes.size());
        for (const double x : request.quasiRandomAxes) {
            out.f64(x);
        }
    }
    // saveWorld() may refuse the world with std::invalid_argument; the Ensemble constructor
    // rewraps that refusal.
    out.u64(worldFingerprint(world));
    return hashBytes(out.data(), out.size());
}

} // namespace ensemble
} // namespace tvk
