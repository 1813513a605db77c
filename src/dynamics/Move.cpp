// Hand-off of every body's pose to the collision pipeline before detection.
#include <tvk/Physics.h>

namespace tvk {

// Particles are the shared unit sphere scaled by their radius and moved to their centre;
// rigid bodies are their geometry scaled uniformly in its own frame, then rotated and
// translated (T · S). Bodies that are not collidable are handed over too, with id −1,
// which the pipeline ignores. Particles first, each kind in index order.
void Physics::move()
{
    const std::vector<Particle>& particles = particleState.particles;
    for (std::size_t i = 0; i < particleState.collisionIds.size(); ++i) {
        collisionPipeline->placeObjectDirect(static_cast<int>(particleState.collisionIds[i]),
                                             particles[i].position, particles[i].radius);
    }

    const std::vector<RigidBody>& bodies = rigidBodyState.bodies;
    for (std::size_t i = 0; i < rigidBodyState.collisionIds.size(); ++i) {
        const RigidBody& body = bodies[i];
        const Matrix4 rigid(Matrix3(body.orientation), body.position);
        const Matrix4 pose = rigid * Matrix4::scale(Vector3(body.scale));
        collisionPipeline->moveObjectDirect(static_cast<int>(rigidBodyState.collisionIds[i]),
                                            &pose);
    }
}

} // namespace tvk
