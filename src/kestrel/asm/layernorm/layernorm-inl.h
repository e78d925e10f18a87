// Per-target bodies of the 8-bit layer-norm moments and normalize step; included only by the kernel
// dispatch, once per target. AVX2 runs 256-bit lanes: moments add each column's bytes with the byte-sum
// instruction and its squares with the 16-bit pair multiply-add, four columns of a block row at a time
// over the depth blocks, the mask applied to the last block alone; the normalize step picks per column the
// cheapest exact form its parameters allow (see normalize_u8). Other targets run the element loops.

#if defined(KXN_ASM_LAYERNORM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_LAYERNORM_INL_H_
#undef KXN_ASM_LAYERNORM_INL_H_
#else
#define KXN_ASM_LAYERNORM_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/crouton_desc.h"
#include "common/store_prefetch.h"
#include "dispatch/x86_lanes-inl.h"
#include "hwy/highway.h"
#include "layernorm/layernorm.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::layernorm::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The element loops of the dispatched moments, normalize and 8-bit normalization-values kernels, built per
// target in layernorm.cpp: their bodies on targets without the wide lanes (and the 16-bit normalize step's
// for rows outside its wide form's bounds, the values' for the positions past the last whole vector).
namespace loops {
void layernorm_moments_u8_row(const std::uint8_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                              std::uint32_t depth, std::uint32_t *sums, std::uint32_t *squares);
void layernorm_normalize_u8_row(std::uint8_t *out, const std::uint8_t *in, std::uint32_t cols,
                                const std::int32_t *neg_mean, const std::int32_t *mult, const std::int32_t *shift,
                                const std::int16_t *g, const std::int32_t *b);
void layernorm_moments_u16_row(const std::uint16_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                               std::uint32_t depth, std::uint32_t *sums, std::uint64_t *squares);
void layernorm_normalize_u16_row(std::uint16_t *out, const std::uint16_t *in, std::uint32_t cols,
                                 const std::int32_t *neg_mean, const std::int32_t *mult, const std::int32_t *shift,
                                 const std::int16_t *g, const std::int32_t *b);
void layernorm_normvals_u8(std::int32_t *neg_mean, std::int32_t *mult, std::int32_t *shift, const std::uint32_t *s1,
                           const std::uint32_t *s2, std::uint32_t n, const kxn::LayerNormConsts8 *k);
} // namespace loops

#if HWY_TARGET == HWY_AVX2
#define KXN_LAYERNORM_WIDE 1

using D8 = hn::Full256<std::uint8_t>;
using D16 = hn::Full256<std::int16_t>;
using DU16 = hn::Full256<std::uint16_t>;
using D32 = hn::Full256<std::int32_t>;
using DU32 = hn::Full256<std::uint32_t>;
using D64 = hn::Full256<std::uint64_t>;

// The pairwise 16-bit multiply-add: 32-bit lane k gets a[2k] b[2k] + a[2k+1] b[2k+1], exact (on x86 the
// reordering product keeps each pair in its own lane).
HWY_INLINE hn::Vec<D32> pair_madd(hn::Vec<D16> a, hn::Vec<D16> b) {
    hn::Vec<D32> unused = hn::Zero(D32());
    return hn::ReorderWidenMulAccumulate(D32(), a, b, hn::Zero(D32()), unused);
}

// The cache lines of a row of `bytes` bytes, requested ahead of their use: rows lie a block (2 KB) apart,
// which the hardware prefetchers do not follow, and a load that waits for each row in turn leaves the
// arithmetic idle. A row about to be written is asked for in the state that lets its stores go ahead.
template <bool kWrite> HWY_INLINE void prefetch_row(const void *p, std::size_t bytes) {
    const char *c = static_cast<const char *>(p);
    if constexpr (kWrite) {
        for (std::size_t o = 0; o < bytes; o += 64)
            vstore::prefetch_for_store(c + o);
        vstore::prefetch_for_store(c + bytes - 1);
    } else {
        for (std::size_t o = 0; o < bytes; o += 64)
            __builtin_prefetch(c + o, 0, 3);
        __builtin_prefetch(c + bytes - 1, 0, 3);
    }
}

// Fetches the row that comes after row i of n at depth block k in a many-row call: the next column group of
// the block, or the first of the next block. Only the next row in turn: a whole block's worth ahead would
// crowd the few cache sets that rows a block apart share.
template <typename E>
HWY_INLINE void prefetch_next_row(const LayerNormRows<E> &r, std::uint32_t i0, std::uint32_t i, std::uint32_t n,
                                  std::uint32_t k, std::uint32_t cols) {
    const std::uint32_t ni = i + 1 < n ? i + 1 : 0, nk = i + 1 < n ? k : k + 1;
    if (nk >= r.blocks) return;
    prefetch_row<false>(r.in[(i0 + ni) * r.in_stride + nk] + r.in_at, 32 * sizeof(E) * cols);
    prefetch_row<true>(r.out[(i0 + ni) * r.out_stride + nk] + r.out_at, 32 * sizeof(E) * cols);
}

// Blocks ahead whose rows the moments request.
constexpr std::uint64_t kAhead = 3;

// Blocks summed before a square lane could pass 2^31: two pair products of 255^2 per lane and block.
constexpr std::uint64_t kSquareFlush = 8192;

// Four columns (128 bytes from `at` in each block) over blocks 0..n-1, the last one masked when `last`
// holds the mask: sums and squares added into the 64-bit totals.
HWY_INLINE void moments4(const std::uint8_t *const *blocks, std::uint64_t n, std::size_t at, const hn::Vec<D8> *last,
                         std::uint64_t *ts, std::uint64_t *tq) {
    const D8 d8;
    const D16 d16;
    const D32 d32;
    const D64 d64;
    const auto zero8 = hn::Zero(d8);
    const std::uint64_t whole = last != nullptr ? n - 1 : n;
    hn::Vec<D64> s[4];
    hn::Vec<D32> q[4];
    const auto add = [&](unsigned c, hn::Vec<D8> x) {
        s[c] = hn::Add(s[c], hn::SumsOf8(x));
        const auto lo = hn::BitCast(d16, hn::InterleaveLower(d8, x, zero8));
        const auto hi = hn::BitCast(d16, hn::InterleaveUpper(d8, x, zero8));
        q[c] = hn::Add(q[c], hn::Add(pair_madd(lo, lo), pair_madd(hi, hi)));
    };
    const auto flush = [&]() {
        for (unsigned c = 0; c < 4; ++c) {
            alignas(32) std::uint64_t sv[4];
            alignas(32) std::uint32_t qv[8];
            hn::Store(s[c], d64, sv);
            hn::Store(hn::BitCast(DU32(), q[c]), DU32(), qv);
            for (unsigned i = 0; i < 4; ++i)
                ts[c] += sv[i];
            for (unsigned i = 0; i < 8; ++i)
                tq[c] += qv[i];
            s[c] = hn::Zero(d64);
            q[c] = hn::Zero(d32);
        }
    };
    for (unsigned c = 0; c < 4; ++c) {
        s[c] = hn::Zero(d64);
        q[c] = hn::Zero(d32);
    }
    for (std::uint64_t k0 = 0; k0 < whole; k0 += kSquareFlush) {
        const std::uint64_t k1 = std::min(whole, k0 + kSquareFlush);
        for (std::uint64_t k = k0; k < k1; ++k) {
            const std::uint8_t *p = blocks[k] + at;
            if (k + kAhead < n) prefetch_row<false>(blocks[k + kAhead] + at, 128);
            for (unsigned c = 0; c < 4; ++c)
                add(c, hn::LoadU(d8, p + 32 * c));
        }
        flush();
    }
    if (last != nullptr) {
        const std::uint8_t *p = blocks[n - 1] + at;
        for (unsigned c = 0; c < 4; ++c)
            add(c, hn::And(hn::LoadU(d8, p + 32 * c), *last));
        flush();
    }
}

