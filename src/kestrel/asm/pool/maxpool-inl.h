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

#include "common/crouton_desc.h"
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

// fp16 keys in signed 16-bit lanes that order values by the maximum rule: a value's bits with the magnitude
// inverted for a negative sign (so -0 sorts just below +0), plus 0x3FF with wrap-around, which takes every
// NaN (positive ones past +infinity, negative ones past -infinity) below the key of -infinity.
constexpr std::int16_t kF16KeyLowest = -30722; // the key of -infinity

#if HWY_TARGET == HWY_SCALAR
inline std::int16_t f16_key(std::uint16_t b) {
    const std::uint16_t m = (b & 0x8000u) != 0 ? 0x7FFFu : 0u;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((b ^ m) + 0x3FFu));
}
inline std::uint16_t f16_value(std::int16_t k) {
    const auto u =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(k < kF16KeyLowest ? kF16KeyLowest : k) - 0x3FFu);
    return static_cast<std::uint16_t>(u ^ ((u & 0x8000u) != 0 ? 0x7FFFu : 0u));
}
#endif

#if HWY_TARGET != HWY_SCALAR
// The vector form of row_s2_f16 for a window of WH rows (0: wh) and WW columns.
template <std::uint32_t WH, std::uint32_t WW>
HWY_INLINE void row_s2_f16_pairs(std::uint16_t *const *HWY_RESTRICT outs, const std::uint16_t *const *HWY_RESTRICT rows,
                                 std::uint32_t blocks, std::uint32_t wh_arg, std::uint32_t n,
                                 const std::uint16_t *first_keys, std::uint16_t *last_keys) {
    const hn::CappedTag<std::int16_t, 64> d; // at most one column pair of 32 channels
    const hn::Repartition<std::uint32_t, decltype(d)> dw;
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t kV = 64 / hn::MaxLanes(d);
    const std::size_t N = hn::Lanes(d);
    const std::uint32_t wh = WH != 0 ? WH : wh_arg;
    const V magnitude = hn::Set(d, 0x7FFF), bias = hn::Set(d, 0x3FF), lowest = hn::Set(d, kF16KeyLowest);
    const auto key = [&](V b) { return hn::Add(hn::Xor(b, hn::And(hn::BroadcastSignBit(b), magnitude)), bias); };
    const auto value = [&](V k) {
        const V u = hn::Sub(hn::Max(k, lowest), bias);
        return hn::Xor(u, hn::And(hn::BroadcastSignBit(u), magnitude));
    };
    const auto load = [&](const std::uint16_t *p) { return hn::LoadU(d, reinterpret_cast<const std::int16_t *>(p)); };
    const auto put = [&](V v, std::uint16_t *p) { hn::StoreU(v, d, reinterpret_cast<std::int16_t *>(p)); };
    // The vertical maxima of the window's rows over the pair at element e of block b (each line of a block
    // row read once: the block rows of one row lie at a stride that maps them to one set of the first-level
    // cache); the last row's keys kept for the next output row.
    const auto column = [&](std::uint32_t b, std::size_t e, V *m) {
        const std::size_t at = 128 * std::size_t{b} + e;
        const std::uint16_t *r0 = rows[b] + e;
        HWY_UNROLL(8)
        for (std::size_t v = 0; v < kV; ++v)
            m[v] = first_keys != nullptr ? load(first_keys + at + v * N) : key(load(r0 + v * N));
        for (std::uint32_t i = 1; i + 1 < wh; ++i) {
            const std::uint16_t *ri = rows[std::size_t{i} * blocks + b] + e;
            HWY_UNROLL(8)
            for (std::size_t v = 0; v < kV; ++v)
                m[v] = hn::Max(m[v], key(load(ri + v * N)));
        }
        if (wh == 1) {
            if (last_keys != nullptr && first_keys == nullptr)
                for (std::size_t v = 0; v < kV; ++v)
                    put(m[v], last_keys + at + v * N);
            return;
        }
        const std::uint16_t *rl = rows[std::size_t{wh - 1} * blocks + b] + e;
        HWY_UNROLL(8)
        for (std::size_t v = 0; v < kV; ++v) {
            const V k = key(load(rl + v * N));
            if (last_keys != nullptr) put(k, last_keys + at + v * N);
            m[v] = hn::Max(m[v], k);
        }
    };
    const auto down16 = [&](V v) { return hn::BitCast(d, hn::ShiftRight<16>(hn::BitCast(dw, v))); };
    const auto up16 = [&](V v) { return hn::BitCast(d, hn::ShiftLeft<16>(hn::BitCast(dw, v))); };
    const std::uint32_t pairs = (n + 1) / 2; // output column pairs
    V a[kV], bv[kV], c[kV];
    // Only the last pair can skip loading c, and nothing reads a after it; zeroed so no path copies it undefined.
    for (std::size_t v = 0; v < kV; ++v)
        c[v] = hn::Zero(d);
    column(0, 0, a);
    for (std::uint32_t q = 0; q < pairs; ++q) {
        // Output pair q reads input pairs 2q (a) and 2q + 1 (bv) of block q, and the first column of pair
        // 2q + 2, the next block's first pair (c), when the window is 3 wide.
        const bool next = q + 1 < blocks && (WW == 3 || q + 1 < pairs);
        column(q, 64, bv);
        if (next) column(q + 1, 0, c);
        std::int16_t *dst = reinterpret_cast<std::int16_t *>(outs[q / 2]) + 64 * (q % 2);
        const bool alone = 2 * q + 1 >= n; // a last output without its pair
        HWY_UNROLL(8)
        for (std::size_t v = 0; v < kV; ++v) {
            // Even halves take output 2q, odd halves output 2q + 1 (zeros shifted in land only in the other).
            V lo, hi;
            if (WW == 2) {
                lo = hn::Max(a[v], down16(a[v]));
                hi = hn::Max(bv[v], up16(bv[v]));
            } else {
                lo = hn::Max(a[v], hn::Max(down16(a[v]), bv[v]));
                hi = hn::Max(bv[v], up16(hn::Max(bv[v], next ? c[v] : bv[v])));
            }
            V r = value(hn::OddEven(hi, lo));
            if (alone) r = hn::OddEven(hn::LoadU(d, dst + v * N), r);
            hn::StoreU(r, d, dst + v * N);
            a[v] = c[v];
        }
    }
}
#endif

