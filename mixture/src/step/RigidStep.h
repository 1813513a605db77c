#pragma once

// One step of one tracked rigid body (a component of its uncertainty) against the world
// frozen at the start of the step, as a model of the world's plain step, and its
// saltation-corrected linearisation (the terms are those of ParticleStep.h). Like the
// particle model it computes with the plain step's building blocks (StepBlocks.h).
//
// The model follows the plain step: the contacts with other rigid bodies are found on the
// poses at the start (RigidPairDetector); the planes walk the body's sphere tree one after
// another, every leaf that reaches a plane pushing the body out and, while its contact
// point approaches, giving it the plane's restitution impulse; then the contacts with
// rigid bodies are resolved in report order (impulse at the contact points, or a penalty
// force with its torque); then the semi-implicit Euler step with gravity and damping and
// the first-order quaternion step. Partners stay at their state at the start of the step
// (their velocities take the impulses of the step's earlier contacts); their uncertainty
// is left out. The plane impulses use the world-frame inverse inertia the world holds for
// the body at the start of the step (the world refreshes it after the plane check).
//
// The state's deviation is (δp, δv, δθ, δω), δθ a world-frame rotation vector:
// orientation = exp(δθ) ⊗ mean orientation. (The propagators keep the body frame outside
// the step and change frame around it: RotationChart.h.)
//
// An impulse event is a plane the body's tree reaches (all its leaf contacts together) or a
// partner it has a contact with; its gap is that of the deepest leaf (pair) at the event's
// stage, its delay wraps all its contacts. A rigid event's saltation terms are those of the
// particle model.
#include "step/Dual.h"
#include "step/RampFit.h"
#include "step/RigidPairDetector.h"
#include "step/StepEnvironment.h"
#include "step/StepEvent.h"

#include <tvk/mixture/Components.h>
#include <tvk/tolvek/SphereTree.h>

#include <Eigen/Geometry>

#include <vector>

namespace tvk {
namespace mixture {

/// Inputs a rigid step differentiates with respect to: the 12 state components and up to
/// 4 delays and force noises.
constexpr int RigidInputs = 16;
using RigidDual = Dual<RigidInputs>;
using RigidStateDual = Dual<12>;

template <typename Scalar>
struct QuatT {
    Scalar w;
    Vec3<Scalar> v;
};

template <typename Scalar>
struct RigidMotion {
    Vec3<Scalar> position;
    Vec3<Scalar> velocity;
    QuatT<Scalar> orientation;
    Vec3<Scalar> angularVelocity;
};

/// A pose and its motion as the step models take them.
RigidMotion<double> motionOf(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
                             const Eigen::Quaterniond& orientation, const Eigen::Vector3d& angularVelocity);

/// The tracked rigid body's constants.
struct RigidBodyModel {
    unsigned index = 0;
    double inverseMass = 0.0;  ///< 1/kg
    double restitution = 1.0;
    double stiffness = 0.0;    ///< N/m
    float scale = 1.0f;
    Matrix3d inverseInertiaBody = Matrix3d::Identity(); ///< body frame (1/(kg·m²))
    /// The world-frame inverse inertia that the plane impulses of this step use.
    Matrix3d planeInverseInertia = Matrix3d::Identity();
    const SphereNode* root = nullptr; ///< the geometry's sphere tree; null: no contacts
};

/// A rigid body the tracked one may meet, as the world held it at the start of the step.
struct RigidPartner {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
    Eigen::Vector3d angularVelocity = Eigen::Vector3d::Zero();
    double inverseMass = 0.0;
    Matrix3d inverseInertiaWorld = Matrix3d::Zero(); ///< refreshed from its orientation
    double restitution = 1.0;
    double stiffness = 0.0;
    float scale = 1.0f;
};

struct RigidEnvironment {
    const std::vector<InifitePlane>* planes = nullptr;
    std::vector<RigidPartner> partners;
    RigidPairDetector* detector = nullptr; ///< prepared with the partners, in their order
};

/// One contact event of a rigid step (a plane's leaves, or the leaf pairs with a partner).
using RigidEvent = StepEvent<RigidInputs>;

/// A leaf of a plane walk: the node, and the ramp of its contact point's approach speed
/// (m/s); the impulse acts while the k-σ range of the approach reaches above zero.
struct PlaneLeaf {
    const SphereNode* node = nullptr;
    bool impulse = false;
    RampFit ramp;
};

struct RigidPlan {
    std::vector<RigidEvent> events;   ///< rigid contacts first (report order), then planes
    std::vector<PlaneLeaf> leaves;    ///< the plane walks' leaves, event by event
    std::vector<LeafPair> pairs;      ///< the rigid contacts' leaf pairs
    std::vector<char> pairImpulse;    ///< per leaf pair: the impulse acts (some members approach)
    std::vector<RampFit> pairRamps;   ///< per leaf pair: the ramp of the approach speed (m/s)
    SphereTreeStack walk;             ///< the plane walks' stack
    int inputs = 12;
    bool truncated = false;
};

/// The model's run on plain or differentiated numbers; with `decide` it finds the contacts
/// at the given state (using `covariance` for the penalty averages and the timing tests)
/// and writes `plan`, otherwise it follows `plan`. `gaps` (may be null) receives every
/// impulse-type event's gap before its delay acts. `meanOrientation` (may be null) is the
/// orientation at which the deviation inputs' δθ are centred; the state's orientation is
/// then exp(δθ) ⊗ meanOrientation.
template <typename Scalar>
RigidMotion<Scalar> runRigidStep(const RigidMotion<Scalar>& start, const RigidBodyModel& body,
                                 const RigidEnvironment& environment, const StepConstants& constants,
                                 const Matrix12d& covariance, bool decide, RigidPlan& plan, Scalar* gaps);

/// The step's result for one component.
struct RigidStepResult {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
    Eigen::Vector3d angularVelocity = Eigen::Vector3d::Zero();
    Matrix12d covariance = Matrix12d::Zero();
};

class RigidStepper {
public:
    void step(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
              const Eigen::Quaterniond& orientation, const Eigen::Vector3d& angularVelocity,
              const Matrix12d& covariance, const RigidBodyModel& body, const RigidEnvironment& environment,
              const StepConstants& constants, RigidStepResult& result);

    const RigidPlan& plan() const { return plan_; }
    /// The linear part of the latest step with respect to the body's deviation (δp, δv, δθ,
    /// δω; δθ world frame): the Jacobian with the saltation terms, its velocity rows scaled
    /// as the energy bound scaled the covariance.
    const Matrix12d& linear() const { return linear_; }

private:
    template <int Inputs>
    void linearize(const RigidMotion<double>& mean, const RigidMotion<double>& next, const Matrix12d& covariance,
                   const RigidBodyModel& body, const RigidEnvironment& environment,
                   const StepConstants& constants, RigidStepResult& result);

    void boundEnergy(const RigidMotion<double>& mean, const Matrix12d& covariance, const RigidBodyModel& body,
                     const StepConstants& constants, RigidStepResult& result);

    RigidPlan plan_;
    Matrix12d linear_ = Matrix12d::Identity();
    std::vector<RigidDual> gaps_;
    std::vector<RigidStateDual> stateGaps_;
};

/// The 12 deviation components of `state` from `mean` (δθ = 2 vec(q ⊗ q̄⁻¹), sign-aligned),
/// for differentiated states whose value equals the mean's.
template <typename Scalar>
Eigen::Matrix<Scalar, 12, 1> rigidDeviation(const RigidMotion<Scalar>& state, const RigidMotion<double>& mean);

} // namespace mixture
} // namespace tvk
