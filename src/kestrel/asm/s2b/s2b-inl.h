// Per-target bodies of the space-to-batch kernels (s2b.h states what they compute). Included only by the
// kernel dispatch, once per target.
//
// Every output position of a group takes one whole 32-channel run of an input position. 8-bit runs are 32 contiguous
// bytes, moved as one vector (two on 16-byte targets); a 16-bit output column pair is one 128-byte run of words built
// whole from its two source columns, each kept in or shifted into its half (or zero), so that no element is written
// on its own.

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

// The rows of a stretch: `rows` output rows one block row apart (256 bytes), read from input rows in_pitch bytes
// apart.
struct Rows {
    unsigned rows;
    std::size_t in_pitch;
};

// N 32-byte runs one after another at dst, taken from runs `stride` bytes apart from src on; in each of the rows.
template <unsigned N>
HWY_INLINE void runs_in_rows(std::uint8_t *HWY_RESTRICT dst, const std::uint8_t *HWY_RESTRICT src, std::size_t stride,
                             Rows rows) {
    const hn::CappedTag<std::uint8_t, 32> d;
    for (unsigned y = 0; y < rows.rows; ++y, dst += 256, src += rows.in_pitch)
        for (std::size_t e = 0; e < 32; e += hn::Lanes(d)) {
            hn::Vec<decltype(d)> v[N];
            for (unsigned k = 0; k < N; ++k)
                v[k] = hn::LoadU(d, src + k * stride + e);
            for (unsigned k = 0; k < N; ++k)
                hn::StoreU(v[k], d, dst + 32 * k + e);
        }
}
// The same for n runs, 1 to 8 (a stretch never leaves its output block).
HWY_INLINE void strided_runs(std::uint8_t *HWY_RESTRICT dst, const std::uint8_t *HWY_RESTRICT src, unsigned n,
                             std::size_t stride, Rows rows) {
    switch (n) {
    case 1:
        return runs_in_rows<1>(dst, src, stride, rows);
    case 2:
        return runs_in_rows<2>(dst, src, stride, rows);
    case 3:
        return runs_in_rows<3>(dst, src, stride, rows);
    case 4:
        return runs_in_rows<4>(dst, src, stride, rows);
    case 5:
        return runs_in_rows<5>(dst, src, stride, rows);
    case 6:
        return runs_in_rows<6>(dst, src, stride, rows);
    case 7:
        return runs_in_rows<7>(dst, src, stride, rows);
    default:
        return runs_in_rows<8>(dst, src, stride, rows);
    }
}

// A stretch of an 8-bit group's output row inside one output block and one input block: the table entries of both
// blocks from the rows' block column 0 entries, the byte offsets of its first runs inside them, and its runs.
struct Stretch {
    std::uint64_t out_entry, in_entry;
    std::uint32_t out_byte, in_byte, runs;
};
// Stretches a plan holds at most: a row longer than that is planned and moved a piece at a time.
constexpr unsigned kPlan = 64;

// An output pair run of a 16-bit group's row and its two source columns: the table entries of their blocks from the
// rows' block column 0 entries and their word offsets inside them (a column's words are its pair's), and how the
// columns reach their halves (Way). A twin entry is the same pair run of two neighbouring groups j and j + 1 whose
// columns share both input pair runs (j's in their low halves, j + 1's in their high ones); the second output lies
// one group stride after the first. A triple entry is the same pair run of groups j to j + 2 when the pair's low
// column a of group j is even and its high column b odd: then a, a + 1 share one run, b + 1, b + 2 another, and
// a + 2 (run `next`) and b (run hi) stand alone; the outputs lie a group stride apart.
struct PairPlan {
    std::uint64_t out_entry, lo_entry, hi_entry, next_entry, far_entry;
    std::uint32_t out_word, lo_word, hi_word, next_word, far_word, way;
};
// The ways of single entries: (lo moves) * 2 + (hi moves), where a column moves when it sits in the other half.
constexpr std::uint32_t kTwin = 4, kTriple = 5;

