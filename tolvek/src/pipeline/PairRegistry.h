#pragma once

#include "pipeline/Prefetch.h"

#include <tvk/tolvek/CallbackTiny.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tvk {
namespace pipeline {

/// How a watched pair is reported.
struct PairSettings {
    CallbackTiny* callback = nullptr;
    LevelOfDetectionE level = LevelOfDetectionLeaves;
    AlgoE algorithm = AlgoSphereTrees;
    bool enabled = true;
};

/// The registration that applies to a pair: its settings and the order of its ids.
struct WatchedPair {
    unsigned first;
    unsigned second;
    PairSettings settings;
};

/// Which pairs of objects are watched, and how.
///
/// Pairs are registered one by one or through groups. A group stores its members with the
/// order in which they joined and whether they watch the members that joined before them;
/// the pair (m, o), m having joined before o, is watched iff o joined watching, reported as
/// first = m, second = o. Memory is constant per member and per explicit pair.
///
/// A pair has one registration in effect: the latest one. Every registration is stamped
/// with a running count; for a pair, the explicit registration and each group that makes
/// it watched carry a stamp (a group pair carries the stamp of the later member's join),
/// and the largest stamp wins. So an explicit registration replaces the group pair that
/// was watched before it, and a later join that makes the pair watched replaces an
/// explicit registration. A pair can be switched off by registering it again with `enabled`
/// false. Registrations go only with their object: removeObject() drops all of them.
class PairRegistry {
public:
    /// Makes room for one more object, with the next id.
    void addObject();

    /// Drops every registration of `object` (a valid id): its explicit pairs and its group
    /// memberships. The object then takes part in nothing, as if it had just been added.
    /// Costs constant time for an object in one group of members that all joined watching
    /// (every collidable particle of a world), and otherwise time linear in the members of
    /// its groups (and in the explicit pairs of the registry when it has explicit pairs).
    void removeObject(unsigned object);

    /// Every registration that reports to `previous` reports to `replacement` instead.
    void replaceCallback(const CallbackTiny* previous, CallbackTiny* replacement) noexcept;

    /// Registers (first, second). Both ids must be valid and differ.
    void addPair(unsigned first, unsigned second, const PairSettings& settings);

    /// A new, empty group; returns its handle (0, 1, 2, ...).
    int createGroup(const PairSettings& settings);
    std::size_t groupCount() const { return groups_.size(); }
    const PairSettings& groupSettings(int group) const
    {
        return groups_[static_cast<std::size_t>(group)].settings;
    }

    /// A registration in effect: an object's join of a group, or an explicit pair.
    struct Registration {
        int group;                ///< The group joined; −1 for an explicit pair
        unsigned first;           ///< The object that joined, or the pair's first object
        unsigned second;          ///< The pair's second object (explicit pairs)
        bool watchEarlierMembers; ///< How the object joined (group joins)
        PairSettings settings;    ///< The pair's settings (explicit pairs)
        std::uint64_t stamp;      ///< Order among all registrations
    };
    /// Every registration in effect, in the order they were made. Registering them again in
    /// this order into a registry with the same objects and groups gives one that watches
    /// the same pairs, with the same settings and precedence.
    std::vector<Registration> registrations() const;

    /// Adds `object` (a valid id) to `group` (a valid handle). A second join of the same
    /// object to the same group changes nothing.
    void joinGroup(int group, unsigned object, bool watchEarlierMembers);

    /// The registration in effect for the pair {a, b}, if the pair is watched.
    bool find(unsigned a, unsigned b, WatchedPair& pair) const;

    /// Whether the object is in a group or in an explicit pair, i.e. may be part of a
    /// watched pair at all.
    bool isRegistered(unsigned object) const
    {
        const ObjectRegistrations& registrations = objects_[object];
        return registrations.first.group >= 0 || registrations.explicitPairs > 0;
    }

    /// Asks the processor to fetch what find() will read about `object`.
    void prefetch(unsigned object) const { pipeline::prefetch(&objects_[object]); }

    /// The number of distinct watched pairs.
    std::size_t watchedPairCount() const { return watchedPairCount_; }

private:
    struct ExplicitPair {
        unsigned first;
        unsigned second;
        PairSettings settings;
        std::uint64_t stamp;
    };
    struct Group {
        PairSettings settings;
        std::vector<unsigned> members; // in no particular order; see Membership::slot
        std::size_t watchingMembers = 0; // members that joined watching the earlier ones
    };
    // One object's membership in one group.
    struct Membership {
        int group; // -1: none
        bool watchEarlierMembers;
        std::uint64_t stamp; // orders the joins, across groups and explicit pairs
        int next;            // index of the object's next membership in extraMemberships_, or -1
        unsigned slot;       // the object's place in the group's members
    };
    // What one object takes part in. The first membership is kept here, so that looking
    // up an object in one group (the common case) touches one place in memory.
    struct ObjectRegistrations {
        Membership first{-1, false, 0, -1, 0};
        unsigned explicitPairs = 0;
    };

    static std::uint64_t pairKey(unsigned a, unsigned b);
    const Membership* membershipIn(unsigned object, int group) const;
    Membership* membershipIn(unsigned object, int group)
    {
        return const_cast<Membership*>(std::as_const(*this).membershipIn(object, group));
    }
    const Membership* nextMembership(const Membership& membership) const
    {
        return membership.next >= 0 ? &extraMemberships_[static_cast<std::size_t>(membership.next)]
                                    : nullptr;
    }
    std::size_t watchedPairsOf(unsigned object);
    void leaveGroup(const Membership& membership, unsigned object);

    std::unordered_map<std::uint64_t, ExplicitPair> explicitPairs_;
    std::vector<Group> groups_;
    std::vector<ObjectRegistrations> objects_;
    std::vector<Membership> extraMemberships_; // second and later memberships of objects
    std::vector<int> freeMemberships_;         // entries of extraMemberships_ not in use
    std::vector<unsigned> partners_;           // scratch of removeObject()
    std::uint64_t lastStamp_ = 0;
    std::size_t watchedPairCount_ = 0;
};

} // namespace pipeline
} // namespace tvk
