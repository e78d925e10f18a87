// Per-target bodies of the 16-bit activations' fast pieces. Included only by the integer family's kernel
// dispatch, once per target, after teml-inl.h, whose lane types and pair product it uses: a 16-bit code a
// enters as the signed a - 32768 and the caller adds 32768 x the column's weight sum, exact modulo 2^32, so
// one pairwise multiply-add takes each pair of inputs. The weights are read in their native rows and widened
// in registers, or widened to 16-bit pairs once per call and read as they are.

#if defined(KXN_ASM_TEML_16B_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_TEML_16B_INL_H_
#undef KXN_ASM_TEML_16B_INL_H_
#else
#define KXN_ASM_TEML_16B_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "teml/teml_16b.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::teml_fast::HWY_NAMESPACE {

// The native rows of quad q: 8 quads of an input group following each other, group_stride bytes from one group's
// rows to the next.
inline const std::int8_t *native_quad(const std::int8_t *w, std::size_t group_stride, std::uint32_t q) {
    return w + std::size_t{q >> 3} * group_stride + std::size_t{q & 7} * 128;
}

#if HWY_TARGET == HWY_SCALAR
// One lane: each product on its own, the running sum through the wrapping Add; weight(q, o, k) is v(q, o, k).
template <class Weight>
void accumulate_lanes(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, std::uint32_t stride,
                      std::uint32_t quads, bool fresh, const Weight &weight) {
    const hn::Sisd<std::int32_t> d;
    for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint32_t o = 0; o < 32; ++o) {
            auto sum = hn::Set(d, fresh ? 0 : static_cast<std::int32_t>(acc[x * 32 + o]));
            for (std::uint32_t q = 0; q < quads; ++q)
                for (std::uint32_t k = 0; k < 4; ++k) {
                    const std::uint32_t word = pairs[std::size_t{x} * stride + 2 * q + (k & 1)];
                    const auto a = static_cast<std::int16_t>(k < 2 ? word & 0xFFFFu : word >> 16);
                    sum = hn::Add(sum, hn::Set(d, std::int32_t{a} * weight(q, o, k)));
                }
            acc[x * 32 + o] = static_cast<std::uint32_t>(hn::GetLane(sum));
        }
}

void accumulate16(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, std::uint32_t stride,
                  const std::int8_t *w, std::size_t group_stride, std::uint32_t quads, bool fresh) {
    accumulate_lanes(acc, width, pairs, stride, quads, fresh, [&](std::uint32_t q, std::uint32_t o, std::uint32_t k) {
        return std::int32_t{native_quad(w, group_stride, q)[4 * o + k]};
    });
}

void accumulate16_wide(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, std::uint32_t stride,
                       const std::int16_t *w, std::uint32_t quads, bool fresh) {
    accumulate_lanes(acc, width, pairs, stride, quads, fresh, [&](std::uint32_t q, std::uint32_t o, std::uint32_t k) {
        return std::int32_t{w[std::size_t{q} * 128 + (k & 1) * 64 + 2 * o + k / 2]};
    });
}

void widen_weights16(std::int16_t *dst, const std::int8_t *src, std::uint32_t quads, std::uint32_t *column_sums) {
    for (std::uint32_t q = 0; q < quads; ++q, src += 128, dst += 128)
        for (std::uint32_t o = 0; o < 32; ++o) {
            dst[2 * o] = src[4 * o];
            dst[2 * o + 1] = src[4 * o + 2];
            dst[64 + 2 * o] = src[4 * o + 1];
            dst[64 + 2 * o + 1] = src[4 * o + 3];
            column_sums[o] += static_cast<std::uint32_t>(src[4 * o] + src[4 * o + 1] + src[4 * o + 2] + src[4 * o + 3]);
        }
}

