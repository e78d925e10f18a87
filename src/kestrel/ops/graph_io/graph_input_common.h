#ifndef KXN_OPS_GRAPH_INPUT_COMMON_H
#define KXN_OPS_GRAPH_INPUT_COMMON_H

// What the graph input operators share: the lookup of the tensor they read, and overflow-aware arithmetic
// for the offsets and extents they compute from caller and graph data.

#include <cstddef>
#include <cstdint>

#include "graph_row_gather.h"
#include "kxn/op_graph.h"
#include "kxn/shape_tensor.h"
#include "vmem/vmem.h"

namespace kxn {

// The whole-input copy of the "*Input" operators into any output tensor: 0, or -1 (logged) when the input
// is missing or does not fit.
int input_copy(Tensor &out, const TensorShape<4> &selector, OpGraph &graph);

// Copies n bytes between buffers that do not overlap with the engine's vector copy: the C library's copy of
// this host slows to a tenth for sizes from 4 KiB to a few hundred when the two buffers lie a few bytes
// apart within a page, as a graph's input and its caller's buffer may.
inline void copy_bytes(void *dst, const void *src, std::size_t n) {
    constexpr std::size_t kChunk = std::size_t{1} << 30; // the copy takes a 32-bit count
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    for (; n > kChunk; n -= kChunk, d += kChunk, s += kChunk)
        vmemcpy_h(d, s, static_cast<std::int32_t>(kChunk));
    vmemcpy_h(d, s, static_cast<std::int32_t>(n));
}

// A signed 64-bit value that remembers whether any step that made it overflowed; such a value fails every
// bounds check.
struct Checked {
    std::int64_t v = 0;
    bool overflow = false;

    constexpr Checked(std::int64_t x = 0) : v(x) {} // NOLINT: plain numbers convert
    friend constexpr Checked operator*(Checked a, Checked b) {
        Checked r;
        r.overflow = a.overflow || b.overflow || __builtin_mul_overflow(a.v, b.v, &r.v);
        return r;
    }
    friend constexpr Checked operator+(Checked a, Checked b) {
        Checked r;
        r.overflow = a.overflow || b.overflow || __builtin_add_overflow(a.v, b.v, &r.v);
        return r;
    }
    friend constexpr Checked operator-(Checked a, Checked b) {
        Checked r;
        r.overflow = a.overflow || b.overflow || __builtin_sub_overflow(a.v, b.v, &r.v);
        return r;
    }
    // True when the value is known and lies in [lo, hi].
    constexpr bool within(std::int64_t lo, std::int64_t hi) const { return !overflow && v >= lo && v <= hi; }
};

} // namespace kxn

#endif
