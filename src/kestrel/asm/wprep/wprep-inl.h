// Per-target body of the 1x1 8-bit weight converter's rows. Included only by the kernel dispatch, once per
// target.
//
// With a zero point up to 255 the difference d = code - z fits 9 bits, and with a multiplier m < 2^16 the
// rounded product floor((m d + 2^15) / 2^16) follows from the 16-bit halves of m |d| = H 2^16 + L:
//   d >= 0: H + (L >= 2^15);   d < 0: -(H + (L > 2^15)).
// A multiplier of 2^16 keeps d. Both are clamped by the saturating narrowing to 8 bits; a group whose every
// multiplier is 2^16 takes d from one saturating byte subtraction. The rows are
// converted in source order (lanes over the output channels) and then interleaved so that each output
// channel's four codes are adjacent.

#if defined(KXN_ASM_WPREP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_WPREP_INL_H_
#undef KXN_ASM_WPREP_INL_H_
#else
#define KXN_ASM_WPREP_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::wprep_fast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Calls f(std::integral_constant<std::size_t, I>{}) for every I < K, each call written out, so that an array of
// vectors indexed by them (accumulators) stays in registers instead of becoming a stack array that a loop over
// it would address, or a memset would clear.
template <std::size_t K, typename F> HWY_INLINE void each_index(F &&f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<K>{});
}

