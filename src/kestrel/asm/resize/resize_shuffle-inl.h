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

#include "common/crouton_desc.h"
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
// each block written whole in one visit, front to back in full vector stores (the rows inside the written
// extent), each input vector loaded once and repeated from registers.

// Rows written in output block row hb: 8, or what is left of the written extent.
inline std::uint32_t rows_in(std::uint32_t written, std::uint32_t hb) {
    return written - 8 * hb < 8 ? written - 8 * hb : 8;
}

// One input row's P pixels (32 bytes each, at src) as `rows` output rows of 256 bytes from o, each pixel
// repeated 8 / P times side by side.
template <unsigned P> inline void repeat_row(const u8 *HWY_RESTRICT src, u8 *HWY_RESTRICT o, unsigned rows) {
    static_assert(P == 2 || P == 4);
    const hn::CappedTag<u8, 32> d;
    constexpr unsigned kRep = 8 / P;
    for (std::size_t i = 0; i < 32; i += hn::Lanes(d)) {
        const auto v0 = hn::LoadU(d, src + i), v1 = hn::LoadU(d, src + 32 + i);
        const auto v2 = hn::LoadU(d, src + 32 * (P - 2) + i), v3 = hn::LoadU(d, src + 32 * (P - 1) + i);
        for (unsigned t = 0; t < rows; ++t) {
            u8 *const row = o + t * kxn::crouton_row_pitch(1) + i;
            if constexpr (P == 4) {
                hn::StoreU(v0, d, row);
                hn::StoreU(v0, d, row + 32);
                hn::StoreU(v1, d, row + 64);
                hn::StoreU(v1, d, row + 96);
                hn::StoreU(v2, d, row + 128);
                hn::StoreU(v2, d, row + 160);
                hn::StoreU(v3, d, row + 192);
                hn::StoreU(v3, d, row + 224);
            } else {
                for (unsigned n = 0; n < kRep; ++n)
                    hn::StoreU(v0, d, row + 32 * n);
                for (unsigned n = 0; n < kRep; ++n)
                    hn::StoreU(v1, d, row + 32 * (kRep + n));
            }
        }
    }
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
                // Output rows r and r + 1 from input row i; output block q from the four input columns
                // 4q .. 4q + 3.
                for (std::uint32_t r = 0; r < rows; r += 2) {
                    const std::uint32_t i = s + 4 * hb + r / 2;
                    repeat_row<4>(block(*in, i / 8, q / 2, k) + kxn::crouton_offset(1, i, 4 * q, 0),
                                  dst + kxn::crouton_offset(1, r, 0, 0), 2);
                }
            }
    }
}

void near_b_x4(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t nhb = (ho + 7) / 8, nq = (wo + 7) / 8;
    const auto s = static_cast<std::uint32_t>(start_row);
    for (std::uint32_t hb = 0; hb < nhb; ++hb)
        for (std::uint32_t q = 0; q < nq; ++q)
            for (std::uint32_t k = 0; k < groups; ++k) {
                u8 *const dst = block(*out, hb, q, k);
                // Rows 0 to 3 from input row i, 4 to 7 from i + 1; output block q from the two input columns
                // 2q and 2q + 1.
                for (std::uint32_t h = 0; h < 2; ++h) {
                    const std::uint32_t i = s + 2 * hb + h;
                    repeat_row<2>(block(*in, i / 8, q / 4, k) + kxn::crouton_offset(1, i, 2 * q, 0),
                                  dst + kxn::crouton_offset(1, 4 * h, 0, 0), 4);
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
                const u8 *src = block(*in, i / 8, c / 8, k) + kxn::crouton_offset(1, i, c, 0);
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
// low half, b in the high half, of one channel) a | a << 16 and b | b << 16. An output row is the 128 bytes
// of a's, then the 128 of b's.
void near_h_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    const std::uint32_t ho = out->height, wo = out->width, groups = (out->depth + 31) / 32;
    if (ho == 0 || wo == 0) return;
    const std::uint32_t written = resizenear_rows_written(2, 2, ho), nhb = (written + 7) / 8, nq = (wo + 3) / 4;
    const auto s = static_cast<std::uint32_t>(start_row);
    // At most 8 lanes, so that four vectors cover at most the 32 lanes of a pair.
    const hn::CappedTag<std::uint32_t, 8> d;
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
                                                                              kxn::crouton_byte_offset(2, i, 2 * q, 0));
                    std::uint32_t *const o = dst + 64 * r;
                    for (std::size_t l = 0; l < 32; l += 4 * n) {
                        const auto v0 = hn::LoadU(d, src + l), v1 = hn::LoadU(d, src + l + n);
                        const auto v2 = hn::LoadU(d, src + l + 2 * n), v3 = hn::LoadU(d, src + l + 3 * n);
                        const auto a0 = hn::Or(hn::And(v0, lo), hn::ShiftLeft<16>(v0));
                        const auto a1 = hn::Or(hn::And(v1, lo), hn::ShiftLeft<16>(v1));
                        const auto a2 = hn::Or(hn::And(v2, lo), hn::ShiftLeft<16>(v2));
                        const auto a3 = hn::Or(hn::And(v3, lo), hn::ShiftLeft<16>(v3));
                        const auto b0 = hn::Or(hn::And(v0, hi), hn::ShiftRight<16>(v0));
                        const auto b1 = hn::Or(hn::And(v1, hi), hn::ShiftRight<16>(v1));
                        const auto b2 = hn::Or(hn::And(v2, hi), hn::ShiftRight<16>(v2));
                        const auto b3 = hn::Or(hn::And(v3, hi), hn::ShiftRight<16>(v3));
                        for (unsigned t = 0; t < 2; ++t) {
                            std::uint32_t *const row = o + 64 * t + l;
                            hn::StoreU(a0, d, row);
                            hn::StoreU(a1, d, row + n);
                            hn::StoreU(a2, d, row + 2 * n);
                            hn::StoreU(a3, d, row + 3 * n);
                            hn::StoreU(b0, d, row + 32);
                            hn::StoreU(b1, d, row + 32 + n);
                            hn::StoreU(b2, d, row + 32 + 2 * n);
                            hn::StoreU(b3, d, row + 32 + 3 * n);
                        }
                    }
                }
            }
    }
}

} // namespace kxn::resize_shuffle::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
