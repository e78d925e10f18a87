// Scalar references of the scatter kernels, tuple by tuple from the window rule.

#include <cstdint>

#include "kxn/float16.h"
#include "scatter/scatter.h"

namespace kxn::scatter::ref {

// Computes the scatter kernels' results one lane or element at a time, in plain integer arithmetic
// widened where products grow. This first function turns index tuples into offsets, with -1 for a
// tuple outside the window, and the slice, halfword and add kernels skip such lanes. The add
// kernels gather updates in a 32-bit accumulator, which the add_reduce kernels then join with the
// data and scale to output codes. Scatter-elements kernels ask target_ref for each position's
// target instead. Where a fast form shifts right, the helpers here divide and floor explicitly.
void scatternd_tuple_offsets_x32(const std::int32_t *idx, std::uint32_t lanes, std::uint32_t index_depth,
                                 std::uint32_t slice_rank, const scatternd_tables &t, std::int32_t *offsets) {
    // At most 32 lanes are handled per call; offsets beyond them are left unwritten.
    for (std::uint32_t j = 0; j < lanes && j < 32; ++j) {
        std::int64_t off = 0;
        bool ok = true;
        for (std::uint32_t k = 0; k < index_depth && k < 4; ++k) {
            // The tuple's axes sit just before the slice's axes at the end of the four. Depth 2
            // with slice rank 1 names axes 1 and 2 and leaves axis 3 to the slice; depth 3 with
            // slice rank 2 would start at axis -1, so the lane gets -1.
            const std::int64_t a = 4 - std::int64_t{index_depth} - slice_rank + k;
            if (a < 0 || a > 3) {
                ok = false;
                break;
            }
            const std::int64_t v = idx[j * index_depth + k];
            // Indices are global coordinates and the window is half open: with window_lo 10 and
            // dims 4, values 10 to 13 pass, and 13 counts as 3 pitches. The 64-bit sum keeps the
            // upper bound from overflowing.
            if (v < t.window_lo[a] || v >= std::int64_t{t.window_lo[a]} + t.dims[a]) {
                ok = false;
                break;
            }
            off += (v - t.window_lo[a]) * t.pitches[a];
        }
        offsets[j] = ok ? static_cast<std::int32_t>(static_cast<std::uint32_t>(off)) : -1;
    }
}

// Updates are read at j * slice_step, so a skipped lane does not shift the ones after it, and the
// step may differ from slice_bytes.
void scatternd_slice_copy(unsigned char *out, std::size_t out_bytes, const std::int32_t *offsets, std::uint32_t lanes,
                          const unsigned char *updates, std::size_t slice_step, std::size_t slice_bytes,
                          std::size_t elem_bytes) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        if (offsets[j] == -1) continue;
        const std::uint64_t at = static_cast<std::uint64_t>(offsets[j]) * elem_bytes;
        if (at + slice_bytes > out_bytes) continue;
        for (std::size_t b = 0; b < slice_bytes; ++b)
            out[at + b] = updates[j * slice_step + b];
    }
}

void scatternd_halfword_scatter(std::uint16_t *out, std::size_t out_elems, const std::int32_t *offsets,
                                std::uint32_t lanes, const std::uint16_t *updates) {
    // The sign test has to come first, because the cast to an unsigned type would hide a negative
    // offset.
    for (std::uint32_t j = 0; j < lanes; ++j)
        if (offsets[j] >= 0 && static_cast<std::size_t>(offsets[j]) < out_elems) out[offsets[j]] = updates[j];
}