HWY_INLINE void convert_group_rows(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t dout, std::uint32_t quads,
                                   std::size_t block_stride, std::uint32_t zero_point, const std::uint16_t *low,
                                   const std::uint16_t *unit) {
    const auto row_at = [&](std::uint32_t q) { return dst + q / 8 * block_stride + q % 8 * 128; };
#if HWY_TARGET == HWY_SCALAR
    for (std::uint32_t q = 0; q < quads; ++q)
        for (std::uint32_t k = 0; k < 4; ++k)
            for (std::uint32_t j = 0; j < 32; ++j) {
                const std::int32_t d =
                    static_cast<std::int32_t>(src[(std::size_t{4} * q + k) * dout + j]) - std::int32_t(zero_point);
                const std::int32_t r = unit[j] != 0 ? d : (std::int32_t{low[j]} * d + 32768) >> 16;
                row_at(q)[4 * j + k] = static_cast<std::uint8_t>(r < -128 ? -128 : (r > 127 ? 127 : r));
            }
#else
    const hn::ScalableTag<std::int16_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::Rebind<std::uint8_t, decltype(di)> d8u;
    const hn::Rebind<std::int8_t, decltype(di)> d8;
    const hn::Full128<std::uint8_t> b16;
    const hn::Full128<std::uint16_t> w16;
    constexpr std::size_t kN = hn::MaxLanes(di);
    static_assert(32 % kN == 0, "lanes divide a group");
    const auto z = hn::Set(di, static_cast<std::int16_t>(zero_point));
    // Every channel of the group keeping d: d is the saturating signed-byte difference of code - 128 and
    // z - 128, which is d itself clamped to -128..127.
    const hn::Full128<std::int8_t> s16;
    auto units = hn::Set(w16, 0xFFFF);
    for (std::size_t j = 0; j < 32; j += 8)
        units = hn::And(units, hn::LoadU(w16, unit + j));
    const bool all_unit = hn::AllTrue(w16, hn::Eq(units, hn::Set(w16, 0xFFFF)));
#if HWY_TARGET <= HWY_AVX2
    if (all_unit) {
        // A row's 32 codes are one 256-bit vector: the interleaves pair within each 128-bit half, so the
        // outputs hold channels 0-3 | 16-19, 4-7 | 20-23, ... and their halves are put in channel order.
        const hn::FixedTag<std::uint8_t, 32> b32;
        const hn::Repartition<std::uint16_t, decltype(b32)> w32;
        const hn::RebindToSigned<decltype(b32)> s32;
        const auto flip32 = hn::Set(b32, 0x80);
        const auto z32 = hn::Set(s32, static_cast<std::int8_t>(static_cast<std::int32_t>(zero_point) - 128));
        const auto diff = [&](const std::uint8_t *row) {
            return hn::BitCast(b32, hn::SaturatedSub(hn::BitCast(s32, hn::Xor(hn::LoadU(b32, row), flip32)), z32));
        };
        for (std::uint32_t q = 0; q < quads; ++q) {
            std::uint8_t *out = row_at(q);
            const std::uint8_t *row = src + std::size_t{4} * q * dout;
            const auto t0 = diff(row), t1 = diff(row + dout), t2 = diff(row + 2 * std::size_t{dout}),
                       t3 = diff(row + 3 * std::size_t{dout});
            const auto a_lo = hn::BitCast(w32, hn::InterleaveLower(b32, t0, t1));
            const auto a_hi = hn::BitCast(w32, hn::InterleaveUpper(b32, t0, t1));
            const auto c_lo = hn::BitCast(w32, hn::InterleaveLower(b32, t2, t3));
            const auto c_hi = hn::BitCast(w32, hn::InterleaveUpper(b32, t2, t3));
            const auto o0 = hn::BitCast(b32, hn::InterleaveLower(w32, a_lo, c_lo));
            const auto o1 = hn::BitCast(b32, hn::InterleaveUpper(w32, a_lo, c_lo));
            const auto o2 = hn::BitCast(b32, hn::InterleaveLower(w32, a_hi, c_hi));
            const auto o3 = hn::BitCast(b32, hn::InterleaveUpper(w32, a_hi, c_hi));
            hn::StoreU(hn::ConcatLowerLower(b32, o1, o0), b32, out);
            hn::StoreU(hn::ConcatLowerLower(b32, o3, o2), b32, out + 32);
            hn::StoreU(hn::ConcatUpperUpper(b32, o1, o0), b32, out + 64);
            hn::StoreU(hn::ConcatUpperUpper(b32, o3, o2), b32, out + 96);
        }
        return;
    }
#endif
    const auto flip = hn::Set(b16, 0x80);
    const auto zs = hn::Set(s16, static_cast<std::int8_t>(static_cast<std::int32_t>(zero_point) - 128));
    alignas(64) std::uint8_t t[4][32];
    for (std::uint32_t q = 0; q < quads; ++q) {
        for (std::uint32_t k = 0; k < 4 && all_unit; ++k) {
            const std::uint8_t *row = src + (std::size_t{4} * q + k) * dout;
            for (std::size_t j = 0; j < 32; j += 16) {
                const auto c = hn::BitCast(s16, hn::Xor(hn::LoadU(b16, row + j), flip));
                hn::StoreU(hn::BitCast(b16, hn::SaturatedSub(c, zs)), b16, t[k] + j);
            }
        }
        for (std::uint32_t k = 0; k < 4 && !all_unit; ++k) {
            const std::uint8_t *row = src + (std::size_t{4} * q + k) * dout;
            for (std::size_t j = 0; j < 32; j += kN) {
                const auto d = hn::Sub(hn::PromoteTo(di, hn::LoadU(d8u, row + j)), z);
                const auto a = hn::BitCast(du, hn::Abs(d)), m = hn::LoadU(du, low + j);
                const auto H = hn::MulHigh(m, a), L = hn::Mul(m, a);
                const auto up = hn::BitCast(di, hn::Add(H, hn::ShiftRight<15>(L)));
                const auto down =
                    hn::BitCast(di, hn::Add(H, hn::ShiftRight<15>(hn::SaturatedSub(L, hn::Set(du, std::uint16_t{1})))));
                auto r = hn::IfThenElse(hn::Lt(d, hn::Zero(di)), hn::Neg(down), up);
                r = hn::IfThenElse(hn::RebindMask(di, hn::Ne(hn::LoadU(du, unit + j), hn::Zero(du))), d, r);
                hn::StoreU(hn::DemoteTo(d8, r), d8, reinterpret_cast<std::int8_t *>(t[k] + j));
            }
        }
        // Channel j's four codes at 4 j: bytes of rows 0 and 1, and of rows 2 and 3, paired, then the pairs.
        for (std::size_t h = 0; h < 32; h += 16) {
            const auto t0 = hn::LoadU(b16, t[0] + h), t1 = hn::LoadU(b16, t[1] + h), t2 = hn::LoadU(b16, t[2] + h),
                       t3 = hn::LoadU(b16, t[3] + h);
            const auto a_lo = hn::BitCast(w16, hn::InterleaveLower(b16, t0, t1));
            const auto a_hi = hn::BitCast(w16, hn::InterleaveUpper(b16, t0, t1));
            const auto c_lo = hn::BitCast(w16, hn::InterleaveLower(b16, t2, t3));
            const auto c_hi = hn::BitCast(w16, hn::InterleaveUpper(b16, t2, t3));
            std::uint8_t *out = row_at(q) + 4 * h;
            hn::StoreU(hn::BitCast(b16, hn::InterleaveLower(w16, a_lo, c_lo)), b16, out);
            hn::StoreU(hn::BitCast(b16, hn::InterleaveUpper(w16, a_lo, c_lo)), b16, out + 16);
            hn::StoreU(hn::BitCast(b16, hn::InterleaveLower(w16, a_hi, c_hi)), b16, out + 32);
            hn::StoreU(hn::BitCast(b16, hn::InterleaveUpper(w16, a_hi, c_hi)), b16, out + 48);
        }
    }
#endif
}

// The groups advance together, 8 rows (32 input channels) at a time: two neighbouring groups read the halves of
// the same source lines while those are still in cache, and the source is read once in order.
void convert_rows_u8(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t dout, std::uint32_t quads,
                     std::size_t block_stride, std::uint32_t groups, std::size_t group_stride, std::uint32_t zero_point,
                     const std::uint16_t *low, const std::uint16_t *unit) {
    for (std::uint32_t q0 = 0; q0 < quads; q0 += 8) {
        const std::uint32_t n = quads - q0 < 8 ? quads - q0 : 8;
        for (std::uint32_t b = 0; b < groups; ++b)
            convert_group_rows(dst + b * group_stride + q0 / 8 * block_stride,
                               src + 32 * std::size_t{b} + std::size_t{4} * q0 * dout, dout, n, block_stride,
                               zero_point, low + 32 * b, unit + 32 * b);
    }
}

