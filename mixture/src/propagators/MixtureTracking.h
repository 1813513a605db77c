#pragma once

// The state behind a MixturePropagator: the bodies it tracks (their components, the splits
// the components descend from, their status and reach bounds) and the working storage its
// steps reuse. The propagator's work is spread over this folder by concern:
// MixturePropagator.cpp (arguments, tracking and the step's order), TrackedBodies.h
// (finding a tracked body), MixtureBodySteps.cpp (one body's split, step and prune),
// MixtureReach.h (how far around a body a step looks), MixtureCommit.cpp (the bounds check
// and the commit) and MixtureProbability.cpp (the probability queries).

#include "gaussian/ComponentBudget.h"
#include "gaussian/ComponentPieces.h"
#include "propagators/ReachBounds.h"
#include "propagators/TrackedBodies.h"
#include "split/RigidSplitDecision.h"
#include "split/SplitLineage.h"
#include "step/ParticleStep.h"
#include "step/RigidEnvironment.h"

#include <tvk/mixture/MixturePropagator.h>
#include <tvk/mixture/SplitTable.h>

#include <tvk/Tolvek.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tvk {
namespace mixture {

/// The name the propagator's errors start with.
constexpr const char* MixtureWhere = "MixturePropagator";

} // namespace mixture

struct MixturePropagator::Impl {
    // Per component, the splits it descends from, and the number of the body's next split;
    // as the components, the step's result until it is committed.
    struct Lineages {
        std::vector<mixture::SplitLineage> current;
        std::vector<mixture::SplitLineage> next;
        int nextEvent = 0;
        int nextEventAfterStep = 0;

        template <int N>
        void load(mixture::ComponentBudget<N>& budget) const
        {
            budget.lineages = current;
            budget.nextEvent = nextEvent;
        }
        template <int N>
        void keep(const mixture::ComponentBudget<N>& budget)
        {
            next = budget.lineages;
            nextEventAfterStep = budget.nextEvent;
        }
        void commit()
        {
            std::swap(current, next);
            nextEvent = nextEventAfterStep;
        }
        void reset(std::size_t room)
        {
            current.assign(1, mixture::SplitLineage{});
            current.reserve(room);
            next.reserve(room);
            nextEvent = 0;
        }
    };
    struct TrackedParticle {
        unsigned index = 0;
        std::vector<ParticleComponent> components;
        std::vector<ParticleComponent> next; // the step's result until it is committed
        ParticleComponent moments;           // of `next`
        Lineages lineages;
        BodyStatus status;
        mixture::ReachBounds::Reach reach;
    };
    struct TrackedRigidBody {
        unsigned index = 0;
        std::vector<RigidBodyComponent> components;
        std::vector<RigidBodyComponent> next;
        RigidBodyComponent moments;
        Lineages lineages;
        BodyStatus status;
        mixture::ReachBounds::Reach reach;
        std::unique_ptr<mixture::RigidPairDetector> detector = std::make_unique<mixture::RigidPairDetector>();
    };

    Physics& world;
    MixtureSettings settings;
    SplitTable table;
    mixture::TrackedBodies<TrackedParticle> particles{mixture::MixtureWhere, "particle"};
    mixture::TrackedBodies<TrackedRigidBody> bodies{mixture::MixtureWhere, "rigid body"};

    // Working storage, reused by every step.
    mixture::StepConstantsCache constantsCache;
    mixture::ParticleStepper stepper;
    mixture::ParticleEnvironment environment;
    mixture::ParticleStepResult result;
    mixture::ComponentBudget<6> particleBudget;
    mixture::RigidStepper rigidStepper;
    mixture::RigidEnvironment rigidEnvironment;
    mixture::RigidStepResult rigidResult;
    mixture::ComponentBudget<12> rigidBudget;
    std::vector<unsigned> partnerIndices;
    mixture::RigidSplitStacks splitStacks;
    // The probability queries' walk; they are const, and one propagator is used by one
    // thread at a time.
    mutable SphereTreeStack probabilityWalk;
    mixture::ReachBounds bounds;
    std::uint64_t steps = 0; // step() calls that went through

    Impl(Physics& w, const MixtureSettings& s)
        : world(w), settings(s), table(SplitTable::make(s.splitCount, s.splitTolerance))
    {
    }

    // Tracks body `index` of a kind in `tracked` (afresh if it is tracked already) as one
    // component.
    template <typename Tracked, typename Component>
    void startTracking(mixture::TrackedBodies<Tracked>& tracked, unsigned index, const Component& component)
    {
        const std::size_t room = settings.componentBudget + settings.splitCount;
        bool added = false;
        Tracked& found = tracked.track(index, added);
        if (added) {
            found.components.reserve(room);
            found.next.reserve(room);
        }
        found.components.assign(1, component);
        found.lineages.reset(room);
        found.status = BodyStatus();
        found.reach = mixture::ReachBounds::reachOf(mixture::widen(component.position),
                                                    component.covariance.template topLeftCorner<3, 3>());
    }

    // Checks the step's result of every tracked body that has not diverged against the
    // bounds, and marks those that break one.
    void checkBounds(double dt);
    void commit();

    void stepParticle(TrackedParticle& tracked, const mixture::StepConstants& constants);
    void stepRigidBody(TrackedRigidBody& tracked, const mixture::StepConstants& constants);
    template <typename LeafProbability>
    double rigidProbability(unsigned index, LeafProbability leafProbability) const;
};

} // namespace tvk
