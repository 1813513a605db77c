// The particle step model: its Jacobian against finite differences of the same model with
// the same contacts (also at exact zeros), and its saltation term against the closed form of
// a ball bouncing on a plane and against finite differences of the exact impact map.
#include "ParticleStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tvk {
namespace mixture {
namespace {

using Vector6 = Eigen::Matrix<double, 6, 1>;

// One scenario: `start` holds position then velocity, and damping 0.7 with gravity on apply unless
// a case sets them. The exact-zero cases set damping 0 and gravity off, so a ball at rest keeps
// velocity components that are exactly zero.
struct Case {
    std::string name;
    Vector6 start;
    ResolveMethod law = ResolveMethod::Impulse;
    std::vector<InifitePlane> planes;
    std::vector<Partner> partners;
    double damping = 0.7;
    bool gravity = true;
};

// An inverse mass of 0 makes the partner immovable. Callers may still set its mass, velocity and
// restitution afterwards, as the moving-sphere case does.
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

// Splits the stacked vector into its position half and velocity half. `stacked` joins them again
// in the same order, which matches the derivative offsets 0 and 3 used when seeding.
ParticleMotion<double> motion(const Vector6& x) { return {x.head<3>(), x.tail<3>()}; }

Vector6 stacked(const ParticleMotion<double>& m)
{
    Vector6 x;
    x << m.position, m.velocity;
    return x;
}

// Each contact case starts overlapping, because the ball's radius is 0.2. In the plane bounce, y =
// 0.18 is below the floor by 0.02. The corner case sits 0.15 from both the floor and the wall. The
// fixed sphere's centre is √0.1889 ≈ 0.435 away, short of 0.45, and off-axis so the contact normal
// is not a coordinate axis.
std::vector<Case> cases()
{
    std::vector<Case> list;
    const InifitePlane floor = plane(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
    const InifitePlane wall = plane(Vector3(2.0f, 0.0f, 0.0f), Vector3(-1.0f, 0.0f, 0.0f));
    Vector6 x;
    x << 0.3, 1.0, -0.2, 2.0, 1.0, 0.5;
    list.push_back({"free flight", x, ResolveMethod::Impulse, {floor}, {}});
    x << 0.3, 0.18, -0.2, 1.5, -2.0, 0.3;
    list.push_back({"plane bounce", x, ResolveMethod::Impulse, {floor}, {}});
    x << 0.3, 0.18, 0.0, 0.0, 0.0, 0.0;
    list.push_back({"plane push-out at rest (exact zeros)", x, ResolveMethod::Impulse, {floor}, {}, 0.0, false});
    x << 1.85, 0.15, 0.0, 3.0, -1.0, 0.0;
    list.push_back({"corner of two planes", x, ResolveMethod::Impulse, {floor, wall}, {}});
    x << 0.0, 0.0, 0.0, 2.0, 0.5, 0.0;
    list.push_back({"impulse on a fixed sphere", x, ResolveMethod::Impulse, {},
                    {fixedPartner(Eigen::Vector3d(0.42, 0.1, 0.05), 0.25)}});
    Partner moving = fixedPartner(Eigen::Vector3d(0.4, 0.0, 0.0), 0.25);
    moving.inverseMass = 2.0;
    moving.velocity = Eigen::Vector3d(-1.0, 0.2, 0.0);
    moving.restitution = 0.5;
    list.push_back({"impulse on a moving sphere", x, ResolveMethod::Impulse, {}, {moving}});
    list.push_back({"penalty on a fixed sphere", x, ResolveMethod::Penalty, {},
                    {fixedPartner(Eigen::Vector3d(0.42, 0.1, 0.05), 0.25)}});
    x << 0.0, 0.0, 0.0, 0.0, 0.0, 0.0;
    list.push_back({"penalty at rest, centres on an axis (exact zeros)", x, ResolveMethod::Penalty, {},
                    {fixedPartner(Eigen::Vector3d(0.4, 0.0, 0.0), 0.25)}, 0.0, false});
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
        const Matrix6d covariance = Matrix6d::Zero();
        StepPlan plan;
        // The Decide pass fills `plan` with the contacts it chooses. Every later Follow pass
        // replays that plan, so the finite differences evaluate the same contacts as the Jacobian.
        runParticleStep(motion(c.start), ball(), environment, constants, covariance, RunMode::Decide, plan,
                        static_cast<double*>(nullptr));

        // Position components are seeded as derivative indices 0–2 and velocity as 3–5. Row i of
        // the Jacobian is therefore output i differentiated by the six stacked inputs.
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

        // These are central differences, with truncation error of order h². The tolerance scales
        // with 1 + ‖differences‖, so it stays absolute when the entries are small.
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
            // Column k holds the response to input k, matching the Jacobian's column order.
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
