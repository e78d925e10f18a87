// Per-target bodies of the integer family's fast forms: the four-byte unsigned x signed dot product per
// output lane that the convolution core and the row matmul share. Included only by the kernel dispatch,
// once per target.
//
// Exact products only. Weights are read in their native rows (32 outputs x 4 inputs) and sign-extended in
// registers: a 16-bit lane pair holds one output's inputs 0 and 2 (low bytes) or 1 and 3 (high bytes),
// and the activation pairs are laid out to match, so the widening pairwise multiply-add yields one
// output's dot product per 32-bit lane with no horizontal step. The widening multiply always starts from
// a zero sum (the static fallback's adds in signed int, undefined on a wrap); the running sums go through
// the wrapping Add. Two pixels x 32 outputs of accumulators fit the 16 registers with one weight row and
// its two halves.
//
// Where every weight of the call is proven within +-64, the AVX2 form takes the dispatch file's byte
// multiply (pixels_bytes, defined there before this file is included).

#if defined(KXN_ASM_TEML_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_TEML_INL_H_
#undef KXN_ASM_TEML_INL_H_
#else
#define KXN_ASM_TEML_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/row_pairs-inl.h"
#include "hwy/highway.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::teml_fast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline std::uint32_t load4(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

#if HWY_TARGET == HWY_SCALAR

// One lane: each product on its own, then the wrapping Add.
template <int P>
void pixels(std::uint32_t *acc, const std::uint8_t *const *cells, const std::int8_t *w, std::uint32_t quads) {
    const hn::Sisd<std::int32_t> d;
    const hn::Sisd<std::int16_t> d16;
    for (int p = 0; p < P; ++p)
        for (std::uint32_t o = 0; o < 32; ++o) {
            auto sum = hn::Set(d, static_cast<std::int32_t>(acc[p * 32 + o]));
            for (std::uint32_t q = 0; q < quads; ++q)
                for (std::uint32_t k = 0; k < 4; ++k) {
                    auto unused = hn::Zero(d);
                    const auto prod = hn::ReorderWidenMulAccumulate(
                        d, hn::Set(d16, static_cast<std::int16_t>(cells[p][4 * q + k])),
                        hn::Set(d16, static_cast<std::int16_t>(w[q * 128 + o * 4 + k])), hn::Zero(d), unused);
                    sum = hn::Add(sum, hn::RearrangeToOddPlusEven(prod, unused));
                }
            acc[p * 32 + o] = static_cast<std::uint32_t>(hn::GetLane(sum));
        }
}

#else

using D32 = hn::ScalableTag<std::int32_t>;
using D16 = hn::Repartition<std::int16_t, D32>;
using V32 = hn::Vec<D32>;
using V16 = hn::Vec<D16>;
constexpr std::size_t kLanes = hn::MaxLanes(D32());
constexpr std::size_t kVecs = 32 / kLanes; // vectors per 32 outputs

// Inputs 0 and 2 of a pixel's group in the 16-bit lanes of every pair, and inputs 1 and 3.
struct act_pairs {
    V16 even, odd;
};
HWY_INLINE act_pairs pairs_of(std::uint32_t v) {
    const D32 d;
    const D16 d16;
    return {hn::BitCast(d16, hn::Set(d, static_cast<std::int32_t>(v & 0x00FF00FFu))),
            hn::BitCast(d16, hn::Set(d, static_cast<std::int32_t>((v >> 8) & 0x00FF00FFu)))};
}

HWY_INLINE V32 dot(V16 lo, V16 hi, const act_pairs &a) {
    const D32 d;
    V32 s0 = hn::Zero(d), s1 = hn::Zero(d);
    const V32 p0 = hn::RearrangeToOddPlusEven(hn::ReorderWidenMulAccumulate(d, lo, a.even, hn::Zero(d), s0), s0);
    const V32 p1 = hn::RearrangeToOddPlusEven(hn::ReorderWidenMulAccumulate(d, hi, a.odd, hn::Zero(d), s1), s1);
    return hn::Add(p0, p1);
}

template <int P>
HWY_INLINE void pixels(std::uint32_t *acc, const std::uint8_t *const *cells, const std::int8_t *w,
                       std::uint32_t quads) {
    const D32 d;
    const D16 d16;
    V32 sum[P][kVecs];
    for (int p = 0; p < P; ++p)
        for (std::size_t c = 0; c < kVecs; ++c)
            sum[p][c] = hn::BitCast(d, hn::LoadU(hn::RebindToUnsigned<D32>(), acc + p * 32 + c * kLanes));
    for (std::uint32_t q = 0; q < quads; ++q, w += 128) {
        act_pairs a[P];
        for (int p = 0; p < P; ++p)
            a[p] = pairs_of(load4(cells[p] + 4 * q));
        for (std::size_t c = 0; c < kVecs; ++c) {
            const V16 row = hn::LoadU(d16, reinterpret_cast<const std::int16_t *>(w + c * 4 * kLanes));
            const V16 lo = hn::ShiftRight<8>(hn::ShiftLeft<8>(row)), hi = hn::ShiftRight<8>(row);
            for (int p = 0; p < P; ++p)
                sum[p][c] = hn::Add(sum[p][c], dot(lo, hi, a[p]));
        }
    }
    for (int p = 0; p < P; ++p)
        for (std::size_t c = 0; c < kVecs; ++c)
            hn::StoreU(hn::BitCast(hn::RebindToUnsigned<D32>(), sum[p][c]), hn::RebindToUnsigned<D32>(),
                       acc + p * 32 + c * kLanes);
}

// Where a pixel's pairs keep group q's two words: the 8-bit cells' eight even words before their eight odd
// ones (a cell is paired by two masks over its whole width, with no interleave), the 16-bit cells' two words
// of each group side by side.
struct words_apart {
    static constexpr std::size_t step = 1, odd = 8;
};
struct words_together {
    static constexpr std::size_t step = 2, odd = 1;
};

