// The depthwise kernels' fast forms. Per channel group the taps are decoded once into 32-lane rows; per
// output row and strip of up to 32 output columns, the filter's input rows are gathered from the blocks into
// contiguous 32-channel lines (zero outside the input, so a tap there adds nothing, as the reference skips
// it); every output element then sums its taps over 32 lanes kept in registers, and the lanes are
// requantized and stored into the output block together. The loops are plain, for the compiler to
// vectorise; the wrapping 32-bit sums are unsigned adds of exact products. The 8-bit kernels hand their
// multiply-adds to the dispatched pieces instead: the 3 x 3 ones read the codes straight from the blocks
// through a list of each input row's pixel addresses, the 2x2-crouton ones from rows re-laid as pixel pairs.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dispatch/dispatch.h"
#include "dwconv/dwconv.h"
#include "dwconv/dwconv_walk.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dwconv/dwconv.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::dwconv::HWY_NAMESPACE {

namespace {

using namespace kxn::dwconv_walk;
using kxn::dwconv_tensor_desc;
using kxn::dwconv_walk::dwconv_requant_lane;

constexpr unsigned kStrip = 32;

constexpr unsigned round_up(unsigned n, unsigned m) {
    return (n + m - 1) / m * m;
}

// The requantization of dwconv_requant in lane form: the shift pair and the multiplier per channel.
struct Lanes {
    std::int32_t ls[32], rs[32], m[32];
    std::uint32_t bias[32];
    void load(const std::int32_t *block) {
        for (unsigned c = 0; c < 32; ++c) {
            const auto w = static_cast<std::uint32_t>(block[c]);
            const int l = static_cast<int>(w & 0x7Fu) - static_cast<int>((w & 0x40u) << 1);
            m[c] = l >= 32 ? 0 : static_cast<std::int16_t>(w >> 16);
            ls[c] = l >= 0 && l < 32 ? l : 0;
            rs[c] = l < 0 ? std::min(-l, 31) : 0;
            bias[c] = static_cast<std::uint32_t>(block[32 + c]);
        }
    }
    // The dispatched pieces' form of a bias-scale block: biases, left shifts, right shifts, multipliers.
    static void rows_of(const std::int32_t *block, std::int32_t (&lanes)[128]) {
        Lanes q;
        q.load(block);
        for (unsigned c = 0; c < 32; ++c) {
            lanes[c] = static_cast<std::int32_t>(q.bias[c]);
            lanes[32 + c] = q.ls[c];
            lanes[64 + c] = q.rs[c];
            lanes[96 + c] = q.m[c];
        }
    }
};

template <typename Out>
inline void requant_lanes(Out *dst, unsigned step, const std::uint32_t *acc, const Lanes &q, std::uint32_t r) {
    constexpr std::int32_t top = sizeof(Out) == 1 ? 255 : 65535;
    const unsigned sh = r & 31u;
    const std::int32_t half = sh == 0 ? 0 : std::int32_t{1} << (sh - 1);
    std::int32_t u[32];
    for (unsigned c = 0; c < 32; ++c) {
        const std::int32_t x = dwconv_requant_lane(acc[c], q.ls[c], q.rs[c], q.m[c], half, sh);
        u[c] = x < 0 ? 0 : (x > top ? top : x);
    }
    for (unsigned c = 0; c < 32; ++c)
        dst[c * step] = static_cast<Out>(u[c]);
}

template <Geometry K> struct Fast {
    static constexpr bool wide = is_u16(K.in);
    static constexpr unsigned FH = K.fh, FW = K.fw, S = K.stride, BW = block_width(K.in), G = groups_per_row(K.fw);
    static constexpr unsigned kLine = (kStrip - 1) * S + FW;
    static constexpr unsigned kChanStep = K.in == In::u8 ? 1 : K.in == In::u8_2x2 ? 4 : 2;
    // 8-bit codes and 10-bit taps multiply exactly in 16-bit lanes widened to 32; 16-bit codes in 32-bit lanes.
    using Lane = std::conditional_t<wide, std::int32_t, std::int16_t>;
    using Elem = std::conditional_t<wide, std::uint16_t, std::uint8_t>;
    using OutT = Elem;

    struct Work {
        alignas(64) Lane line[FH][kLine * 32];
        alignas(64) Lane taps[FH * FW][32];
        Lanes q;
    };

    // Input row iy (from the valid origin), columns ix0 .. ix0 + count - 1, into line.
    static void gather(Lane *line, const dwconv_tensor_desc &in, Origin o, unsigned g, unsigned iy, unsigned ix0,
                       unsigned count) {
        if (iy >= in.height) {
            std::memset(line, 0, sizeof(Lane) * 32 * count);
            return;
        }
        const unsigned sr = iy + o.ph;
        unsigned k = 0;
        for (; k < count && ix0 + k < in.width; ++k) {
            const unsigned sc = ix0 + k + o.pw;
            const Elem *p = static_cast<const Elem *>(block_of(in, BW, sr, sc, g)) + in_block(K.in, sr, sc, 0);
            Lane *d = line + 32 * k;
            for (unsigned c = 0; c < 32; ++c)
                d[c] = static_cast<Lane>(p[c * kChanStep]);
        }
        if (k < count) std::memset(line + 32 * k, 0, sizeof(Lane) * 32 * (count - k));
    }

    // The slot of input row iy in a ring of the filter's rows (tag: the row each slot holds), made by
    // make(slot, iy) when the slot holds another.
    template <typename Make> static unsigned ring_slot(long (&tag)[FH], unsigned iy, Make &&make) {
        const unsigned slot = iy % FH;
        if (tag[slot] != long(iy)) {
            make(slot, iy);
            tag[slot] = iy;
        }
        return slot;
    }

    // 8-bit codes: each input row once per channel group as pixel pairs (a ring of the filter's rows), the
    // multiply-adds in the dispatched piece, two neighbouring taps per 32-bit lane.
    static constexpr unsigned NP = (FW + 1) / 2;
    struct Rows {
        std::vector<std::int16_t> pairs[FH];
        long tag[FH];
        alignas(64) std::int16_t wpairs[FH * NP * 64];
        alignas(64) std::int32_t lanes[128];
    };

    // Input row iy as pixel pairs: pixel ix holds (code(ix, c), code(ix + 1, c)) for each channel c, zero
    // outside the input (at stride 2 the even pixels only).
    static void pair_row(Rows &w, unsigned slot, const dwconv_tensor_desc &in, Origin o, unsigned g, unsigned iy,
                         unsigned count) {
        std::int16_t *pr = w.pairs[slot].data();
        if (iy >= in.height) {
            std::memset(pr, 0, sizeof(std::int16_t) * 64 * count);
            return;
        }
        alignas(32) static const std::uint8_t zero[32 * kChanStep] = {};
        const unsigned sr = iy + o.ph;
        // The pixels are asked for in increasing columns: the block pointer changes once per block column.
        const void *const *row = in.blocktab + std::size_t{sr / 8} * in.row_blocks + g;
        unsigned at_column = ~0u;
        const std::uint8_t *block = nullptr;
        auto pixel = [&](unsigned k) {
            if (k >= in.width) return zero + 0;
            const unsigned sc = k + o.pw;
            if (sc / BW != at_column) {
                at_column = sc / BW;
                block = static_cast<const std::uint8_t *>(row[std::size_t{at_column} * in.depth_blocks]);
            }
            return block + in_block(K.in, sr, sc, 0);
        };
        // At stride 2 every tap pair starts on an even pixel: the odd ones are never read.
        for (unsigned k = 0; k < count; k += S == 2 ? 2 : 1) {
            const std::uint8_t *a = pixel(k), *b = pixel(k + 1);
            std::int16_t *d = pr + 64 * k;
            for (unsigned c = 0; c < 32; ++c) {
                d[2 * c] = a[c * kChanStep];
                d[2 * c + 1] = b[c * kChanStep];
            }
        }
    }

    [[gnu::always_inline]] static inline void run_u8(Origin o, const dwconv_tensor_desc *out,
                                                     const dwconv_tensor_desc *in, const std::uint8_t *weights,
                                                     const std::int32_t *bias_scale, std::uint32_t r) {
        static thread_local std::unique_ptr<Rows> area;
        if (!area) area = std::make_unique<Rows>();
        Rows &w = *area;
        const unsigned oh = round_up(out->height, K.unit_h), ow = round_up(out->width, K.unit_w);
        if (oh == 0 || ow == 0) return;
        const unsigned groups = (out->channels + 31) / 32, count = (ow - 1) * S + FW;
        for (auto &v : w.pairs)
            if (v.size() < 64 * std::size_t{count}) v.resize(64 * std::size_t{count});
        for (unsigned g = 0; g < groups; ++g) {
            const std::uint8_t *taps = weights + std::size_t{g} * FH * G * 128;
            for (unsigned fy = 0; fy < FH; ++fy)
                for (unsigned j = 0; j < NP; ++j)
                    for (unsigned c = 0; c < 32; ++c) {
                        std::int16_t *d = w.wpairs + (fy * NP + j) * 64 + 2 * c;
                        d[0] = static_cast<std::int16_t>(kxn::dwconv_tap(taps, G, fy, 2 * j, c, false));
                        d[1] = 2 * j + 1 < FW
                                   ? static_cast<std::int16_t>(kxn::dwconv_tap(taps, G, fy, 2 * j + 1, c, false))
                                   : std::int16_t{0};
                    }
            Lanes::rows_of(bias_scale + 64 * std::size_t{g}, w.lanes);
            for (long &t : w.tag)
                t = -1;
            for (unsigned y = 0; y < oh; ++y) {
                const std::int16_t *rows[FH];
                for (unsigned fy = 0; fy < FH; ++fy)
                    rows[fy] = w.pairs[ring_slot(w.tag, y * S + fy, [&](unsigned slot, unsigned iy) {
                                    pair_row(w, slot, *in, o, g, iy, count);
                                })].data();
                for (unsigned x0 = 0; x0 < ow; x0 += kStrip) {
                    const unsigned n = std::min(kStrip, ow - x0);
                    const std::int16_t *at[FH];
                    for (unsigned fy = 0; fy < FH; ++fy)
                        at[fy] = rows[fy] + std::size_t{x0} * S * 64;
                    std::uint8_t *dst[kStrip];
                    for (unsigned x = 0; x < n; ++x) {
                        const unsigned ox = x0 + x;
                        dst[x] = static_cast<std::uint8_t *>(const_cast<void *>(block_of(*out, 8, y, ox, g))) +
                                 in_block(In::u8, y, ox, 0);
                    }
                    kxn::dwconv_walk::dwconv_rows_u8(at, w.wpairs, FH, NP, S, n, w.lanes, r, dst);
                }
            }
        }
    }

    // 8-bit crouton codes, 3 x 3: each input row once per channel group as a list of its pixels' addresses
    // (a ring of the filter's rows), the pairs of the multiply-adds formed in the dispatched piece's loads.
    struct Pixels {
        std::vector<const std::uint8_t *> px[FH];
        std::vector<std::uint8_t *> dst;
        long tag[FH];
        alignas(64) std::int32_t wpairs[5 * 32];
        alignas(64) std::int32_t lanes[128];
    };

    // d[k] = the address of pixel k of a row of blocks, k < count, from column `first` of the row's first
    // block: one table entry per block (step entries apart), the row's offset inside the block `at`. Whole
    // blocks take their 8 addresses without a test per pixel.
    template <typename P>
    static void block_pixels(P *d, const void *const *row, std::size_t step, unsigned first, unsigned count,
                             unsigned at) {
        const auto block = [&](unsigned col) { return static_cast<P>(const_cast<void *>(row[col * step])) + at; };
        unsigned k = 0, col = first / 8;
        if (first % 8 != 0) {
            const P b = block(col++);
            for (unsigned j = first % 8; j < 8 && k < count; ++j)
                d[k++] = b + 32 * j;
        }
        for (; k + 8 <= count; k += 8) {
            const P b = block(col++);
            for (unsigned j = 0; j < 8; ++j)
                d[k + j] = b + 32 * j;
        }
        if (k < count) {
            const P b = block(col);
            for (unsigned j = 0; k + j < count; ++j)
                d[k + j] = b + 32 * j;
        }
    }

    // The addresses of input row iy's pixels 0 .. count - 1 from the valid origin, the zero pixel outside
    // the input.
    static void pixel_row(const std::uint8_t **d, const dwconv_tensor_desc &in, Origin o, unsigned g, unsigned iy,
                          unsigned count) {
        alignas(64) static const std::uint8_t zero[32] = {};
        const unsigned inside = iy < in.height ? std::min(count, in.width) : 0;
        if (inside != 0) {
            const unsigned sr = iy + o.ph;
            const void *const *row = in.blocktab + std::size_t{sr / 8} * in.row_blocks + g;
            block_pixels(d, row, in.depth_blocks, o.pw, inside, in_block(In::u8, sr, 0, 0));
        }
        for (unsigned k = inside; k < count; ++k)
            d[k] = zero;
    }

    [[gnu::always_inline]] static inline void run_px(Origin o, const dwconv_tensor_desc *out,
                                                     const dwconv_tensor_desc *in, const std::uint8_t *weights,
                                                     const std::int32_t *bias_scale, std::uint32_t r) {
        static_assert(FH == 3 && FW == 3);
        static thread_local std::unique_ptr<Pixels> area;
        if (!area) area = std::make_unique<Pixels>();
        Pixels &w = *area;
        const unsigned oh = round_up(out->height, K.unit_h), ow = round_up(out->width, K.unit_w);
        if (oh == 0 || ow == 0) return;
        const unsigned groups = (out->channels + 31) / 32, count = (ow - 1) * S + FW;
        for (auto &v : w.px)
            if (v.size() < count) v.resize(count);
        if (w.dst.size() < ow) w.dst.resize(ow);
        // The pairs' taps: (row q, columns 0 and 1) for q < 3, (rows 0 and 1, column 2), (row 2, column 2).
        static constexpr unsigned kA[5][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 2}, {2, 2}};
        static constexpr unsigned kB[5][2] = {{0, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 2}};
        for (unsigned g = 0; g < groups; ++g) {
            const std::uint8_t *taps = weights + std::size_t{g} * FH * G * 128;
            // The nine taps decoded once, each filter row's three from its channels' 4-byte groups.
            std::uint16_t t[FH][FW][32];
            for (unsigned fy = 0; fy < FH; ++fy)
                for (unsigned fx = 0; fx < FW; ++fx)
                    for (unsigned c = 0; c < 32; ++c)
                        t[fy][fx][c] = static_cast<std::uint16_t>(kxn::dwconv_tap(taps, G, fy, fx, c, false));
            for (unsigned q = 0; q < 5; ++q)
                for (unsigned c = 0; c < 32; ++c) {
                    const std::uint16_t a = t[kA[q][0]][kA[q][1]][c], b = q == 4 ? 0 : t[kB[q][0]][kB[q][1]][c];
                    w.wpairs[32 * q + c] = static_cast<std::int32_t>(std::uint32_t{a} | std::uint32_t{b} << 16);
                }
            Lanes::rows_of(bias_scale + 64 * std::size_t{g}, w.lanes);
            for (long &t : w.tag)
                t = -1;
            for (unsigned y = 0; y < oh; ++y) {
                const std::uint8_t *const *rows[FH];
                for (unsigned fy = 0; fy < FH; ++fy)
                    rows[fy] = w.px[ring_slot(w.tag, y * S + fy, [&](unsigned slot, unsigned iy) {
                                    pixel_row(w.px[slot].data(), *in, o, g, iy, count);
                                })].data();
                block_pixels(w.dst.data(), out->blocktab + std::size_t{y / 8} * out->row_blocks + g, out->depth_blocks,
                             0, ow, in_block(In::u8, y, 0, 0));
                kxn::dwconv_walk::dwconv_rows3x3_u8(rows, w.wpairs, S, ow, w.lanes, r, w.dst.data());
            }
        }
    }

