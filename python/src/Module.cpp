// The compiled part of the tolvek package. Bindings are split over a few sources (pybind11
// translation units compile slowly): Module (enums, settings, errors), BindGeometry,
// BindBodies (body objects and record views), BindWorld.
#include "Bindings.h"

#include <tvk/SpreadCovariance.h>

#include <cmath>

namespace tvkpy {
namespace {

using namespace pybind11::literals;

// The derived fields of the unscented parameters, formed as the library's constructor forms
// them.
tvk::UTParam makeUTParam(double alpha, double beta, double kappa, std::uint32_t dimension,
                         const py::object& lambda, const py::object& gamma,
                         const py::object& weightMean0, const py::object& weightCovariance0,
                         const py::object& weight)
{
    // Each field left as None is derived from the fields set before it, so an overridden lambda_
    // also feeds gamma, weight_mean0 and weight. Defaults alpha 5, beta 2, kappa 0, dimension 12
    // give lambda 25·12 − 12 = 288, gamma √300 ≈ 17.32, weight_mean0 288/300 = 0.96,
    // weight_covariance0 0.96 + 1 − 25 + 2 = −21.04 and weight 1/600.
    tvk::UTParam p;
    p.alpha = alpha;
    p.beta = beta;
    p.kappa = kappa;
    p.dimension = dimension;
    p.lambda = lambda.is_none() ? alpha * alpha * (dimension + kappa) - dimension : lambda.cast<double>();
    p.gamma = gamma.is_none() ? std::sqrt(dimension + p.lambda) : gamma.cast<double>();
    p.weightMean0 = weightMean0.is_none() ? p.lambda / (dimension + p.lambda) : weightMean0.cast<double>();
    p.weightCovariance0 = weightCovariance0.is_none() ? p.weightMean0 + 1.0 - alpha * alpha + beta
                                                      : weightCovariance0.cast<double>();
    p.weight = weight.is_none() ? 1.0 / (2.0 * (dimension + p.lambda)) : weight.cast<double>();
    return p;
}

// Lists the nine fields in makeUTParam's parameter order. __eq__, __hash__ and pickling all use
// this tuple, so equal objects hash alike. The pickle loader reads it back by position, so the
// order must stay in step with makeUTParam.
py::tuple utFields(const tvk::UTParam& p)
{
    return py::make_tuple(p.alpha, p.beta, p.kappa, p.dimension, p.lambda, p.gamma,
                          p.weightMean0, p.weightCovariance0, p.weight);
}

// A 6 × 6 float64 matrix from anything numpy turns into one (ValueError otherwise).
tvk::Matrix6d toMatrix6(const py::handle& value, const char* name)
{
    // forcecast converts integer or float32 input to float64. ensure yields a null array instead
    // of raising when numpy cannot convert, so that failure and a wrong shape end in the same
    // ValueError.
    const auto in = py::array_t<double, py::array::forcecast>::ensure(value);
    if (!in || in.ndim() != 2 || in.shape(0) != 6 || in.shape(1) != 6) {
        throw py::value_error(std::string(name) + " must be a 6 × 6 matrix");
    }
    tvk::Matrix6d m;
    // Reads each element through at(), which follows the array's strides, so transposed or
    // otherwise non-contiguous input is read correctly.
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 6; ++column) {
            m(row, column) = in.at(row, column);
        }
    }
    return m;
}

py::array_t<double> fromMatrix6(const tvk::Matrix6d& m)
{
    // A new C-ordered array, so the caller gets a copy that does not depend on `m`.
    py::array_t<double> out({6, 6});
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 6; ++column) {
            out.mutable_at(row, column) = m(row, column);
        }
    }
    return out;
}

} // namespace