// Four pixels x 16 outputs: the activation pairs come ready from the row (even and odd word per group, as
// Layout places them, a pixel's words `stride` apart), so each weight row, taken into its two 16-bit halves once
// (rows(g, q, o, even, odd): input group g's quad q, the kLanes outputs from o), serves four pixels. The
// halves of a group stay in registers while the pixels take turns, each with its own two broadcast words, so that the
// accumulators, the rows and one pixel's pairs fit the register file together. The sums stay in registers through
// the quads(g) quads of every input group g < groups, whose pairs lie group_words after those of g - 1. Fresh: the
// sums start at 0, acc is only written.
template <class Layout, int P, bool Fresh, class Stride, class Quads, class Rows>
HWY_INLINE void pixels_paired(std::uint32_t *acc, const std::uint32_t *pairs, Stride stride, std::size_t group_words,
                              std::uint32_t groups, const Quads &quads, std::size_t o0, const Rows &rows) {
    constexpr std::size_t kHalf = 16 / kLanes < 1 ? 1 : 16 / kLanes;
    const D32 d;
    const D16 d16;
    const hn::RebindToUnsigned<D32> du;
    V32 sum[P][kHalf];
    for (int p = 0; p < P; ++p)
        for (std::size_t c = 0; c < kHalf; ++c)
            sum[p][c] = Fresh ? hn::Zero(d) : hn::BitCast(d, hn::LoadU(du, acc + p * 32 + o0 + c * kLanes));
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint32_t *pg = pairs + g * group_words;
        for (std::uint32_t q = 0; q < quads(g); ++q) {
            V16 lo[kHalf], hi[kHalf];
            for (std::size_t c = 0; c < kHalf; ++c)
                rows(g, q, o0 + c * kLanes, lo[c], hi[c]);
            for (int p = 0; p < P; ++p) {
                const std::uint32_t *pq = pg + p * stride + Layout::step * q;
                const act_pairs a{hn::BitCast(d16, hn::Set(d, static_cast<std::int32_t>(pq[0]))),
                                  hn::BitCast(d16, hn::Set(d, static_cast<std::int32_t>(pq[Layout::odd])))};
                for (std::size_t c = 0; c < kHalf; ++c)
                    sum[p][c] = hn::Add(sum[p][c], dot(lo[c], hi[c], a));
            }
        }
    }
    for (int p = 0; p < P; ++p)
        for (std::size_t c = 0; c < kHalf; ++c)
            hn::StoreU(hn::BitCast(du, sum[p][c]), du, acc + p * 32 + o0 + c * kLanes);
}

template <class Layout, int P, bool Fresh, class Stride, class Quads, class Rows>
HWY_INLINE void block_paired(std::uint32_t *acc, const std::uint32_t *pairs, Stride stride, std::size_t group_words,
                             std::uint32_t groups, const Quads &quads, const Rows &rows) {
    for (std::size_t o0 = 0; o0 < 32; o0 += 16)
        pixels_paired<Layout, P, Fresh>(acc, pairs, stride, group_words, groups, quads, o0, rows);
}

// A row of width pixels from their pairs, four at a time, over `groups` input groups (see pixels_paired). A stride
// known when compiling (std::integral_constant) keeps the pixels' words at fixed offsets of one pointer. Fresh: the
// sums start at 0 (acc is only written).
template <class Layout, bool Fresh, class Stride, class Quads, class Rows>
HWY_INLINE void grouped_rows(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, Stride stride,
                             std::size_t group_words, std::uint32_t groups, const Quads &quads, const Rows &rows) {
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4)
        block_paired<Layout, 4, Fresh>(acc + x * 32, pairs + x * stride, stride, group_words, groups, quads, rows);
    switch (width - x) {
    case 3:
        block_paired<Layout, 3, Fresh>(acc + x * 32, pairs + x * stride, stride, group_words, groups, quads, rows);
        break;
    case 2:
        block_paired<Layout, 2, Fresh>(acc + x * 32, pairs + x * stride, stride, group_words, groups, quads, rows);
        break;
    case 1:
        block_paired<Layout, 1, Fresh>(acc + x * 32, pairs + x * stride, stride, group_words, groups, quads, rows);
        break;
    default:
        break;
    }
}

// One input group: rows(q, o, even, odd) gives the halves of quad q's weights for the kLanes outputs from o.
template <class Layout, bool Fresh = false, class Stride, class Rows>
HWY_INLINE void paired_rows(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, Stride stride,
                            std::uint32_t quads, const Rows &rows) {
    grouped_rows<Layout, Fresh>(
        acc, width, pairs, stride, 0, 1, [quads](std::uint32_t) { return quads; },
        [&rows](std::uint32_t, std::uint32_t q, std::size_t o, V16 &lo, V16 &hi) { rows(q, o, lo, hi); });
}

// Quad q of the native rows (32 outputs x 4 inputs, 128 bytes a quad) as its two sign-extended halves: the
// even inputs' at h[128 q + 2 o ..], the odd inputs' at h[128 q + 64 + 2 o ..], two lanes per output. Made once
// per call, the halves then serve every block from L1 without the two shifts per row and pass.
HWY_INLINE void widen_rows(std::int16_t *h, const std::int8_t *w, std::uint32_t quads) {
    const D16 d16;
    for (std::uint32_t q = 0; q < quads; ++q)
        for (std::size_t c = 0; c < kVecs; ++c) {
            const V16 r =
                hn::LoadU(d16, reinterpret_cast<const std::int16_t *>(w + std::size_t{q} * 128 + c * 4 * kLanes));
            hn::StoreU(hn::ShiftRight<8>(hn::ShiftLeft<8>(r)), d16, h + q * 128 + c * 2 * kLanes);
            hn::StoreU(hn::ShiftRight<8>(r), d16, h + q * 128 + 64 + c * 2 * kLanes);
        }
}