// Slices added in exact arithmetic and wrapped to 32 bits.
namespace {
template <typename U>
void add_ref(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets, std::uint32_t lanes,
             const U *updates, std::size_t codes, std::int32_t update_offset) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        // A slice must fit completely; one that would cross acc_elems adds none of its codes.
        if (offsets[j] == -1 || offsets[j] < 0 || static_cast<std::uint64_t>(offsets[j]) + codes > acc_elems) continue;
        for (std::size_t i = 0; i < codes; ++i) {
            // The 64-bit sum cannot overflow with these operand ranges, so the only wrap is the
            // explicit one to the low 32 bits on the store.
            const std::int64_t v = std::int64_t{acc[offsets[j] + i]} + updates[j * codes + i] - update_offset;
            acc[offsets[j] + i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
        }
    }
}
// The product of the Q31 multiplier as a rational: (t 2^shift mult + 2^30) / 2^31, floored.
template <typename O>
void reduce_ref(O *out, const O *data, const std::int32_t *acc, std::size_t n, std::uint32_t shift, std::uint32_t mult,
                std::int32_t data_offset, std::int32_t out_offset, std::int64_t hi) {
    for (std::size_t i = 0; i < n; ++i) {
        // The data code joins the accumulated updates here, less its own offset, so acc must not
        // already contain the data. The sum wraps to 32 bits before it is scaled.
        const std::int64_t t64 = std::int64_t{acc[i]} + data[i] - data_offset;
        const std::int32_t t = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(t64)));
        __int128 num = static_cast<__int128>(t) * mult;
        for (std::uint32_t k = 0; k < shift; ++k)
            num *= 2;
        // 2^30 is half of the divisor, so halves round up: with mult 2^30, a ratio of 0.5, t = 3
        // gives 2 and t = -3 gives -1.
        num += static_cast<__int128>(1) << 30;
        // Integer division truncates toward zero, so negative numerators are negated and rounded
        // up to get a floor: num = -1 gives -1, not 0.
        __int128 y = num >= 0 ? num / (static_cast<__int128>(1) << 31)
                              : -((-num + (static_cast<__int128>(1) << 31) - 1) / (static_cast<__int128>(1) << 31));
        // Saturation happens before the offset is added and again after it. Dropping the first
        // step would let an offset of the opposite sign pull an overflowed value back into range.
        if (y > INT32_MAX) y = INT32_MAX;
        if (y < INT32_MIN) y = INT32_MIN;
        std::int64_t r = static_cast<std::int64_t>(y) + out_offset;
        if (r > INT32_MAX) r = INT32_MAX;
        if (r < INT32_MIN) r = INT32_MIN;
        out[i] = static_cast<O>(r < 0 ? 0 : r > hi ? hi : r);
    }
}
} // namespace

void scatternd_add_u8_to_u32(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets, std::uint32_t lanes,
                             const std::uint8_t *updates, std::size_t codes, std::int32_t update_offset) {
    add_ref(acc, acc_elems, offsets, lanes, updates, codes, update_offset);
}
void scatternd_add_u16_to_u32(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets,
                              std::uint32_t lanes, const std::uint16_t *updates, std::size_t codes,
                              std::int32_t update_offset) {
    add_ref(acc, acc_elems, offsets, lanes, updates, codes, update_offset);
}
// As an example, acc 6, data 130 and data_offset 128 make 8; a multiplier of 2^30 with shift 0
// halves it to 4, and out_offset 128 gives code 132.
void scatternd_add_reduce_u32_to_u8(std::uint8_t *out, const std::uint8_t *data, const std::int32_t *acc, std::size_t n,
                                    std::uint32_t shift, std::uint32_t mult, std::int32_t data_offset,
                                    std::int32_t out_offset) {
    reduce_ref(out, data, acc, n, shift, mult, data_offset, out_offset, 255);
}
void scatternd_add_reduce_u32_to_u16(std::uint16_t *out, const std::uint16_t *data, const std::int32_t *acc,
                                     std::size_t n, std::uint32_t shift, std::uint32_t mult, std::int32_t data_offset,
                                     std::int32_t out_offset) {
    reduce_ref(out, data, acc, n, shift, mult, data_offset, out_offset, 65535);
}
namespace {
// The Q31 product as a rational: (x 2^shift mult [+ 2^30]) / 2^31 floored, then saturated.
std::int64_t q31(std::int32_t x, std::uint32_t shift, std::uint32_t mult, bool round) {
    __int128 num = static_cast<__int128>(x) * mult;
    for (std::uint32_t k = 0; k < shift; ++k)
        num *= 2;
    // Without the rounding term the quotient is a plain floor: x = 3 at mult 2^30 gives 2 with it
    // and 1 without.
    if (round) num += static_cast<__int128>(1) << 30;
    const __int128 d = static_cast<__int128>(1) << 31;
    __int128 y = num >= 0 ? num / d : -((-num + d - 1) / d);
    if (y > INT32_MAX) y = INT32_MAX;
    if (y < INT32_MIN) y = INT32_MIN;
    return static_cast<std::int64_t>(y);
}
// Adds the output offset with 32-bit saturation, then limits the result to the code range 0 to hi.
std::int64_t finish(std::int64_t y, std::int32_t off, std::int64_t hi) {
    std::int64_t r = y + off;
    if (r > INT32_MAX) r = INT32_MAX;
    if (r < INT32_MIN) r = INT32_MIN;
    return r < 0 ? 0 : r > hi ? hi : r;
}
} // namespace

void scatter_widen_u16_to_u32(std::int32_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int32_t>(in[i] & 0xFFFFu);
}
// The 16-bit form rounds to nearest, halves up, while the 8-bit form below floors. The two differ
// on purpose in the flag they pass to q31, so they cannot be merged without keeping it.
void scatter_requant_32_to_16(std::uint16_t *out, const std::int32_t *in, std::size_t n, std::uint32_t shift,
                              std::uint32_t mult, std::int32_t out_offset) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(finish(q31(in[i], shift, mult, true), out_offset, 65535));
}
void scatter_requant_32_to_8(std::uint8_t *out, const std::int32_t *in, std::size_t n, std::uint32_t shift,
                             std::uint32_t mult, std::int32_t out_offset) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(finish(q31(in[i], shift, mult, false), out_offset, 255));
}

