// The particle step model: its Jacobian against finite differences of the same model with
// the same contacts (also at exact zeros), its saltation term against the closed form of a
// ball bouncing on a plane and against finite differences of the exact impact map, and its
// mean penalty force against the law's average over samples of the component.
#include "step/ParticleStep.h"
#include "support/Sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tvk {
namespace mixture {
namespace {

using Vector6 = Eigen::Matrix<double, 6, 1>;

struct Case {
    std::string name;
    Vector6 start;
    ResolveMethod law = ResolveMethod::Impulse;
    std::vector<InifitePlane> planes;
    std::vector<Partner> partners;
    std::size_t contacts = 0; ///< the contacts the step must find, so that the case tests them
    double damping = 0.7;
    bool gravity = true;
};

Partner fixedPartner(const Eigen::Vector3d& position, double radius)
{
    Partner partner;
    partner.position = position;
    partner.radius = radius;
    partner.inverseMass = 0.0;
    partner.stiffness = 3000.0;
    return partner;
}

InifitePlane plane(const Vector3& point, const Vector3& normal) { return {point, normal}; }

ParticleBody ball()
{
    ParticleBody body;
    body.radius = 0.2;
    body.inverseMass = 1.0;
    body.restitution = 1.0;
    body.stiffness = 3000.0;
    return body;
}

StepConstants constantsOf(const Case& c, double dt)
{
    StepConstants constants;
    constants.dt = dt;
    constants.velocityFactor = std::pow(1.0f - static_cast<float>(c.damping), static_cast<float>(dt));
    constants.gravity = c.gravity ? Eigen::Vector3d(0.0, -9.81, 0.0) : Eigen::Vector3d::Zero();
    constants.law = c.law;
    return constants;
}

ParticleMotion<double> motion(const Vector6& x) { return {x.head<3>(), x.tail<3>()}; }

Vector6 stacked(const ParticleMotion<double>& m)
{
    Vector6 x;
    x << m.position, m.velocity;
    return x;
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    const InifitePlane floor = plane(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
    const InifitePlane wall = plane(Vector3(2.0f, 0.0f, 0.0f), Vector3(-1.0f, 0.0f, 0.0f));
    Vector6 x;
    x << 0.3, 1.0, -0.2, 2.0, 1.0, 0.5;
    list.push_back({"free flight", x, ResolveMethod::Impulse, {floor}, {}, 0});
    x << 0.3, 0.18, -0.2, 1.5, -2.0, 0.3;
    list.push_back({"plane bounce", x, ResolveMethod::Impulse, {floor}, {}, 1});
    x << 0.3, 0.18, 0.0, 0.0, 0.0, 0.0;
    list.push_back({"plane push-out at rest (exact zeros)", x, ResolveMethod::Impulse, {floor}, {}, 1, 0.0, false});
    x << 1.85, 0.15, 0.0, 3.0, -1.0, 0.0;
    list.push_back({"corner of two planes", x, ResolveMethod::Impulse, {floor, wall}, {}, 2});
    x << 0.0, 0.0, 0.0, 2.0, 0.5, 0.0;
    list.push_back({"impulse on a fixed sphere", x, ResolveMethod::Impulse, {},
                    {fixedPartner(Eigen::Vector3d(0.42, 0.1, 0.05), 0.25)}, 1});
    Partner moving = fixedPartner(Eigen::Vector3d(0.4, 0.0, 0.0), 0.25);
    moving.inverseMass = 2.0;
    moving.velocity = Eigen::Vector3d(-1.0, 0.2, 0.0);
    moving.restitution = 0.5;
    list.push_back({"impulse on a moving sphere", x, ResolveMethod::Impulse, {}, {moving}, 1});
    list.push_back({"penalty on a fixed sphere", x, ResolveMethod::Penalty, {},
                    {fixedPartner(Eigen::Vector3d(0.42, 0.1, 0.05), 0.25)}, 1});
    x << 0.0, 0.0, 0.0, 0.0, 0.0, 0.0;
    list.push_back({"penalty at rest, centres on an axis (exact zeros)", x, ResolveMethod::Penalty, {},
                    {fixedPartner(Eigen::Vector3d(0.4, 0.0, 0.0), 0.25)}, 1, 0.0, false});
    return list;
}

TEST(ParticleStep, JacobianMatchesFiniteDifferencesOfTheSameContacts)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ParticleEnvironment environment;
        environment.planes = &c.planes;
        environment.partners = c.partners;
        const StepConstants constants = constantsOf(c, 0.01);
        // A spread that makes the ramps of the contacts' strengths bend.
        const Matrix6d covariance = 4e-4 * Matrix6d::Identity();
        StepPlan plan;
        runParticleStep(motion(c.start), ball(), environment, constants, covariance, RunMode::Decide, plan,
                        static_cast<double*>(nullptr));
        EXPECT_EQ(plan.contacts.size(), c.contacts);

        ParticleMotion<ParticleDual> seeded{inputs<ParticleDual>(c.start.head<3>(), 0),
                                            inputs<ParticleDual>(c.start.tail<3>(), 3)};
        const ParticleMotion<ParticleDual> out =
            runParticleStep(seeded, ball(), environment, constants, covariance, RunMode::Follow, plan,
                            static_cast<ParticleDual*>(nullptr));
        Matrix6d jacobian;
        for (int axis = 0; axis < 3; ++axis) {
            jacobian.row(axis) = out.position[axis].derivatives().head<6>().transpose();
            jacobian.row(3 + axis) = out.velocity[axis].derivatives().head<6>().transpose();
        }

        const double h = 1e-6;
        Matrix6d differences;
        for (int k = 0; k < 6; ++k) {
            Vector6 up = c.start;
            Vector6 down = c.start;
            up[k] += h;
            down[k] -= h;
            const Vector6 high = stacked(runParticleStep(motion(up), ball(), environment, constants, covariance,
                                                         RunMode::Follow, plan, static_cast<double*>(nullptr)));
            const Vector6 low = stacked(runParticleStep(motion(down), ball(), environment, constants, covariance,
                                                        RunMode::Follow, plan, static_cast<double*>(nullptr)));
            differences.col(k) = (high - low) / (2.0 * h);
        }
        EXPECT_TRUE(jacobian.allFinite());
        EXPECT_LT((jacobian - differences).norm(), 1e-6 * (1.0 + differences.norm())) << "\n"
            << jacobian << "\n\n" << differences;
    }
}

} // namespace
} // namespace mixture
} // namespace tvk