// The weight sums of one output group: the 128-byte rows are read in order, a row's 64 byte pairs as 16-bit
// lanes. A lane's low byte with bit 7 flipped (a mask: the signed byte plus 128) and its high byte (an arithmetic
// shift: signed) are added, at most 382 and at least -128 a row, into 16-bit lanes held in registers, which are
// widened into 32-bit lanes every 64 rows (64 * 382 fits). Shifts and masks, unlike the widening of every byte,
// leave the shuffle unit free. A channel's two lanes are added at the end, less the 128 of each row's flipped
// bit in each, wrapping in 32 bits.
void column_sums_s8(std::uint32_t *sums, const std::int8_t *rows, std::uint32_t run_rows, std::uint32_t runs,
                    std::size_t run_stride) {
#if HWY_TARGET == HWY_SCALAR
    // The same 16-bit lanes as plain arrays, so that the baseline's own vectors take them.
    alignas(16) std::uint32_t lane[128] = {};
    alignas(16) std::int16_t lane16[128] = {};
    std::uint32_t held = 0;
    for (std::uint32_t r = 0; r < runs; ++r)
        for (std::uint32_t q = 0; q < run_rows; ++q) {
            const std::int8_t *row = rows + r * run_stride + std::size_t{q} * 128;
            for (std::size_t j = 0; j < 128; ++j)
                lane16[j] = static_cast<std::int16_t>(lane16[j] + row[j]);
            if (++held == 256) {
                for (std::size_t j = 0; j < 128; ++j) {
                    lane[j] += static_cast<std::uint32_t>(std::int32_t{lane16[j]});
                    lane16[j] = 0;
                }
                held = 0;
            }
        }
    for (std::size_t j = 0; j < 128; ++j)
        lane[j] += static_cast<std::uint32_t>(std::int32_t{lane16[j]});
    for (std::size_t c = 0; c < 32; ++c)
        sums[c] += lane[4 * c] + lane[4 * c + 1] + lane[4 * c + 2] + lane[4 * c + 3];
#else
    const hn::ScalableTag<std::int16_t> dw;
    const hn::Repartition<std::int8_t, decltype(dw)> db;
    const hn::Half<decltype(dw)> dh;
    const hn::Rebind<std::uint32_t, decltype(dh)> dl;
    const hn::Rebind<std::int32_t, decltype(dh)> dli;
    using VW = hn::Vec<decltype(dw)>;
    constexpr std::size_t kN = hn::MaxLanes(dw);
    static_assert(64 % kN == 0, "lanes divide a row");
    constexpr std::size_t kAcc = 64 / kN;
    constexpr std::uint32_t kFlushRows = 64;
    alignas(64) std::uint32_t lane[64];
    // The accumulators are named one by one (each_index) rather than looped over: they stay in registers.
    const auto each = [](auto f) { each_index<kAcc>(f); };
    VW acc[kAcc];
    each([&](auto a) { acc[a] = hn::Zero(dw); });
    const auto flip = hn::Set(dw, 0x0080), low_byte = hn::Set(dw, 0x00FF);
    // The first widening stores the 32-bit lanes, later ones add to them.
    bool first = true;
    const auto flush = [&] {
        each([&](auto a) {
            std::uint32_t *at = lane + a * kN;
            auto lo = hn::BitCast(dl, hn::PromoteTo(dli, hn::LowerHalf(dh, acc[a])));
            auto hi = hn::BitCast(dl, hn::PromoteTo(dli, hn::UpperHalf(dh, acc[a])));
            if (!first) {
                lo = hn::Add(lo, hn::Load(dl, at));
                hi = hn::Add(hi, hn::Load(dl, at + kN / 2));
            }
            hn::Store(lo, dl, at);
            hn::Store(hi, dl, at + kN / 2);
            acc[a] = hn::Zero(dw);
        });
        first = false;
    };
    std::uint32_t held = 0;
    for (std::uint32_t r = 0; r < runs; ++r) {
        const std::int8_t *run = rows + r * run_stride;
        for (std::uint32_t q = 0; q < run_rows; ++q) {
            const std::int8_t *row = run + std::size_t{q} * 128;
            each([&](auto a) {
                const VW t = hn::Xor(hn::BitCast(dw, hn::LoadU(db, row + 2 * a * kN)), flip);
                acc[a] = hn::Add(acc[a], hn::Add(hn::And(t, low_byte), hn::ShiftRight<8>(t)));
            });
            if (++held == kFlushRows) {
                flush();
                held = 0;
            }
        }
    }
    flush();
    // Every row added 128 to each lane.
    const std::uint32_t flipped = 256u * run_rows * runs;
    for (std::size_t c = 0; c < 32; ++c)
        sums[c] += lane[2 * c] + lane[2 * c + 1] - flipped;
#endif
}

