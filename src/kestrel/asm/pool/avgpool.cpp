// The average-pooling kernels: one walk serves every named kernel, each a fixed window, stride, phase and
// arithmetic of it. Per output row and group of up to 32 output columns, the column sums of the window's
// counted rows are formed over whole block rows (contiguous spans), then each output's sum of its counted
// columns, 32 channels per step; the group's sums become codes (or fp16 values) by the kernel's arithmetic
// and are stored column by column into the output blocks.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "kxn/float16.h"
#include "pool/pool.h"
#include "pool/pool_columns.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pool/avgpool.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using u64 = std::uint64_t;
using kxn::pool_columns::kLanes;

// The arithmetic of a kernel.
enum class Kind {
    fixed8,  // 8-bit codes, 16-bit saturating lanes, border multipliers
    fixed16, // 16-bit codes (and the block kernels of either width), 32-bit lanes
    global,  // the N x M to 1 x 1 kernels: offset added after the shift
    wf16,    // fp16, each step rounded to fp16
    wf32,    // fp16 in, float sums
};

// Columns the row buffer holds; outputs per group.
constexpr unsigned kCap = 256;
constexpr unsigned kGroup = 32;
// 8-bit codes of up to 257 rows (cells) sum exactly in 16 bits.
constexpr u32 kRows16 = 257;

struct Geometry {
    u32 wh, ww, sh, sw;
    i64 row0, col0; // view row and column of output (0, 0)'s first window cell
};
// What turns a window's sum into an output element.
struct Finish {
    u32 base;  // the border multipliers' base count; 0: m for every window
    bool half; // the rounding term of the fractional multiply
    u32 scale_word, offset_word;
};

inline i64 sat(i64 v, i64 lo, i64 hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
inline i64 shl(i64 v, unsigned s) {
    return s >= 40 ? (v == 0 ? 0 : (v < 0 ? -(i64{1} << 40) : (i64{1} << 40))) : v * (i64{1} << s);
}
// f rounded as the fp16 conversion rounds it (kxn/float16.h), back in float: the significand to 11 bits to
// nearest even, from 65520 up the infinity, below 2^-14 the rounded value truncated to a multiple of 2^-24,
// a NaN the quiet NaN. Masks rather than branches, so that the loops over it vectorise.
inline float round16(float f) {
    const u32 b = std::bit_cast<u32>(f), a = b & 0x7FFFFFFFu, sign = b & 0x80000000u;
    const u32 r = (a + 0xFFFu + ((a >> 13) & 1u)) & ~0x1FFFu;
    const u32 big = kxn::fp16::lane_mask(r > 0x477FE000u), small = kxn::fp16::lane_mask(r < 0x38800000u);
    const float tiny = static_cast<float>(static_cast<i32>(std::bit_cast<float>(r & small) * 0x1p24f)) * 0x1p-24f;
    const u32 normal = (0x7F800000u & big) | (r & ~big);
    const u32 v = (std::bit_cast<u32>(tiny) & small) | (normal & ~small);
    const u32 nan = kxn::fp16::lane_mask(a > 0x7F800000u);
    return std::bit_cast<float>((0x7FC00000u & nan) | ((v | sign) & ~nan));
}

template <Kind K, typename T> struct Arith {
    // The fixed 8-bit windows (at most 25 codes) sum exactly in 16 bits, twice the lanes of 32.
    using Acc = std::conditional_t<(K == Kind::wf16 || K == Kind::wf32), float,
                                   std::conditional_t<K == Kind::fixed8, u16, u32>>;
    static Acc load(T v) {
        if constexpr (std::is_same_v<Acc, float>)
            return std::bit_cast<float>(kxn::fp16::to_float_bits(v));
        else
            return v;
    }
    // Integer sums wrap in 32 bits, as the lanes do.
    static Acc add(Acc a, Acc b) {
        if constexpr (K == Kind::wf16)
            return round16(a + b);
        else
            return a + b;
    }
};

// The wf32 multiplier of a window of n counted cells: 1/n in double rounded to float; 0 for no cell.
inline float reciprocal32(u32 n) {
    return n == 0 ? 0.0f : static_cast<float>(1.0 / double(n));
}
// The wf16 multiplier: the fp16 constants 1/4, 1/6 and 1/9, else 1/n rounded to fp16; 0 for no cell.
inline float reciprocal16(u32 n) {
    if (n == 0) return 0.0f;
    const u16 bits = n == 4 ? 0x3400 : n == 6 ? 0x3155 : n == 9 ? 0x2F1C : Float16(1.0f / float(n)).bits;
    return std::bit_cast<float>(kxn::fp16::to_float_bits(bits));
}

// The codes of one output column's 32 channels from their sums over n counted cells.
// The multiplier of a window of n counted cells, formed once per call for the counts of small windows:
// the integer kernels' m_n, and the fp16 helpers' reciprocal of n (wf16: the fp16 constants 1/4, 1/6 and 1/9,
// else 1/n rounded to fp16; wf32: 1/n in double rounded to float; 0 for no cell).
struct Multipliers {
    static constexpr u32 kTable = 26;
    u32 table[kTable];
    float half[kTable], single[kTable];
    const Finish *f;
    explicit Multipliers(const Finish &fin) : f(&fin) {
        for (u32 n = 0; n < kTable; ++n) {
            table[n] = integer(n);
            half[n] = recip16(n);
            single[n] = recip32(n);
        }
    }
    u32 operator()(u32 n) const { return n < kTable ? table[n] : integer(n); }
    float reciprocal(u32 n, bool wf16) const {
        if (n < kTable) return wf16 ? half[n] : single[n];
        return wf16 ? recip16(n) : recip32(n);
    }

private:
    u32 integer(u32 n) const {
        const u32 m = f->scale_word & 0xFFFF;
        return n == 0 ? 0 : f->base == 0 ? m : kxn::avgpool_border_multiplier(m, f->base, n);
    }
    static float recip16(u32 n) { return reciprocal16(n); }
    static float recip32(u32 n) { return reciprocal32(n); }
};

// c ? a : b on 32-bit lanes by masks, and a saturating 32-bit sum by it: branch-free, so that the loops
// over them vectorise.
inline i32 pick(bool c, i32 a, i32 b) {
    const i32 m = -static_cast<i32>(c);
    return (a & m) | (b & ~m);
}
inline i32 wrap_add(i32 a, i32 b) {
    return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b));
}
inline i32 sat_add32(i32 a, i32 b) {
    const i32 r = static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b));
    const i32 bound = (a >> 31) ^ std::numeric_limits<i32>::max(); // MAX for a >= 0, MIN for a < 0
    return pick(((a ^ r) & (b ^ r)) < 0, bound, r);
}

