// Fuzzes the decoder of partial ensemble results (tvk::EnsemblePartial::fromBytes), which
// reads what Dask workers send. Any byte string must be refused with std::invalid_argument,
// or give a partial result that saves back to the same bytes and that merges with partials
// of the seeds' ensemble and finalises, or is refused by those with std::invalid_argument,
// without a sanitizer report. The checksum is set to match before decoding (once the raw
// input has been tried). Seeds: partials of one small ensemble over several ranges of
// blocks, with and without end states and trajectories.
#include "SeedFiles.h"

#include <tvk/Ensemble.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <stdexcept>
#include <vector>

namespace {

using namespace tvk;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "partial fuzzer: %s\n", what);
        std::abort();
    }
}

// Two uncertain particles that meet above a floor, with a rigid ball beside them.
struct Fixture {
    std::unique_ptr<TvkGeometry> ball = makeSphereGeometry(0.3f, 0, "ball");
    Physics world;
    std::unique_ptr<Ensemble> ensemble;
    std::unique_ptr<Ensemble> keeping; // keeps end states and trajectories

    Fixture()
    {
        world.isGravityActive() = true;
        world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
        for (int i = 0; i < 2; ++i) {
            const unsigned k = world.addParticle(0.25f, true);
            Particle& p = world.getParticleState().particles[k];
            p.position = Vector3(0.6f * static_cast<float>(i), 0.5f, 0.0f);
            p.velocity = Vector3(i == 0 ? 1.0f : -1.0f, 0.0f, 0.0f);
            p.covariance = 1e-3 * Matrix6d::Identity();
        }
        const unsigned b = world.addRigidBody(ball.get(), InertiaTensor::BoundingBox, true, true);
        world.getRigidBodySate().bodies[b].position = Vector3(2.0f, 0.3f, 0.0f);
        world.getRigidBodySate().bodies[b].angularCovariance = 1e-3 * Matrix6d::Identity();

        EnsembleRequest request;
        request.members = 10;
        request.blockSize = 2;
        request.steps = 3;
        request.targets = {EnsembleTarget::sphere(Vector3(0.3f, 0.5f, 0.0f), 0.2f)};
        ensemble = std::make_unique<Ensemble>(world, request);
        request.keepEndStates = true;
        request.trajectoryEvery = 1;
        keeping = std::make_unique<Ensemble>(world, request);
        for (const Ensemble* which : {ensemble.get(), keeping.get()}) {
            for (const auto& [first, end] : {std::pair<std::uint64_t, std::uint64_t>{0, 2}, {2, 5}, {4, 5}}) {
                pieces.push_back({which, run(*which, first, end)});
            }
        }
    }

    /// Partials of both ensembles to merge the fuzzed one with.
    struct Piece {
        const Ensemble* ensemble;
        EnsemblePartial partial;
    };
    std::vector<Piece> pieces;

    EnsemblePartial run(const Ensemble& which, std::uint64_t first, std::uint64_t end) const
    {
        EnsembleOptions options;
        options.threads = 1;
        return which.runBlocks(first, end, options);
    }
};

const Fixture& fixture()
{
    static const Fixture instance;
    return instance;
}

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 1099511628211ull;
    }
    return hash;
}

// Calls that may refuse with std::invalid_argument and must do nothing worse.
template <typename Call>
void mayRefuse(Call&& call)
{
    try {
        call();
    } catch (const std::invalid_argument&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const Fixture& f = fixture();
    tvk::fuzz::writeSeedsIfAsked({EnsemblePartial().toBytes(), f.run(*f.ensemble, 0, 1).toBytes(),
                                  f.run(*f.ensemble, 1, 4).toBytes(), f.run(*f.ensemble, 0, 5).toBytes(),
                                  f.run(*f.keeping, 2, 5).toBytes()});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mayRefuse([&] { EnsemblePartial::fromBytes(data, size); });
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 8) {
        const std::uint64_t checksum = fnv1a(bytes.data(), bytes.size() - 8);
        for (int i = 0; i < 8; ++i) {
            bytes[bytes.size() - 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(checksum >> (8 * i));
        }
    }
    EnsemblePartial partial;
    try {
        partial = EnsemblePartial::fromBytes(bytes);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    require(partial.toBytes() == bytes, "a partial result saves to other bytes");

    const Fixture& f = fixture();
    mayRefuse([&] { f.ensemble->finalize(partial); });
    mayRefuse([&] { f.keeping->finalize(partial); });
    for (const Fixture::Piece& piece : f.pieces) {
        mayRefuse([&] {
            const EnsemblePartial merged = EnsemblePartial::merge(partial, piece.partial);
            require(EnsemblePartial::fromBytes(merged.toBytes()).toBytes() == merged.toBytes(),
                    "a merged partial result does not read back");
            mayRefuse([&] { piece.ensemble->finalize(merged); });
        });
    }
    return 0;
}
