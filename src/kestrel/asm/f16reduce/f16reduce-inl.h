// Per-target bodies of the fp16 crouton reductions; included only by the kernel dispatch, once per target.
// The 64 lanes of an output vector's accumulator stay in vector registers while the walk adds input vectors
// to them: sums widen eight or sixteen halves at a time to single precision, minimum and maximum keep the
// halves' order keys as 16-bit integers. Lanes that only some vectors feed (a lone last column, a depth
// tail) go through memory one by one. Each lane sees the same operations in the same order as on the
// static fallback, so the codes agree on every target.

#if defined(KXN_ASM_F16REDUCE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16REDUCE_INL_H_
#undef KXN_ASM_F16REDUCE_INL_H_
#else
#define KXN_ASM_F16REDUCE_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "f16reduce/f16reduce_walk.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16reduce::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace walk = kxn::f16reduce_walk;

// The walk visits the input vectors of each output vector in the stated order and hands them to a lane
// accumulator, which adds whole vectors or some of their lanes; the accumulated 64 lanes then end the same
// way whatever held them.
template <class Op, class Lanes>
HWY_INLINE void crouton(const Op &op, Lanes &lanes, const kxn::CroutonView *out, const kxn::CroutonView *in,
                        std::uint32_t batches, std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks,
                        std::uint32_t mask) {
    using Acc = typename Op::Acc;
    using walk::pair_at;
    const bool rb = mask & 8, rh = mask & 4, rw = mask & 2, rd = mask & 1;
    const unsigned B = batches, H = in->height, W = in->width, D = in->depth;
    const unsigned pairs = (W + 1) / 2, full = W / 2, DB = (D + 31) / 32;
    for (unsigned ob = 0; ob < (rb ? 1u : B); ++ob)
        for (unsigned oh = 0; oh < (rh ? 1u : H); ++oh)
            for (unsigned opr = 0; opr < (rw ? 1u : pairs); ++opr)
                for (unsigned ok = 0; ok < (rd ? 1u : DB); ++ok) {
                    // Lanes interleaved as the vectors hold them (channel c of column j at 2c + j), so that a
                    // whole vector adds lane by lane.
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
                            const std::uint64_t base = std::uint64_t(b) * in_batch_blocks;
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
                    auto *dst = const_cast<std::uint16_t *>(pair_at(out, std::uint64_t(rb ? 0 : ob) * out_batch_blocks,
                                                                    rh ? 0 : oh, rw ? 0 : opr, rd ? 0 : ok));
                    std::copy(row, row + 64, dst);
                }
}

#if HWY_TARGET == HWY_SCALAR
// 64 lanes in memory, one lane at a time.
template <class Op> struct ScalarLanes {
    using Acc = typename Op::Acc;
    const Op &op;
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
    HWY_INLINE void spill(Acc *out) const { std::copy(lane, lane + 64, out); }
};

#else
struct SumLanes {
    using D = hn::ScalableTag<float>;
    static constexpr std::size_t N = hn::MaxLanes(D());
    static_assert(64 % N == 0);
    const walk::Sum &op;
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
    HWY_INLINE void spill(float *out) const {
        for (std::size_t j = 0; j < 64 / N; ++j)
            hn::StoreU(acc[j], D(), out + j * N);
    }
};

// The accumulator holds order keys: the sign-magnitude codes turned into a two's-complement order (-0 below
// +0; the turn is its own inverse). It starts at a finite value and a NaN input leaves it as it is, so it
// never holds a NaN and a lane's step is a signed maximum or minimum unless the input is a NaN; equal keys
// are equal codes.
template <bool Max> struct MinMaxLanes {
    using D = hn::ScalableTag<std::int16_t>;
    static constexpr std::size_t N = hn::MaxLanes(D());
    static_assert(64 % N == 0);
    const walk::MinMax<Max> &op;
    hn::Vec<D> acc[64 / N];

    HWY_INLINE static hn::Vec<D> key(hn::Vec<D> h) {
        return hn::Xor(h, hn::And(hn::ShiftRight<15>(h), hn::Set(D(), 0x7FFF)));
    }
    HWY_INLINE static hn::Vec<D> step(hn::Vec<D> a, hn::Vec<D> x) {
        const auto nan = hn::Gt(hn::And(x, hn::Set(D(), 0x7FFF)), hn::Set(D(), 0x7C00));
        const auto kx = key(x);
        return hn::IfThenElse(nan, a, Max ? hn::Max(a, kx) : hn::Min(a, kx));
    }
    HWY_INLINE void reset() {
        for (auto &a : acc)
            a = key(hn::Set(D(), static_cast<std::int16_t>(op.identity())));
    }
    HWY_INLINE void add_all(const std::uint16_t *v) {
        const auto *s = reinterpret_cast<const std::int16_t *>(v);
        for (std::size_t j = 0; j < 64 / N; ++j)
            acc[j] = step(acc[j], hn::LoadU(D(), s + j * N));
    }
    HWY_INLINE void add_some(const std::uint16_t *v, unsigned n, unsigned step_) {
        std::uint16_t lane[64];
        spill(lane);
        for (unsigned i = 0; i < n; i += step_)
            lane[i] = op.combine(lane[i], op.load(v[i]));
        for (std::size_t j = 0; j < 64 / N; ++j)
            acc[j] = key(hn::LoadU(D(), reinterpret_cast<const std::int16_t *>(lane) + j * N));
    }
    HWY_INLINE void spill(std::uint16_t *out) const {
        for (std::size_t j = 0; j < 64 / N; ++j)
            hn::StoreU(key(acc[j]), D(), reinterpret_cast<std::int16_t *>(out) + j * N);
    }
};
#endif

inline void sum_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                        std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask,
                        float scale) {
    const walk::Sum op{scale};
#if HWY_TARGET == HWY_SCALAR
    ScalarLanes<walk::Sum> lanes{op, {}};
#else
    SumLanes lanes{op, {}};
#endif
    crouton(op, lanes, out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}

template <bool Max>
void minmax_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                    std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask) {
    const walk::MinMax<Max> op{};
#if HWY_TARGET == HWY_SCALAR
    ScalarLanes<walk::MinMax<Max>> lanes{op, {}};
#else
    MinMaxLanes<Max> lanes{op, {}};
#endif
    crouton(op, lanes, out, in, batches, out_batch_blocks, in_batch_blocks, mask);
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
