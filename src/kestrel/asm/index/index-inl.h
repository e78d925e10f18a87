// Per-target bodies of the non-zero position scans and the one-hot fill and scatter; included only by the
// kernel dispatch, once per target.
// A whole vector of elements is compared with the zero point at once and its lanes' predicate bits taken
// out as one word; each set bit, lowest first, is the next position, so that a run of zeros costs one
// compare per vector and a non-zero one step. The elements after the last whole vector take the lane loop.

#if defined(KXN_ASM_INDEX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_INDEX_INL_H_
#undef KXN_ASM_INDEX_INL_H_
#else
#define KXN_ASM_INDEX_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "index/index.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::index::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Positions of the elements whose bits under mask differ from zero, at most max_out of them, ascending.
template <typename C>
HWY_INLINE std::size_t masked_positions(std::uint32_t *HWY_RESTRICT lin, std::size_t max_out, const C *HWY_RESTRICT in,
                                        std::size_t n, C zero, C mask) {
    const hn::ScalableTag<C> d;
    static_assert(hn::MaxLanes(d) <= 64, "one word of predicate bits per vector");
    const std::size_t lanes = hn::Lanes(d);
    const auto vz = hn::Set(d, zero), vm = hn::Set(d, mask);
    std::size_t found = 0, base = 0;
    for (; base + lanes <= n && found < max_out; base += lanes) {
        const auto nz = hn::Ne(hn::And(hn::LoadU(d, in + base), vm), vz);
        std::uint8_t packed[8] = {};
        hn::StoreMaskBits(d, nz, packed);
        std::uint64_t bits;
        std::memcpy(&bits, packed, 8);
        for (; bits != 0 && found < max_out; bits &= bits - 1)
            lin[found++] = static_cast<std::uint32_t>(base + static_cast<std::size_t>(__builtin_ctzll(bits)));
    }
    for (; base < n && found < max_out; ++base)
        if ((in[base] & mask) != zero) lin[found++] = static_cast<std::uint32_t>(base);
    return found;
}

inline std::size_t nonzero_positions_u8_body(std::uint32_t *lin, std::size_t max_out, const std::uint8_t *in,
                                             std::size_t n, std::uint8_t zero) {
    return masked_positions<std::uint8_t>(lin, max_out, in, n, zero, 0xFF);
}
inline std::size_t nonzero_positions_u16_body(std::uint32_t *lin, std::size_t max_out, const std::uint16_t *in,
                                              std::size_t n, std::uint16_t zero) {
    return masked_positions<std::uint16_t>(lin, max_out, in, n, zero, 0xFFFF);
}
// fp16: -0 is zero, every NaN is not.
inline std::size_t nonzero_positions_f16_body(std::uint32_t *lin, std::size_t max_out, const std::uint16_t *in,
                                              std::size_t n) {
    return masked_positions<std::uint16_t>(lin, max_out, in, n, 0, 0x7FFF);
}

// A run of one value: whole vectors, and a last vector laid over the run's end where the run fills one
// (the lanes it rewrites get the same value), element stores for a run shorter than a vector.
inline void onehot_fill_u16_body(std::uint16_t *HWY_RESTRICT out, std::uint64_t count, std::uint16_t value) {
#if HWY_TARGET == HWY_SCALAR
    // The compiler's own vectors of the baseline beat one-lane ones.
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = value;
#else
    const hn::ScalableTag<std::uint16_t> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto v = hn::Set(d, value);
    std::uint64_t i = 0;
    for (; i + 4 * lanes <= count; i += 4 * lanes) {
        hn::StoreU(v, d, out + i);
        hn::StoreU(v, d, out + i + lanes);
        hn::StoreU(v, d, out + i + 2 * lanes);
        hn::StoreU(v, d, out + i + 3 * lanes);
    }
    for (; i + lanes <= count; i += lanes)
        hn::StoreU(v, d, out + i);
    if (i < count && count >= lanes) {
        hn::StoreU(v, d, out + count - lanes);
        return;
    }
    for (; i < count; ++i)
        out[i] = value;
#endif
}

