// The scatter kernels' fast forms as plain loops built once per dispatch target (the tuple offsets are Highway
// bodies, in scatter-inl.h): the copies and scatters go lane by lane, bounded by the output.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "kxn/float16.h"
#include "scatter/scatter.h"

#undef HWY_TARGET_INCLUDE
// Writes updates into an output tensor, at given offsets or at index positions, and does the
// fixed-point arithmetic around those writes. foreach_target includes this path again for the
// dispatch targets, so the loops between the Highway namespace macros are built per target and the
// HWY_ONCE parts a single time. The scatter-elements kernels pass a visitor to walk_targets, which
// hands back groups of up to 64 targets with out_elems standing for no target. The slice and
// halfword kernels take one offset per lane instead. make_mult15 yields the multiplier form that
// requant15 applies.
#define HWY_TARGET_INCLUDE "scatter/scatter_kernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::scatter {

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

// A slice is copied whole or not at all. Lane j reads its update at j * slice_step whether or not
// earlier lanes were skipped.
void scatternd_slice_copy(unsigned char *out, std::size_t out_bytes, const std::int32_t *offsets, std::uint32_t lanes,
                          const unsigned char *updates, std::size_t slice_step, std::size_t slice_bytes,
                          std::size_t elem_bytes) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        if (offsets[j] < 0) continue;
        const std::size_t at = static_cast<std::size_t>(offsets[j]) * elem_bytes;
        // Subtracting from out_bytes, once at is known not to exceed it, avoids a sum that could
        // wrap. With 100 output bytes and 16-byte slices, at = 84 still fits and at = 88 is
        // skipped.
        if (at > out_bytes || slice_bytes > out_bytes - at) continue;
        std::memcpy(out + at, updates + j * slice_step, slice_bytes);
    }
}

void scatternd_halfword_scatter(std::uint16_t *out, std::size_t out_elems, const std::int32_t *offsets,
                                std::uint32_t lanes, const std::uint16_t *updates) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        // The unsigned cast folds the sign test into the bound: -1 becomes 4294967295, and every
        // negative offset becomes at least 2^31, which fails the compare for outputs of up to 2^31
        // elements.
        const std::uint32_t o = static_cast<std::uint32_t>(offsets[j]);
        if (o < out_elems) out[o] = updates[j];
    }
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

mult15 make_mult15(float m) {
    // Adding half of the lowest kept fraction bit rounds the mantissa, and a carry runs on into
    // the exponent by itself: 0x3FFFFFFF, just below 2, becomes 0x400000FF, which reads as exactly
    // 2. The exponent must therefore be taken from g, not from m.
    const std::uint32_t g = std::bit_cast<std::uint32_t>(m) + 0x100u;
    const std::int32_t e = static_cast<std::int32_t>((g >> 23) & 0xFF);
    mult15 r;
    r.mant = 0x4000u | ((g >> 9) & 0x3FFFu);
    // The mantissa over 2^15 lies in [0.5, 1), so exponent 126 needs no shift. Ratio 1 has e = 127
    // and gets ls = 1: x * 0x4000 * 2 >> 15 gives x back.
    if (e > 126) {
        r.ls = static_cast<std::uint32_t>(e - 126);
    } else if (e < 126) {
        // Down to e = 112 one extra left shift, undone in rs, keeps one more bit through the >>
        // 15. Ratio 0.25 has e = 125, so ls = 1 and rs = 2: 100 stays 100 after the >> 15, then
        // becomes 25.
        r.ls = e > 111 ? 1u : 0u;
        r.rs = static_cast<std::uint32_t>(126 - e) + r.ls;
    }
    return r;
}

#endif // HWY_ONCE

// The target region is reopened here because make_mult15 is a single function shared by the
// targets and has to stand outside it.
HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

