// Per-target bodies of the quantized matrix product's unsigned row kernel and of the 8-bit rescale; included
// only by the kernel dispatch, once per target. The x86 wide targets take the 16-bit pair products of row_pairs-inl.h;
// the others the plain loops.
#if defined(KXN_ASM_MATMUL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_MATMUL_INL_H_
#undef KXN_ASM_MATMUL_INL_H_
#else
#define KXN_ASM_MATMUL_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/row_pairs-inl.h"
#include "dispatch/x86_lanes-inl.h"
#include "hwy/highway.h"
#include "matmul/matmul.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::matmul::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline void qu8xqu8_32_row(std::int32_t *out, const std::uint8_t *a, const std::uint8_t *w, const std::int32_t *ws,
                           std::uint32_t nb, std::uint32_t k, std::int32_t w_offset, std::int32_t c0, std::uint32_t m,
                           std::size_t a_stride, std::size_t out_stride) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    namespace rp = kxn::row_pairs::HWY_NAMESPACE;
    const std::size_t groups = (std::size_t{k} + 3) / 4;
    rp::passes(m, [&](auto pass, std::uint32_t r0) {
        constexpr unsigned R = decltype(pass)::value;
        kxn::U8RowPrep prep[R];
        const std::uint8_t *rows_a[R], *last[R];
        std::int32_t *outs[R];
        std::uint32_t add[R];
        for (unsigned r = 0; r < R; ++r) {
            rows_a[r] = a + (r0 + r) * a_stride;
            prep[r] = kxn::U8RowPrep(rows_a[r], k, w_offset, c0);
            last[r] = k % 4 != 0 ? prep[r].last : nullptr;
            add[r] = prep[r].start;
            outs[r] = out + (r0 + r) * out_stride;
        }
        for (std::uint32_t blk = 0; blk < nb; ++blk) {
            rp::block<R>(outs, ws + std::size_t{32} * blk, add, rows_a, prep[0].full, last, w + blk * groups * 128);
            for (unsigned r = 0; r < R; ++r)
                outs[r] += 32;
        }
    });
#else
    kxn::matmul_loops::matmul_qu8xqu8_32_row(out, a, w, ws, nb, k, w_offset, c0, m, a_stride, out_stride);
#endif
}

// The unsigned 8-bit rescale, a vector of words at a time: each word's 64-bit product with q in its own lane
// (the even lanes' in place, the odd lanes' after a 32-bit shift of the pair), rounded and taken back to its
// low 32 bits as the plain loops take it (q other than -2^31 keeps the result within 32 bits; with q = -2^31
// the one word that leaves them, -2^31, saturates); the tail words go through the plain loops, and so does a
// shift of 32 or more, which leaves no bit of any word.
template <bool kShifted, class D>
HWY_INLINE hn::Vec<D> rescaled_lanes(D d, const std::int32_t *in, int bits, hn::Vec<D> vq,
                                     hn::Vec<hn::Repartition<std::uint64_t, D>> half, bool qmin) {
    const hn::Repartition<std::uint64_t, D> du64;
    auto xs = hn::LoadU(d, in);
    if constexpr (kShifted) xs = hn::ShiftLeftSame(xs, bits);
    const auto even = hn::Add(hn::BitCast(du64, hn::MulEven(xs, vq)), half);
    const auto xodd = hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(du64, xs)));
    const auto odd = hn::Add(hn::BitCast(du64, hn::MulEven(xodd, vq)), half);
    auto y = hn::OddEven(hn::BitCast(d, hn::ShiftLeft<1>(odd)), hn::BitCast(d, hn::ShiftRight<31>(even)));
    if (qmin) y = hn::IfThenElse(hn::Eq(xs, hn::Set(d, INT32_MIN)), hn::Set(d, INT32_MAX), y);
    return y;
}