    [[gnu::always_inline]] static inline void run(Origin o, const dwconv_tensor_desc *out, const dwconv_tensor_desc *in,
                                                  const std::uint8_t *weights, const std::int32_t *bias_scale,
                                                  std::uint32_t r) {
        // One work area per thread, made on its first call: only the pointer lives in thread-local storage,
        // which every thread of the process reserves on its stack.
        if constexpr (K.in == In::u8) {
            run_px(o, out, in, weights, bias_scale, r);
            return;
        } else if constexpr (!wide) {
            run_u8(o, out, in, weights, bias_scale, r);
            return;
        }
        static thread_local std::unique_ptr<Work> area;
        if (!area) area = std::make_unique<Work>();
        Work &w = *area;
        const unsigned oh = round_up(out->height, K.unit_h), ow = round_up(out->width, K.unit_w);
        const unsigned groups = (out->channels + 31) / 32;
        for (unsigned g = 0; g < groups; ++g) {
            const std::uint8_t *taps = weights + std::size_t{g} * FH * G * 128;
            for (unsigned fy = 0; fy < FH; ++fy)
                for (unsigned fx = 0; fx < FW; ++fx)
                    for (unsigned c = 0; c < 32; ++c)
                        w.taps[fy * FW + fx][c] = static_cast<Lane>(kxn::dwconv_tap(taps, G, fy, fx, c, wide));
            w.q.load(bias_scale + 64 * std::size_t{g});
            for (unsigned y = 0; y < oh; ++y)
                for (unsigned x0 = 0; x0 < ow; x0 += kStrip) {
                    const unsigned n = std::min(kStrip, ow - x0);
                    for (unsigned fy = 0; fy < FH; ++fy)
                        gather(w.line[fy], *in, o, g, y * S + fy, x0 * S, (n - 1) * S + FW);
                    for (unsigned x = 0; x < n; ++x) {
                        std::uint32_t acc[32];
                        for (unsigned c = 0; c < 32; ++c)
                            acc[c] = w.q.bias[c];
                        for (unsigned fy = 0; fy < FH; ++fy)
                            for (unsigned fx = 0; fx < FW; ++fx) {
                                const Lane *a = w.line[fy] + (x * S + fx) * 32;
                                const Lane *t = w.taps[fy * FW + fx];
                                for (unsigned c = 0; c < 32; ++c)
                                    acc[c] += static_cast<std::uint32_t>(std::int32_t{t[c]} * std::int32_t{a[c]});
                            }
                        const unsigned ox = x0 + x;
                        auto *ob = static_cast<OutT *>(const_cast<void *>(block_of(*out, wide ? 4 : 8, y, ox, g)));
                        requant_lanes(ob + in_block(wide ? In::u16 : In::u8, y, ox, 0), wide ? 2 : 1, acc, w.q, r);
                    }
                }
        }
    }
};

} // namespace

