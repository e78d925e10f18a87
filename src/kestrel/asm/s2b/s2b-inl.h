// Per-target bodies of the space-to-batch kernels (s2b.h states what they compute). Included only by the
// kernel dispatch, once per target.
//
// Every output position of a group takes one whole 32-channel run of an input position. 8-bit runs are 32
// contiguous bytes, moved as one vector (two on 16-byte targets), the block pointers looked up once per
// stretch of columns that stays inside one output and one input block. A 16-bit output column pair is one
// 128-byte run of words built whole from its two source columns, each shifted into its half (or zero), so
// that no element is written on its own.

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
using kxn::crouton_pos::run_at;

// What the columns past the output width hold, inside the vector of the last one.
enum class Tail { zero, repeat, mapped };

constexpr unsigned round_up(unsigned v, unsigned m) {
    return (v + m - 1) / m * m;
}

// Group (i, j) of every block offset, output rows below the height, columns up to end (the width, then the
// tail), whole depth blocks.
template <unsigned ES>
HWY_INLINE void move_groups(const crouton_desc &o, const crouton_desc &in, std::uint32_t gs, unsigned bh, unsigned bw,
                            unsigned r0, unsigned c0, unsigned end, Tail tail) {
    const unsigned dblocks = (o.depth + 31) / 32;
    const unsigned row_end = r0 + in.height, col_end = c0 + in.width;
    for (unsigned i = 0; i < bh; ++i)
        for (unsigned j = 0; j < bw; ++j) {
            const std::uint64_t extra = std::uint64_t{i * bw + j} * gs;
            for (unsigned db = 0; db < dblocks; ++db)
                for (unsigned r = 0; r < o.height; ++r) {
                    const unsigned sr = r0 + i + r * bh;
                    const bool row_in = sr < row_end;
                    if constexpr (ES == 1) {
                        unsigned c = 0;
                        while (c < o.width) {
                            const unsigned sc = c0 + j + c * bw;
                            const unsigned n = std::min({8 - c % 8, (8 - sc % 8 + bw - 1) / bw, o.width - c});
                            std::uint8_t *dst = run_at<1>(o, extra, r, c, db);
                            const std::uint8_t *src = run_at<1>(in, 0, sr, sc, db);
                            for (unsigned k = 0; k < n; ++k)
                                cr::byte_run(dst + 32 * k, src + std::size_t{32} * k * bw);
                            c += n;
                        }
                        for (; c < end; ++c) {
                            const unsigned sc = c0 + j + c * bw;
                            const bool mapped = tail == Tail::mapped && row_in && sc < col_end;
                            cr::byte_run(run_at<1>(o, extra, r, c, db),
                                         mapped ? run_at<1>(in, 0, sr, sc, db) : nullptr);
                        }
                    } else {
                        // The source column of output column c, or none for a zero column.
                        const auto source = [&](unsigned c) -> cr::Column {
                            if (c >= o.width) {
                                if (tail == Tail::repeat)
                                    return cr::column_at(in, 0, sr, c0 + j + (o.width - 1) * bw, db);
                                if (tail == Tail::zero || !row_in || c0 + j + c * bw >= col_end) return {nullptr, 0};
                            }
                            return cr::column_at(in, 0, sr, c0 + j + c * bw, db);
                        };
                        for (unsigned c = 0; c < end; c += 2)
                            cr::pair_from_columns(cr::pair_at(o, extra, r, c, db), source(c), source(c + 1));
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
