#include "uncertainty/LinearizedStepModel.h"

#include "physics/LinearMotion.h"

#include <tvk/Assert.h>

#include <algorithm>
#include <cmath>

namespace tvk {

Eigen::VectorXd particleStateVector(const std::vector<Particle>& particles)
{
    Eigen::VectorXd state(6 * static_cast<Eigen::Index>(particles.size()));
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const auto base = 6 * static_cast<Eigen::Index>(i);
        for (int axis = 0; axis < 3; ++axis) {
            state[base + axis] = particles[i].position.getElem(axis);
            state[base + 3 + axis] = particles[i].velocity.getElem(axis);
        }
    }
    return state;
}

LinearizedStepModel::LinearizedStepModel(const std::vector<Particle>& particles,
                                         const std::vector<ContactPoint>& contacts,
                                         float damping, float dt)
    : particles_(particles),
      contacts_(contacts),
      dt_(dt),
      velocityFactor_(physics::dampingFactor(damping, dt))
{
}

double LinearizedStepModel::contactStrength(const ContactPoint& contact) const
{
    const float stiffness =
        std::max(particles_[contact.bodyA].stiffness, particles_[contact.bodyB].stiffness);
    return static_cast<double>(contact.depth) * static_cast<double>(stiffness);
}

double LinearizedStepModel::velocityWeight(unsigned particle) const
{
    return particles_[particle].inverseMass * dt_;
}

LinearizedStepModel::Jacobian LinearizedStepModel::jacobian(const Eigen::VectorXd& input) const
{
    // A contact's direction depends on six inputs, A's and B's position.
    using ContactScalar = AutoDiff6;
    const Eigen::Index size = input.size();
    const double dt = dt_;

    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<std::size_t>(3 * size / 2) + 72 * contacts_.size());

    // The integration of each particle: p' = p + v dt, v' = M v, where v is the velocity
    // after the contacts (identity in v plus the contacts' pushes below).
    for (Eigen::Index base = 0; base < size; base += 6) {
        for (int axis = 0; axis < 3; ++axis) {
            entries.emplace_back(base + axis, base + axis, 1.0);
            entries.emplace_back(base + axis, base + 3 + axis, dt);
            entries.emplace_back(base + 3 + axis, base + 3 + axis, velocityFactor_);
        }
    }

    // A contact adds to each of its particles' velocities a push that depends on the two
    // positions only, so the velocity after all contacts is the velocity before plus the
    // sum of the pushes: its derivative is the identity plus the pushes' derivatives with
    // respect to positions. They reach the position rows through dt and the velocity
    // rows through M; duplicates are summed by the assembly.
    for (const ContactPoint& contact : contacts_) {
        const Eigen::Index a = 6 * static_cast<Eigen::Index>(contact.bodyA);
        const Eigen::Index b = 6 * static_cast<Eigen::Index>(contact.bodyB);
        Vector3T<ContactScalar> d;
        for (int axis = 0; axis < 3; ++axis) {
            d[axis] = seedInput<ContactScalar>(input[b + axis], 3 + axis, 6) -
                      seedInput<ContactScalar>(input[a + axis], axis, 6);
        }
        const Vector3T<ContactScalar> direction = contactDirection(d, contact);

        const double strength = contactStrength(contact);
        const struct {
            Eigen::Index row;
            double gain;
        } sides[2] = {{a, -velocityWeight(contact.bodyA)}, {b, velocityWeight(contact.bodyB)}};
        for (int axis = 0; axis < 3; ++axis) {
            const Eigen::Matrix<double, 6, 1> force = strength * direction[axis].derivatives();
            for (const auto& side : sides) {
                // Derivative slot 0–2: A's position x, y, z; 3–5: B's.
                for (int slot = 0; slot < 6; ++slot) {
                    const Eigen::Index column = slot < 3 ? a + slot : b + slot - 3;
                    const double push = force[slot] * side.gain;
                    entries.emplace_back(side.row + axis, column, push * dt);
                    entries.emplace_back(side.row + 3 + axis, column, push * velocityFactor_);
                }
            }
        }
    }

    Jacobian result(size, size);
    result.setFromTriplets(entries.begin(), entries.end());
    // A derivative formed by sums has no negative zeros; make the assembled ones print alike.
    double* values = result.valuePtr();
    for (Eigen::Index k = 0; k < result.nonZeros(); ++k) {
        values[k] += 0.0;
    }
    return result;
}

namespace {

// Columns of the matrix handled together by multiplyInPlace.
constexpr int PanelWidth = 16;
using Panel = Eigen::Matrix<double, Eigen::Dynamic, PanelWidth, Eigen::RowMajor>;

// matrix := J · matrix for a square J, a panel of columns at a time: the panel is copied
// into a row-major buffer, so that the row of the panel that each non-zero of J names is
// contiguous, and each row of the product is a short sum of such rows. The work is
// nnz(J) times the column count, and no matrix of the full size is allocated. `matrix` is
// a dense matrix or a transposed view of one.
template <typename Matrix>
void multiplyInPlace(const LinearizedStepModel::Jacobian& jacobian, Matrix&& matrix)
{
    const Eigen::Index rows = matrix.rows();
    const int* rowStart = jacobian.outerIndexPtr();
    const int* column = jacobian.innerIndexPtr();
    const double* value = jacobian.valuePtr();
    Panel in = Panel::Zero(rows, PanelWidth);
    Panel out = Panel::Zero(rows, PanelWidth);
    for (Eigen::Index first = 0; first < matrix.cols(); first += PanelWidth) {
        const Eigen::Index width = std::min<Eigen::Index>(PanelWidth, matrix.cols() - first);
        in.leftCols(width) = matrix.middleCols(first, width);
        for (Eigen::Index i = 0; i < rows; ++i) {
            Eigen::Matrix<double, 1, PanelWidth> sum = Eigen::Matrix<double, 1, PanelWidth>::Zero();
            for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
                sum += value[k] * in.row(column[k]);
            }
            out.row(i) = sum;
        }
        matrix.middleCols(first, width) = out.leftCols(width);
    }
}

} // namespace

void propagateCovariance(const LinearizedStepModel::Jacobian& jacobian,
                         Eigen::MatrixXd& covariance)
{
    TVK_ASSERT(jacobian.rows() == jacobian.cols());
    TVK_ASSERT(covariance.rows() == jacobian.cols() && covariance.cols() == jacobian.cols());
    // J P Jᵀ = (J (J P)ᵀ)ᵀ: two left multiplications in place, the second on the
    // transposed view, so that no transpose is ever formed.
    multiplyInPlace(jacobian, covariance);
    multiplyInPlace(jacobian, covariance.transpose());
}

} // namespace tvk
