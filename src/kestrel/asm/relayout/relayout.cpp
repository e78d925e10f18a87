// The layout movers: fixed-size copies the compiler turns into vector moves.

#include <algorithm>
#include <cstring>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "relayout/relayout.h"

#undef HWY_TARGET_INCLUDE
// Names this very file: foreach_target.h includes it again for the enabled targets, and each pass
// puts the bodies below in that target's own HWY_NAMESPACE.
#define HWY_TARGET_INCLUDE "relayout/relayout.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::relayout::HWY_NAMESPACE {

void broadcast_pixel_crouton_b(std::uint8_t *const *out_blocks, const std::uint8_t *const *in_blocks,
                               std::uint32_t dblocks) {
    for (std::uint32_t k = 0; k < dblocks; ++k) {
        // One 128-byte vector of four copies, stored sixteen times.
        std::uint8_t v[128];
        // The pixel is read in full before its output block is written; only 32 bytes of the input
        // block are touched, against 2048 of the output.
        for (unsigned c = 0; c < 4; ++c)
            std::memcpy(v + 32 * c, in_blocks[k], 32);
        for (unsigned s = 0; s < 16; ++s)
            std::memcpy(out_blocks[k] + 128 * s, v, 128);
    }
}

// 64 elements at a time through an aligned scratch, so that the compiler's vector moves do the tripling;
// the pieces are copied out whole, and the tail at its exact length.
void tile_depth_thrice_u16(std::uint16_t *out, const std::uint16_t *in, std::uint64_t n) {
    alignas(64) std::uint16_t piece[192];
    for (std::uint64_t i = 0; i < n; i += 64) {
        // For n = 100 the pieces are 64 and 36 elements; for n = 0 the loop does not run.
        const unsigned m = unsigned(std::min<std::uint64_t>(64, n - i));
        for (unsigned k = 0; k < m; ++k) {
            const std::uint16_t v = in[i + k];
            piece[3 * k] = v;
            piece[3 * k + 1] = v;
            piece[3 * k + 2] = v;
        }
        // Six bytes per input element, being three halfwords. Using m rather than 64 keeps the
        // last store within the 3 n outputs and leaves out stale entries of piece.
        std::memcpy(out + 3 * i, piece, std::size_t{6} * m);
    }
}

namespace {

// Calls f(output row, output column, input row, input column) for every run position of the case.
template <unsigned BW, typename F>
void rearrange_positions(const crouton_desc &o, const crouton_desc &i, std::uint32_t kase, std::uint32_t in_row,
                         F &&f) {
    // Positions along a line that fill one block's 8 rows of BW columns: 64 for BW = 8.
    constexpr unsigned G = 8 * BW;
    switch (kase) {
    // Folds a column of input rows into rows of BW columns: with BW = 8, h = 13 goes to row 1,
    // column 5. Case 2 is the inverse.
    case 1:
        for (unsigned h = 0; h < i.height; ++h)
            f(h / BW, h % BW, h, 0u);
        break;
    case 2:
        for (unsigned h = 0; h < o.height; ++h)
            f(h, 0u, h / BW, h % BW);
        break;
    // Folds one input row, chosen by in_row, into 8 output rows. With BW = 8, w = 77 goes to row 9
    // % 8 = 1 and column 1 * 8 + 5 = 13: each further 64 positions start BW columns to the right.
    // Case 4 is the inverse and always writes output row 0; in_row matters to case 3 alone.
    case 3:
        for (unsigned w = 0; w < i.width; ++w)
            f((w / BW) % 8, (w / G) * BW + w % BW, in_row, w);
        break;
    case 4:
        for (unsigned w = 0; w < o.width; ++w)
            f(0u, w, (w / BW) % 8, (w / G) * BW + w % BW);
        break;
    // An unknown case calls f for no position, so the output stays as it was.
    default:
        break;
    }
}

template <unsigned ES>
void rearrange(const crouton_desc &o, const crouton_desc &i, std::uint32_t kase, std::uint32_t in_row) {
    using crouton_pos::run_at;
    // The depth comes from the same side whose height or width the case walks. It is rounded up to
    // whole 32-channel runs, so depth 40 moves two runs, padding channels included.
    const unsigned depth = kase == 1 || kase == 3 ? i.depth : o.depth;
    for (unsigned db = 0; db < (depth + 31) / 32; ++db)
        rearrange_positions<crouton_pos::kBW<ES>>(o, i, kase, in_row,
                                                  [&](unsigned oh, unsigned ow, unsigned ih, unsigned iw) {
                                                      auto *d = run_at<ES>(o, 0, oh, ow, db);
                                                      const auto *s = run_at<ES>(i, 0, ih, iw, db);
                                                      if constexpr (ES == 1) {
                                                          std::memcpy(d, s, 32);
                                                      } else {
                                                          // A 16-bit run interleaves two columns, so this
                                                          // column owns every other halfword. A plain 64-byte
                                                          // copy would overwrite the neighbouring column in
                                                          // the output.
                                                          for (unsigned c = 0; c < 32; ++c)
                                                              d[2 * c] = s[2 * c];
                                                      }
                                                  });
}

} // namespace

void rearrange_crouton_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t kase, std::uint32_t in_row) {
    rearrange<1>(*out, *in, kase, in_row);
}
void rearrange_crouton_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t kase, std::uint32_t in_row) {
    rearrange<2>(*out, *in, kase, in_row);
}

} // namespace kxn::relayout::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