// The words every operator builds for a global pool of n cells: m below 2^15, a rounding shift of at most
// 31 and the left shift capped so that n codes (each at most top) shifted fit 31 bits; the input offset a
// code. On them only the rounding add of the finish can reach a bound.
inline bool short_global_words(u32 n, u32 rsh, u32 lsh, u32 mk, i64 in_off, i64 top) {
    return rsh <= 31 && mk < (1u << 15) && lsh < 31 &&
           (u64{static_cast<u32>(top)} * n << lsh) <= u64{std::numeric_limits<i32>::max()} &&
           static_cast<u64>(in_off) <= static_cast<u64>(top);
}

// The global kernels' codes in 32-bit lanes, each step saturated exactly as in the 64-bit form: the left
// shift by a comparison with the bounds that survive it; the fractional multiply split at bit 16 of s,
// (2 s m + h) >> 16 = 2 x + low with x = (s >> 16) m and low = (((s & 0xFFFF) m + h / 2) >> 15) (h = 0 or
// 2^15), where x >= 2^30 already saturates and otherwise x + low cannot wrap; the rounding add saturated; the
// output offset only on values that cannot leave the range. It needs m below 2^16 (the global words' m is
// their low half) and a rounding shift of at most 31; false sends the caller to the 64-bit form.
template <typename T, typename Acc>
[[gnu::always_inline]] inline bool global_finish32(T *__restrict dst, const Acc *__restrict acc, u32 n, u32 rsh,
                                                   u32 lsh, u32 mk, i64 in_off, i64 out_off, i64 top, bool half,
                                                   u64 lanes = kLanes) {
    if (rsh > 31 || mk >= (1u << 16)) return false;
    constexpr i32 kMax = std::numeric_limits<i32>::max(), kMin = std::numeric_limits<i32>::min();
    const u32 off = static_cast<u32>(in_off) * n;
    const u32 ls = std::min(lsh, 31u);
    const i32 up = lsh >= 31 ? 0 : kMax >> ls, down = lsh >= 31 ? 0 : kMin >> ls;
    const i32 m = static_cast<i32>(mk), oo = static_cast<i32>(out_off), t_top = static_cast<i32>(top);
    const u32 h2 = half ? (1u << 14) : 0u;
    const i32 rnd = rsh == 0 ? 0 : static_cast<i32>(1u << (rsh - 1));
    if (short_global_words(n, rsh, lsh, mk, in_off, top)) {
        // The words every operator builds (m below 2^15, the shift capped so that n codes shifted fit 31
        // bits), on sums of n codes, each at most top: |sum| <= top n, so the shift cannot saturate; |x| <
        // 2^30, so 2 x + low cannot; the rounding add can only pass the top, and taking the minimum first
        // saturates it; a value past top ends at top with or without the offset, which is not negative.
        const i32 lim = kMax - rnd;
        for (u64 ch = 0; ch < lanes; ++ch) {
            const u32 sum = static_cast<u32>(acc[ch]) - off;
            const i32 sv = static_cast<i32>(sum << ls);
            const i32 x = (sv >> 16) * m;
            const i32 low = static_cast<i32>(((static_cast<u32>(sv) & 0xFFFFu) * static_cast<u32>(m) + h2) >> 15);
            const i32 v = (std::min(2 * x + low, lim) + rnd) >> rsh;
            dst[ch] = static_cast<T>(std::clamp(std::min(v, t_top) + oo, 0, t_top));
        }
        return true;
    }
    for (u64 ch = 0; ch < lanes; ++ch) {
        const i32 sum = static_cast<i32>(static_cast<u32>(acc[ch]) - off);
        const i32 sv = pick(sum > up, kMax, pick(sum < down, kMin, static_cast<i32>(static_cast<u32>(sum) << ls)));
        const i32 x = (sv >> 16) * m;
        const i32 low = static_cast<i32>(((static_cast<u32>(sv) & 0xFFFFu) * static_cast<u32>(m) + h2) >> 15);
        // Both lanes of a select are computed: the sums that the select drops may wrap, so they wrap unsigned.
        const i32 t = pick(x >= (1 << 30), kMax, sat_add32(x, wrap_add(x, low)));
        const i32 v = sat_add32(t, rnd) >> rsh;
        const i32 r = pick(v > kMax - oo, kMax, wrap_add(v, oo));
        dst[ch] = static_cast<T>(std::min(std::max(r, 0), t_top));
    }
    return true;
}