void row_s2_f16(std::uint16_t *const *HWY_RESTRICT outs, const std::uint16_t *const *HWY_RESTRICT rows,
                std::uint32_t blocks, std::uint32_t wh, std::uint32_t ww, std::uint32_t n,
                const std::uint16_t *first_keys, std::uint16_t *last_keys) {
#if HWY_TARGET == HWY_SCALAR
    // One element at a time; the last row's keys after every output has read the first row's, which may
    // lie in the same place.
    const auto at = [](std::uint32_t c, unsigned ch) { return kxn::crouton_offset(2, 0, c, ch); };
    for (std::uint32_t x = 0; x < n; ++x)
        for (unsigned ch = 0; ch < 32; ++ch) {
            std::int16_t m = kF16KeyLowest;
            for (std::uint32_t i = 0; i < wh; ++i)
                for (std::uint32_t j = 0; j < ww; ++j) {
                    const std::uint32_t c = 2 * x + j, b = c / 4;
                    const std::int16_t k = i == 0 && first_keys != nullptr
                                               ? static_cast<std::int16_t>(first_keys[128 * b + at(c, ch)])
                                               : f16_key(rows[std::size_t{i} * blocks + b][at(c, ch)]);
                    m = k > m ? k : m;
                }
            outs[x / 4][at(x, ch)] = f16_value(m);
        }
    if (last_keys != nullptr)
        for (std::uint32_t b = 0; b < blocks; ++b)
            for (unsigned e = 0; e < 128; ++e)
                last_keys[128 * b + e] =
                    wh == 1 && first_keys != nullptr
                        ? first_keys[128 * b + e]
                        : static_cast<std::uint16_t>(f16_key(rows[std::size_t{wh - 1} * blocks + b][e]));
#else
    if (wh == 3 && ww == 3)
        row_s2_f16_pairs<3, 3>(outs, rows, blocks, wh, n, first_keys, last_keys);
    else if (wh == 2 && ww == 2)
        row_s2_f16_pairs<2, 2>(outs, rows, blocks, wh, n, first_keys, last_keys);
    else if (ww == 3)
        row_s2_f16_pairs<0, 3>(outs, rows, blocks, wh, n, first_keys, last_keys);
    else
        row_s2_f16_pairs<0, 2>(outs, rows, blocks, wh, n, first_keys, last_keys);
#endif
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
