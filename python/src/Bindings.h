#pragma once

// What the binding sources share: the world lock, running C++ without the GIL, numpy views
// whose base keeps their owner alive, and the proxy types of bodies.
#include "WorldCore.h"

#include <tvk/Ensemble.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace py = pybind11;

namespace tvkpy {

void bindEnumsAndSettings(py::module_& m);
void bindGeometry(py::module_& m);
void bindBodies(py::module_& m);
void bindWorld(py::module_& m);
void bindEnsemble(py::module_& m);
void bindMixture(py::module_& m);
void bindEstimate(py::module_& m);
void bindSpreadConversions(py::module_& m);

// --- Locks ---------------------------------------------------------------------------------

/// Holds a world's mutex; taken with the GIL held. When another thread has the world (a step
/// runs without the GIL), waits with the GIL released, so that thread can finish.
class WorldLock {
public:
    explicit WorldLock(WorldCore& world);

private:
    std::unique_lock<std::mutex> lock_;
};

/// Runs `work` on `world` with the GIL released, holding the world's lock. Check arguments
/// before. Different worlds step at the same time on different threads.
template <typename Work>
void runWithoutGil(WorldCore& world, Work&& work)
{
    WorldLock lock(world);
    py::gil_scoped_release release;
    work();
}

// --- Views ---------------------------------------------------------------------------------

/// A numpy array over `data` whose base holds `owner` (and `epoch`, when given): the memory
/// stays valid as long as the array or any view of it lives.
py::array makeView(const py::dtype& dtype, std::vector<py::ssize_t> shape,
                   std::vector<py::ssize_t> strides, void* data, py::handle owner,
                   std::shared_ptr<ViewEpoch> epoch, bool writable);

/// A view of n single-precision floats.
py::array floatsView(float* data, py::ssize_t n, py::handle owner,
                     const std::shared_ptr<ViewEpoch>& epoch, bool writable = true);

/// `view[...] = value` with numpy's conversion and broadcasting rules.
void assignThrough(const py::array& view, const py::handle& value);

/// A target of an ensemble from ("box", low, high) or ("sphere", center, radius), and a body
/// from its (kind, index) pair, kind 0 particle or 1 rigid body (ValueError otherwise).
using TargetFields = std::tuple<std::string, py::object, py::object>;
tvk::EnsembleTarget toTarget(const TargetFields& fields);
tvk::BodyRef toBodyRef(const std::pair<int, unsigned>& fields);

/// A copy of three floats as a numpy array.
py::array_t<float> copy3(const float* data);
/// Three floats from anything numpy turns into three numbers.
tvk::Vector3 toVector3(const py::handle& value, const char* name);

// --- Body proxies ----------------------------------------------------------------------------

/// A slot of one of a world's body lists: (world, index). Every use checks that the slot
/// still exists.
struct BodyRef {
    py::object world;
    WorldCore* core = nullptr;
    unsigned index = 0;
};

struct ParticleRef : BodyRef {
    tvk::Particle& record() const;
};
struct RigidBodyRef : BodyRef {
    tvk::RigidBody& record() const;
};
struct PlaneRef : BodyRef {
    tvk::InifitePlane& record() const;
};

/// A world's list of particles, rigid bodies or planes.
struct ParticleList : BodyRef {};
struct RigidBodyList : BodyRef {};
struct PlaneList : BodyRef {};

/// `index` (negative counts from the end) checked against `count`; IndexError otherwise.
unsigned checkIndex(py::ssize_t index, std::size_t count, const char* what);

/// A contact list as a structured copy (dtype tolvek.contact_dtype).
py::array contactRecords(const std::vector<tvk::ContactPoint>& contacts);

} // namespace tvkpy
