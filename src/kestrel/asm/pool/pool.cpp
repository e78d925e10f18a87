// The max-pooling kernels: one walk serves every named kernel, each a fixed window, stride and phase of it.
// Per output row and group of up to 32 output columns, the vertical maxima of the window's rows are formed
// over whole block rows (256 contiguous bytes each, so the loops run over long contiguous spans), then the
// horizontal maxima over the buffered columns, 32 channels per step; the group's maxima are requantized in
// one call of the requantize kernel and stored column by column into the output blocks.
//
// fp16 values are compared as 16-bit keys that order them by the maximum rule: a key is the value's bits
// with the sign bit set for positive values and all bits inverted for negative ones (so -0 sorts just
// below +0), and 0 for a NaN, below the key of -infinity that every window starts from.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "common/requant.h"
#include "dispatch/dispatch.h"
#include "pool/pool.h"
#include "pool/pool_columns.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pool/pool.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u64 = std::uint64_t;

enum class Kind { u8, u16, f16 };

template <Kind K> struct Traits;
template <> struct Traits<Kind::u8> {
    using T = u8;
    static constexpr unsigned BW = 8;
    static constexpr T lowest = 0;
};
template <> struct Traits<Kind::u16> {
    using T = u16;
    static constexpr unsigned BW = 4;
    static constexpr T lowest = 0;
};
template <> struct Traits<Kind::f16> {
    using T = u16;
    static constexpr unsigned BW = 4;
    static constexpr T lowest = 0x03FF; // the key of -infinity
};

// Branch-free, so that the loops over it vectorise: the sign bit spread over the word flips the rest.
inline u16 f16_key(u16 b) {
    const u16 flip = static_cast<u16>(static_cast<std::int16_t>(b) >> 15) | u16{0x8000};
    const u16 keep = (b & 0x7FFFu) > 0x7C00u ? u16{0} : u16{0xFFFF};
    return static_cast<u16>((b ^ flip) & keep);
}
inline u16 f16_from_key(u16 k) {
    k = std::max<u16>(k, Traits<Kind::f16>::lowest);
    return (k & 0x8000u) ? static_cast<u16>(k & 0x7FFFu) : static_cast<u16>(~k);
}

// Columns the row buffer holds; rows of 32 channels.
constexpr unsigned kCap = 256;
constexpr unsigned kLanes = 32;
constexpr unsigned kGroup = 32;

// ph, pw: the input's start phase; oy: the row of the output's first block row that holds its first valid
// row (a band that a split cut inside a block row), so that output row y is stored at block row y + oy.
struct Geometry {
    std::uint32_t wh, ww, sh, sw, ph, pw, oy;
};
struct Requant {
    bool on;
    std::uint32_t scale_word, offset_word;
};

template <typename T> inline void vmax(T *__restrict dst, const T *__restrict src, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        dst[i] = std::max(dst[i], src[i]);
}
inline void vmax_key(u16 *__restrict dst, const u16 *__restrict src, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        dst[i] = std::max(dst[i], f16_key(src[i]));
}

// The maximum of count (at least 1) columns of 32 channels into acc, which the first pass overwrites. acc is
// first stored as a maximum of two columns where there are two, a store as wide as the loads that follow.
template <typename T>
[[gnu::always_inline]] inline void column_max(T *__restrict acc, const T *__restrict col, u64 count, bool first) {
    u64 c = 0;
    if (first) {
        if (count == 1) {
            std::memcpy(acc, col, kLanes * sizeof(T));
            return;
        }
        for (unsigned e = 0; e < kLanes; ++e)
            acc[e] = std::max(col[e], col[kLanes + e]);
        c = 2;
    }
    for (; c < count; ++c)
        vmax(acc, col + c * kLanes, kLanes);
}

// Words of scale exactly 1 (mant << (lsh + 1) = 2^16, no right shift, lsh small enough that the scaled
// difference never saturates) requantize a code x to x - in_offset + o clamped to the code range, o being
// the 8-bit offset term: a shift by k, which may be taken within [-255, 255] without changing a code.
struct UnitShift {
    bool on;
    std::int16_t k;
};
inline UnitShift unit_shift(const Requant &q) {
    if (!q.on) return {false, 0};
    const kxn::requant_detail::Parms p = kxn::requant_detail::decode(q.scale_word, q.offset_word, false);
    if (p.rsh != 0 || p.lsh > 6 || (std::int64_t{p.mant} << (p.lsh + 1)) != 65536) return {false, 0};
    const int k = kxn::requant_detail::offset_term_u8(p) - p.in_offset;
    return {true, static_cast<std::int16_t>(std::clamp(k, -255, 255))};
}

