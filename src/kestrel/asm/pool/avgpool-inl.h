// Per-target bodies of the average-pooling kernels' dispatched pieces; included only by the kernel dispatch,
// once per target.

#if defined(KXN_ASM_POOL_AVGPOOL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_POOL_AVGPOOL_INL_H_
#undef KXN_ASM_POOL_AVGPOOL_INL_H_
#else
#define KXN_ASM_POOL_AVGPOOL_INL_H_
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/crouton_desc.h"
#include "common/f16_exact-inl.h"
#include "hwy/highway.h"
#include "kxn/float16.h"
#include "pool/pool.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace fe = kxn::f16exact::HWY_NAMESPACE;

// Every step in 16-bit lanes: the rounded Q15 product, the saturating offset, and the rounding shift as
// floor(v / 2^r) plus bit r - 1 of v, which is floor((v + 2^(r-1)) / 2^r) without leaving the lane.
void codes_u8(std::uint8_t *HWY_RESTRICT dst, const std::uint16_t *HWY_RESTRICT sums, std::size_t n, std::uint16_t off,
              unsigned lsh, std::int16_t m, unsigned rsh, std::int16_t term) {
    const hn::ScalableTag<std::int16_t> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const auto voff = hn::Set(du, off);
    const auto vm = hn::Set(d, m), vterm = hn::Set(d, term), one = hn::Set(d, 1);
    const auto zero = hn::Zero(d), top = hn::Set(d, 255);
    const int ls = static_cast<int>(lsh), rs = static_cast<int>(rsh), r1 = rsh == 0 ? 0 : static_cast<int>(rsh) - 1;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto s = hn::BitCast(d, hn::ShiftLeftSame(hn::Sub(hn::LoadU(du, sums + i), voff), ls));
        auto v = hn::SaturatedAdd(hn::MulFixedPoint15(s, vm), vterm);
        if (rsh != 0) v = hn::Add(hn::ShiftRightSame(v, rs), hn::And(hn::ShiftRightSame(v, r1), one));
        hn::StoreU(hn::DemoteTo(d8, hn::Min(hn::Max(v, zero), top)), d8, dst + i);
    }
    for (; i < n; ++i) {
        const auto s =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(sums[i] - off) << lsh));
        const std::int32_t t = (std::int32_t{s} * m + (1 << 14)) >> 15;
        std::int32_t v = std::min(t + term, 32767);
        if (rsh != 0) v = (v >> rs) + ((v >> r1) & 1);
        dst[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
}

