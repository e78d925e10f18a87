// Scalar references of the depthwise kernels: each output element of the unit walk summed tap by tap from
// the input's in-block addresses (taps outside the input skipped), requantized by dwconv_requant and
// clamped; the crouton conversion and the weight expander element by element.

#include <algorithm>
#include <cstdint>

#include "dwconv/dwconv.h"
#include "dwconv/dwconv_walk.h"

namespace {

using namespace kxn::dwconv_walk;
using kxn::dwconv_tensor_desc;

// Rounds n up to a multiple of m: 5 by 4 gives 8, 8 stays 8 and 0 stays 0. The sum is unsigned, so
// n must lie at least m - 1 below the 32-bit limit.
unsigned round_up(unsigned n, unsigned m) {
    return (n + m - 1) / m * m;
}

// Shared body of the depthwise references; the entry points differ only in the geometry and the
// origin they pass. It computes rounded-up rows, columns and channel groups, so the output's block
// table and blocks must have room for the rounded extents, not just for the descriptor's.
void walk(const Geometry &k, Origin o, const dwconv_tensor_desc *out, const dwconv_tensor_desc *in,
          const std::uint8_t *weights, const std::int32_t *bias_scale, std::uint32_t r) {
    const bool wide = is_u16(k.in);
    const unsigned bw = block_width(k.in), out_bw = wide ? 4 : 8, g_row = groups_per_row(k.fw);
    const unsigned oh = round_up(out->height, k.unit_h), ow = round_up(out->width, k.unit_w);
    // A partial channel group still runs all 32 lanes: 33 channels make 2 groups, so weights and
    // bias_scale must hold data for 64.
    const unsigned groups = (out->channels + 31) / 32;
    for (unsigned g = 0; g < groups; ++g) {
        // One group's taps take fh x g_row x 128 bytes: 384 for 3x3, 1280 for 5x5 and 2688 for
        // 7x7.
        const std::uint8_t *taps = weights + std::size_t{g} * k.fh * g_row * 128;
        const std::int32_t *block = bias_scale + 64 * std::size_t{g};
        for (unsigned y = 0; y < oh; ++y)
            for (unsigned x = 0; x < ow; ++x)
                for (unsigned c = 0; c < 32; ++c) {
                    // Words 0..31 of the block are the scales and words 32..63 the biases. The sum
                    // is kept unsigned because it may wrap, which would be undefined in a signed
                    // type.
                    std::uint32_t acc = static_cast<std::uint32_t>(block[32 + c]);
                    for (unsigned fy = 0; fy < k.fh; ++fy)
                        for (unsigned fx = 0; fx < k.fw; ++fx) {
                            const unsigned iy = y * k.stride + fy, ix = x * k.stride + fx;
                            // The test uses coordinates relative to the valid origin, before the
                            // padding is added. It must precede block_of, which would otherwise
                            // index the table for a position beyond the input.
                            if (iy >= in->height || ix >= in->width) continue;
                            // The origin can push a tap into the next block: with ph = 7, row iy =
                            // 1 is stored row 8, which is row 0 of the second block row.
                            const unsigned sr = iy + o.ph, sc = ix + o.pw;
                            const void *b = block_of(*in, bw, sr, sc, g);
                            const unsigned at = in_block(k.in, sr, sc, c);
                            const std::int32_t a = wide ? static_cast<const std::uint16_t *>(b)[at]
                                                        : static_cast<const std::uint8_t *>(b)[at];
                            // The 16-bit layouts store each group's taps in reverse, hence wide as
                            // the last argument. A single product fits easily, at most 512 x 65535
                            // in magnitude; only the sum can wrap.
                            acc += static_cast<std::uint32_t>(kxn::dwconv_tap(taps, g_row, fy, fx, c, wide) * a);
                        }
                    const std::int32_t u =
                        kxn::dwconv_requant(static_cast<std::int32_t>(acc), static_cast<std::uint32_t>(block[c]), r);
                    void *ob = const_cast<void *>(block_of(*out, out_bw, y, x, g));
                    if (wide)
                        static_cast<std::uint16_t *>(ob)[in_block(In::u16, y, x, c)] =
                            static_cast<std::uint16_t>(std::clamp(u, 0, 65535));
                    else
                        static_cast<std::uint8_t *>(ob)[in_block(In::u8, y, x, c)] =
                            static_cast<std::uint8_t>(std::clamp(u, 0, 255));
                }
    }
}

} // namespace

