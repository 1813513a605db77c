#pragma once

// Worlds and geometries as bytes, in the library's formats (<tvk/WorldFile.h>,
// <tvk/tolvek/GeometryBytes.h>): what pickling sends to another process and what copies go
// through. Bytes of the package's earlier format of its own are refused with a message
// that says so.
#include "WorldCore.h"

#include <memory>
#include <string>

namespace tvkpy {

std::string encodeGeometry(const tvk::TvkGeometry& geometry);
/// ValueError (std::invalid_argument) for bytes that are not a geometry of this version.
GeometryPtr decodeGeometry(const std::string& bytes);

std::string encodeWorld(const WorldCore& world);
/// A new world from `bytes`, owning its geometries; ValueError (std::invalid_argument) for
/// bytes that are not a world of this version.
std::unique_ptr<WorldCore> decodeWorld(const std::string& bytes);
/// An independent world that steps exactly as `world`, through the world format, with the
/// same geometries.
std::unique_ptr<WorldCore> copyWorld(const WorldCore& world);

} // namespace tvkpy
