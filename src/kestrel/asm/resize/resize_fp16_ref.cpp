// Scalar references of the fp16 crouton bilinear kernels: every output element on its own, from the
// table of resize/resize_fp16.h, each fp16 step a Float16 operation.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "kxn/float16.h"
#include "resize/resize_fp16.h"

namespace kxn::ref {

namespace {

using H = Float16;

// Clamps an index to 0..n - 1, which gives the edge replicate. n must not be 0, since n - 1 would
// wrap; each() and resizeBL_highprecision_row return early on empty input for this reason.
std::uint32_t clamped(std::int64_t i, std::uint32_t n) {
    if (i < 0) return 0;
    if (i > std::int64_t(n) - 1) return n - 1;
    return static_cast<std::uint32_t>(i);
}

// Returns a reference into the tensor's own block, so each() can store through it although the
// descriptor is const. Row 9, column 6, channel 33 picks table entry row_blocks + depth_blocks +
// 1.
std::uint16_t &element(const crouton_desc &d, std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
    auto *blk = static_cast<std::uint16_t *>(
        d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / 4} * d.depth_blocks + ch / 32]);
    return blk[kxn::crouton_offset(2, r, c, ch)];
}
H at(const crouton_desc &d, std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
    return H::from_bits(element(d, r, c, ch));
}
// a + w (b - a) in fp16 steps.
H lerp(H a, H b, float w) {
    // Difference, product and sum are each rounded to fp16, so rewriting this as (1 - w) a + w b
    // could change the result bits.
    return a + H(w) * (b - a);
}

// Every element of the output view from f(row, column, channel).
template <class F> void each(const crouton_desc &out, const crouton_desc &in, F f) {
    // An empty input leaves the output unwritten and keeps clamped() from seeing a size of 0.
    if (in.height == 0 || in.width == 0) return;
    // The depth is rounded up to whole groups of 32, so padding channels are computed and written
    // too: a depth of 40 runs 64 channels.
    const std::uint32_t chans = (out.depth + 31) / 32 * 32;
    for (std::uint32_t r = 0; r < out.height; ++r)
        for (std::uint32_t c = 0; c < out.width; ++c)
            for (std::uint32_t ch = 0; ch < chans; ++ch)
                element(out, r, c, ch) = f(r, c, ch).bits;
}

// The integer ratios f = 2, 4, 8 from start row s (columns from 0): horizontal lerp by (o % f) / f, then
// the vertical rule of the ratio.
template <class V>
void ratio(const crouton_desc &out, const crouton_desc &in, unsigned f, std::uint32_t s, V vertical) {
    each(out, in, [&](std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
        // With f = 4, column 7 gives c0 = 1, c1 = 2 and w = 0.75. The sum is taken in 64 bits so
        // it cannot wrap before the clamp.
        const std::uint32_t c0 = clamped(c / f, in.width), c1 = clamped(std::int64_t{c / f} + 1, in.width);
        const std::uint32_t r0 = clamped(std::int64_t{s} + r / f, in.height);
        const std::uint32_t r1 = clamped(std::int64_t{s} + r / f + 1, in.height);
        const float w = float(c % f) / float(f);
        auto h = [&](std::uint32_t row) {
            // On a multiple of f the pixel is copied. Going through lerp with w = 0 would turn it
            // into NaN if the difference were infinite.
            return c % f == 0 ? at(in, row, c0, ch) : lerp(at(in, row, c0, ch), at(in, row, c1, ch), w);
        };
        // Both rows are blended even when the phase r % f is 0 and the vertical rule ignores the
        // second; the clamp on r1 keeps that read inside the input.
        return vertical(h(r0), h(r1), r % f);
    });
}

} // namespace

