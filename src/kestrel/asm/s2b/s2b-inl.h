// Per-target bodies of the space-to-batch kernels (s2b.h states what they compute). Included only by the
// kernel dispatch, once per target.
//
// Every output position of a group takes one whole 32-channel run of an input position. Along an output row the
// source columns advance by bw, walked by a block column and a column inside it (no division per column), so each
// run costs a table entry and a vector move. 8-bit runs are 32 contiguous bytes, moved as one vector (two on
// 16-byte targets); a 16-bit output column pair is one 128-byte run of words built whole from its two source
// columns, each kept in or shifted into its half (or zero), the way chosen once per pair, so that no element is
// written on its own.

#if defined(KXN_ASM_S2B_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_S2B_INL_H_
#undef KXN_ASM_S2B_INL_H_
#else
#define KXN_ASM_S2B_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "common/crouton_runs-inl.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::s2b::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace detail {

namespace cr = kxn::crouton_runs::HWY_NAMESPACE;

// What the columns past the output width hold, inside the vector of the last one.
enum class Tail { zero, repeat, mapped };

constexpr unsigned round_up(unsigned v, unsigned m) {
    return (v + m - 1) / m * m;
}

// The input columns of one row from a given one on, stepped a column at a time: the table entry of the
// current column's block (read only when a run is taken, so a step past the row's last block reads nothing) and
// the column inside that block.
template <unsigned ES> struct RowWalk {
    static constexpr unsigned BW = crouton_pos::kBW<ES>;
    void *const *ib;
    std::uint64_t step;
    std::size_t off;
    unsigned at;
    RowWalk(void *const *row, std::uint64_t depth_blocks, std::size_t row_off, unsigned x)
        : ib(row + (x / BW) * depth_blocks), step(depth_blocks), off(row_off), at(x % BW) {}
    void next() {
        if (++at == BW) at = 0, ib += step;
    }
    const std::uint8_t *run() const { return static_cast<const std::uint8_t *>(*ib) + off + 32 * at; }
    cr::Column column() const {
        return {reinterpret_cast<const std::uint32_t *>(static_cast<const std::uint8_t *>(*ib) + off) + 32 * (at / 2),
                at % 2};
    }
};

// Group (i, j) of every block offset, output rows below the height, columns up to end (the width, then the
// tail), whole depth blocks. One input row feeds the same output row of the bw groups of its row offset: its
// columns are read in order, column c0 + c bw + j going to column c of group j, so that each input line is
// fetched once and each group's row is written in order.
template <unsigned ES>
HWY_INLINE void move_groups(const crouton_desc &o, const crouton_desc &in, std::uint32_t gs, unsigned bh, unsigned bw,
                            unsigned r0, unsigned c0, unsigned end, Tail tail) {
    const unsigned dblocks = (o.depth + 31) / 32, width = o.width, height = o.height;
    const unsigned row_end = r0 + in.height, col_end = c0 + in.width;
    const std::uint64_t in_rb = in.row_blocks, in_db = in.depth_blocks, o_rb = o.row_blocks, o_db = o.depth_blocks;
    void *const *const in_tab = in.blocktab, *const *const o_tab = o.blocktab;
    for (unsigned i = 0; i < bh; ++i)
        for (unsigned db = 0; db < dblocks; ++db)
            for (unsigned r = 0; r < height; ++r) {
                const unsigned sr = r0 + i + r * bh;
                const bool row_in = sr < row_end;
                // Block column 0 of the rows, in depth block db (group j's output row gs j entries on); the rows'
                // place inside their blocks in bytes.
                void *const *irow = in_tab + (sr / 8) * in_rb + db;
                void *const *orow = o_tab + std::uint64_t{i * bw} * gs + (r / 8) * o_rb + db;
                const std::size_t ioff = (sr % 8) * 256, ooff = (r % 8) * 256;
                const auto taken = [&](unsigned c, unsigned x) {
                    return c < width || (tail == Tail::mapped && row_in && x < col_end);
                };
                if constexpr (ES == 1) {
                    RowWalk<1> w(irow, in_db, ioff, c0);
                    unsigned c = 0;
                    for (; c < width; ++c) {
                        void *const *og = orow + (c / 8) * o_db;
                        const std::size_t to = ooff + 32 * (c % 8);
                        for (unsigned j = 0; j < bw; ++j, w.next(), og += gs)
                            cr::byte_run(static_cast<std::uint8_t *>(*og) + to, w.run());
                    }
                    for (unsigned x = c0 + c * bw; c < end; ++c) {
                        void *const *og = orow + (c / 8) * o_db;
                        for (unsigned j = 0; j < bw; ++j, w.next(), ++x, og += gs)
                            cr::byte_run(static_cast<std::uint8_t *>(*og) + ooff + 32 * (c % 8),
                                         taken(c, x) ? w.run() : nullptr);
                    }
                } else {
                    const auto pair = [&](void *const *og, unsigned c) {
                        return static_cast<std::uint32_t *>(*og) + ooff / 4 + 32 * ((c / 2) % 2);
                    };
                    unsigned c = 0;
                    for (; c + 1 < width; c += 2) {
                        RowWalk<2> a(irow, in_db, ioff, c0 + c * bw), b(irow, in_db, ioff, c0 + (c + 1) * bw);
                        void *const *og = orow + (c / 4) * o_db;
                        for (unsigned j = 0; j < bw; ++j, a.next(), b.next(), og += gs)
                            cr::pair_from_columns(pair(og, c), a.column(), b.column());
                    }
                    // Column c of group j: its source, the column after the last one repeating that one.
                    const auto column = [&](unsigned cc, unsigned j) -> cr::Column {
                        const unsigned x = c0 + j + cc * bw;
                        if (taken(cc, x)) return RowWalk<2>(irow, in_db, ioff, x).column();
                        if (tail != Tail::repeat || width == 0) return {nullptr, 0};
                        return RowWalk<2>(irow, in_db, ioff, c0 + j + (width - 1) * bw).column();
                    };
                    for (; c < end; c += 2) {
                        void *const *og = orow + (c / 4) * o_db;
                        for (unsigned j = 0; j < bw; ++j, og += gs)
                            cr::pair_from_columns(pair(og, c), column(c, j), column(c + 1, j));
                    }
                }
            }
}