namespace kxn::ref {

#define KXN_DW_ARGS                                                                                                    \
    const kxn::dwconv_tensor_desc *out, const kxn::dwconv_tensor_desc *in, const std::uint8_t *weights,                \
        const std::int32_t *bias_scale, std::uint32_t r

void dwconvbbb3x3t_stride2(KXN_DW_ARGS, std::uint32_t phase) {
    const bool known = phase == 7 || phase == 56 || phase == 63;
    // Phases other than these three run with the origin at the block's corner instead of being
    // decoded.
    walk(k3x3s2_u8, origin_u8(known ? phase : 0), out, in, weights, bias_scale, r);
}
void dwconvbbb3x3t_stride2_01(KXN_DW_ARGS) {
    walk(k3x3s2_u8, origin_u8(7), out, in, weights, bias_scale, r);
}
void dwconvbbb3x3t_stride2_10(KXN_DW_ARGS) {
    walk(k3x3s2_u8, origin_u8(56), out, in, weights, bias_scale, r);
}
void dwconvbbb3x3t_stride2_11(KXN_DW_ARGS) {
    walk(k3x3s2_u8, origin_u8(63), out, in, weights, bias_scale, r);
}
void dwconvbbb3x3t_stride1(KXN_DW_ARGS, std::uint32_t phase) {
    walk(k3x3s1_u8, origin_u8(phase), out, in, weights, bias_scale, r);
}
void dwconvbbb5x5t_stride2_00(KXN_DW_ARGS) {
    walk(k5x5s2_2x2, {0, 0}, out, in, weights, bias_scale, r);
}
void dwconvbbb7x7wt_stride2_00(KXN_DW_ARGS, std::uint32_t /*width*/) {
    // The separate width is ignored, since the walk takes its extents from the descriptors.
    walk(k7x7s2_2x2, {0, 0}, out, in, weights, bias_scale, r);
}
void dwconvhbh3x3t_stride2(KXN_DW_ARGS, std::uint32_t phase) {
    walk(k3x3s2_u16, origin_u16(phase), out, in, weights, bias_scale, r);
}
void dwconvhbh3x3t_stride2_core(KXN_DW_ARGS, std::uint32_t phase) {
    walk(k3x3s2_u16, origin_u16(phase), out, in, weights, bias_scale, r);
}
void dwconvhbh3x3t_stride1(KXN_DW_ARGS, std::uint32_t phase) {
    walk(k3x3s1_u16, origin_u16(phase), out, in, weights, bias_scale, r);
}
void dwconvhbh5x5t_stride2(KXN_DW_ARGS, std::uint32_t phase) {
    // 26 decodes to row 6, column 2 and 31 to row 7, column 3. With another phase the output is
    // left untouched.
    if (phase == 26 || phase == 31) walk(k5x5s2_u16, origin_u16(phase), out, in, weights, bias_scale, r);
}
void dwconvhbh5x5t_stride2_22(KXN_DW_ARGS) {
    walk(k5x5s2_u16, origin_u16(26), out, in, weights, bias_scale, r);
}
void dwconvhbh5x5t_stride2_11(KXN_DW_ARGS) {
    walk(k5x5s2_u16, origin_u16(31), out, in, weights, bias_scale, r);
}
void dwconvhbh7x7t_stride2_33(KXN_DW_ARGS) {
    // 21 decodes to 5 rows and 1 column of padding.
    walk(k7x7s2_u16, origin_u16(21), out, in, weights, bias_scale, r);
}
void dwconvhbh2x2t_stride2(KXN_DW_ARGS, std::uint32_t phase) {
    if (phase == 0) walk(k2x2s2_u16, {0, 0}, out, in, weights, bias_scale, r);
}
void dwconvhbh2x2t_stride2_core(KXN_DW_ARGS) {
    walk(k2x2s2_u16, {0, 0}, out, in, weights, bias_scale, r);
}

#undef KXN_DW_ARGS

// Besides regrouping the bytes, this moves the valid origin to the first block's corner, which is
// where the 5x5 and 7x7 walks over this layout start.
void crouton_cm_to_sm2x2(const kxn::dwconv_tensor_desc *out, const kxn::dwconv_tensor_desc *in, std::uint32_t phase) {
    const Origin o = origin_u8(phase);
    const unsigned rows = round_up(in->height, 2), cols = round_up(in->width, 8), groups = (in->channels + 31) / 32;
    for (unsigned g = 0; g < groups; ++g)
        for (unsigned h = 0; h < rows; ++h)
            for (unsigned w = 0; w < cols; ++w)
                for (unsigned c = 0; c < 32; ++c) {
                    std::uint8_t v = 0;
                    // The rounded-up rest is filled with zeros and never read from the input. The
                    // walk skips those positions too, so the fill does not reach a sum.
                    if (h < in->height && w < in->width)
                        v = static_cast<const std::uint8_t *>(
                            block_of(*in, 8, h + o.ph, w + o.pw, g))[in_block(In::u8, h + o.ph, w + o.pw, c)];
                    auto *ob = static_cast<std::uint8_t *>(const_cast<void *>(block_of(*out, 8, h, w, g)));
                    // Row 3, column 5, channel 2 lands at 512 + 256 + 8 + 2 + 1 = 779.
                    ob[in_block(In::u8_2x2, h, w, c)] = v;
                }
}

// Expands h x w x c weights to h x w x i x c, so dst needs i times the elements of src. Matching
// is modulo 32: with c = 64, row 3 keeps outputs 3 and 35 and gets fill elsewhere.
void weights_dw2full_16(std::uint16_t *dst, const std::uint16_t *src, std::uint32_t h, std::uint32_t w, std::uint32_t i,
                        std::uint32_t c, std::uint16_t fill) {
    for (std::size_t p = 0; p < std::size_t{h} * w; ++p)
        for (std::uint32_t row = 0; row < i; ++row)
            for (std::uint32_t o = 0; o < c; ++o)
                dst[(p * i + row) * c + o] = o % 32 == row % 32 ? src[p * c + o] : fill;
}

} // namespace kxn::ref
