// The rigid-body step model: its Jacobian with respect to the deviation (position, velocity,
// orientation as a rotation vector, angular velocity) against finite differences of the same
// model with the same contacts, also at exact zeros (no rotation); and the step's kinetic
// energy against the free step's where every contact only takes energy.
#include "step/RigidEnvironment.h"
#include "step/RigidStep.h"

#include <tvk/Mixture.h>
#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <memory>
#include <string>

namespace tvk {
namespace mixture {
namespace {

using Vector12 = Eigen::Matrix<double, 12, 1>;

// One row of the Jacobian table: the contact law, the tracked box's starting state, whether a
// fixed sphere is added, and how many contact events the step must find. The default orientation
// is written (x, y, z, w), so w = 1 is the identity.
struct RigidCase {
    std::string name;
    ResolveMethod law = ResolveMethod::Impulse;
    Vector3 position;
    Vector3 velocity;
    Quat orientation = Quat(0.0f, 0.0f, 0.0f, 1.0f);
    Vector3 angularVelocity;
    bool partner = false;      ///< a fixed sphere at (0.25, 0.3, 0)
    std::size_t events = 0;    ///< contact events the step must find (penalty: one per leaf pair)
};

// Widens the single-precision record into the model's double state. QuatT takes w first and then
// the vector part, so the components are reordered from the record's (x, y, z, w) storage.
RigidMotion<double> meanOf(const RigidBody& body)
{
    return RigidMotion<double>{widen(body.position), widen(body.velocity),
                               QuatT<double>{body.orientation.getW(),
                                             Eigen::Vector3d(body.orientation.getX(), body.orientation.getY(),
                                                             body.orientation.getZ())},
                               widen(body.angularVelocity)};
}

// The case's world, with the tracked body's step environment gathered at its start.
class RigidWorld {
public:
    // The order matters. The tracked box is added first so it sits in slot 0, which the
    // environment, the mean and the model all read. The partner comes second and the plane last,
    // and the environment is gathered only once every body exists.
    explicit RigidWorld(const RigidCase& c)
    {
        world.isGravityActive() = true;
        world.getResolveMethod() = c.law;
        world.isLinearizedPrintActive() = false;
        const unsigned index = world.addRigidBody(box.get(), InertiaTensor::TriangleMesh, true, true);
        RigidBody& body = world.getRigidBodySate().bodies[index];
        body.position = c.position;
        body.velocity = c.velocity;
        body.orientation = c.orientation;
        body.angularVelocity = c.angularVelocity;
        // Every case gets the same restitution, so impulse cases differ only by geometry and
        // initial state.
        body.restitution = 0.6f;
        if (c.partner) {
            const unsigned fixed = world.addRigidBody(sphere.get(), InertiaTensor::TriangleMesh, true, true);
            RigidBody& post = world.getRigidBodySate().bodies[fixed];
            post.position = Vector3(0.25f, 0.3f, 0.0f);
            // A zero inverse mass and a zero inverse inertia make the partner immovable, so only
            // the tracked body's response enters the step.
            post.inverseMass = 0.0f;
            post.inverseInertiaBody = Matrix3(0.0f);
        }
        world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
        // Gathered once at the start. Every later run of the step reuses this environment, so the
        // finite differences see the same contacts as the differentiated run.
        gatherRigidEnvironment(world, 0, 1.0, detector, partners, environment);
        const RigidBody& tracked = world.getRigidBodySate().bodies[0];
        mean = meanOf(tracked);
        // Eigen's four-scalar quaternion constructor takes (w, x, y, z), matching the order of
        // QuatT.
        orientation = Eigen::Quaterniond(mean.orientation.w, mean.orientation.v.x(), mean.orientation.v.y(),
                                         mean.orientation.v.z());
        model = rigidBodyModel(world, 0, worldInverseInertia(tracked, orientation));
    }

