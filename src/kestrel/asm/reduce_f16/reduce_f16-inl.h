// Per-target bodies of the fp16 crouton reductions; included only by the kernel dispatch, once per target.
// The 64 lanes of an output vector's accumulator stay in vector registers while the walk adds input vectors
// to them: sums widen eight or sixteen halves at a time to single precision, minimum and maximum keep the
// halves' order keys as 16-bit integers. Lanes that only some vectors feed (a lone last column, a depth
// tail) go through memory one by one. A reduction over width alone walks a block row's outputs together
// instead, a few block columns at a time, each accumulator in registers while it takes a row of them. Each
// lane sees the same operations in the same order as on the static fallback (minimum and maximum, being
// order-free, the same set of operands), so the codes agree on every target.

#if defined(KXN_ASM_F16REDUCE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16REDUCE_INL_H_
#undef KXN_ASM_F16REDUCE_INL_H_
#else
#define KXN_ASM_F16REDUCE_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "hwy/highway.h"
#include "reduce_f16/reduce_f16_walk.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16reduce::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace walk = kxn::f16reduce_walk;

#if HWY_TARGET == HWY_SCALAR
// 64 lanes in memory, one lane at a time.
template <class Op> struct ScalarLanes {
    using Acc = typename Op::Acc;
    Op op;
    Acc lane[64];
    HWY_INLINE void reset() { std::fill(lane, lane + 64, op.identity()); }
    HWY_INLINE void add_all(const std::uint16_t *v) {
        for (unsigned i = 0; i < 64; ++i)
            lane[i] = op.combine(lane[i], op.load(v[i]));
    }
    HWY_INLINE void add_some(const std::uint16_t *v, unsigned n, unsigned step) {
        for (unsigned i = 0; i < n; i += step)
            lane[i] = op.combine(lane[i], op.load(v[i]));
    }
    HWY_INLINE void add_even(const std::uint16_t *v) { add_some(v, 64, 2); }
    HWY_INLINE void spill(Acc *out) const { std::copy(lane, lane + 64, out); }
};

#else
struct SumLanes {
    using D = hn::ScalableTag<float>;
    static constexpr std::size_t N = hn::MaxLanes(D());
    static_assert(64 % N == 0);
    walk::Sum op;
    hn::Vec<D> acc[64 / N];

    HWY_INLINE void reset() {
        for (auto &a : acc)
            a = hn::Zero(D());
    }
    HWY_INLINE void add_all(const std::uint16_t *v) {
        const D d;
        const hn::Rebind<hwy::float16_t, D> dh;
        const auto *h = reinterpret_cast<const hwy::float16_t *>(v);
        for (std::size_t j = 0; j < 64 / N; ++j)
            acc[j] = hn::Add(acc[j], hn::PromoteTo(d, hn::LoadU(dh, h + j * N)));
    }
    HWY_INLINE void add_some(const std::uint16_t *v, unsigned n, unsigned step) {
        float lane[64];
        spill(lane);
        for (unsigned i = 0; i < n; i += step)
            lane[i] = op.combine(lane[i], op.load(v[i]));
        for (std::size_t j = 0; j < 64 / N; ++j)
            acc[j] = hn::LoadU(D(), lane + j * N);
    }
    HWY_INLINE void add_even(const std::uint16_t *v) { add_some(v, 64, 2); }
    HWY_INLINE void spill(float *out) const {
        for (std::size_t j = 0; j < 64 / N; ++j)
            hn::StoreU(acc[j], D(), out + j * N);
    }
};

