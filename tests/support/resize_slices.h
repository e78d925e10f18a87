#ifndef TESTS_SUPPORT_RESIZE_SLICES_H
#define TESTS_SUPPORT_RESIZE_SLICES_H

// Resize geometry as the graph preparation writes it: the axis descriptor of a whole axis from its input
// and output extents and the two coordinate flags, and a splitter that cuts a whole resize into slices the
// quantized slice operators take (at most 8 output rows by 32 columns, input windows of at most 128 columns
// for 8-bit and 96 for 16-bit codes), each with its window origin and its descriptors relative to that
// window, and the operands of the slices that write into a graph output. Tests state extents and flags,
// never descriptor words.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fx::resize {

// The coordinate map of one whole axis: the source coordinate of output o is start + o step, in units of
// 2^-32 of an input index.
struct AxisMap {
    std::int64_t step = 0, start = 0;
    std::uint32_t in = 0, out = 0;
    std::int64_t at(std::int64_t o) const { return start + o * step; }
};

// The scale num / den of a whole axis: I / O, or (I - 1) / (O - 1) under align_corners when O > 1.
struct Ratio {
    std::int64_t num, den;
};
inline Ratio axis_ratio(std::uint32_t in, std::uint32_t out, bool align_corners) {
    if (align_corners && out > 1) return {std::int64_t{in} - 1, std::int64_t{out} - 1};
    return {in, out};
}
// round(n / d) = floor(n / d + 1/2), d > 0.
inline std::int64_t round_div(std::int64_t n, std::int64_t d) {
    const std::int64_t q = 2 * n + d, r = 2 * d;
    return q >= 0 ? q / r : -((-q + r - 1) / r);
}

// step = round(s 2^32); start = round((s / 2 - 1 / 2) 2^32) under half_pixel_centers, else 0. Exact in
// integers.
// The map with step = round(s 2^32) and start 0 (both 0 for an empty output).
inline AxisMap scaled_map(std::uint32_t in, std::uint32_t out, const Ratio &s) {
    AxisMap m;
    m.in = in;
    m.out = out;
    if (s.den != 0) m.step = round_div(s.num << 32, s.den);
    return m;
}

inline AxisMap axis_map(std::uint32_t in, std::uint32_t out, bool align_corners, bool half_pixel) {
    const Ratio s = axis_ratio(in, out, align_corners);
    AxisMap m = scaled_map(in, out, s);
    if (half_pixel && s.den != 0) m.start = round_div((s.num - s.den) << 31, s.den);
    return m;
}

// The nearest-neighbour map the preparation folds into the descriptors, so that the slices' index rule
// (the integer part of the coordinate) gives the index the flags define: floor(o s) with neither flag,
// // round(o s) = floor(o s + 1/2) under align_corners, floor((o + 1/2) s) under half_pixel_centers, s the
// axis ratio; step = round(s 2^32), start 2^31 or round(s 2^31). Integer ratios give exact steps
// (0x80000000 for x2, 0x40000000 for x4, 0x20000000 for x8).
inline AxisMap nearest_axis_map(std::uint32_t in, std::uint32_t out, bool align_corners, bool half_pixel) {
    const Ratio s = axis_ratio(in, out, align_corners);
    AxisMap m = scaled_map(in, out, s);
    if (half_pixel && s.den != 0)
        m.start = round_div(s.num << 31, s.den);
    else if (align_corners)
        m.start = std::int64_t{1} << 31;
    return m;
}

// Descriptor words: 1, count, step (low, high), start (low, high), input extent, then the table placement:
// the window's first input index (word 7), the slice's first output index (word 8), and a zero.
inline std::vector<std::int32_t> descriptor_words(std::uint32_t count, std::int64_t step, std::int64_t start,
                                                  std::uint32_t extent, std::uint32_t first = 0,
                                                  std::uint32_t origin = 0) {
    auto lo = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    auto hi = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32); };
    return {1,
            static_cast<std::int32_t>(count),
            lo(step),
            hi(step),
            lo(start),
            hi(start),
            static_cast<std::int32_t>(extent),
            static_cast<std::int32_t>(origin),
            static_cast<std::int32_t>(first),
            0};
}