namespace {

std::int64_t sat32(std::int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
}

// x is a code minus its offset: with 32-bit codes and offsets it needs 33 bits. Up to a left shift of 15
// the product fits 64 bits (|x| < 2^32, mantissa < 2^15); larger shifts take 128.
inline std::uint16_t requant15(std::int64_t x, const mult15 &m, std::int32_t out_offset) {
    // The cap changes no result: at a shift of 40 any nonzero x is already far past 32 bits and
    // saturates below, while zero stays zero.
    const std::uint32_t ls = m.ls > 40 ? 40 : m.ls;
    std::int64_t q;
    if (ls <= 15) {
        // The arithmetic right shift floors, so negative values go down: x = -3 at ratio 0.5 gives
        // -2, not -1.
        q = (x * m.mant * (std::int64_t{1} << ls)) >> 15;
    } else {
        const __int128 p = static_cast<__int128>(x) * m.mant * (static_cast<__int128>(1) << ls);
        const __int128 w = p >> 15;
        // The wide quotient can exceed 64 bits, so it is limited before the narrowing cast; a
        // plain cast could flip its sign and saturate to the wrong end.
        q = static_cast<std::int64_t>(w > INT64_MAX ? INT64_MAX : w < INT64_MIN ? INT64_MIN : w);
    }
    std::int64_t y = q > INT32_MAX ? INT32_MAX : q < INT32_MIN ? INT32_MIN : q;
    // Shifting a 64-bit value by 64 or more is undefined, and rs reaches 126 for a ratio of 0.
    // From 63 up the floor of a 32-bit value is just its sign, 0 or -1.
    y = m.rs >= 63 ? (y < 0 ? -1 : 0) : y >> m.rs;
    y = sat32(y + out_offset);
    return static_cast<std::uint16_t>(y < 0 ? 0 : y > 65535 ? 65535 : y);
}

// The target of each position, walked by coordinate counters; out_elems where the lane writes nothing.
// Within a group of 64 positions the lanes of one row (along the last index dim) share every coordinate
// but the last, so each run of them is one loop of plain arithmetic that the compiler forms together; the
// groups stay 64 positions from the call's first, as the vector unit takes them.
template <typename Visit>
void walk_targets(const scatterel_geom &g, const std::int32_t *idx, std::size_t n, std::size_t out_elems,
                  Visit &&visit) {
    constexpr std::size_t kLanes = 64;
    // Returning here keeps an empty call from dividing by a zero dim in the next step.
    if (n == 0) return;
    const std::uint32_t *d = g.idx_dims;
    // Splits the first position into row-major coordinates: with dims {2, 3, 4, 5}, first = 67
    // gives (1, 0, 1, 2). The outermost coordinate is not wrapped, so idx_dims[0] is not needed.
    std::uint64_t c[4] = {g.first / d[3] / d[2] / d[1], g.first / d[3] / d[2] % d[1], g.first / d[3] % d[2],
                          g.first % d[3]};
    std::uint64_t pitch[4];
    // A zero pitch removes the position's own coordinate on the axis, and the lane's index times
    // ax takes its place. At (1, 0, 1, 2) with pitches {60, 20, 5, 1}, axis 2 and index 3, the
    // offset is 60 + 2 + 15 = 77.
    for (unsigned k = 0; k < 4; ++k)
        pitch[k] = k == g.axis ? 0 : g.pitches[k];
    const auto ax = static_cast<std::int64_t>(g.pitches[g.axis]);
    // A last dim of 0 never completes a row (its counter only grows), as lane-by-lane counting has it.
    const std::uint64_t row = d[3] == 0 ? UINT64_MAX : d[3];
    std::uint64_t at[kLanes];
    // A local copy, whose members no store through the output can reach.
    auto local_visit = visit;
    for (std::size_t base = 0; base < n; base += kLanes) {
        const std::size_t lanes = n - base < kLanes ? n - base : kLanes;
        for (std::size_t l = 0; l < lanes;) {
            // A run ends at the group's end or the row's end, whichever comes first. With rows of
            // 100, the first group is one run of 64 and the second is split into 36 and 28.
            const std::size_t run = lanes - l < row - c[3] ? lanes - l : static_cast<std::size_t>(row - c[3]);
            const auto lead = static_cast<std::int64_t>(c[0] * pitch[0] + c[1] * pitch[1] + c[2] * pitch[2]);
            const std::int32_t *ix = idx + base + l;
            for (std::size_t s = 0; s < run; ++s) {
                const std::int64_t off =
                    lead + static_cast<std::int64_t>((c[3] + s) * pitch[3]) + static_cast<std::int64_t>(ix[s]) * ax;
                // Both kinds of miss, below zero and past the end, become out_elems, so a visitor
                // needs only one compare. The test is on the flat offset, not on the index against
                // its own axis.
                at[l + s] = off < 0 || static_cast<std::uint64_t>(off) >= out_elems ? out_elems
                                                                                    : static_cast<std::uint64_t>(off);
            }
            l += run;
            c[3] += run;
            if (c[3] == row) {
                c[3] = 0;
                if (++c[2] == d[2]) {
                    c[2] = 0;
                    if (++c[1] == d[1]) c[1] = 0, ++c[0];
                }
            }
        }
        // The visitor runs once the whole group's targets are known; they depend on idx and the
        // geometry, not on what it writes.
        local_visit(base, lanes, at);
    }
}

} // namespace