// The minima (out[0, 128)) and maxima (out[128, 256)) of 128 columns over rows >= 1 rows `stride` bytes apart,
// a 64-byte half of every row at a time, its extremes in registers.
void column_minmax_u8(std::uint8_t *out, const std::uint8_t *src, std::uint32_t rows, std::uint32_t stride) {
#if HWY_TARGET == HWY_SCALAR
    // Row by row, so that the baseline's own vectors take the 128 columns.
    alignas(16) std::uint8_t mn[128], mx[128];
    std::memcpy(mn, src, 128);
    std::memcpy(mx, src, 128);
    for (std::uint32_t k = 1; k < rows; ++k) {
        const std::uint8_t *row = src + std::size_t{k} * stride;
        for (std::size_t j = 0; j < 128; ++j) {
            mn[j] = row[j] < mn[j] ? row[j] : mn[j];
            mx[j] = row[j] > mx[j] ? row[j] : mx[j];
        }
    }
    std::memcpy(out, mn, 128);
    std::memcpy(out + 128, mx, 128);
#else
    const hn::ScalableTag<std::uint8_t> d;
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t kN = hn::MaxLanes(d);
    constexpr std::size_t kAcc = kN >= 64 ? 1 : 64 / kN;
    constexpr std::size_t kStep = kAcc * kN;
    for (std::size_t half = 0; half < 128; half += kStep) {
        V mn[kAcc], mx[kAcc];
        for (std::size_t a = 0; a < kAcc; ++a)
            mn[a] = mx[a] = hn::LoadU(d, src + half + a * kN);
        for (std::uint32_t k = 1; k < rows; ++k) {
            const std::uint8_t *row = src + std::size_t{k} * stride + half;
            for (std::size_t a = 0; a < kAcc; ++a) {
                const V v = hn::LoadU(d, row + a * kN);
                mn[a] = hn::Min(mn[a], v);
                mx[a] = hn::Max(mx[a], v);
            }
        }
        for (std::size_t a = 0; a < kAcc; ++a) {
            hn::StoreU(mn[a], d, out + half + a * kN);
            hn::StoreU(mx[a], d, out + 128 + half + a * kN);
        }
    }
#endif
}

// The extremes of 256 columns, two blocks of 128 (out[0, 256) the first, out[256, 512) the second), in one pass
// over the rows: each row is read whole and in order, which the hardware's prefetch follows from memory,
// where a pass per block reads every row in stripes. The extremes stay in registers where a row fills at most
// eight vectors; narrower vectors take the blocks one after the other.
void column_minmax_u8_pair(std::uint8_t *out, const std::uint8_t *src, std::uint32_t rows, std::uint32_t stride) {
#if HWY_TARGET == HWY_SCALAR
    column_minmax_u8(out, src, rows, stride);
    column_minmax_u8(out + 256, src + 128, rows, stride);
#else
    const hn::ScalableTag<std::uint8_t> d;
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t kN = hn::MaxLanes(d);
    if constexpr (kN < 32) {
        column_minmax_u8(out, src, rows, stride);
        column_minmax_u8(out + 256, src + 128, rows, stride);
    } else {
        constexpr std::size_t kAcc = 256 / kN;
        const auto each = [](auto f) { each_index<kAcc>(f); };
        V mn[kAcc], mx[kAcc];
        each([&](auto a) { mn[a] = mx[a] = hn::LoadU(d, src + a * kN); });
        for (std::uint32_t k = 1; k < rows; ++k) {
            const std::uint8_t *row = src + std::size_t{k} * stride;
            each([&](auto a) {
                const V v = hn::LoadU(d, row + a * kN);
                mn[a] = hn::Min(mn[a], v);
                mx[a] = hn::Max(mx[a], v);
            });
        }
        each([&](auto a) {
            // Column c of the second block goes to out[256 + c - 128].
            std::uint8_t *at = out + (a * kN < 128 ? a * kN : 256 + a * kN - 128);
            hn::StoreU(mn[a], d, at);
            hn::StoreU(mx[a], d, at + 128);
        });
    }
#endif
}

