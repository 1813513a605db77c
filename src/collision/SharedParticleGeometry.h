#pragma once

namespace tvk {

class TvkGeometry;

/// The one geometry that every particle of the process uses: a unit sphere at the origin
/// (points (−1, −1, −1) and (1, 1, 1), a one-sphere tree of radius 1), which the pose
/// scales by each particle's radius. Created on first use, destroyed at process exit.
TvkGeometry& sharedParticleGeometry();

} // namespace tvk