    Physics world;
    RigidPairDetector detector;
    std::vector<unsigned> partners;
    RigidEnvironment environment;
    RigidMotion<double> mean;
    Eigen::Quaterniond orientation;
    RigidBodyModel model;
    // Shared by every case and every test in this file, and kept for the life of the process.
    static inline const std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.2f, 0.1f, 0.1f), 4, "box");
    static inline const std::unique_ptr<TvkGeometry> sphere = makeSphereGeometry(0.15f, 6, "sphere");
};

// The state `mean` moved by the deviation `d` (orientation: exp(d_θ) ⊗ q̄).
RigidMotion<double> moved(const RigidMotion<double>& mean, const Vector12& d)
{
    // Position, velocity and angular velocity are shifted additively. The rotation part is applied
    // on the left of the mean orientation, in the same chart the seeded dual run uses.
    RigidMotion<double> x = mean;
    x.position += d.segment<3>(0);
    x.velocity += d.segment<3>(3);
    const Eigen::Vector3d theta = d.segment<3>(6);
    Eigen::Quaterniond turn = Eigen::Quaterniond::Identity();
    // At θ = 0 the axis cannot be normalised, so the turn stays the identity. This path is taken
    // whenever a finite-difference step perturbs another block.
    if (theta.norm() > 0.0) {
        turn = Eigen::Quaterniond(Eigen::AngleAxisd(theta.norm(), theta.normalized()));
    }
    const Eigen::Quaterniond q = turn * Eigen::Quaterniond(mean.orientation.w, mean.orientation.v.x(),
                                                           mean.orientation.v.y(), mean.orientation.v.z());
    x.orientation = QuatT<double>{q.w(), q.vec()};
    x.angularVelocity += d.segment<3>(9);
    return x;
}

TEST(RigidStep, JacobianMatchesFiniteDifferencesOfTheSameContacts)
{
    const RigidCase cases[] = {
        {"free flight, turning", ResolveMethod::Impulse, Vector3(0.0f, 1.0f, 0.0f), Vector3(1.0f, 0.5f, 0.0f),
         Quat::rotationZ(0.3f), Vector3(0.5f, -1.0f, 2.0f), false, 0},
        {"free flight without rotation (exact zeros)", ResolveMethod::Impulse, Vector3(0.0f, 1.0f, 0.0f),
         Vector3(0.0f, 0.0f, 0.0f), Quat(0.0f, 0.0f, 0.0f, 1.0f), Vector3(0.0f), false, 0},
        {"corner on the floor", ResolveMethod::Impulse, Vector3(0.0f, 0.13f, 0.0f), Vector3(0.5f, -1.5f, 0.0f),
         Quat::rotationZ(0.3f), Vector3(0.0f, 0.0f, 1.0f), false, 1},
        {"flat on the floor, no rotation (exact zeros)", ResolveMethod::Impulse, Vector3(0.0f, 0.095f, 0.0f),
         Vector3(0.0f, -1.0f, 0.0f), Quat(0.0f, 0.0f, 0.0f, 1.0f), Vector3(0.0f), false, 1},
        {"impulse on a fixed sphere", ResolveMethod::Impulse, Vector3(0.0f, 0.45f, 0.0f), Vector3(2.0f, -0.5f, 0.0f),
         Quat::rotationZ(0.2f), Vector3(0.0f, 0.0f, 1.0f), true, 1},
        {"penalty on a fixed sphere", ResolveMethod::Penalty, Vector3(0.0f, 0.45f, 0.0f), Vector3(2.0f, -0.5f, 0.0f),
         Quat::rotationZ(0.2f), Vector3(0.0f, 0.0f, 1.0f), true, 2},
    };
    for (const RigidCase& c : cases) {
        SCOPED_TRACE(c.name);
        RigidWorld scene(c);
        StepConstants constants;
        constants.dt = 0.01;
        // The per-step damping factor, 0.3^0.01 ≈ 0.98803.
        constants.velocityFactor = std::pow(1.0f - 0.7f, 0.01f);
        constants.gravity = Eigen::Vector3d(0.0, -9.81, 0.0);
        constants.law = c.law;
        const RigidMotion<double>& mean = scene.mean;
        const RigidBodyModel& model = scene.model;
        const RigidEnvironment& environment = scene.environment;
        const Matrix12d covariance = 1e-4 * Matrix12d::Identity();

        RigidPlan plan;
        // The double run fills `plan`, whose event count is checked. Every later run passes the
        // flag false with this same plan.
        const RigidMotion<double> next = runRigidStep(mean, model, environment, constants, covariance, true, plan,
                                                      static_cast<double*>(nullptr));
        EXPECT_EQ(plan.events.size(), c.events);

        // Differentiated run around the mean, orientation error seeded as (δθ/2, 1) ⊗ q̄.
        const auto seededOrientation = [&]() {
            // Derivative slots 6 to 8 are seeded with value zero. To first order exp(θ) = (θ/2,
            // 1), hence the halving. The result agrees with `moved` at first order, which is all a
            // Jacobian sees.
            const Vec3<RigidDual> half = inputs<RigidDual>(Eigen::Vector3d::Zero(), 6) * 0.5;
            const QuatT<RigidDual> turn{constant<RigidDual>(1.0), half};
            const QuatT<RigidDual> base{constant<RigidDual>(mean.orientation.w), constantVector<RigidDual>(mean.orientation.v)};
            // (h, 1) ⊗ q̄.
            return QuatT<RigidDual>{turn.w * base.w - dot(turn.v, base.v),
                                    Vec3<RigidDual>(base.v * turn.w + turn.v * base.w +
                                                    Vec3<RigidDual>(turn.v.y() * base.v.z() - turn.v.z() * base.v.y(),
                                                                    turn.v.z() * base.v.x() - turn.v.x() * base.v.z(),
                                                                    turn.v.x() * base.v.y() - turn.v.y() * base.v.x()))};
        };
        // Slots 0, 3, 6 and 9 start the position, velocity, rotation and angular-velocity blocks,
        // the same order as the 12-vector deviation that `moved` and `rigidDeviation` use.
        const RigidMotion<RigidDual> seeded{inputs<RigidDual>(mean.position, 0), inputs<RigidDual>(mean.velocity, 3),
                                            seededOrientation(), inputs<RigidDual>(mean.angularVelocity, 9)};
        const RigidMotion<RigidDual> out =
            runRigidStep(seeded, model, environment, constants, covariance, false, plan, static_cast<RigidDual*>(nullptr));
        // Taken relative to the double run's result, so the values are near zero and only the
        // derivatives carry the Jacobian.
        const Eigen::Matrix<RigidDual, 12, 1> deviation = rigidDeviation(out, next);
        Matrix12d jacobian;
        for (int row = 0; row < 12; ++row) {
            // Only the first 12 derivative slots are seeded, so the rest are ignored.
            jacobian.row(row) = deviation[row].derivatives().head<12>().transpose();
        }

        Matrix12d differences;
        // Central differences have an O(h²) truncation error. With h = 1e-6 that is negligible
        // next to rounding, which grows like 1/h.
        const double h = 1e-6;
        for (int k = 0; k < 12; ++k) {
            Vector12 d = Vector12::Zero();
            d[k] = h;
            const RigidMotion<double> up = runRigidStep(moved(mean, d), model, environment, constants, covariance,
                                                        false, plan, static_cast<double*>(nullptr));
            const RigidMotion<double> down = runRigidStep(moved(mean, -d), model, environment, constants, covariance,
                                                          false, plan, static_cast<double*>(nullptr));
            // Column k is the response to the k-th deviation component, matching row layout of the
            // dual Jacobian.
            differences.col(k) = (rigidDeviation(up, next) - rigidDeviation(down, next)) / (2.0 * h);
        }
        EXPECT_TRUE(jacobian.allFinite());
        // The tolerance is relative to the size of the differences. The 1 keeps it meaningful
        // where the Jacobian is near zero.
        EXPECT_LT((jacobian - differences).norm(), 1e-5 * (1.0 + differences.norm())) << "\n"
            << jacobian << "\n\n" << differences;
    }
}

} // namespace
} // namespace mixture
} // namespace tvk

