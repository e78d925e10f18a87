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

void convert_rows_u8(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t dout, std::uint32_t quads,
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

// n bytes from src to dst (apart) with non-temporal stores where the destination is aligned to a vector: the
// copy's lines go to memory rather than into this core's cache, where other cores that read them next would
// have to fetch them from, and where lines those cores hold need no transfer before the write. The caller
// orders the streamed stores (hwy::FlushStream) before it publishes the copy.
void stream_copy(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
#if HWY_TARGET == HWY_SCALAR
    std::memcpy(dst, src, n);
#else
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t N = hn::Lanes(d);
    const std::size_t misalign = reinterpret_cast<std::uintptr_t>(dst) % N;
    std::size_t i = misalign == 0 ? 0 : N - misalign;
    if (i > n) i = n;
    std::memcpy(dst, src, i);
    for (; i + N <= n; i += N)
        hn::Stream(hn::LoadU(d, src + i), d, dst + i);
    std::memcpy(dst + i, src + i, n - i);
#endif
}

// The weight sums of one output group: the 128-byte rows are read in order and summed in 16-bit lanes held in
// registers (|sum| <= 256 * 128 fits over 256 rows), which are widened into 32-bit lanes every 256 rows; a
// channel's four byte lanes are added at the end, wrapping in 32 bits.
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
#else
    const hn::ScalableTag<std::int16_t> dw;
    const hn::Rebind<std::int8_t, decltype(dw)> db;
    const hn::Half<decltype(dw)> dh;
    const hn::Rebind<std::uint32_t, decltype(dh)> dl;
    const hn::Rebind<std::int32_t, decltype(dh)> dli;
    using VW = hn::Vec<decltype(dw)>;
    constexpr std::size_t kN = hn::MaxLanes(dw);
    static_assert(128 % kN == 0, "lanes divide a row");
    constexpr std::size_t kAcc = 128 / kN;
    alignas(64) std::uint32_t lane[128];
    // The accumulators are named one by one rather than looped over, so that no loop of them becomes a memset
    // of a stack array: they stay in registers.
    const auto each = [](auto f) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (f(std::integral_constant<std::size_t, I>{}), ...);
        }
        (std::make_index_sequence<kAcc>{});
    };
    VW acc[kAcc];
    each([&](auto a) { acc[a] = hn::Zero(dw); });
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
            each([&](auto a) { acc[a] = hn::Add(acc[a], hn::PromoteTo(dw, hn::LoadU(db, row + a * kN))); });
            if (++held == 256) {
                flush();
                held = 0;
            }
        }
    }
    flush();
#endif
    for (std::size_t c = 0; c < 32; ++c)
        sums[c] += lane[4 * c] + lane[4 * c + 1] + lane[4 * c + 2] + lane[4 * c + 3];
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

// n quotients, a vector of them at a time: each lane's division is IEEE's, as one division alone.
template <typename T> void divide_lanes(T *q, const T *num, const T *den, std::size_t n) {
    std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<T> d;
    const std::size_t N = hn::Lanes(d);
    for (; i + N <= n; i += N)
        hn::StoreU(hn::Div(hn::LoadU(d, num + i), hn::LoadU(d, den + i)), d, q + i);
#endif
    for (; i < n; ++i)
        q[i] = num[i] / den[i];
}
void divide_f32(float *q, const float *num, const float *den, std::size_t n) {
    divide_lanes(q, num, den, n);
}
void divide_f64(double *q, const double *num, const double *den, std::size_t n) {
    divide_lanes(q, num, den, n);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::wprep_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
