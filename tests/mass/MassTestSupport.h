#pragma once

// Shared checks and files of the inertia-model tests.
#include "support/Approx.h"

#include <tvk/Physics.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tvk::test {

/// The body-frame inverse inertia of body `index`, in double precision.
inline Eigen::Matrix3d inverseInertiaOf(Physics& world, unsigned index)
{
    return toEigen(world.getRigidBodySate().bodies[index].inverseInertiaBody);
}

/// Body `index` still has the mass properties it was appended with.
inline void expectDefaultMassProperties(Physics& world, unsigned index)
{
    const RigidBodyState& state = world.getRigidBodySate();
    EXPECT_EQ(state.bodies[index].inverseMass, 1.0f);
    EXPECT_EQ(toEigen(state.bodies[index].inverseInertiaBody), Eigen::Matrix3d::Identity());
    EXPECT_EQ(toEigen(state.massProperties[index].inverseInertia), Eigen::Matrix3d::Identity());
    EXPECT_EQ(state.massProperties[index].mass, 0.0f);
}

/// `output` is one line that names the geometry and the model.
inline void expectOneLineNaming(const std::string& output, const std::string& geometry,
                                const std::string& model)
{
    EXPECT_NE(output.find('"' + geometry + '"'), std::string::npos) << output;
    EXPECT_NE(output.find(model), std::string::npos) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

/// A file with `content` in the temporary directory, removed with this object.
class TempFile {
public:
    explicit TempFile(const std::string& content)
    {
        static std::atomic<int> counter{0};
        path_ = testing::TempDir() + "tvk-mass-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++) + ".sph";
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(path_.c_str()); }

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace tvk::test