void weight_sums16(std::uint32_t *column_sums, const std::int8_t *src, std::uint32_t quads) {
    for (std::uint32_t q = 0; q < quads; ++q, src += 128)
        for (std::uint32_t o = 0; o < 32; ++o)
            column_sums[o] += static_cast<std::uint32_t>(src[4 * o] + src[4 * o + 1] + src[4 * o + 2] + src[4 * o + 3]);
}
#else
// A native row read as 16-bit lanes holds output o's inputs 0 and 1 in lane 2o and 2 and 3 in lane 2o + 1: the
// sign-extended low bytes are the weights of the even pair words (inputs 0 and 2), the high bytes those of the
// odd ones, widened in registers as they are loaded.
void accumulate16(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, std::uint32_t stride,
                  const std::int8_t *w, std::size_t group_stride, std::uint32_t quads, bool fresh) {
    const auto rows = [w, group_stride](std::uint32_t q, std::size_t o, V16 &even, V16 &odd) {
        const V16 row =
            hn::LoadU(D16(), reinterpret_cast<const std::int16_t *>(native_quad(w, group_stride, q) + o * 4));
        even = hn::ShiftRight<8>(hn::ShiftLeft<8>(row));
        odd = hn::ShiftRight<8>(row);
    };
    if (fresh)
        paired_rows<words_together, true>(acc, width, pairs, std::size_t{stride}, quads, rows);
    else
        paired_rows<words_together>(acc, width, pairs, std::size_t{stride}, quads, rows);
}

// The widened rows are loaded as they are.
void accumulate16_wide(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, std::uint32_t stride,
                       const std::int16_t *w, std::uint32_t quads, bool fresh) {
    const auto rows = [w](std::uint32_t q, std::size_t o, V16 &even, V16 &odd) {
        const std::int16_t *row = w + std::size_t{q} * 128 + 2 * o;
        even = hn::LoadU(D16(), row);
        odd = hn::LoadU(D16(), row + 64);
    };
    if (fresh)
        paired_rows<words_together, true>(acc, width, pairs, std::size_t{stride}, quads, rows);
    else
        paired_rows<words_together>(acc, width, pairs, std::size_t{stride}, quads, rows);
}

// A multiply-add of each native row's halves by ones gives every output's pair sums in its 32-bit lane; with dst
// the halves are stored as they are widened.
HWY_INLINE void sum_rows(const std::int8_t *src, std::uint32_t quads, std::uint32_t *column_sums, std::int16_t *dst) {
    const D32 d;
    const D16 d16;
    const hn::RebindToUnsigned<D32> du;
    const V16 ones = hn::Set(d16, 1);
    V32 sums[kVecs];
    for (std::size_t c = 0; c < kVecs; ++c)
        sums[c] = hn::BitCast(d, hn::LoadU(du, column_sums + c * kLanes));
    for (std::uint32_t q = 0; q < quads; ++q, src += 128)
        for (std::size_t c = 0; c < kVecs; ++c) {
            const V16 row = hn::LoadU(d16, reinterpret_cast<const std::int16_t *>(src + c * 4 * kLanes));
            const V16 even = hn::ShiftRight<8>(hn::ShiftLeft<8>(row)), odd = hn::ShiftRight<8>(row);
            if (dst != nullptr) {
                hn::StoreU(even, d16, dst + std::size_t{q} * 128 + c * 2 * kLanes);
                hn::StoreU(odd, d16, dst + std::size_t{q} * 128 + 64 + c * 2 * kLanes);
            }
            sums[c] = hn::Add(sums[c], dot(even, odd, act_pairs{ones, ones}));
        }
    for (std::size_t c = 0; c < kVecs; ++c)
        hn::StoreU(hn::BitCast(du, sums[c]), du, column_sums + c * kLanes);
}

void widen_weights16(std::int16_t *dst, const std::int8_t *src, std::uint32_t quads, std::uint32_t *column_sums) {
    sum_rows(src, quads, column_sums, dst);
}

void weight_sums16(std::uint32_t *column_sums, const std::int8_t *src, std::uint32_t quads) {
    sum_rows(src, quads, column_sums, nullptr);
}
#endif

// The codes of one column's sums s (the column's add applied) in 64-bit lanes, for any words.
void wide_codes(const std::uint32_t *s, bool pairs, const kxn::teml16::row_conversion *cv, std::uint16_t *codes) {
    alignas(64) std::int64_t acc[32];
    if (pairs) {
        for (std::uint32_t j = 0; j < 16; ++j)
            acc[j] = std::int64_t{static_cast<std::int32_t>(s[2 * j + 1])} +
                     (std::int64_t{static_cast<std::int32_t>(s[2 * j])} >> 8);
    } else {
        for (std::uint32_t j = 0; j < 32; ++j)
            acc[j] = static_cast<std::int32_t>(s[j]);
    }
    const std::uint32_t shift = cv->shift;
    for (std::uint32_t j = 0; j < (pairs ? 16u : 32u); ++j) {
        const std::int64_t t = (acc[j] >> 8) + cv->bias[j];
        const std::uint64_t p = (static_cast<std::uint64_t>(t * std::int64_t{cv->m[j]}) << cv->k[j]) + cv->round[j];
        const std::int64_t r = static_cast<std::int64_t>(p) >> shift;
        codes[j] = static_cast<std::uint16_t>(r < 0 ? 0 : (r > 65535 ? 65535 : r));
    }
}