namespace tvk {
namespace mixture {
namespace {

// A ball of radius 0.2 just below a floor (y up), moving down at `vy`, under gravity and
// without damping, over a very short step, with a covariance whose normal spread makes the
// crossing instants spread over many steps: the linear part of the step is the saltation
// matrix itself.
struct FloorBounce {
    std::vector<InifitePlane> planes{{Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)}};
    ParticleEnvironment environment;
    StepConstants constants;
    Eigen::Vector3d position{0.1, 0.2 - 1e-7, 0.0};
    Eigen::Vector3d velocity{0.7, -3.0, 0.4};

    FloorBounce()
    {
        environment.planes = &planes;
        constants.dt = 1e-6;
        constants.velocityFactor = 1.0;
        constants.gravity = Eigen::Vector3d(0.0, -9.81, 0.0);
        constants.law = ResolveMethod::Impulse;
    }

    Matrix6d linear()
    {
        Matrix6d covariance = Matrix6d::Identity() * 1e-4;
        ParticleStepper stepper;
        ParticleStepResult result;
        stepper.step(position, velocity, covariance, ball(), environment, constants, result);
        EXPECT_EQ(stepper.plan().contacts.size(), 1u);
        EXPECT_TRUE(stepper.plan().contacts[0].timed);
        return stepper.linear();
    }
};

// Ξ = R + (f⁺ − R f⁻) ∇g / (∇g · f⁻) for the mirror on the floor: the normal position
// and velocity flip, and the normal velocity takes 2 g / v⁻ per metre of normal position
// (a member that is higher meets the floor later, after gravity has sped it up).
Matrix6d floorSaltation(const Eigen::Vector3d& velocity, double gravity)
{
    Matrix6d xi = Matrix6d::Identity();
    xi(1, 1) = -1.0;
    xi(4, 4) = -1.0;
    xi(4, 1) = 2.0 * gravity / velocity.y();
    return xi;
}

TEST(Saltation, BallOnAPlaneMatchesTheClosedForm)
{
    FloorBounce bounce;
    const Matrix6d expected = floorSaltation(bounce.velocity, -9.81);
    EXPECT_LT((bounce.linear() - expected).norm(), 1e-4) << bounce.linear() << "\n\n" << expected;
}

// The continuous impact map over a fixed horizon: ballistic flight to the instant the
// centre reaches the floor's contact height (solved exactly), the mirror, ballistic flight
// to the horizon.
Eigen::Matrix<double, 6, 1> impactMap(const Eigen::Matrix<double, 6, 1>& x, double radius, double gravity, double horizon)
{
    const double h = x[1] - radius;
    const double v = x[4];
    // h + v t + ½ g t² = 0, the root with the centre coming down.
    const double t = (-v - std::sqrt(v * v - 2.0 * gravity * h)) / gravity;
    Eigen::Matrix<double, 6, 1> at = x;
    at.head<3>() += t * x.tail<3>();
    at[1] += 0.5 * gravity * t * t;
    at[4] += gravity * t;
    at[4] = -at[4];
    const double rest = horizon - t;
    Eigen::Matrix<double, 6, 1> out = at;
    out.head<3>() += rest * at.tail<3>();
    out[1] += 0.5 * gravity * rest * rest;
    out[4] += gravity * rest;
    return out;
}

TEST(Saltation, BallOnAPlaneMatchesFiniteDifferencesOfTheExactImpactMap)
{
    // From a state above the floor: flight for t̄ to the impact, the saltation matrix, flight
    // for T − t̄; against central differences of the impact map with the impact time solved
    // exactly for every perturbed start.
    const double gravity = -9.81;
    const double radius = 0.2;
    const double horizon = 0.1;
    Eigen::Matrix<double, 6, 1> start;
    start << 0.1, 0.35, 0.0, 0.7, -3.0, 0.4;
    const double h = start[1] - radius;
    const double v = start[4];
    const double impact = (-v - std::sqrt(v * v - 2.0 * gravity * h)) / gravity;
    const auto flight = [](double t) {
        Matrix6d f = Matrix6d::Identity();
        f.topRightCorner<3, 3>().diagonal().setConstant(t);
        return f;
    };
    Eigen::Vector3d arrival = start.tail<3>();
    arrival.y() += gravity * impact;
    FloorBounce bounce;
    bounce.velocity = arrival;
    const Matrix6d linearised = flight(horizon - impact) * bounce.linear() * flight(impact);

    Matrix6d differences;
    const double step = 1e-6;
    for (int k = 0; k < 6; ++k) {
        Eigen::Matrix<double, 6, 1> up = start;
        Eigen::Matrix<double, 6, 1> down = start;
        up[k] += step;
        down[k] -= step;
        differences.col(k) = (impactMap(up, radius, gravity, horizon) - impactMap(down, radius, gravity, horizon)) / (2.0 * step);
    }
    EXPECT_LT((linearised - differences).norm(), 1e-3 * differences.norm()) << linearised << "\n\n" << differences;
}

TEST(Saltation, EveryMemberDetectedAtTheMeansStepKeepsThePlainJacobian)
{
    // A tiny spread: all members cross within the step, so the delay falls one for one with
    // the crossing instant and the linear part is the Jacobian of the discrete step, whose
    // push-out forgets the normal position.
    FloorBounce bounce;
    bounce.constants.dt = 0.01;
    bounce.position.y() = 0.2 - 0.01;
    Matrix6d covariance = Matrix6d::Identity() * 1e-12;
    ParticleStepper stepper;
    ParticleStepResult result;
    stepper.step(bounce.position, bounce.velocity, covariance, ball(), bounce.environment, bounce.constants, result);
    EXPECT_NEAR(stepper.linear()(1, 1), 0.0, 1e-6);
    EXPECT_NEAR(stepper.linear()(4, 4), -1.0, 1e-6);
}

} // namespace
} // namespace mixture
} // namespace tvk