// The accumulator holds order keys: the sign-magnitude codes turned into an unsigned order (-0 below +0),
// rotated so that the NaNs of both signs sit beyond the far end of the search (below every number for the
// maximum, above for the minimum). The accumulator starts at a number, so a NaN input never wins and a
// lane's step is a plain unsigned maximum or minimum; equal keys are equal codes.
template <bool Max> struct MinMaxLanes {
    using D = hn::ScalableTag<std::uint16_t>;
    using DI = hn::RebindToSigned<D>;
    static constexpr std::size_t N = hn::MaxLanes(D());
    static_assert(64 % N == 0);
    // The unsigned order puts -NaN..-inf..-0 at 0x0000..0x03FF..0x7FFF and +0..+inf..+NaN at
    // 0x8000..0xFC00..0xFFFF; the maximum moves +NaN to the bottom, the minimum -NaN to the top.
    static constexpr std::uint16_t kTurn = Max ? 0xFC01 : 0x03FF;
    [[no_unique_address]] walk::MinMax<Max> op;
    hn::Vec<D> acc[64 / N];

    HWY_INLINE static hn::Vec<D> key(hn::Vec<D> h) {
        const D d;
        const auto sign = hn::BitCast(d, hn::ShiftRight<15>(hn::BitCast(DI(), h)));
        return hn::Sub(hn::Xor(h, hn::Or(sign, hn::Set(d, 0x8000))), hn::Set(d, kTurn));
    }
    HWY_INLINE static hn::Vec<D> code(hn::Vec<D> k) {
        const D d;
        const auto u = hn::Add(k, hn::Set(d, kTurn));
        const auto neg = hn::BitCast(d, hn::ShiftRight<15>(hn::BitCast(DI(), hn::Not(u))));
        return hn::Xor(u, hn::Or(neg, hn::Set(d, 0x8000)));
    }
    HWY_INLINE void reset() {
        for (auto &a : acc)
            a = key(hn::Set(D(), op.identity()));
    }
    HWY_INLINE void add_all(const std::uint16_t *v) {
        for (std::size_t j = 0; j < 64 / N; ++j) {
            const auto k = key(hn::LoadU(D(), v + j * N));
            acc[j] = Max ? hn::Max(acc[j], k) : hn::Min(acc[j], k);
        }
    }
    HWY_INLINE void add_some(const std::uint16_t *v, unsigned n, unsigned step_) {
        std::uint16_t lane[64];
        spill(lane);
        for (unsigned i = 0; i < n; i += step_)
            lane[i] = op.combine(lane[i], op.load(v[i]));
        for (std::size_t j = 0; j < 64 / N; ++j)
            acc[j] = key(hn::LoadU(D(), lane + j * N));
    }
    HWY_INLINE void spill(std::uint16_t *out) const {
        for (std::size_t j = 0; j < 64 / N; ++j)
            hn::StoreU(code(acc[j]), D(), out + j * N);
    }
};

// The width walk's minimum and maximum, two steps a vector: the halves' codes compared as signed and as
// unsigned integers. Among codes with the sign clear the signed order is the value order and puts them above
// every code with the sign set; among codes with the sign set the unsigned order is the magnitude order. So
// the maximum is the signed maximum when that has the sign clear and otherwise the unsigned minimum (the
// smallest magnitude); the minimum is the unsigned maximum when that has the sign set (the largest
// magnitude) and otherwise the unsigned minimum. -0 orders below +0. The start values are numbers and NaNs
// lie beyond the infinities in both orders, so a NaN of the losing sign never wins, and one of the winning
// sign shows in the end (a signed maximum above +infinity, an unsigned maximum above -infinity): that output
// is then computed again by the output-by-output walk.
template <bool Max> struct MinMaxWidthLanes {
    using D = hn::ScalableTag<std::uint16_t>;
    using DI = hn::RebindToSigned<D>;
    using DW = hn::RepartitionToWide<D>;
    static constexpr std::size_t N = hn::MaxLanes(D());
    static_assert(64 % N == 0);
    [[no_unique_address]] walk::MinMax<Max> op;
    hn::Vec<D> far[64 / N], near[64 / N];

    HWY_INLINE static hn::Vec<D> far_step(hn::Vec<D> a, hn::Vec<D> x) {
        if constexpr (Max)
            return hn::BitCast(D(), hn::Max(hn::BitCast(DI(), a), hn::BitCast(DI(), x)));
        else
            return hn::Max(a, x);
    }
    HWY_INLINE void reset() {
        for (std::size_t j = 0; j < 64 / N; ++j)
            far[j] = near[j] = hn::Set(D(), op.identity());
    }
    HWY_INLINE void add_all(const std::uint16_t *v) {
        for (std::size_t j = 0; j < 64 / N; ++j) {
            const auto x = hn::LoadU(D(), v + j * N);
            far[j] = far_step(far[j], x);
            near[j] = hn::Min(near[j], x);
        }
    }
    // The even lanes (a lone last column); the others take the start value, which changes nothing.
    HWY_INLINE void add_even(const std::uint16_t *v) {
        const auto even = hn::BitCast(D(), hn::Set(DW(), 0xFFFFu));
        const auto id = hn::Set(D(), op.identity());
        for (std::size_t j = 0; j < 64 / N; ++j) {
            const auto x = hn::Or(hn::And(even, hn::LoadU(D(), v + j * N)), hn::AndNot(even, id));
            far[j] = far_step(far[j], x);
            near[j] = hn::Min(near[j], x);
        }
    }
    // Width reduced: each channel's two columns (lanes 2c and 2c + 1) folded into lane 2c, the odd lanes
    // given the start value; false, with nothing stored, when a NaN of the winning sign reached a result.
    HWY_INLINE bool store_width(std::uint16_t *dst) const {
        const D d;
        const DI di;
        const auto even = hn::BitCast(d, hn::Set(DW(), 0xFFFFu));
        const auto id = hn::Set(d, op.identity());
        hn::Vec<D> res[64 / N];
        auto nan = hn::Zero(d);
        // The odd lanes fold garbage: they are kept out of the NaN test and given the start value at the end.
        for (std::size_t j = 0; j < 64 / N; ++j) {
            const auto odd = [&](hn::Vec<D> v) { return hn::BitCast(d, hn::ShiftRight<16>(hn::BitCast(DW(), v))); };
            const auto f = far_step(far[j], odd(far[j]));
            const auto n = hn::Min(near[j], odd(near[j]));
            const auto fs = hn::BitCast(di, f);
            const auto sign = hn::Lt(fs, hn::Zero(di));
            const auto bad = Max ? hn::Gt(fs, hn::Set(di, 0x7C00))
                                 : hn::And(sign, hn::Gt(fs, hn::Set(di, static_cast<std::int16_t>(0xFC00))));
            nan = hn::Or(nan, hn::And(even, hn::BitCast(d, hn::VecFromMask(di, bad))));
            const auto v =
                Max ? hn::IfThenElse(hn::RebindMask(d, sign), n, f) : hn::IfThenElse(hn::RebindMask(d, sign), f, n);
            res[j] = hn::IfThenElse(hn::MaskFromVec(even), v, id);
        }
        if (!hn::AllTrue(d, hn::Eq(nan, hn::Zero(d)))) return false;
        for (std::size_t j = 0; j < 64 / N; ++j)
            hn::StoreU(res[j], d, dst + j * N);
        return true;
    }
};
#endif

