// Per-target bodies of the flat fp16 matrix product; included only by the kernel dispatch, once per target.
// On the wide x86 targets eight values of a chunk are multiplied at a time in their stored order: the
// products of values 2j and 2j + 1 lie side by side, so each accumulator vector adds the products, then the
// products with neighbouring lanes swapped, and its even lanes carry lanes j of the order the family header
// states (its odd lanes are not used). A row of A is widened once into float lanes for all the columns.
// Targets without half conversions run the element loops.

#if defined(KXN_ASM_F16MM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16MM_INL_H_
#undef KXN_ASM_F16MM_INL_H_
#else
#define KXN_ASM_F16MM_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/f16_lanes-inl.h"
#include "hwy/highway.h"
#include "matmul_f16/matmul_f16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16mm::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_F16MM_WIDE 1

namespace wide {

using namespace half::HWY_NAMESPACE::lanes;
constexpr std::size_t kVectors = kChunk / N; // accumulator vectors of one chunk

// The dot product of a widened row (k floats, the last chunk's tail zero up to a whole chunk) with a row of
// halves.
HWY_INLINE float dot(const float *a, const std::uint16_t *b, std::size_t k) {
    const DF d;
    VF acc[kVectors];
    for (auto &v : acc)
        v = hn::Zero(d);
    const std::size_t whole = k / kChunk * kChunk;
    for (std::size_t i0 = 0; i0 < whole; i0 += kChunk)
        for (std::size_t u = 0; u < kVectors; ++u) {
            const VF p = hn::Mul(hn::LoadU(d, a + i0 + N * u), load_halves(b + i0 + N * u));
            acc[u] = hn::Add(hn::Add(acc[u], p), hn::Shuffle2301(p));
        }
    if (whole < k) {
        alignas(32) std::uint16_t tail[kChunk] = {};
        for (std::size_t i = whole; i < k; ++i)
            tail[i - whole] = b[i];
        for (std::size_t u = 0; u < kVectors; ++u) {
            const VF p = hn::Mul(hn::LoadU(d, a + whole + N * u), widen(hn::Load(D16(), tail + N * u)));
            acc[u] = hn::Add(hn::Add(acc[u], p), hn::Shuffle2301(p));
        }
    }
    alignas(32) float lanes2[kChunk];
    for (std::size_t u = 0; u < kVectors; ++u)
        hn::Store(acc[u], d, lanes2 + N * u);
    float s[kLanes];
    for (unsigned j = 0; j < kLanes; ++j)
        s[j] = lanes2[2 * j];
    return half::adjacent_tree(s);
}

HWY_INLINE void matmul_nt(std::uint16_t *out, std::size_t ldo, const std::uint16_t *a, std::size_t lda,
                          const std::uint16_t *b, std::size_t ldb, const std::uint16_t *bias, std::size_t rows,
                          std::size_t n, std::size_t k) {
    // The row widened, with zeros to a whole chunk: the tail's missing values multiply to +0.
    std::vector<float> row((k + kChunk - 1) / kChunk * kChunk, 0.0f);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint16_t *ar = a + r * lda;
        std::size_t i = 0;
        for (; i + N <= k; i += N)
            hn::StoreU(load_halves(ar + i), DF(), row.data() + i);
        for (; i < k; ++i)
            row[i] = half::convert::widen(ar[i]);
        for (std::size_t c = 0; c < n; ++c)
            out[r * ldo + c] = result_code(half::convert::widen(bias[c]) + dot(row.data(), b + c * ldb, k));
    }
}

} // namespace wide
#endif

inline void matmul_hf_nt_body(std::uint16_t *out, std::size_t ldo, const std::uint16_t *a, std::size_t lda,
                              const std::uint16_t *b, std::size_t ldb, const std::uint16_t *bias, std::size_t rows,
                              std::size_t n, std::size_t k) {
#ifdef KXN_F16MM_WIDE
    wide::matmul_nt(out, ldo, a, lda, b, ldb, bias, rows, n, k);
#else
    loops::matmul_hf_nt(out, ldo, a, lda, b, ldb, bias, rows, n, k);
#endif
}

#undef KXN_F16MM_WIDE

} // namespace kxn::f16mm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
