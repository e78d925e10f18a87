// Per-target bodies of the max-pooling kernels' dispatched pieces; included only by the kernel dispatch, once
// per target.
//
// A stride-2 output row is taken block column by block column: each column's vertical maximum is formed once
// in registers from the window's rows, and the outputs of the block read their two or three columns from
// those registers (the last output of a 3-wide window waits for the next block's first column). Nothing goes
// through a row buffer.
//
// fp16 values are compared as unsigned 16-bit keys: the bits with the magnitude inverted for negative values
// (so that signed order is the values' order, -0 just below +0), then rotated by 0x83FF so that every NaN
// falls below the key of -infinity (0x07FE), where each window starts. Both steps are their own inverse
// but for the rotation's sign, so an output key turns back into the very bits of its maximum.

#if defined(KXN_ASM_POOL_MAXPOOL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_POOL_MAXPOOL_INL_H_
#undef KXN_ASM_POOL_MAXPOOL_INL_H_
#else
#define KXN_ASM_POOL_MAXPOOL_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "pool/pool.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace maxpool_detail {

constexpr std::uint16_t kKeyTurn = 0x83FF, kKeyLowest = 0x07FE;

template <class D> HWY_INLINE hn::Vec<D> key(D d, hn::Vec<D> b) {
    const hn::RebindToSigned<D> di;
    const auto flip = hn::And(hn::BitCast(d, hn::ShiftRight<15>(hn::BitCast(di, b))), hn::Set(d, 0x7FFF));
    return hn::Add(hn::Xor(b, flip), hn::Set(d, kKeyTurn));
}
template <class D> HWY_INLINE hn::Vec<D> unkey(D d, hn::Vec<D> k) {
    const hn::RebindToSigned<D> di;
    const auto t = hn::Sub(hn::Max(k, hn::Set(d, kKeyLowest)), hn::Set(d, kKeyTurn));
    return hn::Xor(t, hn::And(hn::BitCast(d, hn::ShiftRight<15>(hn::BitCast(di, t))), hn::Set(d, 0x7FFF)));
}

} // namespace maxpool_detail

void row_s2_u8(std::uint8_t *const *HWY_RESTRICT outs, const std::uint8_t *const *HWY_RESTRICT rows,
               std::uint32_t blocks, std::uint32_t wh, std::uint32_t ww, std::uint32_t n, std::int32_t shift) {
    const hn::CappedTag<std::uint8_t, 32> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const V up = hn::Set(d, static_cast<std::uint8_t>(shift > 0 ? shift : 0));
    const V down = hn::Set(d, static_cast<std::uint8_t>(shift < 0 ? -shift : 0));
    const auto put = [&](V v, std::uint8_t *dst) {
        hn::StoreU(hn::SaturatedSub(hn::SaturatedAdd(v, up), down), d, dst);
    };
    const std::uint64_t cols = 2 * (std::uint64_t{n} - 1) + ww;
    for (std::size_t k = 0; k < 32; k += N) {
        V pending = hn::Zero(d);
        for (std::uint32_t b = 0; b < blocks; ++b) {
            const std::uint64_t m = cols - 8 * std::uint64_t{b} < 8 ? cols - 8 * std::uint64_t{b} : 8;
            V v[8];
            const std::uint8_t *r0 = rows[b] + k;
            HWY_UNROLL(8)
            for (unsigned c = 0; c < 8; ++c)
                v[c] = c < m ? hn::LoadU(d, r0 + 32 * c) : hn::Zero(d);
            for (std::uint32_t i = 1; i < wh; ++i) {
                const std::uint8_t *ri = rows[std::size_t{i} * blocks + b] + k;
                HWY_UNROLL(8)
                for (unsigned c = 0; c < 8; ++c)
                    if (c < m) v[c] = hn::Max(v[c], hn::LoadU(d, ri + 32 * c));
            }
            const std::uint64_t x0 = 4 * std::uint64_t{b};
            // Output x0 - 1, the last of the previous block (its output block's last column).
            if (ww == 3 && b > 0) put(hn::Max(pending, v[0]), outs[(x0 - 1) / 8] + 32 * ((x0 - 1) % 8) + k);
            HWY_UNROLL(4)
            for (unsigned j = 0; j < 4; ++j) {
                if (x0 + j >= n) break;
                std::uint8_t *dst = outs[(x0 + j) / 8] + 32 * ((x0 + j) % 8) + k;
                if (ww == 2)
                    put(hn::Max(v[2 * j], v[2 * j + 1]), dst);
                else if (j < 3)
                    put(hn::Max(hn::Max(v[2 * j], v[2 * j + 1]), v[2 * j + 2]), dst);
                else
                    pending = hn::Max(v[6], v[7]);
            }
        }
    }
}

