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

#include "hwy/highway.h"
#include "kxn/float16.h"
#include "pool/pool.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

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
                row(blk + r * 256, cols);
            fold();
            continue;
        }
        std::uint32_t held = 0;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint64_t row0 = (r / 8) * std::uint64_t{in->row_blocks} + db;
            for (std::uint32_t c0 = 0; c0 < cols; c0 += 8) {
                const auto *src =
                    static_cast<const std::uint8_t *>(in->blocktab[row0 + (c0 / 8) * std::uint64_t{in->depth_blocks}]) +
                    (r % 8) * 256;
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

// A 16-bit block row holds column pairs, channel ch of column c at 64 (c / 2) + 2 ch + c % 2. A pair's 64
// halves are summed row by row into float lanes (exact widening: the processor's conversion on the x86 wide
// targets, the bit rule elsewhere), then the pair's even lanes (column c) and odd lanes (column c + 1) go
// into the channel sums in that order.
void fp16_global_sums(float *HWY_RESTRICT acc, const kxn::crouton_desc *in, std::uint64_t db, std::uint32_t rows,
                      std::uint32_t cols) {
    const auto row_of = [&](std::uint32_t r, std::uint32_t c) {
        return static_cast<const std::uint16_t *>(in->blocktab[(r / 8) * std::uint64_t{in->row_blocks} +
                                                               (c / 4) * std::uint64_t{in->depth_blocks} + db]) +
               (r % 8) * 128 + ((c / 2) % 2) * 64;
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

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