template <Kind K, typename T>
[[gnu::always_inline]] inline void finish(T *__restrict dst, const typename Arith<K, T>::Acc *__restrict acc, u32 n,
                                          const Finish &f, const Multipliers &mult) {
    if constexpr (K == Kind::wf16 || K == Kind::wf32) {
        const float c = mult.reciprocal(n, K == Kind::wf16);
        for (unsigned ch = 0; ch < kLanes; ++ch)
            dst[ch] = kxn::fp16::from_float_bits(std::bit_cast<u32>(acc[ch] * c));
    } else {
        constexpr bool eight = sizeof(T) == 1;
        const u32 rsh = (f.scale_word >> 16) & 0xFF, lsh = f.scale_word >> 24;
        const i64 in_off = eight ? (f.offset_word & 0xFF) : (f.offset_word & 0xFFFF);
        const i64 out_off = f.offset_word >> 16;
        const u32 mk = mult(n);
        const i64 top = eight ? 255 : 65535;
        if constexpr (K == Kind::fixed8) {
            // 16-bit lanes in 32-bit arithmetic: S m_k split so that every product fits.
            const i32 mh = static_cast<i32>(mk >> 15), ml = static_cast<i32>(mk & 0x7FFF);
            const i32 off = static_cast<i32>(in_off) * static_cast<i32>(n);
            const i32 term = static_cast<i32>(sat(shl(out_off, std::min(rsh, 31u)), -32768, 32767));
            const u32 rs = std::min(rsh, 31u);
            const i32 rnd = rsh == 0 ? 0 : i32(1) << (rs - 1);
            const unsigned ls = std::min(lsh, 31u);
            if (mh == 0 && lsh < 16 && rsh < 16) {
                // The common words: every step inside 16 bits but the rounding shift.
                const u16 off16 = static_cast<u16>(off);
                for (unsigned ch = 0; ch < kLanes; ++ch) {
                    const auto s = static_cast<std::int16_t>(static_cast<u16>(static_cast<u16>(acc[ch] - off16) << ls));
                    const auto t = static_cast<std::int16_t>((i32{s} * ml + (1 << 14)) >> 15);
                    const i32 v = std::clamp(i32{t} + term, -32768, 32767);
                    dst[ch] = static_cast<T>(std::clamp((v + rnd) >> rs, 0, 255));
                }
                return;
            }
            for (unsigned ch = 0; ch < kLanes; ++ch) {
                const i32 s = static_cast<std::int16_t>(static_cast<u16>((static_cast<u32>(acc[ch]) - u32(off)) << ls));
                i32 t = s * mh + ((s * ml + (1 << 14)) >> 15);
                t = std::clamp(t, -32768, 32767);
                const i32 v = std::clamp(t + term, -32768, 32767);
                const i32 r = rsh >= 31 ? (v < 0 ? -1 : 0) : (v + rnd) >> rs;
                dst[ch] = static_cast<T>(std::clamp(r, 0, 255));
            }
        } else {
            if constexpr (K == Kind::global)
                if (global_finish32(dst, acc, n, rsh, lsh, mk, in_off, out_off, top, f.half)) return;
            const i64 lo = std::numeric_limits<i32>::min(), hi = std::numeric_limits<i32>::max();
            const i64 off = in_off * i64{n};
            const i64 half = f.half ? (i64{1} << 15) : 0;
            const i64 term = sat(shl(out_off, rsh), lo, hi);
            const i64 rnd = rsh == 0 ? 0 : (rsh > 40 ? (i64{1} << 40) : (i64{1} << (rsh - 1)));
            const unsigned rs = std::min(rsh, 62u);
            for (unsigned ch = 0; ch < kLanes; ++ch) {
                const i64 sum = static_cast<i32>(static_cast<u32>(acc[ch]) - static_cast<u32>(off));
                const i64 s = sat(shl(sum, lsh), lo, hi);
                const i64 t = sat((2 * s * mk + half) >> 16, lo, hi);
                i64 r;
                if constexpr (K == Kind::global)
                    r = sat(sat(t + rnd, lo, hi) >> rs, lo, hi) + out_off;
                else
                    r = (sat(t + term, lo, hi) + rnd) >> rs;
                dst[ch] = static_cast<T>(sat(sat(r, lo, hi), 0, top));
            }
        }
    }
}