// The built-in batch descriptor that slices without one take: count 1, step 0, start 0.
inline std::vector<std::int32_t> builtin_batch_words() {
    return {1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
}

// The built-in batch descriptor of the nearest-neighbour slices: count 1, step 0, start 0.
inline std::vector<std::int32_t> nearest_builtin_batch_words() {
    return {1, 1, 0, 0, 0, 0, 1, 0};
}

// One axis of one slice: output indices [first, first + count) of the whole axis, read from the input
// window [origin, origin + extent).
struct SliceAxis {
    std::uint32_t first = 0, count = 0;
    std::uint32_t origin = 0, extent = 0;
    std::int64_t step = 0, start = 0; // relative to the window
    std::uint32_t needed = 0;         // word 6: min(extent, floor(last coordinate) + 2)

    std::vector<std::int32_t> words() const { return descriptor_words(count, step, start, needed, first, origin); }
};

// The slice of outputs [first, first + count) of an axis; with whole_input its window is the whole input,
// else it starts at the first coordinate's integer part (rounded down to a multiple of align, so that a
// crouton window can be a view of the input's own blocks) and ends after the last one's upper neighbour.
inline SliceAxis slice_axis(const AxisMap &m, std::uint32_t first, std::uint32_t count, bool whole_input,
                            std::uint32_t align = 1) {
    SliceAxis s;
    s.first = first;
    s.count = count;
    const std::int64_t c0 = m.at(first), c1 = m.at(first + (count == 0 ? 0 : count - 1));
    const std::int64_t lo = std::min(c0, c1) >> 32, hi = (std::max(c0, c1) >> 32) + 2;
    s.origin = whole_input ? 0 : static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo, 0, m.in - 1));
    s.origin -= s.origin % std::max(align, 1u);
    const std::int64_t end = whole_input ? m.in : std::clamp<std::int64_t>(hi, s.origin + 1, m.in);
    s.extent = static_cast<std::uint32_t>(end - s.origin);
    s.step = m.step;
    s.start = c0 - (std::int64_t{s.origin} << 32);
    const std::int64_t last = ((c1 - (std::int64_t{s.origin} << 32)) >> 32) + 2;
    s.needed = static_cast<std::uint32_t>(std::clamp<std::int64_t>(last, 1, s.extent));
    return s;
}

struct Slice {
    SliceAxis h, w;
};

// The batch descriptor of a slice that resizes the batch axis as well (the 5-D forms): the whole axis.
inline std::vector<std::int32_t> batch_words(const AxisMap &b) {
    return slice_axis(b, 0, b.out, true).words();
}

// Bands of the output rows of a fixed-ratio upsampling (step 2^32 / f), each over the whole input: a band
// starts at an output row that is a multiple of 2 f, so its first input row (the start's integer part) is
// even, as the block kernels need; bands hold at most rows outputs (rounded down to a multiple of 2 f, at
// least 2 f).
inline std::vector<SliceAxis> fixed_ratio_bands(const AxisMap &m, std::uint32_t rows) {
    const std::uint32_t f = static_cast<std::uint32_t>((std::int64_t{1} << 32) / m.step), unit = 2 * f;
    const std::uint32_t band = std::max(unit, rows / unit * unit);
    std::vector<SliceAxis> v;
    for (std::uint32_t r = 0; r < m.out; r += band)
        v.push_back(slice_axis(m, r, std::min(band, m.out - r), true));
    return v;
}

// A whole resize of in_h x in_w to out_h x out_w cut into slices of at most rows x cols outputs, rows
// first; each slice's width window holds at most max_window columns (fewer outputs per slice where the
// ratio needs it). With a width_block, every slice reads the whole input's rows and, of its columns, a
// window that starts at a multiple of width_block (its first crouton block) and ends after the last
// column it blends, so that a slice at the right reads no columns to its left.
inline std::vector<Slice> split(const AxisMap &h, const AxisMap &w, std::uint32_t rows, std::uint32_t cols,
                                std::uint32_t max_window, bool whole_input, std::uint32_t width_block = 0) {
    std::vector<Slice> v;
    const bool whole_w = whole_input && width_block == 0, whole_h = whole_input || width_block != 0;
    for (std::uint32_t r = 0; r < h.out; r += rows) {
        const std::uint32_t nr = std::min(rows, h.out - r);
        for (std::uint32_t c = 0; c < w.out;) {
            std::uint32_t nc = std::min(cols, w.out - c);
            while (nc > 1 && slice_axis(w, c, nc, whole_w, width_block).extent > max_window)
                --nc;
            v.push_back({slice_axis(h, r, nr, whole_h), slice_axis(w, c, nc, whole_w, width_block)});
            c += nc;
        }
    }
    return v;
}

// The operands of a slice that writes into a destination: window shape, destination shape, origin and
// selector as four dims each, and the requantize ratio and offsets as scalars.
struct OutputOperands {
    std::array<std::uint32_t, 4> window, destination, origin, selector;
    float ratio, in_offset, out_offset;
};
inline OutputOperands output_operands(const Slice &s, std::uint32_t batches, std::uint32_t depth,
                                      const std::array<std::uint32_t, 4> &destination,
                                      const std::array<std::uint32_t, 4> &placed_at, std::uint32_t kind,
                                      std::uint32_t index, float in_scale, std::int32_t in_offset, float out_scale,
                                      std::int32_t out_offset) {
    return {{batches, s.h.count, s.w.count, depth},
            destination,
            {placed_at[0], placed_at[1] + s.h.first, placed_at[2] + s.w.first, placed_at[3]},
            {0, 0, kind, index},
            in_scale / out_scale,
            static_cast<float>(in_offset),
            static_cast<float>(out_offset)};
}