// The 8-bit weight scales of the channels of whole vectors from their column extremes: each lane the scalar
// rule's integer distance, its quotient (one IEEE division) and the rounding of its low mantissa bits. Returns
// how many channels it wrote (none on the scalar target); the caller's rule takes the rest.
std::size_t channel_scales_u8(float *scales, const std::uint8_t *mn, const std::uint8_t *mx, std::size_t n,
                              std::int32_t zero_point) {
    std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<std::int32_t> di;
    const hn::RebindToFloat<decltype(di)> df;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::Rebind<std::uint8_t, decltype(di)> d8;
    const std::size_t N = hn::Lanes(di);
    const auto z = hn::Set(di, zero_point), past = hn::Set(di, 16257);
    const auto divisor = hn::Set(df, 16256.0f), one = hn::Set(df, 1.0f);
    for (; i + N <= n; i += N) {
        const auto lo = hn::PromoteTo(di, hn::LoadU(d8, mn + i)), hi = hn::PromoteTo(di, hn::LoadU(d8, mx + i));
        const auto m = hn::Max(hn::Mul(hn::Sub(z, lo), hn::Set(di, 127)), hn::Mul(hn::Sub(hi, z), hn::Set(di, 128)));
        const auto q = hn::BitCast(du, hn::Div(hn::ConvertTo(df, m), divisor));
        const auto r = hn::BitCast(df, hn::And(hn::Add(q, hn::Set(du, 0x800u)), hn::Set(du, ~0xFFFu)));
        hn::StoreU(hn::IfThenElse(hn::RebindMask(df, hn::Lt(m, past)), one, r), df, scales + i);
    }
#else
    (void)scales, (void)mn, (void)mx, (void)n, (void)zero_point;
#endif
    return i;
}

// n quotients, a vector of them at a time: each lane's division is IEEE's, as one division alone.
void divide_f32(float *q, const float *num, const float *den, std::size_t n) {
    std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    for (; i + N <= n; i += N)
        hn::StoreU(hn::Div(hn::LoadU(d, num + i), hn::LoadU(d, den + i)), d, q + i);
#endif
    for (; i < n; ++i)
        q[i] = num[i] / den[i];
}

// The Relu parameter words of whole vectors of channels, every lane the scalar rule's steps in doubles: the
// quotient L / a and its doublings, the multiplier a 2^t / s and the split of 16 times it. Returns the channels
// done (none on the scalar target, whose caller takes them all).
std::size_t relu_words(std::int32_t *words, std::int32_t *rare, const float *scales, std::size_t n, double L, double s,
                       std::uint32_t side, std::int32_t exponent_base, std::int32_t max_doublings) {
#if HWY_TARGET == HWY_SCALAR
    (void)words, (void)rare, (void)scales, (void)n, (void)L, (void)s, (void)side, (void)exponent_base,
        (void)max_doublings;
    return 0;
#else
    const hn::ScalableTag<double> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<float, decltype(d)> df;
    const hn::Rebind<std::uint32_t, decltype(d)> du32;
    const std::size_t N = hn::Lanes(d);
    using VI = hn::Vec<decltype(di)>;
    // 2^t as a double, for -1022 <= t <= 1023; and the biased exponent field of a double.
    const auto power = [&](VI t) { return hn::BitCast(d, hn::ShiftLeft<52>(hn::Add(t, hn::Set(di, 1023)))); };
    const auto field_of = [&](hn::Vec<decltype(d)> v) {
        return hn::BitCast(di, hn::And(hn::ShiftRight<52>(hn::BitCast(du, v)), hn::Set(du, 0x7FF)));
    };
    const auto zero = hn::Zero(d), largest = hn::Set(d, 1.7976931348623157e308);
    // The clamp bound 16384: the edge floor(bound) + 1/2 and its exponent 14.
    const auto edge = hn::Set(d, 16384.5), Lv = hn::Set(d, L), sv = hn::Set(d, s);
    const auto one = hn::Set(du, 1);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto a = hn::PromoteTo(d, hn::LoadU(df, scales + i));
        const auto usable = hn::And(hn::Gt(a, zero), hn::Le(a, largest));
        const auto q = hn::Div(Lv, a);
        const VI t0 = hn::Min(hn::Max(hn::Sub(field_of(q), hn::Set(di, 1023 + 14)), hn::Zero(di)), hn::Set(di, 1022));
        // One more doubling where q 2^-t0 still reaches the edge (a true mask is all ones: -1).
        VI t = hn::Sub(t0, hn::VecFromMask(di, hn::RebindMask(di, hn::Ge(hn::Mul(q, power(hn::Neg(t0))), edge))));
        t = hn::Min(t, hn::Set(di, max_doublings));
        t = hn::IfThenElseZero(hn::RebindMask(di, hn::And(usable, hn::Ge(q, edge))), t);
        const auto x = hn::Mul(hn::Div(hn::Mul(a, power(t)), sv), hn::Set(d, 16.0));

        // The split of x with limit 2^12 and tolerance 7.
        const auto bits = hn::BitCast(du, x);
        const auto ok = hn::And(hn::Gt(x, zero), hn::Le(x, largest));
        const auto big = hn::Gt(x, hn::Set(d, 1.0)), mid = hn::Ge(x, hn::Set(d, 0x1p-12)),
                   low = hn::Ge(x, hn::Set(d, 0x1p-19));
        const auto top = hn::BitCast(
            d, hn::Or(hn::And(bits, hn::Set(du, 0x000FFFFFFFFFFFFFull)), hn::Set(du, std::uint64_t{1022 + 12} << 52)));
        const auto near = hn::Add(hn::Mul(x, hn::Set(d, 4096.0)), hn::Set(d, 0.5));
        const auto far = hn::Add(hn::Mul(x, hn::Set(d, 0x1p19)), hn::Set(d, 0.5));
        const auto good = hn::And(ok, low);
        const auto y = hn::IfThenElseZero(good, hn::IfThenElse(big, top, hn::IfThenElse(mid, near, far)));
        // y lies in [0, 2^13): its integer part is the low mantissa bits of trunc(y) + 2^52.
        VI m =
            hn::BitCast(di, hn::And(hn::BitCast(du, hn::Add(hn::Trunc(y), hn::Set(d, 0x1p52))), hn::Set(du, 0x1FFF)));
        VI e = hn::IfThenElse(hn::RebindMask(di, big), hn::Sub(field_of(x), hn::Set(di, 1022)),
                              hn::IfThenElseZero(hn::RebindMask(di, hn::Not(mid)), hn::Set(di, -7)));
        // Only a rounding up to 2^12 reaches the limit: one halving.
        const VI carry = hn::ShiftRight<12>(m);
        m = hn::IfThenElse(hn::Eq(carry, hn::Set(di, 1)), hn::ShiftRight<1>(m), m);
        e = hn::IfThenElseZero(hn::RebindMask(di, good), hn::Add(e, carry));

        const auto mu = hn::BitCast(du, m);
        const auto f = hn::BitCast(du, hn::Add(hn::Sub(hn::Set(di, exponent_base), t), e));
        auto w = hn::Or(hn::Set(du, side), hn::ShiftLeft<31>(hn::And(mu, one)));
        w = hn::Or(w, hn::AndNot(hn::ShiftLeft<16>(hn::And(hn::ShiftRight<11>(mu), one)), hn::Set(du, 0x10000)));
        w = hn::Or(w, hn::ShiftLeft<10>(hn::And(f, hn::Set(du, 31))));
        w = hn::Or(w, hn::And(hn::ShiftRight<1>(mu), hn::Set(du, 0x3FF)));
        hn::StoreU(hn::TruncateTo(du32, w), du32, reinterpret_cast<std::uint32_t *>(words) + i);
        const auto rare_lanes = hn::AndNot(low, ok);
        hn::StoreU(hn::TruncateTo(du32, hn::BitCast(du, hn::VecFromMask(d, rare_lanes))), du32,
                   reinterpret_cast<std::uint32_t *>(rare) + i);
    }
    return i;