#if HWY_TARGET == HWY_SCALAR
// One lane cannot hold a column pair: the same steps element by element.
void row_s2_f16(std::uint16_t *const *HWY_RESTRICT outs, const std::uint16_t *const *HWY_RESTRICT rows,
                std::uint32_t blocks, std::uint32_t wh, std::uint32_t ww, std::uint32_t n) {
    const hn::Sisd<std::uint16_t> d;
    const auto col_key = [&](std::uint64_t c, unsigned ch) {
        std::uint16_t m = 0;
        for (std::uint32_t i = 0; i < wh; ++i) {
            const std::uint16_t *r = rows[std::size_t{i} * blocks + c / 4] + ((c / 2) % 2) * 64 + 2 * ch + c % 2;
            const std::uint16_t kv = hn::GetLane(maxpool_detail::key(d, hn::Set(d, *r)));
            m = kv > m ? kv : m;
        }
        return m;
    };
    for (std::uint64_t x = 0; x < n; ++x)
        for (unsigned ch = 0; ch < 32; ++ch) {
            std::uint16_t m = 0;
            for (std::uint32_t j = 0; j < ww; ++j) {
                const std::uint16_t kv = col_key(2 * x + j, ch);
                m = kv > m ? kv : m;
            }
            outs[x / 4][64 * ((x / 2) % 2) + 2 * ch + x % 2] = hn::GetLane(maxpool_detail::unkey(d, hn::Set(d, m)));
        }
}
#else
void row_s2_f16(std::uint16_t *const *HWY_RESTRICT outs, const std::uint16_t *const *HWY_RESTRICT rows,
                std::uint32_t blocks, std::uint32_t wh, std::uint32_t ww, std::uint32_t n) {
    const hn::CappedTag<std::uint16_t, 32> d;
    const hn::Repartition<std::uint32_t, decltype(d)> dw;
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t N = hn::MaxLanes(d), kChunks = 64 / N;
    static_assert(N >= 2 && 64 % N == 0);
    // The vertical maxima (as keys) of column pair p, all 64 halves: the chunks are independent, so their
    // loads overlap.
    const auto pair = [&](std::uint64_t p, V *m) {
        const std::uint16_t *r0 = rows[p / 2] + (p % 2) * 64;
        HWY_UNROLL(8)
        for (std::size_t c = 0; c < kChunks; ++c)
            m[c] = maxpool_detail::key(d, hn::LoadU(d, r0 + c * N));
        for (std::uint32_t i = 1; i < wh; ++i) {
            const std::uint16_t *ri = rows[std::size_t{i} * blocks + p / 2] + (p % 2) * 64;
            HWY_UNROLL(8)
            for (std::size_t c = 0; c < kChunks; ++c)
                m[c] = hn::Max(m[c], maxpool_detail::key(d, hn::LoadU(d, ri + c * N)));
        }
    };
    V cur[kChunks], next[kChunks], even[kChunks];
    pair(0, cur);
    for (std::uint64_t p = 0; p < n; ++p) {
        // Output column p in the even half of each word: the maximum of both halves of pair p, and for a
        // 3-wide window the even half of pair p + 1.
        const bool more = ww == 3 || p + 1 < n;
        if (more) pair(p + 1, next);
        std::uint16_t *dst = outs[p / 4] + 64 * ((p / 2) % 2);
        HWY_UNROLL(8)
        for (std::size_t c = 0; c < kChunks; ++c) {
            V r = hn::Max(cur[c], hn::BitCast(d, hn::ShiftRight<16>(hn::BitCast(dw, cur[c]))));
            if (ww == 3) r = hn::Max(r, next[c]);
            if (p % 2 == 0) {
                even[c] = r;
                if (p + 1 == n) { // the pair's odd column is not an output: even halves only
                    alignas(64) std::uint16_t tail[N];
                    hn::Store(maxpool_detail::unkey(d, r), d, tail);
                    for (std::size_t e = 0; e < N; e += 2)
                        dst[c * N + e] = tail[e];
                }
            } else {
                const V odd = hn::BitCast(d, hn::ShiftLeft<16>(hn::BitCast(dw, r)));
                hn::StoreU(maxpool_detail::unkey(d, hn::OddEven(odd, even[c])), d, dst + c * N);
            }
            if (more) cur[c] = next[c];
        }
    }
}
#endif

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
