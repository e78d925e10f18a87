/*
 * Computes the expected outputs of three region operators from plain case structs, holding no
 * state between calls. Each model walks boxes, then output rows, columns and channels, so results
 * are in row-major order with the box as the outermost axis. integer_model and pool_model return
 * their codes in a new vector, while fp16_model writes into a tensor the caller has already sized.
 * Feature maps are indexed as batch, height, width, depth, and a box's batch entry picks the plane
 * it reads.
 */
#ifndef TESTS_SUPPORT_ROI_MODELS_H
#define TESTS_SUPPORT_ROI_MODELS_H

// Models of the region-of-interest operators written from their rules, sharing nothing with the operators:
// the quantized crouton align's integer arithmetic (and the float sample-table rule beside it), the fp16
// align's sampling in double, and region max pooling's integer bins. The operator suites and the composed
// graphs check against the same models.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/op_tester.h"
#include "support/real_store.h"
#include "support/roi_operands.h"

namespace fx::roi {

using Dims = std::vector<std::uint32_t>;

// A code stands for scale * (code - offset) on either side.
struct Quant {
    float in_scale, out_scale;
    int in_off, out_off;
};
// boxes and batch run in parallel, one batch index per box; ratio serves both axes.
struct QCase {
    const char *what;
    Dims feat;
    std::vector<BoxF> boxes;
    std::vector<std::int32_t> batch;
    float ratio;
    int sy, sx, out_h, out_w;
    Quant q;
};

// Takes the exact 64-bit result and limits it to 32 bits, so the caller's sum must not overflow 64
// bits first.
inline std::int64_t sat32(std::int64_t v) {
    return std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX);
}

// The integer rule, per box with its records (from the table rule, or a given box's with a selector).
inline std::vector<std::int64_t> integer_model(const QCase &c, const std::vector<std::int64_t> &codes, bool u8,
                                               int selector = -1, bool float_rule = false) {
    const int H = int(c.feat[1]), W = int(c.feat[2]), D = int(c.feat[3]);
    // Weights become integers in 255ths or 1024ths; top is the largest output code and also the
    // upper limit of a weight.
    const double wscale = u8 ? 255 : 1024, top = u8 ? 255 : 65535;
    std::vector<std::int64_t> out;
    for (std::size_t k = 0; k < c.boxes.size(); ++k) {
        // m is the box's own mapping and ms that of the selected box. Sample positions and weights
        // come from ms, but the sample count, and with it the multiplier and the stride through
        // rec, comes from m. The batch plane stays the box's own.
        const auto m = fx::roi::map_box(c.boxes[k], c.ratio, c.ratio, c.out_h, c.out_w, c.sy, c.sx);
        const auto ms = fx::roi::map_box(c.boxes[selector < 0 ? k : std::size_t(selector)], c.ratio, c.ratio, c.out_h,
                                         c.out_w, c.sy, c.sx);
        const auto rec = fx::roi::box_records(H, W, c.out_h, c.out_w, ms);
        const int count = m.ny * m.nx;
        const float factor = u8 ? 1.0f / 255.0f : 1.0f / 1024.0f;
        // Kept in float, in this order of operations, because each step's rounding reaches the
        // multiplier. Dividing by factor's weight scale and by count here turns the weighted sum
        // into an average.
        const float mf = ((c.q.in_scale * factor) / float(count)) / c.q.out_scale;
        // The Q31 multiplier of m < 1; a larger m (its shift-exponent form) is checked by the float rule.
        const double Mq = double(mf) * 2147483648.0 + 0.5;
        // The 0.5 added above makes this cast round to nearest; values that do not fit 32 bits
        // saturate. With equal scales, u8 and 4 samples, mf is 1/1020 and M about 2105376.
        const std::uint32_t M = Mq < 4294967296.0 ? static_cast<std::uint32_t>(Mq) : 0xFFFFFFFFu;
        const auto q = [&](int y, int x, int d) { return codes[((std::size_t(c.batch[k]) * H + y) * W + x) * D + d]; };
        for (int ph = 0; ph < c.out_h; ++ph)
            for (int pw = 0; pw < c.out_w; ++pw)
                for (int d = 0; d < D; ++d) {
                    std::int64_t acc = 0;
                    double real = 0;
                    for (int i = 0; i < count; ++i) {
                        const fx::roi::Record &r = rec[std::size_t((ph * c.out_w + pw) * count + i)];
                        std::int64_t w[4], S = 0;
                        for (int j = 0; j < 4; ++j) {
                            const double p = double(r.w[j]) * wscale;
                            // Rounds half away from zero, then clamps. Four weights of 0.25 at 255
                            // are 63.75 each and become 64, so S is 256 and not 255.
                            w[j] =
                                std::clamp<std::int64_t>(std::int64_t(p + (p < 0 ? -0.5 : 0.5)), 0, std::int64_t(top));
                            S += w[j];
                        }
                        const std::int64_t dot = w[0] * q(r.y0, r.x0, d) + w[1] * q(r.y0, r.x1, d) +
                                                 w[2] * q(r.y1, r.x0, d) + w[3] * q(r.y1, r.x1, d);
                        // Subtracting S times the offset, with S summed from the rounded weights,
                        // makes an input equal to the offset contribute exactly zero. For u8 the
                        // running sum first wraps to 32 bits and saturates only after the
                        // subtraction; for 16 bits the exact sum saturates once. Both happen per
                        // sample, so sample order matters once a limit is hit.
                        acc = u8 ? sat32(std::int64_t(std::int32_t(std::uint32_t(acc + dot))) - S * c.q.in_off)
                                 : sat32(acc + dot - S * c.q.in_off);
                        // The same blend with unrounded weights and no saturation, used only by
                        // the float rule.
                        real += r.w[0] * (q(r.y0, r.x0, d) - c.q.in_off) + r.w[1] * (q(r.y0, r.x1, d) - c.q.in_off) +
                                r.w[2] * (q(r.y1, r.x0, d) - c.q.in_off) + r.w[3] * (q(r.y1, r.x1, d) - c.q.in_off);
                    }
                    if (float_rule) {
                        // nearbyint rounds ties to even in the default rounding mode, whereas the
                        // integer path below rounds them up.
                        const double v = std::nearbyint(real * c.q.in_scale / count / c.q.out_scale + c.q.out_off);
                        out.push_back(std::int64_t(std::clamp(v, 0.0, top)));
                        continue;
                    }
                    // Equals acc * M / 2^31 rounded half up, for negative sums too. Continuing the
                    // 1/1020 example, four samples of weight sum 255, each 100 above the offset,
                    // give acc 102000 and r 100.
                    const std::int64_t r =
                        sat32(std::int64_t(std::floor((double(acc) * M * 2 + 2147483648.0) / 4294967296.0)));
                    out.push_back(std::clamp<std::int64_t>(sat32(r + c.q.out_off), 0, std::int64_t(top)));
                }
    }
    return out;
}