// Antialias weights of a downscale by an integer ratio s with half-pixel centres: per output index the
// 2 s taps from input index s o - s + 1 (relative to the window's first row or column), a triangle of
// half-width s about the output's centre s o + (s - 1) / 2, normalized to sum 1. As the reference takes them:
// unsigned fractions of 2^32, T words per output (the last word takes what rounding left); as the special
// kernels take them: bytes summing to 256, packed four to a word in address order.
inline std::vector<double> aa_triangle(std::uint32_t s) {
    std::vector<double> w(2 * s);
    double sum = 0;
    for (std::uint32_t t = 0; t < 2 * s; ++t) {
        const double d = std::fabs(double(t) - (s - 1) - (s - 1) / 2.0);
        w[t] = std::max(0.0, 1.0 - d / s);
        sum += w[t];
    }
    for (double &x : w)
        x /= sum;
    return w;
}
inline std::vector<std::int32_t> aa_fraction_words(std::uint32_t s, std::uint32_t count) {
    const std::vector<double> w = aa_triangle(s);
    std::vector<std::int32_t> v;
    for (std::uint32_t o = 0; o < count; ++o)
        for (double x : w)
            v.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(std::llround(x * 4294967295.0))));
    return v;
}
inline std::vector<std::uint8_t> aa_bytes(std::uint32_t s, std::uint32_t count) {
    const std::vector<double> w = aa_triangle(s);
    std::vector<std::uint8_t> one;
    std::uint32_t left = 256;
    for (std::size_t t = 0; t < w.size(); ++t) {
        const auto b = t + 1 == w.size() ? left : static_cast<std::uint32_t>(std::lround(w[t] * 256));
        one.push_back(static_cast<std::uint8_t>(b));
        left -= b;
    }
    std::vector<std::uint8_t> v;
    for (std::uint32_t o = 0; o < count; ++o)
        v.insert(v.end(), one.begin(), one.end());
    return v;
}
inline std::vector<std::int32_t> pack_bytes(const std::vector<std::uint8_t> &b) {
    std::vector<std::int32_t> v((b.size() + 3) / 4, 0);
    for (std::size_t i = 0; i < b.size(); ++i)
        v[i / 4] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(v[i / 4]) | std::uint32_t{b[i]} << (8 * (i % 4)));
    return v;
}

// The two tables of the table-driven flat slices, each an Int32 (2, N) tensor's words whose rows hold 16-bit
// entries (N words, 2 N entries, a multiple of 64): per output index of the whole axis from `first`,
// entries first .. first + count - 1 of the map. Height (lower_weight = false): row 0 the weight of the row
// below (the fraction's top 15 bits), row 1 the input row (the coordinate's integer part, clamped to the
// input; at or past the last row, or before row 0, the weight is 0). Width (lower_weight = true): row 0 the
// weight of the left pixel, 0x8000 less the fraction's, row 1 its input column, written from entry 0 for
// the slice's own columns.
struct FlatTable {
    std::uint32_t n = 0; // words per row
    std::vector<std::int32_t> words;
};
inline FlatTable flat_table(const AxisMap &m, std::uint32_t first, std::uint32_t count, bool left_weight,
                            std::uint32_t entries_from = 0) {
    const std::uint32_t entries = (entries_from + count + 63) / 64 * 64;
    std::vector<std::uint16_t> weight(entries, 0), index(entries, 0);
    for (std::uint32_t o = 0; o < count; ++o) {
        const std::int64_t c = m.at(first + o);
        std::int64_t i = c >> 32;
        std::uint32_t f = static_cast<std::uint32_t>(c) >> 17;
        if (i < 0) i = 0, f = 0;
        if (i >= std::int64_t(m.in) - 1) i = std::int64_t(m.in) - 1, f = 0;
        weight[entries_from + o] = static_cast<std::uint16_t>(left_weight ? 0x8000 - f : f);
        index[entries_from + o] = static_cast<std::uint16_t>(i);
    }
    FlatTable t;
    t.n = entries / 2;
    t.words.resize(2 * std::size_t{t.n});
    for (std::uint32_t k = 0; k < entries; ++k) {
        auto put = [&](std::size_t word, std::uint16_t v) {
            auto u = static_cast<std::uint32_t>(t.words[word]);
            u |= std::uint32_t{v} << (16 * (k % 2));
            t.words[word] = static_cast<std::int32_t>(u);
        };
        put(k / 2, weight[k]);
        put(t.n + k / 2, index[k]);
    }
    return t;
}

} // namespace fx::resize

#endif