HWY_INLINE void moments_u8(const std::uint8_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                           std::uint32_t depth, std::uint32_t *sums, std::uint32_t *squares) {
    const std::uint64_t need = (std::uint64_t(depth) + 31) / 32;
    const std::uint64_t n = std::min<std::uint64_t>(n_blocks, need);
    const bool masked = n == need && depth % 32 != 0;
    const D8 d8;
    const auto mask = hn::VecFromMask(d8, hn::FirstN(d8, depth % 32));
    std::uint64_t ts[8] = {}, tq[8] = {};
    for (unsigned half = 0; half < 2 && n != 0; ++half)
        moments4(blocks, n, kxn::crouton_offset(1, row, 4 * half, 0), masked ? &mask : nullptr, ts + 4 * half,
                 tq + 4 * half);
    for (unsigned c = 0; c < 8; ++c) {
        sums[c] = ts[c] > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ts[c]);
        squares[c] = tq[c] > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(tq[c]);
    }
}

// The 8-bit normalization values of eight positions at a time, the element loop's float steps in its order
// (each a separate rounding): d = N s2 - s1^2 modulo 2^64 from 32 x 32-bit products (N in two halves), its
// 16-bit pieces, which convert exactly, the seed and two refinement steps of 1 / sqrt, and the truncating,
// saturating conversions (NaN gives 0). s1 converts as its halves, both exact, whose one rounded sum is the
// rounded conversion of s1.
HWY_INLINE void normvals_u8(std::int32_t *neg_mean, std::int32_t *mult, std::int32_t *shift, const std::uint32_t *s1,
                            const std::uint32_t *s2, std::uint32_t n, const LayerNormConsts8 *kp) {
    const LayerNormConsts8 c = *kp;
    const hn::Full256<float> df;
    const D32 d32;
    const DU32 du32;
    const D64 du64;
    const auto n_lo = hn::Set(du32, static_cast<std::uint32_t>(c.n)),
               n_hi = hn::Set(du32, static_cast<std::uint32_t>(c.n >> 32));
    const auto low16 = hn::Set(du32, 0xFFFFu);
    const auto to_float = [&](hn::Vec<DU32> v) { return hn::ConvertTo(df, hn::BitCast(d32, v)); };
    // N s2 - s1^2 of the positions in the even 32-bit lanes.
    const auto diff = [&](hn::Vec<DU32> v1, hn::Vec<DU32> v2) {
        const auto ns2 = hn::Add(hn::MulEven(v2, n_lo), hn::ShiftLeft<32>(hn::MulEven(v2, n_hi)));
        return hn::Sub(ns2, hn::MulEven(v1, v1));
    };
    std::uint32_t p = 0;
    for (; p + 8 <= n; p += 8) {
        const auto a1 = hn::LoadU(du32, s1 + p), a2 = hn::LoadU(du32, s2 + p);
        const auto odd = [&](hn::Vec<DU32> v) { return hn::BitCast(du32, hn::ShiftRight<32>(hn::BitCast(du64, v))); };
        const auto de = diff(a1, a2), dodd = diff(odd(a1), odd(a2));
        const auto lo = hn::OddEven(hn::BitCast(du32, hn::ShiftLeft<32>(dodd)), hn::BitCast(du32, de));
        const auto hi = hn::OddEven(hn::BitCast(du32, dodd), hn::BitCast(du32, hn::ShiftRight<32>(de)));
        const auto part = [&](hn::Vec<DU32> w, bool upper) {
            return to_float(upper ? hn::ShiftRight<16>(w) : hn::And(w, low16));
        };
        const auto v = hn::Add(
            hn::Add(hn::Add(hn::Mul(part(lo, false), hn::Set(df, c.k0)), hn::Mul(part(lo, true), hn::Set(df, c.k1))),
                    hn::Add(hn::Mul(part(hi, false), hn::Set(df, c.k2)), hn::Mul(part(hi, true), hn::Set(df, c.k3)))),
            hn::Set(df, c.e));
        const auto h = hn::Mul(hn::Set(df, 0.5f), v);
        auto y = hn::BitCast(df, hn::Sub(hn::Set(du32, 0x5f375a86u), hn::ShiftRight<1>(hn::BitCast(du32, v))));
        for (int step = 0; step < 2; ++step)
            y = hn::Mul(y, hn::Sub(hn::Set(df, 1.5f), hn::Mul(hn::Mul(h, y), y)));
        const auto r = hn::Mul(y, hn::Set(df, c.q));
        const auto e = hn::And(hn::ShiftRight<23>(hn::BitCast(d32, r)), hn::Set(d32, 0xFF));
        const auto s =
            hn::IfThenElseZero(hn::RebindMask(d32, hn::Gt(r, hn::Set(df, 1.0f))), hn::Sub(e, hn::Set(d32, 126)));
        const auto scale = hn::BitCast(df, hn::ShiftLeft<23>(hn::Sub(hn::Set(d32, 16 + 127), s)));
        const auto x = hn::Mul(r, scale);
        const auto m = hn::IfThenElseZero(hn::RebindMask(d32, hn::Eq(x, x)),
                                          hn::ConvertTo(d32, hn::Min(hn::Max(x, hn::Zero(df)), hn::Set(df, 65535.0f))));
        const auto mean = hn::Mul(
            hn::Add(to_float(hn::And(a1, low16)), hn::Mul(to_float(hn::ShiftRight<16>(a1)), hn::Set(df, 65536.0f))),
            hn::Set(df, c.inv_n));
        const auto x64 = hn::Mul(mean, hn::Set(df, 64.0f));
        auto m64 = hn::ConvertTo(d32, hn::Max(x64, hn::Zero(df)));
        m64 = hn::IfThenElse(hn::RebindMask(d32, hn::Ge(x64, hn::Set(df, 2147483648.0f))),
                             hn::Set(d32, std::numeric_limits<std::int32_t>::max()), m64);
        m64 = hn::IfThenElseZero(hn::RebindMask(d32, hn::Eq(x64, x64)), m64);
        const auto half = hn::And(hn::Neg(m64), hn::Set(d32, 0xFFFF));
        hn::StoreU(hn::Or(half, hn::ShiftLeft<16>(half)), d32, neg_mean + p);
        hn::StoreU(m, d32, mult + p);
        hn::StoreU(s, d32, shift + p);
    }
    if (p < n) loops::layernorm_normvals_u8(neg_mean + p, mult + p, shift + p, s1 + p, s2 + p, n - p, kp);
}