// The fixed 8-bit kernels' codes for a group of n outputs: runs of outputs with as many counted cells share a
// multiplier, and where it and the words keep every step inside 16 bits (the operator's words do) a run goes
// through the 16-bit lanes of avgpool_codes_u8 in one call; the rest output by output.
inline void finish_runs(u8 *outbuf, const u16 *acc, u32 rows_in, const u32 *cols_in, u64 n, const Finish &f,
                        const Multipliers &mult) {
    const u32 rsh = (f.scale_word >> 16) & 0xFF, lsh = f.scale_word >> 24;
    const u32 in_off = f.offset_word & 0xFF, out_off = f.offset_word >> 16;
    const bool words16 = lsh < 16 && rsh < 16 && (u64{out_off} << rsh) <= 32767;
    for (u64 xa = 0; xa < n;) {
        const u32 cells = rows_in * cols_in[xa];
        u64 xb = xa + 1;
        while (xb < n && rows_in * cols_in[xb] == cells)
            ++xb;
        const u32 mk = mult(cells);
        if (words16 && mk <= 0x7FFF) {
            const u16 off = static_cast<u16>(in_off * cells);
            kxn::avgpool_codes_u8(outbuf + xa * kLanes, acc + xa * kLanes, (xb - xa) * kLanes, off, lsh,
                                  static_cast<std::int16_t>(mk), rsh, static_cast<std::int16_t>(out_off << rsh));
        } else {
            for (u64 x = xa; x < xb; ++x)
                finish<Kind::fixed8, u8>(outbuf + x * kLanes, acc + x * kLanes, cells, f, mult);
        }
        xa = xb;
    }
}