// Output columns x .. x + n - 1 of one 8-bit output row from vals, requantized (or copied) straight into
// each output block's row: one call per run of columns that share a block.
inline void store_u8(const kxn::crouton_desc &out, u64 db, u64 y, u64 x0, u64 n, const u8 *__restrict vals,
                     const Requant &q, UnitShift us) {
    const u64 orow = (y / 8) * out.row_blocks + db;
    const auto row = static_cast<std::uint32_t>(y);
    for (u64 x = 0; x < n;) {
        const u64 X = x0 + x, run = std::min<u64>(n - x, 8 - X % 8);
        u8 *__restrict dst = static_cast<u8 *>(out.blocktab[orow + (X / 8) * out.depth_blocks]) +
                             kxn::crouton_offset(1, row, static_cast<std::uint32_t>(X), 0);
        const u8 *v = vals + x * kLanes;
        const auto bytes = static_cast<std::uint32_t>(run * kLanes);
        if (us.on)
            for (unsigned e = 0; e < bytes; ++e)
                dst[e] = static_cast<u8>(std::clamp<std::int16_t>(static_cast<std::int16_t>(v[e] + us.k), 0, 255));
        else if (q.on)
            kxn::requantize_flat_u8(dst, v, bytes, q.scale_word, q.offset_word);
        else
            for (u64 c = 0; c < run; ++c) // column by column: a fixed-size copy the compiler keeps in registers
                std::memcpy(dst + c * kLanes, v + c * kLanes, kLanes);
        x += run;
    }
}

// A 16-bit block row read as 32-bit words: word p * 32 + ch holds channel ch of column pair p, the even
// column in the low half.
using word_alias = std::uint32_t __attribute__((may_alias));

// f16_from_key on a key in the low half of a word.
inline std::uint32_t from_key_word(std::uint32_t k) {
    k = std::max<std::uint32_t>(k, Traits<Kind::f16>::lowest);
    const std::uint32_t m = (((k & 0x8000u) >> 15) - 1u) & 0xFFFFu; // 0 for a key of a positive value
    return (k ^ m) & (m | 0x7FFFu);
}

// fp16 windows of width 2 or 3 at horizontal stride 2 with the input's column pairs aligned: output column
// x takes both halves of input pair p0 + x (and the even half of the next pair), and each output pair goes
// out as one word per channel, so the pairs are never separated. Columns x0 .. x0 + n - 1 (x0 even) of
// output row y from the buffered key rows.
inline void pairs_s2_f16(const kxn::crouton_desc &out, u64 db, u64 y, u64 x0, u64 n, const u16 *keys, u64 p0,
                         bool three) {
    const auto *w = reinterpret_cast<const word_alias *>(keys) + p0 * kLanes;
    const u64 orow = (y / 8) * out.row_blocks + db;
    const auto row = static_cast<std::uint32_t>(y);
    const auto col = [three](const word_alias *a, unsigned ch) {
        const std::uint32_t v = a[ch];
        std::uint32_t m = std::max(v & 0xFFFFu, v >> 16);
        if (three) m = std::max(m, a[kLanes + ch] & 0xFFFFu);
        return from_key_word(m);
    };
    for (u64 x = 0; x < n; x += 2, w += 2 * kLanes) {
        const u64 X = x0 + x;
        u16 *blk = static_cast<u16 *>(out.blocktab[orow + (X / 4) * out.depth_blocks]) +
                   kxn::crouton_run_offset(2, row, static_cast<std::uint32_t>(X));
        if (x + 1 < n) {
            auto *d = reinterpret_cast<word_alias *>(blk);
            for (unsigned ch = 0; ch < kLanes; ++ch)
                d[ch] = col(w, ch) | col(w + kLanes, ch) << 16;
        } else {
            for (unsigned ch = 0; ch < kLanes; ++ch)
                blk[2 * ch] = static_cast<u16>(col(w, ch));
        }
    }
}