// Both functions accept anything toMatrix6 converts, reject other shapes with ValueError, and
// return a new float64 array. They do not change any world.
void bindSpreadConversions(py::module_& m)
{
    m.def(
        "covariance_of_spread",
        [](const py::object& spread) { return fromMatrix6(tvk::covarianceOfSpread(toMatrix6(spread, "spread"))); },
        "spread"_a,
        R"(The covariance P = S · S that a 6 × 6 matrix of standard-deviation kind stands for (S the
symmetric part of `spread`), as the spread methods (PENALTY_SPREAD, IMPULSE_SPREAD) keep it in
`covariance` and `angular_covariance`. Symmetric positive semi-definite; a float64 copy.

Switching a world from a spread method to another method: for every body,
``body.covariance = covariance_of_spread(body.covariance)`` (rigid bodies: angular_covariance
too) before the first step under the new method.)");
    m.def(
        "spread_of_covariance",
        [](const py::object& covariance) {
            return fromMatrix6(tvk::spreadOfCovariance(toMatrix6(covariance, "covariance")));
        },
        "covariance"_a,
        R"(The matrix of standard-deviation kind that stands for a 6 × 6 `covariance`: the symmetric
positive semi-definite square root of its positive semi-definite part (negative eigenvalues
count as zero; the lower triangle is read). The inverse of covariance_of_spread().)");
}