HWY_INLINE void widened_rows(const std::int16_t *h, std::uint32_t q, std::size_t o, V16 &lo, V16 &hi) {
    const std::int16_t *row = h + std::size_t{q} * 128 + 2 * o;
    lo = hn::LoadU(D16(), row);
    hi = hn::LoadU(D16(), row + 64);
}

// Room for the halves of `Groups` input groups of 8 quads, 64-byte aligned, off the stack (a worker's may be small):
// one per thread, made on its first call and taken once per call so that no thread-local lookup lands inside the
// loops.
template <std::uint32_t Groups> HWY_NOINLINE std::int16_t *halves_scratch() {
    thread_local std::vector<std::int16_t> room(Groups * 1024 + 32);
    return room.data() + ((0u - reinterpret_cast<std::uintptr_t>(room.data())) & 63u) / sizeof(std::int16_t);
}

// A cell holds 8 quads.
template <bool Fresh>
HWY_INLINE void paired_row(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, const std::int8_t *w,
                           std::uint32_t quads) {
    std::int16_t *const h = halves_scratch<1>();
    widen_rows(h, w, quads);
    paired_rows<words_apart, Fresh>(
        acc, width, pairs, std::integral_constant<std::size_t, 16>{}, quads,
        [h](std::uint32_t q, std::size_t o, V16 &lo, V16 &hi) { widened_rows(h, q, o, lo, hi); });
}

#endif

// Each cell's groups of four codes a0..a3 as the words a0 | a2 << 16 (the cell's eight of them first) and
// a1 | a3 << 16 (then its eight of those).
void pair_cells(std::uint32_t *pairs, const std::uint8_t *const *cells, std::uint32_t count) {
#if HWY_TARGET == HWY_SCALAR
    for (std::uint32_t x = 0; x < count; ++x, pairs += 16)
        for (std::uint32_t q = 0; q < 8; ++q) {
            const std::uint32_t v = load4(cells[x] + 4 * q);
            pairs[q] = v & 0x00FF00FFu;
            pairs[8 + q] = (v >> 8) & 0x00FF00FFu;
        }
#else
    // A cell is 32 bytes: one vector where the target has 256-bit vectors.
    const hn::CappedTag<std::uint32_t, 8> d;
    const hn::Repartition<std::uint16_t, decltype(d)> d16;
    const hn::Repartition<std::uint8_t, decltype(d)> d8;
    const std::size_t n = hn::Lanes(d);
    const auto mask = hn::Set(d, 0x00FF00FFu);
    for (std::uint32_t x = 0; x < count; ++x, pairs += 16)
        for (std::size_t q = 0; q < 8; q += n) {
            const auto v = hn::BitCast(d, hn::LoadU(d8, cells[x] + 4 * q));
            hn::StoreU(hn::And(v, mask), d, pairs + q);
            // Each 16-bit lane's high byte, zero-extended: a1 and a3.
            hn::StoreU(hn::BitCast(d, hn::ShiftRight<8>(hn::BitCast(d16, v))), d, pairs + 8 + q);
        }
#endif
}

void accumulate_taps(std::uint32_t *acc, std::uint32_t width, const std::uint8_t *const *cells,
                     const std::uint32_t *pairs, const std::int8_t *w, std::uint32_t quads, bool bytes, bool fresh) {
    std::uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    if (!bytes) {
        if (fresh)
            paired_row<true>(acc, width, pairs, w, quads);
        else
            paired_row<false>(acc, width, pairs, w, quads);
        return;
    }
#else
    (void)pairs;
    (void)bytes;
#endif
    // The forms below add to the sums they find.
    if (fresh) std::memset(acc, 0, std::size_t{width} * 32 * sizeof *acc);
#if HWY_TARGET == HWY_AVX2
    for (; x + 2 <= width; x += 2)
        pixels_bytes<2>(acc + x * 32, cells + x, w, quads);
    if (x < width) pixels_bytes<1>(acc + x * 32, cells + x, w, quads);
#else
    // The static fallback, or a target without the byte multiply (the caller built no pairs then): the exact
    // products read the cells.
    for (; x + 2 <= width; x += 2)
        pixels<2>(acc + x * 32, cells + x, w, quads);
    if (x < width) pixels<1>(acc + x * 32, cells + x, w, quads);
#endif
}

void widen_taps(std::int16_t *halves, const std::int8_t *w, std::uint32_t quads) {
#if HWY_TARGET != HWY_SCALAR
    widen_rows(halves, w, quads);
#else
    (void)halves;
    (void)w;
    (void)quads;
#endif
}

void accumulate_widened(std::uint32_t *acc, std::uint32_t width, const std::uint8_t *const *cells,
                        const std::uint32_t *pairs, const std::int16_t *halves, const std::int8_t *w,
                        std::uint32_t quads, bool bytes, bool fresh) {
#if HWY_TARGET != HWY_SCALAR
    if (!bytes) {
        const auto rows = [halves](std::uint32_t q, std::size_t o, V16 &lo, V16 &hi) {
            widened_rows(halves, q, o, lo, hi);
        };
        if (fresh)
            paired_rows<words_apart, true>(acc, width, pairs, std::integral_constant<std::size_t, 16>{}, quads, rows);
        else
            paired_rows<words_apart, false>(acc, width, pairs, std::integral_constant<std::size_t, 16>{}, quads, rows);
        return;
    }
#else
    (void)halves;
#endif
    accumulate_taps(acc, width, cells, pairs, w, quads, bytes, fresh);
}

#if HWY_TARGET != HWY_SCALAR
// The quads [q0, q1) that reach the bands of outputs [o0, o0 + n): past them every weight of those outputs is 0.
struct quad_span {
    std::uint32_t q0, q1;
};
HWY_INLINE quad_span band_quads(std::size_t o0, std::size_t n, std::uint32_t band) {
    if (band == 0 || band >= 32) return {0, 8};
    const std::size_t first = o0 / band * band, reach = ((o0 + n - 1) / band + 1) * band;
    const std::size_t end = reach < 32 ? reach : 32;
    return {static_cast<std::uint32_t>(first / 4), static_cast<std::uint32_t>((end + 3) / 4)};
}

