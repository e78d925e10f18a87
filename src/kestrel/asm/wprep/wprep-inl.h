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

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::wprep_fast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void convert_rows_u8(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t dout, std::uint32_t quads,
                     std::uint32_t zero_point, const std::uint16_t *low, const std::uint16_t *unit) {
#if HWY_TARGET == HWY_SCALAR
    for (std::uint32_t q = 0; q < quads; ++q, dst += 128)
        for (std::uint32_t k = 0; k < 4; ++k)
            for (std::uint32_t j = 0; j < 32; ++j) {
                const std::int32_t d =
                    static_cast<std::int32_t>(src[(std::size_t{4} * q + k) * dout + j]) - std::int32_t(zero_point);
                const std::int32_t r = unit[j] != 0 ? d : (std::int32_t{low[j]} * d + 32768) >> 16;
                dst[4 * j + k] = static_cast<std::uint8_t>(r < -128 ? -128 : (r > 127 ? 127 : r));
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
    const auto flip = hn::Set(b16, 0x80);
    const auto zs = hn::Set(s16, static_cast<std::int8_t>(static_cast<std::int32_t>(zero_point) - 128));
    alignas(64) std::uint8_t t[4][32];
    for (std::uint32_t q = 0; q < quads; ++q, dst += 128) {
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
            std::uint8_t *out = dst + 4 * h;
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

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::wprep_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
