#ifndef KXN_OPS_SHARED_RESHAPE_DIMS_H
#define KXN_OPS_SHARED_RESHAPE_DIMS_H

// The mapping of current (valid) dims across a reshape, which the reshape operators and the dynamic graph
// output slices share.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kxn/log.h"

// The current dims of a tensor of max dims out_max that holds, in row-major order, the elements of a tensor
// of current dims in_dims and max dims in_max (n dims each). Axes are taken in groups whose max products
// agree; within a group the current element count lands on the group's output axis of the largest max
// extent (the lowest index on a tie), the group's other output axes keep their max dims. True with out_dims
// written; false (logged) when a group's count is not a whole multiple of its other axes, when the max dims
// do not group up within n axes, or when a max dim is 0. Every axis index is checked before it is read, so
// max dims whose products never meet within n axes end the walk with false.
inline bool reshape_valid_dims(std::uint32_t *out_dims, unsigned n, const std::uint32_t *in_dims,
                               const std::uint32_t *in_max, const std::uint32_t *out_max) {
    if (n == 0) return true;
    bool all_max = true;
    for (unsigned k = 0; k < n; ++k) {
        out_dims[k] = out_max[k];
        all_max = all_max && in_dims[k] == in_max[k];
    }
    if (all_max) return true;
    std::vector<bool> marked(n, false);
    unsigned i = 0, j = 0;
    while (i < n && j < n) {
        std::uint64_t pin = in_max[i], pcur = in_dims[i], pout = out_max[j];
        marked[j] = true;
        while (pin != pout) {
            if (pin == 0 || pout == 0) return false;
            if (pin < pout) {
                if (++i >= n) return false;
                pin *= in_max[i];
                pcur *= in_dims[i];
            } else {
                if (++j >= n) return false;
                pout *= out_max[j];
                marked[j] = true;
            }
        }
        unsigned k = n;
        for (unsigned m = 0; m < n; ++m)
            if (marked[m] && (k == n || out_max[m] > out_max[k])) k = m;
        if (out_max[k] == 0) return false;
        const std::uint64_t den = pin / out_max[k];
        if (den == 0) return false;
        const std::uint64_t q = pcur / den;
        if (q * den != pcur) {
            // Logged under the reshape operators' name, whichever family maps the dims.
            NN_LOG_ERROR("%s:613::ERROR:Indivisible valid dims. Cannot proceed\n", "reshape");
            return false;
        }
        out_dims[k] = static_cast<std::uint32_t>(q);
        std::fill(marked.begin(), marked.end(), false);
        ++i;
        ++j;
    }
    return true;
}

#endif
