#pragma once

// What an inertia model hands over for the body it ran on, and the check that keeps a
// model's unusable result out of the world.
#include <tvk/BodyRecords.h>
#include <tvk/MathTypes.h>

namespace tvk {

class TvkGeometry;

/// One inertia model's result, unit density.
struct MassModelResult {
    const char* model;      ///< Name of the model in messages ("triangle-mesh")
    const char* hint;       ///< Appended to the message about an unusable result, e.g. a likely cause
    float mass;             ///< Mass = volume of the model (kg)
    Matrix3 inverseInertia; ///< Body-frame inverse inertia tensor (1/(kg·m²))
    bool setsInverseMass;   ///< Whether the model also replaces the body's inverseMass
};

/// Stores `result` as the mass properties of body `index` (its inverseInertiaBody, its
/// inverseMass when the model sets it, and its massProperties entry) when the result is
/// usable: a positive, finite mass whose inverse is finite, and a finite inverse inertia.
/// Otherwise stores nothing, so the body keeps its defaults, and prints one line on the
/// standard error stream naming the geometry, the model and the fault. Returns whether it
/// stored.
bool storeMassProperties(RigidBodyState& state, unsigned index, const TvkGeometry& geometry,
                         const MassModelResult& result);

} // namespace tvk