// The one-hot places of a vector of positions at a time in 32-bit lanes, where the largest place a class
// below the depth can reach stays below 2^31: position p's quotient and remainder by inner are running
// counters (the remainders step by the vector's width and give back inner while they reach it), a lane
// whose class lies outside the depth or whose place lies at or past the output is dropped (its store goes to a
// sink), and the lanes store in order. Larger outputs take the same steps one position at a time in 64 bits.
inline void onehot_scatter_u16_body(std::uint16_t *HWY_RESTRICT out, std::uint64_t out_elems,
                                    const std::int32_t *HWY_RESTRICT idx, std::uint64_t n, const onehot_geom &g,
                                    std::uint16_t value) {
    const std::uint64_t inner = g.p == 3 ? 1 : g.inner, depth = g.depth, block = depth * inner;
    if (n == 0 || inner == 0) return;
    if (inner == 1) {
        // The class at the last position: place pos x depth + c, quicker a position at a time (measured) than
        // as vectors of places stored lane by lane.
        for (std::uint64_t pos = 0; pos < n; ++pos) {
            const std::uint64_t c = static_cast<std::uint32_t>(idx[pos]), at = pos * depth + c;
            if (c < depth && at < out_elems) out[at] = value;
        }
        return;
    }
#if HWY_TARGET == HWY_SCALAR
    // One lane at a time, the counters cost more than they save: each position on its own.
    for (std::uint64_t pos = 0; pos < n; ++pos) {
        const std::uint64_t c = static_cast<std::uint32_t>(idx[pos]);
        if (c >= depth) continue;
        const std::uint64_t at = pos / inner * block + c * inner + pos % inner;
        if (at < out_elems) out[at] = value;
    }
#else
    // Every place lies below reach; the counters below stay under 2^31 with it.
    std::uint64_t reach = 0;
    const bool narrow = !__builtin_mul_overflow((n - 1) / inner + 1, block, &reach) && reach < (std::uint64_t{1} << 31);
    const hn::ScalableTag<std::uint32_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const std::size_t lanes = hn::Lanes(d);
    std::uint64_t base = 0;
    std::uint16_t sink = 0;
    if (narrow && depth != 0) {
        const auto vdepth = hn::Set(d, static_cast<std::uint32_t>(depth));
        const auto vinner = hn::Set(d, static_cast<std::uint32_t>(inner));
        const auto vblock = hn::Set(d, static_cast<std::uint32_t>(block));
        const auto vlimit = hn::Set(d, static_cast<std::uint32_t>(out_elems < reach ? out_elems : reach));
        const auto step = hn::Set(d, static_cast<std::uint32_t>(lanes));
        // Lane l of the first vector: position l, as quotient and remainder by inner.
        auto q = hn::Zero(d), r = hn::Iota(d, 0);
        const auto settle = [&] {
            for (auto over = hn::Not(hn::Lt(r, vinner)); !hn::AllFalse(d, over); over = hn::Not(hn::Lt(r, vinner))) {
                r = hn::IfThenElse(over, hn::Sub(r, vinner), r);
                q = hn::IfThenElse(over, hn::Add(q, hn::Set(d, 1u)), q);
            }
        };
        settle();
        for (; base + lanes <= n; base += lanes) {
            const auto c = hn::BitCast(d, hn::LoadU(di, idx + base));
            const auto at = hn::Add(hn::Add(hn::Mul(q, vblock), hn::Mul(c, vinner)), r);
            const auto keep = hn::And(hn::Lt(c, vdepth), hn::Lt(at, vlimit));
            // Every lane stores, a dropped one into a sink: a fixed count of stores and no branch on the data.
            alignas(64) std::uint32_t place[hn::MaxLanes(d)], kept[hn::MaxLanes(d)];
            hn::Store(at, d, place);
            hn::Store(hn::VecFromMask(d, keep), d, kept);
            for (std::size_t j = 0; j < lanes; ++j)
                *(kept[j] != 0 ? out + place[j] : &sink) = value;
            r = hn::Add(r, step);
            settle();
        }
    }
    for (std::uint64_t pos = base; pos < n; ++pos) {
        const std::uint64_t c = static_cast<std::uint32_t>(idx[pos]);
        if (c >= depth) continue;
        const std::uint64_t at = pos / inner * block + c * inner + pos % inner;
        if (at < out_elems) out[at] = value;
    }
#endif
}

} // namespace kxn::index::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
