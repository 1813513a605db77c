#pragma once

// Pieces of the messages of the ensemble's exceptions.
#include <tvk/Ensemble.h>

#include <cstdio>
#include <string>

namespace tvk {
namespace ensemble {

/// A number as the messages print it: up to nine significant digits.
inline std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

/// "particle 3" or "rigid body 0".
inline std::string bodyName(const BodyRef& body)
{
    return (body.kind == BodyRef::Kind::Particle ? "particle " : "rigid body ") + std::to_string(body.index);
}

} // namespace ensemble
} // namespace tvk