// The batch indices are floats here and are truncated to int; a sampling count sy or sx of 0 or
// less asks for one derived from the bin size.
struct FCase {
    const char *what;
    Dims feat;
    std::vector<BoxF> boxes;
    std::vector<float> batch;
    float ratio_h, ratio_w;
    int sy, sx;
    bool aligned;
    std::uint32_t out_h, out_w;
};

inline void fp16_model(const FCase &c, const TensorArg &feat, TensorArg &out) {
    const int H = int(c.feat[1]), W = int(c.feat[2]), D = int(c.feat[3]);
    const double off = c.aligned ? 0.5 : 0;
    for (std::size_t k = 0; k < c.boxes.size(); ++k) {
        const double x1 = double(c.boxes[k].x1 / c.ratio_w) - off, y1 = double(c.boxes[k].y1 / c.ratio_h) - off;
        const double x2 = double(c.boxes[k].x2 / c.ratio_w) - off, y2 = double(c.boxes[k].y2 / c.ratio_h) - off;
        double rw = x2 - x1, rh = y2 - y1;
        // Only the unaligned form widens a box to at least one pixel. An aligned box of zero or
        // negative size gets no samples when the count is derived, and its output is 0.
        if (!c.aligned) rw = std::max(rw, 1.0), rh = std::max(rh, 1.0);
        const double bh = rh / c.out_h, bw = rw / c.out_w;
        const int ny = c.sy > 0 ? c.sy : int(std::ceil(bh)), nx = c.sx > 0 ? c.sx : int(std::ceil(bw));
        const int b = int(c.batch[k]);
        for (std::uint32_t ph = 0; ph < c.out_h; ++ph)
            for (std::uint32_t pw = 0; pw < c.out_w; ++pw)
                for (int d = 0; d < D; ++d) {
                    double acc = 0;
                    for (int iy = 0; iy < ny; ++iy)
                        for (int ix = 0; ix < nx; ++ix) {
                            // Samples sit at the centres of equal parts of a bin: an unaligned box
                            // from 0 to 14 with 7 columns has bw 2 and nx 2, so the first bin
                            // samples x at 0.5 and 1.5.
                            const double y = y1 + bh * ph + bh / ny * (iy + 0.5);
                            const double x = x1 + bw * pw + bw / nx * (ix + 0.5);
                            // A skipped sample still counts in the divisor ny * nx, so it acts as
                            // a zero.
                            if (y < -1 || y > H || x < -1 || x > W) continue;
                            const double yc = std::max(y, 0.0), xc = std::max(x, 0.0);
                            const int yl = std::min(int(yc), H - 1), xl = std::min(int(xc), W - 1);
                            // At the last row or column both neighbours are the same, so with H 8
                            // a sample at y 7.6 reads row 7 twice.
                            const int yh = std::min(yl + 1, H - 1), xh = std::min(xl + 1, W - 1);
                            const double ly = yc - yl, lx = xc - xl;
                            const auto f = [&](int r, int q) {
                                return feat.real(((std::size_t(b) * H + r) * W + q) * D + d);
                            };
                            acc += f(yl, xl) * (1 - ly) * (1 - lx) + f(yl, xh) * (1 - ly) * lx +
                                   f(yh, xl) * ly * (1 - lx) + f(yh, xh) * ly * lx;
                        }
                    fx::store_real(out, ((k * c.out_h + ph) * c.out_w + pw) * D + d,
                                   ny * nx > 0 ? acc / (ny * nx) : 0.0);
                }
    }
}