void scatterel_replace_u16(std::uint16_t *out, std::size_t out_elems, const std::int32_t *idx,
                           const std::uint16_t *updates, std::size_t n, const scatterel_geom &g) {
    // The visitors hold their operands by value (see walk_targets).
    walk_targets(g, idx, n, out_elems,
                 [out, out_elems, updates](std::size_t base, std::size_t lanes, const std::uint64_t *at) {
                     // Ascending lane order decides duplicates: the last update to name an element
                     // is the one that stays.
                     for (std::size_t l = 0; l < lanes; ++l)
                         if (at[l] < out_elems) out[at[l]] = updates[base + l];
                 });
}

void scatterel_max_u16(std::uint16_t *out, std::size_t out_elems, const std::int32_t *idx, const std::uint16_t *updates,
                       std::size_t n, const scatterel_geom &g, const mult15 &m, std::int32_t upd_offset,
                       std::int32_t out_offset, std::uint16_t *scratch) {
    walk_targets(g, idx, n, out_elems,
                 [out, out_elems, updates, scratch, mm = m, upd_offset, out_offset](std::size_t base, std::size_t lanes,
                                                                                    const std::uint64_t *at) {
                     for (std::size_t l = 0; l < lanes; ++l) {
                         if (at[l] >= out_elems) continue;
                         const std::uint16_t old = out[at[l]];
                         // scratch is indexed by lane within the group, so it needs room for 64
                         // entries. A lane without a target leaves its entry as it was.
                         scratch[l] = old;
                         const std::uint16_t u =
                             requant15(std::int64_t{updates[base + l]} - upd_offset, mm, out_offset);
                         out[at[l]] = old > u ? old : u;
                     }
                 });
}

// sub is taken off once per lane that lands, so duplicates each subtract it: 10 with updates 5 and
// 7 and sub 3 ends at 16. Unsigned arithmetic makes overflow wrap instead of being undefined.
void scatterel_add_s32(std::int32_t *out, std::size_t out_elems, const std::int32_t *idx, const std::int32_t *updates,
                       std::size_t n, const scatterel_geom &g, std::int32_t sub) {
    walk_targets(g, idx, n, out_elems,
                 [out, out_elems, updates, sub](std::size_t base, std::size_t lanes, const std::uint64_t *at) {
                     for (std::size_t l = 0; l < lanes; ++l)
                         if (at[l] < out_elems)
                             out[at[l]] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out[at[l]]) +
                                                                    static_cast<std::uint32_t>(updates[base + l]) -
                                                                    static_cast<std::uint32_t>(sub));
                 });
}

