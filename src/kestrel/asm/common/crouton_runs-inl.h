// Whole-vector moves of crouton runs: an 8-bit pixel's 32-byte run, and 16-bit columns. A 16-bit block row keeps each
// column pair as one 128-byte run of 32 words, the pair's even column in the low halves and its odd column in the high
// halves; a column is the half of every word its parity names. Moving a column between pairs is then a shift and a mask
// a vector of words at a time. Included by a family's -inl.h after hwy/highway.h.

#if defined(KXN_ASM_COMMON_CROUTON_RUNS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_COMMON_CROUTON_RUNS_INL_H_
#undef KXN_ASM_COMMON_CROUTON_RUNS_INL_H_
#else
#define KXN_ASM_COMMON_CROUTON_RUNS_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::crouton_runs::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One column of a pair run: its words (the pair's first word) and which half it holds; no words stands for
// a column of zeros.
struct Column {
    const std::uint32_t *words;
    unsigned parity;
};

using DW = hn::CappedTag<std::uint32_t, 32>;

// The column of pixel (y, x) in depth block db, extra entries on from the descriptor's first block-table entry.
HWY_INLINE Column column_at(const kxn::crouton_desc &t, std::uint64_t extra, unsigned y, unsigned x, unsigned db) {
    const std::uint16_t *p = kxn::crouton_pos::run_at<2>(t, extra, y, x, db);
    return {reinterpret_cast<const std::uint32_t *>(p - x % 2), x % 2};
}
// The words of the pair run that holds pixel (y, x).
HWY_INLINE std::uint32_t *pair_at(const kxn::crouton_desc &t, std::uint64_t extra, unsigned y, unsigned x,
                                  unsigned db) {
    return reinterpret_cast<std::uint32_t *>(kxn::crouton_pos::run_at<2>(t, extra, y, x - x % 2, db));
}

// The column's halfwords moved into the half `to` of each word, the other half zero.
HWY_INLINE hn::Vec<DW> column_in(DW d, const Column &c, unsigned to, std::size_t k) {
    if (c.words == nullptr) return hn::Zero(d);
    const auto w = hn::LoadU(d, c.words + k);
    if (c.parity == to) return hn::And(w, hn::Set(d, to == 0 ? 0xFFFFu : 0xFFFF0000u));
    return to == 0 ? hn::ShiftRight<16>(w) : hn::ShiftLeft<16>(w);
}

namespace detail {

// How a column reaches its half of the pair: absent (zeros), already in that half, or in the other one.
enum Reach { kAbsent, kSame, kOther };
HWY_INLINE Reach reach(const Column &c, unsigned to) {
    return c.words == nullptr ? kAbsent : c.parity == to ? kSame : kOther;
}
// The column's halfwords in half To of each word, the other half left as it comes (or zeros where absent).
template <int R, unsigned To> HWY_INLINE hn::Vec<DW> placed(DW d, const std::uint32_t *words, std::size_t k) {
    if constexpr (R == kAbsent) {
        return hn::Zero(d);
    } else {
        const auto w = hn::LoadU(d, words + k);
        if constexpr (R == kSame)
            return w;
        else if constexpr (To == 0)
            return hn::ShiftRight<16>(w);
        else
            return hn::ShiftLeft<16>(w);
    }
}
// The same with the other half zero.
template <int R, unsigned To> HWY_INLINE hn::Vec<DW> half(DW d, const std::uint32_t *words, std::size_t k) {
    const auto w = placed<R, To>(d, words, k);
    if constexpr (R == kSame) return hn::And(w, hn::Set(d, To == 0 ? 0xFFFFu : 0xFFFF0000u));
    return w;
}
template <int L, int H>
HWY_INLINE void pair_loop(std::uint32_t *dst, const std::uint32_t *lo, const std::uint32_t *hi) {
    const DW d;
#if HWY_TARGET == HWY_SCALAR
    // One word a lane: the halves are cut out and joined.
    for (std::size_t k = 0; k < 32; k += hn::Lanes(d))
        hn::StoreU(hn::Or(half<L, 0>(d, lo, k), half<H, 1>(d, hi, k)), d, dst + k);
#else
    // Even halfword lanes from the low column, odd ones from the high: one blend joins them.
    const hn::Repartition<std::uint16_t, DW> dh;
    for (std::size_t k = 0; k < 32; k += hn::Lanes(d))
        hn::StoreU(hn::BitCast(d, hn::OddEven(hn::BitCast(dh, placed<H, 1>(d, hi, k)),
                                              hn::BitCast(dh, placed<L, 0>(d, lo, k)))),
                   d, dst + k);
#endif
}

} // namespace detail

// A whole pair run of 32 words from two columns whose ways in (detail::Reach) the caller fixed for a stretch
// of runs: column lo into the low halves, hi into the high ones.
template <int L, int H> HWY_INLINE void pair_run(std::uint32_t *dst, const std::uint32_t *lo, const std::uint32_t *hi) {
    detail::pair_loop<L, H>(dst, lo, hi);
}

// A whole pair run of 32 words: column lo in the low halves, hi in the high ones; the way each column moves
// is chosen once per run.
HWY_INLINE void pair_from_columns(std::uint32_t *dst, const Column &lo, const Column &hi) {
    using namespace detail;
    using Loop = void (*)(std::uint32_t *, const std::uint32_t *, const std::uint32_t *);
    static constexpr Loop kLoops[9] = {
        pair_loop<kAbsent, kAbsent>, pair_loop<kAbsent, kSame>, pair_loop<kAbsent, kOther>,
        pair_loop<kSame, kAbsent>,   pair_loop<kSame, kSame>,   pair_loop<kSame, kOther>,
        pair_loop<kOther, kAbsent>,  pair_loop<kOther, kSame>,  pair_loop<kOther, kOther>};
    kLoops[3 * reach(lo, 0) + reach(hi, 1)](dst, lo.words, hi.words);
}

// Column `to` of the pair run dst becomes the column src; the pair's other column keeps what it held.
HWY_INLINE void column_into(std::uint32_t *dst, unsigned to, const Column &src) {
    const DW d;
    const auto keep = hn::Set(d, to == 0 ? 0xFFFF0000u : 0xFFFFu);
    for (std::size_t k = 0; k < 32; k += hn::Lanes(d))
        hn::StoreU(hn::Or(hn::And(hn::LoadU(d, dst + k), keep), column_in(d, src, to, k)), d, dst + k);
}

// The 32 bytes of an 8-bit run copied, or zeros where there is no source.
HWY_INLINE void byte_run(std::uint8_t *dst, const std::uint8_t *src) {
    const hn::CappedTag<std::uint8_t, 32> d;
    for (std::size_t k = 0; k < 32; k += hn::Lanes(d))
        hn::StoreU(src == nullptr ? hn::Zero(d) : hn::LoadU(d, src + k), d, dst + k);
}

} // namespace kxn::crouton_runs::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
