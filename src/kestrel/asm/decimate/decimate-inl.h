// Per-target bodies of the decimation kernels that move 16-bit blocks (decimate.h states what they compute).
// Included only by the kernel dispatch, once per target.
//
// A 16-bit block row keeps each column pair as one 128-byte run, the pair's two columns in the low and high
// halves of its words. Decimating columns by 2 takes the low column of two input pairs into one output pair:
// the output run is (first & 0xFFFF) | (second << 16) word by word, whole vectors. An output whose width ends
// on the low column of a pair keeps the high halves it held.

#if defined(KXN_ASM_DECIMATE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_DECIMATE_INL_H_
#undef KXN_ASM_DECIMATE_INL_H_
#else
#define KXN_ASM_DECIMATE_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::decimate::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace detail {

// One output column-pair run of 32 words from the low columns of the input runs a and b (b not taken when
// only the low column is written).
HWY_INLINE void pair_run(std::uint32_t *dst, const std::uint32_t *a, const std::uint32_t *b, bool both) {
    const hn::CappedTag<std::uint32_t, 32> d;
    const auto low = hn::Set(d, 0xFFFFu);
    for (std::size_t k = 0; k < 32; k += hn::Lanes(d)) {
        const auto first = hn::And(hn::LoadU(d, a + k), low);
        const auto high = both ? hn::ShiftLeft<16>(hn::LoadU(d, b + k)) : hn::AndNot(low, hn::LoadU(d, dst + k));
        hn::StoreU(hn::Or(first, high), d, dst + k);
    }
}

} // namespace detail

inline void decimate_h_stride2x2_00(const kxn::crouton_desc *out, const kxn::crouton_desc *in) {
    // The column-pair run holding (y, x) of depth block db, as 32 words.
    const auto pair_at = [](const kxn::crouton_desc &t, unsigned y, unsigned x, unsigned db) {
        return reinterpret_cast<std::uint32_t *>(kxn::crouton_pos::run_at<2>(t, 0, y, x & ~1u, db));
    };
    for (unsigned db = 0; db < (out->depth + 31) / 32; ++db)
        for (unsigned i = 0; i < out->height; ++i)
            // Output pair j / 2 (columns j, j + 1) from input columns 2 j and 2 j + 2: both the low column of a
            // pair, the first and second pair of one input block.
            for (unsigned j = 0; j < out->width; j += 2) {
                std::uint32_t *dst = pair_at(*out, i, j, db);
                const std::uint32_t *src = pair_at(*in, 2 * i, 2 * j, db);
                detail::pair_run(dst, src, src + 32, j + 1 < out->width);
            }
}

} // namespace kxn::decimate::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