// The normalize step of one 8-bit column, exactly as the element form (x16 = 64 x + neg_mean in 16 bits,
// t0 = x16 g, t1 = sat32(t0 << s), t2 = (t1 m) >> 16, t3 = sat32(t2 + 32) >> 6, y = clamp(b + t3, 0, 255)):
// - x16 is formed in 16-bit lanes, wrapping as the element form does; each 16-byte half of the column is
//   shuffled before it widens so that the pair products below come out in channel order for the packs.
// - t0 = x16 g is the pair product of (x16, x16') with (g, 0) or (0, g'): |t0| <= 2^30, exact.
// - t2 + 32 never saturates: |t1| <= 2^31 and m <= 2^16 - 1 give |t2| <= 2^31 - 2^15, so
//   t3 = (t2 + 32) >> 6 = (t1 m + 2^21) >> 22.
// - Small columns, where max|x16| max|g| (m << s) + 2^21 < 2^31 (or m = 0): t1 does not saturate and
//   t1 m + 2^21 = t0 (m << s) + 2^21 fits 32 bits, so t3 = (t0 (m << s) + 2^21) >> 22 with one 32-bit
//   product.
// - Small columns whose M = m << s is below 2^16 run in 16-bit lanes: t0 = T 2^16 + L (T the signed high
//   product of x16 and g, L the low one taken unsigned), and A = floor(t0 M / 2^16) = T M + ((L M) >> 16)
//   lies within +-(2^15 - 33), so the wrapping 16-bit products and sum give it exactly; then
//   t3 = (t0 M + 2^21) >> 22 = (A + 32) >> 6, the low 16 bits of t0 M being below one unit of A. There
//   |t3| <= 2^9, so b clamped to [-1024, 1279] gives the same clamp to 0..255 and fits 16 bits.
// - Other columns: t2 = hi m + ((lo m) >> 16) for t1 = hi 2^16 + lo (lo unsigned). (lo m) >> 16 is the
//   unsigned 16-bit high product of the low halves with (m, 0); hi m is the pair product of (lo, hi) with
//   (0, m) where m < 2^15, and with (0, m - 2^16) plus hi 2^16 where m >= 2^15; both exact, |hi m| < 2^31.
// - b + t3 stays in 32 bits (b clamped to +-2^26, |t3| <= 2^25), and the saturating packs to 16 and to 8
//   bits give clamp(b + t3, 0, 255).
// - Where moreover max|x16| max|g| M <= 2^30, |A| <= 2^14 and |t3| <= 2^8: b clamped to [-257, 511] keeps
//   the clamp to 0..255, and the rounding term and b join as c = 64 b + 32, which fits 16 bits; then
//   y = clamp((A + c) >> 6, 0, 255), where a saturating A + c changes nothing (past 2^15 - 1 the true
//   quotient is at least 511, below -2^15 at most -513), so one saturating add replaces two adds.
struct ChannelVectors {
    hn::Vec<D16> ge[2], go[2];   // (g, 0) and (0, g') pairs per 16-channel half
    hn::Vec<D32> b[4];           // b of channels 8 i .. 8 i + 7
    hn::Vec<D16> g16[2], b16[2]; // g and clamped b of the 16-bit lanes' channels (see normalize_small16)
    hn::Vec<D16> c16[2];         // 64 b + 32 of the tight 16-bit form, b clamped to [-257, 511]
};

