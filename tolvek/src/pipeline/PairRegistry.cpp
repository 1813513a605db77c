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
    firstMembership_.push_back(-1);
    explicitPairCount_.push_back(0);
}

void PairRegistry::addPair(unsigned first, unsigned second, const PairSettings& settings)
{
    WatchedPair before;
    const bool watchedBefore = find(first, second, before);
    const auto [it, inserted] = explicitPairs_.try_emplace(pairKey(first, second));
    it->second = ExplicitPair{first, second, settings, ++lastStamp_};
    if (inserted) {
        ++explicitPairCount_[first];
        ++explicitPairCount_[second];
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
    memberships_.push_back(
        Membership{group, ++lastStamp_, watchEarlierMembers, firstMembership_[object]});
    firstMembership_[object] = static_cast<int>(memberships_.size() - 1);
    groups_[static_cast<std::size_t>(group)].members.push_back(object);
}

const PairRegistry::Membership* PairRegistry::membershipIn(unsigned object, int group) const
{
    for (int i = firstMembership_[object]; i >= 0;
         i = memberships_[static_cast<std::size_t>(i)].next) {
        const Membership& membership = memberships_[static_cast<std::size_t>(i)];
        if (membership.group == group) {
            return &membership;
        }
    }
    return nullptr;
}

bool PairRegistry::find(unsigned a, unsigned b, WatchedPair& pair) const
{
    std::uint64_t latest = 0; // stamps start at 1
    if (explicitPairCount_[a] > 0 && explicitPairCount_[b] > 0) {
        const auto it = explicitPairs_.find(pairKey(a, b));
        if (it != explicitPairs_.end()) {
            const ExplicitPair& registered = it->second;
            pair = WatchedPair{registered.first, registered.second, registered.settings};
            latest = registered.stamp;
        }
    }
    for (int i = firstMembership_[a]; i >= 0;
         i = memberships_[static_cast<std::size_t>(i)].next) {
        const Membership& ofA = memberships_[static_cast<std::size_t>(i)];
        const Membership* ofB = membershipIn(b, ofA.group);
        if (ofB == nullptr) {
            continue;
        }
        const bool aJoinedLater = ofA.stamp > ofB->stamp;
        const Membership& later = aJoinedLater ? ofA : *ofB;
        if (later.watchEarlierMembers && later.stamp > latest) {
            latest = later.stamp;
            const PairSettings& settings = groups_[static_cast<std::size_t>(ofA.group)].settings;
            pair = aJoinedLater ? WatchedPair{b, a, settings} : WatchedPair{a, b, settings};
        }
    }
    return latest > 0;
}

} // namespace pipeline
} // namespace tvk