struct PoolCase {
    const char *what;
    Dims feat;
    std::vector<std::vector<std::uint16_t>> boxes; // x1, y1, x2, y2 codes (1/8 pixel), then any padding words
    std::vector<std::int32_t> batch;
    float ratio_h, ratio_w;
    std::uint32_t out_h, out_w;
};

// Bins of one axis: [floor(start + p * bin), ceil(start + (p + 1) * bin)) limited to [0, n].
inline std::pair<long, long> bin_span(long start, double bin, unsigned p, unsigned n) {
    // The bounds are whole numbers already, so the cast loses nothing. A bin wholly off the map
    // collapses to an empty span.
    const auto lim = [n](double v) { return std::clamp<long>(long(v), 0, long(n)); };
    return {lim(std::floor(start + p * bin)), lim(std::ceil(start + (p + 1) * bin))};
}

inline std::vector<std::uint8_t> pool_model(const PoolCase &c, const std::vector<std::uint8_t> &f, std::uint8_t zero) {
    const unsigned H = c.feat[1], W = c.feat[2], D = c.feat[3];
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k < c.boxes.size(); ++k) {
        // Undoes the 1/8 pixel unit and the ratio, rounding half away from zero: code 100 at ratio
        // 2 gives 6.25, so pixel 6.
        const auto px = [&](int j, float ratio) { return long(std::lround(c.boxes[k][j] / 8.0 / ratio)); };
        const long sw = px(0, c.ratio_w), sh = px(1, c.ratio_h), ew = px(2, c.ratio_w), eh = px(3, c.ratio_h);
        // Ends are inclusive, and a reversed box counts as one pixel wide. From 2 to 6 with 2
        // columns the width is 5 and the bin 2.5, giving spans [2, 5) and [4, 7): neighbouring
        // bins may share a pixel.
        const double bin_w = double(ew >= sw ? ew - sw + 1 : 1) / c.out_w;
        const double bin_h = double(eh >= sh ? eh - sh + 1 : 1) / c.out_h;
        for (unsigned ph = 0; ph < c.out_h; ++ph)
            for (unsigned pw = 0; pw < c.out_w; ++pw) {
                const auto [h0, h1] = bin_span(sh, bin_h, ph, H);
                const auto [w0, w1] = bin_span(sw, bin_w, pw, W);
                for (unsigned d = 0; d < D; ++d) {
                    // -1 lies below every u8 code, so an empty bin, which yields the zero code,
                    // stays distinct from one whose maximum is 0.
                    int v = -1;
                    for (long h = h0; h < h1; ++h)
                        for (long w = w0; w < w1; ++w)
                            v = std::max<int>(v, f[((std::size_t(c.batch[k]) * H + h) * W + w) * D + d]);
                    out.push_back(v < 0 ? zero : std::uint8_t(v));
                }
            }
    }
    return out;
}

} // namespace fx::roi

#endif