// 16-bit lane i of a half holds its channel kHalfOrder[i]: the even lanes channels 0-7, the odd ones 8-15,
// so that the even and odd pair products hold eight consecutive channels each.
alignas(16) constexpr std::uint8_t kHalfOrder[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

// Built in registers (scattered scalar stores read back as vectors would stall every call): with the lane
// order above, the even pair lanes (g, 0) of a half are its channels 0-7 widened without sign, the odd
// ones (0, g') its channels 8-15 shifted into the upper halves. The 32-bit forms' vectors only when a
// column takes one of them.
HWY_INLINE void channel_vectors(ChannelVectors &cv, const std::int16_t *g, const std::int32_t *b, bool wide_forms) {
    const D16 d16;
    const D32 d32;
    const DU32 du32;
    const hn::Full128<std::uint16_t> dh;
    if (wide_forms) {
        const auto *gu = reinterpret_cast<const std::uint16_t *>(g);
        for (unsigned h = 0; h < 2; ++h) {
            cv.ge[h] = hn::BitCast(d16, hn::PromoteTo(du32, hn::LoadU(dh, gu + 16 * h)));
            cv.go[h] = hn::BitCast(d16, hn::ShiftLeft<16>(hn::PromoteTo(du32, hn::LoadU(dh, gu + 16 * h + 8))));
        }
        const auto lo = hn::Set(d32, -(1 << 26)), hi = hn::Set(d32, 1 << 26);
        for (unsigned i = 0; i < 4; ++i)
            cv.b[i] = hn::Min(hn::Max(hn::LoadU(d32, b + 8 * i), lo), hi);
    }
    // The 16-bit lanes of the small form hold channels 0-7 | 16-23 and 8-15 | 24-31; the pack takes blocks
    // in turn: its operands hold channels 4 i .. 4 i + 3 | 16 + 4 i .. 16 + 4 i + 3.
    const hn::Full128<std::int32_t> dw;
    hn::Vec<D32> bq[4];
    for (unsigned i = 0; i < 4; ++i)
        bq[i] = hn::Combine(d32, hn::LoadU(dw, b + 16 + 4 * i), hn::LoadU(dw, b + 4 * i));
    const auto lo16 = hn::Set(d32, -1024), hi16 = hn::Set(d32, 1279);
    const auto tlo = hn::Set(d32, -257), thi = hn::Set(d32, 511), k32 = hn::Set(d32, 32);
    const auto b16 = [&](unsigned i) { return hn::Min(hn::Max(bq[i], lo16), hi16); };
    const auto c16 = [&](unsigned i) { return hn::Add(hn::ShiftLeft<6>(hn::Min(hn::Max(bq[i], tlo), thi)), k32); };
    cv.b16[0] = hn::ReorderDemote2To(d16, b16(0), b16(1));
    cv.b16[1] = hn::ReorderDemote2To(d16, b16(2), b16(3));
    cv.c16[0] = hn::ReorderDemote2To(d16, c16(0), c16(1));
    cv.c16[1] = hn::ReorderDemote2To(d16, c16(2), c16(3));
    const hn::Full128<std::int16_t> dq;
    cv.g16[0] = hn::Combine(d16, hn::LoadU(dq, g + 16), hn::LoadU(dq, g));
    cv.g16[1] = hn::Combine(d16, hn::LoadU(dq, g + 24), hn::LoadU(dq, g + 8));
}

enum class Column : std::uint8_t {
    kTight16,
    kSmall16,
    kSmall,
    kGeneral,
    kGeneralHighMult,
    kGeneralSaturate,
    kGeneralHighMultSaturate
};

// One column: nm the 16-bit mean term, m the multiplier, s the shift clamped to 0..31.
template <Column kForm, bool kSaturate>
HWY_INLINE void normalize_column(std::uint8_t *HWY_RESTRICT y, const std::uint8_t *HWY_RESTRICT x,
                                 const ChannelVectors &cv, std::int16_t nm, std::uint16_t m, int s) {
    const D16 d16;
    const DU16 du16;
    const D32 d32;
    const hn::Full128<std::uint8_t> d8h;
    const auto order = hn::Load(d8h, kHalfOrder);
    const auto nmv = hn::Set(d16, nm);
    const auto tail = [&](hn::Vec<D32> t0, hn::Vec<D32> bc) {
        if constexpr (kForm == Column::kSmall) {
            const auto big_m = hn::Set(d32, static_cast<std::int32_t>(std::uint32_t{m} << s));
            return hn::Add(bc, hn::ShiftRight<22>(hn::Add(hn::Mul(t0, big_m), hn::Set(d32, 1 << 21))));
        } else {
            auto t1 = hn::ShiftLeftSame(t0, s);
            if constexpr (kSaturate) {
                const std::int32_t lim = std::numeric_limits<std::int32_t>::max() >> s;
                t1 = hn::IfThenElse(hn::Gt(t0, hn::Set(d32, lim)),
                                    hn::Set(d32, std::numeric_limits<std::int32_t>::max()),
                                    hn::IfThenElse(hn::Lt(t0, hn::Set(d32, -lim - 1)),
                                                   hn::Set(d32, std::numeric_limits<std::int32_t>::min()), t1));
            }
            const auto mlo = hn::BitCast(du16, hn::Set(d32, std::int32_t{m}));
            const auto mhi =
                hn::BitCast(d16, hn::Set(d32, static_cast<std::int32_t>(static_cast<std::uint32_t>(m) << 16)));
            auto t2 = hn::Add(pair_madd(hn::BitCast(d16, t1), mhi),
                              hn::BitCast(d32, hn::MulHigh(hn::BitCast(du16, t1), mlo)));
            if constexpr (kForm == Column::kGeneralHighMult)
                t2 = hn::Add(t2, hn::And(t1, hn::Set(d32, static_cast<std::int32_t>(0xFFFF0000u))));
            return hn::Add(bc, hn::ShiftRight<6>(hn::Add(t2, hn::Set(d32, 32))));
        }
    };
    hn::Vec<D32> r[4];
    for (unsigned h = 0; h < 2; ++h) {
        const auto bytes = hn::TableLookupBytes(hn::LoadU(d8h, x + 16 * h), order);
        const auto x16 = hn::Add(hn::ShiftLeft<6>(hn::BitCast(d16, hn::PromoteTo(du16, bytes))), nmv);
        r[2 * h] = tail(pair_madd(x16, cv.ge[h]), cv.b[2 * h]);
        r[2 * h + 1] = tail(pair_madd(x16, cv.go[h]), cv.b[2 * h + 1]);
    }
    x86_lanes::HWY_NAMESPACE::StoreCodes4(r[0], r[1], r[2], r[3], y);
}

// The small form in 16-bit lanes (M = m << s < 2^16): the column's bytes widened in place, block by block,
// so that the one pack puts them back; nmv and mv the column's mean term and M in every lane.
template <bool kTight>
HWY_INLINE void normalize_small16(std::uint8_t *HWY_RESTRICT y, const std::uint8_t *HWY_RESTRICT x,
                                  const ChannelVectors &cv, hn::Vec<D16> nmv, hn::Vec<D16> mv) {
    const D8 d8;
    const D16 d16;
    const DU16 du16;
    const auto v = hn::LoadU(d8, x);
    const auto zero = hn::Zero(d8);
    hn::Vec<D16> r[2];
    for (unsigned h = 0; h < 2; ++h) {
        const auto wide = h == 0 ? hn::InterleaveLower(d8, v, zero) : hn::InterleaveUpper(d8, v, zero);
        const auto x16 = hn::Add(hn::ShiftLeft<6>(hn::BitCast(d16, wide)), nmv);
        const auto t_hi = hn::MulHigh(x16, cv.g16[h]);
        const auto t_lo = hn::BitCast(du16, hn::Mul(x16, cv.g16[h]));
        const auto a = hn::Add(hn::Mul(t_hi, mv), hn::BitCast(d16, hn::MulHigh(t_lo, hn::BitCast(du16, mv))));
        if constexpr (kTight)
            r[h] = hn::ShiftRight<6>(hn::SaturatedAdd(a, cv.c16[h]));
        else
            r[h] = hn::Add(hn::ShiftRight<6>(hn::Add(a, hn::Set(d16, 32))), cv.b16[h]);
    }
    hn::StoreU(x86_lanes::HWY_NAMESPACE::PackCodesByBlock(r[0], r[1]), d8, y);
}

// A column's form and operands, chosen once for every depth block of a call by the largest |g| of them
// all (each form is exact wherever its bounds hold, so a bound over more channels only picks a slower form
// for some blocks).
struct ColumnPlan {
    hn::Vec<D16> nmv, mv; // the 16-bit forms' mean term and M in every lane
    std::int16_t nm;
    std::uint16_t m;
    std::uint8_t s;
    Column form;
};

HWY_INLINE void plan_column(ColumnPlan &p, std::int32_t neg_mean, std::int32_t mult, std::int32_t shift,
                            std::int64_t gmax) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    const D16 d16;
    const auto nm = static_cast<std::int16_t>(neg_mean & 0xFFFF);
    const auto m = static_cast<std::uint16_t>(mult & 0xFFFF);
    const int s = std::clamp(shift, 0, 31);
    // The largest |x16|: without a wrap the larger end of 64 x + nm over codes 0..255, else 2^15.
    const std::int64_t lo = nm, hi = std::int64_t{nm} + 64 * 255;
    const std::int64_t t0max = (hi <= 32767 ? std::max(-lo, hi) : 32768) * gmax;
    const std::int64_t big_m = m == 0 ? 0 : s < 16 ? std::int64_t{m} << s : kMax;
    p.nm = nm;
    p.m = m;
    p.s = static_cast<std::uint8_t>(s);
    p.nmv = hn::Set(d16, nm);
    p.mv = hn::Set(d16, static_cast<std::int16_t>(big_m <= 0xFFFF ? big_m : 0));
    if (big_m <= 0xFFFF && t0max * big_m <= (std::int64_t{1} << 30))
        p.form = Column::kTight16;
    else if (big_m <= 0xFFFF && t0max * big_m <= kMax - (1 << 21))
        p.form = Column::kSmall16;
    else if (t0max * big_m <= kMax - (1 << 21))
        p.form = Column::kSmall;
    else if (t0max <= (kMax >> s))
        p.form = m >= 0x8000u ? Column::kGeneralHighMult : Column::kGeneral;
    else
        p.form = m >= 0x8000u ? Column::kGeneralHighMultSaturate : Column::kGeneralSaturate;
}