void scatterel_requant_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const mult15 &m,
                           std::int32_t in_offset, std::int32_t out_offset) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = requant15(std::int64_t{in[i]} - in_offset, m, out_offset);
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

reduce_ratio make_reduce_ratio(float ratio) {
    reduce_ratio r;
    // For ratios above 1 this shift brings the multiplier into the top half of 31 bits: ratio 3
    // gives shift 2 and 3 * 2^29 = 1610612736.
    if (ratio > 1.0f) r.shift = ((std::bit_cast<std::uint32_t>(ratio) >> 23) & 0xFF) - 126;
    const float m = std::roundf(std::ldexp(ratio, 31 - static_cast<int>(r.shift)));
    // The negated compare sends NaN to 0 along with zero and negative values. Ratio 1 scales to
    // 2^31, one past the limit, and so becomes 0x7FFFFFFF.
    r.mult = !(m > 0.0f) ? 0u : m >= 2147483647.0f ? 0x7FFFFFFFu : static_cast<std::uint32_t>(m);
    return r;
}

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

namespace {

template <typename U>
void add_slices(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets, std::uint32_t lanes,
                const U *updates, std::size_t codes, std::int32_t update_offset) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        if (offsets[j] < 0) continue;
        const std::size_t at = static_cast<std::size_t>(offsets[j]);
        // Counts are in elements here, not bytes, and a slice that would run past acc_elems is
        // dropped whole.
        if (at > acc_elems || codes > acc_elems - at) continue;
        std::int32_t *a = acc + at;
        const U *u = updates + j * codes;
        // The offset comes off every code as it is added: 100 plus code 130 with offset 128 leaves
        // 102. Slices sharing a target accumulate.
        for (std::size_t i = 0; i < codes; ++i)
            a[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(a[i]) + u[i] -
                                             static_cast<std::uint32_t>(update_offset));
    }
}

} // namespace

void scatternd_add_u8_to_u32(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets, std::uint32_t lanes,
                             const std::uint8_t *updates, std::size_t codes, std::int32_t update_offset) {
    add_slices(acc, acc_elems, offsets, lanes, updates, codes, update_offset);
}
void scatternd_add_u16_to_u32(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets,
                              std::uint32_t lanes, const std::uint16_t *updates, std::size_t codes,
                              std::int32_t update_offset) {
    add_slices(acc, acc_elems, offsets, lanes, updates, codes, update_offset);
}

void scatter_widen_u16_to_u32(std::int32_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = in[i];
}
void scatter_widen_u8_to_u16(std::uint16_t *out, const std::uint8_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = in[i];
}

void scatter_run_copy(unsigned char *out, const unsigned char *src, std::size_t row_bytes, std::size_t rows,
                      std::ptrdiff_t src_pitch) {
    // Rows that are already adjacent in the source go as one block. Any other pitch, including
    // zero or a negative one, takes the row loop.
    if (src_pitch == static_cast<std::ptrdiff_t>(row_bytes)) {
        std::memcpy(out, src, row_bytes * rows);
        return;
    }
    for (std::size_t r = 0; r < rows; ++r)
        std::memcpy(out + r * row_bytes, src + static_cast<std::ptrdiff_t>(r) * src_pitch, row_bytes);
}
// The sum is kept in float and rounded to half precision once, at the end. Additions follow the
// order of rows, since float addition in another order can give other bits. The entries of rows
// are not checked and must be valid row numbers of updates.
void scatter_inverse_sum_f16(std::uint16_t *out, const std::uint16_t *data, const std::uint16_t *updates,
                             std::size_t row_elems, const std::int32_t *rows, std::uint32_t k) {
    for (std::size_t i = 0; i < row_elems; ++i) {
        float s = static_cast<float>(Float16::from_bits(data[i]));
        for (std::uint32_t j = 0; j < k; ++j)
            s += static_cast<float>(Float16::from_bits(updates[static_cast<std::size_t>(rows[j]) * row_elems + i]));
        out[i] = Float16(s).bits;
    }
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

} // namespace kxn::scatter