#define KXN_DW_ARGS                                                                                                    \
    const kxn::dwconv_tensor_desc *out, const kxn::dwconv_tensor_desc *in, const std::uint8_t *weights,                \
        const std::int32_t *bias_scale, std::uint32_t r

void dwconvbbb3x3t_stride2(KXN_DW_ARGS, std::uint32_t phase) {
    const bool known = phase == 7 || phase == 56 || phase == 63;
    Fast<k3x3s2_u8>::run(origin_u8(known ? phase : 0), out, in, weights, bias_scale, r);
}
void dwconvbbb3x3t_stride2_01(KXN_DW_ARGS) {
    Fast<k3x3s2_u8>::run(origin_u8(7), out, in, weights, bias_scale, r);
}
void dwconvbbb3x3t_stride2_10(KXN_DW_ARGS) {
    Fast<k3x3s2_u8>::run(origin_u8(56), out, in, weights, bias_scale, r);
}
void dwconvbbb3x3t_stride2_11(KXN_DW_ARGS) {
    Fast<k3x3s2_u8>::run(origin_u8(63), out, in, weights, bias_scale, r);
}
void dwconvbbb3x3t_stride1(KXN_DW_ARGS, std::uint32_t phase) {
    Fast<k3x3s1_u8>::run(origin_u8(phase), out, in, weights, bias_scale, r);
}
void dwconvbbb5x5t_stride2_00(KXN_DW_ARGS) {
    Fast<k5x5s2_2x2>::run({0, 0}, out, in, weights, bias_scale, r);
}
void dwconvbbb7x7wt_stride2_00(KXN_DW_ARGS, std::uint32_t /*width*/) {
    Fast<k7x7s2_2x2>::run({0, 0}, out, in, weights, bias_scale, r);
}
void dwconvhbh3x3t_stride2(KXN_DW_ARGS, std::uint32_t phase) {
    Fast<k3x3s2_u16>::run(origin_u16(phase), out, in, weights, bias_scale, r);
}
void dwconvhbh3x3t_stride2_core(KXN_DW_ARGS, std::uint32_t phase) {
    Fast<k3x3s2_u16>::run(origin_u16(phase), out, in, weights, bias_scale, r);
}
void dwconvhbh3x3t_stride1(KXN_DW_ARGS, std::uint32_t phase) {
    Fast<k3x3s1_u16>::run(origin_u16(phase), out, in, weights, bias_scale, r);
}
void dwconvhbh5x5t_stride2(KXN_DW_ARGS, std::uint32_t phase) {
    if (phase == 26 || phase == 31) Fast<k5x5s2_u16>::run(origin_u16(phase), out, in, weights, bias_scale, r);
}
void dwconvhbh5x5t_stride2_22(KXN_DW_ARGS) {
    Fast<k5x5s2_u16>::run(origin_u16(26), out, in, weights, bias_scale, r);
}
void dwconvhbh5x5t_stride2_11(KXN_DW_ARGS) {
    Fast<k5x5s2_u16>::run(origin_u16(31), out, in, weights, bias_scale, r);
}
void dwconvhbh7x7t_stride2_33(KXN_DW_ARGS) {
    Fast<k7x7s2_u16>::run(origin_u16(21), out, in, weights, bias_scale, r);
}
void dwconvhbh2x2t_stride2(KXN_DW_ARGS, std::uint32_t phase) {
    if (phase == 0) Fast<k2x2s2_u16>::run({0, 0}, out, in, weights, bias_scale, r);
}
void dwconvhbh2x2t_stride2_core(KXN_DW_ARGS) {
    Fast<k2x2s2_u16>::run({0, 0}, out, in, weights, bias_scale, r);
}