void resizeBL_highprecision_row(void *const *out_row, const void *const *in_row0, const void *const *in_row1,
                                std::uint32_t out_groups, std::uint32_t in_groups, std::uint32_t count,
                                std::uint32_t in_width, std::uint32_t row0, std::uint32_t row1, std::uint32_t fy_bits,
                                std::int64_t x_start, std::int64_t x_step, std::uint32_t out_row_index) {
    if (in_width == 0) return;
    // fy_bits encodes 1 + fy: 0x3FA00000 is 1.25 and gives 0.25. A value below 1 is held at 0.
    const float fy_raw = std::bit_cast<float>(fy_bits) - 1.0f, fy = fy_raw < 0 ? 0.0f : fy_raw;
    for (std::uint32_t j = 0; j < count; ++j) {
        // Position arithmetic is done unsigned, where overflow wraps instead of being undefined as
        // it is for signed integers.
        const auto xr = static_cast<std::int64_t>(static_cast<std::uint64_t>(x_start) +
                                                  std::uint64_t{j} * static_cast<std::uint64_t>(x_step));
        const std::int64_t x = xr < 0 ? 0 : xr;
        // For x = 0x2C0000000 (2.75), c0 = 2 and c1 = 3. Past the last column both are the last
        // one, so for finite pixels b - a is 0 and fx has no effect.
        const std::uint32_t c0 = clamped(x >> 32, in_width), c1 = clamped(std::int64_t{c0} + 1, in_width);
        // The fraction's top 23 bits become the mantissa of a float in [1, 2). For 2.75 that is
        // 0x3FE00000, or 1.75, so fx = 0.75; the low 9 bits are dropped.
        const float fx_raw = std::bit_cast<float>(0x3F800000u | (static_cast<std::uint32_t>(x) >> 9)) - 1.0f;
        const float fx = fx_raw < 0 ? 0.0f : fx_raw;
        for (std::uint32_t k = 0; k < 32; ++k) {
            auto pixel = [&](const void *const *row, std::uint32_t r, std::uint32_t c) {
                const auto *blk = static_cast<const std::uint16_t *>(row[std::size_t{c / 4} * in_groups]);
                return float(H::from_bits(blk[kxn::crouton_offset(2, r, c, k)]));
            };
            const float a = pixel(in_row0, row0, c0), b = pixel(in_row0, row0, c1);
            const float c = pixel(in_row1, row1, c0), e = pixel(in_row1, row1, c1);
            const float top = a + fx * (b - a), bottom = c + fx * (e - c);
            auto *blk = static_cast<std::uint16_t *>(out_row[std::size_t{j / 4} * out_groups]);
            // The only rounding to fp16 happens here, after the whole blend in float.
            blk[kxn::crouton_offset(2, out_row_index, j, k)] = H((1.0f - fy) * top + fy * bottom).bits;
        }
    }
}

void resizebilin_hf_x4(const crouton_desc *out, const crouton_desc *in, std::uint32_t start_row) {
    ratio(*out, *in, 4, start_row, [](H a, H b, std::uint32_t k) {
        if (k == 0) return a;
        if (k == 1) return H(0.75f) * a + H(0.25f) * b;
        // The sum is rounded before it is halved: two pixels of 40000 overflow to infinity here,
        // while k = 1 gives 40000.
        if (k == 2) return H(0.5f) * (a + b);
        return H(0.25f) * a + H(0.75f) * b;
    });
}
void resizebilin_hf_x2(const crouton_desc *out, const crouton_desc *in, std::uint32_t start_row) {
    ratio(*out, *in, 2, start_row, [](H a, H b, std::uint32_t k) { return k == 0 ? a : H(0.5f) * (a + b); });
}
void resizebilin_hf_x8(const crouton_desc *out, const crouton_desc *in, std::uint32_t start_row) {
    ratio(*out, *in, 8, start_row, [](H a, H b, std::uint32_t k) {
        // The step is rounded once and then added k times with rounding each time, so the result
        // can differ from a + k * step. With a = 0 and b = 8 the step is 1 and row 3 gives 3.
        const H step = H(0.125f) * (b - a);
        H v = a;
        for (std::uint32_t i = 0; i < k; ++i)
            v = v + step;
        return v;
    });
}
void resizebilin_hf_hpc_x2(const crouton_desc *out, const crouton_desc *in, std::uint32_t start_row,
                           std::uint32_t start_col) {
    // A start of 5 gives base 6, so output row 0 blends input rows 5 and 6. A start of 0 gives
    // base 0, where row -1 clamps to 0.
    const std::int64_t br = start_row == 0 ? 0 : std::int64_t{start_row} + 1;
    const std::int64_t bc = start_col == 0 ? 0 : std::int64_t{start_col} + 1;
    each(*out, *in, [&](std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
        // Centres are signed because m - 1 can be -1 before clamping.
        const std::int64_t mc = bc + c / 2, mr = br + r / 2;
        auto h = [&](std::int64_t row) {
            const std::uint32_t y = clamped(row, in->height);
            auto v = [&](std::int64_t col) { return at(*in, y, clamped(col, in->width), ch); };
            return c % 2 == 0 ? lerp(v(mc - 1), v(mc), 0.75f) : lerp(v(mc), v(mc + 1), 0.25f);
        };
        // Unlike the horizontal lerp, this rounds two products and then their sum, so the two
        // forms are not interchangeable bit for bit.
        return r % 2 == 0 ? H(0.25f) * h(mr - 1) + H(0.75f) * h(mr) : H(0.75f) * h(mr) + H(0.25f) * h(mr + 1);
    });
}
void resizebilin_hf_xhalf(const crouton_desc *out, const crouton_desc *in, std::uint32_t start_row,
                          std::uint32_t start_col) {
    each(*out, *in, [&](std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
        // Start and doubled index are added in 64 bits, so a large one clamps to the edge instead
        // of wrapping. Start row 1 and output row 2 read input row 5.
        return at(*in, clamped(std::int64_t{start_row} + 2 * std::int64_t{r}, in->height),
                  clamped(std::int64_t{start_col} + 2 * std::int64_t{c}, in->width), ch);
    });
}

} // namespace kxn::ref
