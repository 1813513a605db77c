#pragma once

// Worlds and geometries as versioned bytes: what pickling sends to another process.
//
// Every number is written with its exact bits (floats as float, doubles as double), in the
// byte order of this machine, which the header records; reading on a machine of the other
// order is refused. A world's bytes carry its geometries, each once.
#include "WorldCore.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvkpy {

/// Raised for bytes that are not a world or geometry of a version this build reads, or that
/// are cut short or inconsistent. Becomes ValueError in Python.
struct FormatError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

std::string encodeGeometry(const tvk::TvkGeometry& geometry);
GeometryPtr decodeGeometry(const std::string& bytes);

std::string encodeWorld(const WorldCore& world);
/// Fills `world`, which must be new (no body, no pipeline object), from `bytes`.
void decodeWorld(const std::string& bytes, WorldCore& world);

/// The leaf spheres of a geometry's tree in depth-first order (children in slot order):
/// the list that builds the same tree again.
std::vector<tvk::ExtraData_SphereTree::Sphere> leavesInTreeOrder(const tvk::ExtraData_SphereTree& tree);

} // namespace tvkpy