// P pixels x the kLanes outputs from o0 over quads [q0, q1) of `taps` taps, tap t's pairs at pairs[t] + 16 x
// and its widened halves at h + 1024 t: one accumulator per pixel, held through every tap, so that more pixels
// share each row's halves than the full-width piece can hold and the sums touch memory once.
template <int P, bool Fresh>
HWY_INLINE void band_pixels(std::uint32_t *acc, const std::uint32_t *const *pairs, std::uint32_t x, std::uint32_t taps,
                            const std::int16_t *h, std::size_t o0, quad_span span) {
    const D32 d;
    const D16 d16;
    const hn::RebindToUnsigned<D32> du;
    V32 sum[P];
    for (int p = 0; p < P; ++p)
        sum[p] = Fresh ? hn::Zero(d) : hn::BitCast(d, hn::LoadU(du, acc + p * 32 + o0));
    for (std::uint32_t t = 0; t < taps; ++t) {
        const std::uint32_t *pt = pairs[t] + std::size_t{x} * 16;
        const std::int16_t *ht = h + std::size_t{t} * 1024;
        for (std::uint32_t q = span.q0; q < span.q1; ++q) {
            V16 lo, hi;
            widened_rows(ht, q, o0, lo, hi);
            for (int p = 0; p < P; ++p) {
                const std::uint32_t *pq = pt + p * 16 + q;
                const act_pairs a{hn::BitCast(d16, hn::Set(d, static_cast<std::int32_t>(pq[0]))),
                                  hn::BitCast(d16, hn::Set(d, static_cast<std::int32_t>(pq[8])))};
                sum[p] = hn::Add(sum[p], dot(lo, hi, a));
            }
        }
    }
    for (int p = 0; p < P; ++p)
        hn::StoreU(hn::BitCast(du, sum[p]), du, acc + p * 32 + o0);
}

template <bool Fresh>
HWY_INLINE void band_row(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *const *pairs, std::uint32_t taps,
                         const std::int16_t *h, std::uint32_t band) {
    for (std::size_t o0 = 0; o0 < 32; o0 += kLanes) {
        const quad_span span = band_quads(o0, kLanes, band);
        std::uint32_t x = 0;
        for (; x + 8 <= width; x += 8)
            band_pixels<8, Fresh>(acc + x * 32, pairs, x, taps, h, o0, span);
        if (x + 4 <= width) {
            band_pixels<4, Fresh>(acc + x * 32, pairs, x, taps, h, o0, span);
            x += 4;
        }
        for (; x < width; ++x)
            band_pixels<1, Fresh>(acc + x * 32, pairs, x, taps, h, o0, span);
    }
}

// widen_rows for the quads each output vector reads.
HWY_INLINE void widen_band(std::int16_t *h, const std::int8_t *w, std::uint32_t band) {
    const D16 d16;
    for (std::size_t o0 = 0; o0 < 32; o0 += kLanes) {
        const quad_span span = band_quads(o0, kLanes, band);
        for (std::uint32_t q = span.q0; q < span.q1; ++q) {
            const V16 r = hn::LoadU(d16, reinterpret_cast<const std::int16_t *>(w + std::size_t{q} * 128 + o0 * 4));
            hn::StoreU(hn::ShiftRight<8>(hn::ShiftLeft<8>(r)), d16, h + q * 128 + 2 * o0);
            hn::StoreU(hn::ShiftRight<8>(r), d16, h + q * 128 + 64 + 2 * o0);
        }
    }
}
#endif

void accumulate_band_taps(std::uint32_t *acc, std::uint32_t width, const std::uint8_t *const *const *cells,
                          const std::uint32_t *const *pairs, const std::int8_t *const *w, std::uint32_t taps,
                          std::uint32_t band, bool bytes) {
#if HWY_TARGET != HWY_SCALAR
    if (!bytes) {
        // Eight taps at a time: their halves (16 KiB) stay in L1 beside the pairs.
        constexpr std::uint32_t kTaps = 8;
        std::int16_t *const h = halves_scratch<kTaps>();
        if (taps == 0) std::memset(acc, 0, std::size_t{width} * 32 * sizeof *acc);
        for (std::uint32_t t0 = 0; t0 < taps; t0 += kTaps) {
            const std::uint32_t n = taps - t0 < kTaps ? taps - t0 : kTaps;
            for (std::uint32_t t = 0; t < n; ++t)
                widen_band(h + std::size_t{t} * 1024, w[t0 + t], band);
            if (t0 == 0)
                band_row<true>(acc, width, pairs, n, h, band);
            else
                band_row<false>(acc, width, pairs + t0, n, h, band);
        }
        return;
    }
#else
    (void)band;
#endif
    // The byte multiply and the static fallback read every quad: the zero ones add nothing.
    if (taps == 0) std::memset(acc, 0, std::size_t{width} * 32 * sizeof *acc);
    for (std::uint32_t t = 0; t < taps; ++t)
        accumulate_taps(acc, width, cells[t], pairs[t], w[t], 8, bytes, t == 0);
}