// A block row's columns read as 16 words of channel pairs: the words' wrapping sum and the sum of their high
// bytes (the odd channels) give, over at most 257 cells, both channel sums exactly (the even one as the word
// sum minus 256 times the odd one, modulo 2^16), with no byte widened. Two sets of sums take alternate
// columns, so that consecutive adds do not wait for one another. The sums stay in that order, even channels
// then odd ones, for the finish, which treats every channel alike.
void global_sums_u8(std::uint32_t *HWY_RESTRICT acc, const kxn::crouton_desc *in, std::uint64_t db0, std::uint32_t n,
                    std::uint32_t rows, std::uint32_t cols) {
    static_assert(std::endian::native == std::endian::little);
    const hn::CappedTag<std::uint16_t, 16> d;
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t N = hn::MaxLanes(d), kChunks = 16 / N;
    constexpr std::uint32_t kCells = 257; // 257 x 255 still fits 16 bits
    const hn::CappedTag<std::uint32_t, 8> d32;
    const hn::Rebind<std::uint16_t, decltype(d32)> dh;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t db = db0 + i;
        std::uint32_t *a = acc + 32 * std::size_t{i};
        for (std::size_t k = 0; k < 32; k += hn::Lanes(d32))
            hn::Store(hn::Zero(d32), d32, a + k);
        V word[2][kChunks], high[2][kChunks];
        const auto clear = [&] {
            for (std::size_t c = 0; c < kChunks; ++c)
                word[0][c] = word[1][c] = high[0][c] = high[1][c] = hn::Zero(d);
        };
        const auto fold = [&] {
            alignas(64) std::uint16_t w[16], h[16];
            for (std::size_t c = 0; c < kChunks; ++c) {
                const V hv = hn::Add(high[0][c], high[1][c]);
                hn::Store(hn::Sub(hn::Add(word[0][c], word[1][c]), hn::ShiftLeft<8>(hv)), d, w + c * N);
                hn::Store(hv, d, h + c * N);
            }
            for (std::size_t k = 0; k < 16; k += hn::Lanes(d32)) {
                hn::Store(hn::Add(hn::Load(d32, a + k), hn::PromoteTo(d32, hn::Load(dh, w + k))), d32, a + k);
                hn::Store(hn::Add(hn::Load(d32, a + 16 + k), hn::PromoteTo(d32, hn::Load(dh, h + k))), d32, a + 16 + k);
            }
            clear();
        };
        const auto add = [&](unsigned set, const std::uint8_t *col) {
            const auto *w = reinterpret_cast<const std::uint16_t *>(col);
            HWY_UNROLL(16)
            for (std::size_t c = 0; c < kChunks; ++c) {
                const V v = hn::LoadU(d, w + c * N);
                word[set][c] = hn::Add(word[set][c], v);
                high[set][c] = hn::Add(high[set][c], hn::ShiftRight<8>(v));
            }
        };
        // The first nc columns of a block row, alternately into the two sets.
        const auto row = [&](const std::uint8_t *src, std::uint32_t nc) {
            std::uint32_t c = 0;
            for (; c + 2 <= nc; c += 2) {
                add(0, src + c * 32);
                add(1, src + (c + 1) * 32);
            }
            if (c < nc) add(0, src + c * 32);
        };
        clear();
        if (rows <= 8 && cols <= 8) {
            // The window inside the block at the origin (at most 64 cells): its rows at a fixed stride.
            const auto *blk = static_cast<const std::uint8_t *>(in->blocktab[db]);
            for (std::uint32_t r = 0; r < rows; ++r)
                row(blk + r * kxn::crouton_row_pitch(1), cols);
            fold();
            continue;
        }
        std::uint32_t held = 0;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint64_t row0 = (r / 8) * std::uint64_t{in->row_blocks} + db;
            for (std::uint32_t c0 = 0; c0 < cols; c0 += 8) {
                const auto *src =
                    static_cast<const std::uint8_t *>(in->blocktab[row0 + (c0 / 8) * std::uint64_t{in->depth_blocks}]) +
                    kxn::crouton_offset(1, r, 0, 0);
                const std::uint32_t nc = cols - c0 < 8 ? cols - c0 : 8;
                if (held + nc > kCells) {
                    fold();
                    held = 0;
                }
                held += nc;
                row(src, nc);
            }
        }
        fold();
    }
}

// The window of global_u8_window over one row of cols columns: each 32-byte column read once as 16 words of
// channel pairs, its word and its high bytes added into the set of its column's parity (two sets, so that
// consecutive adds do not wait for one another). cols is fixed, so that a row is straight-line code.
template <unsigned kCols, class D, class V, std::size_t kChunks>
HWY_INLINE void window_sums(D d, const std::uint8_t *blk, const std::uint8_t *next, std::uint32_t rows,
                            V (&word)[2][kChunks], V (&high)[2][kChunks]) {
    constexpr std::size_t N = hn::MaxLanes(d);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < kCols * 32; c += 64)
            __builtin_prefetch(next + r * kxn::crouton_row_pitch(1) + c);
        const auto *w = reinterpret_cast<const std::uint16_t *>(blk + r * kxn::crouton_row_pitch(1));
        HWY_UNROLL(8)
        for (unsigned c = 0; c < kCols; ++c)
            HWY_UNROLL(16)
        for (std::size_t k = 0; k < kChunks; ++k) {
            const V v = hn::LoadU(d, w + c * 16 + k * N);
            word[c & 1][k] = hn::Add(word[c & 1][k], v);
            high[c & 1][k] = hn::Add(high[c & 1][k], hn::ShiftRight<8>(v));
        }
    }
}

