#pragma once

// Umbrella header of the Tolvek collision library.
#include <tvk/tolvek/CallbackTiny.h>
#include <tvk/tolvek/CollisionPipeline.h>
#include <tvk/tolvek/CollisionReport.h>
#include <tvk/tolvek/GeometryLoaders.h>
#include <tvk/tolvek/Math.h>
#include <tvk/tolvek/SpherePackingLine.h>
#include <tvk/tolvek/SphereTree.h>
#include <tvk/tolvek/TvkGeometry.h>
#include <tvk/tolvek/XCollision.h>
