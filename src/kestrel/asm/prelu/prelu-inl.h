// Per-target bodies of the fp16 rectifier kernels; included only by the kernel dispatch, once per target.
// On the wide x86 targets the halves widen and narrow with the processor's conversions: a product of two
// halves is exact in float32, and its narrowing rounds to nearest even with subnormals kept, as the
// references do. Other targets run the element loops.

#if defined(KXN_ASM_PRELU_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_PRELU_INL_H_
#undef KXN_ASM_PRELU_INL_H_
#else
#define KXN_ASM_PRELU_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "prelu/prelu.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::prelu::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_PRELU_WIDE 1

// Eight halves widen to one full float vector of the AVX2 target.
using DU = hn::FixedTag<std::uint16_t, 8>;
using VU = hn::Vec<DU>;

HWY_INLINE VU product(DU du, VU x, VU a) {
    const hn::Rebind<float, DU> df;
    const hn::Rebind<hwy::float16_t, DU> dh;
    const auto p = hn::Mul(hn::PromoteTo(df, hn::BitCast(dh, x)), hn::PromoteTo(df, hn::BitCast(dh, a)));
    const auto h = hn::BitCast(du, hn::DemoteTo(dh, p));
    return hn::IfThenElse(hn::Gt(hn::And(h, hn::Set(du, 0x7FFF)), hn::Set(du, 0x7C00)), hn::Set(du, 0x7E00), h);
}
// x multiplied by a where it is below zero (unless_positive: where it is not above zero), else kept.
template <bool UnlessPositive> HWY_INLINE VU select(DU du, VU x, VU a) {
    // Above zero: codes 0x0001..0x7C00; below: 0x8001..0xFC00 (NaN codes are neither).
    const auto lim = hn::Set(du, 0x7C00);
    if constexpr (UnlessPositive) {
        const auto pos = hn::Lt(hn::Sub(x, hn::Set(du, 0x0001)), lim);
        return hn::IfThenElse(pos, x, product(du, x, a));
    } else {
        const auto neg = hn::Lt(hn::Sub(x, hn::Set(du, 0x8001)), lim);
        return hn::IfThenElse(neg, product(du, x, a), x);
    }
}
// 1024 codes; the alpha of code i is alpha[i], or alpha[i mod 64] when First.
template <bool UnlessPositive, bool First>
HWY_INLINE void tile(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha) {
    const DU du;
    for (std::size_t i = 0; i < 1024; i += 8) {
        const VU a = hn::LoadU(du, alpha + (First ? i % 64 : i));
        hn::StoreU(select<UnlessPositive>(du, hn::LoadU(du, in + i), a), du, out + i);
    }
}
// The multiply-unless-positive forms in float lanes: a positive x widens and narrows back to itself, any
// other x takes the product, a NaN one the quiet NaN; af holds the float alphas of the 64 lanes of a vector.
using DF = hn::Rebind<float, DU>;
using VF = hn::Vec<DF>;
// Whether every alpha lies in (0, 1]. Then a x lies between x and zero, so that the larger of x and a x is x
// where x is above zero and a x elsewhere (signed zeros give a zero of x's sign either way): one maximum
// serves for the test and the select, where no x is a NaN.
HWY_INLINE bool unit_slopes(const VF (&af)[8]) {
    const DF df;
    bool unit = true;
    for (std::size_t k = 0; k < 8; ++k)
        unit = unit && hn::AllTrue(df, hn::And(hn::Gt(af[k], hn::Zero(df)), hn::Le(af[k], hn::Set(df, 1.0f))));
    return unit;
}
// Whether one of the 64 halves at in is a NaN: their magnitudes' maximum lies above infinity's code.
HWY_INLINE bool any_nan64(const std::uint16_t *in) {
    const hn::FixedTag<std::int16_t, 16> d;
    const auto *x = reinterpret_cast<const std::int16_t *>(in);
    const auto mag = hn::Set(d, 0x7FFF);
    const auto m0 = hn::Max(hn::And(hn::LoadU(d, x), mag), hn::And(hn::LoadU(d, x + 16), mag));
    const auto m1 = hn::Max(hn::And(hn::LoadU(d, x + 32), mag), hn::And(hn::LoadU(d, x + 48), mag));
    return !hn::AllFalse(d, hn::Gt(hn::Max(m0, m1), hn::Set(d, 0x7C00)));
}
HWY_INLINE void unless_positive_block(std::uint16_t *out, const std::uint16_t *in, const VF (&af)[8], bool unit) {
    const DU du;
    const DF df;
    const hn::Rebind<hwy::float16_t, DU> dh;
    const VF zero = hn::Zero(df), qnan = hn::BitCast(df, hn::Set(hn::RebindToUnsigned<DF>(), 0x7FC00000u));
    for (std::size_t i = 0; i < 1024; i += 64) {
        if (unit && !any_nan64(in + i)) {
            for (std::size_t k = 0; k < 8; ++k) {
                const VF x = hn::PromoteTo(df, hn::BitCast(dh, hn::LoadU(du, in + i + 8 * k)));
                hn::StoreU(hn::BitCast(du, hn::DemoteTo(dh, hn::Max(hn::Mul(x, af[k]), x))), du, out + i + 8 * k);
            }
            continue;
        }
        for (std::size_t k = 0; k < 8; ++k) {
            const VF x = hn::PromoteTo(df, hn::BitCast(dh, hn::LoadU(du, in + i + 8 * k)));
            const VF p = hn::Mul(x, af[k]);
            const VF r = hn::IfThenElse(hn::Gt(x, zero), x, hn::IfThenElse(hn::IsNaN(p), qnan, p));
            hn::StoreU(hn::BitCast(du, hn::DemoteTo(dh, r)), du, out + i + 8 * k);
        }
    }
}
// The float alphas of the 64 lanes from their halves.
HWY_INLINE void widen_lanes(const std::uint16_t *lanes, VF (&af)[8]) {
    const DU du;
    const DF df;
    const hn::Rebind<hwy::float16_t, DU> dh;
    for (std::size_t k = 0; k < 8; ++k)
        af[k] = hn::PromoteTo(df, hn::BitCast(dh, hn::LoadU(du, lanes + 8 * k)));
}
#endif