// The accumulated 64 lanes of one output vector end the same way whatever held them: width reduced adds the
// odd column's lanes to the even column's, depth reduced folds each accumulator that carries data, and the
// stored vector's other lanes get the padding value.
template <class Op, class Lanes>
HWY_INLINE void finish(const Op &op, const Lanes &lanes, bool rw, bool rd, std::uint16_t *dst) {
    using Acc = typename Op::Acc;
    Acc lane[64];
    lanes.spill(lane);
    Acc acc[2][32];
    for (unsigned c = 0; c < 32; ++c) {
        acc[0][c] = lane[2 * c];
        acc[1][c] = lane[2 * c + 1];
    }
    std::uint16_t row[64];
    std::fill(row, row + 64, op.pad());
    if (rw)
        for (unsigned c = 0; c < 32; ++c)
            acc[0][c] = op.combine(acc[1][c], acc[0][c]);
    if (rd) {
        row[0] = op.out(op.fold(acc[0]));
        if (!rw) row[1] = op.out(op.fold(acc[1]));
    } else {
        for (unsigned c = 0; c < 32; ++c) {
            row[2 * c] = op.out(acc[0][c]);
            if (!rw) row[2 * c + 1] = op.out(acc[1][c]);
        }
    }
    std::copy(row, row + 64, dst);
}

// Accumulators that end exactly whatever they saw: the common end.
template <class Op, class Lanes> HWY_INLINE bool finish_width(const Op &op, const Lanes &lanes, std::uint16_t *dst) {
    finish(op, lanes, true, false, dst);
    return true;
}

#if HWY_TARGET != HWY_SCALAR
template <bool Max>
HWY_INLINE bool finish_width(const walk::MinMax<Max> &, const MinMaxWidthLanes<Max> &lanes, std::uint16_t *dst) {
    return lanes.store_width(dst);
}
#endif