// At most 64 cells: both channel sums of a pair exact in 16 bits (see global_sums_u8). The finish from its
// closed form: with P = (sum - off) m, exact in 32 bits, the rounded Q15 product of (sum - off) << lsh,
// floor((P 2^lsh + 2^14) / 2^15), is P << (lsh - 15) from lsh 15 up and (P + 2^(14 - lsh)) >> (15 - lsh)
// below; it stays inside 31 bits because (sum - off) << lsh does. Where that product plus the rounding term
// cannot pass 2^31 - 1, lsh >= 15 and the whole right shift K = 15 + rsh - lsh is at least 17, the code is
// floor((P + 2^(K-1)) / 2^K) plus the offset, and since 2^(K-1) is a multiple of 2^16 that is
// ((P >> 16) + 2^(K-17)) >> (K - 16): the high half of a 16-bit product, all in 16-bit lanes (an output
// offset of at most 255 keeps the sum inside them). Otherwise 32-bit lanes: the saturating rounding add as
// a minimum first, the rounding shift, the output offset on values at most 255, the top, and the
// narrowing, which takes negative values to 0.
template <unsigned kCols>
HWY_INLINE void global_u8_window_cols(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::uint64_t n,
                                      std::uint32_t rows, std::uint32_t offset_word, std::uint32_t scale_word) {
    const hn::CappedTag<std::uint16_t, 16> d;
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t N = hn::MaxLanes(d), kChunks = 16 / N;
    const std::int32_t m = static_cast<std::int32_t>(scale_word & 0xFFFFu);
    const int lsh = static_cast<int>(scale_word >> 24), rsh = static_cast<int>((scale_word >> 16) & 0xFFu);
    const std::uint32_t cells = rows * kCols, oo = offset_word >> 16;
    const std::int32_t off = static_cast<std::int32_t>(offset_word & 0xFFu) * static_cast<std::int32_t>(cells);
    const std::int32_t rnd = rsh == 0 ? 0 : static_cast<std::int32_t>(1u << (rsh - 1));
    const int K = 15 + rsh - lsh;
    const bool narrow =
        lsh >= 15 && K >= 17 && oo <= 255 &&
        (std::uint64_t{255} * cells * static_cast<std::uint32_t>(m) << (lsh - 15)) + std::uint64_t(rnd) <=
            std::uint64_t{std::numeric_limits<std::int32_t>::max()};
    const auto sums_of = [&](std::uint64_t db, V(&word)[2][kChunks], V(&high)[2][kChunks]) {
        for (std::size_t k = 0; k < kChunks; ++k)
            word[0][k] = word[1][k] = high[0][k] = high[1][k] = hn::Zero(d);
        window_sums<kCols>(d, static_cast<const std::uint8_t *>(in->blocktab[db]),
                           static_cast<const std::uint8_t *>(in->blocktab[db + 1 < n ? db + 1 : db]), rows, word, high);
    };
    if (narrow) {
        const hn::RebindToSigned<decltype(d)> di;
        const hn::Rebind<std::uint8_t, decltype(d)> d8;
        const auto voff = hn::Set(d, static_cast<std::uint16_t>(off));
        const auto vm = hn::Set(di, static_cast<std::int16_t>(m)), vc = hn::Set(di, std::int16_t(1 << (K - 17)));
        const auto voo = hn::Set(di, static_cast<std::int16_t>(oo));
        const auto code = [&](V sum) {
            const auto hi = hn::MulHigh(hn::BitCast(di, hn::Sub(sum, voff)), vm);
            return hn::DemoteTo(d8, hn::Add(hn::ShiftRightSame(hn::Add(hi, vc), K - 16), voo));
        };
        for (std::uint64_t db = 0; db < n; ++db) {
            V word[2][kChunks], high[2][kChunks];
            sums_of(db, word, high);
            auto *dst = static_cast<std::uint8_t *>(out->blocktab[db]);
            HWY_UNROLL(16)
            for (std::size_t k = 0; k < kChunks; ++k) {
                const V hv = hn::Add(high[0][k], high[1][k]);
                const V ev = hn::Sub(hn::Add(word[0][k], word[1][k]), hn::ShiftLeft<8>(hv));
                hn::StoreInterleaved2(code(ev), code(hv), d8, dst + 2 * k * N);
            }
        }
        return;
    }
    const hn::CappedTag<std::int32_t, 8> d32;
    const hn::Rebind<std::uint32_t, decltype(d32)> du32;
    const hn::Rebind<std::uint16_t, decltype(d32)> dh;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const hn::CappedTag<std::uint8_t, 8> dc; // loads exactly the stores of the codes, which forward
    const int up = lsh >= 15 ? lsh - 15 : 0, down = lsh >= 15 ? 0 : 15 - lsh;
    const auto vm = hn::Set(d32, m), voff = hn::Set(d32, off * m);
    const auto vhalf = hn::Set(d32, lsh >= 15 ? 0 : std::int32_t{1} << (14 - lsh));
    const auto vlim = hn::Set(d32, std::numeric_limits<std::int32_t>::max() - rnd), vrnd = hn::Set(d32, rnd);
    const auto vtop = hn::Set(d32, 255), voo = hn::Set(d32, static_cast<std::int32_t>(oo));
    for (std::uint64_t db = 0; db < n; ++db) {
        V word[2][kChunks], high[2][kChunks];
        sums_of(db, word, high);
        // Even channels, then odd ones.
        alignas(64) std::uint16_t sums[32];
        for (std::size_t k = 0; k < kChunks; ++k) {
            const V hv = hn::Add(high[0][k], high[1][k]);
            hn::Store(hn::Sub(hn::Add(word[0][k], word[1][k]), hn::ShiftLeft<8>(hv)), d, sums + k * N);
            hn::Store(hv, d, sums + 16 + k * N);
        }
        alignas(64) std::uint8_t codes[32];
        for (std::size_t k = 0; k < 32; k += hn::Lanes(d32)) {
            const auto s = hn::BitCast(d32, hn::PromoteTo(du32, hn::Load(dh, sums + k)));
            auto t = hn::Add(hn::Sub(hn::Mul(s, vm), voff), vhalf);
            t = hn::ShiftLeftSame(hn::ShiftRightSame(t, down), up);
            t = hn::ShiftRightSame(hn::Add(hn::Min(t, vlim), vrnd), rsh);
            hn::Store(hn::DemoteTo(d8, hn::Min(hn::Add(hn::Min(t, vtop), voo), vtop)), d8, codes + k);
        }
        auto *dst = static_cast<std::uint8_t *>(out->blocktab[db]);
        for (std::size_t k = 0; k < 16; k += hn::Lanes(dc))
            hn::StoreInterleaved2(hn::Load(dc, codes + k), hn::Load(dc, codes + 16 + k), dc, dst + 2 * k);
    }
}