// 2 rows x 8 columns x 32 channels per step: each output row pair of a block is 512 contiguous bytes, four
// columns' 2 x 2 patches of 128 bytes, gathered channel by channel from the input's rows.
void crouton_cm_to_sm2x2(const kxn::dwconv_tensor_desc *out, const kxn::dwconv_tensor_desc *in, std::uint32_t phase) {
    const Origin o = origin_u8(phase);
    const unsigned rows = round_up(in->height, 2), cols = round_up(in->width, 8), groups = (in->channels + 31) / 32;
    alignas(64) static const std::uint8_t zero[32] = {};
    for (unsigned g = 0; g < groups; ++g)
        for (unsigned h = 0; h < rows; h += 2)
            for (unsigned w0 = 0; w0 < cols; w0 += 8) {
                auto *ob =
                    static_cast<std::uint8_t *>(const_cast<void *>(block_of(*out, 8, h, w0, g))) + ((h >> 1) & 3) * 512;
                for (unsigned w = 0; w < 8; ++w) {
                    const std::uint8_t *src[2];
                    for (unsigned k = 0; k < 2; ++k) {
                        const unsigned hh = h + k, ww = w0 + w;
                        src[k] = hh < in->height && ww < in->width
                                     ? static_cast<const std::uint8_t *>(block_of(*in, 8, hh + o.ph, ww + o.pw, g)) +
                                           in_block(In::u8, hh + o.ph, ww + o.pw, 0)
                                     : zero;
                    }
                    std::uint8_t *d = ob + (w >> 1) * 128 + (w & 1);
                    for (unsigned c = 0; c < 32; ++c) {
                        d[c * 4] = src[0][c];
                        d[c * 4 + 2] = src[1][c];
                    }
                }
            }
}

void weights_dw2full_16(std::uint16_t *dst, const std::uint16_t *src, std::uint32_t h, std::uint32_t w, std::uint32_t i,
                        std::uint32_t c, std::uint16_t fill) {
    for (std::size_t p = 0; p < std::size_t{h} * w; ++p)
        for (std::uint32_t row = 0; row < i; ++row) {
            std::uint16_t *d = dst + (p * i + row) * c;
            const std::uint16_t *s = src + p * c;
            const std::uint32_t lane = row % 32;
            for (std::uint32_t o = 0; o < c; ++o)
                d[o] = (o & 31u) == lane ? s[o] : fill;
        }
}

} // namespace kxn::dwconv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
