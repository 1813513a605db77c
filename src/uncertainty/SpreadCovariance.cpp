#include "numeric/Covariance.h"

#include <tvk/SpreadCovariance.h>

namespace tvk {

Matrix6d covarianceOfSpread(const Matrix6d& spread)
{
    Matrix6d s = spread;
    symmetrize(s);
    Matrix6d covariance = s * s; // = S Sᵀ for the symmetric S
    symmetrize(covariance);
    return covariance;
}

Matrix6d spreadOfCovariance(const Matrix6d& covariance)
{
    return psdSquareRoot(covariance);
}

} // namespace tvk
