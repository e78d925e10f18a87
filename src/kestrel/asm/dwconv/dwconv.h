#ifndef KXN_ASM_DWCONV_H
#define KXN_ASM_DWCONV_H

// Depthwise convolution kernels over crouton tensors, the crouton to 2x2-crouton conversion and the 16-bit
// depthwise-to-full weight expander.
//
// Arithmetic (the layers' exact fallback computes the same, element by element): per output element
// (y, x) and channel c, acc = bias(c) + sum over the taps (fy, fx) inside the input of w(fy, fx, c) x
// in(y s + fy, x s + fx, c), wrapping 32-bit; then dwconv_requant below with the channel's scale word and
// the final shift r, clamped to the output's code range. A tap is a signed 10-bit number stored as three
// low bytes and one byte of high bits per 4-byte group (see dwconv_tap).
//
// Walk: channel groups of 32 while the output descriptor's channel count remains; each group reads its
// taps at weights + g FH G 128 (G groups of 4 columns per filter row) and its bias-scale block at
// bias_scale + 64 g. Outputs are written in whole units from the output's first block's corner (8-bit
// kernels 2 rows x 4 columns, 7x7 1 x 4, 16-bit 2 x 2), so an output extent that is not a multiple of the
// unit writes the unit's rest too: those elements hold the same sum over the taps that fall inside the
// input. Inputs are read inside their valid region only (width and height of the input descriptor, from
// the valid origin the phase gives), so the kernels never read past the block table.
//
// Where the device's kernels expect r <= 15 (and the 16-bit _core body shifts in two steps beyond it), these
// give the fallback's codes for every r: one arithmetic whichever path a layer takes.

#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// The kernels' parameter block: the batch's first block-table entry, depth blocks, block-table entries per
// block row, then width, height and channel count. The layers fill one for the output and one for the input.
struct dwconv_tensor_desc {
    void *const *blocktab;
    std::uint32_t depth_blocks;
    std::uint32_t row_blocks;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t channels;
};

// Tap (fy, fx) of channel c (0..31) from the 128-byte groups of one channel group with g_per_row groups per
// filter row: group g = 0 for fx = 0, else (fx - 1) / 2, position p = fx - 2g (2 - p when reversed); low
// byte at 4c + p, the two high bits at bit 2p of byte 4c + 3.
inline std::int32_t dwconv_tap(const std::uint8_t *groups, unsigned g_per_row, unsigned fy, unsigned fx, unsigned c,
                               bool reversed) {
    const unsigned g = fx == 0 ? 0 : (fx - 1) / 2;
    unsigned p = fx - 2 * g;
    if (reversed) p = 2 - p;
    const std::uint8_t *q = groups + (std::size_t{fy} * g_per_row + g) * 128 + 4 * c;
    const unsigned v = ((unsigned(q[3]) >> (2 * p)) & 3u) << 8 | q[p];
    return static_cast<std::int32_t>(v) - static_cast<std::int32_t>((v & 0x200u) << 1);
}

// The requantization of a sum: L the signed low 7 bits of the scale word, M its signed high half;
// t = acc << L (wrapping) for 0 <= L < 32, 0 for L >= 32, acc >> -L for L < 0 (acc >> 31 from -32);
// v = sat32((M t) >> 15); then with r = shift mod 32 a rounding right shift, sat32(v + 2^(r-1)) >> r.
inline std::int32_t dwconv_requant(std::int32_t acc, std::uint32_t scale_word, std::uint32_t shift) {
    const int l = static_cast<int>(scale_word & 0x7Fu) - static_cast<int>((scale_word & 0x40u) << 1);
    const std::int64_t m = static_cast<std::int16_t>(scale_word >> 16);
    std::int32_t t;
    if (l >= 32)
        t = 0;
    else if (l >= 0)
        t = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc) << l);
    else
        t = acc >> (l <= -32 ? 31 : -l);
    auto sat = [](std::int64_t x) {
        return static_cast<std::int32_t>(x < INT32_MIN ? INT32_MIN : (x > INT32_MAX ? INT32_MAX : x));
    };
    const std::int32_t v = sat((m * t) >> 15);
    const unsigned r = shift & 31u;
    if (r == 0) return v;
    return sat(std::int64_t{v} + (std::int64_t{1} << (r - 1))) >> r;
}

// Phase codes of an input's padding: 8-bit croutons ((pad_h mod 8) << 3) | (pad_w mod 8), 16-bit croutons
// ((pad_h mod 8) << 2) | (pad_w mod 4).
constexpr std::uint32_t dwconv_phase_u8(std::uint32_t pad_h, std::uint32_t pad_w) {
    return ((pad_h % 8) << 3) | (pad_w % 8);
}
constexpr std::uint32_t dwconv_phase_u16(std::uint32_t pad_h, std::uint32_t pad_w) {
    return ((pad_h % 8) << 2) | (pad_w % 4);
}

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "dwconv/dwconv_kernels.inc"
}
// Scalar references: each output element of the unit walk summed tap by tap from its in-block address and
// requantized by dwconv_requant; the conversion and the expander element by element.
namespace kxn::ref {
#include "dwconv/dwconv_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