#endif
}

// A float, or 1 where its bits do not read as a positive 32-bit integer (zero, negative, negative NaN).
inline float positive_or_one(float x) {
    std::int32_t b;
    std::memcpy(&b, &x, 4);
    return b > 0 ? x : 1.0f;
}

void scale_products(float *o, const float *a, const float *b, float s, std::size_t n) {
    std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const std::size_t N = hn::Lanes(d);
    const auto one = hn::Set(d, 1.0f), sv = hn::Set(d, s);
    const auto p = [&](const float *t) {
        if (t == nullptr) return one;
        const auto v = hn::LoadU(d, t + i);
        return hn::IfThenElse(hn::RebindMask(d, hn::Gt(hn::BitCast(di, v), hn::Zero(di))), v, one);
    };
    for (; i + N <= n; i += N)
        hn::StoreU(hn::Mul(hn::Mul(p(a), p(b)), sv), d, o + i);
#endif
    for (; i < n; ++i)
        o[i] = (a != nullptr ? positive_or_one(a[i]) : 1.0f) * (b != nullptr ? positive_or_one(b[i]) : 1.0f) * s;
}

void scale_words(std::int32_t *o, const float *s, std::size_t n) {
    std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<std::uint32_t> du;
    const std::size_t N = hn::Lanes(du);
    for (; i + N <= n; i += N) {
        const auto x = hn::Add(hn::LoadU(du, reinterpret_cast<const std::uint32_t *>(s) + i), hn::Set(du, 0x1000u));
        auto w = hn::ShiftLeft<10>(hn::And(hn::Add(hn::ShiftRight<23>(x), hn::Set(du, 25u)), hn::Set(du, 31u)));
        w = hn::Or(hn::Or(w, hn::And(hn::ShiftRight<13>(x), hn::Set(du, 0x3FFu))), hn::Set(du, 0x400000u));
        hn::StoreU(w, du, reinterpret_cast<std::uint32_t *>(o) + i);
    }
#endif
    for (; i < n; ++i) {
        std::uint32_t x;
        std::memcpy(&x, s + i, 4);
        x += 0x1000u;
        o[i] = static_cast<std::int32_t>(0x400000u | (((x >> 23) + 25) & 31u) << 10 | ((x >> 13) & 0x3FFu));
    }
}