void global_u8_window(const kxn::crouton_desc *HWY_RESTRICT out, const kxn::crouton_desc *HWY_RESTRICT in,
                      std::uint64_t n, std::uint32_t rows, std::uint32_t cols, std::uint32_t offset_word,
                      std::uint32_t scale_word) {
    switch (cols) {
    case 1:
        return global_u8_window_cols<1>(out, in, n, rows, offset_word, scale_word);
    case 2:
        return global_u8_window_cols<2>(out, in, n, rows, offset_word, scale_word);
    case 3:
        return global_u8_window_cols<3>(out, in, n, rows, offset_word, scale_word);
    case 4:
        return global_u8_window_cols<4>(out, in, n, rows, offset_word, scale_word);
    case 5:
        return global_u8_window_cols<5>(out, in, n, rows, offset_word, scale_word);
    case 6:
        return global_u8_window_cols<6>(out, in, n, rows, offset_word, scale_word);
    case 7:
        return global_u8_window_cols<7>(out, in, n, rows, offset_word, scale_word);
    case 8:
        return global_u8_window_cols<8>(out, in, n, rows, offset_word, scale_word);
    default:
        return;
    }
}

// A 16-bit block row holds column pairs, channel ch of column c at 64 (c / 2) + 2 ch + c % 2: read as 32-bit
// words, word ch of a pair holds its two columns' codes of channel ch, low half first. The low halves and
// the high halves (where the pair's second column is counted) go into two sets of 32-bit sums.
void global_sums_u16(std::uint32_t *HWY_RESTRICT acc, const kxn::crouton_desc *in, std::uint64_t db0, std::uint32_t n,
                     std::uint32_t rows, std::uint32_t cols) {
    static_assert(std::endian::native == std::endian::little);
    const hn::CappedTag<std::uint32_t, 8> d;
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t N = hn::MaxLanes(d), kChunks = 32 / N;
    constexpr std::uint32_t kRowWords = kxn::crouton_row_pitch(2) / 2;
    const V low_half = hn::Set(d, 0xFFFFu);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t db = db0 + i;
        V lo[kChunks], hi[kChunks];
        for (std::size_t k = 0; k < kChunks; ++k)
            lo[k] = hi[k] = hn::Zero(d);
        // Column pair by column pair, its rows inside each block row at a fixed stride.
        for (std::uint32_t c = 0; c < cols; c += 2)
            for (std::uint32_t r0 = 0; r0 < rows; r0 += 8) {
                const auto *src = reinterpret_cast<const std::uint32_t *>(
                    static_cast<const std::uint16_t *>(in->blocktab[(r0 / 8) * std::uint64_t{in->row_blocks} +
                                                                    (c / 4) * std::uint64_t{in->depth_blocks} + db]) +
                    kxn::crouton_run_offset(2, 0, c));
                const std::uint32_t nr = std::min<std::uint32_t>(8, rows - r0);
                if (c + 1 < cols) {
                    for (std::uint32_t r = 0; r < nr; ++r)
                        HWY_UNROLL(32)
                    for (std::size_t k = 0; k < kChunks; ++k) {
                        const V w = hn::LoadU(d, src + r * kRowWords + k * N);
                        lo[k] = hn::Add(lo[k], hn::And(w, low_half));
                        hi[k] = hn::Add(hi[k], hn::ShiftRight<16>(w));
                    }
                } else {
                    for (std::uint32_t r = 0; r < nr; ++r)
                        HWY_UNROLL(32)
                    for (std::size_t k = 0; k < kChunks; ++k)
                        lo[k] = hn::Add(lo[k], hn::And(hn::LoadU(d, src + r * kRowWords + k * N), low_half));
                }
            }
        for (std::size_t k = 0; k < kChunks; ++k)
            hn::StoreU(hn::Add(lo[k], hi[k]), d, acc + 32 * std::size_t{i} + k * N);
    }
}

