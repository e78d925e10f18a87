// The crouton transpose kernels. 8-bit blocks keep each pixel's 32 channels as one 32-byte run, so the
// height/width swap is a sequence of fixed 32-byte moves; the width/depth swaps turn a block row of 32
// columns x 32 channels into 32 channels x 32 columns through a local 32 x 32 tile.

#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "transpose/transpose.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further target it builds, so the
// path must stay that of this source. On each pass HWY_NAMESPACE has another name, which lets the
// same kernel definitions stand side by side, one set per target.
#define HWY_TARGET_INCLUDE "transpose/transpose_crouton.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::transpose::HWY_NAMESPACE {

namespace {

using kxn::crouton_desc;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u64 = std::uint64_t;

// Rounds up, so a partly filled block counts as a whole one: ceil_div(33, 32) is 2, and a zero
// extent gives 0, which leaves the kernels' loops empty. b must not be 0.
u64 ceil_div(u64 a, u64 b) {
    return (a + b - 1) / b;
}
// The table is indexed with the descriptor's own strides: with row_blocks 6 and depth_blocks 2,
// block (1, 2, 1) is entry 6 + 4 + 1 = 11. Blocks are reached through their pointers alone and
// need not be adjacent. Nothing is bounds-checked, so callers must keep all three indexes inside
// the tensor.
template <typename T> T *block(const crouton_desc &d, u64 hb, u64 wb, u64 db) {
    return static_cast<T *>(d.blocktab[hb * d.row_blocks + wb * d.depth_blocks + db]);
}

// t[c][w] = s[w][c] over 32 x 32 elements.
template <typename T> void square32(T (*__restrict t)[32], const T (*__restrict s)[32]) {
    // Working in 8 x 8 tiles keeps the strided side of the copy within eight rows at a time. Both
    // arrays are __restrict, so t and s must be distinct.
    for (unsigned i0 = 0; i0 < 32; i0 += 8)
        for (unsigned j0 = 0; j0 < 32; j0 += 8)
            for (unsigned i = i0; i < i0 + 8; ++i)
                for (unsigned j = j0; j < j0 + 8; ++j)
                    t[j][i] = s[i][j];
}

} // namespace

void transpose_b_hxw(const crouton_desc *out, const crouton_desc *in) {
    // Width is handled in half blocks of four columns, so a last block with at most four used
    // columns has only its first half moved. Width 12 gives three groups, the third being columns
    // 0 to 3 of block 1.
    const u64 groups = ceil_div(in->width, 4);
    for (u64 db = 0; db < ceil_div(in->depth, 32); ++db)
        for (u64 hb = 0; hb < ceil_div(in->height, 8); ++hb)
            for (u64 g = 0; g < groups; ++g) {
                // The first in-block column of the group, which is also the first output row: g =
                // 3 reads block 1 from column 4 and writes output rows 4 to 7 of block row 1.
                const unsigned c0 = unsigned(g % 2) * 4;
                const u8 *s = block<const u8>(*in, hb, g / 2, db);
                u8 *o = block<u8>(*out, g / 2, hb, db);
                for (unsigned c = c0; c < c0 + 4; ++c)
                    for (unsigned r = 0; r < 8; ++r)
                        std::memcpy(o + c * kxn::crouton_row_pitch(1) + r * 32,
                                    s + r * kxn::crouton_row_pitch(1) + c * 32, 32);
            }
}

void transpose_b_wxd(const crouton_desc *out, const crouton_desc *in) {
    const u64 wblocks = ceil_div(in->width, 8);
    alignas(64) u8 rowt[32][32], colt[32][32];
    for (u64 db = 0; db < ceil_div(in->depth, 32); ++db) {
        const u64 remain = in->depth - 32 * db;
        // Eight input channels fill one output block's columns, so 20 remaining channels need
        // three blocks. The third takes channels 16 to 23, the last four of them beyond the depth.
        const u64 outs = remain <= 4 ? 1 : ceil_div(remain < 32 ? remain : 32, 8);
        // With at most four channels left, only four output columns of 32 bytes are written and
        // the rest of that block keeps its contents.
        const unsigned bytes = remain <= 4 ? 128 : 256;
        for (u64 h = 0; h < in->height; ++h)
            for (u64 g = 0; g < ceil_div(in->width, 32); ++g) {
                // Blocks of this 32-column group that the input really has. Width 40 has five
                // blocks, so group 1 has one; slots 1 to 3 then read block 4 again, which fills
                // the tile without indexing past the row's blocks.
                const u64 have = wblocks - 4 * g < 4 ? wblocks - 4 * g : 4;
                for (u64 b = 0; b < 4; ++b) {
                    const u8 *s = block<const u8>(*in, h / 8, 4 * g + (b < have ? b : 0), db) +
                                  kxn::crouton_offset(1, static_cast<std::uint32_t>(h), 0, 0);
                    std::memcpy(rowt[8 * b], s, 256); // 8 columns of 32 channels
                }
                // After the swap, colt[c] holds channel c of all 32 columns, which is one output
                // pixel's channel run.
                square32<u8>(colt, rowt);
                for (u64 j = 0; j < outs; ++j)
                    std::memcpy(block<u8>(*out, h / 8, 4 * db + j, g) +
                                    kxn::crouton_offset(1, static_cast<std::uint32_t>(h), 0, 0),
                                colt[8 * j], bytes);
            }
    }
}

