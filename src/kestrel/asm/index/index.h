#ifndef KXN_ASM_INDEX_H
#define KXN_ASM_INDEX_H

// The index kernels: one-hot fills and halfword scatters. Each has a scalar reference in the nested ref
// namespace that gives the same bytes; none writes outside the element count it is given.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn::index {

// Where the on value of index element pos with class c lands in a flat 16-bit one-hot output whose class
// dimension sits at position p (1, 2 or 3) of four: p = 3 at pos x depth + c; otherwise with q and r the
// quotient and remainder of pos by inner (D for p = 2, W x D for p = 1) at q x depth x inner + c x inner + r.
struct onehot_geom {
    std::uint32_t p = 3;
    std::uint32_t depth = 0;
    std::uint32_t inner = 1;
};

// An Int32 key as the lookup compares it: through single precision and truncated back, saturated.
inline std::int32_t lookup_key(std::int32_t v) {
    const float f = static_cast<float>(v);
    return f >= 2147483648.0f ? INT32_MAX : static_cast<std::int32_t>(f);
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "index/index_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "index/index_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::index

#endif
