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

// The kernels walk the output block by block (block row, block column, channel group: the table's order),
// each block written whole in one visit (the rows inside the written extent), its input rows found per pair.

// One 32-byte pixel stored at each of N places: loaded once.
template <unsigned N> inline void repeat_pixel(const u8 *HWY_RESTRICT src, u8 *const (&dst)[N]) {
    const hn::CappedTag<u8, 32> d;
    for (std::size_t i = 0; i < 32; i += hn::Lanes(d)) {
        const auto v = hn::LoadU(d, src + i);
        for (unsigned n = 0; n < N; ++n)
            hn::StoreU(v, d, dst[n] + i);
    }
}

// Rows written in output block row hb: 8, or what is left of the written extent.
inline std::uint32_t rows_in(std::uint32_t written, std::uint32_t hb) {
    return written - 8 * hb < 8 ? written - 8 * hb : 8;
}

void near_b_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t written = resizenear_rows_written(2, 1, ho), nhb = (written + 7) / 8, nq = (wo + 7) / 8;
    const auto s = static_cast<std::uint32_t>(start_row);
    for (std::uint32_t hb = 0; hb < nhb; ++hb) {
        const std::uint32_t rows = rows_in(written, hb);
        for (std::uint32_t q = 0; q < nq; ++q)
            for (std::uint32_t k = 0; k < groups; ++k) {
                u8 *const dst = block(*out, hb, q, k);
                // Output rows r, r + 1, r + 2, r + 3 from input rows i, i, i + 1, i + 1 (i even: one block);
                // output block q from the four input columns 4q .. 4q + 3.
                for (std::uint32_t r = 0; r < rows; r += 4) {
                    const std::uint32_t i = s + 4 * hb + r / 2;
                    const u8 *src = block(*in, i / 8, q / 2, k) + 256 * (i % 8) + 128 * (q % 2);
                    u8 *const o = dst + 256 * r;
                    for (unsigned j = 0; j < 4; ++j) {
                        u8 *const a[4] = {o + 64 * j, o + 64 * j + 32, o + 256 + 64 * j, o + 256 + 64 * j + 32};
                        u8 *const b[4] = {o + 512 + 64 * j, o + 512 + 64 * j + 32, o + 768 + 64 * j,
                                          o + 768 + 64 * j + 32};
                        repeat_pixel(src + 32 * j, a);
                        repeat_pixel(src + 256 + 32 * j, b);
                    }
                }
            }
    }
}

void near_b_x4(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t nhb = (ho + 7) / 8, nq = (wo + 7) / 8;
    const auto s = static_cast<std::uint32_t>(start_row);
    for (std::uint32_t hb = 0; hb < nhb; ++hb) {
        // Rows 0 to 3 from input row i, 4 to 7 from i + 1 (i even: one block).
        const std::uint32_t i = s + 2 * hb;
        for (std::uint32_t q = 0; q < nq; ++q)
            for (std::uint32_t k = 0; k < groups; ++k) {
                // Output block q from the two input columns 2q and 2q + 1.
                const u8 *src = block(*in, i / 8, q / 4, k) + 256 * (i % 8) + 64 * (q % 4);
                u8 *const dst = block(*out, hb, q, k);
                for (unsigned rr = 0; rr < 2; ++rr)
                    for (unsigned j = 0; j < 2; ++j) {
                        u8 *const o = dst + 1024 * rr + 128 * j;
                        u8 *const to[16] = {o,       o + 32,       o + 64,       o + 96,      o + 256, o + 288,
                                            o + 320, o + 352,      o + 512,      o + 544,     o + 576, o + 608,
                                            o + 768, o + 768 + 32, o + 768 + 64, o + 768 + 96};
                        repeat_pixel(src + 256 * rr + 32 * j, to);
                    }
            }
    }
}

void near_b_x8(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row, std::int32_t start_col) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t nhb = (ho + 7) / 8, nq = (wo + 7) / 8;
    const auto s = static_cast<std::uint32_t>(start_row), sc = static_cast<std::uint32_t>(start_col);
    const std::uint32_t c0 = 8 * (sc >> 3) + ((sc & 7) != 0 ? 4 : 0);
    const hn::CappedTag<u8, 32> d;
    for (std::uint32_t hb = 0; hb < nhb; ++hb) {
        const std::uint32_t i = s + hb;
        for (std::uint32_t q = 0; q < nq; ++q)
            for (std::uint32_t k = 0; k < groups; ++k) {
                // Output block q is the one pixel of input column c0 + q, in all 64 of its places.
                const std::uint32_t c = c0 + q;
                const u8 *src = block(*in, i / 8, c / 8, k) + 256 * (i % 8) + 32 * (c % 8);
                u8 *const dst = block(*out, hb, q, k);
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
    const std::uint32_t written = resizenear_rows_written(2, 2, ho), nhb = (written + 7) / 8, nq = (wo + 3) / 4;
    const auto s = static_cast<std::uint32_t>(start_row);
    const hn::ScalableTag<std::uint32_t> d;
    const std::size_t n = hn::Lanes(d);
    const auto lo = hn::Set(d, 0xFFFFu), hi = hn::Set(d, 0xFFFF0000u);
    for (std::uint32_t hb = 0; hb < nhb; ++hb) {
        const std::uint32_t rows = rows_in(written, hb);
        for (std::uint32_t q = 0; q < nq; ++q)
            for (std::uint32_t k = 0; k < groups; ++k) {
                auto *const dst = reinterpret_cast<std::uint32_t *>(block(*out, hb, q, k));
                // Output rows r and r + 1 from input row i; output block q from column pair q.
                for (std::uint32_t r = 0; r < rows; r += 2) {
                    const std::uint32_t i = s + 4 * hb + r / 2;
                    const auto *src = reinterpret_cast<const std::uint32_t *>(block(*in, i / 8, q / 2, k) +
                                                                              256 * (i % 8) + 128 * (q % 2));
                    std::uint32_t *const o = dst + 64 * r;
                    for (std::size_t l = 0; l < 32; l += n) {
                        const auto v = hn::LoadU(d, src + l);
                        const auto a = hn::Or(hn::And(v, lo), hn::ShiftLeft<16>(v));
                        const auto b = hn::Or(hn::And(v, hi), hn::ShiftRight<16>(v));
                        hn::StoreU(a, d, o + l);
                        hn::StoreU(b, d, o + 32 + l);
                        hn::StoreU(a, d, o + 64 + l);
                        hn::StoreU(b, d, o + 96 + l);
                    }
                }
            }
    }
}

} // namespace kxn::resize_shuffle::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