// Each position split by division, the target checked, lanes one after another.
namespace {
// Works out one lane's target from its position alone, with no state carried between lanes, and
// returns out_elems for a lane that has none.
std::uint64_t target_ref(const scatterel_geom &g, std::size_t lane, std::int32_t i, std::size_t out_elems) {
    const std::uint64_t p = g.first + lane;
    const std::uint64_t *pt = g.pitches;
    const std::uint32_t *d = g.idx_dims;
    // With dims {1, 2, 2, 3}, position 10 splits into (0, 1, 1, 1). Putting index 0 on axis 1 with
    // pitches {12, 6, 3, 1} then gives offset 3 + 1 = 4.
    std::int64_t c[4] = {static_cast<std::int64_t>(p / d[3] / d[2] / d[1]),
                         static_cast<std::int64_t>(p / d[3] / d[2] % d[1]), static_cast<std::int64_t>(p / d[3] % d[2]),
                         static_cast<std::int64_t>(p % d[3])};
    c[g.axis] = i;
    __int128 off = 0;
    // Summing in 128 bits means a large or negative index cannot wrap round into the output's
    // range before the check.
    for (unsigned k = 0; k < 4; ++k)
        off += static_cast<__int128>(c[k]) * static_cast<std::int64_t>(pt[k]);
    return off < 0 || off >= static_cast<__int128>(out_elems) ? out_elems : static_cast<std::uint64_t>(off);
}
std::uint16_t requant15_ref(std::int64_t x, const mult15 &m, std::int32_t out_offset) {
    __int128 p = static_cast<__int128>(x) * m.mant;
    // A 33-bit x, a 15-bit mantissa and 40 doublings stay within 88 bits, so the product cannot
    // overflow.
    for (std::uint32_t k = 0; k < m.ls && k < 40; ++k)
        p *= 2;
    const __int128 d = 1 << 15;
    __int128 y = p >= 0 ? p / d : -((-p + d - 1) / d);
    // The value is limited to 32 bits before the right shift, not only at the end; for large x the
    // order shows in the result.
    if (y > INT32_MAX) y = INT32_MAX;
    if (y < INT32_MIN) y = INT32_MIN;
    // Halving with a floor each time equals one floor by 2^rs: -5 goes to -3 and then -2, the same
    // as -5 >> 2. After 63 steps a 32-bit value has long settled at 0 or -1, so the cap loses
    // nothing.
    for (std::uint32_t k = 0; k < m.rs && k < 63; ++k)
        y = y >= 0 ? y / 2 : -((-y + 1) / 2);
    __int128 r = y + out_offset;
    if (r > INT32_MAX) r = INT32_MAX;
    if (r < INT32_MIN) r = INT32_MIN;
    return static_cast<std::uint16_t>(r < 0 ? 0 : r > 65535 ? 65535 : static_cast<std::int64_t>(r));
}
} // namespace

void scatterel_replace_u16(std::uint16_t *out, std::size_t out_elems, const std::int32_t *idx,
                           const std::uint16_t *updates, std::size_t n, const scatterel_geom &g) {
    // Positions run in ascending order, so for a repeated target the last update remains.
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint64_t t = target_ref(g, p, idx[p], out_elems);
        if (t < out_elems) out[t] = updates[p];
    }
}
void scatterel_max_u16(std::uint16_t *out, std::size_t out_elems, const std::int32_t *idx, const std::uint16_t *updates,
                       std::size_t n, const scatterel_geom &g, const mult15 &m, std::int32_t upd_offset,
                       std::int32_t out_offset, std::uint16_t *scratch) {
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint64_t t = target_ref(g, p, idx[p], out_elems);
        if (t >= out_elems) continue;
        // The old value is saved before the maximum is stored, in the lane's slot within its group
        // of 64: position 70 uses slot 6.
        scratch[p % 64] = out[t];
        // The update is brought to the output's scale first, so the maximum compares codes of the
        // same kind.
        const std::uint16_t u = requant15_ref(std::int64_t{updates[p]} - upd_offset, m, out_offset);
        out[t] = out[t] > u ? out[t] : u;
    }
}
void scatterel_add_s32(std::int32_t *out, std::size_t out_elems, const std::int32_t *idx, const std::int32_t *updates,
                       std::size_t n, const scatterel_geom &g, std::int32_t sub) {
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint64_t t = target_ref(g, p, idx[p], out_elems);
        if (t >= out_elems) continue;
        // Reading out[t] afresh for each lane lets repeated targets build on one another, and sub
        // is taken off each time.
        const std::int64_t v = std::int64_t{out[t]} + updates[p] - sub;
        out[t] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    }
}
void scatterel_requant_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const mult15 &m,
                           std::int32_t in_offset, std::int32_t out_offset) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = requant15_ref(std::int64_t{in[i]} - in_offset, m, out_offset);
}