void accumulate_groups(std::uint32_t *acc, std::uint32_t width, const std::uint8_t *const *cells,
                       const std::uint32_t *pairs, std::uint32_t group_cells, const std::int8_t *const *w,
                       const std::uint32_t *quads, std::uint32_t groups, bool bytes) {
#if HWY_TARGET != HWY_SCALAR
    if (!bytes) {
        // Eight groups at a time: their halves (16 KiB) stay in L1 beside the pairs while every block of the row
        // reads them.
        constexpr std::uint32_t kGroups = 8;
        std::int16_t *const halves = halves_scratch<kGroups>();
        const std::size_t group_words = std::size_t{group_cells} * 16;
        if (groups == 0) std::memset(acc, 0, std::size_t{width} * 32 * sizeof *acc);
        for (std::uint32_t g0 = 0; g0 < groups; g0 += kGroups) {
            const std::uint32_t n = groups - g0 < kGroups ? groups - g0 : kGroups;
            for (std::uint32_t g = 0; g < n; ++g)
                widen_rows(halves + std::size_t{g} * 1024, w[g0 + g], quads[g0 + g]);
            const auto group_quads = [quads, g0](std::uint32_t g) { return quads[g0 + g]; };
            const auto rows = [halves](std::uint32_t g, std::uint32_t q, std::size_t o, V16 &lo, V16 &hi) {
                widened_rows(halves + std::size_t{g} * 1024, q, o, lo, hi);
            };
            const std::integral_constant<std::size_t, 16> stride;
            if (g0 == 0)
                grouped_rows<words_apart, true>(acc, width, pairs, stride, group_words, n, group_quads, rows);
            else
                grouped_rows<words_apart, false>(acc, width, pairs + g0 * group_words, stride, group_words, n,
                                                 group_quads, rows);
        }
        return;
    }
#endif
    if (groups == 0) std::memset(acc, 0, std::size_t{width} * 32 * sizeof *acc);
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::size_t at = std::size_t{g} * group_cells;
        accumulate_taps(acc, width, cells + at, pairs + at * 16, w[g], quads[g], bytes, g == 0);
    }
}

// The 8-bit conversions of one output row's sums, 32 channels per pixel: the plain pass, and the fused Relu,
// Prelu and HardSwish (HardSwish's reasoning stands beside its body). The others' 64-bit arithmetic never wraps
// here but in one case (below), which leaves, with t = acc + bias, k the word's shift and m its mantissa:
//   t < 0:  the value is <= 0 (the product is negative, and the rounding constant cannot lift it to 16384);
//   t >= 0: q = t >> (20 - k), or t << (k - 20), of which only min(q, cap) matters, with cap = 2^(22 - e)
//           for 2^e <= m < 2^(e + 1): cap m >= 2^22, so a larger q gives a value past 255 too, and every
//           product stays below 2^23. So all of it fits unsigned 32-bit lanes:
//           value = min((min(q, cap) m + round) >> 14, 255) (lane_word takes it in fewer steps).
// t >= 0 exactly where acc > ~bias (one signed compare); a non-negative t is the wrapped sum s unsigned. Prelu
// converts a negative t's magnitude |t| = ~s + 1, which may be 2^32: its right shift by n >= 1 is
// ((~s >> 1) + (~s & 1)) >> (n - 1), and below a left shift min(|t|, c) = min(~s, c - 1) + 1. The one wrap:
// |t| = 2^32 shifted by k = 31 is -2^63 in the 64-bit register, whose value has the other sign.
#if HWY_TARGET == HWY_SCALAR
// One lane: the conversions as the scalar core writes them.
void convert_row(std::uint8_t *const *cells, const std::uint32_t *sums, std::uint32_t width, std::uint32_t channels,
                 const std::int32_t *bias, const std::uint32_t *scale) {
    for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint32_t o = 0; o < channels; ++o)
            cells[x][o] = static_cast<std::uint8_t>(
                kxn::mxconvert_to_u8(static_cast<std::int32_t>(sums[x * 32 + o]), bias[o], scale[o]));
}
void convert_row_fused(std::uint8_t *const *cells, const std::uint32_t *sums, std::uint32_t width,
                       std::uint32_t channels, const std::int32_t *bias, const std::uint32_t *pass0,
                       const std::uint32_t *pass1, kxn::teml_core::fused_form form) {
    using kxn::teml_core::fused_form;
    for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint32_t o = 0; o < channels; ++o) {
            const auto acc = static_cast<std::int32_t>(sums[x * 32 + o]);
            cells[x][o] = form == fused_form::prelu ? kxn::prelu_code(acc, bias[o], pass0[o], pass1[o])
                          : form == fused_form::relu
                              ? kxn::relu_code(acc, bias[o], pass0[o])
                              : static_cast<std::uint8_t>(kxn::hardswish_code(acc, bias[o], pass0[o], pass1[o]));
        }
}
#else
using DU = hn::RebindToUnsigned<D32>;
using VU = hn::Vec<DU>;

// One channel vector's decoded word, for the value of a non-negative t from q = t >> right (t itself when the
// word shifts left): q is capped at precap, multiplied by the mantissa shifted by the word's left shift, and
// the rounding constant added, which also carries a zero point z added to the value (z << 14).
//
// With e the exponent of max(m, 1) and cap = 2^(22 - e), the conversion's min(min(q << left, cap) m, ...) is
// min(q' (m << left), cap m) for q' = min(q, (cap >> left) + 1): m >= 0 keeps the order, and q' << left only
// reaches past cap where q << left does. Past cap the value exceeds 255 anyway (cap m >= 2^22 for m >= 1, and
// m = 0 gives 0), so the cap falls into the code clamp, min((p + round) >> 14, 255) = min(p + round, 2^22 - 1)
// >> 14; and with z, min(z + min(that, 255), 255) = min(p + round + (z << 14), 2^22 - 1) >> 14. No term passes
// 2^25: q' (m << left) <= (cap + 2^left) m.
struct lane_word {
    VU right, precap, mult, round;
};
HWY_INLINE lane_word decode(VU w, bool leading_one, VU zero_point) {
    const DU du;
    const D32 di;
    const hn::Repartition<float, D32> df;
    const VU k = hn::And(hn::ShiftRight<10>(w), hn::Set(du, 31)), twenty = hn::Set(du, 20);
    const VU left = hn::Sub(hn::Max(k, twenty), twenty);
    lane_word l;
    l.right = hn::Sub(twenty, hn::Min(k, twenty));
    const VU lead = leading_one ? hn::Set(du, 1024)
                                : hn::AndNot(hn::ShiftRight<6>(hn::And(w, hn::Set(du, 1u << 16))), hn::Set(du, 1024));
    const VU m = hn::Or(hn::And(w, hn::Set(du, 0x3FF)), lead);
    // e from the float exponent of max(m, 1) (exact for integers this small).
    const VU biased =
        hn::ShiftRight<23>(hn::BitCast(du, hn::ConvertTo(df, hn::BitCast(di, hn::Max(m, hn::Set(du, 1))))));
    const VU cap = hn::Shl(hn::Set(du, 1), hn::Sub(hn::Set(du, 22 + 127), biased));
    l.precap = hn::Add(hn::Shr(cap, left), hn::Set(du, 1));
    l.mult = hn::Shl(m, left);
    l.round = hn::Add(hn::ShiftLeft<13>(hn::And(hn::ShiftRight<22>(w), hn::Set(du, 1))), hn::ShiftLeft<14>(zero_point));
    return l;
}