void transpose_h_wxd(const crouton_desc *out, const crouton_desc *in) {
    const u64 wblocks = ceil_div(in->width, 4);
    alignas(64) u16 rowt[32][32], colt[32][32];
    for (u64 db = 0; db < ceil_div(in->depth, 32); ++db) {
        const u64 remain = in->depth - 32 * db;
        // A 16-bit block is four columns wide, so every started group of four channels takes a
        // whole output block: 10 channels give three blocks and 12 columns.
        const u64 outs = ceil_div(remain < 32 ? remain : 32, 4);
        for (u64 h = 0; h < in->height; ++h)
            for (u64 g = 0; g < ceil_div(in->width, 32); ++g) {
                // The same fallback as in transpose_b_wxd, with eight blocks of four columns to
                // the group.
                const u64 have = wblocks - 8 * g < 8 ? wblocks - 8 * g : 8;
                for (u64 b = 0; b < 8; ++b) {
                    const u16 *s = block<const u16>(*in, h / 8, 8 * g + (b < have ? b : 0), db) +
                                   kxn::crouton_offset(2, static_cast<std::uint32_t>(h), 0, 0);
                    // Columns 4b .. 4b + 3: pairs interleaved channel by channel.
                    for (unsigned pair = 0; pair < 2; ++pair)
                        for (unsigned k = 0; k < 32; ++k) {
                            // The channels of one column lie two elements apart, with its pair
                            // partner in between. The step of 2 * k separates them, since square32
                            // needs each column contiguous.
                            rowt[4 * b + 2 * pair][k] = s[kxn::crouton_offset(2, 0, 2 * pair, 0) + 2 * k];
                            rowt[4 * b + 2 * pair + 1][k] = s[kxn::crouton_offset(2, 0, 2 * pair + 1, 0) + 2 * k];
                        }
                }
                square32<u16>(colt, rowt);
                for (u64 j = 0; j < outs; ++j) {
                    u16 *o = block<u16>(*out, h / 8, 8 * db + j, g) +
                             kxn::crouton_offset(2, static_cast<std::uint32_t>(h), 0, 0);
                    for (unsigned pair = 0; pair < 2; ++pair)
                        for (unsigned k = 0; k < 32; ++k) {
                            o[kxn::crouton_offset(2, 0, 2 * pair, 0) + 2 * k] = colt[4 * j + 2 * pair][k];
                            o[kxn::crouton_offset(2, 0, 2 * pair + 1, 0) + 2 * k] = colt[4 * j + 2 * pair + 1][k];
                        }
                }
            }
    }
}

void transpose_h_hxw(const crouton_desc *out, const crouton_desc *in) {
    // Columns are stored in interleaved pairs, and an odd width is rounded up so that the last
    // pair is moved whole: width 5 moves six columns.
    const u64 width = 2 * ceil_div(in->width, 2);
    for (u64 db = 0; db < ceil_div(in->depth, 32); ++db)
        for (u64 hb = 0; hb < ceil_div(in->height, 8); ++hb) {
            // Eight input rows become eight output columns, which span two 16-bit blocks. The
            // second block is looked up only when the height reaches it: height 12 at hb = 1 gives
            // four rows, so output block 3 is left alone.
            const unsigned rows = in->height > 8 * hb + 4 ? 8 : 4;
            for (u64 w = 0; w < width; ++w) {
                const u16 *s =
                    block<const u16>(*in, hb, w / 4, db) + kxn::crouton_offset(2, 0, static_cast<std::uint32_t>(w), 0);
                for (unsigned r = 0; r < rows; ++r) {
                    u16 *o = block<u16>(*out, w / 8, 2 * hb + r / 4, db) +
                             kxn::crouton_offset(2, static_cast<std::uint32_t>(w), r, 0);
                    const u16 *si = s + r * kxn::crouton_row_pitch(2);
                    // Only alternate elements are written, because those in between belong to the
                    // other column of the output pair.
                    for (unsigned k = 0; k < 32; ++k)
                        o[2 * k] = si[2 * k];
                }
            }
        }
}

} // namespace kxn::transpose::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