template <Kind K>
[[gnu::always_inline]] inline void pool_blocks(const kxn::crouton_desc &out, const kxn::crouton_desc &in,
                                               const Geometry &g, const Requant &q, u64 n_db) {
    using Tr = Traits<K>;
    using T = typename Tr::T;
    constexpr unsigned BW = Tr::BW;
    constexpr unsigned L = kxn::crouton_row_pitch(sizeof(T));
    alignas(128) T rowbuf[kCap * kLanes];
    alignas(128) T colbuf[K == Kind::u8 ? 1 : kCap * kLanes];
    alignas(128) T outbuf[kGroup * kLanes];
    if (g.wh == 0 || g.ww == 0) return;
    const u64 in_w = in.width, in_h = in.height, out_w = out.width, out_h = out.height;
    const u64 J = std::min<u64>(g.ww, kCap / 2);
    const u64 room = kCap - 2 * BW - J;
    const u64 n_max = g.sw == 0 ? kGroup : std::min<u64>(kGroup, room / g.sw + 1);
    [[maybe_unused]] const UnitShift us = K == Kind::u8 ? unit_shift(q) : UnitShift{false, 0};
    for (u64 db = 0; db < n_db; ++db) {
        for (u64 y = 0; y < out_h; ++y) {
            for (u64 x0 = 0; x0 < out_w; x0 += n_max) {
                const u64 n = std::min<u64>(n_max, out_w - x0);
                // fp16 stride 2 over whole column pairs, every column of the group inside the input.
                [[maybe_unused]] const bool pairs_fit = K == Kind::f16 && g.sw == 2 && g.pw == 0 &&
                                                        (g.ww == 2 || g.ww == 3) && x0 % 2 == 0 &&
                                                        (x0 + n - 1) * 2 + g.ww <= in_w;
                bool stored = false;
                for (u64 j0 = 0; j0 < g.ww; j0 += J) {
                    const u64 jn = std::min<u64>(J, g.ww - j0);
                    const u64 c_lo = x0 * g.sw + j0;
                    // Nothing of the window inside the input: the first pass leaves every column at the lowest
                    // value, later passes leave the maxima as they are.
                    const auto nothing_inside = [&] {
                        if (j0 == 0) std::fill(outbuf, outbuf + n * kLanes, Tr::lowest);
                    };
                    if (c_lo >= in_w) {
                        nothing_inside();
                        break;
                    }
                    const u64 c_hi = std::min<u64>((x0 + n - 1) * g.sw + j0 + jn, in_w);
                    const u64 b_lo = (c_lo + g.pw) / BW, b_hi = (c_hi - 1 + g.pw) / BW;
                    const unsigned span = static_cast<unsigned>((b_hi - b_lo + 1) * L);
                    // Vertical maxima over the window's rows inside the input, each block row's buffer first
                    // stored as the maximum of two rows where there are two.
                    const u64 r0 = y * g.sh, rows = r0 < in_h ? std::min<u64>(g.wh, in_h - r0) : 0;
                    for (u64 b = b_lo; rows != 0 && b <= b_hi; ++b) {
                        const auto src = [&](u64 i) {
                            const u64 pr = r0 + i + g.ph;
                            const u64 k = (pr / 8) * in.row_blocks + db + b * in.depth_blocks;
                            return static_cast<const T *>(in.blocktab[k]) +
                                   kxn::crouton_offset(sizeof(T), static_cast<std::uint32_t>(pr), 0, 0);
                        };
                        T *dst = rowbuf + (b - b_lo) * L;
                        if constexpr (K == Kind::f16) {
                            if (rows == 1) {
                                const u16 *a0 = src(0);
                                for (unsigned e = 0; e < L; ++e)
                                    dst[e] = f16_key(a0[e]);
                            } else {
                                const u16 *a0 = src(0), *a1 = src(1);
                                for (unsigned e = 0; e < L; ++e)
                                    dst[e] = std::max(f16_key(a0[e]), f16_key(a1[e]));
                            }
                            for (u64 i = 2; i < rows; ++i)
                                vmax_key(dst, src(i), L);
                        } else {
                            if (rows == 1) {
                                std::memcpy(dst, src(0), L * sizeof(T));
                            } else {
                                const T *a0 = src(0), *a1 = src(1);
                                for (unsigned e = 0; e < L; ++e)
                                    dst[e] = std::max(a0[e], a1[e]);
                            }
                            for (u64 i = 2; i < rows; ++i)
                                vmax(dst, src(i), L);
                        }
                    }
                    if (rows == 0) { // the window lies below the input
                        nothing_inside();
                        break;
                    }
                    if constexpr (K == Kind::f16) {
                        if (pairs_fit) {
                            pairs_s2_f16(out, db, y + g.oy, x0, n, rowbuf, x0 - b_lo * 2, g.ww == 3);
                            stored = true;
                            break;
                        }
                    }
                    // Columns of 32 channels: the 16-bit column pairs separated.
                    const T *cols = rowbuf;
                    if constexpr (K != Kind::u8) {
                        kxn::pool_columns::split_pairs(colbuf, rowbuf, span);
                        cols = colbuf;
                    }
                    const u64 base = b_lo * BW - g.pw; // the valid column of buffer column 0 (may wrap)
                    for (u64 x = 0; x < n; ++x) {
                        T *acc = outbuf + x * kLanes;
                        const u64 c0 = (x0 + x) * g.sw + j0, c_end = std::min<u64>(c0 + jn, in_w);
                        if (c0 < c_end)
                            column_max(acc, cols + (c0 - base) * kLanes, c_end - c0, j0 == 0);
                        else if (j0 == 0)
                            std::fill(acc, acc + kLanes, Tr::lowest);
                    }
                }
                if (stored) continue;
                const std::uint32_t count = static_cast<std::uint32_t>(n * kLanes);
                if constexpr (K == Kind::u8) {
                    store_u8(out, db, y + g.oy, x0, n, outbuf, q, us);
                    continue;
                } else if constexpr (K == Kind::u16) {
                    if (q.on) kxn::requantize_flat_u16(outbuf, outbuf, 2 * count, q.scale_word, q.offset_word);
                } else {
                    for (unsigned e = 0; e < count; ++e)
                        outbuf[e] = f16_from_key(outbuf[e]);
                }
                kxn::pool_columns::store_columns<T, BW>(out, db, y + g.oy, x0, n, outbuf);
            }
        }
    }
}