// One cell's codes as its signed pairs (accumulate16): words a0 | a2 << 16 and a1 | a3 << 16 of each group
// of 4, a being code - 32768.
inline void pair_one_cell(const std::uint16_t *cell, std::uint32_t *pairs) {
    for (std::uint32_t q = 0; q < 8; ++q) {
        const std::uint32_t a0 = cell[8 * q] ^ 0x8000u, a1 = cell[8 * q + 2] ^ 0x8000u, a2 = cell[8 * q + 4] ^ 0x8000u,
                            a3 = cell[8 * q + 6] ^ 0x8000u;
        pairs[2 * q] = a0 | a2 << 16;
        pairs[2 * q + 1] = a1 | a3 << 16;
    }
}

#if HWY_TARGET == HWY_SCALAR
void pair_cells16(std::uint32_t *pairs, std::uint32_t stride, const std::uint16_t *const *cells, std::uint32_t count) {
    for (std::uint32_t x = 0; x < count; ++x)
        pair_one_cell(cells[x], pairs + std::size_t{x} * stride);
}
#else
// Two neighbouring columns share their cells' 64 elements, channel by channel: per 16-byte block (channels 4q
// to 4q + 3 of both) one byte shuffle puts the first column's two words in the low 8 bytes and the second's in
// the high 8, and the even and odd 64-bit lanes of the blocks are then each column's words in order.
HWY_INLINE void pair_two_cells(const std::uint16_t *span, std::uint32_t *first, std::uint32_t *second) {
    const hn::ScalableTag<std::uint64_t> d64;
    const hn::Repartition<std::uint8_t, decltype(d64)> d8;
    const hn::Repartition<std::uint16_t, decltype(d64)> d16;
    const hn::Repartition<std::uint32_t, decltype(d64)> d32;
    alignas(16) static constexpr std::uint8_t kOrder[16] = {0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15};
    const auto order = hn::LoadDup128(d8, kOrder);
    const auto bias = hn::Set(d16, std::uint16_t{0x8000});
    const std::size_t n16 = hn::Lanes(d16);
    // 8 blocks of 16 bytes (4 words of each column), n16 / 8 of them a vector.
    for (std::size_t at = 0; at < 64; at += 2 * n16) {
        const auto v0 = hn::Xor(hn::LoadU(d16, span + at), bias), v1 = hn::Xor(hn::LoadU(d16, span + at + n16), bias);
        const auto s0 = hn::BitCast(d64, hn::TableLookupBytes(hn::BitCast(d8, v0), order));
        const auto s1 = hn::BitCast(d64, hn::TableLookupBytes(hn::BitCast(d8, v1), order));
        hn::StoreU(hn::BitCast(d32, hn::ConcatEven(d64, s1, s0)), d32, first + at / 4);
        hn::StoreU(hn::BitCast(d32, hn::ConcatOdd(d64, s1, s0)), d32, second + at / 4);
    }
}

void pair_cells16(std::uint32_t *pairs, std::uint32_t stride, const std::uint16_t *const *cells, std::uint32_t count) {
    for (std::uint32_t x = 0; x < count;) {
        if (x + 1 < count && cells[x + 1] == cells[x] + 1) {
            pair_two_cells(cells[x], pairs + std::size_t{x} * stride, pairs + std::size_t{x + 1} * stride);
            x += 2;
        } else {
            pair_one_cell(cells[x], pairs + std::size_t{x} * stride);
            ++x;
        }
    }
}
#endif

// A column's codes to its cell: channel j at dst[2 j], the neighbouring column's elements left alone.
inline void store_codes(std::uint16_t *dst, const std::uint16_t *codes, std::uint32_t count) {
    for (std::uint32_t j = 0; j < count; ++j)
        dst[2 * j] = codes[j];
}

