#include "uncertainty/UnscentedTransform.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <stdexcept>

namespace tvk {

Quat weightedQuaternionMean(const OrientationRecord* records, std::size_t count)
{
    // q and −q are the same rotation: every record is taken in the first one's hemisphere.
    const Eigen::Vector4d reference(records[0].w, records[0].x, records[0].y, records[0].z);
    Eigen::Matrix4d scatter = Eigen::Matrix4d::Zero();
    for (std::size_t i = 0; i < count; ++i) {
        Eigen::Vector4d q(records[i].w, records[i].x, records[i].y, records[i].z);
        if (q.dot(reference) < 0.0) {
            q = -q;
        }
        scatter += (records[i].weight * q) * q.transpose();
    }

    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(scatter);
    if (solver.info() != Eigen::Success) {
        throw std::runtime_error("Eigen decomposition failed!");
    }
    // Eigenvalues come in increasing order: the last eigenvector is the dominant one.
    Eigen::Vector4d mean = solver.eigenvectors().col(3);
    const double squaredNorm = mean.squaredNorm();
    if (squaredNorm > 0.0) {
        mean /= std::sqrt(squaredNorm);
    }
    return Quat(static_cast<float>(mean[1]), static_cast<float>(mean[2]),
                static_cast<float>(mean[3]), static_cast<float>(mean[0]));
}

} // namespace tvk