template <int L, int H>
HWY_INLINE void pair_in_rows(std::uint32_t *dst, const std::uint32_t *lo, const std::uint32_t *hi, std::size_t in_words,
                             unsigned rows) {
    for (unsigned y = 0; y < rows; ++y, dst += 64, lo += in_words, hi += in_words)
        cr::pair_run<L, H>(dst, lo, hi);
}
// Both groups of a twin from one load of each input vector: (lo low, hi low) and (lo high, hi high).
HWY_INLINE void twin_in_rows(std::uint32_t *first, std::uint32_t *second, const std::uint32_t *lo,
                             const std::uint32_t *hi, std::size_t in_words, unsigned rows) {
    const cr::DW d;
    for (unsigned y = 0; y < rows; ++y, first += 64, second += 64, lo += in_words, hi += in_words)
        for (std::size_t k = 0; k < 32; k += hn::Lanes(d)) {
            const auto a = hn::LoadU(d, lo + k), b = hn::LoadU(d, hi + k);
#if HWY_TARGET == HWY_SCALAR
            const auto low = hn::Set(d, 0xFFFFu), high = hn::Set(d, 0xFFFF0000u);
            hn::StoreU(hn::Or(hn::And(a, low), hn::ShiftLeft<16>(b)), d, first + k);
            hn::StoreU(hn::Or(hn::ShiftRight<16>(a), hn::And(b, high)), d, second + k);
#else
            const hn::Repartition<std::uint16_t, cr::DW> dh;
            hn::StoreU(hn::BitCast(d, hn::OddEven(hn::BitCast(dh, hn::ShiftLeft<16>(b)), hn::BitCast(dh, a))), d,
                       first + k);
            hn::StoreU(hn::BitCast(d, hn::OddEven(hn::BitCast(dh, b), hn::BitCast(dh, hn::ShiftRight<16>(a)))), d,
                       second + k);
#endif
        }
}

// The three groups of a triple: lo holds a, a + 1; hi holds b - 1, b; far holds b + 1, b + 2; next holds a + 2, a + 3.
HWY_INLINE void triple_in_rows(std::uint32_t *first, std::uint32_t *second, std::uint32_t *third,
                               const std::uint32_t *lo, const std::uint32_t *hi, const std::uint32_t *far,
                               const std::uint32_t *next, std::size_t in_words, unsigned rows) {
    const cr::DW d;
    for (unsigned y = 0; y < rows;
         ++y, first += 64, second += 64, third += 64, lo += in_words, hi += in_words, far += in_words, next += in_words)
        for (std::size_t k = 0; k < 32; k += hn::Lanes(d)) {
            const auto a = hn::LoadU(d, lo + k), b = hn::LoadU(d, hi + k), f = hn::LoadU(d, far + k),
                       n = hn::LoadU(d, next + k);
#if HWY_TARGET == HWY_SCALAR
            const auto low = hn::Set(d, 0xFFFFu), high = hn::Set(d, 0xFFFF0000u);
            hn::StoreU(hn::Or(hn::And(a, low), hn::And(b, high)), d, first + k);
            hn::StoreU(hn::Or(hn::ShiftRight<16>(a), hn::ShiftLeft<16>(f)), d, second + k);
            hn::StoreU(hn::Or(hn::And(n, low), hn::And(f, high)), d, third + k);
#else
            const hn::Repartition<std::uint16_t, cr::DW> dh;
            const auto join = [&](hn::Vec<cr::DW> odd, hn::Vec<cr::DW> even) {
                return hn::BitCast(d, hn::OddEven(hn::BitCast(dh, odd), hn::BitCast(dh, even)));
            };
            hn::StoreU(join(b, a), d, first + k);
            hn::StoreU(join(hn::ShiftLeft<16>(f), hn::ShiftRight<16>(a)), d, second + k);
            hn::StoreU(join(f, n), d, third + k);
#endif
        }
}

// The planned pair runs in each of the rows. The plan lists the groups of one output pair one after another, so the
// input runs they share are read once from memory.
HWY_INLINE void pair_rows(const PairPlan *plan, unsigned n, std::uint64_t gs, void *const *irow, void *const *orow,
                          std::size_t ioff, std::size_t ooff, Rows rows) {
    constexpr int kSame = cr::detail::kSame, kOther = cr::detail::kOther;
    using Single = void (*)(std::uint32_t *, const std::uint32_t *, const std::uint32_t *, std::size_t, unsigned);
    static constexpr Single kSingles[4] = {pair_in_rows<kSame, kSame>, pair_in_rows<kSame, kOther>,
                                           pair_in_rows<kOther, kSame>, pair_in_rows<kOther, kOther>};
    const std::size_t in_words = rows.in_pitch / 4;
    const auto at = [&](void *const *tab, std::uint64_t entry, std::size_t off, std::uint32_t word) {
        return reinterpret_cast<std::uint32_t *>(static_cast<std::uint8_t *>(tab[entry]) + off) + word;
    };
    for (unsigned k = 0; k < n; ++k) {
        const PairPlan &q = plan[k];
        std::uint32_t *dst = at(orow, q.out_entry, ooff, q.out_word);
        const std::uint32_t *lo = at(irow, q.lo_entry, ioff, q.lo_word), *hi = at(irow, q.hi_entry, ioff, q.hi_word);
        if (q.way < kTwin)
            kSingles[q.way](dst, lo, hi, in_words, rows.rows);
        else if (q.way == kTwin)
            twin_in_rows(dst, at(orow, q.out_entry + gs, ooff, q.out_word), lo, hi, in_words, rows.rows);
        else
            triple_in_rows(dst, at(orow, q.out_entry + gs, ooff, q.out_word),
                           at(orow, q.out_entry + 2 * gs, ooff, q.out_word), lo, hi,
                           at(irow, q.far_entry, ioff, q.far_word), at(irow, q.next_entry, ioff, q.next_word), in_words,
                           rows.rows);
    }
}