template <bool kShifted>
HWY_INLINE void rescale_u8_vectors(std::uint8_t *out, const std::int32_t *in, std::size_t n, std::int32_t q,
                                   std::uint32_t shift, std::int32_t offset) {
    const hn::ScalableTag<std::int32_t> d;
    const hn::Repartition<std::uint64_t, decltype(d)> du64;
    const hn::Rebind<std::uint8_t, decltype(d)> du8;
    const std::size_t N = hn::Lanes(d);
    const int bits = static_cast<int>(shift);
    const auto vq = hn::Set(d, q);
    const auto half = hn::Set(du64, std::uint64_t{1} << 30);
    const bool qmin = q == INT32_MIN;
    const auto rounded = [&](std::size_t i) { return rescaled_lanes<kShifted>(d, in + i, bits, vq, half, qmin); };
    std::size_t i = 0;
#if HWY_TARGET == HWY_AVX2
    // An offset within 16 bits (less the code range below) gives the codes of clamp(y + offset, 0, 255) as
    // clamp(clamp16(clamp16(y) + offset), 0, 255): the packs' saturation, one 16-bit saturating add per
    // two vectors and the packs' unsigned saturation, where the 32-bit clamps took three operations a vector.
    // (y beyond 16 bits lies at least 2^15 from 0, so y + offset lies beyond the codes on the same side as
    // its 16-bit clamp plus the offset.)
    if (offset >= -32512 && offset <= 32767) {
        namespace xl = kxn::x86_lanes::HWY_NAMESPACE;
        const hn::Repartition<std::int16_t, decltype(d)> d16;
        const auto voff = hn::Set(d16, static_cast<std::int16_t>(offset));
        // The packs work within 128-bit halves: the 4-byte groups come out as a0 b0 c0 d0 a1 b1 c1 d1.
        alignas(32) static constexpr std::int32_t kOrder[8] = {0, 4, 1, 5, 2, 6, 3, 7};
        const auto order = hn::SetTableIndices(d, kOrder);
        for (; i + 4 * N <= n; i += 4 * N) {
            const auto ab = hn::SaturatedAdd(hn::ReorderDemote2To(d16, rounded(i), rounded(i + N)), voff);
            const auto cd = hn::SaturatedAdd(hn::ReorderDemote2To(d16, rounded(i + 2 * N), rounded(i + 3 * N)), voff);
            const auto codes = hn::BitCast(d, xl::PackCodesByBlock(ab, cd));
            hn::StoreU(hn::BitCast(hn::Repartition<std::uint8_t, decltype(d)>(), hn::TableLookupLanes(codes, order)),
                       hn::Repartition<std::uint8_t, decltype(d)>(), out + i);
        }
    }
#endif
    const std::int32_t lo =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(-std::int64_t{offset}, INT32_MIN, INT32_MAX));
    const std::int32_t hi =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(255 - std::int64_t{offset}, INT32_MIN, INT32_MAX));
    const auto vlo = hn::Set(d, lo), vhi = hn::Set(d, hi), voff = hn::Set(d, offset);
    // y bounded so that y + offset stays within 32 bits, then offset.
    const auto code = [&](std::size_t j) { return hn::Add(hn::Min(hn::Max(rounded(j), vlo), vhi), voff); };
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    // Four vectors' codes in one pack and store: narrowing one vector at a time took as many instructions as
    // its product.
    for (; i + 4 * N <= n; i += 4 * N)
        kxn::x86_lanes::HWY_NAMESPACE::StoreCodes4(code(i), code(i + N), code(i + 2 * N), code(i + 3 * N), out + i);
#endif
    // The demotion saturates: the code's clamp to 0..255.
    for (; i + N <= n; i += N)
        hn::StoreU(hn::DemoteTo(du8, code(i)), du8, out + i);
    if (i < n) kxn::matmul_loops::matmul_rescale_i32_to_u8(out + i, in + i, n - i, q, shift, offset);
}

inline void rescale_u8(std::uint8_t *out, const std::int32_t *in, std::size_t n, std::int32_t q, std::uint32_t shift,
                       std::int32_t offset) {
#if HWY_TARGET != HWY_SCALAR
    if (shift == 0)
        rescale_u8_vectors<false>(out, in, n, q, shift, offset);
    else if (shift < 32)
        rescale_u8_vectors<true>(out, in, n, q, shift, offset);
    else
        kxn::matmul_loops::matmul_rescale_i32_to_u8(out, in, n, q, shift, offset);
#else
    kxn::matmul_loops::matmul_rescale_i32_to_u8(out, in, n, q, shift, offset);
#endif
}

} // namespace kxn::matmul::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