#if HWY_TARGET == HWY_SCALAR
// The narrow form (teml_16b.h) of one column's sums s in 32-bit lanes, every value proven to fit them.
void narrow_codes(const std::uint32_t *s, bool pairs, const kxn::teml16::row_conversion *cv, std::uint16_t *codes) {
    alignas(64) std::int32_t sv[32];
    if (pairs) {
        // (H + (L >> 8)) >> 8 without leaving 32 bits: H's low byte joins L >> 8 before the shift.
        for (std::uint32_t j = 0; j < 16; ++j) {
            const auto h = static_cast<std::int32_t>(s[2 * j + 1]), l = static_cast<std::int32_t>(s[2 * j]);
            sv[j] = (h >> 8) + (((h & 255) + (l >> 8)) >> 8);
        }
    } else {
        for (std::uint32_t j = 0; j < 32; ++j)
            sv[j] = static_cast<std::int32_t>(s[j]) >> 8;
    }
    for (std::uint32_t j = 0; j < (pairs ? 16u : 32u); ++j) {
        const std::int32_t c = sv[j] < cv->lo[j] ? cv->lo[j] : (sv[j] > cv->hi[j] ? cv->hi[j] : sv[j]);
        const auto u = static_cast<std::uint32_t>(c - cv->lo[j]);
        const std::uint32_t q = (u >> cv->split[j]) * cv->mul[j] + cv->ch[j] +
                                (((u & cv->mask[j]) * cv->mul[j] + cv->cl[j]) >> cv->split[j]);
        const std::int32_t r = static_cast<std::int32_t>(q) >> cv->down[j];
        codes[j] = static_cast<std::uint16_t>(r < 0 ? 0 : (r > 65535 ? 65535 : r));
    }
}

void convert_row16(std::uint16_t *const *cells, const std::uint32_t *sums, std::uint32_t width, std::uint32_t count,
                   bool pairs, const kxn::teml16::row_conversion *cv) {
    const auto codes_of = cv->narrow ? &narrow_codes : &wide_codes;
    alignas(64) std::uint16_t codes[32];
    for (std::uint32_t x = 0; x < width; ++x) {
        alignas(64) std::uint32_t s[32];
        for (std::uint32_t c = 0; c < 32; ++c)
            s[c] = sums[std::size_t{x} * 32 + c] + cv->add[c];
        codes_of(s, pairs, cv, codes);
        store_codes(cells[x], codes, count);
    }
}
#else
using D32i = hn::ScalableTag<std::int32_t>;
using D16h = hn::Rebind<std::uint16_t, D32i>;

// The narrow words of channels [c, c + lanes), loaded once for every column of a row.
template <bool Pairs> struct narrow_words {
    using DU = hn::RebindToUnsigned<D32i>;
    hn::Vec<DU> add_lo, add_hi; // the columns' adds (Pairs: of the low and the high sums)
    hn::Vec<D32i> lo, hi;
    hn::Vec<DU> split, mul, ch, mask, cl, down;
    HWY_INLINE narrow_words(const kxn::teml16::row_conversion *cv, std::uint32_t c) {
        const D32i di;
        const DU du;
        if constexpr (Pairs)
            hn::LoadInterleaved2(du, cv->add + 2 * c, add_lo, add_hi);
        else
            add_lo = add_hi = hn::LoadU(du, cv->add + c);
        lo = hn::LoadU(di, cv->lo + c);
        hi = hn::LoadU(di, cv->hi + c);
        split = hn::LoadU(du, cv->split + c);
        mul = hn::LoadU(du, cv->mul + c);
        ch = hn::LoadU(du, cv->ch + c);
        mask = hn::LoadU(du, cv->mask + c);
        cl = hn::LoadU(du, cv->cl + c);
        down = hn::LoadU(du, cv->down + c);
    }
};