inline void prelu_crouton_scalar_fp16_block_body(void *const *out, void *const *in, std::uint32_t n,
                                                 std::uint32_t alpha16) {
#ifdef KXN_PRELU_WIDE
    alignas(64) std::uint16_t lanes[64];
    for (auto &l : lanes)
        l = static_cast<std::uint16_t>(alpha16 & 0xFFFFu);
    VF af[8];
    widen_lanes(lanes, af);
    const bool unit = unit_slopes(af);
    for (std::uint32_t b = 0; b < n; ++b)
        unless_positive_block(static_cast<std::uint16_t *>(out[b]), static_cast<const std::uint16_t *>(in[b]), af,
                              unit);
#else
    prelu_loops::prelu_crouton_scalar_fp16_block(out, in, n, alpha16);
#endif
}

inline void prelu_crouton_d_body(const prelu_crouton_desc *out, const prelu_crouton_desc *in,
                                 const std::uint16_t *alpha) {
#ifdef KXN_PRELU_WIDE
    const std::uint32_t rows = (in->h + 7) / 8, cols = (in->w + 3) / 4, dblocks = (in->d + 31) / 32;
    // Blocks in the order they lie in memory (a pixel group's depth blocks next to each other), each with its
    // depth block's alphas: channel c's alpha in both interleaved lanes of its pair, widened from 32 halves.
    const DU du;
    const DF df;
    const hn::Rebind<hwy::float16_t, DU> dh;
    const hn::FixedTag<std::uint16_t, 4> d4;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t k = 0; k < cols; ++k)
            for (std::uint32_t j = 0; j < dblocks; ++j) {
                VF af[8];
                for (std::size_t q = 0; q < 8; ++q) {
                    const auto four = hn::LoadU(d4, alpha + 32 * std::size_t(j) + 4 * q);
                    const auto pairs =
                        hn::InterleaveLower(du, hn::ZeroExtendVector(du, four), hn::ZeroExtendVector(du, four));
                    af[q] = hn::PromoteTo(df, hn::BitCast(dh, pairs));
                }
                const std::size_t bi = std::size_t(r) * (cols * in->dblocks + in->row_skip) + k * in->dblocks + j;
                const std::size_t bo = std::size_t(r) * (cols * out->dblocks + out->row_skip) + k * out->dblocks + j;
                unless_positive_block(static_cast<std::uint16_t *>(out->blocks[bo]),
                                      static_cast<const std::uint16_t *>(in->blocks[bi]), af, unit_slopes(af));
            }
#else
    prelu_loops::prelu_crouton_d(out, in, alpha);
#endif
}

inline void prelu_fp16_tile_body(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha,
                                 std::uint32_t mode) {
#ifdef KXN_PRELU_WIDE
    const bool first = (mode & kPreluFirstVector) != 0;
    if ((mode & kPreluUnlessPositive) != 0) {
        if (first)
            tile<true, true>(out, in, alpha);
        else
            tile<true, false>(out, in, alpha);
    } else {
        if (first)
            tile<false, true>(out, in, alpha);
        else
            tile<false, false>(out, in, alpha);
    }
#else
    prelu_loops::prelu_fp16_tile(out, in, alpha, mode);
#endif
}

#undef KXN_PRELU_WIDE

} // namespace kxn::prelu::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