// z + the value of a non-negative t from q (see lane_word), clamped to 255.
HWY_INLINE VU value_of(VU q, const lane_word &l) {
    const DU du;
    const VU p = hn::Add(hn::Mul(hn::Min(q, l.precap), l.mult), l.round);
    return hn::ShiftRight<14>(hn::Min(p, hn::Set(du, (1u << 22) - 1)));
}

#if HWY_TARGET == HWY_AVX2
// A cell's four channel vectors of codes (0..255 in 32-bit lanes) as its 32 bytes in channel order with one
// store: packed in pairs to 16 bits within each 128-bit block (vectors 0 and 1 in the low bytes, 2 and 3 in the
// high ones), each block's bytes gathered to four runs of four channels, and the runs put in order across the
// blocks.
HWY_INLINE void store_cell(const VU (&r)[kVecs], std::uint8_t *dst) {
    const DU du;
    const D32 di;
    const hn::Repartition<std::int16_t, D32> d16;
    const hn::Repartition<std::uint8_t, D32> d8;
    const auto low = hn::ReorderDemote2To(d16, hn::BitCast(di, r[0]), hn::BitCast(di, r[1]));
    const auto high = hn::ReorderDemote2To(d16, hn::BitCast(di, r[2]), hn::BitCast(di, r[3]));
    alignas(32) static constexpr std::uint8_t kRuns[32] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                                           0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
    alignas(32) static constexpr std::uint32_t kOrder[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    const auto runs = hn::TableLookupBytes(hn::BitCast(d8, hn::Or(low, hn::ShiftLeft<8>(high))), hn::Load(d8, kRuns));
    const auto cell = hn::TableLookupLanes(hn::BitCast(du, runs), hn::SetTableIndices(du, kOrder));
    hn::StoreU(hn::BitCast(d8, cell), d8, dst);
}
#endif

enum class row_form { plain, relu, prelu };

template <row_form Form>
HWY_INLINE void convert_cells(std::uint8_t *const *cells, const std::uint32_t *sums, std::uint32_t width,
                              std::uint32_t channels, const std::int32_t *bias, const std::uint32_t *pass0,
                              const std::uint32_t *pass1) {
    const DU du;
    const D32 di;
    // Per channel vector: the pass words decoded (Relu's zero point z in pass 0's rounding constant, Prelu's in
    // pass 1's), the bias and its complement, and for Prelu z, whether the magnitude's value is added (the
    // slope's sign bit), the shift one below the right shift, and the lanes whose shift is 31 (where |t| = 2^32
    // wraps).
    lane_word w0[kVecs];
    [[maybe_unused]] lane_word w1[kVecs];
    VU b[kVecs], nb[kVecs];
    [[maybe_unused]] VU z[kVecs], adds[kVecs], right1[kVecs], wraps[kVecs];
    for (std::size_t c = 0; c < kVecs; ++c) {
        const VU w = hn::LoadU(du, pass0 + c * kLanes);
        const VU zc = Form == row_form::plain ? hn::Zero(du) : hn::And(hn::ShiftRight<23>(w), hn::Set(du, 0xFF));
        w0[c] = decode(w, Form == row_form::plain, Form == row_form::prelu ? hn::Zero(du) : zc);
        b[c] = hn::LoadU(du, reinterpret_cast<const std::uint32_t *>(bias) + c * kLanes);
        nb[c] = hn::Not(b[c]);
        if constexpr (Form == row_form::prelu) {
            z[c] = zc;
            w1[c] = decode(hn::LoadU(du, pass1 + c * kLanes), false, zc);
            adds[c] = hn::And(hn::ShiftRight<15>(w), hn::Set(du, 1));
            right1[c] = hn::Sub(hn::Max(w0[c].right, hn::Set(du, 1)), hn::Set(du, 1));
            wraps[c] = hn::VecFromMask(du, hn::Eq(hn::And(hn::ShiftRight<10>(w), hn::Set(du, 31)), hn::Set(du, 31)));
        }
    }
    [[maybe_unused]] const VU top = hn::Set(du, 255);
    [[maybe_unused]] const VU one = hn::Set(du, 1);
    alignas(64) std::uint8_t codes[32];
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t *dst = channels == 32 ? cells[x] : codes;
        VU r[kVecs];
        for (std::size_t c = 0; c < kVecs; ++c) {
            const VU a = hn::LoadU(du, sums + x * 32 + c * kLanes), s = hn::Add(a, b[c]);
            // t = acc + bias >= 0 exactly where acc > -1 - bias = ~bias, which is always a 32-bit value.
            const auto nonneg = hn::RebindMask(du, hn::Gt(hn::BitCast(di, a), hn::BitCast(di, nb[c])));
            if constexpr (Form == row_form::prelu) {
                const VU above = value_of(hn::Shr(s, w1[c].right), w1[c]);
                const VU u = hn::Not(s); // |t| - 1 where t < 0
                const VU halved = hn::Add(hn::ShiftRight<1>(u), hn::And(u, one));
                const VU q =
                    hn::IfThenElse(hn::Eq(w0[c].right, hn::Zero(du)),
                                   hn::Add(hn::Min(u, hn::Sub(w0[c].precap, one)), one), hn::Shr(halved, right1[c]));
                const VU m = value_of(q, w0[c]);
                // |t| = 2^32 at shift 31 gives the other sign (u is all ones only there).
                const VU wrapped = hn::And(wraps[c], hn::VecFromMask(du, hn::Eq(u, hn::Not(hn::Zero(du)))));
                const VU add = hn::Xor(adds[c], hn::And(wrapped, one));
                const VU below =
                    hn::IfThenElse(hn::Eq(add, one), hn::Min(hn::Add(z[c], m), top), hn::Sub(hn::Max(z[c], m), m));
                r[c] = hn::IfThenElse(nonneg, above, below);
            } else {
                // A negative t converts as 0, whose value is z.
                r[c] = value_of(hn::Shr(hn::IfThenElseZero(nonneg, s), w0[c].right), w0[c]);
            }
        }
#if HWY_TARGET == HWY_AVX2
        store_cell(r, dst);
#else
        const hn::Rebind<std::uint8_t, D32> d8;
        for (std::size_t c = 0; c < kVecs; ++c)
            hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, r[c])), d8, dst + c * kLanes);