// Stride-2 windows 2 or 3 columns wide that start at a block's first column, every window inside the input:
// each output row's group of outputs of a depth block comes from a dispatched row piece, which reads the
// window's block rows straight from the input blocks. 8-bit: groups of up to 32 outputs, output rows the
// outer loop, so that the rows a band of outputs reads are read for all depth blocks while they are near.
constexpr std::uint32_t kS2Rows = 16;
constexpr u64 kS2Group = 32;

bool s2_fits(const kxn::crouton_desc &out, const kxn::crouton_desc &in, const Geometry &g) {
    if (g.sw != 2 || (g.ww != 2 && g.ww != 3) || g.pw != 0 || g.wh == 0 || g.wh > kS2Rows || g.sh == 0 ||
        out.width == 0 || out.height == 0)
        return false;
    return (u64{out.width} - 1) * 2 + g.ww <= in.width && (u64{out.height} - 1) * g.sh + g.wh <= in.height;
}

// The block rows of window rows i0 .. wh - 1 of output row y that a stride-2 group reads, from input block
// column b0 on (rows[i * blocks + b]), and the output row's blocks from output block column x0 / BW on.
template <typename T, unsigned BW>
inline void s2_rows(const T **rows, const kxn::crouton_desc &in, const Geometry &g, u64 y, u64 db, u64 b0, u64 blocks,
                    u64 i0) {
    for (u64 i = i0; i < g.wh; ++i) {
        const u64 pr = y * g.sh + i + g.ph, base = (pr / 8) * in.row_blocks + db;
        const unsigned roff = kxn::crouton_offset(sizeof(T), static_cast<std::uint32_t>(pr), 0, 0);
        for (u64 b = 0; b < blocks; ++b)
            rows[i * blocks + b] = static_cast<const T *>(in.blocktab[base + (b0 + b) * in.depth_blocks]) + roff;
    }
}
template <typename T, unsigned BW> inline T *s2_out(const kxn::crouton_desc &out, u64 y, u64 db, u64 x0, u64 j) {
    return static_cast<T *>(out.blocktab[(y / 8) * out.row_blocks + db + (x0 / BW + j) * out.depth_blocks]) +
           kxn::crouton_offset(sizeof(T), static_cast<std::uint32_t>(y), 0, 0);
}

