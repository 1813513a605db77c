#pragma once

// The checks at the door of the public operations: a number that no step or query can use
// is refused with std::invalid_argument naming the operation, the argument and its value,
// before anything changes. Each check costs a few comparisons.
#include <tvk/MathTypes.h>
#include <tvk/Settings.h>

#include <string>

namespace tvk {

bool isFinite(const Vector3& v);

/// Throws std::invalid_argument("<function>: <what>").
[[noreturn]] void throwInvalidArgument(const char* function, const std::string& what);

/// dt finite and ≥ 0 (s); damping in [0, 1]; gravity finite.
void checkStepSettings(const char* function, float dt, float damping, const Vector3& gravity);

/// dimension 12; lambda and the weights finite; dimension + lambda > 0.
void checkUnscentedParameters(const char* function, const UTParam& param);

/// σ of body `index` (`body` names its kind) finite and ≥ 0 (m).
void checkPositionUncertainty(const char* function, const char* body, unsigned index, float sigma);

/// `point` finite; `name` is the argument's name.
void checkFinitePoint(const char* function, const char* name, const Vector3& point);

/// A sphere radius finite and ≥ 0 (m); `name` is the argument's name.
void checkSphereRadius(const char* function, const char* name, float radius);

} // namespace tvk
