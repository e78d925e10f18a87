// The argmax kernels as plain loops the compiler vectorises. Strided axes keep a running maximum and a
// position per lane, the position within a group of positions in the codes' own width, so that the loop
// over lanes stays in narrow elements; depth reductions pack the key above the complemented index so that
// one unsigned maximum compares and breaks ties at once. Built once per dispatch target. The depth kernels of 8-bit
// crouton views and the resize kernel are dispatched (argmax-inl.h); their loops here are the bodies on other targets
// and the element form the resize falls back to. The packed depth arg-max of the detection operators lives there
// only.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "argmax/argmax.h"
#include "argmax/fp16_lanes.h"
#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "kxn/float16.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "argmax/argmax.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::argmax::HWY_NAMESPACE {

namespace {

using kxn::AxisCrouton;
using kxn::AxisOutput;
using kxn::crouton_argminmax_params;

// The order of fp16 values as signed 16-bit keys: IEEE order, both zeros equal, every NaN below -infinity.
inline std::int16_t fp16_key(std::uint16_t h) {
    const auto s = static_cast<std::int16_t>(h);
    const std::int16_t k = static_cast<std::int16_t>(s ^ ((s >> 15) & 0x7FFF));
    const std::int16_t unified = static_cast<std::int16_t>(k + (s < 0 ? 1 : 0));
    return (h & 0x7FFFu) > 0x7C00u ? std::numeric_limits<std::int16_t>::min() : unified;
}
inline bool fp16_nan(std::uint16_t h) {
    return (h & 0x7FFFu) > 0x7C00u;
}
constexpr std::int16_t kLowestKey = static_cast<std::int16_t>(-31743); // fp16_key(0xFBFF): -65504
constexpr std::int16_t kMinusInfKey = static_cast<std::int16_t>(-31744);

// The group scan of the strided kernels over one chunk of at most kChunk lanes: lane j of position k is
// keyof(src[k stride + j]); best starts at `floor` and a key enters only when strictly greater; the
// position within a group of G positions is kept in P.
template <typename K, typename P, std::int64_t G, unsigned kChunk, typename E, typename KeyOf>
inline void group_scan(const E *src, std::int64_t n, unsigned lanes, std::int64_t stride, std::int32_t *dst, K floor,
                       KeyOf keyof) {
    K run[kChunk], gbest[kChunk];
    P gpos[kChunk];
    std::int32_t res[kChunk];
    for (unsigned j = 0; j < lanes; ++j) {
        run[j] = floor;
        res[j] = 0;
    }
    for (std::int64_t base = 0; base < n; base += G) {
        const std::int64_t end = std::min<std::int64_t>(n, base + G);
        for (unsigned j = 0; j < lanes; ++j) {
            gbest[j] = run[j];
            gpos[j] = 0;
        }
        for (std::int64_t k = base; k < end; ++k) {
            const E *row = src + k * stride;
            const P pos = static_cast<P>(k - base);
            for (unsigned j = 0; j < lanes; ++j) {
                const K key = keyof(row[j]);
                const bool gt = key > gbest[j];
                gbest[j] = gt ? key : gbest[j];
                gpos[j] = gt ? pos : gpos[j];
            }
        }
        for (unsigned j = 0; j < lanes; ++j) {
            const bool improved = gbest[j] > run[j];
            res[j] = improved ? static_cast<std::int32_t>(base + gpos[j]) : res[j];
            run[j] = gbest[j];
        }
    }
    std::memcpy(dst, res, lanes * sizeof(std::int32_t));
}

template <typename K, typename P, std::int64_t G, unsigned kChunk, typename E, typename KeyOf>
inline void axis_flat(const E *src, std::int32_t n, std::int32_t lanes, std::int32_t stride, std::int32_t *dst, K floor,
                      KeyOf keyof) {
    for (std::int32_t j0 = 0; j0 < lanes; j0 += static_cast<std::int32_t>(kChunk)) {
        const unsigned l = static_cast<unsigned>(std::min<std::int32_t>(kChunk, lanes - j0));
        group_scan<K, P, G, kChunk>(src + j0, n, l, stride, dst + j0, floor, keyof);
    }
}

// ---- crouton addressing ----

// Channels c0 .. c0 + count - 1 of the column at c (c[3] = c0) into lanes, a depth block boundary split.
template <typename E>
inline void gather_channels(const AxisCrouton &t, std::uint64_t (&c)[4], unsigned count, E *lanes) {
    const std::uint64_t c0 = c[3];
    unsigned i = 0;
    while (i < count) {
        c[3] = c0 + i;
        const E *p = kxn::axis_element<E>(t, c);
        const unsigned in_block = 32 - static_cast<unsigned>((c0 + i + t.pads[3]) % 32);
        const unsigned run = std::min(count - i, in_block);
        constexpr unsigned step = sizeof(E) == 1 ? 1 : 2;
        for (unsigned j = 0; j < run; ++j)
            lanes[i + j] = p[j * step];
        i += run;
    }
    c[3] = c0;
}

template <typename K, typename E, typename KeyOf>
inline void axis_crouton(const AxisOutput &out, const AxisCrouton &in, std::int32_t axis, std::uint32_t b,
                         std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count, K floor,
                         bool second_column, KeyOf keyof) {
    const bool pair = second_column && (axis == 0 || axis == 1) && w + 1 < in.dims[2];
    const unsigned cols = pair ? 2 : 1;
    K best[2][32];
    std::int32_t res[2][32];
    for (unsigned q = 0; q < 2; ++q)
        for (unsigned j = 0; j < 32; ++j) {
            best[q][j] = floor;
            res[q][j] = 0;
        }
    if (axis >= 0 && axis <= 2) {
        const std::uint64_t n = in.dims[axis];
        for (std::uint64_t k = 0; k < n; ++k)
            for (unsigned q = 0; q < cols; ++q) {
                std::uint64_t c[4] = {b, h, w + q, c0};
                c[axis] = k;
                E lanes[32];
                gather_channels<E>(in, c, count, lanes);
                for (unsigned j = 0; j < count; ++j) {
                    const K key = keyof(lanes[j]);
                    const bool gt = key > best[q][j];
                    best[q][j] = gt ? key : best[q][j];
                    res[q][j] = gt ? static_cast<std::int32_t>(k) : res[q][j];
                }
            }
    }
    const std::uint64_t at = ((std::uint64_t(b) * out.dims[1] + h) * out.dims[2] + w) * out.dims[3] + c0;
    std::memcpy(out.data + at, res[0], count * sizeof(std::int32_t));
    if (pair) std::memcpy(out.data + at + out.dims[3], res[1], count * sizeof(std::int32_t));
}

// ---- depth reductions over packed keys ----

// The 32 channel bytes of a crouton column as one vector (the compilers' vector extension, which they lower
// to the target's shuffles and maxima): each byte's key goes above its complemented lane in a 16-bit lane,
// the two halves of the column are folded, and lanes exchanged by xor-ing their numbers until every lane
// holds the largest key.
typedef std::uint8_t V32 __attribute__((vector_size(32)));
typedef std::uint8_t V16b __attribute__((vector_size(16)));
typedef std::uint16_t V16 __attribute__((vector_size(32)));
// These helpers are inlined into their callers: no vector ever crosses a call, whatever the target.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define KXN_XOR_LANES(v, list) __builtin_shufflevector(v, v, list)
#define KXN_L8 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7
#define KXN_L4 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11
#define KXN_L2 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13
#define KXN_L1 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14
inline V16 vmax(V16 a, V16 b) {
    return a > b ? a : b;
}
constexpr V32 kLane = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr V16 kLowTail = {255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240};
constexpr V16 kHighTail = {239, 238, 237, 236, 235, 234, 233, 232, 231, 230, 229, 228, 227, 226, 225, 224};

// The first extreme of the n (1..32) channels of each of the 8 columns of a block row (256 bytes): the
// largest key (the code, or its complement), lanes past n keyed 0 (they come after every real lane, so a tie
// at 0 still goes to a real one), the complemented lane breaking ties. The columns' folded keys are merged pairwise
// into shared vectors, halving each column's lanes at every step, so that the last steps serve all 8 at once.
inline void first_extremes_u8x8(const std::uint8_t *p, unsigned n, std::uint8_t flip, unsigned (&out)[8]) {
    const V32 valid = (V32)(kLane < static_cast<std::uint8_t>(n));
    V16 m[8];
    for (unsigned x = 0; x < 8; ++x) {
        V32 v;
        std::memcpy(&v, p + 32 * x, sizeof v);
        const V32 k = (v ^ flip) & valid;
        const V16b lo = __builtin_shufflevector(k, k, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const V16b hi = __builtin_shufflevector(k, k, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        m[x] =
            vmax(__builtin_convertvector(lo, V16) << 8 | kLowTail, __builtin_convertvector(hi, V16) << 8 | kHighTail);
    }
    V16 a[4], b[2];
    for (unsigned i = 0; i < 4; ++i)
        a[i] = vmax(
            __builtin_shufflevector(m[2 * i], m[2 * i + 1], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
            __builtin_shufflevector(m[2 * i], m[2 * i + 1], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30,
                                    31));
    for (unsigned i = 0; i < 2; ++i)
        b[i] = vmax(
            __builtin_shufflevector(a[2 * i], a[2 * i + 1], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27),
            __builtin_shufflevector(a[2 * i], a[2 * i + 1], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30,
                                    31));
    const V16 c = vmax(__builtin_shufflevector(b[0], b[1], 0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29),
                       __builtin_shufflevector(b[0], b[1], 2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31));
    const V16 d = vmax(__builtin_shufflevector(c, c, 0, 2, 4, 6, 8, 10, 12, 14, 0, 2, 4, 6, 8, 10, 12, 14),
                       __builtin_shufflevector(c, c, 1, 3, 5, 7, 9, 11, 13, 15, 1, 3, 5, 7, 9, 11, 13, 15));
    for (unsigned x = 0; x < 8; ++x)
        out[x] = 255u - (d[x] & 0xFFu);
}
#undef KXN_XOR_LANES

// One batch of an 8-bit crouton view, block by block: with one depth block each column is one vector; with
// more, the columns' best keys (value above the complemented channel) are kept across the depth blocks.
inline void depth_crouton_u8(std::int32_t *out, const crouton_argminmax_params &v, std::uint32_t depth_blocks,
                             bool is_max) {
    const std::uint8_t flip = is_max ? 0 : 0xFF;
    const std::uint32_t dbn = (v.depth + 31) / 32;
    for (std::uint32_t yb = 0; yb * 8 < v.height; ++yb)
        for (std::uint32_t xb = 0; xb * 8 < v.width; ++xb) {
            const unsigned rows = std::min<std::uint32_t>(8, v.height - yb * 8);
            const unsigned cols = std::min<std::uint32_t>(8, v.width - xb * 8);
            void *const *blocks = v.blocktab + std::size_t(yb) * v.row_blocks + std::size_t(xb) * depth_blocks;
            std::int32_t *o = out + std::size_t(yb) * 8 * v.width + xb * 8;
            if (dbn == 1) {
                const auto *blk = static_cast<const std::uint8_t *>(blocks[0]);
                for (unsigned r = 0; r < rows; ++r) {
                    unsigned idx[8];
                    first_extremes_u8x8(blk + kxn::crouton_offset(1, r, 0, 0), v.depth, flip, idx);
                    for (unsigned x = 0; x < cols; ++x)
                        o[std::size_t(r) * v.width + x] = static_cast<std::int32_t>(idx[x]);
                }
                continue;
            }
            std::uint32_t best[64] = {};
            for (std::uint32_t db = 0; db < dbn; ++db) {
                const auto *blk = static_cast<const std::uint8_t *>(blocks[db]);
                const unsigned n = std::min<std::uint32_t>(32, v.depth - db * 32);
                for (unsigned r = 0; r < rows; ++r) {
                    unsigned idx[8];
                    first_extremes_u8x8(blk + kxn::crouton_offset(1, r, 0, 0), n, flip, idx);
                    for (unsigned x = 0; x < cols; ++x) {
                        const std::uint8_t *col = blk + kxn::crouton_offset(1, r, x, 0);
                        const unsigned c = idx[x];
                        // An earlier block keeps a tie: the complemented channel is larger there.
                        const std::uint32_t key =
                            static_cast<std::uint32_t>(col[c] ^ flip) << 24 | (0xFFFFFFu - (db * 32 + c));
                        best[r * 8 + x] = key > best[r * 8 + x] ? key : best[r * 8 + x];
                    }
                }
            }
            for (unsigned r = 0; r < rows; ++r)
                for (unsigned x = 0; x < cols; ++x)
                    o[std::size_t(r) * v.width + x] =
                        static_cast<std::int32_t>(0xFFFFFFu - (best[r * 8 + x] & 0xFFFFFFu));
        }
}

// The first index of the largest 32-bit key (value << 16 | ~index) over 16-bit values; chunks of 65536.
template <typename Val>
inline std::int32_t first_largest_u16(std::int64_t n, std::uint32_t start_value, bool has_start, Val val) {
    std::uint32_t best_value = start_value;
    std::int64_t best = 0;
    for (std::int64_t base = 0; base < n; base += 65536) {
        const std::int64_t len = std::min<std::int64_t>(65536, n - base);
        std::uint32_t m = base == 0 && has_start ? (start_value << 16 | 0xFFFFu) : 0u;
        for (std::int64_t j = 0; j < len; ++j) {
            const std::uint32_t key = val(base + j) << 16 | static_cast<std::uint32_t>(0xFFFF - j);
            m = key > m ? key : m;
        }
        const std::uint32_t value = m >> 16;
        if ((base == 0 && !has_start) || value > best_value) {
            best_value = value;
            best = base + (0xFFFF - (m & 0xFFFFu));
        }
    }
    return static_cast<std::int32_t>(best);
}

inline std::uint32_t biased(std::int16_t k) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(k) + 32768);
}

inline std::uint16_t half_at(const crouton_argminmax_params &v, std::uint32_t y, std::uint32_t x, std::uint32_t c) {
    const auto *blk =
        static_cast<const std::uint16_t *>(v.blocktab[(y / 8) * v.row_blocks + (x / 4) * v.depth_blocks + c / 32]);
    return blk[kxn::crouton_offset(2, y, x, c)];
}

// Per position of a 16-bit crouton view: the first channel of the largest key, 32 channels per block.
template <typename KeyOf>
inline void depth_crouton_u16(std::int32_t *out, const crouton_argminmax_params &v, bool from_channel0, KeyOf keyof) {
    const std::uint32_t dbn = (v.depth + 31) / 32;
    for (std::uint32_t y = 0; y < v.height; ++y)
        for (std::uint32_t x = 0; x < v.width; ++x) {
            std::uint32_t best_value = 0;
            std::uint32_t best = 0;
            for (std::uint32_t db = 0; db < dbn; ++db) {
                const auto *blk = static_cast<const std::uint16_t *>(
                    v.blocktab[(y / 8) * v.row_blocks + (x / 4) * v.depth_blocks + db]);
                const std::uint16_t *unit = blk + kxn::crouton_offset(2, y, x, 0);
                const unsigned n = std::min<std::uint32_t>(32, v.depth - db * 32);
                std::uint32_t m = 0;
                for (unsigned j = 0; j < n; ++j) {
                    const std::uint32_t key = keyof(unit[2 * j]) << 16 | (0xFFFFu - j);
                    m = key > m ? key : m;
                }
                if (db == 0 || (m >> 16) > best_value) {
                    best_value = m >> 16;
                    best = db * 32 + (0xFFFFu - (m & 0xFFFFu));
                }
            }
            // A NaN in channel 0 is held there: nothing is strictly above it.
            if (from_channel0 && fp16_nan(half_at(v, y, x, 0))) best = 0;
            out[std::size_t(y) * v.width + x] = static_cast<std::int32_t>(best);
        }
}

// ---- the interpolation ----

using namespace kxn::fp16_lanes;

// The 16 interpolated values of input column c of one row group, channel by channel, then the first
// channel of the largest value for each of the 16 positions (k, fx).
struct Column16 {
    float v[16][32]; // [k * 4 + fx][channel]
};

inline void interpolate_column(const crouton_argminmax_params &in, std::uint32_t r0, std::uint32_t r1, std::uint32_t c0,
                               std::uint32_t c1, unsigned lanes, Column16 &col) {
    float L[2][32], R[2][32];
    const std::uint32_t rows[2] = {r0, r1};
    for (unsigned q = 0; q < 2; ++q) {
        const auto unit = [&](std::uint32_t x) {
            const auto *blk = static_cast<const std::uint16_t *>(
                in.blocktab[(rows[q] / 8) * in.row_blocks + (x / 4) * in.depth_blocks]);
            return blk + kxn::crouton_offset(2, rows[q], x, 0);
        };
        const std::uint16_t *l = unit(c0), *r = unit(c1);
        for (unsigned ch = 0; ch < lanes; ++ch) {
            L[q][ch] = load16(l[2 * ch]);
            R[q][ch] = load16(r[2 * ch]);
        }
    }
    float H[2][4][32];
    for (unsigned q = 0; q < 2; ++q)
        for (unsigned ch = 0; ch < lanes; ++ch) {
            const float left = L[q][ch];
            const float diff = add16(R[q][ch], -left);
            H[q][0][ch] = add16(left, 0.0f * diff);
            H[q][1][ch] = add16(left, mul16(0.25f, diff));
            H[q][2][ch] = add16(left, mul16(0.5f, diff));
            H[q][3][ch] = add16(left, mul075(diff));
        }
    for (unsigned fx = 0; fx < 4; ++fx)
        for (unsigned ch = 0; ch < lanes; ++ch) {
            const float t = H[0][fx][ch], u = H[1][fx][ch];
            col.v[0 * 4 + fx][ch] = t;
            col.v[1 * 4 + fx][ch] = add16(mul075(t), mul16(0.25f, u));
            col.v[2 * 4 + fx][ch] = mul16(0.5f, add16(t, u));
            col.v[3 * 4 + fx][ch] = add16(mul16(0.25f, t), mul075(u));
        }
}

// The order key of a float that holds an fp16 value (its low 13 bits are zero): IEEE order, zeros equal,
// NaN lowest, with the complemented channel below it.
inline std::uint32_t value_key(float f, unsigned ch) {
    const std::uint32_t u = bits(f);
    const std::int32_t s = static_cast<std::int32_t>(u);
    std::int32_t k = s ^ ((s >> 31) & 0x7FFFFFFF);
    k += static_cast<std::int32_t>(u >> 31);
    const std::uint32_t v = static_cast<std::uint32_t>((k >> 13) + (1 << 18)) & 0x7FFFFu;
    const std::uint32_t nan = mask((u & 0x7FFFFFFFu) > 0x7F800000u);
    return (v << 5 | (31u - ch)) & ~nan;
}

} // namespace

namespace loops {

void vexa_argminmax_depth_dLE32_crouton_b(std::int32_t *out, const crouton_argminmax_params *params,
                                          std::int32_t /*block_rows*/, std::int32_t is_max) {
    depth_crouton_u8(out, *params, 1, is_max != 0);
}
void vexa_argminmax_depth_crouton_b(std::int32_t *out, const crouton_argminmax_params *params, std::int32_t block_rows,
                                    std::int32_t is_max) {
    if (params->depth <= 32) {
        vexa_argminmax_depth_dLE32_crouton_b(out, params, block_rows, is_max);
        return;
    }
    depth_crouton_u8(out, *params, params->depth_blocks, is_max != 0);
}

void resize_argmax_column(const crouton_argminmax_params &in, std::uint32_t r0, std::uint32_t r1, std::uint32_t c0,
                          std::int32_t (&idx)[16]) {
    const unsigned d = std::min<std::uint32_t>(in.depth, 32);
    const unsigned lanes = (d + 7) & ~7u;
    const std::uint32_t c1 = c0 + 1 < in.width ? c0 + 1 : in.width - 1;
    Column16 col;
    interpolate_column(in, r0, r1, c0, c1, lanes, col);
    for (unsigned p = 0; p < 16; ++p) {
        std::uint32_t m = 0;
        for (unsigned ch = 0; ch < lanes; ++ch) {
            const std::uint32_t key = ch < d ? value_key(col.v[p][ch], ch) : 0u;
            m = key > m ? key : m;
        }
        // A NaN in channel 0 holds: nothing is strictly above it.
        const bool nan0 = col.v[p][0] != col.v[p][0];
        idx[p] = nan0 ? 0 : static_cast<std::int32_t>(31u - (m & 31u));
    }
}

void argmax_resize_bilinear_depth_fp16_vexa(const crouton_argminmax_params *out_params, std::int32_t *out,
                                            const crouton_argminmax_params *in_params, const std::int32_t *flags,
                                            std::int32_t first_row) {
    const crouton_argminmax_params &in = *in_params;
    kxn::resize_argmax_walk(
        *out_params, out, in, flags, first_row,
        [&](std::uint32_t r0, std::uint32_t r1, std::uint32_t x0, std::uint32_t cols, std::int32_t(&res)[4][32]) {
            for (std::uint32_t cx = 0; cx < (cols + 3) / 4; ++cx) {
                std::int32_t idx[16];
                resize_argmax_column(in, r0, r1, x0 / 4 + cx, idx);
                for (unsigned p = 0; p < 16; ++p)
                    res[p / 4][cx * 4 + p % 4] = idx[p];
            }
        });
}

} // namespace loops

void vexa_argminmax_axis_flat_b(const std::uint8_t *src, std::int32_t n, std::int32_t lanes, std::int32_t stride,
                                std::int32_t *dst, std::int32_t is_max) {
    const std::uint8_t x = is_max ? 0 : 0xFF;
    axis_flat<std::uint8_t, std::uint8_t, 256, 256>(src, n, lanes, stride, dst, std::uint8_t{0},
                                                    [x](std::uint8_t v) { return static_cast<std::uint8_t>(v ^ x); });
}
void vexa_argminmax_axis_flat_h(const std::uint16_t *src, std::int32_t n, std::int32_t lanes, std::int32_t stride,
                                std::int32_t *dst, std::int32_t is_max) {
    const std::uint16_t x = is_max ? 0 : 0xFFFF;
    axis_flat<std::uint16_t, std::uint16_t, 65536, 128>(
        src, n, lanes, stride, dst, std::uint16_t{0},
        [x](std::uint16_t v) { return static_cast<std::uint16_t>(v ^ x); });
}
void argminmax_axis_flat_fp16_vexa(const std::uint16_t *src, std::int32_t n, std::int32_t lanes, std::int32_t stride,
                                   std::int32_t *dst, std::int32_t is_max) {
    const std::uint16_t x = is_max ? 0 : 0x8000;
    axis_flat<std::int16_t, std::uint16_t, 65536, 128>(src, n, lanes, stride, dst, kLowestKey, [x](std::uint16_t v) {
        return fp16_key(static_cast<std::uint16_t>(v ^ x));
    });
}

void vexa_argminmax_axis_crouton_b(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                                   std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count,
                                   std::int32_t is_max) {
    const std::uint8_t x = is_max ? 0 : 0xFF;
    axis_crouton<std::uint8_t, std::uint8_t>(*out, *in, axis, b, h, w, c0, count, std::uint8_t{0}, false,
                                             [x](std::uint8_t v) { return static_cast<std::uint8_t>(v ^ x); });
}
void vexa_argminmax_axis_crouton_h(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                                   std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count,
                                   std::int32_t is_max) {
    const std::uint16_t x = is_max ? 0 : 0xFFFF;
    axis_crouton<std::uint16_t, std::uint16_t>(*out, *in, axis, b, h, w, c0, count, std::uint16_t{0}, true,
                                               [x](std::uint16_t v) { return static_cast<std::uint16_t>(v ^ x); });
}
void argmax_axis_crouton_fp16_vexa(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                                   std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count) {
    axis_crouton<std::int16_t, std::uint16_t>(*out, *in, axis, b, h, w, c0, count, kLowestKey, true,
                                              [](std::uint16_t v) { return fp16_key(v); });
}
void argmin_axis_crouton_fp16_vexa(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                                   std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count) {
    axis_crouton<std::int16_t, std::uint16_t>(*out, *in, axis, b, h, w, c0, count, kLowestKey, true,
                                              [](std::uint16_t v) { return fp16_key(v ^ 0x8000u); });
}

void vexa_argminmax_depth_short_b(void *const *out_blocks, void *const *in_blocks, std::int32_t d, std::int32_t nblocks,
                                  std::int32_t is_max) {
    const std::uint8_t flip = is_max ? 0 : 0xFF;
    const unsigned n = static_cast<unsigned>(std::clamp(d, 0, 32));
    for (std::int32_t k = 0; k < nblocks; ++k) {
        const auto *in = static_cast<const std::uint8_t *>(in_blocks[k]);
        std::uint8_t o[2048] = {};
        for (unsigned r = 0; n != 0 && r < 8; ++r) {
            unsigned idx[8];
            first_extremes_u8x8(in + kxn::crouton_offset(1, r, 0, 0), n, flip, idx);
            for (unsigned x = 0; x < 8; ++x)
                o[kxn::crouton_offset(1, r, x, 0)] = static_cast<std::uint8_t>(idx[x]);
        }
        std::memcpy(out_blocks[k], o, sizeof o);
    }
}

void vexa_argminmax_depth_flat_h(std::int32_t *out, const std::uint16_t *in, std::int32_t is_max, std::int32_t b,
                                 std::int32_t h, std::int32_t w, std::int32_t d) {
    const std::int64_t rows = std::int64_t(b) * h * w;
    const std::uint32_t x = is_max ? 0 : 0xFFFF;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint16_t *row = in + r * d;
        out[r] = first_largest_u16(d, 0, false, [&](std::int64_t j) { return std::uint32_t{row[j]} ^ x; });
    }
}

