#ifndef TESTS_SUPPORT_ROI_OPERANDS_H
#define TESTS_SUPPORT_ROI_OPERANDS_H

// Operands of the region-of-interest operators as a graph prepares them: boxes at [0, 0, k, 0..3]
// (x1, y1, x2, y2 in image coordinates), the ratio pair, Int32 batch indices and sample counts, and a
// sample-table writer of its own, written from the table's rule (samples clamped to the map, records bin
// row, bin column, sample row, sample column), for Post operators fed without a Pre.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/op_tester.h"

namespace fx::roi {

struct BoxF {
    float x1, y1, x2, y2;
};

inline TensorArg boxes_arg(const std::vector<BoxF> &b, const char *code = "ff") {
    std::vector<float> v;
    for (const BoxF &x : b)
        v.insert(v.end(), {x.x1, x.y1, x.x2, x.y2});
    return TensorArg(code, {1, 1, static_cast<std::uint32_t>(b.size()), 4}).data(v);
}
inline TensorArg ints_arg(const std::vector<std::int32_t> &v) {
    return TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}
inline TensorArg ratio_arg(float ratio_h, float ratio_w) {
    return TensorArg("ff", {1, 1, 1, 2}).data(std::vector<float>{ratio_h, ratio_w});
}
inline TensorArg scalar_f(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// Sample counts of a bin: the given count, or the bin size rounded up when it is 0 or less.
inline int samples_of(int given, float bin) {
    return given > 0 ? given : static_cast<int>(std::ceil(bin));
}

// A box's bins on the map: coordinates times the ratio's reciprocal, extents at least 1.
struct MappedBox {
    float x1, y1, bin_h, bin_w;
    int ny, nx;
};
inline MappedBox map_box(const BoxF &b, float ratio_h, float ratio_w, int out_h, int out_w, int sy, int sx) {
    const float ih = 1.0f / ratio_h, iw = 1.0f / ratio_w;
    const float x1 = b.x1 * iw, y1 = b.y1 * ih, x2 = b.x2 * iw, y2 = b.y2 * ih;
    const float rh = std::max(y2 - y1, 1.0f), rw = std::max(x2 - x1, 1.0f);
    MappedBox m{x1, y1, rh / float(out_h), rw / float(out_w), 0, 0};
    m.ny = samples_of(sy, m.bin_h);
    m.nx = samples_of(sx, m.bin_w);
    return m;
}

// One record: rows, columns, then the four weights' bits.
struct Record {
    std::int32_t y0, x0, y1, x1;
    float w[4];
};

// The clamped footprint of one coordinate on an axis of n pixels.
inline void clamp_axis(float v, int n, std::int32_t &lo, std::int32_t &hi, float &frac) {
    if (v < 0.0f) v = 0.0f;
    const int whole = static_cast<int>(std::floor(v));
    if (whole >= n - 1) {
        lo = hi = n - 1;
        frac = 0.0f;
        return;
    }
    lo = whole;
    hi = whole + 1;
    frac = v - float(whole);
}

// The records of one box in table order.
inline std::vector<Record> box_records(int H, int W, int out_h, int out_w, const MappedBox &m) {
    std::vector<Record> r;
    for (int ph = 0; ph < out_h; ++ph)
        for (int pw = 0; pw < out_w; ++pw)
            for (int iy = 0; iy < m.ny; ++iy)
                for (int ix = 0; ix < m.nx; ++ix) {
                    const float y = std::fma(m.bin_h, float(ph), m.y1) + ((float(iy) + 0.5f) * m.bin_h) / float(m.ny);
                    const float x = std::fma(m.bin_w, float(pw), m.x1) + ((float(ix) + 0.5f) * m.bin_w) / float(m.nx);
                    Record e{};
                    float ly, lx;
                    clamp_axis(y, H, e.y0, e.y1, ly);
                    clamp_axis(x, W, e.x0, e.x1, lx);
                    e.w[0] = (1.0f - ly) * (1.0f - lx);
                    e.w[1] = (1.0f - ly) * lx;
                    e.w[2] = ly * (1.0f - lx);
                    e.w[3] = ly * lx;
                    r.push_back(e);
                }
    return r;
}

// The table tensor [N, 1, 1, words] of the boxes, each box's records at k * words.
inline std::vector<std::int32_t> table_words(int H, int W, int out_h, int out_w, const std::vector<BoxF> &boxes,
                                             float ratio_h, float ratio_w, int sy, int sx, std::uint32_t words) {
    std::vector<std::int32_t> t(words * boxes.size(), 0);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const auto rec = box_records(H, W, out_h, out_w, map_box(boxes[k], ratio_h, ratio_w, out_h, out_w, sy, sx));
        if (rec.size() * 8 > words) continue;
        std::memcpy(t.data() + k * words, rec.data(), rec.size() * sizeof(Record));
    }
    return t;
}

} // namespace fx::roi

#endif