// Group (i, j) of every block offset, output rows below the height, columns up to end (the width, then the
// tail), whole depth blocks. Output rows go in stretches that stay inside one output block row and one input block
// row, so that every run a row takes has its like in the stretch's other rows at fixed distances: one table entry of
// each block serves them all. Along a row the source columns step by bw: 8-bit runs go in stretches that also stay
// inside one output block and one input block (planned once per group, being the same in every row), the runs
// copied bw runs apart; 16-bit pair runs are planned the same way, pair by pair, with the halves' moves fixed for the
// group, since a source column's parity never changes along a row. Only the tail (past the width) is taken run by
// run.
template <unsigned ES>
HWY_INLINE void move_groups(const crouton_desc &o, const crouton_desc &in, std::uint32_t gs, unsigned bh, unsigned bw,
                            unsigned r0, unsigned c0, unsigned end, Tail tail) {
    const unsigned dblocks = (o.depth + 31) / 32, width = o.width, height = o.height;
    if (bh == 0 || bw == 0 || dblocks == 0 || height == 0) return;
    const unsigned row_end = r0 + in.height, col_end = c0 + in.width;
    const std::uint64_t in_rb = in.row_blocks, in_db = in.depth_blocks, o_rb = o.row_blocks, o_db = o.depth_blocks;
    void *const *const in_tab = in.blocktab, *const *const o_tab = o.blocktab;
    // How many rows (columns), bh (bw) apart, lie in an input block from row (column) k of it on.
    unsigned in_rows[8], in_runs[8];
    for (unsigned k = 0; k < 8; ++k)
        in_rows[k] = (8 - k + bh - 1) / bh, in_runs[k] = (8 - k + bw - 1) / bw;
    // Every depth block and output block row, each block offset i's rows of it in stretches: f(sr, rows, irow, orow,
    // ioff, ooff) with the first row's source row, block column 0 entries (group j's output row gs j entries on) and
    // places in bytes. The offsets of one output block row read neighbouring input rows, so they go together.
    const auto each_rows = [&](auto &&f) {
        for (unsigned db = 0; db < dblocks; ++db)
            for (unsigned rb = 0; rb < height; rb += 8)
                for (unsigned i = 0; i < bh; ++i)
                    for (unsigned r = rb, r_end = std::min(rb + 8, height); r < r_end;) {
                        const unsigned sr = r0 + i + r * bh, m = std::min(r_end - r, in_rows[sr % 8]);
                        f(sr, Rows{m, std::size_t{256} * bh}, in_tab + (sr / 8) * in_rb + db,
                          o_tab + std::uint64_t{i * bw} * gs + (r / 8) * o_rb + db, std::size_t{sr % 8} * 256,
                          std::size_t{r % 8} * 256);
                        r += m;
                    }
    };
    using RowPtr = void *const *;
    if constexpr (ES == 1) {
        Stretch plan[kPlan];
        for (unsigned j = 0; j < bw; ++j)
            for (unsigned c = 0, x = c0 + j; c < width;) {
                unsigned m = 0;
                for (; c < width && m < kPlan; ++m) {
                    const unsigned n = std::min({8 - c % 8, width - c, in_runs[x % 8]});
                    plan[m] = {(c / 8) * o_db + std::uint64_t{j} * gs, (x / 8) * in_db, 32 * (c % 8), 32 * (x % 8), n};
                    c += n, x += n * bw;
                }
                each_rows([&](unsigned, Rows rows, RowPtr irow, RowPtr orow, std::size_t ioff, std::size_t ooff) {
                    for (unsigned k = 0; k < m; ++k) {
                        const Stretch &s = plan[k];
                        strided_runs(static_cast<std::uint8_t *>(orow[s.out_entry]) + ooff + s.out_byte,
                                     static_cast<const std::uint8_t *>(irow[s.in_entry]) + ioff + s.in_byte, s.runs,
                                     std::size_t{32} * bw, rows);
                    }
                });
            }
        if (end > width)
            each_rows([&](unsigned sr, Rows rows, RowPtr irow, RowPtr orow, std::size_t ioff, std::size_t ooff) {
                for (unsigned y = 0; y < rows.rows; ++y)
                    for (unsigned j = 0; j < bw; ++j)
                        for (unsigned c = width, x = c0 + j + width * bw; c < end; ++c, x += bw) {
                            const bool taken = tail == Tail::mapped && sr + y * bh < row_end && x < col_end;
                            cr::byte_run(static_cast<std::uint8_t *>(orow[std::uint64_t{j} * gs + (c / 8) * o_db]) +
                                             ooff + 256 * y + 32 * (c % 8),
                                         taken ? static_cast<const std::uint8_t *>(irow[(x / 8) * in_db]) + ioff +
                                                     rows.in_pitch * y + 32 * (x % 8)
                                               : nullptr);
                        }
            });
        return;
    }
    // Pair p of every group, one after another: the groups' 2 bw source columns are c0 + 2 p bw on, so they share
    // input pair runs.
    const unsigned pairs = width / 2;
    PairPlan plan[kPlan];
    for (unsigned p = 0, j = 0; p < pairs;) {
        unsigned m = 0;
        for (; p < pairs && m < kPlan; ++m) {
            const unsigned a = c0 + j + 2 * p * bw, b = a + bw;
            const bool twin = j + 1 < bw && a % 2 == 0 && b % 2 == 0;
            const bool triple = j + 2 < bw && a % 2 == 0 && b % 2 == 1;
            plan[m] = {(p / 2) * o_db + std::uint64_t{j} * gs,
                       (a / 4) * in_db,
                       (b / 4) * in_db,
                       ((a + 2) / 4) * in_db,
                       ((b + 1) / 4) * in_db,
                       32 * (p % 2),
                       32 * ((a % 4) / 2),
                       32 * ((b % 4) / 2),
                       32 * (((a + 2) % 4) / 2),
                       32 * (((b + 1) % 4) / 2),
                       twin     ? kTwin
                       : triple ? kTriple
                                : (a % 2) * 2 + (b % 2 == 0)};
            j += twin ? 2 : triple ? 3 : 1;
            if (j == bw) j = 0, ++p;
        }
        each_rows([&](unsigned, Rows rows, RowPtr irow, RowPtr orow, std::size_t ioff, std::size_t ooff) {
            pair_rows(plan, m, gs, irow, orow, ioff, ooff, rows);
        });
    }
    if (2 * pairs >= end) return;
    each_rows([&](unsigned sr, Rows rows, RowPtr irow, RowPtr orow, std::size_t ioff, std::size_t ooff) {
        for (unsigned y = 0; y < rows.rows; ++y)
            for (unsigned j = 0; j < bw; ++j) {
                const unsigned a0 = c0 + j;
                const std::size_t io = ioff + rows.in_pitch * y;
                // Column cc of the tail: its source, the column after the last one repeating that one.
                const auto column = [&](unsigned cc) -> cr::Column {
                    unsigned x = a0 + cc * bw;
                    const bool taken = cc < width || (tail == Tail::mapped && sr + y * bh < row_end && x < col_end);
                    if (!taken) {
                        if (tail != Tail::repeat || width == 0) return {nullptr, 0};
                        x = a0 + (width - 1) * bw;
                    }
                    return {reinterpret_cast<const std::uint32_t *>(
                                static_cast<const std::uint8_t *>(irow[(x / 4) * in_db]) + io) +
                                32 * ((x % 4) / 2),
                            x % 2};
                };
                for (unsigned c = 2 * pairs; c < end; c += 2) {
                    auto *dst =
                        static_cast<std::uint8_t *>(orow[std::uint64_t{j} * gs + (c / 4) * o_db]) + ooff + 256 * y;
                    cr::pair_from_columns(reinterpret_cast<std::uint32_t *>(dst) + 32 * ((c / 2) % 2), column(c),
                                          column(c + 1));
                }
            }
    });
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
