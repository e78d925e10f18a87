// Per-target bodies of the max-pooling kernels' dispatched pieces; included only by the kernel dispatch, once
// per target.
//
// A stride-2 output row is taken block column by block column: each column's vertical maximum is formed once
// in registers from the window's rows, and the outputs of the block read their two or three columns from
// those registers (the last output of a 3-wide window waits for the next block's first column). Nothing goes
// through a row buffer.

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

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
