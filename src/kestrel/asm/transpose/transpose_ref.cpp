// Scalar references of the transpose kernels: the plan's loop nest one byte at a time, the tile swap one
// element at a time, and the crouton kernels one element at a time by the in-block index formulas.

#include <cstdint>

#include "common/crouton_desc.h"
#include "transpose/transpose.h"

namespace {

namespace W = kxn::plan_word;
using u64 = std::uint64_t;

// Takes the block's pointer from the table at hb * row_blocks + wb * depth_blocks + db. It applies
// no in-block offset; the kernels add that with crouton_offset.
template <typename T> T *block(const kxn::crouton_desc &d, u64 hb, u64 wb, u64 db) {
    return static_cast<T *>(d.blocktab[hb * d.row_blocks + wb * d.depth_blocks + db]);
}

u64 ceil_div(u64 a, u64 b) {
    return (a + b - 1) / b;
}

} // namespace

namespace kxn::ref {

// Plans that fail the checks below return before the first byte is written. The buffers' sizes are
// not known here, so the plan must already fit them, and source and destination must not overlap
// if the result is to match the nest.
int execute_transpose(const std::uint32_t *plan, void *out, const void *in) {
    const std::uint32_t s = plan[W::strategy];
    if (s < 1 || s > 6) return kTransposeFailed;
    auto *o = static_cast<unsigned char *>(out);
    const auto *src = static_cast<const unsigned char *>(in);
    if (s == 1) {
        // Strategy 1 is a flat copy of the byte word; rows, strides and outer count are not looked
        // at.
        for (u64 k = 0; k < plan[W::bytes]; ++k)
            o[k] = src[k];
        return 0;
    }
    const unsigned n = plan[W::rows];
    // Sizes start at 1 and strides at 0, so rows the plan does not have run once and add nothing
    // to either offset. That lets one fixed nest serve every row count.
    u64 size[5] = {1, 1, 1, 1, 1}, is[5] = {}, os[5] = {};
    for (unsigned r = 0; r < n && r < 5; ++r) {
        size[r] = plan[W::row(r, 0)];
        is[r] = plan[W::row(r, 1)];
        os[r] = plan[W::row(r, 2)];
    }
    const u64 E = size[0];
    // The interleave factor sits in row 2 for strategy 5 and in row 1 for strategy 6, and must be
    // 2 to 4 in both.
    if (s == 5 && (size[2] < 2 || size[2] > 4)) return kTransposeFailed;
    if (s == 6 && (size[1] < 2 || size[1] > 4)) return kTransposeFailed;
    // A bulk transpose needs a power-of-two element of at most 16 bytes, with row 1 stepping one
    // element in the destination and row 2 one element in the source.
    if (s == 4 && (E == 0 || E > 16 || (E & (E - 1)) != 0 || os[1] != E || is[2] != E)) return kTransposeFailed;
    // A size or outer count of 0 runs no iteration, and the call still returns 0.
    for (u64 q = 0; q < plan[W::outer_count]; ++q)
        for (u64 i4 = 0; i4 < size[4]; ++i4)
            for (u64 i3 = 0; i3 < size[3]; ++i3)
                for (u64 i2 = 0; i2 < size[2]; ++i2)
                    for (u64 i1 = 0; i1 < size[1]; ++i1) {
                        // Example with E = 2, row 1 {3, 8, 2} and row 2 {4, 2, 6}: i1 = 2, i2 = 1
                        // reads from byte 16 + 2 = 18 and writes to byte 4 + 6 = 10. The indexes
                        // are 64-bit, so the products are not cut to 32 bits.
                        const u64 a = q * plan[W::outer_in] + i4 * is[4] + i3 * is[3] + i2 * is[2] + i1 * is[1];
                        const u64 b = q * plan[W::outer_out] + i4 * os[4] + i3 * os[3] + i2 * os[2] + i1 * os[1];
                        for (u64 e = 0; e < E; ++e)
                            o[b + e] = src[a + e];
                    }
    return 0;
}

void transpose_tile_vexa(void *tile, std::uint32_t elem, std::uint32_t rows, std::uint32_t cols) {
    // The tile side is the smallest of 8, 16, 32 and so on that covers both counts, and the whole
    // square is swapped: 9 rows by 20 columns gives n = 32.
    unsigned n = 8;
    while (n < rows || n < cols)
        n *= 2;
    // A tile row is 128 bytes, so a side of 32 works with 4-byte elements, while 8-byte ones would
    // need 256 and leave the tile unchanged.
    if (elem == 0 || n * elem > 128) return;
    auto *t = static_cast<unsigned char *>(tile);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < i; ++j)
            for (unsigned e = 0; e < elem; ++e) {
                // Only pairs with j < i are visited. Going over the full square would swap each
                // pair twice and restore the input.
                unsigned char &a = t[i * 128 + j * elem + e], &b = t[j * 128 + i * elem + e];
                const unsigned char x = a;
                a = b;
                b = x;
            }
}

