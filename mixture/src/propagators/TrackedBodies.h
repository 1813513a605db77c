#pragma once

// The bodies of one kind (particles, rigid bodies) that a propagator tracks: a record per
// body, in the order the bodies were first tracked. A record's position is the body's slot
// (a propagator's slots are its particles', then its rigid bodies', as the end-state map
// orders them); tracking a body again keeps its slot.
#include "propagators/Validation.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvk {
namespace mixture {

/// `Record` holds the body's world index as `index`.
template <typename Record>
class TrackedBodies {
public:
    /// `where` (the propagator) and `kind` ("particle", "rigid body") name the body in errors.
    TrackedBodies(const char* where, const char* kind) : where_(where), kind_(kind) {}

    /// The slot of the body of world index `index`, or −1 where it is not tracked.
    int slotOf(unsigned index) const
    {
        for (std::size_t slot = 0; slot < records_.size(); ++slot) {
            if (records_[slot].index == index) {
                return static_cast<int>(slot);
            }
        }
        return -1;
    }

    bool contains(unsigned index) const { return slotOf(index) >= 0; }

    /// An exception where a tracked body's index is no longer below `count`, the world's
    /// bodies of this kind (the host removed bodies since they were tracked).
    void requireWithin(std::size_t count) const
    {
        const std::string name = std::string("tracked ") + kind_;
        for (const Record& record : records_) {
            requireIndex(where_, name.c_str(), record.index, count);
        }
    }

    /// The slot of body `index`; an exception where it is not tracked.
    std::size_t slot(unsigned index) const
    {
        const int found = slotOf(index);
        if (found < 0) {
            throw std::invalid_argument(std::string(where_) + ": " + kind_ + " " + std::to_string(index) +
                                        " is not tracked");
        }
        return static_cast<std::size_t>(found);
    }

    /// The record of body `index`; an exception where it is not tracked.
    const Record& get(unsigned index) const { return records_[slot(index)]; }

    /// The record of body `index`, appended with its index where the body is not tracked yet
    /// (`added` says so).
    Record& track(unsigned index, bool& added)
    {
        const int found = slotOf(index);
        added = found < 0;
        if (!added) {
            return records_[static_cast<std::size_t>(found)];
        }
        Record& record = records_.emplace_back();
        record.index = index;
        return record;
    }

    std::size_t size() const { return records_.size(); }
    Record& operator[](std::size_t slot) { return records_[slot]; }
    const Record& operator[](std::size_t slot) const { return records_[slot]; }
    typename std::vector<Record>::iterator begin() { return records_.begin(); }
    typename std::vector<Record>::iterator end() { return records_.end(); }
    typename std::vector<Record>::const_iterator begin() const { return records_.begin(); }
    typename std::vector<Record>::const_iterator end() const { return records_.end(); }

private:
    std::vector<Record> records_;
    const char* where_;
    const char* kind_;
};

} // namespace mixture
} // namespace tvk
