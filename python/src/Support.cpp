// The world lock, numpy views and small conversions shared by the binding sources.
#include "Bindings.h"

#include <utility>

namespace tvkpy {

// Tries the lock first, so a world nobody holds never releases the GIL. A holder inside
// runWithoutGil takes the GIL back before it drops the world lock, because its release guard ends
// first. Waiting here while keeping the GIL would deadlock, so the wait happens without it.
WorldLock::WorldLock(WorldCore& world) : lock_(world.mutex, std::try_to_lock)
{
    if (!lock_.owns_lock()) {
        py::gil_scoped_release release;
        lock_.lock();
    }
}

namespace {

// What a view's base holds.
struct ViewOwner {
    py::object owner;
    std::shared_ptr<ViewEpoch> epoch;
};

} // namespace

py::array makeView(const py::dtype& dtype, std::vector<py::ssize_t> shape,
                   std::vector<py::ssize_t> strides, void* data, py::handle owner,
                   std::shared_ptr<ViewEpoch> epoch, bool writable)
{
    // The heap ViewOwner belongs to the capsule. Its deleter runs once the array and every view
    // sharing this base are gone, and only then releases the owner reference and the epoch that
    // keep `data` valid.
    auto* held = new ViewOwner{py::reinterpret_borrow<py::object>(owner), std::move(epoch)};
    const py::capsule base(held, [](void* pointer) { delete static_cast<ViewOwner*>(pointer); });
    py::array view(dtype, std::move(shape), std::move(strides), data, base);
    // Clearing numpy's writeable flag makes numpy refuse assignment through this array.
    if (!writable) {
        view.attr("flags").attr("writeable") = false;
    }
    return view;
}

py::array floatsView(float* data, py::ssize_t n, py::handle owner,
                     const std::shared_ptr<ViewEpoch>& epoch, bool writable)
{
    return makeView(py::dtype::of<float>(), {n}, {py::ssize_t(sizeof(float))}, data, owner, epoch,
                    writable);
}

void assignThrough(const py::array& view, const py::handle& value)
{
    // Going through __setitem__ with Ellipsis lets numpy cast and broadcast `value`, for example a
    // scalar or a list of ints. It writes into the view's memory in place rather than rebinding a
    // name.
    view.attr("__setitem__")(py::ellipsis(), value);
}

py::array_t<float> copy3(const float* data)
{
    py::array_t<float> copy(3);
    std::copy(data, data + 3, copy.mutable_data());
    return copy;
}

tvk::Vector3 toVector3(const py::handle& value, const char* name)
{
    // Accepts only a one-dimensional length-3 input. For example, (1, 2, 3) as ints is converted
    // to float32, while a scalar or [[1, 2, 3]] raises ValueError.
    const auto numbers = py::array_t<float, py::array::forcecast>::ensure(value);
    if (!numbers || numbers.ndim() != 1 || numbers.shape(0) != 3) {
        throw py::value_error(std::string(name) + " must be three numbers");
    }
    return tvk::Vector3(numbers.at(0), numbers.at(1), numbers.at(2));
}

unsigned checkIndex(py::ssize_t index, std::size_t count, const char* what)
{
    const auto size = static_cast<py::ssize_t>(count);
    // With count 5, index −1 resolves to 4, while −6 resolves to −1 and 5 stays 5, and both of
    // those raise IndexError. The message reports the index as given.
    const py::ssize_t resolved = index < 0 ? index + size : index;
    if (resolved < 0 || resolved >= size) {
        throw py::index_error(std::string(what) + " index " + std::to_string(index) +
                              " out of range (the world has " + std::to_string(count) + ")");
    }
    return static_cast<unsigned>(resolved);
}

} // namespace tvkpy
