#pragma once

// What an estimator keeps of each member: per estimated body its end position and velocity
// y and its linear prediction g = M ξ (both 6, m and m/s, the prediction about the mean run),
// then per (target, body) whether the body ended overlapping the target (1 or 0). Doubles,
// member by member.
#include "Linearisation.h"

#include <tvk/Ensemble.h>

#include <cstdint>
#include <vector>

namespace tvk {
namespace estimate {

struct RecordLayout {
    std::size_t bodies = 0;
    std::size_t targets = 0;

    std::size_t size() const { return 12 * bodies + targets * bodies; }
    std::size_t end(std::size_t body) const { return 12 * body; }
    std::size_t prediction(std::size_t body) const { return 12 * body + 6; }
    std::size_t hit(std::size_t target, std::size_t body) const { return 12 * bodies + target * bodies + body; }
};

/// Writes the records of members [firstMember, firstMember + capacity) into `records` from an
/// ensemble's observer calls (step 0: the start, the last step: the end). Calls for different
/// members may come concurrently: each writes only its own member's record.
class RecordWriter {
public:
    RecordWriter(const Linearisation& linear, const std::vector<EnsembleTarget>& targets,
                 const std::vector<const SphereNode*>& roots, std::uint32_t steps, std::uint64_t firstMember,
                 std::vector<double>& records);

    void operator()(const EnsembleStep& step) const;

private:
    void writePrediction(const EnsembleStep& step, double* record) const;
    void writeEnd(const EnsembleStep& step, double* record) const;

    const Linearisation& linear_;
    const std::vector<EnsembleTarget>& targets_;
    const std::vector<const SphereNode*>& roots_;
    std::uint32_t steps_;
    std::uint64_t firstMember_;
    RecordLayout layout_;
    std::vector<double>& records_;
};

} // namespace estimate
} // namespace tvk
