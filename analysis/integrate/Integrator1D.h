#ifndef QVOREX_INTEGRATOR1D_H
#define QVOREX_INTEGRATOR1D_H

#include "IntegrationPlan.h"
#include "Pattern.h"

#include <vector>

// Integrates images into 1D patterns with a plan: one pass over the pixels, split into parts of
// fixed size that run on the pool's threads, each summing into bins of its own; the parts' sums are
// then added in order, so that a pattern does not depend on the number of threads. Keeps its sums
// between images; one object serves one thread at a time.
class Integrator1D
{
public:
    // `values` holds plan.width() x plan.height() pixels, row after row.
    Pattern integrate(const IntegrationPlan &plan, const double *values);
    Pattern integrate(const IntegrationPlan &plan, const float *values);

private:
    template <typename T>
    Pattern run(const IntegrationPlan &plan, const T *values);
    std::vector<double> m_sums;
};

#endif