HWY_INLINE void square_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t gs, unsigned b) {
    if (out->depth == 0) return;
    move_groups<2>(*out, *in, gs, b, b, 0, 0, round_up(out->width, 2), Tail::repeat);
}

} // namespace detail

inline void spaceTobatch_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t, std::uint32_t group_stride,
                           std::uint32_t start, std::uint32_t bh, std::uint32_t bw) {
    if (bh == 0) return;
    detail::move_groups<1>(*out, *in, group_stride, bh, bw, start / 8, start % 8, detail::round_up(out->width, 4),
                           detail::Tail::zero);
}
inline void spacetobatch_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride,
                           std::uint32_t start, std::uint32_t bh, std::uint32_t bw) {
    if (bh == 0) return;
    detail::move_groups<2>(*out, *in, group_stride, bh, bw, start / 4, start % 4, detail::round_up(out->width, 2),
                           detail::Tail::zero);
}
inline void space4x4tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    detail::square_h(out, in, group_stride, 4);
}
inline void space8x8tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    detail::square_h(out, in, group_stride, 8);
}
inline void space16x16tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    detail::square_h(out, in, group_stride, 16);
}
inline void space24x24tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    detail::square_h(out, in, group_stride, 24);
}
inline void space2x2tobatch_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    detail::move_groups<1>(*out, *in, group_stride, 2, 2, 0, 0, detail::round_up(out->width, 4), detail::Tail::mapped);
}
inline void space2x2tobatch_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride,
                              std::uint32_t start) {
    if (start == 0) return space2x2tobatch_b_00(out, in, group_stride);
    detail::move_groups<1>(*out, *in, group_stride, 2, 2, start / 8, start % 8, detail::round_up(out->width, 8),
                           detail::Tail::mapped);
}
inline void space2x2tobatch_h_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride) {
    detail::move_groups<2>(*out, *in, group_stride, 2, 2, 0, 0, detail::round_up(out->width, 2), detail::Tail::mapped);
}
inline void space2x2tobatch_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t group_stride,
                              std::uint32_t start) {
    if (start == 0) return space2x2tobatch_h_00(out, in, group_stride);
    detail::move_groups<2>(*out, *in, group_stride, 2, 2, start / 4, start % 4, detail::round_up(out->width, 4),
                           detail::Tail::mapped);
}

} // namespace kxn::s2b::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