void transpose_b_hxw(const crouton_desc *out, const crouton_desc *in) {
    const u64 groups = ceil_div(in->width, 4);
    for (u64 db = 0; db < ceil_div(in->depth, 32); ++db)
        for (u64 hb = 0; hb < ceil_div(in->height, 8); ++hb)
            for (u64 g = 0; g < groups; ++g) {
                // Group g is half a block of four columns: g = 3 means block 1, columns 4 to 7. In
                // the output these become rows 4 to 7 of block row 1, while input row r becomes
                // column r.
                const u64 wb = g / 2, half = g % 2;
                const auto *s = block<const unsigned char>(*in, hb, wb, db);
                auto *o = block<unsigned char>(*out, wb, hb, db);
                for (unsigned c = 0; c < 4; ++c)
                    for (unsigned r = 0; r < 8; ++r)
                        for (unsigned k = 0; k < 32; ++k)
                            o[kxn::crouton_offset(1, unsigned(4 * half + c), r, k)] =
                                s[kxn::crouton_offset(1, r, unsigned(4 * half + c), k)];
            }
}

void transpose_b_wxd(const crouton_desc *out, const crouton_desc *in) {
    const u64 wblocks = ceil_div(in->width, 8);
    for (u64 db = 0; db < ceil_div(in->depth, 32); ++db) {
        // Channels from this depth block to the end. With 20 left, the j loop below stops after
        // three output blocks, since 20 > 16 but not 24.
        const u64 remain = in->depth - 32 * db;
        for (u64 h = 0; h < in->height; ++h)
            for (u64 g = 0; g < ceil_div(in->width, 32); ++g) {
                const u64 have = wblocks - 4 * g < 4 ? wblocks - 4 * g : 4;
                // Output column blocks j of this depth block, eight channels each; four columns only when at
                // most four channels remain.
                for (u64 j = 0; j < 4 && remain > 8 * j; ++j) {
                    const unsigned cols = remain <= 4 ? 4 : 8;
                    auto *o = block<unsigned char>(*out, h / 8, 4 * db + j, g);
                    for (unsigned cc = 0; cc < cols; ++cc)
                        for (unsigned k = 0; k < 32; ++k) {
                            // Output channel k is input column 32 * g + k. Where the input has no
                            // such block, the group's first one stands in: at width 40 and g = 1,
                            // k = 9 reads column 1 of block 4. The kernels must repeat the same
                            // data, or their padding bytes would differ from these.
                            const u64 wb = k / 8 < have ? 4 * g + k / 8 : 4 * g;
                            const auto *s = block<const unsigned char>(*in, h / 8, wb, db);
                            o[kxn::crouton_offset(1, unsigned(h % 8), cc, k)] =
                                s[kxn::crouton_offset(1, unsigned(h % 8), k % 8, unsigned(8 * j + cc))];
                        }
                }
            }
    }
}

void transpose_h_wxd(const crouton_desc *out, const crouton_desc *in) {
    const u64 wblocks = ceil_div(in->width, 4);
    for (u64 db = 0; db < ceil_div(in->depth, 32); ++db) {
        const u64 remain = in->depth - 32 * db;
        for (u64 h = 0; h < in->height; ++h)
            for (u64 g = 0; g < ceil_div(in->width, 32); ++g) {
                const u64 have = wblocks - 8 * g < 8 ? wblocks - 8 * g : 8;
                // Ten remaining channels give j = 0, 1 and 2. Each block gets all four columns, so
                // the last two come from channels 10 and 11, past the depth.
                for (u64 j = 0; j < 8 && remain > 4 * j; ++j) {
                    auto *o = block<std::uint16_t>(*out, h / 8, 8 * db + j, g);
                    for (unsigned cc = 0; cc < 4; ++cc)
                        for (unsigned k = 0; k < 32; ++k) {
                            // With four columns to a block, width 20 has five blocks, and k = 21
                            // falls back to column 1 of block 0.
                            const u64 wb = k / 4 < have ? 8 * g + k / 4 : 8 * g;
                            const auto *s = block<const std::uint16_t>(*in, h / 8, wb, db);
                            o[kxn::crouton_offset(2, unsigned(h % 8), cc, k)] =
                                s[kxn::crouton_offset(2, unsigned(h % 8), k % 4, unsigned(4 * j + cc))];
                        }
                }
            }
    }
}

void transpose_h_hxw(const crouton_desc *out, const crouton_desc *in) {
    // Both columns of a pair are always copied, so width 5 also moves column 5.
    const u64 pairs = ceil_div(in->width, 2);
    for (u64 db = 0; db < ceil_div(in->depth, 32); ++db)
        for (u64 hb = 0; hb < ceil_div(in->height, 8); ++hb) {
            // Only four rows are taken when the height ends in the first half of the block, so the
            // second output block is never looked up.
            const unsigned rows = in->height > 8 * hb + 4 ? 8 : 4;
            for (u64 p = 0; p < pairs; ++p)
                for (u64 w = 2 * p; w < 2 * p + 2; ++w) {
                    const auto *s = block<const std::uint16_t>(*in, hb, w / 4, db);
                    for (unsigned r = 0; r < rows; ++r) {
                        // Input row 8 * hb + r is the output column: hb = 1, r = 6 lands in block
                        // 3, column 2.
                        auto *o = block<std::uint16_t>(*out, w / 8, 2 * hb + r / 4, db);
                        for (unsigned k = 0; k < 32; ++k)
                            o[kxn::crouton_offset(2, unsigned(w % 8), r % 4, k)] =
                                s[kxn::crouton_offset(2, r, unsigned(w % 4), k)];
                    }
                }
        }
}

} // namespace kxn::ref
