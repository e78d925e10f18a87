#ifndef KXN_OPS_SOFTMAX_FP16_SOFTMAX_ROWS_H
#define KXN_OPS_SOFTMAX_FP16_SOFTMAX_ROWS_H

// How the half-precision softmax forms walk flat tensors: rows of depth codes one after another, over the
// input's current dims, which the output must share; both storages must hold those rows. Anything else is
// refused with a log line before a code is written.

#include <cstddef>
#include <cstdint>

#include "code_op.h"
#include "kxn/log.h"
#include "softmax_ops.h"

namespace kxn::ops::softmax {

// row(out row, in row, depth) for every row of E codes; 0, or kRefused when the operands do not fit.
template <typename E = std::uint16_t, typename X, typename Row>
int each_flat_row(X &out, const X &in, const char *file, Row &&row) {
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != in.dim(k)) {
            NN_LOG_ERROR("%s:%d::ERROR:softmax output dims (%u, %u, %u, %u) differ from the input's (%u, %u, %u, %u)\n",
                         file, __LINE__, out.dim(0), out.dim(1), out.dim(2), out.dim(3), in.dim(0), in.dim(1),
                         in.dim(2), in.dim(3));
            return kRefused;
        }
    std::uint32_t n = 0;
    if (!codeop::flat_walk_fits(out, in, file, n)) return kRefused;
    const std::uint32_t depth = in.dim(3);
    if (n == 0) return 0;
    auto *o = static_cast<E *>(out.raw_data());
    const auto *i = static_cast<const E *>(const_cast<X &>(in).raw_data());
    for (std::size_t r = 0; r < n / depth; ++r)
        row(o + r * depth, i + r * depth, depth);
    return 0;
}

} // namespace kxn::ops::softmax

#endif
