#pragma once

namespace tvk {

/// Settings of the Gaussian-mixture step (MixturePropagator).
struct MixtureSettings {
    /// k: a component is examined for a split where its k-σ region reaches a contact
    /// surface at this step's detection or the next one (default 3).
    double splitSigmas = 3.0;
    /// Most components a body keeps (default 8). A split that would exceed it first merges
    /// the closest pair of components that no contact is about to split. The parts of a split
    /// are merged back once none of them straddles a contact and they are still the split
    /// carried by one linearisation (the contact passed without parting them).
    unsigned componentBudget = 8;
    /// Components a split by the table makes, 2 to 7: the points of the split table (default 3).
    unsigned splitCount = 3;
    /// Largest difference between the distribution function of a split and that of the
    /// split component along the split direction (default 0.01). It fixes how narrow the
    /// new components are (see SplitTable).
    double splitTolerance = 0.01;
    /// Whether a straddling component is split in two at the contact's boundary, the members
    /// that meet the contact and those that miss it, each side the moments of its truncated
    /// normal (default true); otherwise into splitCount components by the split table. A
    /// split at the boundary spends one component of the budget where the table spends
    /// splitCount − 1, and its sides are on one side of the contact each.
    bool splitAtContact = true;
    /// A component lighter than this is not split (default 0.01): refining a part of the
    /// uncertainty that carries less than this share of the probability changes the body's
    /// moments and probabilities by less than that share.
    double minimumSplitWeight = 0.01;
    /// A component lighter than this is merged into the component closest to it (default 1e-5).
    double pruneWeight = 1e-5;
};

} // namespace tvk