namespace tvk {
namespace mixture {
namespace {

// E[½ m |v|² + ½ ωᵀ I ω] over the Gaussian (mean, covariance) of the velocities.
double expectedKineticEnergy(const Eigen::Vector3d& velocity, const Eigen::Vector3d& angularVelocity,
                             const Matrix12d& covariance, double mass, const Matrix3d& inertia)
{
    // For a Gaussian, E[|v|²] = |μ|² + tr Σ_vv and E[ωᵀIω] = μᵀIμ + tr(I Σ_ωω). The blocks at 3
    // and 9 are the velocity and angular-velocity covariances of the 12-vector state.
    return 0.5 * (mass * (velocity.squaredNorm() + covariance.block<3, 3>(3, 3).trace()) +
                  angularVelocity.dot(inertia * angularVelocity) + (inertia * covariance.block<3, 3>(9, 9)).trace());
}

TEST(RigidStep, ABounceOffTheFloorGivesTheComponentNoKineticEnergy)
{
    // A box lands on the floor with its orientation uncertain by up to a radian: no member
    // leaves a restitution impulse (e = 0.6) with more kinetic energy than it brings, so
    // neither may the component. The linearisation over so wide a spread of lever arms, left
    // alone, gives the angular velocities a spread of several times that.
    const double orientationSigmas[] = {0.05, 0.3, 1.0};
    for (const double sigma : orientationSigmas) {
        SCOPED_TRACE(sigma);
        const RigidCase c{"flat on the floor", ResolveMethod::Impulse, Vector3(0.0f, 0.095f, 0.0f),
                          Vector3(1.0f, -2.0f, 0.0f), Quat::rotationZ(0.1f), Vector3(0.0f, 0.0f, 1.0f), false, 1};
        RigidWorld scene(c);
        StepConstants constants;
        constants.dt = 0.01;
        constants.gravity = Eigen::Vector3d(0.0, -9.81, 0.0);
        const RigidMotion<double>& mean = scene.mean;
        const RigidBodyModel& model = scene.model;
        Matrix12d covariance = Matrix12d::Zero();
        // Standard deviations of 1 cm in position, 0.1 m/s in velocity, σ rad in orientation and 2
        // rad/s in angular velocity.
        covariance.diagonal() << 1e-4, 1e-4, 1e-4, 0.01, 0.01, 0.01, sigma * sigma, sigma * sigma, sigma * sigma, 4.0,
            4.0, 4.0;

        RigidStepper stepper;
        RigidStepResult result;
        stepper.step(mean.position, mean.velocity, scene.orientation, mean.angularVelocity, covariance, model,
                     scene.environment, constants, result);
        // Without a contact event the energy comparison would only test free flight.
        ASSERT_FALSE(stepper.plan().events.empty());
        // The same mass and inertia feed both energies, so their difference comes only from
        // velocities and covariances.
        const Matrix3d inertia = model.planeInverseInertia.inverse();
        const double mass = 1.0 / model.inverseMass;
        // The free step's energy: v + g dt, no damping; the spreads carried unchanged.
        const double before = expectedKineticEnergy(mean.velocity + constants.gravity * constants.dt,
                                                    mean.angularVelocity, covariance, mass, inertia);
        const double after =
            expectedKineticEnergy(result.velocity, result.angularVelocity, result.covariance, mass, inertia);
        // The 1e-9 relative slack admits rounding, not any energy gain.
        EXPECT_LE(after, before * (1.0 + 1e-9));
        // Also checks that the result is a valid covariance: symmetric to rounding and with no
        // eigenvalue below −1e-9 of its norm.
        EXPECT_LT((result.covariance - result.covariance.transpose()).norm(), 1e-12 * result.covariance.norm());
        EXPECT_GT(Eigen::SelfAdjointEigenSolver<Matrix12d>(result.covariance).eigenvalues().minCoeff(),
                  -1e-9 * result.covariance.norm());
    }
}

} // namespace
} // namespace mixture
} // namespace tvk