// In range, t = the float's integer part (exact in both types) and f = x - t (exact, |f| < 1) settle the
// rounding half away from zero: t + 1 for f >= 1/2, t - 1 for f <= -1/2.
std::size_t round_words(std::int32_t *o, const float *a, const float *b, std::size_t n, std::int32_t shift) {
    std::size_t i = 0, outside = 0;
    const auto shifted = [shift](std::int32_t r) {
        if (shift >= 0) return r >> (shift < 31 ? shift : 31);
        return shift <= -32 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(r) << -shift);
    };
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const std::size_t N = hn::Lanes(d);
    const auto lo = hn::Set(d, -2147483648.0f), hi = hn::Set(d, 2147483648.0f), half = hn::Set(d, 0.5f);
    const int right = shift >= 0 ? (shift < 31 ? shift : 31) : 0, left = shift < 0 && shift > -32 ? -shift : 0;
    const bool none_left = shift <= -32;
    for (; i + N <= n; i += N) {
        auto x = hn::LoadU(d, a + i);
        if (b != nullptr) x = hn::Add(x, hn::LoadU(d, b + i));
        const auto in = hn::And(hn::Gt(x, lo), hn::Lt(x, hi));
        const auto xc = hn::IfThenElseZero(in, x);
        const auto t = hn::ConvertTo(di, xc);
        const auto f = hn::Sub(xc, hn::ConvertTo(d, t));
        const auto up = hn::RebindMask(di, hn::Ge(f, half)), down = hn::RebindMask(di, hn::Le(f, hn::Neg(half)));
        auto r = hn::Add(t, hn::IfThenElseZero(up, hn::Set(di, 1)));
        r = hn::Sub(r, hn::IfThenElseZero(down, hn::Set(di, 1)));
        r = hn::ShiftLeftSame(hn::ShiftRightSame(r, right), left);
        if (none_left) r = hn::Zero(di);
        hn::StoreU(hn::IfThenElseZero(hn::RebindMask(di, in), r), di, o + i);
        outside += N - hn::CountTrue(d, in);
    }
#endif
    for (; i < n; ++i) {
        const float x = b != nullptr ? a[i] + b[i] : a[i];
        if (!(x > -2147483648.0f && x < 2147483648.0f)) {
            o[i] = 0;
            ++outside;
            continue;
        }
        const auto t = static_cast<std::int32_t>(x);
        const float f = x - static_cast<float>(t);
        o[i] = shifted(t + (f >= 0.5f ? 1 : 0) - (f <= -0.5f ? 1 : 0));
    }
    return outside;
}

// Source row r is 32 words, word 8 w + q being output 4 r + w's inputs 4q..4q+3; destination row q takes
// words q, 8 + q, 16 + q and 24 + q of every row r into its bytes 16 r..16 r + 15. Per half row (quads 4h to
// 4h + 3) that is a 4 x 4 transpose of words, the codes flipped to code - 128 on the way.
HWY_ATTR void signed_transpose_8x4x32(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t dst_stride,
                                      std::uint32_t src_stride) {
#if HWY_TARGET == HWY_SCALAR
    for (std::uint32_t r = 0; r < 8; ++r)
        for (std::uint32_t u = 0; u < 32; ++u) {
            std::uint32_t v;
            std::memcpy(&v, src + std::size_t{r} * src_stride + 4 * u, 4);
            v ^= 0x80808080u;
            std::memcpy(dst + std::size_t{u % 8} * dst_stride + 16 * r + 4 * (u / 8), &v, 4);
        }
#else
    const hn::Full128<std::uint8_t> d8;
    const hn::Full128<std::uint32_t> d32;
    const hn::Full128<std::uint64_t> d64;
    const auto flip = hn::Set(d8, 0x80);
    for (std::uint32_t r = 0; r < 8; ++r) {
        const std::uint8_t *row = src + std::size_t{r} * src_stride;
        for (std::uint32_t h = 0; h < 2; ++h) {
            const auto w = [&](std::uint32_t k) {
                return hn::BitCast(d32, hn::Xor(hn::LoadU(d8, row + 32 * k + 16 * h), flip));
            };
            const auto a = w(0), b = w(1), c = w(2), e = w(3);
            const auto ab_lo = hn::BitCast(d64, hn::InterleaveLower(d32, a, b));
            const auto ce_lo = hn::BitCast(d64, hn::InterleaveLower(d32, c, e));
            const auto ab_hi = hn::BitCast(d64, hn::InterleaveUpper(d32, a, b));
            const auto ce_hi = hn::BitCast(d64, hn::InterleaveUpper(d32, c, e));
            std::uint8_t *out = dst + std::size_t{4 * h} * dst_stride + 16 * r;
            hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, ab_lo, ce_lo)), d8, out);
            hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, ab_lo, ce_lo)), d8, out + dst_stride);
            hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, ab_hi, ce_hi)), d8, out + 2 * std::size_t{dst_stride});
            hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, ab_hi, ce_hi)), d8, out + 3 * std::size_t{dst_stride});
        }
    }
#endif
}

