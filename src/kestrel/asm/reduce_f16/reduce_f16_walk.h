#ifndef KXN_ASM_F16REDUCE_WALK_H
#define KXN_ASM_F16REDUCE_WALK_H

// The fp16 reductions' per-lane rules and block addressing, shared by the flat loops and the crouton bodies
// of every target.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "common/crouton_desc.h"
#include "common/f16_convert.h"
#include "kxn/float16.h"
#include "reduce_f16/reduce_f16.h"

namespace kxn::f16reduce_walk {

inline float widen(std::uint16_t h) {
    return std::bit_cast<float>(kxn::fp16::to_float_bits(h));
}
inline std::uint16_t narrow(float f) {
    return kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(f));
}

// The five-step lane tree: lane 0 ends with the pairwise sum of the 32 lanes in order.
inline float lane_tree(const float *v) {
    float a[32];
    std::copy(v, v + 32, a);
    for (unsigned s = 1; s < 32; s *= 2) {
        float t[32];
        for (unsigned k = 0; k < 32; ++k)
            t[k] = a[k] + (k + s < 32 ? a[k + s] : 0.0f);
        std::copy(t, t + 32, a);
    }
    return a[0];
}

struct Sum {
    using Acc = float;
    float scale;
    Acc identity() const { return 0.0f; }
    Acc load(std::uint16_t h) const { return widen(h); }
    Acc combine(Acc a, Acc x) const { return a + x; }
    Acc fold(const Acc *v) const { return lane_tree(v); }
    std::uint16_t out(Acc a) const { return narrow(scale == 1.0f ? a : a * scale); }
    std::uint16_t pad() const { return 0; }
};
template <bool Max> struct MinMax {
    using Acc = std::uint16_t;
    Acc identity() const { return Max ? 0xFBFFu : 0x7BFFu; }
    Acc load(std::uint16_t h) const { return h; }
    Acc combine(Acc a, Acc x) const {
        return Max ? kxn::half::convert::max_of(x, a) : kxn::half::convert::min_of(x, a);
    }
    Acc fold(const Acc *v) const {
        Acc a = identity();
        for (unsigned k = 0; k < 32; ++k)
            a = combine(a, v[k]);
        return a;
    }
    std::uint16_t out(Acc a) const { return a; }
    std::uint16_t pad() const { return identity(); }
};

// The column-pair vector of row h, pair p, depth chunk k of one batch.
inline const std::uint16_t *pair_at(const kxn::CroutonView *v, std::uint64_t base, unsigned h, unsigned p, unsigned k) {
    const std::uint64_t block =
        base + std::uint64_t(h / 8) * v->row_blocks + std::uint64_t(p / 2) * v->depth_blocks + k;
    return static_cast<const std::uint16_t *>(v->blocktab[block]) + kxn::crouton_run_offset(2, h, 2 * p);
}

} // namespace kxn::f16reduce_walk

#endif