void vexa_argminmax_depth_crouton_h(std::int32_t *out, const crouton_argminmax_params *params, std::int32_t is_max) {
    const std::uint32_t x = is_max ? 0 : 0xFFFF;
    depth_crouton_u16(out, *params, false, [x](std::uint16_t v) { return std::uint32_t{v} ^ x; });
}

void argmax_depth_flat_fp16_vexa(std::int32_t *out, const std::uint16_t *in, std::int32_t b, std::int32_t h,
                                 std::int32_t w, std::int32_t d) {
    const std::int64_t rows = std::int64_t(b) * h * w;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint16_t *row = in + r * d;
        out[r] =
            first_largest_u16(d, biased(kMinusInfKey), true, [&](std::int64_t j) { return biased(fp16_key(row[j])); });
    }
}
void argmin_depth_flat_fp16_vexa(std::int32_t *out, const std::uint16_t *in, std::int32_t b, std::int32_t h,
                                 std::int32_t w, std::int32_t d) {
    const std::int64_t rows = std::int64_t(b) * h * w;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint16_t *row = in + r * d;
        out[r] = first_largest_u16(d, biased(kMinusInfKey), true,
                                   [&](std::int64_t j) { return biased(fp16_key(row[j] ^ 0x8000u)); });
    }
}
void argminmax_depth2_flat_fp16_vexa(std::int32_t *out, const std::uint16_t *in, std::int32_t rows,
                                     std::int32_t is_max) {
    const std::uint16_t x = is_max ? 0 : 0x8000;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint16_t a = in[2 * r] ^ x, c = in[2 * r + 1] ^ x;
        out[r] = !fp16_nan(a) && fp16_key(c) > fp16_key(a) ? 1 : 0;
    }
}

#define KXN_FP16_DEPTH_CROUTON(name, flipbits)                                                                         \
    void name(std::int32_t *out, const crouton_argminmax_params *params) {                                             \
        depth_crouton_u16(out, *params, true,                                                                          \
                          [](std::uint16_t v) { return biased(fp16_key(static_cast<std::uint16_t>(v ^ flipbits))); }); \
    }
KXN_FP16_DEPTH_CROUTON(argmax_depth32_crouton_fp16_vexa, 0u)
KXN_FP16_DEPTH_CROUTON(argmin_depth32_crouton_fp16_vexa, 0x8000u)
KXN_FP16_DEPTH_CROUTON(argmax_depth_crouton_fp16_vexa, 0u)
KXN_FP16_DEPTH_CROUTON(argmin_depth_crouton_fp16_vexa, 0x8000u)
#undef KXN_FP16_DEPTH_CROUTON

} // namespace kxn::argmax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
