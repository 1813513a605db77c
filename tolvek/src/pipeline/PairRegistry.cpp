#include "pipeline/PairRegistry.h"

#include <algorithm>

namespace tvk {
namespace pipeline {

std::uint64_t PairRegistry::pairKey(unsigned a, unsigned b)
{
    const std::uint64_t lo = std::min(a, b);
    const std::uint64_t hi = std::max(a, b);
    return (lo << 32) | hi;
}

void PairRegistry::addObject()
{
    objects_.emplace_back();
}

void PairRegistry::addPair(unsigned first, unsigned second, const PairSettings& settings)
{
    WatchedPair before;
    const bool watchedBefore = find(first, second, before);
    const auto [it, inserted] = explicitPairs_.try_emplace(pairKey(first, second));
    it->second = ExplicitPair{first, second, settings, ++lastStamp_};
    if (inserted) {
        ++objects_[first].explicitPairs;
        ++objects_[second].explicitPairs;
    }
    if (!watchedBefore) {
        ++watchedPairCount_;
    }
}

int PairRegistry::createGroup(const PairSettings& settings)
{
    groups_.push_back(Group{settings, {}});
    return static_cast<int>(groups_.size() - 1);
}

void PairRegistry::joinGroup(int group, unsigned object, bool watchEarlierMembers)
{
    if (membershipIn(object, group) != nullptr) {
        return;
    }
    const std::vector<unsigned>& members = groups_[static_cast<std::size_t>(group)].members;
    if (watchEarlierMembers) {
        std::size_t added = members.size();
        // Only an object that is already registered elsewhere can have some of these
        // pairs watched already; a new object costs nothing here.
        if (isRegistered(object)) {
            WatchedPair pair;
            for (unsigned member : members) {
                if (find(member, object, pair)) {
                    --added;
                }
            }
        }
        watchedPairCount_ += added;
    }
    const Membership joined{group, watchEarlierMembers, ++lastStamp_, -1};
    Membership& first = objects_[object].first;
    if (first.group < 0) {
        first = joined;
    } else {
        extraMemberships_.push_back(joined);
        extraMemberships_.back().next = first.next;
        first.next = static_cast<int>(extraMemberships_.size() - 1);
    }
    groups_[static_cast<std::size_t>(group)].members.push_back(object);
}

const PairRegistry::Membership* PairRegistry::membershipIn(unsigned object, int group) const
{
    const Membership& first = objects_[object].first;
    if (first.group < 0) {
        return nullptr;
    }
    for (const Membership* m = &first; m != nullptr; m = nextMembership(*m)) {
        if (m->group == group) {
            return m;
        }
    }
    return nullptr;
}

bool PairRegistry::find(unsigned a, unsigned b, WatchedPair& pair) const
{
    const ObjectRegistrations& ofA = objects_[a];
    const ObjectRegistrations& ofB = objects_[b];
    std::uint64_t latest = 0; // stamps start at 1
    if (ofA.explicitPairs > 0 && ofB.explicitPairs > 0) {
        const auto it = explicitPairs_.find(pairKey(a, b));
        if (it != explicitPairs_.end()) {
            const ExplicitPair& registered = it->second;
            pair = WatchedPair{registered.first, registered.second, registered.settings};
            latest = registered.stamp;
        }
    }
    if (ofA.first.group < 0) {
        return latest > 0;
    }
    for (const Membership* inA = &ofA.first; inA != nullptr; inA = nextMembership(*inA)) {
        const Membership* inB = membershipIn(b, inA->group);
        if (inB == nullptr) {
            continue;
        }
        const bool aJoinedLater = inA->stamp > inB->stamp;
        const Membership& later = aJoinedLater ? *inA : *inB;
        if (later.watchEarlierMembers && later.stamp > latest) {
            latest = later.stamp;
            const PairSettings& settings = groups_[static_cast<std::size_t>(inA->group)].settings;
            pair = aJoinedLater ? WatchedPair{b, a, settings} : WatchedPair{a, b, settings};
        }
    }
    return latest > 0;
}

} // namespace pipeline
} // namespace tvk