[[gnu::always_inline]] inline void pool_s2(const kxn::crouton_desc &out, const kxn::crouton_desc &in, const Geometry &g,
                                           const Requant &q, u64 n_db) {
    constexpr unsigned BW = 8, L = kxn::crouton_row_pitch(1); // columns of a block, bytes of a block row
    alignas(64) u8 vals[kS2Group * kLanes];
    const u8 *rows[kS2Rows * (2 * kS2Group / BW + 1)];
    u8 *outs[kS2Group / BW];
    const UnitShift us = unit_shift(q);
    // Words other than a unit shift requantize the maxima from a buffer laid out as output blocks.
    const bool direct = us.on || !q.on;
    for (u64 y = 0; y < out.height; ++y)
        for (u64 db = 0; db < n_db; ++db)
            for (u64 x0 = 0; x0 < out.width; x0 += kS2Group) {
                const u64 n = std::min<u64>(kS2Group, out.width - x0);
                const u64 b0 = 2 * x0 / BW, blocks = (2 * (n - 1) + g.ww + BW - 1) / BW;
                s2_rows<u8, BW>(rows, in, g, y, db, b0, blocks, 0);
                for (u64 j = 0; j * BW < n; ++j)
                    outs[j] = direct ? s2_out<u8, BW>(out, y + g.oy, db, x0, j) : vals + j * L;
                kxn::maxpool_row_s2_u8(outs, rows, static_cast<std::uint32_t>(blocks), g.wh, g.ww,
                                       static_cast<std::uint32_t>(n), us.on ? us.k : 0);
                if (!direct) store_u8(out, db, y + g.oy, x0, n, vals, q, UnitShift{false, 0});
            }
}

// fp16: each depth block and group of up to 64 outputs walks its output rows top to bottom. Where a window's
// first row is the one above's last (vertical stride wh - 1), the piece takes that row's keys from the
// previous output row instead of forming them again.
constexpr u64 kS2GroupF16 = 64;

[[gnu::always_inline]] inline void pool_s2_f16(const kxn::crouton_desc &out, const kxn::crouton_desc &in,
                                               const Geometry &g, u64 n_db) {
    constexpr unsigned BW = 4, L = kxn::crouton_row_pitch(2); // columns of a block, elements of a block row
    constexpr u64 kBlocks = 2 * kS2GroupF16 / BW + 1;
    alignas(64) u16 keys[kBlocks * L];
    const u16 *rows[kS2Rows * kBlocks];
    u16 *outs[kS2GroupF16 / BW];
    const bool share = u64{g.sh} + 1 == g.wh;
    for (u64 db = 0; db < n_db; ++db)
        for (u64 x0 = 0; x0 < out.width; x0 += kS2GroupF16) {
            const u64 n = std::min<u64>(kS2GroupF16, out.width - x0);
            const u64 b0 = 2 * x0 / BW, blocks = (2 * (n - 1) + g.ww + BW - 1) / BW;
            for (u64 y = 0; y < out.height; ++y) {
                s2_rows<u16, BW>(rows, in, g, y, db, b0, blocks, share && y > 0 ? 1 : 0);
                for (u64 j = 0; j * BW < n; ++j)
                    outs[j] = s2_out<u16, BW>(out, y + g.oy, db, x0, j);
                kxn::maxpool_row_s2_f16(outs, rows, static_cast<std::uint32_t>(blocks), g.wh, g.ww,
                                        static_cast<std::uint32_t>(n), share && y > 0 ? keys : nullptr,
                                        share ? keys : nullptr);
            }
        }
}

u64 all_blocks(const kxn::crouton_desc *out) {
    return (u64{out->depth} + 31) / 32;
}
constexpr Geometry g8(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw, std::uint32_t phase) {
    return {wh, ww, sh, sw, (phase / 8) % 8, phase % 8, 0};
}
constexpr Geometry g16(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw, std::uint32_t phase) {
    return {wh, ww, sh, sw, (phase / 4) % 8, phase % 4, 0};
}
// The fp16 start offset's row and column.
Geometry gstart(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw, std::uint32_t start) {
    const std::uint32_t idx = (start / 2) % 1024, rem = idx % 128;
    return {wh, ww, sh, sw, idx / 128, ((rem / 64) & 1) * 2 + (rem & 1), 0};
}