#endif
        if (channels != 32) std::memcpy(cells[x], codes, channels);
    }
}

void convert_row(std::uint8_t *const *cells, const std::uint32_t *sums, std::uint32_t width, std::uint32_t channels,
                 const std::int32_t *bias, const std::uint32_t *scale) {
    convert_cells<row_form::plain>(cells, sums, width, channels, bias, scale, nullptr);
}
// HardSwish (hardswish_code's reading, exactly) in double lanes: t and u = t M2 2^c are exact, and so is
// V = u + M3 wherever it lies between 0 and M1 < 2^12 (a multiple of 2^min(c, 0), c >= -41); elsewhere its
// rounding keeps the side it lies on. The value is t W 2^s with W = V cut to 0..M1 above the origin (M1 from
// the upper knee on) and to 0 from below (0 from the lower knee on), which is t M1 2^s, 0 and t V 2^s as the
// reading has them. t W is exact but between the knees with |t| >= 2^(41 + min(c, 0)), where such a lane
// takes the integer conversion. Rounding half up is the floor of the exact value plus whether its fraction
// reaches one half.
//
// The words of a group of channels are decoded once into registers, which then serve every pixel of the row.
// The pass is computed scaled by 2^s throughout (exact: every value stays a normal double), so that the value is
// t times the cut W 2^s.
template <class DF> struct hardswish_lanes {
    using V = hn::Vec<DF>;
    V bias, square, half, lin, zero, bound; // M2 2^(c + s), M3 2^s, M1 2^s
};

// The words' fields for the channels from o on, as hardswish_fields_of reads them, in lanes: the signed 5-bit
// differences as ((v + 16) & 31) - 16, the powers of two from their exponent bits.
template <class DF>
HWY_INLINE hardswish_lanes<DF> decode_hardswish(DF df, const std::int32_t *bias, const std::uint32_t *pass0,
                                                const std::uint32_t *pass1) {
    const hn::Rebind<std::int32_t, DF> di;
    const hn::Rebind<std::int64_t, DF> dl;
    const auto power = [&](auto e) {
        return hn::BitCast(df, hn::ShiftLeft<52>(hn::PromoteTo(dl, hn::Add(e, hn::Set(di, 1023)))));
    };
    const auto signed5 = [&](auto v) {
        return hn::Sub(hn::And(hn::Add(v, hn::Set(di, 16)), hn::Set(di, 31)), hn::Set(di, 16));
    };
    const auto mantissa = [&](auto w) {
        const auto lead = hn::ShiftLeft<11>(hn::AndNot(hn::ShiftRight<16>(w), hn::Set(di, 1)));
        return hn::Or(hn::Or(lead, hn::ShiftLeft<1>(hn::And(w, hn::Set(di, 0x3FF)))),
                      hn::And(hn::ShiftRight<31>(w), hn::Set(di, 1)));
    };
    const auto w0 = hn::LoadU(di, reinterpret_cast<const std::int32_t *>(pass0));
    const auto w1 = hn::LoadU(di, reinterpret_cast<const std::int32_t *>(pass1));
    const auto e0 = hn::And(hn::ShiftRight<10>(w0), hn::Set(di, 31)),
               e1 = hn::And(hn::ShiftRight<10>(w1), hn::Set(di, 31));
    const auto d = signed5(hn::Sub(e1, hn::Set(di, 19))), E = signed5(hn::Sub(e0, e1));
    const auto ratio = hn::Add(E, hn::Sub(d, hn::Set(di, 12)));
    hardswish_lanes<DF> h;
    h.bias = hn::PromoteTo(df, hn::LoadU(di, bias));
    // M2 2^(c + s) is exact (a 12-bit integer scaled), and t times it is t M2 2^(c + s) exactly, as the
    // product of t M2 (below 2^45) and a power of two is.
    const auto shift = power(hn::Sub(d, hn::Set(di, 16)));
    h.square = hn::Mul(hn::Mul(hn::PromoteTo(df, mantissa(w0)), power(ratio)), shift);
    h.half = hn::Mul(hn::PromoteTo(df, hn::And(hn::ShiftRight<19>(w0), hn::Set(di, 0xFFF))), shift);
    h.lin = hn::Mul(hn::PromoteTo(df, mantissa(w1)), shift);
    h.zero = hn::PromoteTo(df, hn::And(hn::ShiftRight<23>(w1), hn::Set(di, 0xFF)));
    h.bound = power(hn::Add(hn::Min(ratio, hn::Zero(di)), hn::Set(di, 41)));
    return h;
}