namespace tvk {
namespace mixture {
namespace {

// The mean outcome of a penalty step over a component whose position spreads across the
// line of centres: the average of the world's law (the stiffness times the positive part of
// the radius sum less the distance, along the line of centres) over samples of the
// component, against the stepper's mean. The distance is convex, so the mean depth lies
// below the depth at the mean position; the force at that depth is 30 % too strong here.
TEST(ParticleStep, PenaltyMeanOutcomeIsTheLawsAverageOverACurvedDepth)
{
    const std::vector<InifitePlane> planes;
    ParticleEnvironment environment;
    environment.planes = &planes;
    environment.partners = {fixedPartner(Eigen::Vector3d(0.45, 0.0, 0.0), 0.25)};
    Case c;
    c.law = ResolveMethod::Penalty;
    c.damping = 0.0;
    c.gravity = false;
    const StepConstants constants = constantsOf(c, 0.01);
    const double normalSigma = 0.004;
    const double acrossSigma = 0.02;
    Matrix6d covariance = Matrix6d::Zero();
    covariance.diagonal() << normalSigma * normalSigma, acrossSigma * acrossSigma, acrossSigma * acrossSigma, 1e-6,
        1e-6, 1e-6;
    const Eigen::Vector3d position = Eigen::Vector3d::Zero(); // touching at the mean: depth 0
    ParticleStepper stepper;
    ParticleStepResult result;
    stepper.step(position, Eigen::Vector3d::Zero(), covariance, ball(), environment, constants, result);

    // The law's average velocity change, dt k E[max(0, R − |d|) d / |d|] (d from the partner
    // to the ball), within 5 standard errors.
    testing::NormalSource normals(21);
    const Eigen::Matrix3d root = testing::squareRoot<3>(Eigen::Matrix3d(covariance.topLeftCorner<3, 3>()));
    const Eigen::Vector3d partner = environment.partners[0].position;
    constexpr int Samples = 400000;
    testing::Moments<3> moments;
    for (int s = 0; s < Samples; ++s) {
        const Eigen::Vector3d p = normals.draw<3>(position, root);
        const Eigen::Vector3d d = p - partner;
        const double depth = std::max(0.0, 0.45 - d.norm());
        moments.add(constants.dt * 3000.0 * depth * d / d.norm());
    }
    const Eigen::Vector3d expected = moments.mean;
    const double error = std::sqrt(moments.covariance()(0, 0) / Samples);
    ASSERT_LT(expected.x(), -10.0 * error); // the contact pushes
    EXPECT_NEAR(result.velocity.x(), expected.x(), 0.05 * std::abs(expected.x()) + 5.0 * error);
}

} // namespace
} // namespace mixture
} // namespace tvk
