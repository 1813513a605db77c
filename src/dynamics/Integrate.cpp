#include <tvk/Physics.h>

namespace tvk {

// Semi-implicit Euler integration and covariance propagation: not built yet.
void Physics::integrate(float) {}

} // namespace tvk
