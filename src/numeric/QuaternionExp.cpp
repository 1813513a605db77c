/*
 * Maps a half rotation vector to a unit quaternion. Below epsilon the normalised (h, 1) replaces
 * sin(angle)/angle, which would divide by zero at the zero vector.
 */
#include "numeric/NumericRoutines.h"

#include <cmath>

namespace tvk {

Quat quaternionExp(const Vector3& h, float epsilon)
{
    const float hx = h.getX();
    const float hy = h.getY();
    const float hz = h.getZ();
    const float s = hx * hx + hy * hy + hz * hz;
    const float angle = std::sqrt(s);
    if (angle < epsilon) {
        const float k = 1.0f / std::sqrt(s + 1.0f);
        return Quat(k * hx, k * hy, k * hz, k);
    }
    const float k = std::sin(angle) / angle;
    return Quat(k * hx, k * hy, k * hz, std::cos(angle));
}

} // namespace tvk