void scatter_widen_u8_to_u16(std::uint16_t *out, const std::uint8_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(in[i] & 0xFF);
}

// The source offset is computed in signed arithmetic, so a negative src_pitch steps backwards from
// src, while output rows are always packed.
void scatter_run_copy(unsigned char *out, const unsigned char *src, std::size_t row_bytes, std::size_t rows,
                      std::ptrdiff_t src_pitch) {
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t b = 0; b < row_bytes; ++b)
            out[r * row_bytes + b] = src[static_cast<std::ptrdiff_t>(r) * src_pitch + static_cast<std::ptrdiff_t>(b)];
}

namespace {
// The summed row from the rationals: the first term rounded half up, the offset term floored.
template <typename C>
void sum_ref(C *out, const C *data, const C *updates, std::size_t row_elems, const std::int32_t *rows, std::uint32_t k,
             std::uint32_t shift, std::uint32_t mult, std::int32_t data_offset, std::int32_t out_offset,
             std::int64_t hi) {
    __int128 scale = mult;
    for (std::uint32_t i = 0; i < shift; ++i)
        scale *= 2;
    const __int128 two31 = static_cast<__int128>(1) << 31;
    // The data row and the k update rows each carry data_offset, so k + 1 offsets are scaled
    // together and removed once per element. The updates must therefore share the data's offset.
    const __int128 num = (static_cast<__int128>(k) + 1) * data_offset * scale;
    const __int128 sub = num >= 0 ? num / two31 : -((-num + two31 - 1) / two31);
    for (std::size_t i = 0; i < row_elems; ++i) {
        __int128 sum = data[i];
        for (std::uint32_t j = 0; j < k; ++j)
            sum += updates[static_cast<std::size_t>(rows[j]) * row_elems + i];
        // Codes are unsigned, so the sum is never negative and truncating division is already a
        // floor; for the same reason y needs no lower limit.
        __int128 y = (sum * scale + two31 / 2) / two31;
        if (y > INT32_MAX) y = INT32_MAX;
        __int128 r = y + out_offset;
        if (r > INT32_MAX) r = INT32_MAX;
        // The offset term is scaled apart from the sum and taken off after the first upper limit.
        // Scaling the difference could give another code: at ratio 0.5 with k = 0, data 3 and
        // offset 1, the sum gives 2 and the offset term 0, while (3 - 1) / 2 is 1.
        r -= sub;
        if (r > INT32_MAX) r = INT32_MAX;
        if (r < INT32_MIN) r = INT32_MIN;
        out[i] = static_cast<C>(r < 0 ? 0 : r > hi ? hi : static_cast<std::int64_t>(r));
    }
}
} // namespace

void scatter_inverse_sum_u8(std::uint8_t *out, const std::uint8_t *data, const std::uint8_t *updates,
                            std::size_t row_elems, const std::int32_t *rows, std::uint32_t k, std::uint32_t shift,
                            std::uint32_t mult, std::int32_t data_offset, std::int32_t out_offset) {
    sum_ref(out, data, updates, row_elems, rows, k, shift, mult, data_offset, out_offset, 255);
}
void scatter_inverse_sum_u16(std::uint16_t *out, const std::uint16_t *data, const std::uint16_t *updates,
                             std::size_t row_elems, const std::int32_t *rows, std::uint32_t k, std::uint32_t shift,
                             std::uint32_t mult, std::int32_t data_offset, std::int32_t out_offset) {
    sum_ref(out, data, updates, row_elems, rows, k, shift, mult, data_offset, out_offset, 65535);
}
void scatter_inverse_sum_f16(std::uint16_t *out, const std::uint16_t *data, const std::uint16_t *updates,
                             std::size_t row_elems, const std::int32_t *rows, std::uint32_t k) {
    // Terms are added in float in the order of rows and converted back only after the last one;
    // converting after each step would round more than once.
    for (std::size_t i = 0; i < row_elems; ++i) {
        float s = Float16::from_bits(data[i]);
        for (std::uint32_t j = 0; j < k; ++j)
            s = s + static_cast<float>(Float16::from_bits(updates[static_cast<std::size_t>(rows[j]) * row_elems + i]));
        out[i] = float_to_fp16_rne(s).bits;
    }
}

} // namespace kxn::scatter::ref