// V: the column sums' type, narrower than the window sums' where the rows allow it (integers only).
template <Kind K, typename T, unsigned BW, typename V = typename Arith<K, T>::Acc>
[[gnu::always_inline]] inline void walk(const kxn::crouton_desc &out, const kxn::crouton_desc &in, const Geometry &g,
                                        const Finish &f, u64 n_db) {
    using A = Arith<K, T>;
    using Acc = typename A::Acc;
    constexpr unsigned L = kxn::crouton_row_pitch(sizeof(T));
    alignas(64) V rowbuf[kCap * kLanes];
    alignas(64) V colbuf[sizeof(T) == 1 ? 1 : kCap * kLanes];
    alignas(64) Acc acc[kGroup * kLanes];
    alignas(64) u32 cols_in[kGroup];
    alignas(64) T outbuf[kGroup * kLanes];
    const i64 in_w = in.width, in_h = in.height;
    const u64 out_w = out.width, out_h = out.height;
    const u64 J = std::min<u64>(std::max<u32>(g.ww, 1), kCap / 2);
    const u64 room = kCap - 2 * BW - J;
    const u64 n_max = g.sw == 0 ? kGroup : std::min<u64>(kGroup, room / g.sw + 1);
    const Multipliers mult(f);
    for (u64 db = 0; db < n_db; ++db)
        for (u64 y = 0; y < out_h; ++y) {
            const i64 r_first = i64(y) * g.sh + g.row0;
            const i64 r_lo = std::max<i64>(r_first, 0), r_hi = std::min<i64>(r_first + g.wh, in_h);
            const u32 rows_in = r_hi > r_lo ? static_cast<u32>(r_hi - r_lo) : 0;
            for (u64 x0 = 0; x0 < out_w; x0 += n_max) {
                const u64 n = std::min<u64>(n_max, out_w - x0);
                std::fill(acc, acc + n * kLanes, Acc{});
                std::fill(cols_in, cols_in + n, 0u);
                for (u64 j0 = 0; rows_in != 0 && j0 < g.ww; j0 += J) {
                    const u64 jn = std::min<u64>(J, g.ww - j0);
                    const i64 c_first = i64(x0) * g.sw + g.col0 + i64(j0);
                    const i64 c_lo = std::max<i64>(c_first, 0);
                    const i64 c_hi = std::min<i64>(i64(x0 + n - 1) * g.sw + g.col0 + i64(j0 + jn), in_w);
                    if (c_lo >= c_hi) continue;
                    const u64 b_lo = u64(c_lo) / BW, b_hi = u64(c_hi - 1) / BW;
                    const unsigned span = static_cast<unsigned>((b_hi - b_lo + 1) * L);
                    // Column sums over the counted rows, top to bottom.
                    std::fill(rowbuf, rowbuf + span, V{});
                    for (i64 r = r_lo; r < r_hi; ++r) {
                        const u64 row0 = (u64(r) / 8) * in.row_blocks + db;
                        const unsigned roff = kxn::crouton_offset(sizeof(T), static_cast<std::uint32_t>(r), 0, 0);
                        for (u64 b = b_lo; b <= b_hi; ++b) {
                            const T *src = static_cast<const T *>(in.blocktab[row0 + b * in.depth_blocks]) + roff;
                            V *dst = rowbuf + (b - b_lo) * L;
                            for (unsigned e = 0; e < L; ++e)
                                dst[e] = static_cast<V>(A::add(dst[e], A::load(src[e])));
                        }
                    }
                    const V *cols = rowbuf;
                    if constexpr (sizeof(T) != 1) {
                        kxn::pool_columns::split_pairs(colbuf, rowbuf, span);
                        cols = colbuf;
                    }
                    // Each output's counted columns, left to right.
                    const i64 base = i64(b_lo * BW);
                    for (u64 x = 0; x < n; ++x) {
                        Acc *a = acc + x * kLanes;
                        for (u64 j = j0; j < j0 + jn; ++j) {
                            const i64 c = i64(x0 + x) * g.sw + g.col0 + i64(j);
                            if (c < 0) continue;
                            if (c >= in_w) break;
                            const V *v = cols + (c - base) * kLanes;
                            for (unsigned ch = 0; ch < kLanes; ++ch)
                                a[ch] = A::add(a[ch], static_cast<Acc>(v[ch]));
                            ++cols_in[x];
                        }
                    }
                }
                if constexpr (K == Kind::fixed8)
                    finish_runs(outbuf, acc, rows_in, cols_in, n, f, mult);
                else
                    for (u64 x = 0; x < n; ++x)
                        finish<K, T>(outbuf + x * kLanes, acc + x * kLanes, rows_in * cols_in[x], f, mult);
                kxn::pool_columns::store_columns<T, BW>(out, db, y, x0, n, outbuf);
            }
        }
}

u64 all_blocks(const kxn::crouton_desc *out) {
    return (u64{out->depth} + 31) / 32;
}
u64 blocks_of(const kxn::crouton_desc *out, bool one_chunk) {
    return out->depth == 0 ? 0 : one_chunk ? 1 : all_blocks(out);
}

// The global kernels write the output's first position only.
kxn::crouton_desc first_position(const kxn::crouton_desc *o) {
    kxn::crouton_desc r = *o;
    r.width = std::min<u32>(r.width, 1);
    r.height = std::min<u32>(r.height, 1);
    return r;
}

