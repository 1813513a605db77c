#pragma once

// What Physics::validate() reports about a body whose record has gone wrong.
#include <string>

namespace tvk {

/// A body whose motion state is not finite, or one of whose covariance records is not
/// finite, not symmetric, or has a negative variance on its diagonal.
struct StateFault {
    enum class Body { Particle, RigidBody };

    Body body = Body::Particle; ///< Which vector the body is in
    unsigned index = 0;         ///< The body's index there
    std::string field;          ///< The record field at fault, e.g. "angularVelocity"
    std::string message;        ///< One sentence for people, naming body, field and values
};

} // namespace tvk
