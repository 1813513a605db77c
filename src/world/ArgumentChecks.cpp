/*
 * Each check tests its numbers and throws std::invalid_argument through throwInvalidArgument at
 * the first that fails, with a message of the form "<function>: " followed by the argument's name
 * and its value as valueText renders it. A check that passes has no effect. The checks share no
 * state, so they can be called in any order.
 */
#include "world/ArgumentChecks.h"

#include "world/ValueText.h"

#include <cmath>
#include <stdexcept>

namespace tvk {

bool isFinite(const Vector3& v)
{
    return std::isfinite(v.getX()) && std::isfinite(v.getY()) && std::isfinite(v.getZ());
}

void throwInvalidArgument(const char* function, const std::string& what)
{
    throw std::invalid_argument(std::string(function) + ": " + what);
}

void checkStepSettings(const char* function, float dt, float damping, const Vector3& gravity)
{
    // The negated comparison also refuses NaN, because every comparison with NaN is false.
    // std::isfinite then refuses +infinity. Zero passes.
    if (!(dt >= 0.0f) || !std::isfinite(dt)) {
        throwInvalidArgument(function, "dt = " + valueText(dt) +
                                           " s is not a finite number of seconds ≥ 0");
    }
    // Written as the negation of the in-range test, so a NaN damping fails as well. The ends 0 and
    // 1 pass.
    if (!(damping >= 0.0f && damping <= 1.0f)) {
        throwInvalidArgument(function, "damping = " + valueText(damping) +
                                           " (getDamping()) lies outside [0, 1]");
    }
    if (!isFinite(gravity)) {
        throwInvalidArgument(function, "gravity = " + valueText(gravity) +
                                           " (getGravity()) is not finite");
    }
}

void checkUnscentedParameters(const char* function, const UTParam& param)
{
    // Dimension is checked first, so the later messages always refer to a 12-component state.
    if (param.dimension != 12u) {
        throwInvalidArgument(function, "UTParam::dimension is " + std::to_string(param.dimension) +
                                           "; the unscented step works with a 12-component state only");
    }
    // The table lets one loop name the field that failed. The fields are tested in the listed
    // order, so a non-finite lambda is reported before any weight.
    const struct {
        const char* name;
        double value;
    } fields[] = {{"lambda", param.lambda},
                  {"weightMean0", param.weightMean0},
                  {"weightCovariance0", param.weightCovariance0},
                  {"weight", param.weight}};
    for (const auto& field : fields) {
        if (!std::isfinite(field.value)) {
            throwInvalidArgument(function, std::string("UTParam::") + field.name + " = " +
                                               valueText(field.value) + " is not finite");
        }
    }
    // lambda is finite here, so the sum is finite. For example, lambda = −12 gives 0 and is
    // refused, while lambda = −11.5 gives 0.5 and passes.
    if (!(param.dimension + param.lambda > 0.0)) {
        throwInvalidArgument(function, "UTParam::lambda = " + valueText(param.lambda) +
                                           " leaves dimension + lambda, the sigma points' "
                                           "scale, not positive");
    }
}

void checkPositionUncertainty(const char* function, const char* body, unsigned index, float sigma)
{
    if (!(sigma >= 0.0f) || !std::isfinite(sigma)) {
        throwInvalidArgument(function, std::string("positionUncertainty = ") + valueText(sigma) +
                                           " of " + body + " " + std::to_string(index) +
                                           " is not a finite standard deviation ≥ 0");
    }
}

void checkFinitePoint(const char* function, const char* name, const Vector3& point)
{
    if (!isFinite(point)) {
        throwInvalidArgument(function, std::string(name) + " = " + valueText(point) + " is not finite");
    }
}

void checkSphereRadius(const char* function, const char* name, float radius)
{
    // A radius of zero is accepted, unlike the strictly positive radius that addParticle requires.
    if (!(radius >= 0.0f) || !std::isfinite(radius)) {
        throwInvalidArgument(function, std::string(name) + " = " + valueText(radius) +
                                           " is not a finite radius ≥ 0");
    }
}

} // namespace tvk