// A 16-bit block row holds column pairs, channel ch of column c at 64 (c / 2) + 2 ch + c % 2. A pair's 64
// halves are summed row by row into float lanes (exact widening: the processor's conversion on the x86 wide
// targets, the bit rule elsewhere), then the pair's even lanes (column c) and odd lanes (column c + 1) go
// into the channel sums in that order.
void fp16_global_sums(float *HWY_RESTRICT acc, const kxn::crouton_desc *in, std::uint64_t db, std::uint32_t rows,
                      std::uint32_t cols) {
    const auto row_of = [&](std::uint32_t r, std::uint32_t c) {
        return static_cast<const std::uint16_t *>(in->blocktab[(r / 8) * std::uint64_t{in->row_blocks} +
                                                               (c / 4) * std::uint64_t{in->depth_blocks} + db]) +
               kxn::crouton_run_offset(2, r, c);
    };
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    const hn::FixedTag<float, 8> df;
    const hn::Rebind<hwy::float16_t, decltype(df)> dh;
    hn::Vec<decltype(df)> a[4];
    for (auto &v : a)
        v = hn::Zero(df);
    for (std::uint32_t c = 0; c < cols; c += 2) {
        hn::Vec<decltype(df)> p[8];
        for (auto &v : p)
            v = hn::Zero(df);
        for (std::uint32_t r = 0; r < rows; ++r) {
            const auto *src = reinterpret_cast<const hwy::float16_t *>(row_of(r, c));
            for (unsigned q = 0; q < 8; ++q)
                p[q] = hn::Add(p[q], hn::PromoteTo(df, hn::LoadU(dh, src + 8 * q)));
        }
        for (unsigned v = 0; v < 4; ++v) {
            a[v] = hn::Add(a[v], hn::ConcatEven(df, p[2 * v + 1], p[2 * v]));
            if (c + 1 < cols) a[v] = hn::Add(a[v], hn::ConcatOdd(df, p[2 * v + 1], p[2 * v]));
        }
    }
    for (unsigned v = 0; v < 4; ++v)
        hn::StoreU(a[v], df, acc + 8 * v);
#else
    std::fill(acc, acc + 32, 0.0f);
    for (std::uint32_t c = 0; c < cols; c += 2) {
        float pair[64] = {};
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint16_t *src = row_of(r, c);
            for (unsigned e = 0; e < 64; ++e)
                pair[e] += std::bit_cast<float>(kxn::fp16::to_float_bits(src[e]));
        }
        for (unsigned ch = 0; ch < 32; ++ch) {
            acc[ch] += pair[2 * ch];
            if (c + 1 < cols) acc[ch] += pair[2 * ch + 1];
        }
    }