void bindEnumsAndSettings(py::module_& m)
{
    // pybind11 ties each Python name to its library enumerator by value, so the order of the
    // .value calls sets nothing.
    py::enum_<tvk::ResolveMethod>(m, "Method", R"(The step World.step() runs and how contacts are resolved.

PENALTY, IMPULSE: penalty forces or restitution impulses, covariances only integrated.
PENALTY_SPREAD, IMPULSE_SPREAD: plus a heuristic spread of the velocity uncertainty.
PENALTY_LINEARIZED, IMPULSE_LINEARIZED: plus the covariance through the contact's Jacobian
(forward-mode automatic differentiation).
PENALTY_SAMPLED: penalty forces plus a Monte-Carlo estimate of the velocity spread.
UNSCENTED_PENALTY, UNSCENTED_IMPULSE: the whole step once per sigma point of every rigid
body's state_covariance (without rigid bodies: the joint state of particles 0 and 1).
LINEARIZED_GLOBAL: one Jacobian of the whole particle step carries the joint covariance
World.global_covariance; contacts resolved as PENALTY.)")
        .value("PENALTY", tvk::ResolveMethod::Penalty)
        .value("PENALTY_SPREAD", tvk::ResolveMethod::PenaltySpread)
        .value("PENALTY_LINEARIZED", tvk::ResolveMethod::PenaltyLinearized)
        .value("IMPULSE", tvk::ResolveMethod::Impulse)
        .value("IMPULSE_SPREAD", tvk::ResolveMethod::ImpulseSpread)
        .value("IMPULSE_LINEARIZED", tvk::ResolveMethod::ImpulseLinearized)
        .value("PENALTY_SAMPLED", tvk::ResolveMethod::PenaltySampled)
        .value("UNSCENTED_PENALTY", tvk::ResolveMethod::UnscentedPenalty)
        .value("UNSCENTED_IMPULSE", tvk::ResolveMethod::UnscentedImpulse)
        .value("LINEARIZED_GLOBAL", tvk::ResolveMethod::LinearizedGlobal);

    py::enum_<tvk::InertiaTensor>(m, "InertiaModel", R"(Where World.add_rigid_body() takes a body's mass properties from.

TRIANGLE_MESH: the geometry's closed triangle mesh (inertia and mass, unit density).
BOUNDING_BOX: the geometry's bounding box (inertia only).
SPHERE_PACKING: the sphere-packing file the geometry is named after (inertia and mass).)")
        .value("TRIANGLE_MESH", tvk::InertiaTensor::TriangleMesh)
        .value("BOUNDING_BOX", tvk::InertiaTensor::BoundingBox)
        .value("SPHERE_PACKING", tvk::InertiaTensor::SpherePacking);

    py::enum_<tvk::AlgoE>(m, "Algorithm", "Narrow phase of a watched pair; only SPHERE_TREES reports contacts.")
        .value("NONE", tvk::AlgoNone)
        .value("TRIANGLES", tvk::AlgoTriangles)
        .value("BOUNDING_SPHERES", tvk::AlgoBoundingSpheres)
        .value("SPHERE_TREES", tvk::AlgoSphereTrees);

    py::enum_<tvk::LevelOfDetectionE>(m, "DetectionLevel", "How deep detection descends; every level reports leaves.")
        .value("ROOT", tvk::LevelOfDetectionRoot)
        .value("INNER", tvk::LevelOfDetectionInner)
        .value("LEAVES", tvk::LevelOfDetectionLeaves);

    // Every field is bound read-only, so a Python object cannot change after construction. This
    // keeps __hash__ stable for as long as the object lives.
    py::class_<tvk::UTParam>(m, "UTParam", R"(Parameters of the unscented transform (immutable).

UTParam(alpha=5.0, beta=2.0, kappa=0.0, dimension=12) derives lambda, gamma and the
weights as the library does; pass any of them by keyword to store another value. The step
works with dimension 12 only (other values raise ValueError when stepping).)")
        .def(py::init(&makeUTParam), "alpha"_a = 5.0, "beta"_a = 2.0, "kappa"_a = 0.0,
             "dimension"_a = 12, py::kw_only(), "lambda_"_a = py::none(), "gamma"_a = py::none(),
             "weight_mean0"_a = py::none(), "weight_covariance0"_a = py::none(),
             "weight"_a = py::none())
        .def_readonly("alpha", &tvk::UTParam::alpha)
        .def_readonly("beta", &tvk::UTParam::beta)
        .def_readonly("kappa", &tvk::UTParam::kappa)
        .def_readonly("dimension", &tvk::UTParam::dimension)
        .def_readonly("lambda_", &tvk::UTParam::lambda, "alpha² (dimension + kappa) − dimension")
        .def_readonly("gamma", &tvk::UTParam::gamma, "√(dimension + lambda)")
        .def_readonly("weight_mean0", &tvk::UTParam::weightMean0, "lambda / (dimension + lambda)")
        .def_readonly("weight_covariance0", &tvk::UTParam::weightCovariance0,
                      "weight_mean0 + 1 − alpha² + beta")
        .def_readonly("weight", &tvk::UTParam::weight, "1 / (2 (dimension + lambda)), every non-central point")
        .def("__eq__", [](const tvk::UTParam& a, const py::object& b) {
            // Taking py::object rather than UTParam makes a comparison with any other type return
            // False instead of failing argument conversion. The comparison is a tuple comparison,
            // so floats compare with Python's rules.
            return py::isinstance<tvk::UTParam>(b) && utFields(a).equal(utFields(b.cast<tvk::UTParam>()));
        })
        .def("__hash__", [](const tvk::UTParam& p) { return py::hash(utFields(p)); })
        .def("__repr__", [](const tvk::UTParam& p) {
            // Shows only the four constructor inputs. Fields that were overridden by keyword are
            // not in the text, so evaluating it rebuilds them from the formulas.
            return "tolvek.UTParam(alpha=" + py::repr(py::float_(p.alpha)).cast<std::string>() +
                   ", beta=" + py::repr(py::float_(p.beta)).cast<std::string>() +
                   ", kappa=" + py::repr(py::float_(p.kappa)).cast<std::string>() +
                   ", dimension=" + std::to_string(p.dimension) + ")";
        })
        .def(py::pickle([](const tvk::UTParam& p) { return utFields(p); },
                        [](const py::tuple& t) {
                            // The state is a 9-tuple. Its last five entries are passed as objects
                            // that are never None, so makeUTParam stores them as they are and
                            // restores overridden fields exactly rather than recomputing them.
                            if (t.size() != 9) {
                                throw py::value_error("not a UTParam state");
                            }
                            return makeUTParam(t[0].cast<double>(), t[1].cast<double>(),
                                               t[2].cast<double>(), t[3].cast<std::uint32_t>(),
                                               t[4], t[5], t[6], t[7], t[8]);
                        }));
}

} // namespace tvkpy

// Binding the enums and UTParam first lets the later binding sources name those types in their
// signatures and default values. The registered exception makes a tvk::XCollision thrown from any
// binding reach Python as CollisionError, a RuntimeError subclass.
PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled core of tolvek; use the tolvek package.";
    py::register_exception<tvk::XCollision>(m, "CollisionError", PyExc_RuntimeError);
    tvkpy::bindEnumsAndSettings(m);
    tvkpy::bindGeometry(m);
    tvkpy::bindBodies(m);
    tvkpy::bindWorld(m);
    tvkpy::bindEnsemble(m);
    tvkpy::bindMixture(m);
    tvkpy::bindEstimate(m);
    tvkpy::bindSpreadConversions(m);
}
