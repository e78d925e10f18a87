#ifndef KXN_ASM_CONVF32_H
#define KXN_ASM_CONVF32_H

// The single-precision 2-D convolution over flat operands (convf32_kernels.inc): each output element is a
// chain of fused multiply-adds from its start value over its window's taps in the order filter row, filter
// column, channel, then times its channel's multiplier and through the activation. The fast form runs its
// vector lanes across output channels and its register tile across output pixels, never across a chain, so
// it writes the reference's bits. namespace ref holds the scalar reference.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// One convolution, every operand flat and row-major (batch, row, column, depth); the filter is addressed
// (filter row, filter column, channel, output channel) over its own dims. The window of output (y, x)
// starts at input row y stride_h and column x stride_w; tap (fy, fx) lies fy dil_h rows and fx dil_w columns
// further on, reading channel k, or, with phases (an input in the space-to-depth arrangement), fy / 2 rows
// and (fx + 1) / 2 columns further on in channel 128 (k / 32) + 64 (fy % 2) + 32 (fx % 2) + k % 32. A tap
// whose row or column lies past the input's adds nothing. The caller has checked that every tap inside the
// input addresses an element of it and every output channel has its filter column, start and multiplier.
struct ConvF32Plan {
    const float *in;
    const float *filter;
    float *out;
    const float *start; // per output channel; null for 0.0
    const float *scale; // per output channel, as multiplied (1.0 already in place of the non-positive ones)
    std::size_t in_h, in_w, in_c;
    std::size_t out_h, out_w, out_d;
    std::size_t f_h, f_w, f_c, f_o;
    std::size_t k_count; // channels per tap
    std::size_t stride_h, stride_w;
    std::size_t dil_h, dil_w;
    bool phases;
    int act; // 0 none, 1 relu (NaN and -0 give +0), 2 relu6 (NaN gives 0)
};

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "teml/convf32_halves_kernels.inc"
#include "teml/convf32_kernels.inc"
namespace ref {
#include "teml/convf32_halves_kernels.inc"
#include "teml/convf32_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

// Where the taps of a window along one axis stop: the number of taps, from the first, whose row (or column)
// origin + offset(t) lies inside extent (offsets never decrease, so the inside taps are a prefix).
inline std::size_t conv_f32_taps_inside(std::size_t origin, std::size_t taps, std::size_t dil, bool phases, bool column,
                                        std::size_t extent) {
    if (origin >= extent) return 0;
    const std::size_t room = extent - origin; // offsets below room are inside
    if (phases) {
        // row offset t / 2 < room: t < 2 room; column offset (t + 1) / 2 < room: t < 2 room - 1.
        const std::size_t n = column ? 2 * room - 1 : 2 * room;
        return n < taps ? n : taps;
    }
    if (dil == 0) return taps;
    const std::size_t n = (room - 1) / dil + 1;
    return n < taps ? n : taps;
}

} // namespace kxn

#endif