// One output vector: the walk visits its input vectors in the stated order and hands them to a lane
// accumulator, which adds whole vectors or some of their lanes.
struct Walk {
    const kxn::CroutonView *out, *in;
    std::uint32_t batches, out_batch_blocks, in_batch_blocks, mask;
};
template <class Op, class Lanes>
HWY_INLINE void one_output(const Op &op, Lanes &lanes, const Walk &g, unsigned ob, unsigned oh, unsigned opr,
                           unsigned ok) {
    using walk::pair_at;
    const kxn::CroutonView *in = g.in;
    const bool rb = g.mask & 8, rh = g.mask & 4, rw = g.mask & 2, rd = g.mask & 1;
    const unsigned B = g.batches, H = in->height, W = in->width, D = in->depth;
    const unsigned full = W / 2, DB = (D + 31) / 32;
    // Lanes interleaved as the vectors hold them (channel c of column j at 2c + j), so that a whole vector
    // adds lane by lane.
    lanes.reset();
    const auto add = [&](const std::uint16_t *v, unsigned k, bool both) {
        const unsigned n = 2 * (rd ? std::min(32u, D - k * 32) : 32u);
        if (both && n == 64)
            lanes.add_all(v);
        else
            lanes.add_some(v, n, both ? 1 : 2);
    };
    for (unsigned b = rb ? 0 : ob; b < (rb ? B : ob + 1); ++b)
        for (unsigned h = rh ? 0 : oh; h < (rh ? H : oh + 1); ++h) {
            const std::uint64_t base = std::uint64_t(b) * g.in_batch_blocks;
            if (rw) {
                for (unsigned p = 0; p <= full; ++p) {
                    if (p == full && W % 2 == 0) break;
                    for (unsigned k = rd ? 0 : ok; k < (rd ? DB : ok + 1); ++k)
                        add(pair_at(in, base, h, p, k), k, p < full);
                }
            } else {
                for (unsigned k = rd ? 0 : ok; k < (rd ? DB : ok + 1); ++k)
                    add(pair_at(in, base, h, opr, k), k, true);
            }
        }
    finish(op, lanes, rw, rd,
           const_cast<std::uint16_t *>(pair_at(g.out, std::uint64_t(rb ? 0 : ob) * g.out_batch_blocks, rh ? 0 : oh,
                                               rw ? 0 : opr, rd ? 0 : ok)));
}

// Width reduced with height and depth kept: every output vector's inputs are the column pairs of one row and
// depth chunk, which lie 128 bytes apart inside a block and a block column apart between blocks. The walk
// takes a block row up to kChunks depth chunks at a time and their block columns in groups of up to kGroup:
// for each chunk and row it brings that output's accumulator (`Bank`) into registers, adds the row's 256
// bytes of every block of the group and puts it back. A sum's accumulator still sees its pairs in column
// order (batch by batch, the lone last column last), so its lanes see the same operations in the same order
// as the output-by-output walk; a minimum or maximum does not depend on the order. The group bounds both
// costs of such a walk: an accumulator's trip through L1 is paid once a group rather than once a block (a
// load and a store of each accumulator for every 256 bytes read cost twice the input's own loads), and the
// group's blocks, read row by row, a stream each, are few enough to share the L1 sets that blocks a block
// column apart fall into (a whole block row of them evicts its own next rows). An accumulator that cannot end
// exactly (finish_width answers false) has its output computed again by the output-by-output walk.
template <class Op, class Bank, class Lanes>
HWY_INLINE void crouton_width(const Op &op, const Bank &proto, Lanes &lanes, const Walk &g) {
    constexpr unsigned kGroup = 7, kChunks = 4;
    const kxn::CroutonView *in = g.in;
    const bool rb = g.mask & 8;
    const unsigned B = g.batches, H = in->height, W = in->width, D = in->depth;
    const unsigned full = W / 2, pairs = (W + 1) / 2, DB = (D + 31) / 32;
    // Blocks whose two pairs are both full, cut into groups of nearly equal size, and whether a block column
    // with a lone or a single full pair follows them.
    const unsigned whole = full / 2, tail = (pairs + 1) / 2 - whole;
    const unsigned groups = (whole + kGroup - 1) / kGroup, group = groups == 0 ? 0 : (whole + groups - 1) / groups;
    const std::size_t step = in->depth_blocks;
    // The accumulators start in registers on their first visit, so the bank is neither filled nor reset in
    // memory: of the lanes only the rule is copied in.
    Bank bank[kChunks * 8];
    for (Bank &l : bank)
        l.op = proto.op;
    for (unsigned ob = 0; ob < (rb ? 1u : B); ++ob)
        for (unsigned hb = 0; hb < (H + 7) / 8; ++hb) {
            const unsigned rows = std::min(8u, H - hb * 8);
            for (unsigned kg = 0; kg < DB; kg += kChunks) {
                const unsigned kn = std::min(kChunks, DB - kg);
                if (whole == 0)
                    for (unsigned i = 0; i < kn * 8; ++i)
                        bank[i].reset();
                for (unsigned b = rb ? 0 : ob; b < (rb ? B : ob + 1); ++b) {
                    const void *const *col =
                        in->blocktab + std::uint64_t(b) * g.in_batch_blocks + std::uint64_t(hb) * in->row_blocks + kg;
                    for (unsigned p0 = 0; p0 < whole; p0 += group) {
                        const unsigned p1 = std::min(whole, p0 + group);
                        for (unsigned j = 0; j < kn; ++j)
                            for (unsigned r = 0; r < rows; ++r) {
                                Bank l = bank[j * 8 + r];
                                if (p0 == 0 && b == (rb ? 0 : ob)) l.reset();
                                for (unsigned pb = p0; pb < p1; ++pb) {
                                    const auto *row = static_cast<const std::uint16_t *>(col[pb * step + j]) +
                                                      r * kxn::crouton_row_pitch(2);
                                    l.add_all(row);
                                    l.add_all(row + 64);
                                }
                                bank[j * 8 + r] = l;
                            }
                    }
                    if (tail != 0)
                        for (unsigned j = 0; j < kn; ++j)
                            for (unsigned r = 0; r < rows; ++r) {
                                const auto *row = static_cast<const std::uint16_t *>(col[whole * step + j]) +
                                                  r * kxn::crouton_row_pitch(2);
                                for (unsigned q = 0; q < 2; ++q) {
                                    const unsigned p = 2 * whole + q;
                                    if (p < full)
                                        bank[j * 8 + r].add_all(row + 64 * q);
                                    else if (p < pairs)
                                        bank[j * 8 + r].add_even(row + 64 * q);
                                }
                            }
                }
                for (unsigned j = 0; j < kn; ++j)
                    for (unsigned r = 0; r < rows; ++r) {
                        auto *dst = const_cast<std::uint16_t *>(
                            walk::pair_at(g.out, std::uint64_t(ob) * g.out_batch_blocks, hb * 8 + r, 0, kg + j));
                        if (!finish_width(op, bank[j * 8 + r], dst))
                            one_output(op, lanes, g, ob, hb * 8 + r, 0, kg + j);
                    }
            }
        }
}