// The walk, built once per dispatch target (integer arithmetic only, so all give the same codes).
void b(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, Requant q, u64 n) {
    if (s2_fits(*o, *i, g))
        pool_s2(*o, *i, g, q, n);
    else
        pool_blocks<Kind::u8>(*o, *i, g, q, n);
}
void h(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, Requant q, u64 n) {
    pool_blocks<Kind::u16>(*o, *i, g, q, n);
}
void f(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, u64 n) {
    if (s2_fits(*o, *i, g))
        pool_s2_f16(*o, *i, g, n);
    else
        pool_blocks<Kind::f16>(*o, *i, g, Requant{false, 0, 0}, n);
}
constexpr Requant none{false, 0, 0};

} // namespace

void maxpool_b_general(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                       std::uint32_t /*block_height*/, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh,
                       std::uint32_t sw, std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t phase,
                       void * /*scratch*/) {
    b(out_view, in_view, g8(wh, ww, sh, sw, phase), {true, scale_word, offset_word}, all_blocks(out_view));
}
void maxpool_h_general(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                       std::uint32_t /*block_height*/, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh,
                       std::uint32_t sw, std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t phase,
                       void * /*scratch*/) {
    h(out_view, in_view, g16(wh, ww, sh, sw, phase), {true, scale_word, offset_word}, all_blocks(out_view));
}
void maxpoolNxM_b_stride1(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                          std::uint32_t /*block_height*/, std::uint32_t wh, std::uint32_t ww, std::uint32_t offset_word,
                          std::uint32_t scale_word, std::uint32_t phase, void * /*scratch*/) {
    b(out_view, in_view, g8(wh, ww, 1, 1, phase), {true, scale_word, offset_word}, all_blocks(out_view));
}
void maxpoolNxM_h_stride1(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                          std::uint32_t /*block_height*/, std::uint32_t wh, std::uint32_t ww, std::uint32_t offset_word,
                          std::uint32_t scale_word, std::uint32_t phase, void * /*scratch*/) {
    h(out_view, in_view, g16(wh, ww, 1, 1, phase), {true, scale_word, offset_word}, all_blocks(out_view));
}

void maxpool_b_special(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t ww,
                       std::uint32_t stride, std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t phase) {
    using Core = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::uint32_t, std::uint32_t);
    constexpr Core cores[] = {maxpoolb3x3t_slice_stride2x2_00, maxpool_b_special_core,
                              maxpoolb2x2t_slice_stride2x2_00, maxpoolb3x3t_slice_stride1x1_11,
                              maxpoolb5x5t_slice_stride1x1_22, nullptr,
                              maxpoolb7x7t_slice_stride4x4_00, maxpoolb7x7t_slice_stride4x4_22};
    const int k = kxn::maxpool_special_index_u8(ww, stride, phase);
    if (k < 0) return;
    kxn::crouton_desc o = *out_view, i = *in_view;
    for (u64 d = 0; d < all_blocks(out_view); ++d, ++o.blocktab, ++i.blocktab) {
        if (k == 5)
            maxpoolb5x5t_slice_stride2x2(&o, &i, offset_word, scale_word, phase);
        else
            cores[k](&o, &i, offset_word, scale_word);
    }
}
void maxpool_h_special(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t ww,
                       std::uint32_t stride, std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t phase) {
    using Core = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::uint32_t, std::uint32_t);
    constexpr Core cores[] = {maxpool_h_special_core_a, maxpool_h_special_core_b, maxpoolh2x2t_slice_stride2x2_00,
                              maxpoolh7x7t_slice_stride3x3_00};
    const int k = kxn::maxpool_special_index_u16(ww, stride, phase);
    if (k < 0) return;
    kxn::crouton_desc o = *out_view, i = *in_view;
    for (u64 d = 0; d < all_blocks(out_view); ++d, ++o.blocktab, ++i.blocktab)
        cores[k](&o, &i, offset_word, scale_word);
}