// The narrow form in vector lanes: the codes of channels [c, c + lanes) of a column's sums s (the column's add
// applied here), with those channels' words.
template <bool Pairs>
HWY_INLINE hn::Vec<D16h> narrow_lanes(const std::uint32_t *s, const narrow_words<Pairs> &w, std::uint32_t c) {
    const D32i di;
    const hn::RebindToUnsigned<D32i> du;
    hn::Vec<D32i> sv;
    if constexpr (Pairs) {
        // (H + (L >> 8)) >> 8 without leaving 32 bits: H's low byte joins L >> 8 before the shift.
        hn::Vec<decltype(du)> l, h;
        hn::LoadInterleaved2(du, s + 2 * c, l, h);
        const auto hs = hn::BitCast(di, hn::Add(h, w.add_hi)), ls = hn::BitCast(di, hn::Add(l, w.add_lo));
        sv = hn::Add(hn::ShiftRight<8>(hs),
                     hn::ShiftRight<8>(hn::Add(hn::And(hs, hn::Set(di, 255)), hn::ShiftRight<8>(ls))));
    } else {
        sv = hn::ShiftRight<8>(hn::BitCast(di, hn::Add(hn::LoadU(du, s + c), w.add_lo)));
    }
    const auto u = hn::BitCast(du, hn::Sub(hn::Min(hn::Max(sv, w.lo), w.hi), w.lo));
    const auto q = hn::Add(hn::Add(hn::Mul(hn::Shr(u, w.split), w.mul), w.ch),
                           hn::Shr(hn::Add(hn::Mul(hn::And(u, w.mask), w.mul), w.cl), w.split));
    const auto r = hn::Shr(hn::BitCast(di, q), hn::BitCast(di, w.down));
    return hn::DemoteTo(D16h(), hn::Min(hn::Max(r, hn::Zero(di)), hn::Set(di, 65535)));
}

// A column's codes in memory: the narrow form in lanes, or the 64-bit form.
template <bool Pairs>
HWY_INLINE void column_codes(const std::uint32_t *sums, const kxn::teml16::row_conversion *cv, std::uint16_t *codes) {
    if (cv->narrow) {
        const std::uint32_t step = static_cast<std::uint32_t>(hn::Lanes(D32i()));
        for (std::uint32_t c = 0; c < (Pairs ? 16u : 32u); c += step)
            hn::StoreU(narrow_lanes<Pairs>(sums, narrow_words<Pairs>(cv, c), c), D16h(), codes + c);
        return;
    }
    alignas(64) std::uint32_t s[32];
    for (std::uint32_t c = 0; c < 32; ++c)
        s[c] = sums[c] + cv->add[c];
    wide_codes(s, Pairs, cv, codes);
}

// Two neighbouring columns of one block write their channels interleaved in one run of elements: in the
// narrow form straight from the lanes (whole vectors of channels, each vector's words loaded once for the
// row), otherwise through memory.
template <bool Pairs>
HWY_INLINE void convert_columns(std::uint16_t *const *cells, const std::uint32_t *sums, std::uint32_t width,
                                std::uint32_t count, const kxn::teml16::row_conversion *cv) {
    const std::uint32_t step = static_cast<std::uint32_t>(hn::Lanes(D32i()));
    alignas(64) std::uint16_t a[32], b[32];
    // The channels in whole vectors, vector by vector over the row.
    const std::uint32_t whole = cv->narrow ? count - count % step : 0;
    for (std::uint32_t j = 0; j < whole; j += step) {
        const narrow_words<Pairs> w(cv, j);
        for (std::uint32_t x = 0; x < width;) {
            const std::uint32_t *s = sums + std::size_t{x} * 32;
            std::uint16_t *dst = cells[x];
            if (x + 1 < width && cells[x + 1] == dst + 1) {
                hn::StoreInterleaved2(narrow_lanes<Pairs>(s, w, j), narrow_lanes<Pairs>(s + 32, w, j), D16h(),
                                      dst + 2 * j);
                x += 2;
            } else {
                hn::StoreU(narrow_lanes<Pairs>(s, w, j), D16h(), a);
                for (std::uint32_t i = 0; i < step; ++i)
                    dst[2 * (j + i)] = a[i];
                ++x;
            }
        }
    }
    if (whole == count) return;
    // The rest of the channels, column by column: each column writes only its own elements.
    for (std::uint32_t x = 0; x < width; ++x) {
        column_codes<Pairs>(sums + std::size_t{x} * 32, cv, b);
        for (std::uint32_t j = whole; j < count; ++j)
            cells[x][2 * j] = b[j];
    }
}

void convert_row16(std::uint16_t *const *cells, const std::uint32_t *sums, std::uint32_t width, std::uint32_t count,
                   bool pairs, const kxn::teml16::row_conversion *cv) {
    if (pairs)
        convert_columns<true>(cells, sums, width, count, cv);
    else
        convert_columns<false>(cells, sums, width, count, cv);
}
#endif

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::teml_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