HWY_INLINE void normalize_planned(std::uint8_t *HWY_RESTRICT y, const std::uint8_t *HWY_RESTRICT x,
                                  const ChannelVectors &cv, const ColumnPlan &p) {
    switch (p.form) {
    case Column::kTight16:
        return normalize_small16<true>(y, x, cv, p.nmv, p.mv);
    case Column::kSmall16:
        return normalize_small16<false>(y, x, cv, p.nmv, p.mv);
    case Column::kSmall:
        return normalize_column<Column::kSmall, false>(y, x, cv, p.nm, p.m, p.s);
    case Column::kGeneral:
        return normalize_column<Column::kGeneral, false>(y, x, cv, p.nm, p.m, p.s);
    case Column::kGeneralHighMult:
        return normalize_column<Column::kGeneralHighMult, false>(y, x, cv, p.nm, p.m, p.s);
    case Column::kGeneralSaturate:
        return normalize_column<Column::kGeneral, true>(y, x, cv, p.nm, p.m, p.s);
    case Column::kGeneralHighMultSaturate:
        return normalize_column<Column::kGeneralHighMult, true>(y, x, cv, p.nm, p.m, p.s);
    }
}

// The largest |g| of n depth blocks' 32 channels.
HWY_INLINE std::int64_t largest_gamma(const std::int16_t *g, std::uint64_t n) {
    const D16 d16;
    auto hi = hn::Zero(d16), lo = hn::Zero(d16);
    for (std::uint64_t k = 0; k < 2 * n; ++k) {
        const auto v = hn::LoadU(d16, g + 16 * k);
        hi = hn::Max(hi, v);
        lo = hn::Min(lo, v);
    }
    return std::max<std::int64_t>(hn::GetLane(hn::MaxOfLanes(d16, hi)),
                                  -std::int64_t{hn::GetLane(hn::MinOfLanes(d16, lo))});
}

// Column groups in turns of kPlanGroups, each turn's columns planned once; then depth block by depth block
// (the channel vectors built once per block and turn), each group's row of that block.
constexpr std::uint32_t kPlanGroups = 8;

HWY_INLINE void normalize_u8_rows(const LayerNormRows8 &r) {
    if (r.groups == 0 || r.blocks == 0) return;
    const std::int64_t gmax = largest_gamma(r.g, r.blocks);
    ColumnPlan plan[8 * kPlanGroups];
    for (std::uint32_t i0 = 0; i0 < r.groups; i0 += kPlanGroups) {
        const std::uint32_t n = std::min(kPlanGroups, r.groups - i0);
        bool wide_forms = false, all_tight = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t cols = i0 + i + 1 == r.groups ? r.last_cols : r.cols;
            for (std::uint32_t j = 0; j < cols; ++j) {
                const std::size_t at = (i0 + i) * r.group_step + j * r.col_step;
                ColumnPlan &p = plan[8 * i + j];
                plan_column(p, r.neg_mean[at], r.mult[at], r.shift[at], gmax);
                wide_forms = wide_forms || (p.form != Column::kTight16 && p.form != Column::kSmall16);
                all_tight = all_tight && p.form == Column::kTight16;
            }
        }
        for (std::uint32_t k = 0; k < r.blocks; ++k) {
            ChannelVectors cv;
            channel_vectors(cv, r.g + 32 * std::size_t(k), r.b + 32 * std::size_t(k), wide_forms);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t cols = i0 + i + 1 == r.groups ? r.last_cols : r.cols;
                const std::uint8_t *x = r.in[(i0 + i) * r.in_stride + k] + r.in_at;
                std::uint8_t *y = r.out[(i0 + i) * r.out_stride + k] + r.out_at;
                prefetch_next_row(r, i0, i, n, k, cols);
                // Statistics-like rows take the tight form throughout: no choice per column.
                if (all_tight)
                    for (std::uint32_t j = 0; j < cols; ++j)
                        normalize_small16<true>(y + 32 * j, x + 32 * j, cv, plan[8 * i + j].nmv, plan[8 * i + j].mv);
                else
                    for (std::uint32_t j = 0; j < cols; ++j)
                        normalize_planned(y + 32 * j, x + 32 * j, cv, plan[8 * i + j]);
            }
        }
    }
}

HWY_INLINE void normalize_u8(std::uint8_t *HWY_RESTRICT out, const std::uint8_t *HWY_RESTRICT in, std::uint32_t cols,
                             const std::int32_t *neg_mean, const std::int32_t *mult, const std::int32_t *shift,
                             const std::int16_t *g, const std::int32_t *b) {
    std::uint8_t *const y = out;
    const std::uint8_t *const x = in;
    const LayerNormRows8 r{&y, 0, 0, &x, 0, 0, 1, 1, cols, cols, neg_mean, mult, shift, 8, 1, g, b};
    normalize_u8_rows(r);
}

// ---- 16-bit rows: each 32-bit lane of a column pair's vector holds one channel of both columns ----

