// Per-target bodies of the fixed-ratio nearest-neighbour kernels; included only by their kernel dispatch,
// once per target. A 1-byte pixel (32 channels) is loaded once per pass and stored as often as the factor
// repeats it; a 2-byte column pair (128 bytes, the two columns interleaved channel by channel) is split
// into two vectors that each repeat one column, by shifts within 32-bit lanes.

#if defined(KXN_ASM_RESIZE_SHUFFLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RESIZE_SHUFFLE_INL_H_
#undef KXN_ASM_RESIZE_SHUFFLE_INL_H_
#else
#define KXN_ASM_RESIZE_SHUFFLE_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "resize/resize_shuffle.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::resize_shuffle::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using u8 = std::uint8_t;

// The block of (block row, block column, channel group) of a descriptor's batch.
inline u8 *block(const crouton_desc &d, std::uint32_t hb, std::uint32_t wb, std::uint32_t k) {
    return static_cast<u8 *>(d.blocktab[std::size_t{hb} * d.row_blocks + std::size_t{wb} * d.depth_blocks + k]);
}

// One 32-byte pixel stored at each of n places: loaded once.
template <unsigned N> inline void repeat_pixel(const u8 *HWY_RESTRICT src, u8 *const (&dst)[N]) {
    const hn::CappedTag<u8, 32> d;
    for (std::size_t i = 0; i < 32; i += hn::Lanes(d)) {
        const auto v = hn::LoadU(d, src + i);
        for (unsigned n = 0; n < N; ++n)
            hn::StoreU(v, d, dst[n] + i);
    }
}

// Four pixels of an input row (128 bytes), each into two adjacent columns of two output rows.
inline void double_four(const u8 *HWY_RESTRICT src, u8 *HWY_RESTRICT row0, u8 *HWY_RESTRICT row1) {
    for (unsigned j = 0; j < 4; ++j) {
        u8 *const dst[4] = {row0 + 64 * j, row0 + 64 * j + 32, row1 + 64 * j, row1 + 64 * j + 32};
        repeat_pixel(src + 32 * j, dst);
    }
}

void near_b_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t passes = (ho + 3) / 4, nq = (wo + 7) / 8;
    for (std::uint32_t k = 0; k < groups; ++k)
        for (std::uint32_t p = 0; p < passes; ++p) {
            const auto i = static_cast<std::uint32_t>(start_row) + 2 * p;
            const std::uint32_t r0 = 4 * p;
            for (std::uint32_t q = 0; q < nq; ++q) {
                const u8 *src = block(*in, i / 8, q / 2, k) + 256 * (i % 8) + 128 * (q % 2);
                u8 *dst = block(*out, r0 / 8, q, k) + 256 * (r0 % 8);
                double_four(src, dst, dst + 256);
                double_four(src + 256, dst + 512, dst + 768);
            }
        }
}

void near_b_x4(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t passes = (ho + 7) / 8, nq = (wo + 7) / 8;
    for (std::uint32_t k = 0; k < groups; ++k)
        for (std::uint32_t p = 0; p < passes; ++p) {
            const auto i = static_cast<std::uint32_t>(start_row) + 2 * p;
            // Output blocks q and q + 1 from the four input columns 2q .. 2q + 3.
            for (std::uint32_t q = 0; q < nq; q += 2) {
                const u8 *src = block(*in, i / 8, q / 4, k) + 256 * (i % 8) + 128 * ((q / 2) % 2);
                for (std::uint32_t half = 0; half < 2 && q + half < nq; ++half) {
                    u8 *dst = block(*out, p, q + half, k);
                    for (unsigned rr = 0; rr < 2; ++rr)
                        for (unsigned j = 0; j < 2; ++j) {
                            u8 *const rows = dst + 1024 * rr + 128 * j;
                            u8 *const to[16] = {rows,       rows + 32,       rows + 64,       rows + 96,
                                                rows + 256, rows + 256 + 32, rows + 256 + 64, rows + 256 + 96,
                                                rows + 512, rows + 512 + 32, rows + 512 + 64, rows + 512 + 96,
                                                rows + 768, rows + 768 + 32, rows + 768 + 64, rows + 768 + 96};
                            repeat_pixel(src + 256 * rr + 32 * (2 * half + j), to);
                        }
                }
            }
        }
}

void near_b_x8(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row, std::int32_t start_col) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t passes = (ho + 7) / 8, nq = (wo + 7) / 8;
    const auto sc = static_cast<std::uint32_t>(start_col);
    const std::uint32_t c0 = 8 * (sc >> 3) + ((sc & 7) != 0 ? 4 : 0);
    for (std::uint32_t k = 0; k < groups; ++k)
        for (std::uint32_t p = 0; p < passes; ++p) {
            const auto i = static_cast<std::uint32_t>(start_row) + p;
            // Output block q is the one pixel of input column c0 + q, in all 64 of its places.
            for (std::uint32_t q = 0; q < nq; ++q) {
                const std::uint32_t c = c0 + q;
                const u8 *src = block(*in, i / 8, c / 8, k) + 256 * (i % 8) + 32 * (c % 8);
                u8 *const dst = block(*out, p, q, k);
                const hn::CappedTag<u8, 32> d;
                for (std::size_t b = 0; b < 32; b += hn::Lanes(d)) {
                    const auto v = hn::LoadU(d, src + b);
                    for (unsigned at = 0; at < 2048; at += 32)
                        hn::StoreU(v, d, dst + at + b);
                }
            }
        }
}

// A column pair of 2-byte codes as two vectors of one column each: in each 32-bit lane (column a in the
// low half, b in the high half, of one channel) a | a << 16 and b | b << 16.
void near_h_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t passes = (ho + 1) / 2, nq = (wo + 3) / 4;
    const hn::ScalableTag<std::uint32_t> d;
    const std::size_t n = hn::Lanes(d);
    const auto lo = hn::Set(d, 0xFFFFu), hi = hn::Set(d, 0xFFFF0000u);
    for (std::uint32_t k = 0; k < groups; ++k)
        for (std::uint32_t p = 0; p < passes; ++p) {
            const auto i = static_cast<std::uint32_t>(start_row) + p;
            const std::uint32_t r0 = 2 * p;
            for (std::uint32_t q = 0; q < nq; ++q) {
                const auto *src = reinterpret_cast<const std::uint32_t *>(block(*in, i / 8, q / 2, k) +
                                                                          256 * (i % 8) + 128 * (q % 2));
                auto *dst = reinterpret_cast<std::uint32_t *>(block(*out, r0 / 8, q, k) + 256 * (r0 % 8));
                for (std::size_t l = 0; l < 32; l += n) {
                    const auto v = hn::LoadU(d, src + l);
                    const auto a = hn::Or(hn::And(v, lo), hn::ShiftLeft<16>(v));
                    const auto b = hn::Or(hn::And(v, hi), hn::ShiftRight<16>(v));
                    hn::StoreU(a, d, dst + l);
                    hn::StoreU(b, d, dst + 32 + l);
                    hn::StoreU(a, d, dst + 64 + l);
                    hn::StoreU(b, d, dst + 96 + l);
                }
            }
        }
}

} // namespace kxn::resize_shuffle::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
