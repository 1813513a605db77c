// libFuzzer target of the estimator's partial results as bytes (EstimatePartial::fromBytes):
// any input is refused with std::invalid_argument or read into a partial whose own bytes read
// back to the same bytes, and which merges with itself only by refusing (it shares its blocks).
#include <tvk/Estimate.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tvk::EstimatePartial partial;
    try {
        partial = tvk::EstimatePartial::fromBytes(data, size);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const std::vector<std::uint8_t> bytes = partial.toBytes();
    if (tvk::EstimatePartial::fromBytes(bytes).toBytes() != bytes) {
        std::abort();
    }
    if (partial.blocks() > 0) {
        try {
            tvk::EstimatePartial::merge(partial, partial);
            std::abort();
        } catch (const std::invalid_argument&) {
        }
    }
    (void)partial.isPrefix();
    return 0;
}