// The walk, built once per dispatch target (the arithmetic is the same on all: integers, and float operations
// in one fixed order without contraction).
void b8(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, Finish f, u64 n) {
    walk<Kind::fixed8, u8, 8>(*o, *i, g, f, n);
}
void b32(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, Finish f, u64 n) {
    if (g.wh <= kRows16)
        walk<Kind::fixed16, u8, 8, u16>(*o, *i, g, f, n);
    else
        walk<Kind::fixed16, u8, 8>(*o, *i, g, f, n);
}
void h32(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, Finish f, u64 n) {
    walk<Kind::fixed16, u16, 4>(*o, *i, g, f, n);
}
// The integer global pools: the sums of up to 32 depth blocks at a time from the dispatched piece, then
// the 32-bit finish over all their channels at once (it treats every channel alike, so the 8-bit piece's
// order of the channels, even ones then odd ones per block, is kept until the codes are stored). An 8-bit
// window inside each depth block's first block, on the operators' words, takes one pass per block instead.
template <typename T>
[[gnu::always_inline]] inline void global_walk(const kxn::crouton_desc &out, const kxn::crouton_desc &in,
                                               const Geometry &g, const Finish &f, u64 n_db) {
    constexpr bool eight = sizeof(T) == 1;
    constexpr i64 top = eight ? 255 : 65535;
    constexpr u64 kBlocks = 32;
    const u32 rows = static_cast<u32>(std::min<u64>(g.wh, in.height));
    const u32 cols = static_cast<u32>(std::min<u64>(g.ww, in.width));
    const u32 cells = rows * cols;
    const u32 rsh = (f.scale_word >> 16) & 0xFF, lsh = f.scale_word >> 24, mk = f.scale_word & 0xFFFF;
    const i64 in_off = f.offset_word & u32(top), out_off = f.offset_word >> 16;
    if constexpr (eight)
        if (rows != 0 && rows <= 8 && cols != 0 && cols <= 8 && f.half &&
            short_global_words(cells, rsh, lsh, mk, in_off, top)) {
            kxn::avgpool_global_u8_window(&out, &in, n_db, rows, cols, f.offset_word, f.scale_word);
            return;
        }
    alignas(64) u32 acc[kBlocks * kLanes];
    alignas(64) T outbuf[kBlocks * kLanes];
    for (u64 db0 = 0; db0 < n_db; db0 += kBlocks) {
        const u64 nb = std::min(kBlocks, n_db - db0);
        if constexpr (eight)
            kxn::avgpool_global_sums_u8(acc, &in, db0, static_cast<u32>(nb), rows, cols);
        else
            kxn::avgpool_global_sums_u16(acc, &in, db0, static_cast<u32>(nb), rows, cols);
        if (!global_finish32(outbuf, acc, cells, rsh, lsh, mk, in_off, out_off, top, f.half, nb * kLanes)) {
            const Multipliers mult(f);
            for (u64 i = 0; i < nb; ++i)
                finish<Kind::global, T>(outbuf + i * kLanes, acc + i * kLanes, cells, f, mult);
        }
        for (u64 i = 0; i < nb; ++i) {
            const T *c = outbuf + i * kLanes;
            if constexpr (eight) {
                // Even channels then odd ones back in channel order.
                alignas(32) u8 codes[kLanes];
                for (unsigned k = 0; k < kLanes / 2; ++k) {
                    codes[2 * k] = c[k];
                    codes[2 * k + 1] = c[kLanes / 2 + k];
                }
                kxn::pool_columns::store_columns<u8, 8>(out, db0 + i, 0, 0, 1, codes);
            } else {
                kxn::pool_columns::store_columns<u16, 4>(out, db0 + i, 0, 0, 1, c);
            }
        }
    }
}

void bg(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, Finish f, u64 n) {
    global_walk<u8>(*o, *i, g, f, n);
}
void hg(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, Finish f, u64 n) {
    global_walk<u16>(*o, *i, g, f, n);
}
void e16(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, u64 n) {
    walk<Kind::wf16, u16, 4>(*o, *i, g, Finish{}, n);
}
void e32(const kxn::crouton_desc *o, const kxn::crouton_desc *i, Geometry g, u64 n) {
    walk<Kind::wf32, u16, 4>(*o, *i, g, Finish{}, n);
}

// A fixed kernel's geometry: window, stride, its phase digits and the row phase.
Geometry fixed(u32 w, u32 s, u32 ph, u32 pw, u32 row_phase) {
    return {w, w, s, s, i64(row_phase) - i64(ph), -i64(pw)};
}
Finish words(u32 base, u32 offset_word, u32 scale_word, bool half = true) {
    return {base, half, scale_word, offset_word};
}

} // namespace