template <class Op, class Lanes, class Bank>
HWY_INLINE void crouton(const Op &op, Lanes &lanes, const Bank &bank, const Walk &g) {
    const bool rb = g.mask & 8, rh = g.mask & 4, rw = g.mask & 2, rd = g.mask & 1;
    if (rw && !rh && !rd) return crouton_width(op, bank, lanes, g);
    const unsigned B = g.batches, H = g.in->height, W = g.in->width, D = g.in->depth;
    for (unsigned ob = 0; ob < (rb ? 1u : B); ++ob)
        for (unsigned oh = 0; oh < (rh ? 1u : H); ++oh)
            for (unsigned opr = 0; opr < (rw ? 1u : (W + 1) / 2); ++opr)
                for (unsigned ok = 0; ok < (rd ? 1u : (D + 31) / 32); ++ok)
                    one_output(op, lanes, g, ob, oh, opr, ok);
}

inline void sum_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                        std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask,
                        float scale) {
    const walk::Sum op{scale};
#if HWY_TARGET == HWY_SCALAR
    ScalarLanes<walk::Sum> lanes{op, {}};
#else
    SumLanes lanes{op, {}};
#endif
    crouton(op, lanes, lanes, Walk{out, in, batches, out_batch_blocks, in_batch_blocks, mask});
}

template <bool Max>
void minmax_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                    std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask) {
    const walk::MinMax<Max> op{};
    const Walk g{out, in, batches, out_batch_blocks, in_batch_blocks, mask};
#if HWY_TARGET == HWY_SCALAR
    ScalarLanes<walk::MinMax<Max>> lanes{op, {}};
    crouton(op, lanes, lanes, g);
#else
    MinMaxLanes<Max> lanes{op, {}};
    crouton(op, lanes, MinMaxWidthLanes<Max>{op, {}, {}}, g);
#endif
}
inline void min_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                        std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask) {
    minmax_crouton<false>(out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}
inline void max_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                        std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask) {
    minmax_crouton<true>(out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}

} // namespace kxn::f16reduce::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