// 16-bit moments on the codes less 32768 (x' = x ^ 0x8000 as signed 16 bits), whose squares the pairwise
// multiply-add takes: a byte shuffle puts channels 2 i and 2 i + 1 of one column side by side, so that
// 32-bit lane 2 i of a vector holds x'^2 + x''^2 of column 0 (at most 2^31, exact when read unsigned) and
// lane 2 i + 1 those of column 1; they widen into 64-bit totals at once. The same pairs against ones give
// the sums of x', 2^16 at most per lane and vector. Channels past the depth are zeroed after the offset, so
// that they add nothing, and the totals give back, over the `count` channels summed,
// sum x = sum x' + 32768 count and sum x^2 = sum x'^2 + 65536 sum x' + 2^30 count (wrapping 64-bit
// arithmetic: the true totals fit).
alignas(16) constexpr std::uint8_t kColumnPairs[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// Blocks added before a 32-bit sum lane could pass 2^31: four vectors of at most 2^16 per lane and block.
constexpr std::uint64_t kSumFlush16 = 8191;

HWY_INLINE void moments_u16(const std::uint16_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                            std::uint32_t depth, std::uint32_t *sums, std::uint64_t *squares) {
    const hn::Full256<std::uint8_t> d8;
    const D16 d16;
    const D32 d32;
    const DU32 du32;
    const D64 du64;
    const std::uint64_t need = (std::uint64_t(depth) + 31) / 32;
    const std::uint64_t n = std::min<std::uint64_t>(n_blocks, need);
    const bool masked = n == need && depth % 32 != 0;
    const std::uint64_t whole = masked ? n - 1 : n;
    const std::uint64_t count = 32 * whole + (masked ? depth % 32 : 0);
    const auto flip = hn::Set(du32, 0x80008000u);
    const auto pairs = hn::LoadDup128(d8, kColumnPairs);
    const auto ones = hn::Set(d16, 1);
    const auto low = hn::Set(du64, 0xFFFFFFFFull);
    std::int64_t ts[4] = {};
    std::uint64_t tq[4] = {};
    hn::Vec<D32> s[2];
    hn::Vec<D64> q0[2], q1[2];
    const auto clear = [&]() {
        for (unsigned p = 0; p < 2; ++p) {
            s[p] = hn::Zero(d32);
            q0[p] = q1[p] = hn::Zero(du64);
        }
    };
    const auto add = [&](unsigned p, hn::Vec<DU32> y) {
        const auto z = hn::BitCast(d16, hn::TableLookupBytes(hn::BitCast(d8, y), pairs));
        const auto sq = hn::BitCast(du64, pair_madd(z, z));
        q0[p] = hn::Add(q0[p], hn::And(sq, low));
        q1[p] = hn::Add(q1[p], hn::ShiftRight<32>(sq));
        s[p] = hn::Add(s[p], pair_madd(z, ones));
    };
    const auto flush = [&]() {
        for (unsigned p = 0; p < 2; ++p) {
            alignas(32) std::int32_t a[8];
            alignas(32) std::uint64_t c[4], e[4];
            hn::Store(s[p], d32, a);
            hn::Store(q0[p], du64, c);
            hn::Store(q1[p], du64, e);
            for (unsigned i = 0; i < 4; ++i) {
                ts[2 * p] += a[2 * i];
                ts[2 * p + 1] += a[2 * i + 1];
                tq[2 * p] += c[i];
                tq[2 * p + 1] += e[i];
            }
        }
        clear();
    };
    clear();
    const std::size_t at = kxn::crouton_offset(2, row, 0, 0);
    for (std::uint64_t k0 = 0; k0 < whole; k0 += kSumFlush16) {
        const std::uint64_t k1 = std::min(whole, k0 + kSumFlush16);
        for (std::uint64_t k = k0; k < k1; ++k) {
            const auto *q = reinterpret_cast<const std::uint32_t *>(blocks[k] + at);
            if (k + kAhead < n) prefetch_row<false>(blocks[k + kAhead] + at, 256);
            for (unsigned p = 0; p < 2; ++p)
                for (unsigned grp = 0; grp < 4; ++grp)
                    add(p, hn::Xor(hn::LoadU(du32, q + 32 * p + 8 * grp), flip));
        }
        flush();
    }
    if (masked) {
        const auto *q = reinterpret_cast<const std::uint32_t *>(blocks[n - 1] + at);
        for (unsigned p = 0; p < 2; ++p)
            for (unsigned grp = 0; grp < 4; ++grp) {
                const std::int64_t valid = std::clamp<std::int64_t>(std::int64_t(depth % 32) - 8 * grp, 0, 8);
                add(p, hn::IfThenElseZero(hn::FirstN(du32, static_cast<std::size_t>(valid)),
                                          hn::Xor(hn::LoadU(du32, q + 32 * p + 8 * grp), flip)));
            }
        flush();
    }
    for (unsigned c = 0; c < 4; ++c) {
        const std::int64_t total = ts[c] + 32768 * static_cast<std::int64_t>(count);
        sums[c] = total > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
        squares[c] = tq[c] + (static_cast<std::uint64_t>(ts[c]) << 16) + (count << 30);
    }
}

// The 16-bit normalize step of a column that satisfies, with sh = 30 - shift:
// - neg_mean <= 32767, so that u = 32768 x + neg_mean needs no saturation;
// - 0 <= sh <= 61, so that t = ((u k >> sh) + 1) >> 1 = floor((u k + 2^sh) / 2^(sh + 1)), k = g m, and
//   u k + 2^sh fits 64 bits (|u k| < 2^62);
// - max|u| max|g| m / 2^(sh + 1) + 2 <= 2^30 - 2^17, so that |t| < 2^30 needs no saturation, and t + b, b
//   clamped to +-2^30 (which keeps the clamp to 0..65535), fits 32 bits.
// u = (neg_mean + 2^30) - (-32768 x'), x' = x - 32768 (the code with its top bit flipped, taken signed) and
// the product the pairwise multiply with (-32768, 0): exact, as u fits 32 bits. Each product is the signed 32 x 32-bit
// even-lane multiply, the odd lanes moved down first. Where sh >= 32, t is (H + 2^(sh - 32)) >> (sh - 31),
// H the high word of u k (2^sh adds to the high word alone, and |H| < 2^30 leaves the sum inside 32 bits);
// else the low word of u k + 2^sh shifted right logically by sh + 1, whose bits up to sh + 32 <= 63 are
// those of the arithmetic shift. The unsigned saturating pack gives the clamp to 0..65535.
HWY_INLINE bool normalize_u16_fits(std::int32_t neg_mean, std::int32_t mult, std::int32_t shift, std::int64_t gmax) {
    const std::int64_t a = neg_mean, sh = 30 - std::int64_t{shift};
    if (a > 32767 || sh < 0 || sh > 61) return false;
    const std::int64_t umax = std::max(std::abs(a), std::abs(32768 * 65535 + a));
    const std::uint64_t bound = std::uint64_t(umax) * std::uint64_t(gmax * (mult & 0xFFFF));
    return (bound >> (sh + 1)) + 2 <= (1u << 30) - (1u << 17);
}

struct ColumnPlan16 {
    hn::Vec<D32> a, m;    // neg_mean + 2^30 and m in every lane
    hn::Vec<D32> bias_hi; // 2^(sh - 32) on the high word
    hn::Vec<D64> bias;    // 2^sh on the whole product
    int count;            // the shift: sh - 31 on the high word, sh + 1 on the whole product
    bool high;
};

HWY_INLINE void plan_column16(ColumnPlan16 &p, std::int32_t neg_mean, std::int32_t mult, std::int32_t shift) {
    // A column outside the bounds is planned but never run: its mean term may wrap, and its shift, which can
    // lie anywhere in 32 bits, is replaced by one the shifts below are defined for.
    const std::int64_t wide = 30 - std::int64_t{shift};
    const int sh = wide < 0 || wide > 61 ? 0 : static_cast<int>(wide);
    p.a = hn::Set(D32(), static_cast<std::int32_t>(static_cast<std::uint32_t>(neg_mean) + (1u << 30)));
    p.m = hn::Set(D32(), mult & 0xFFFF);
    p.high = sh >= 32;
    p.bias_hi = hn::Set(D32(), p.high ? std::int32_t{1} << (sh - 32) : 0);
    p.bias = hn::Set(D64(), std::uint64_t{1} << sh);
    p.count = p.high ? sh - 31 : sh + 1;
}

// t of eight channels of one column (u their u) with kc = k and kc_odd = the odd lanes' k moved down.
template <bool kHigh>
HWY_INLINE hn::Vec<D32> scaled16(hn::Vec<D32> u, hn::Vec<D32> kc, hn::Vec<D32> kc_odd, const ColumnPlan16 &p) {
    const D32 d32;
    const D64 du64;
    const auto u_odd = hn::BitCast(d32, hn::ShiftRight<32>(hn::BitCast(du64, u)));
    if constexpr (kHigh) {
        const auto e = hn::BitCast(du64, hn::MulEven(u, kc)), o = hn::BitCast(du64, hn::MulEven(u_odd, kc_odd));
        const auto t = hn::OddEven(hn::BitCast(d32, o), hn::BitCast(d32, hn::ShiftRight<32>(e)));
        return hn::ShiftRightSame(hn::Add(t, p.bias_hi), p.count);
    } else {
        const auto e = hn::Add(hn::BitCast(du64, hn::MulEven(u, kc)), p.bias);
        const auto o = hn::Add(hn::BitCast(du64, hn::MulEven(u_odd, kc_odd)), p.bias);
        return hn::OddEven(hn::BitCast(d32, hn::ShiftLeft<32>(hn::ShiftRightSame(o, p.count))),
                           hn::BitCast(d32, hn::ShiftRightSame(e, p.count)));
    }
}

// The 16-bit halves of a packus of two columns' 32-bit lanes (c0 0-3, c1 0-3 per 128 bits) back in pairs.
alignas(16) constexpr std::uint8_t kPairOrder[16] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};