void maxpoolb3x3t_stride1x2_11(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                               std::uint32_t offset_word, std::uint32_t scale_word) {
    b(out_view, in_view, g8(3, 3, 1, 2, 63), {true, scale_word, offset_word}, all_blocks(out_view));
}
void maxpoolb1x2t_slice_stride1x2_00(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view) {
    b(out_view, in_view, g8(1, 2, 1, 2, 0), none, all_blocks(out_view));
}
void maxpoolb2x1t_slice_stride2x1_00(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view) {
    b(out_view, in_view, g8(2, 1, 2, 1, 0), none, all_blocks(out_view));
}
void maxpoolh2x1t_slice_stride2x1_00(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view) {
    h(out_view, in_view, g16(2, 1, 2, 1, 0), none, all_blocks(out_view));
}
void maxpoolb2x2t_slice_stride4n_00(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                                    std::uint32_t sh, std::uint32_t sw) {
    b(out_view, in_view, g8(2, 2, sh, sw, 0), none, all_blocks(out_view));
}

#define KXN_POOL_CORE(name, fam, wh, ww, s, phase)                                                                     \
    void name(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t offset_word,          \
              std::uint32_t scale_word) {                                                                              \
        fam(out_view, in_view, g##fam##_geo(wh, ww, s, s, phase), {true, scale_word, offset_word}, 1);                 \
    }
#define gb_geo g8
#define gh_geo g16
#define KXN_POOL_B(name, w, s, phase) KXN_POOL_CORE(name, b, w, w, s, phase)
#define KXN_POOL_H(name, w, s, phase) KXN_POOL_CORE(name, h, w, w, s, phase)
KXN_POOL_B(maxpoolb3x3t_slice_stride2x2_00, 3, 2, 0)
KXN_POOL_B(maxpool_b_special_core, 3, 2, 63)
KXN_POOL_B(maxpoolb2x2t_slice_stride2x2_00, 2, 2, 0)
KXN_POOL_B(maxpoolb3x3t_slice_stride1x1_11, 3, 1, 63)
KXN_POOL_B(maxpoolb5x5t_slice_stride1x1_22, 5, 1, 54)
KXN_POOL_B(maxpoolb7x7t_slice_stride4x4_00, 7, 4, 0)
KXN_POOL_B(maxpoolb7x7t_slice_stride4x4_22, 7, 4, 54)
KXN_POOL_H(maxpool_h_special_core_a, 3, 2, 0)
KXN_POOL_H(maxpool_h_special_core_b, 3, 2, 31)
KXN_POOL_H(maxpoolh2x2t_slice_stride2x2_00, 2, 2, 0)
KXN_POOL_H(maxpoolh7x7t_slice_stride3x3_00, 7, 3, 0)
#undef KXN_POOL_B
#undef KXN_POOL_H
#undef gb_geo
#undef gh_geo
#undef KXN_POOL_CORE

void maxpoolb5x5t_slice_stride2x2(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                                  std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t phase) {
    if (phase != 54 && phase != 63) return;
    b(out_view, in_view, g8(5, 5, 2, 2, phase), {true, scale_word, offset_word}, 1);
}

void maxpool_fp16_3x3_stride2(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view) {
    f(out_view, in_view, g16(3, 3, 2, 2, 0), 1);
}
void maxpool_fp16_2x2_stride2(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view) {
    f(out_view, in_view, g16(2, 2, 2, 2, 0), 1);
}
void maxpool_fp16_stride1(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t wh,
                          std::uint32_t ww, std::uint32_t phase, void * /*scratch*/) {
    f(out_view, in_view, g16(wh, ww, 1, 1, phase), all_blocks(out_view));
}
// The two differ only in where the start offset puts the first column; the walk takes either.
void maxpool_fp16_stride2_odd(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                              std::uint32_t start_offset, std::uint32_t wh, std::uint32_t ww) {
    f(out_view, in_view, gstart(wh, ww, 2, 2, start_offset), all_blocks(out_view));
}
void maxpool_fp16_stride2_even(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                               std::uint32_t start_offset, std::uint32_t wh, std::uint32_t ww) {
    maxpool_fp16_stride2_odd(out_view, in_view, start_offset, wh, ww);
}
void maxpool_fp16_general(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                          std::uint32_t start_offset, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh,
                          std::uint32_t sw) {
    f(out_view, in_view, gstart(wh, ww, sh, sw, start_offset), all_blocks(out_view));
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn {

namespace {
// The words' ratio range (false for NaN) and a window and stride the kernels walk.
bool in_kernel_range(float ratio, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw) {
    return ratio < 64.0f && ratio >= 0.00390625f && sh != 0 && sw != 0 && wh != 0 && ww != 0;
}
maxpool_path general_or_reference(std::uint32_t ww, std::uint32_t sw) {
    return std::uint64_t{ww} + 32 * std::uint64_t{sw} <= 255 ? maxpool_path::general : maxpool_path::reference;
}
} // namespace

maxpool_path maxpool_choice_u8(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw,
                               std::uint32_t phase, float ratio, bool same_quant) {
    using P = maxpool_path;
    if (!in_kernel_range(ratio, wh, ww, sh, sw)) return P::reference;
    const bool aligned = phase == 0;
    if (sh == sw) {
        const std::uint32_t s = sh;
        if (wh == 3 && ww == 3) {
            if (s == 2 && (phase == 0 || phase == 63)) return P::special;
            if (s == 1) return phase == 63 ? P::special : P::stride1;
        } else if (wh == 2 && ww == 2) {
            if (s == 2 && aligned) return P::special;
            if (s == 1) return P::stride1;
            if (s % 4 == 0 && aligned && same_quant) return P::b2x2_s4n_00;
        } else if (wh == 7 && ww == 7) {
            if (s == 1) return P::stride1;
            if (s == 4 && (phase == 0 || phase == 54)) return P::special;
        } else if (wh == 5 && ww == 5) {
            if (s == 1) return phase == 54 ? P::special : P::stride1;
            if (s == 2 && (phase == 54 || phase == 63)) return P::special;
        } else if (ww <= 31 && s == 1) {
            return P::stride1;
        }
    } else if (sh == 1 && sw == 2) {
        if (wh == 1 && ww == 2 && aligned && same_quant) return P::b1x2_s1x2_00;
        if (wh == 3 && ww == 3 && phase == 63) return P::b3x3_s1x2_63;
    } else if (sh == 2 && sw == 1) {
        if (wh == 2 && ww == 1 && aligned && same_quant) return P::b2x1_s2x1_00;
    }
    return general_or_reference(ww, sw);
}

maxpool_path maxpool_choice_u16(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw,
                                std::uint32_t phase, float ratio, bool same_quant) {
    using P = maxpool_path;
    if (!in_kernel_range(ratio, wh, ww, sh, sw)) return P::reference;
    const bool aligned = phase == 0;
    if (sh == sw) {
        const std::uint32_t s = sh;
        if (wh == 3 && ww == 3 && s == 2) return phase == 0 || phase == 31 ? P::special : general_or_reference(ww, sw);
        if (wh == 3 && ww == 3 && s == 1) return P::stride1;
        if (wh == 2 && ww == 2 && s == 2 && aligned) return P::special;
        if (wh == 7 && ww == 7 && s == 3 && aligned) return P::special;
        if (ww <= 31 && s == 1) return P::stride1;
    } else if (sh == 2 && sw == 1) {
        if (wh == 2 && ww == 1 && aligned && same_quant) return P::h2x1_s2x1_00;
    }
    return general_or_reference(ww, sw);
}

} // namespace kxn

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {

void maxpool_fp16_band(const crouton_desc *out_view, const crouton_desc *in_view, std::uint32_t start_offset,
                       std::uint32_t out_row, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw) {
    Geometry g = gstart(wh, ww, sh, sw, start_offset);
    g.oy = out_row % 8;
    f(out_view, in_view, g, all_blocks(out_view));
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn {

maxpool_path maxpool_choice_f16(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw,
                                std::uint32_t top_pad, std::uint32_t left_pad) {
    using P = maxpool_path;
    const bool aligned = top_pad % 8 == 0 && left_pad % 4 == 0;
    if (sh == 2 && sw == 2 && aligned && wh == 2 && ww == 2) return P::f16_2x2_s2;
    if (sh == 2 && sw == 2 && aligned && wh == 3 && ww == 3) return P::f16_3x3_s2;
    if (sh == 1 && sw == 1 && ww <= 31) return P::f16_stride1;
    if (sh == 2 && sw == 2 && ww <= 9) return left_pad % 2 == 1 ? P::f16_s2_odd : P::f16_s2_even;
    return P::f16_general;
}

} // namespace kxn

#endif // HWY_ONCE
