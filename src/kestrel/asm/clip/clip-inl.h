// Per-target bodies of the linear clip kernels that plain loops do not vectorise well; included only by
// the kernel dispatch, once per target. The 16-to-8 pipeline stays in 16-bit lanes throughout: z = 32767 - x
// is x XOR 0x7FFF as a signed halfword, the Q15 product is the rounding fixed-point multiply (a multiplier
// of -32768 is a saturating negation instead, the one pair whose product leaves the range), the offset a
// saturating add, and the round-shift by s >= 1 the rounding multiply by 2^(15 - s), exact since
// (u 2^(15 - s) + 2^14) >> 15 is (u + 2^(s - 1)) >> s; the narrow to bytes saturates.

#if defined(KXN_ASM_CLIP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_CLIP_INL_H_
#undef KXN_ASM_CLIP_INL_H_
#else
#define KXN_ASM_CLIP_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clip/clip.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::clip::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

struct Map168 {
    using D = hn::ScalableTag<std::int16_t>;
    using DU = hn::RebindToUnsigned<D>;
    using D8 = hn::Rebind<std::uint8_t, D>;
    D d;
    DU du;
    D8 d8;
    std::int16_t m, o;
    std::uint32_t s;
    std::uint8_t lo, hi;
    Map168(std::uint32_t mult, std::uint32_t shift, std::uint32_t offset, std::uint32_t bounds)
        : m(static_cast<std::int16_t>(mult & 0xFFFFu)), o(static_cast<std::int16_t>(offset & 0xFFFFu)),
          s(clip_detail::shift_of(shift)), lo(static_cast<std::uint8_t>(bounds >> 16)),
          hi(static_cast<std::uint8_t>(bounds)) {}

    template <bool kNegate, bool kShift> HWY_INLINE hn::Vec<D8> operator()(hn::Vec<DU> x) const {
        const auto z = hn::BitCast(d, hn::Xor(x, hn::Set(du, 0x7FFF)));
        const auto t = kNegate ? hn::SaturatedSub(hn::Zero(d), z) : hn::MulFixedPoint15(z, hn::Set(d, m));
        auto u = hn::SaturatedAdd(t, hn::Set(d, o));
        if (kShift) u = hn::MulFixedPoint15(u, hn::Set(d, static_cast<std::int16_t>(1 << (15 - s))));
        const auto v = hn::DemoteTo(d8, u);
        return hn::Min(hn::Max(v, hn::Set(d8, lo)), hn::Set(d8, hi));
    }

    template <bool kNegate, bool kShift> void run(std::uint8_t *out, const std::uint16_t *in, std::size_t n) const {
        const std::size_t N = hn::Lanes(du);
        std::size_t i = 0;
        for (; i + 2 * N <= n; i += 2 * N) {
            const auto a = hn::LoadU(du, in + i), b = hn::LoadU(du, in + i + N);
            hn::StoreU(operator()<kNegate, kShift>(a), d8, out + i);
            hn::StoreU(operator()<kNegate, kShift>(b), d8, out + i + N);
        }
        for (; i + N <= n; i += N)
            hn::StoreU(operator()<kNegate, kShift>(hn::LoadU(du, in + i)), d8, out + i);
        if (i < n) {
            HWY_ALIGN std::uint16_t buf[HWY_MAX_BYTES / 2] = {};
            HWY_ALIGN std::uint8_t res[HWY_MAX_BYTES / 2] = {};
            std::memcpy(buf, in + i, (n - i) * sizeof(std::uint16_t));
            hn::Store(operator()<kNegate, kShift>(hn::Load(du, buf)), d8, res);
            std::memcpy(out + i, res, n - i);
        }
    }
};

inline void u16tou8_flat(std::uint8_t *out, const std::uint16_t *in, std::uint32_t mult, std::uint32_t shift,
                         std::uint32_t offset, std::uint32_t bounds, std::uint32_t count) {
    const Map168 f(mult, shift, offset, bounds);
    const bool negate = f.m == -32768, rounds = f.s != 0;
    if (negate)
        rounds ? f.run<true, true>(out, in, count) : f.run<true, false>(out, in, count);
    else
        rounds ? f.run<false, true>(out, in, count) : f.run<false, false>(out, in, count);
}

} // namespace kxn::clip::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