void convert_cells_hardswish(std::uint8_t *const *cells, const std::uint32_t *sums, std::uint32_t width,
                             std::uint32_t channels, const std::int32_t *bias, const std::uint32_t *pass0,
                             const std::uint32_t *pass1) {
    const hn::ScalableTag<double> df;
    const hn::Rebind<std::int32_t, decltype(df)> di;
    const hn::Rebind<std::uint8_t, decltype(df)> d8;
    constexpr std::size_t kDoubles = hn::MaxLanes(df);
    const auto zero = hn::Zero(df), one_half = hn::Set(df, 0.5), one = hn::Set(df, 1.0), top = hn::Set(df, 255.0);
    const auto unbounded = hn::Set(df, std::numeric_limits<double>::infinity());
    for (std::size_t o = 0; o < channels; o += kDoubles) {
        const auto h = decode_hardswish(df, bias + o, pass0 + o, pass1 + o);
        const std::size_t valid = channels - o < kDoubles ? channels - o : kDoubles;
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto *acc = reinterpret_cast<const std::int32_t *>(sums + x * 32) + o;
            const auto t = hn::Add(hn::PromoteTo(df, hn::LoadU(di, acc)), h.bias);
            const auto v = hn::MulAdd(t, h.square, h.half);
            const auto cap = hn::IfThenElse(hn::Gt(t, zero), h.lin, unbounded);
            const auto w = hn::Min(hn::Max(v, zero), cap);
            // The value's fraction is exact (it is an integer from 2^52 on); the clamp below bounds the code.
            const auto value = hn::Mul(t, w);
            const auto whole = hn::Floor(value);
            const auto rounded = hn::IfThenElse(hn::Ge(hn::Sub(value, whole), one_half), hn::Add(whole, one), whole);
            const auto code = hn::Min(hn::Max(hn::Add(rounded, h.zero), zero), top);
            alignas(16) std::uint8_t bytes[kDoubles < 16 ? 16 : kDoubles];
            std::uint8_t *dst = valid == kDoubles ? cells[x] + o : bytes;
            hn::StoreU(hn::DemoteTo(d8, hn::DemoteTo(di, code)), d8, dst);
            const auto big = hn::Ge(hn::Abs(t), h.bound);
            if (!hn::AllFalse(df, big)) {
                // Between the knees t W may need more than a double's 53 bits; V <= M1 also takes a V that
                // its rounding brought up to M1.
                const auto past = hn::And(big, hn::And(hn::Gt(v, zero), hn::Or(hn::Le(t, zero), hn::Le(v, h.lin))));
                if (!hn::AllFalse(df, past))
                    for (std::size_t j = 0; j < valid; ++j)
                        dst[j] = static_cast<std::uint8_t>(
                            kxn::hardswish_code(acc[j], bias[o + j], pass0[o + j], pass1[o + j]));
            }
            if (valid != kDoubles) std::memcpy(cells[x] + o, bytes, valid);
        }
    }
}

void convert_row_fused(std::uint8_t *const *cells, const std::uint32_t *sums, std::uint32_t width,
                       std::uint32_t channels, const std::int32_t *bias, const std::uint32_t *pass0,
                       const std::uint32_t *pass1, kxn::teml_core::fused_form form) {
    using kxn::teml_core::fused_form;
    if (form == fused_form::prelu)
        convert_cells<row_form::prelu>(cells, sums, width, channels, bias, pass0, pass1);
    else if (form == fused_form::relu)
        convert_cells<row_form::relu>(cells, sums, width, channels, bias, pass0, nullptr);
    else
        convert_cells_hardswish(cells, sums, width, channels, bias, pass0, pass1);
}
#endif

void matmul_row(std::int32_t *out, const std::uint8_t *a, const std::int8_t *b, const std::int32_t *init,
                std::uint32_t nb, std::uint32_t kfull, std::uint32_t ktail, std::uint32_t rows, std::size_t a_stride,
                std::size_t out_stride) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    // One pass over each block's groups with 16-bit pair products, for four rows at a time.
    namespace rp = kxn::row_pairs::HWY_NAMESPACE;
    const std::uint32_t groups = kfull * 32 + ktail;
    rp::passes(rows, [&](auto pass, std::uint32_t r0) {
        constexpr unsigned R = decltype(pass)::value;
        const std::uint8_t *rows_a[R], *last[R];
        std::int32_t *outs[R];
        std::uint32_t add[R];
        for (unsigned r = 0; r < R; ++r) {
            rows_a[r] = a + (r0 + r) * a_stride;
            outs[r] = out + (r0 + r) * out_stride;
            last[r] = nullptr;
            add[r] = 0;
        }
        for (std::uint32_t j = 0; j < nb; ++j) {
            rp::block<R>(outs, init + std::size_t{32} * j, add, rows_a, groups, last,
                         b + std::size_t{j} * groups * 128);
            for (unsigned r = 0; r < R; ++r)
                outs[r] += 32;
        }
    });
#else
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::int8_t *bj = b;
        for (std::uint32_t j = 0; j < nb; ++j) {
            std::uint32_t acc[32];
            std::memcpy(acc, init + std::size_t{32} * j, sizeof acc);
            // Chunk by chunk of 32 groups (128 row bytes), then the tail: the row restarts for every block.
            const std::uint8_t *row = a + r * a_stride;
            for (std::uint32_t k = 0; k < kfull; ++k, row += 128, bj += 32 * 128)
                pixels<1>(acc, &row, bj, 32);
            pixels<1>(acc, &row, bj, ktail);
            bj += std::size_t{ktail} * 128;
            std::memcpy(out + r * out_stride + std::size_t{32} * j, acc, sizeof acc);
        }
    }
#endif
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::teml_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
