// The unscented-transform step: the whole world step runs once per sigma point of a
// 12-component state (position and velocity of every rigid body, or of the first two
// particles), and the propagated points are recombined into a new mean and covariance.
#include "debug/DebugRecording.h"
#include "uncertainty/UnscentedTransform.h"

#include "numeric/Covariance.h"
#include "world/ArgumentChecks.h"

#include <tvk/Physics.h>
#include <tvk/PhysicsDebug.h>

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvk {

bool sigmaSpread(const Matrix12d& covariance, const UTParam& param, Matrix12d& factor)
{
    const double scale = static_cast<double>(param.dimension) + param.lambda;
    const Matrix12d spread = scale * covariance + 1e-5 * Matrix12d::Identity();
    if (!spread.allFinite()) {
        return false;
    }
    const Eigen::LLT<Matrix12d> cholesky(spread);
    if (cholesky.info() != Eigen::Success) {
        return false;
    }
    factor = cholesky.matrixL(); // zeros above the diagonal
    return true;
}

void placeSigmaPoints(const UnscentedVector& mean, const Matrix12d& factor, SigmaPoints& points)
{
    points.col(0) = mean;
    for (int j = 0; j < UnscentedStateSize; ++j) {
        points.col(1 + j) = mean + factor.col(j);
        points.col(1 + UnscentedStateSize + j) = mean - factor.col(j);
    }
}

void recombineSigmaPoints(const SigmaPoints& points, const UTParam& param, UnscentedVector& mean,
                          Matrix12d& covariance)
{
    mean = param.weightMean0 * points.col(0);
    for (int s = 1; s < SigmaPointCount; ++s) {
        mean += param.weight * points.col(s);
    }
    UnscentedVector offset = points.col(0) - mean;
    covariance.noalias() = (param.weightCovariance0 * offset) * offset.transpose();
    for (int s = 1; s < SigmaPointCount; ++s) {
        offset = points.col(s) - mean;
        covariance.noalias() += (param.weight * offset) * offset.transpose();
    }
}

namespace {

// One sigma-point run: the public world step.
void runWorldStep(Physics& world, float dt)
{
    world.clearContacts();
    world.checkCollision();
    world.resolveCollision();
    world.integrate(dt);
    world.clearForces();
}

// Position and velocity of `body` := the six components of `motion` (position, then
// velocity), rounded to single precision.
template <typename Body, typename Motion>
void setMotion(Body& body, const Eigen::MatrixBase<Motion>& motion)
{
    const auto component = [&](int k) { return static_cast<float>(motion[k]); };
    body.position = Vector3(component(0), component(1), component(2));
    body.velocity = Vector3(component(3), component(4), component(5));
}

// Components first … first + 5 of sigma point `column` := position and velocity of `body`.
template <typename Body>
void readSigmaPoint(const Body& body, SigmaPoints& points, int column, int first)
{
    for (int axis = 0; axis < 3; ++axis) {
        points(first + axis, column) = body.position.getElem(axis);
        points(first + 3 + axis, column) = body.velocity.getElem(axis);
    }
}

// Appends to `boxes` a debug box of half-width 0.1 m around components first … first + 2
// of sigma point `column`.
void drawSigmaBox(const SigmaPoints& points, int column, int first,
                  std::vector<PhysicsDebug::Line>& boxes)
{
    const Vector3 centre(static_cast<float>(points(first, column)),
                         static_cast<float>(points(first + 1, column)),
                         static_cast<float>(points(first + 2, column)));
    const Vector3 half(0.1f);
    boxes.push_back({centre - half, centre + half});
}

// The body records of a world: what every run starts from.
struct BodyRecords {
    std::vector<Particle> particles;
    std::vector<RigidBody> bodies;

    void capture(Physics& world)
    {
        particles = world.getParticleState().particles;
        bodies = world.getRigidBodySate().bodies;
    }

    // Same sizes as captured, so no reallocation: references to elements stay valid.
    void restore(Physics& world) const
    {
        world.getParticleState().particles = particles;
        world.getRigidBodySate().bodies = bodies;
    }
};

// Runs the world step once per sigma point. Every run starts from the body records as
// they were before the first run, with `place(s)` putting the tracked bodies at sigma
// point s; `collect(s)` reads the outcome. Afterwards the records are those that the
// central run (s = 0) left, so untracked state (orientations, angular velocities, other
// bodies) advances by one step from the mean; the callers then write the recombined
// means. Step counters and contact lists are not records: the counters rise by one per
// run, and the contact lists are those of the last run.
template <typename Place, typename Collect>
void runSigmaPoints(Physics& world, float dt, Place place, Collect collect)
{
    BodyRecords start;
    BodyRecords central;
    start.capture(world);
    for (int s = 0; s < SigmaPointCount; ++s) {
        if (s > 0) {
            start.restore(world);
        }
        place(s);
        runWorldStep(world, dt);
        collect(s);
        if (s == 0) {
            central.capture(world);
        }
    }
    central.restore(world);
}

// The text of the exception for a covariance that sigmaSpread refused: `what` names the
// body and the field. Under the spread methods a particle's covariance holds a matrix of
// standard-deviation kind, the likely cause of an indefinite one after a method switch.
std::string refusedCovariance(const std::string& what, const Matrix12d& covariance,
                              bool spreadKindPossible)
{
    std::string text = what + " scaled for the unscented step is not positive definite";
    Matrix12d symmetric = covariance;
    symmetrize(symmetric);
    if (!covariance.allFinite()) {
        return text + ": it is not finite";
    }
    if (!isPositiveSemiDefinite(symmetric)) {
        text += ": it is not positive semi-definite";
        if (spreadKindPossible) {
            text += ". A matrix of standard-deviation kind, as the spread methods (PenaltySpread, "
                    "ImpulseSpread) keep, is not a covariance: convert it with covarianceOfSpread() "
                    "(<tvk/SpreadCovariance.h>) when switching to a covariance method";
        }
    }
    return text;
}

// Rigid-body form: each body has its own state (components 6–11: position, velocity;
// 0–5 unused, zero) and its stateCovariance; in run s every body sits at its sigma point s.
void unscentedRigidBodies(Physics& world, float dt)
{
    const UTParam& param = world.getUTParam();
    std::vector<RigidBody>& bodies = world.getRigidBodySate().bodies;
    const std::size_t count = bodies.size();
    constexpr int Motion = 6; // first component of position and velocity

    // Every covariance is checked before the world changes.
    std::vector<Matrix12d> factors(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!sigmaSpread(bodies[i].stateCovariance, param, factors[i])) {
            throw std::runtime_error(refusedCovariance(
                "rigid body " + std::to_string(i) + ": stateCovariance", bodies[i].stateCovariance, false));
        }
    }

    // The boxes reach the debug store when the step succeeds (DebugRecording).
    std::vector<PhysicsDebug::Line>& boxes = restartDebugBoxes();
    std::vector<SigmaPoints> points(count);
    for (std::size_t i = 0; i < count; ++i) {
        points[i].col(0).setZero();
        readSigmaPoint(bodies[i], points[i], 0, Motion);
        placeSigmaPoints(points[i].col(0), factors[i], points[i]);
        for (int j = 0; j < UnscentedStateSize; ++j) {
            drawSigmaBox(points[i], 1 + j, Motion, boxes);
            drawSigmaBox(points[i], 1 + UnscentedStateSize + j, Motion, boxes);
        }
    }

    std::vector<OrientationRecord> orientations(count * SigmaPointCount);
    runSigmaPoints(
        world, dt,
        [&](int s) {
            for (std::size_t i = 0; i < count; ++i) {
                setMotion(bodies[i], points[i].col(s).segment<6>(Motion));
            }
        },
        [&](int s) {
            for (std::size_t i = 0; i < count; ++i) {
                const Quat& q = bodies[i].orientation;
                orientations[i * SigmaPointCount + s] = {q.getW(), q.getX(), q.getY(), q.getZ(),
                                                         s == 0 ? param.weightMean0 : param.weight};
                points[i].col(s).setZero();
                readSigmaPoint(bodies[i], points[i], s, Motion);
            }
        });

    // An orientation that is not finite after a run (from an angular velocity or torque that
    // is not finite, say) has no mean: the step fails, and the caller puts the world back.
    for (std::size_t i = 0; i < count; ++i) {
        for (int s = 0; s < SigmaPointCount; ++s) {
            const OrientationRecord& r = orientations[i * SigmaPointCount + s];
            if (!std::isfinite(r.w) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) {
                throw std::runtime_error(
                    "rigid body " + std::to_string(i) +
                    ": its orientation after the sigma-point runs is not finite, so the "
                    "unscented step has no mean orientation (validate() names the body and "
                    "field that is not finite); the world is as before the step");
            }
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        UnscentedVector mean;
        Matrix12d covariance;
        recombineSigmaPoints(points[i], param, mean, covariance);
        // Components 0–5 are zero in every run, so are their rows and columns; the motion
        // block is made a covariance where rounding has left it slightly indefinite.
        Matrix6d motion = covariance.bottomRightCorner<6, 6>();
        keepCovariance(motion);
        covariance.bottomRightCorner<6, 6>() = motion;
        const Quat orientation =
            weightedQuaternionMean(&orientations[i * SigmaPointCount], SigmaPointCount);
        setMotion(bodies[i], mean.segment<6>(Motion));
        bodies[i].orientation = orientation;
        bodies[i].stateCovariance = covariance;
    }
}

// Particle form: one joint state of particles 0 (components 0–5) and 1 (6–11), each
// position then velocity; the covariance is block diagonal from their own covariances.
// Further particles take part in the runs but are not tracked.
void unscentedParticles(Physics& world, float dt)
{
    const UTParam& param = world.getUTParam();
    std::vector<Particle>& particles = world.getParticleState().particles;
    const int tracked = static_cast<int>(std::min<std::size_t>(2, particles.size()));

    SigmaPoints points;
    points.col(0).setZero();
    Matrix12d covariance = Matrix12d::Zero();
    Matrix12d factor;
    // Each particle's own block is checked first, to name the one at fault.
    for (int k = 0; k < tracked; ++k) {
        Matrix12d own = Matrix12d::Zero();
        own.block<6, 6>(6 * k, 6 * k) = particles[k].covariance;
        if (!sigmaSpread(own, param, factor)) {
            throw std::runtime_error(refusedCovariance(
                "particle " + std::to_string(k) + ": covariance", own, true));
        }
        covariance.block<6, 6>(6 * k, 6 * k) = particles[k].covariance;
        readSigmaPoint(particles[k], points, 0, 6 * k);
    }
    // Block diagonal with positive definite blocks: this factorisation succeeds.
    sigmaSpread(covariance, param, factor);

    // The boxes reach the debug store when the step succeeds (DebugRecording), and the runs
    // record their contact lines afresh.
    std::vector<PhysicsDebug::Line>& boxes = restartDebugBoxes();
    restartPenaltyLines();
    placeSigmaPoints(points.col(0), factor, points);
    for (int j = 0; j < UnscentedStateSize; ++j) {
        drawSigmaBox(points, 1 + j, 0, boxes);
        drawSigmaBox(points, 1 + UnscentedStateSize + j, 0, boxes);
        drawSigmaBox(points, 1 + j, 6, boxes);
        drawSigmaBox(points, 1 + UnscentedStateSize + j, 6, boxes);
    }

    runSigmaPoints(
        world, dt,
        [&](int s) {
            for (int k = 0; k < tracked; ++k) {
                setMotion(particles[k], points.col(s).segment<6>(6 * k));
            }
        },
        [&](int s) {
            for (int k = 0; k < tracked; ++k) {
                readSigmaPoint(particles[k], points, s, 6 * k);
            }
        });

    UnscentedVector mean;
    recombineSigmaPoints(points, param, mean, covariance);
    keepCovariance(covariance);
    for (int k = 0; k < tracked; ++k) {
        setMotion(particles[k], mean.segment<6>(6 * k));
        particles[k].covariance = covariance.block<6, 6>(6 * k, 6 * k);
    }
}

} // namespace

void Physics::updateUnscentedTransform(float dt)
{
    // Lines and boxes recorded by the runs reach the debug store only when the step succeeds.
    const DebugRecording recording;
    checkUnscentedParameters("Physics::updateUnscentedTransform", utParam);

    // What the runs change, put back when the step throws: the bodies, the step counters and
    // the contact lists.
    const std::vector<Particle> particles = particleState.particles;
    const std::vector<RigidBody> bodies = rigidBodyState.bodies;
    const std::int64_t particleSteps = particleState.stepCount;
    const std::int64_t rigidSteps = rigidBodyState.stepCount;
    const std::vector<ContactPoint> particleContactsBefore = particleContacts;
    const std::vector<ContactPoint> rigidContactsBefore = rigidBodyContacts;
    try {
        if (!rigidBodyState.bodies.empty()) {
            unscentedRigidBodies(*this, dt);
        } else {
            unscentedParticles(*this, dt);
        }
    } catch (...) {
        particleState.particles = particles;
        rigidBodyState.bodies = bodies;
        particleState.stepCount = particleSteps;
        rigidBodyState.stepCount = rigidSteps;
        particleContacts = particleContactsBefore;
        rigidBodyContacts = rigidContactsBefore;
        throw;
    }
}

} // namespace tvk