#endif
}

void fp16_scaled(std::uint16_t *HWY_RESTRICT dst, const float *HWY_RESTRICT acc, std::size_t n, float c) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<std::uint16_t, decltype(df)> dh;
    const auto vc = hn::Set(df, c);
    const std::size_t N = hn::Lanes(df);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        hn::StoreU(fe::to_half_lanes(df, hn::Mul(hn::LoadU(df, acc + i), vc)), dh, dst + i);
    }
    for (; i < n; ++i)
        dst[i] = kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(acc[i] * c));
}

// The 3 x 3 pool in the blocks' own order: a pair's 64 halves are channel-major, column 2p in the even lanes
// and 2p + 1 in the odd ones, so each output's left and right neighbours are its lanes swapped within the
// pair, taken from the neighbouring pair for the outer column. Cells outside the view enter as +0, which
// changes no sum: no step here yields -0 (each column's sum starts from +0, and only -0 + -0 gives -0), so
// x + 0 = x, and the sum over the columns may start from the left one.
// The processor's conversion rounds the sums: each is the float sum of two fp16 values, and below 2^-14
// such a sum is a multiple of 2^-24 held exactly, where both rules keep it; above, both round to nearest
// even with the infinity from 65520; a NaN stays a NaN to the last step. That last step, the product, takes
// the processor's conversion only for vectors whose products are all zero or from 2^-14 up.
bool fp16_3x3_s1(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::uint64_t n_db, std::uint32_t row_phase,
                 const float *recip) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2 && !defined(HWY_DISABLE_F16C)
    const hn::FixedTag<float, 8> df;
    const hn::Rebind<hwy::float16_t, decltype(df)> dh;
    const hn::Rebind<std::uint16_t, decltype(df)> dw;
    using V = hn::Vec<decltype(df)>;
    constexpr std::uint64_t kPairs = 32; // output column pairs per pass
    alignas(64) float cs[(kPairs + 2) * 64];
    alignas(64) std::uint16_t vals[64];
    const auto round = [&](V v) { return hn::PromoteTo(df, hn::DemoteTo(dh, v)); };
    const auto load = [&](const std::uint16_t *p) {
        return hn::PromoteTo(df, hn::LoadU(dh, reinterpret_cast<const hwy::float16_t *>(p)));
    };
    const std::int64_t in_h = in->height, in_w = in->width;
    const std::uint64_t out_w = out->width, pairs = (out_w + 1) / 2;
    const auto counted = [&](std::int64_t x) { // columns x - 1 .. x + 1 inside the view
        const std::int64_t lo = std::max<std::int64_t>(x - 1, 0), hi = std::min<std::int64_t>(x + 2, in_w);
        return hi > lo ? static_cast<std::uint32_t>(hi - lo) : 0u;
    };
    const V zero = hn::Zero(df);
    for (std::uint64_t db = 0; db < n_db; ++db)
        for (std::uint64_t y = 0; y < out->height; ++y) {
            const std::int64_t r0 = static_cast<std::int64_t>(y) + row_phase - 1;
            const std::int64_t r_lo = std::max<std::int64_t>(r0, 0), r_hi = std::min<std::int64_t>(r0 + 3, in_h);
            const std::uint32_t rows = r_hi > r_lo ? static_cast<std::uint32_t>(r_hi - r_lo) : 0u;
            for (std::uint64_t q0 = 0; q0 < pairs; q0 += kPairs) {
                const std::uint64_t nq = std::min(kPairs, pairs - q0);
                // The column sums of pairs q0 - 1 .. q0 + nq, +0 outside the view.
                for (std::uint64_t k = 0; k < nq + 2; ++k) {
                    const std::int64_t p = static_cast<std::int64_t>(q0 + k) - 1;
                    float *dst = cs + k * 64;
                    if (rows == 0 || p < 0 || 2 * p >= in_w) {
                        for (unsigned j = 0; j < 8; ++j)
                            hn::Store(zero, df, dst + 8 * j);
                        continue;
                    }
                    const bool odd_in = 2 * p + 1 < in_w;
                    const std::uint16_t *src[3];
                    for (std::uint32_t i = 0; i < rows; ++i) {
                        const std::uint64_t r = static_cast<std::uint64_t>(r_lo) + i;
                        src[i] = static_cast<const std::uint16_t *>(
                                     in->blocktab[(r / 8) * std::uint64_t{in->row_blocks} +
                                                  (static_cast<std::uint64_t>(p) / 2) * in->depth_blocks + db]) +
                                 kxn::crouton_run_offset(2, static_cast<std::uint32_t>(r),
                                                         static_cast<std::uint32_t>(2 * p));
                    }
                    for (unsigned j = 0; j < 8; ++j) {
                        V v = hn::Add(zero, load(src[0] + 8 * j));
                        for (std::uint32_t i = 1; i < rows; ++i)
                            v = round(hn::Add(v, load(src[i] + 8 * j)));
                        if (!odd_in) v = hn::OddEven(zero, v);
                        hn::Store(v, df, dst + 8 * j);
                    }
                }
                for (std::uint64_t k = 0; k < nq; ++k) {
                    const std::uint64_t q = q0 + k, x = 2 * q;
                    const V cv = hn::OddEven(hn::Set(df, recip[rows * counted(std::int64_t(x) + 1)]),
                                             hn::Set(df, recip[rows * counted(std::int64_t(x))]));
                    const float *P = cs + k * 64, *C = P + 64, *N = C + 64;
                    for (unsigned j = 0; j < 8; ++j) {
                        const V c = hn::Load(df, C + 8 * j), rc = hn::Reverse2(df, c);
                        const V left = hn::OddEven(rc, hn::Reverse2(df, hn::Load(df, P + 8 * j)));
                        const V right = hn::OddEven(hn::Reverse2(df, hn::Load(df, N + 8 * j)), rc);
                        const V acc = round(hn::Add(round(hn::Add(left, c)), right));
                        hn::Store(fe::to_half_lanes(df, hn::Mul(acc, cv)), dw, vals + 8 * j);
                    }
                    auto *d =
                        static_cast<std::uint16_t *>(out->blocktab[(y / 8) * std::uint64_t{out->row_blocks} +
                                                                   (q / 2) * out->depth_blocks + db]) +
                        kxn::crouton_run_offset(2, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(2 * q));
                    if (x + 1 < out_w) {
                        std::memcpy(d, vals, sizeof vals);
                    } else {
                        for (unsigned ch = 0; ch < 32; ++ch) // the pair's second column lies past the output
                            d[2 * ch] = vals[2 * ch];
                    }
                }
            }
        }
    return true;
#else
    (void)out, (void)in, (void)n_db, (void)row_phase, (void)recip;
    return false;
#endif
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
