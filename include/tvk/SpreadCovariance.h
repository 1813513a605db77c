#pragma once

// The two kinds of matrix that a body's `covariance` and `angularCovariance` hold, and the
// conversions between them.
//
// The spread methods (ResolveMethod::PenaltySpread, ImpulseSpread) keep a matrix S of
// standard-deviation kind: it grows linearly with the uncertainty, its position block's
// eigenvalues are lengths (m), its velocity block's speeds (m/s), and positionUncertainty
// is its position block's largest eigenvalue. Every other method that tracks uncertainty
// keeps a covariance P (m², (m/s)², …), with positionUncertainty = √λmax(P's position
// block). S stands for the covariance P = S · S, and S is the symmetric positive
// semi-definite square root of P. Both kinds are symmetric and positive semi-definite.
//
// Switching a world from a spread method to a covariance method is a host step, before
// the first update() under the new method: for every particle and rigid body,
//     covariance = covarianceOfSpread(covariance);
// and for every rigid body also
//     angularCovariance = covarianceOfSpread(angularCovariance);
// The switch back uses spreadOfCovariance likewise. positionUncertainty names the same
// length (m) under both kinds and carries over as it is (exactly so while the position–
// velocity cross blocks are zero, as the spread methods leave them). Without the
// conversion, a covariance method reads lengths as variances.
#include <tvk/Export.h>
#include <tvk/MathTypes.h>

namespace tvk {

/// The covariance that the matrix `spread` of standard-deviation kind stands for:
/// S · S, with S = `spread` made symmetric. Symmetric and positive semi-definite.
TVK_API Matrix6d covarianceOfSpread(const Matrix6d& spread);

/// The matrix of standard-deviation kind that stands for `covariance`: the symmetric
/// positive semi-definite square root of its positive semi-definite part (eigenvalues
/// below zero count as zero; the lower triangle is read).
TVK_API Matrix6d spreadOfCovariance(const Matrix6d& covariance);

} // namespace tvk