// One column pair of one block row: 64 halfwords, channel j of the pair's columns at halfwords 2 j, 2 j + 1.
template <bool kHigh0, bool kHigh1>
HWY_INLINE void normalize_pair16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *HWY_RESTRICT in,
                                 const hn::Vec<D32> *gv, const hn::Vec<D32> *bv, const ColumnPlan16 &p0,
                                 const ColumnPlan16 &p1) {
    const D32 d32;
    const DU32 du32;
    const D64 du64;
    const hn::Full256<std::uint8_t> d8;
    const auto order = hn::LoadDup128(d8, kPairOrder);
    const D16 d16;
    const auto flip = hn::Set(du32, 0x80008000u);
    const auto lo_codes = hn::BitCast(d16, hn::Set(du32, 0x8000u)),
               hi_codes = hn::BitCast(d16, hn::Set(du32, 0x80000000u));
    const auto *src = reinterpret_cast<const std::uint32_t *>(in);
    auto *dst = reinterpret_cast<std::uint32_t *>(out);
    for (unsigned grp = 0; grp < 4; ++grp) {
        const auto k0 = hn::Mul(gv[grp], p0.m), k1 = hn::Mul(gv[grp], p1.m);
        const auto k0_odd = hn::BitCast(d32, hn::ShiftRight<32>(hn::BitCast(du64, k0)));
        const auto k1_odd = hn::BitCast(d32, hn::ShiftRight<32>(hn::BitCast(du64, k1)));
        const auto v = hn::LoadU(du32, src + 8 * grp);
        const auto x = hn::BitCast(d16, hn::Xor(v, flip));
        const auto u0 = hn::Sub(p0.a, pair_madd(x, lo_codes));
        const auto u1 = hn::Sub(p1.a, pair_madd(x, hi_codes));
        const auto y0 = hn::Add(scaled16<kHigh0>(u0, k0, k0_odd, p0), bv[grp]);
        const auto y1 = hn::Add(scaled16<kHigh1>(u1, k1, k1_odd, p1), bv[grp]);
        const auto packed = hn::BitCast(d8, hn::Vec<DU16>{_mm256_packus_epi32(y0.raw, y1.raw)});
        hn::StoreU(hn::BitCast(du32, hn::TableLookupBytes(packed, order)), du32, dst + 8 * grp);
    }
}

