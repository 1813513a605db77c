/*
 * Keeps track of which object pairs are watched, and with which settings. A pair is watched either
 * when it is added explicitly, or when two objects share a group and the one that joined later
 * asked to watch earlier members. Each object keeps its first membership inline and chains any
 * further ones through extraMemberships_, whose freed entries are reused from freeMemberships_.
 * One stamp counter orders every registration, so when a pair is covered several ways find reports
 * the most recent. addPair, joinGroup and removeObject keep watchedPairCount_ in step, and they
 * reserve memory before changing anything.
 */
#include "pipeline/PairRegistry.h"

#include "pipeline/Growth.h"

#include <algorithm>

namespace tvk {
namespace pipeline {

// The key does not depend on argument order: (5, 3) and (3, 5) both give 3 << 32 | 5.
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

// Adding an explicit pair again replaces its settings and gives it a new stamp. The objects'
// explicit counts rise only on the first insert, and the watched count rises only if no
// registration covered the pair before.
void PairRegistry::addPair(unsigned first, unsigned second, const PairSettings& settings)
{
    WatchedPair before;
    // This lookup must come before the insert, because afterwards find would always succeed for
    // this pair.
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

// The returned id is the group's index in groups_, which every later call uses.
int PairRegistry::createGroup(const PairSettings& settings)
{
    groups_.push_back(Group{settings, {}});
    return static_cast<int>(groups_.size() - 1);
}

// If the object is already in this group, the call does nothing, so a group's member list never
// holds an object twice.
void PairRegistry::joinGroup(int group, unsigned object, bool watchEarlierMembers)
{
    if (membershipIn(object, group) != nullptr) {
        return;
    }
    // What may allocate comes first, so that a failure leaves the registry as it was.
    reserveForAppend(groups_[static_cast<std::size_t>(group)].members, 1);
    // An extra entry is needed only when the first membership is already taken and no freed entry
    // can be reused.
    if (objects_[object].first.group >= 0 && freeMemberships_.empty()) {
        reserveForAppend(extraMemberships_, 1);
    }
    const std::vector<unsigned>& members = groups_[static_cast<std::size_t>(group)].members;
    if (watchEarlierMembers) {
        // Each earlier member becomes a newly watched partner unless some registration already
        // watches that pair. For example, with three members, one of which is already an explicit
        // partner, added is 2.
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
    Group& joinedGroup = groups_[static_cast<std::size_t>(group)];
    std::vector<unsigned>& groupMembers = joinedGroup.members;
    // The slot is the index the object will take in members, and next starts at -1, the end of the
    // chain.
    const Membership joined{group, watchEarlierMembers, ++lastStamp_, -1,
                            static_cast<unsigned>(groupMembers.size())};
    Membership& first = objects_[object].first;
    if (first.group < 0) {
        first = joined;
    } else {
        int entry;
        if (freeMemberships_.empty()) {
            entry = static_cast<int>(extraMemberships_.size());
            extraMemberships_.push_back(joined);
        } else {
            entry = freeMemberships_.back();
            freeMemberships_.pop_back();
            extraMemberships_[static_cast<std::size_t>(entry)] = joined;
        }
        // The new entry is linked directly after the inline first membership.
        extraMemberships_[static_cast<std::size_t>(entry)].next = first.next;
        first.next = entry;
    }
    groupMembers.push_back(object);
    // watchingMembers counts the members that watch earlier ones; watchedPairsOf uses it for its
    // shortcut.
    joinedGroup.watchingMembers += watchEarlierMembers ? 1 : 0;
}

// The watched pairs are counted before any link is undone, since watchedPairsOf reads the
// memberships and explicit pairs that are about to be removed.
void PairRegistry::removeObject(unsigned object)
{
    // What may allocate comes first, so that a failure leaves the registry as it was.
    const std::size_t watched = watchedPairsOf(object);
    ObjectRegistrations& registrations = objects_[object];
    std::size_t extraCount = 0;
    for (int entry = registrations.first.next; entry >= 0;
         entry = extraMemberships_[static_cast<std::size_t>(entry)].next) {
        ++extraCount;
    }
    // This reservation makes the push_back calls in the loop below unable to throw.
    reserveForAppend(freeMemberships_, extraCount);

    watchedPairCount_ -= watched;
    if (registrations.explicitPairs > 0) {
        for (auto it = explicitPairs_.begin(); it != explicitPairs_.end();) {
            const ExplicitPair& pair = it->second;
            if (pair.first == object || pair.second == object) {
                // The partner's explicit count drops here; the object's own count is reset with
                // the whole record at the end.
                --objects_[pair.first == object ? pair.second : pair.first].explicitPairs;
                it = explicitPairs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (registrations.first.group >= 0) {
        leaveGroup(registrations.first, object);
        for (int entry = registrations.first.next; entry >= 0;) {
            const Membership& membership = extraMemberships_[static_cast<std::size_t>(entry)];
            leaveGroup(membership, object);
            freeMemberships_.push_back(entry);
            entry = membership.next;
        }
    }
    registrations = ObjectRegistrations{};
}

// The number of watched pairs that `object` is part of: every partner it can have (the
// other members of its groups, its explicit partners) looked up once.
std::size_t PairRegistry::watchedPairsOf(unsigned object)
{
    const ObjectRegistrations& registrations = objects_[object];
    if (registrations.first.group >= 0 && registrations.first.next < 0 &&
        registrations.explicitPairs == 0 && registrations.first.watchEarlierMembers) {
        // Alone in one group whose members all watch: the pair with every other member is
        // watched, whichever joined first, and nothing else can watch it twice.
        const Group& group = groups_[static_cast<std::size_t>(registrations.first.group)];
        // The shortcut holds only when every member of the group watches. Then each pair within
        // the group is watched from whichever side joined later.
        if (group.watchingMembers == group.members.size()) {
            return group.members.size() - 1;
        }
    }
    partners_.clear();
    bool repeats = false; // whether a partner can be listed twice
    if (registrations.first.group >= 0) {
        // A partner can be listed twice only across several groups, or through both a group and an
        // explicit pair, because one group's members are distinct.
        repeats = registrations.first.next >= 0 || registrations.explicitPairs > 0;
        for (const Membership* m = &registrations.first; m != nullptr; m = nextMembership(*m)) {
            for (unsigned member : groups_[static_cast<std::size_t>(m->group)].members) {
                if (member != object) {
                    partners_.push_back(member);
                }
            }
        }
    }
    if (registrations.explicitPairs > 0) {
        for (const auto& entry : explicitPairs_) {
            const ExplicitPair& pair = entry.second;
            if (pair.first == object || pair.second == object) {
                partners_.push_back(pair.first == object ? pair.second : pair.first);
            }
        }
    }
    if (repeats) {
        std::sort(partners_.begin(), partners_.end());
        partners_.erase(std::unique(partners_.begin(), partners_.end()), partners_.end());
    }
    std::size_t watched = 0;
    WatchedPair pair;
    for (unsigned partner : partners_) {
        // Each distinct partner is checked once through find, which accepts any route that watches
        // the pair.
        watched += find(object, partner, pair) ? 1 : 0;
    }
    return watched;
}

// Takes `object` out of the member list of the group of `membership`; the last member
// moves into its place.
void PairRegistry::leaveGroup(const Membership& membership, unsigned object)
{
    Group& group = groups_[static_cast<std::size_t>(membership.group)];
    group.watchingMembers -= membership.watchEarlierMembers ? 1 : 0;
    std::vector<unsigned>& members = group.members;
    // Removal swaps in the last member: members [4, 7, 9] without 4 at slot 0 becomes [9, 7], and
    // 9's membership gets slot 0. If the object itself was last, no slot needs fixing.
    const unsigned moved = members.back();
    members[membership.slot] = moved;
    members.pop_back();
    if (moved != object) {
        membershipIn(moved, membership.group)->slot = membership.slot;
    }
}

// Every group and explicit pair that pointed to previous now points to replacement; nothing else
// changes.
void PairRegistry::replaceCallback(const CallbackTiny* previous, CallbackTiny* replacement) noexcept
{
    for (Group& group : groups_) {
        if (group.settings.callback == previous) {
            group.settings.callback = replacement;
        }
    }
    for (auto& entry : explicitPairs_) {
        if (entry.second.settings.callback == previous) {
            entry.second.settings.callback = replacement;
        }
    }
}

// Registrations come out in stamp order. Group entries carry 0 as second object and default
// settings, while explicit entries carry group -1. A restamped explicit pair sorts by its latest
// addPair call.
std::vector<PairRegistry::Registration> PairRegistry::registrations() const
{
    std::vector<Registration> all;
    for (std::size_t object = 0; object < objects_.size(); ++object) {
        const Membership& first = objects_[object].first;
        if (first.group < 0) {
            continue;
        }
        for (const Membership* m = &first; m != nullptr; m = nextMembership(*m)) {
            all.push_back(Registration{m->group, static_cast<unsigned>(object), 0, m->watchEarlierMembers,
                                       PairSettings{}, m->stamp});
        }
    }
    for (const auto& entry : explicitPairs_) {
        const ExplicitPair& pair = entry.second;
        all.push_back(Registration{-1, pair.first, pair.second, false, pair.settings, pair.stamp});
    }
    std::sort(all.begin(), all.end(),
              [](const Registration& a, const Registration& b) { return a.stamp < b.stamp; });
    return all;
}

const PairRegistry::Membership* PairRegistry::membershipIn(unsigned object, int group) const
{
    const Membership& first = objects_[object].first;
    if (first.group < 0) {
        return nullptr;
    }
    // The chain is walked linearly, starting at the inline first membership.
    for (const Membership* m = &first; m != nullptr; m = nextMembership(*m)) {
        if (m->group == group) {
            return m;
        }
    }
    return nullptr;
}

// The most recent registration that watches the pair wins. An explicit pair keeps its registered
// order, while a group pair lists the earlier joiner first.
bool PairRegistry::find(unsigned a, unsigned b, WatchedPair& pair) const
{
    const ObjectRegistrations& ofA = objects_[a];
    const ObjectRegistrations& ofB = objects_[b];
    std::uint64_t latest = 0; // stamps start at 1
    // The map is searched only when both objects have explicit pairs, since otherwise the key
    // cannot be present.
    if (ofA.explicitPairs > 0 && ofB.explicitPairs > 0) {
        const auto it = explicitPairs_.find(pairKey(a, b));
        if (it != explicitPairs_.end()) {
            const ExplicitPair& registered = it->second;
            pair = WatchedPair{registered.first, registered.second, registered.settings};
            latest = registered.stamp;
        }
    }
    // Without a group, only the explicit answer can apply.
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
        // Only the later joiner's flag decides the pair, because an earlier member never watches
        // members that join after it.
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
