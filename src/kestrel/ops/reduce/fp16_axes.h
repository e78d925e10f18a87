#ifndef KXN_OPS_REDUCE_FP16_AXES_H
#define KXN_OPS_REDUCE_FP16_AXES_H

// The axes operand of the fp16 reductions: as many entries as the tensor's last extent (never more than it
// holds), each taken as an unsigned number; entries beyond the rank are ignored and repeats count once.

#include <array>
#include <cstdint>

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"
#include "reduce_views.h"

namespace kxn::ops::reduce {

template <unsigned R> struct AxisFlags {
    std::array<bool, R> on{};
    // Batch 8, height 4, width 2, depth 1 (rank 4).
    unsigned mask() const {
        unsigned m = 0;
        for (unsigned k = 0; k < 4 && k < R; ++k)
            m |= on[k] ? 8u >> k : 0u;
        return m;
    }
};

template <unsigned R> AxisFlags<R> axis_flags(const ConcreteTensor<Tdefs::Int32> &axes, unsigned limit = R) {
    AxisFlags<R> f;
    const auto dims = axes.get_dims();
    if (dims.empty()) return f;
    std::uint64_t n = dims[dims.size() - 1];
    const std::uint64_t held = elements(axes);
    if (n > held) n = held;
    const auto *e = static_cast<const std::uint32_t *>(const_cast<ConcreteTensor<Tdefs::Int32> &>(axes).raw_data());
    for (std::uint64_t i = 0; i < n; ++i)
        if (e[i] < limit) f.on[e[i]] = true;
    return f;
}

// Whether the output has room for every destination: on a reduced axis index 0, on a kept one the input's.
template <typename O, typename I, unsigned R> bool keeps_room(const O &out, const I &in, const AxisFlags<R> &f) {
    if (out.rank() != R || in.rank() != R) return false;
    for (unsigned k = 0; k < R; ++k)
        if (in.dim(k) != 0 && out.dim(k) < (f.on[k] ? 1u : in.dim(k))) return false;
    return true;
}

template <typename I, unsigned R> std::uint64_t reduced_count(const I &in, const AxisFlags<R> &f) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < R; ++k)
        if (f.on[k]) n *= in.dim(k);
    return n;
}

} // namespace kxn::ops::reduce

#endif
