// The few lane operations that Highway offers only with extra work the kernels do not need: truncation of
// floats known to lie in the int32 range (Highway's conversion adds a correction for lanes beyond it), and
// the in-order saturating packs of four vectors of 32-bit lanes into 8-bit and 16-bit codes (Highway narrows
// one vector at a time, in two steps for bytes), and a float maximum whose NaN and tie rule is fixed (Highway
// leaves its own open). On x86 they are the processor's
// instructions, which is why they live here with the dispatch; elsewhere the Highway operations. Included
// by the kernel bodies, once per target.

#if defined(KXN_ASM_DISPATCH_X86_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_DISPATCH_X86_LANES_INL_H_
#undef KXN_ASM_DISPATCH_X86_LANES_INL_H_
#else
#define KXN_ASM_DISPATCH_X86_LANES_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::x86_lanes::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// A lane beyond the int32 range, or NaN, truncates to INT_MIN (the processor's integer indefinite value).
inline constexpr bool kTruncateBeyondGivesMin = true;
#else
inline constexpr bool kTruncateBeyondGivesMin = false;
#endif

// Truncation toward zero; exact for lanes within the int32 range. Beyond it, INT_MIN where
// kTruncateBeyondGivesMin holds, else Highway's saturation.
template <class DF> HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> TruncateInRange(DF /*df*/, hn::Vec<DF> v) {
#if HWY_TARGET == HWY_AVX2
    return hn::Vec<hn::RebindToSigned<DF>>{_mm256_cvttps_epi32(v.raw)};
#elif HWY_TARGET == HWY_AVX3
    // Eight lanes (a fixed 256-bit tag) or the full 512-bit vector.
    if constexpr (sizeof(v.raw) == 32)
        return hn::Vec<hn::RebindToSigned<DF>>{_mm256_cvttps_epi32(v.raw)};
    else
        return hn::Vec<hn::RebindToSigned<DF>>{_mm512_cvttps_epi32(v.raw)};
#else
    return hn::ConvertTo(hn::RebindToSigned<DF>(), v);
#endif
}

#if HWY_TARGET == HWY_AVX2
// Four vectors of 8 int32 lanes into 32 codes in lane order, each saturated to the code range (8-bit codes
// through int16 saturation, which cannot change a result of that clamp).
HWY_INLINE void StoreCodes4(hn::Vec256<std::int32_t> a, hn::Vec256<std::int32_t> b, hn::Vec256<std::int32_t> c,
                            hn::Vec256<std::int32_t> d, std::uint8_t *HWY_RESTRICT dst) {
    // The packs work within 128-bit halves: the bytes come out as 4-lane groups a0 b0 c0 d0 a1 b1 c1 d1.
    const __m256i ab = _mm256_packs_epi32(a.raw, b.raw), cd = _mm256_packs_epi32(c.raw, d.raw);
    const __m256i abcd = _mm256_packus_epi16(ab, cd);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_permutevar8x32_epi32(abcd, order));
}
// 16-bit codes, unsigned or signed: two packs each of two vectors, whose 64-bit groups come out as a0-3 b0-3
// a4-7 b4-7.
template <bool is_signed> HWY_INLINE void StoreHalves(__m256i a, __m256i b, void *HWY_RESTRICT dst) {
    const __m256i ab = is_signed ? _mm256_packs_epi32(a, b) : _mm256_packus_epi32(a, b);
    _mm256_storeu_si256(static_cast<__m256i *>(dst), _mm256_permute4x64_epi64(ab, 0xD8));
}
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// The same on 16-lane vectors: the packs work within 128-bit quarters, so the bytes come out as 4-lane groups
// a0 b0 c0 d0 a1 b1 ... and one permute of 32-bit groups puts them in order.
HWY_INLINE void StoreCodes4(hn::Vec512<std::int32_t> a, hn::Vec512<std::int32_t> b, hn::Vec512<std::int32_t> c,
                            hn::Vec512<std::int32_t> d, std::uint8_t *HWY_RESTRICT dst) {
    const __m512i ab = _mm512_packs_epi32(a.raw, b.raw), cd = _mm512_packs_epi32(c.raw, d.raw);
    const __m512i abcd = _mm512_packus_epi16(ab, cd);
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm512_storeu_si512(dst, _mm512_permutexvar_epi32(order, abcd));
}
// 16-bit codes: each pack of two vectors leaves 64-bit groups a0 b0 a1 b1 a2 b2 a3 b3.
template <bool is_signed> HWY_INLINE void StoreHalves(__m512i a, __m512i b, void *HWY_RESTRICT dst) {
    const __m512i ab = is_signed ? _mm512_packs_epi32(a, b) : _mm512_packus_epi32(a, b);
    _mm512_storeu_si512(dst, _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), ab));
}
#endif

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// Two vectors of 16-bit lanes into 8-bit codes with unsigned saturation, block by block: bytes 0-7 from a's
// block 0, 8-15 from b's block 0, 16-23 from a's block 1, 24-31 from b's block 1.
HWY_INLINE hn::Vec256<std::uint8_t> PackCodesByBlock(hn::Vec256<std::int16_t> a, hn::Vec256<std::int16_t> b) {
    return hn::Vec256<std::uint8_t>{_mm256_packus_epi16(a.raw, b.raw)};
}
#endif

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
// 16-bit codes, unsigned or signed, of four vectors: two packs of two.
template <class T, class V> HWY_INLINE void StoreCodes4(V a, V b, V c, V d, T *HWY_RESTRICT dst) {
    static_assert(sizeof(T) == 2);
    constexpr std::size_t kLanes = sizeof(a.raw) / 4;
    StoreHalves<std::is_signed_v<T>>(a.raw, b.raw, dst);
    StoreHalves<std::is_signed_v<T>>(c.raw, d.raw, dst + 2 * kLanes);
}
#endif

// Float lanes: x where x > acc, else acc (a NaN x and a tie keep acc). On x86 the processor's maximum with x
// first, one instruction that takes x from memory; elsewhere a compare and a select.
template <class V> HWY_INLINE V GreaterElseKeep(V x, V acc) {
    static_assert(std::is_same_v<hn::TFromV<V>, float>);
#if HWY_TARGET == HWY_AVX2
    if constexpr (sizeof(x.raw) == 32) return V{_mm256_max_ps(x.raw, acc.raw)};
#elif HWY_TARGET == HWY_AVX3
    if constexpr (sizeof(x.raw) == 64) return V{_mm512_max_ps(x.raw, acc.raw)};
    if constexpr (sizeof(x.raw) == 32) return V{_mm256_max_ps(x.raw, acc.raw)};
#endif
    return hn::IfThenElse(hn::Gt(x, acc), x, acc);
}

} // namespace kxn::x86_lanes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