// Quads of columns by quads of rows: each 4 x 4 square of words turned in registers as in the tile above; the
// last words % 4 columns one word at a time.
// 32 rows of `words` 4-byte words (row j at src + j src_stride) into `words` rows of 32 words, word g of row j
// to word 32 g + j of dst, each word XORed with `flip`: four rows by four words at a time through two stages
// of interleaves, the words left over one by one.
HWY_INLINE void transpose_words_32(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t words,
                                   std::size_t src_stride, std::uint32_t flip) {
    std::uint32_t g = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::Full128<std::uint8_t> d8;
    const hn::Full128<std::uint32_t> d32;
    const hn::Full128<std::uint64_t> d64;
    const auto f = hn::Set(d32, flip);
    for (; g + 4 <= words; g += 4) {
        std::uint8_t *out = dst + std::size_t{g} * 128;
        for (std::uint32_t j = 0; j < 32; j += 4) {
            const std::uint8_t *in = src + j * src_stride + 4 * std::size_t{g};
            const auto a = hn::Xor(hn::BitCast(d32, hn::LoadU(d8, in)), f);
            const auto b = hn::Xor(hn::BitCast(d32, hn::LoadU(d8, in + src_stride)), f);
            const auto c = hn::Xor(hn::BitCast(d32, hn::LoadU(d8, in + 2 * src_stride)), f);
            const auto e = hn::Xor(hn::BitCast(d32, hn::LoadU(d8, in + 3 * src_stride)), f);
            const auto ab_lo = hn::BitCast(d64, hn::InterleaveLower(d32, a, b));
            const auto ce_lo = hn::BitCast(d64, hn::InterleaveLower(d32, c, e));
            const auto ab_hi = hn::BitCast(d64, hn::InterleaveUpper(d32, a, b));
            const auto ce_hi = hn::BitCast(d64, hn::InterleaveUpper(d32, c, e));
            std::uint8_t *o = out + 4 * j;
            hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, ab_lo, ce_lo)), d8, o);
            hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, ab_lo, ce_lo)), d8, o + 128);
            hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, ab_hi, ce_hi)), d8, o + 256);
            hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, ab_hi, ce_hi)), d8, o + 384);
        }
    }
#endif
    for (; g < words; ++g)
        for (std::uint32_t j = 0; j < 32; ++j) {
            std::uint32_t w;
            std::memcpy(&w, src + j * src_stride + 4 * std::size_t{g}, 4);
            w ^= flip;
            std::memcpy(dst + (std::size_t{g} * 32 + j) * 4, &w, 4);
        }
}

HWY_ATTR void word_transpose_32_rows(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t words,
                                     std::size_t src_stride) {
    transpose_words_32(dst, src, words, src_stride, 0);
}

// The 32 x 128 tile is four such transposes of 8 words, one per shuffled block (block q holds the source's
// words 8q..8q+7 as its 8 rows), with code - 128 taken as the XOR of each byte's top bit.
HWY_ATTR void signed_transpose_128x32(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t dst_stride,
                                      std::uint32_t src_stride) {
    for (std::uint32_t q = 0; q < 4; ++q)
        transpose_words_32(dst + std::size_t{q} * dst_stride, src + 32 * q, 8, src_stride, 0x80808080u);
}

// Each row's codes as unsigned bytes (a signed code c as c + 128, its top bit flipped) summed eight at a time
// into 64-bit lanes (one instruction a vector on x86), then 128 n taken off for signed codes; the sum wraps
// to its low 32 bits. The 64-bit lanes cannot overflow: a row would need 2^56 codes.
template <bool kSigned>
HWY_INLINE void row_sums_bytes(std::uint32_t *sums, const std::uint8_t *codes, std::uint64_t rows, std::uint64_t n) {
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Repartition<std::uint64_t, decltype(d8)> d64;
    const std::size_t N = hn::Lanes(d8);
    constexpr std::uint8_t kFlip = kSigned ? 0x80 : 0;
    const auto flip = hn::Set(d8, kFlip);
    for (std::uint64_t r = 0; r < rows; ++r, codes += n) {
        auto acc = hn::Zero(d64);
        std::uint64_t i = 0;
        for (; i + N <= n; i += N)
            acc = hn::Add(acc, hn::SumsOf8(hn::Xor(hn::LoadU(d8, codes + i), flip)));
        std::uint64_t s = hn::GetLane(hn::SumOfLanes(d64, acc));
        for (; i < n; ++i)
            s += static_cast<std::uint8_t>(codes[i] ^ kFlip);
        sums[r] = static_cast<std::uint32_t>(s - (kSigned ? 128 * n : 0));
    }
}

HWY_ATTR void row_sums_s8(std::uint32_t *sums, const std::int8_t *codes, std::uint64_t rows, std::uint64_t n) {
    row_sums_bytes<true>(sums, reinterpret_cast<const std::uint8_t *>(codes), rows, n);
}

HWY_ATTR void row_sums_u8(std::uint32_t *sums, const std::uint8_t *codes, std::uint64_t rows, std::uint64_t n) {
    row_sums_bytes<false>(sums, codes, rows, n);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::wprep_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