void avgpoolb3x3t_slice_stride1x1_11(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                                     std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t row_phase) {
    b8(out_view, in_view, fixed(3, 1, 1, 1, row_phase), words(4, offset_word, scale_word), blocks_of(out_view, true));
}
void avgpoolb3x3t_stride2x2_00(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                               std::uint32_t offset_word, std::uint32_t scale_word) {
    b8(out_view, in_view, fixed(3, 2, 0, 0, 0), words(4, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolb3x3t_stride2_11(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                             std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t row_phase) {
    b8(out_view, in_view, fixed(3, 2, 1, 1, row_phase), words(4, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolb3x3t_stride2_01(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                             std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t row_phase) {
    b8(out_view, in_view, fixed(3, 2, 0, 1, row_phase), words(6, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolb2x2t_stride2_00(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                             std::uint32_t offset_word, std::uint32_t scale_word) {
    b8(out_view, in_view, fixed(2, 2, 0, 0, 0), words(4, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolb5x5t_stride1_22(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                             std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t row_phase) {
    b8(out_view, in_view, fixed(5, 1, 2, 2, row_phase), words(9, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolb5x5t_stride2_11(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                             std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t row_phase) {
    b8(out_view, in_view, fixed(5, 2, 1, 1, row_phase), words(9, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolb5x5t_stride2_22(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                             std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t row_phase) {
    b8(out_view, in_view, fixed(5, 2, 2, 2, row_phase), words(9, offset_word, scale_word), blocks_of(out_view, false));
}
void blockAvgb(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t offset_word,
               std::uint32_t scale_word, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw) {
    b32(out_view, in_view, {wh, ww, sh, sw, 0, 0}, words(0, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolb_NxMto1x1(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t offset_word,
                       std::uint32_t scale_word, std::uint32_t wh, std::uint32_t ww, std::uint32_t /*rows_per_step*/) {
    const kxn::crouton_desc o = first_position(out_view);
    bg(&o, in_view, {wh, ww, 1, 1, 0, 0}, words(0, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolh3x3t_slice_stride1x1_11(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                                     std::uint32_t offset_word, std::uint32_t scale_word, std::uint32_t row_phase) {
    h32(out_view, in_view, fixed(3, 1, 1, 1, row_phase), words(4, offset_word, scale_word), blocks_of(out_view, true));
}
void avgpoolh3x3t_stride2x2_00(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                               std::uint32_t offset_word, std::uint32_t scale_word) {
    h32(out_view, in_view, fixed(3, 2, 0, 0, 0), words(4, offset_word, scale_word, false), blocks_of(out_view, false));
}
void avgpoolh2x2t_stride2_00(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                             std::uint32_t offset_word, std::uint32_t scale_word) {
    h32(out_view, in_view, fixed(2, 2, 0, 0, 0), words(4, offset_word, scale_word), blocks_of(out_view, false));
}
void blockAvgh(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t offset_word,
               std::uint32_t scale_word, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw) {
    h32(out_view, in_view, {wh, ww, sh, sw, 0, 0}, words(0, offset_word, scale_word), blocks_of(out_view, false));
}
void avgpoolh_NxMto1x1(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t offset_word,
                       std::uint32_t scale_word, std::uint32_t wh, std::uint32_t ww, std::uint32_t /*rows_per_step*/) {
    const kxn::crouton_desc o = first_position(out_view);
    hg(&o, in_view, {wh, ww, 1, 1, 0, 0}, words(0, offset_word, scale_word), blocks_of(out_view, false));
}

void avgpool_fp16_3x3_stride1_same(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                                   std::uint32_t row_phase) {
    float recip[10];
    for (u32 n = 0; n < 10; ++n)
        recip[n] = reciprocal16(n);
    if (kxn::avgpool_fp16_3x3_s1(out_view, in_view, blocks_of(out_view, true), row_phase, recip)) return;
    e16(out_view, in_view, fixed(3, 1, 1, 1, row_phase), blocks_of(out_view, true));
}
void avgpool_fp16_3x3_stride2(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view) {
    e16(out_view, in_view, fixed(3, 2, 0, 0, 0), blocks_of(out_view, false));
}
void avgpool_fp16_global(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view, std::uint32_t wh,
                         std::uint32_t ww) {
    // One window from the view's origin: each depth block's float sums taken straight over its cells, then
    // up to 32 blocks' sums scaled and rounded to fp16 at once, and stored at each block's first position.
    constexpr u64 kBlocks = 32;
    const std::uint32_t rows = std::min(wh, in_view->height), cols = std::min(ww, in_view->width);
    const float c = reciprocal32(rows * cols);
    const u64 n_db = blocks_of(out_view, false);
    alignas(64) float acc[kBlocks * kLanes];
    alignas(64) u16 outbuf[kBlocks * kLanes];
    for (u64 db0 = 0; db0 < n_db; db0 += kBlocks) {
        const u64 nb = std::min(kBlocks, n_db - db0);
        for (u64 i = 0; i < nb; ++i)
            kxn::avgpool_fp16_global_sums(acc + i * kLanes, in_view, db0 + i, rows, cols);
        kxn::avgpool_fp16_scaled(outbuf, acc, nb * kLanes, c);
        for (u64 i = 0; i < nb; ++i) {
            u16 *d = static_cast<u16 *>(out_view->blocktab[db0 + i]); // column 0 of a pair: the even elements
            for (unsigned ch = 0; ch < kLanes; ++ch)
                d[2 * ch] = outbuf[i * kLanes + ch];
        }
    }
}
void avgpool_fp16_2x2_stride2(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view) {
    e32(out_view, in_view, fixed(2, 2, 0, 0, 0), blocks_of(out_view, false));
}
void avgpool_fp16_1x1_stride2(const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                              std::uint32_t /*rows_per_step*/) {
    // A copy of every second row and column: the values as they are, +0 where the cell lies outside.
    alignas(64) u16 vals[kGroup * kLanes];
    for (u64 db = 0; db < blocks_of(out_view, false); ++db)
        for (u64 y = 0; y < out_view->height; ++y)
            for (u64 x0 = 0; x0 < out_view->width; x0 += kGroup) {
                const u64 n = std::min<u64>(kGroup, out_view->width - x0);
                for (u64 x = 0; x < n; ++x) {
                    const u64 r = 2 * y, c = 2 * (x0 + x);
                    u16 *v = vals + x * kLanes;
                    if (r >= in_view->height || c >= in_view->width) {
                        std::fill(v, v + kLanes, u16{0});
                        continue;
                    }
                    const u16 *blk = static_cast<const u16 *>(
                        in_view->blocktab[(r / 8) * in_view->row_blocks + (c / 4) * in_view->depth_blocks + db]);
                    const u16 *src = blk + kxn::crouton_offset(2, r, c, 0);
                    for (unsigned ch = 0; ch < kLanes; ++ch)
                        v[ch] = src[2 * ch];
                }
                kxn::pool_columns::store_columns<u16, 4>(*out_view, db, y, x0, n, vals);
            }
}
void avgpool_fp16_stride8(const void * /*out*/, const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                          std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw) {
    e32(out_view, in_view, {wh, ww, sh, sw, 0, 0}, blocks_of(out_view, false));
}
void avgpool_fp16_general(const void * /*out*/, const kxn::crouton_desc *out_view, const kxn::crouton_desc *in_view,
                          std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw) {
    e32(out_view, in_view, {wh, ww, sh, sw, 0, 0}, blocks_of(out_view, false));
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn {

std::uint32_t avgpool_scale_word(float x, int cap, int k) {
    const std::uint32_t y = std::bit_cast<std::uint32_t>(x) + 0x100u;
    const int e = static_cast<int>((y >> 23) & 0xFFu);
    const std::uint32_t mant = 0x4000u | ((y >> 9) & 0x3FFFu);
    int lsh = 0, rsh = 0;
    if (e > 126) {
        lsh = e - 126;
    } else if (e < 126) {
        lsh = std::min(std::max(cap, 0), std::max(e - k, 0));
        rsh = lsh + 126 - e;
    }
    return static_cast<std::uint32_t>(lsh) << 24 | (static_cast<std::uint32_t>(rsh) & 0xFFu) << 16 | mant;
}

std::uint32_t avgpool_border_multiplier(std::uint32_t m, std::uint32_t base, std::uint32_t n) {
    if (n == 0) return 0;
    if (n == base) return m;
    const std::uint64_t K = (std::uint64_t{base} * 131072u / n + 1) / 2; // round(2^16 base / n), half up
    const std::uint64_t p = std::uint64_t{m} * K;
    std::uint64_t q = p >> 16;
    const std::uint64_t rem = p & 0xFFFFu;
    if (rem > 0x8000u || (rem == 0x8000u && (q & 1u))) ++q;
    return static_cast<std::uint32_t>(q);
}

} // namespace kxn

#endif // HWY_ONCE
