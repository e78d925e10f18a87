// The space-to-batch kernels: every output position of a group takes one whole 32-channel run of an input
// position, so each run is moved as a unit with its block pointers looked up once per run.

#include <algorithm>
#include <cstring>

#include "common/crouton_desc.h"
#include "s2b/s2b.h"

namespace {

using kxn::crouton_desc;
using kxn::crouton_pos::run_at;
using u16 = std::uint16_t;

// What the columns past the output width hold, inside the vector of the last one.
enum class Tail { zero, repeat, mapped };

// A 16-bit run fills every second 16-bit slot, so its 32 channels span 63 slots. The slots between
// belong to the other column of the pair; a plain memcpy would overwrite them.
template <unsigned ES> void copy_run(void *dst, const void *src) {
    if constexpr (ES == 1) {
        std::memcpy(dst, src, 32);
    } else {
        u16 *d = static_cast<u16 *>(dst);
        const u16 *s = static_cast<const u16 *>(src);
        for (unsigned c = 0; c < 32; ++c)
            d[2 * c] = s[2 * c];
    }
}
// Clears exactly the slots copy_run fills, so zeroing a tail column leaves its pair neighbour
// intact.
template <unsigned ES> void zero_run(void *dst) {
    if constexpr (ES == 1) {
        std::memset(dst, 0, 32);
    } else {
        u16 *d = static_cast<u16 *>(dst);
        for (unsigned c = 0; c < 32; ++c)
            d[2 * c] = 0;
    }
}

// m needs to be nonzero but not a power of two. (5, 4) gives 8, and (0, 4) gives 0, so an empty
// width gets no tail.
constexpr unsigned round_up(unsigned v, unsigned m) {
    return (v + m - 1) / m * m;
}

// Group (i, j) of every block offset, output rows below the height, columns up to end (the width, then
// the tail), whole depth blocks.
template <unsigned ES>
void move_groups(const crouton_desc &o, const crouton_desc &in, std::uint32_t gs, unsigned bh, unsigned bw, unsigned r0,
                 unsigned c0, unsigned end, Tail tail) {
    // Depth 33 gives 2 blocks, so 64 channels are moved; depth 0 gives none and nothing is
    // written.
    const unsigned dblocks = (o.depth + 31) / 32;
    // Ends of the valid input in the same coordinates as sr and sc. They are tested for the mapped
    // tail alone; columns below the output width are read unchecked.
    const unsigned row_end = r0 + in.height, col_end = c0 + in.width;
    for (unsigned i = 0; i < bh; ++i)
        for (unsigned j = 0; j < bw; ++j) {
            // Widened before the multiplication, so a large group stride does not wrap at 32 bits.
            // With bw = 3, block offset (1, 2) is group 5.
            const std::uint64_t extra = std::uint64_t{i * bw + j} * gs;
            for (unsigned db = 0; db < dblocks; ++db)
                for (unsigned r = 0; r < o.height; ++r) {
                    const unsigned sr = r0 + i + r * bh;
                    unsigned c = 0;
                    if constexpr (ES == 1) {
                        // 8-bit runs of a block row lie 32 bytes apart: the block pointers are looked up once per
                        // stretch of columns that stays inside one output and one input block.
                        while (c < o.width) {
                            const unsigned sc = c0 + j + c * bw;
                            // The middle limit counts the output columns whose sources stay in
                            // this input block, rounded up because the first source is sc itself.
                            // With bw = 3 and sc = 2 it is (6 + 2) / 3 = 2: sources 2 and 5, while
                            // 8 opens the next block. All three limits are at least 1 here, so the
                            // loop advances.
                            const unsigned n = std::min({8 - c % 8, (8 - sc % 8 + bw - 1) / bw, o.width - c});
                            auto *dst = run_at<1>(o, extra, r, c, db);
                            const auto *src = run_at<1>(in, 0, sr, sc, db);
                            for (unsigned k = 0; k < n; ++k)
                                std::memcpy(dst + 32 * k, src + 32 * k * bw, 32);
                            c += n;
                        }
                    }
                    // Handles all columns of the 16-bit form; in the 8-bit form c has already
                    // reached the width.
                    for (; c < o.width; ++c)
                        copy_run<ES>(run_at<ES>(o, extra, r, c, db), run_at<ES>(in, 0, sr, c0 + j + c * bw, db));
                    for (; c < end; ++c) {
                        auto *dst = run_at<ES>(o, extra, r, c, db);
                        const unsigned sc = c0 + j + c * bw;
                        // Repeat reads back the output's last column, so it must run after the
                        // loops above have written it. Mapped keeps the source formula: with
                        // output width 3, input width 7, bw = 2 and c0 = 0, column 3 takes source
                        // 6 for j = 0, but source 7 for j = 1 is outside and gives zeros.
                        if (tail == Tail::repeat && o.width > 0)
                            copy_run<ES>(dst, run_at<ES>(o, extra, r, o.width - 1, db));
                        else if (tail == Tail::mapped && sr < row_end && sc < col_end)
                            copy_run<ES>(dst, run_at<ES>(in, 0, sr, sc, db));
                        else
                            zero_run<ES>(dst);
                    }
                }
        }
}

void square_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t gs, unsigned b) {
    if (out->depth == 0) return;
    move_groups<2>(*out, *in, gs, b, b, 0, 0, round_up(out->width, 2), Tail::repeat);
}

} // namespace

extern "C" {

void spaceTobatch_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t, std::uint32_t group_stride,
                    std::uint32_t start, std::uint32_t bh, std::uint32_t bw) {
    if (bh == 0) return;
    // Start 13 means row 1, column 5. The unnamed third argument is ignored.
    move_groups<1>(*out, *in, group_stride, bh, bw, start / 8, start % 8, round_up(out->width, 4), Tail::zero);
}
void spacetobatch_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride, std::uint32_t start,
                    std::uint32_t bh, std::uint32_t bw) {
    if (bh == 0) return;
    // With four columns to a block row here, start 6 means row 1, column 2.
    move_groups<2>(*out, *in, group_stride, bh, bw, start / 4, start % 4, round_up(out->width, 2), Tail::zero);
}
void space4x4tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    square_h(out, in, group_stride, 4);
}
void space8x8tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    square_h(out, in, group_stride, 8);
}
void space16x16tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    square_h(out, in, group_stride, 16);
}
void space24x24tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    square_h(out, in, group_stride, 24);
}
void space2x2tobatch_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    move_groups<1>(*out, *in, group_stride, 2, 2, 0, 0, round_up(out->width, 4), Tail::mapped);
}
void space2x2tobatch_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride,
                       std::uint32_t start) {
    // Start 0 needs the aligned body because the tails end differently: for width 3 it stops
    // before column 4, while the call below fills through column 7.
    if (start == 0) return space2x2tobatch_b_00(out, in, group_stride);
    move_groups<1>(*out, *in, group_stride, 2, 2, start / 8, start % 8, round_up(out->width, 8), Tail::mapped);
}
void space2x2tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    move_groups<2>(*out, *in, group_stride, 2, 2, 0, 0, round_up(out->width, 2), Tail::mapped);
}
void space2x2tobatch_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride,
                       std::uint32_t start) {
    // Same split for 16-bit: width 1 ends at 2 in the aligned body and at 4 below.
    if (start == 0) return space2x2tobatch_h_00(out, in, group_stride);
    move_groups<2>(*out, *in, group_stride, 2, 2, start / 4, start % 4, round_up(out->width, 4), Tail::mapped);
}

} // extern "C"