HWY_INLINE void normalize_u16_rows(const LayerNormRows16 &r) {
    if (r.groups == 0 || r.blocks == 0) return;
    const D32 d32;
    const std::int64_t gmax = largest_gamma(r.g, r.blocks);
    ColumnPlan16 plan[4 * kPlanGroups];
    bool fits[kPlanGroups];
    for (std::uint32_t i0 = 0; i0 < r.groups; i0 += kPlanGroups) {
        const std::uint32_t n = std::min(kPlanGroups, r.groups - i0);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t cols = i0 + i + 1 == r.groups ? r.last_cols : r.cols;
            fits[i] = cols % 2 == 0;
            for (std::uint32_t j = 0; j < cols; ++j) {
                const std::size_t at = (i0 + i) * r.group_step + j * r.col_step;
                fits[i] = fits[i] && normalize_u16_fits(r.neg_mean[at], r.mult[at], r.shift[at], gmax);
                plan_column16(plan[4 * i + j], r.neg_mean[at], r.mult[at], r.shift[at]);
            }
        }
        for (std::uint32_t k = 0; k < r.blocks; ++k) {
            const std::int16_t *g = r.g + 32 * std::size_t(k);
            const std::int32_t *b = r.b + 32 * std::size_t(k);
            hn::Vec<D32> gv[4], bv[4];
            const auto blo = hn::Set(d32, -(1 << 30)), bhi = hn::Set(d32, 1 << 30);
            for (unsigned grp = 0; grp < 4; ++grp) {
                gv[grp] = hn::PromoteTo(d32, hn::LoadU(hn::Full128<std::int16_t>(), g + 8 * grp));
                bv[grp] = hn::Min(hn::Max(hn::LoadU(d32, b + 8 * grp), blo), bhi);
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t cols = i0 + i + 1 == r.groups ? r.last_cols : r.cols;
                const std::uint16_t *x = r.in[(i0 + i) * r.in_stride + k] + r.in_at;
                std::uint16_t *y = r.out[(i0 + i) * r.out_stride + k] + r.out_at;
                prefetch_next_row(r, i0, i, n, k, cols);
                if (!fits[i]) {
                    std::int32_t a[4], m[4], s[4];
                    for (std::uint32_t j = 0; j < cols; ++j) {
                        const std::size_t at = (i0 + i) * r.group_step + j * r.col_step;
                        a[j] = r.neg_mean[at];
                        m[j] = r.mult[at];
                        s[j] = r.shift[at];
                    }
                    loops::layernorm_normalize_u16_row(y, x, cols, a, m, s, g, b);
                    continue;
                }
                for (std::uint32_t c = 0; c < cols; c += 2) {
                    const ColumnPlan16 &p0 = plan[4 * i + c], &p1 = plan[4 * i + c + 1];
                    std::uint16_t *yo = y + 32 * c;
                    const std::uint16_t *xo = x + 32 * c;
                    if (p0.high)
                        p1.high ? normalize_pair16<true, true>(yo, xo, gv, bv, p0, p1)
                                : normalize_pair16<true, false>(yo, xo, gv, bv, p0, p1);
                    else
                        p1.high ? normalize_pair16<false, true>(yo, xo, gv, bv, p0, p1)
                                : normalize_pair16<false, false>(yo, xo, gv, bv, p0, p1);
                }
            }
        }
    }
}

HWY_INLINE void normalize_u16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *HWY_RESTRICT in, std::uint32_t cols,
                              const std::int32_t *neg_mean, const std::int32_t *mult, const std::int32_t *shift,
                              const std::int16_t *g, const std::int32_t *b) {
    std::uint16_t *const y = out;
    const std::uint16_t *const x = in;
    const LayerNormRows16 r{&y, 0, 0, &x, 0, 0, 1, 1, cols, cols, neg_mean, mult, shift, 4, 1, g, b};
    normalize_u16_rows(r);
}

#endif

inline void layernorm_moments_u16_row_body(const std::uint16_t *const *blocks, std::uint32_t n_blocks,
                                           std::uint32_t row, std::uint32_t depth, std::uint32_t *sums,
                                           std::uint64_t *squares) {
#ifdef KXN_LAYERNORM_WIDE
    moments_u16(blocks, n_blocks, row, depth, sums, squares);
#else
    loops::layernorm_moments_u16_row(blocks, n_blocks, row, depth, sums, squares);
#endif
}

inline void layernorm_normalize_u16_row_body(std::uint16_t *out, const std::uint16_t *in, std::uint32_t cols,
                                             const std::int32_t *neg_mean, const std::int32_t *mult,
                                             const std::int32_t *shift, const std::int16_t *g, const std::int32_t *b) {
#ifdef KXN_LAYERNORM_WIDE
    normalize_u16(out, in, cols, neg_mean, mult, shift, g, b);
#else
    loops::layernorm_normalize_u16_row(out, in, cols, neg_mean, mult, shift, g, b);
#endif
}

inline void layernorm_moments_u8_row_body(const std::uint8_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                                          std::uint32_t depth, std::uint32_t *sums, std::uint32_t *squares) {
#ifdef KXN_LAYERNORM_WIDE
    moments_u8(blocks, n_blocks, row, depth, sums, squares);
#else
    loops::layernorm_moments_u8_row(blocks, n_blocks, row, depth, sums, squares);
#endif
}

inline void layernorm_normalize_u8_row_body(std::uint8_t *out, const std::uint8_t *in, std::uint32_t cols,
                                            const std::int32_t *neg_mean, const std::int32_t *mult,
                                            const std::int32_t *shift, const std::int16_t *g, const std::int32_t *b) {
#ifdef KXN_LAYERNORM_WIDE
    normalize_u8(out, in, cols, neg_mean, mult, shift, g, b);
#else
    loops::layernorm_normalize_u8_row(out, in, cols, neg_mean, mult, shift, g, b);
#endif
}

#ifndef KXN_LAYERNORM_WIDE
// Row by row through a row kernel's body, for the targets without the wide forms.
template <typename E, typename Row> HWY_INLINE void normalize_rows_by_row(const LayerNormRows<E> &r, Row row) {
    for (std::uint32_t i = 0; i < r.groups; ++i) {
        const std::uint32_t cols = i + 1 == r.groups ? r.last_cols : r.cols;
        std::int32_t a[8], m[8], s[8];
        for (std::uint32_t j = 0; j < cols; ++j) {
            a[j] = r.neg_mean[i * r.group_step + j * r.col_step];
            m[j] = r.mult[i * r.group_step + j * r.col_step];
            s[j] = r.shift[i * r.group_step + j * r.col_step];
        }
        for (std::uint32_t k = 0; k < r.blocks; ++k)
            row(r.out[i * r.out_stride + k] + r.out_at, r.in[i * r.in_stride + k] + r.in_at, cols, a, m, s,
                r.g + 32 * std::size_t(k), r.b + 32 * std::size_t(k));
    }
}
#endif

inline void layernorm_normvals_u8_body(std::int32_t *neg_mean, std::int32_t *mult, std::int32_t *shift,
                                       const std::uint32_t *s1, const std::uint32_t *s2, std::uint32_t n,
                                       const LayerNormConsts8 *k) {
#ifdef KXN_LAYERNORM_WIDE
    normvals_u8(neg_mean, mult, shift, s1, s2, n, k);
#else
    loops::layernorm_normvals_u8(neg_mean, mult, shift, s1, s2, n, k);
#endif
}

inline void layernorm_normalize_u8_rows_body(const LayerNormRows8 *rows) {
#ifdef KXN_LAYERNORM_WIDE
    normalize_u8_rows(*rows);
#else
    normalize_rows_by_row(*rows, loops::layernorm_normalize_u8_row);
#endif
}

inline void layernorm_normalize_u16_rows_body(const LayerNormRows16 *rows) {
#ifdef KXN_LAYERNORM_WIDE
    normalize_u16_rows(*rows);
#else
    normalize_rows_by_row(*rows, loops::layernorm_normalize_u16_row);
#endif
}

#undef KXN_LAYERNORM_WIDE

} // namespace kxn::layernorm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
