// Region-of-interest align on fp16 maps, flat or crouton: the aligned (half-pixel) shift, samples placed in
// double precision, those more than a pixel outside the map weighing nothing, the others clamped, and the
// accumulation in float over 64 channels at a time. Scalar operands are generic tensors read through
// their interfaces.
//
// What the arithmetic leaves open is decided here: a box whose sample grid is empty (aligned, negative
// extent, adaptive counts) writes +0; a sample at a NaN position weighs nothing; boxes with a coordinate
// that is not finite, batch indices outside the map and adaptive counts too large to take are refused
// before anything is written.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>

#include "element_access.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "pool_entry.h"
#include "region/region.h"
#include "roi_box.h"
#include "twin_op.h"

namespace kxn::ops::roi {

namespace {

constexpr const char *kFile = "fp16_roialign";

template <typename T> using CT = ConcreteTensor<T>;
template <typename T>
constexpr bool kCrouton = std::is_same_v<T, CT<Tdefs::F16Crouton>> || std::is_same_v<T, CT<Tdefs::F16Crouton_TCM>>;

// One axis of a sample inside the tolerance: clamped to the map.
struct Axis {
    int low, high;
    float l;
};
inline Axis axis(float v, int n) {
    const float c = v > 0.0f ? v : 0.0f;
    int low = c >= float(n) ? n - 1 : static_cast<int>(c);
    low = std::min(low, n - 1);
    const int high = low + 1 < n ? low + 1 : n - 1;
    return {low, high, c - float(low)};
}

struct Scalars {
    float ratio_h, ratio_w;
    std::int32_t sy, sx;
    bool aligned;
};

template <typename T>
int roi_align_fp16_impl(T &out, const T &features, const Tensor &boxes, const Tensor &batch_indices, const Scalars &s) {
    const unsigned N = out.dim(0), out_h = out.dim(1), out_w = out.dim(2), D = out.dim(3);
    const unsigned B = features.dim(0), H = features.dim(1), W = features.dim(2);
    if (N == 0) return 0;
    if (!boxes_hold(boxes, N) || dim_or_1(batch_indices, 3) < N || elements(batch_indices) == 0 ||
        features.dim(3) != D || H == 0 || W == 0 || out_h == 0 || out_w == 0) {
        NN_LOG_ERROR("%s:89::ERROR:roi_align_fp16: operands do not hold %u boxes\n", kFile, N);
        return kRefused;
    }
    const float off = s.aligned ? 0.5f : 0.0f;
    struct Geometry {
        float x1, y1, bin_h, bin_w, step_y, step_x, inv_count;
        int ny, nx;
        unsigned b;
    };
    const std::unique_ptr<Geometry[]> geo(new (std::nothrow) Geometry[N]);
    if (!geo) return kRefused;
    // Every box is checked before any is written.
    for (unsigned k = 0; k < N; ++k) {
        float v[4];
        for (unsigned j = 0; j < 4; ++j) {
            const Coords c{0, 0, long(k), long(j)};
            v[j] = read_real(boxes, 4, c.data());
        }
        const Coords bc{0, 0, 0, long(k)};
        const float bf = read_real(batch_indices, 4, bc.data());
        if (!(bf > -1.0f && bf < float(B))) {
            NN_LOG_ERROR("%s:91::ERROR:roi_align_fp16: Batch indice out of range\n", kFile);
            return kRefused;
        }
        Geometry &g = geo[k];
        g.b = static_cast<unsigned>(bf);
        g.x1 = v[0] / s.ratio_w - off;
        g.y1 = v[1] / s.ratio_h - off;
        const float x2 = v[2] / s.ratio_w - off, y2 = v[3] / s.ratio_h - off;
        if (!std::isfinite(g.x1) || !std::isfinite(g.y1) || !std::isfinite(x2) || !std::isfinite(y2)) {
            NN_LOG_ERROR("%s:90::ERROR:roi_align_fp16: box %u has a coordinate that is not finite\n", kFile, k);
            return kRefused;
        }
        float roi_w = x2 - g.x1, roi_h = y2 - g.y1;
        if (!s.aligned) {
            roi_w = std::fmax(roi_w, 1.0f);
            roi_h = std::fmax(roi_h, 1.0f);
        }
        g.bin_h = roi_h / float(out_h);
        g.bin_w = roi_w / float(out_w);
        const auto count = [&](std::int32_t given, float bin, int &n) {
            if (given > 0) {
                n = given;
                return true;
            }
            const float c = std::ceil(bin);
            n = c <= 0.0f ? 0 : static_cast<int>(std::fmin(c, kMaxAdaptive + 1));
            return c <= kMaxAdaptive;
        };
        if (!count(s.sy, g.bin_h, g.ny) || !count(s.sx, g.bin_w, g.nx)) {
            NN_LOG_ERROR("%s:92::ERROR:roi_align_fp16: box %u takes too many samples per bin\n", kFile, k);
            return kRefused;
        }
        g.inv_count = g.ny > 0 && g.nx > 0 ? static_cast<float>(1.0 / double(std::int64_t{g.ny} * g.nx)) : 0.0f;
        g.step_y = g.ny > 0 ? g.bin_h / float(g.ny) : 0.0f;
        g.step_x = g.nx > 0 ? g.bin_w / float(g.nx) : 0.0f;
    }
    const auto *in = static_cast<const std::uint16_t *>(const_cast<T &>(features).raw_data());
    auto *o = static_cast<std::uint16_t *>(out.raw_data());
    // A bin's sums over every channel: each sample is placed once per bin, then added to all channels.
    const std::unique_ptr<float[]> acc(new (std::nothrow) float[D]);
    if (!acc) {
        NN_LOG_ERROR("%s:93::ERROR:roi_align_fp16: no memory for %u channel sums\n", kFile, D);
        return kRefused;
    }
    // Croutons take a pixel's channels a block run at a time: pieces end where the storage's 32-channel
    // blocks end (the depth pad moves them), flat rows 64 channels at a time.
    constexpr std::uint32_t stride = kCrouton<T> ? 2 : 1;
    unsigned fy = 0, fx = 0, fd = 0, oy = 0, ox = 0, od = 0;
    if constexpr (kCrouton<T>) {
        const std::uint8_t *fp = features.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
        fy = fp[1], fx = fp[2], fd = fp[3] % 32, oy = op[1], ox = op[2], od = op[3] % 32;
    }
    const auto piece = [D](unsigned c, unsigned pad) {
        return kCrouton<T> ? std::min(32 - (c + pad) % 32, D - c) : std::min(64u, D - c);
    };
    for (unsigned k = 0; k < N; ++k) {
        const Geometry &g = geo[k];
        crouton_desc map{}, to{};
        if constexpr (kCrouton<T>) {
            map = batch_blocks(features, g.b);
            to = batch_blocks(out, k);
        }
        // A pixel's channels c .. (to the end of its piece).
        const auto at = [&](unsigned row, unsigned col, unsigned c) -> const std::uint16_t * {
            if constexpr (kCrouton<T>)
                return reinterpret_cast<const std::uint16_t *>(
                    crouton_pos::elem_at<2>(map, 0, row + fy, col + fx, c + fd));
            else
                return in + ((std::size_t{g.b} * H + row) * W + col) * D + c;
        };
        for (unsigned ph = 0; ph < out_h; ++ph)
            for (unsigned pw = 0; pw < out_w; ++pw) {
                const float ys = std::fma(g.bin_h, float(ph), g.y1), xs = std::fma(g.bin_w, float(pw), g.x1);
                std::fill(acc.get(), acc.get() + D, 0.0f);
                for (int iy = 0; iy < g.ny; ++iy) {
                    const float y = static_cast<float>(double(ys) + double(g.step_y) * (iy + 0.5));
                    for (int ix = 0; ix < g.nx; ++ix) {
                        const float x = static_cast<float>(double(xs) + double(g.step_x) * (ix + 0.5));
                        if (std::isnan(y) || std::isnan(x) || y < -1.0f || y > float(H) || x < -1.0f || x > float(W))
                            continue;
                        const Axis ay = axis(y, int(H)), ax = axis(x, int(W));
                        const float hy = 1.0f - ay.l, hx = 1.0f - ax.l;
                        const float w[4] = {hy * hx, hy * ax.l, ay.l * hx, ay.l * ax.l};
                        const unsigned y0 = unsigned(ay.low), y1 = unsigned(ay.high), x0 = unsigned(ax.low),
                                       x1 = unsigned(ax.high);
                        // Where the pixels sit in their crouton column pairs, one bit each.
                        const unsigned lo = (x0 + fx) % 2, hi = (x1 + fx) % 2;
                        const std::uint32_t parities = lo | hi << 1 | lo << 2 | hi << 3;
                        for (unsigned c = 0, n = 0; c < D; c += n) {
                            n = piece(c, fd);
                            const std::uint16_t *px[4] = {at(y0, x0, c), at(y0, x1, c), at(y1, x0, c), at(y1, x1, c)};
                            roi_align_accum_f16(acc.get() + c, px, w, stride, parities, n);
                        }
                    }
                }
                if constexpr (kCrouton<T>) {
                    for (unsigned c = 0, n = 0; c < D; c += n) {
                        n = piece(c, od);
                        auto *dst =
                            reinterpret_cast<std::uint16_t *>(crouton_pos::elem_at<2>(to, 0, ph + oy, pw + ox, c + od));
                        roi_align_store_f16(dst, acc.get() + c, g.inv_count, stride, (pw + ox) % 2, n);
                    }
                } else {
                    roi_align_store_f16(o + ((std::size_t{k} * out_h + ph) * out_w + pw) * D, acc.get(), g.inv_count,
                                        stride, 0, D);
                }
            }
    }
    return 0;
}

template <typename T> struct Fp16Align {
    static int run(T &out, const T &features, const Tensor &boxes, const Tensor &batch, const Tensor &ratio,
                   const Tensor &sy, const Tensor &sx, const Tensor &aligned) {
        const Coords h{0, 0, 0, 0}, w{0, 0, 0, 1};
        const auto whole = [](float v) -> std::int32_t {
            if (!(v == v)) return 0;
            return static_cast<std::int32_t>(std::fmin(std::fmax(v, -2147483648.0f), 2147483520.0f));
        };
        const float a = scalar_at_origin(aligned);
        const Scalars s{read_real(ratio, 4, h.data()), read_real(ratio, 4, w.data()), whole(scalar_at_origin(sy)),
                        whole(scalar_at_origin(sx)), a != 0.0f};
        return roi_align_fp16_impl<T>(out, features, boxes, batch, s);
    }
};

template <typename Main, typename Tcm>
using Fp16Op = TwinImplOp<Fp16Align, CT<Main>, CT<Tcm>, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>;
using FlatOp = Fp16Op<Tdefs::PlainFloat16, Tdefs::PlainFloat16_TCM>;
using CroutonOp = Fp16Op<Tdefs::F16Crouton, Tdefs::F16Crouton_TCM>;

} // namespace

} // namespace kxn::ops::roi

namespace {

constexpr const char *kName = "v::roi_align_fp16";

constexpr kxn::OpImplDef kFp16RoiAlignOps[] = {
    kxn::op_entry<kxn::ops::roi::FlatOp>(kName, "roi_align_fp16@fe*2.t*6"),
    kxn::op_entry<kxn::ops::roi::FlatOp>(kName, "roi_align_fp16@Fe*2.t*6"),
    kxn::op_entry<kxn::ops::roi::CroutonOp>(kName, "roi_align_fp16@ce*2.t*6"),
    kxn::op_entry<kxn::ops::roi::CroutonOp>(kName, "roi_align_fp16@Ce*2.t*6"),
};
static_assert(std::size(kFp16RoiAlignOps) == 4);

} // namespace

namespace kxn::pool_entry {
int roi_align_f16(F16C &out, const F16C &features, const Tensor &boxes, const Tensor &batch, const Tensor &ratio,
                  const Tensor &samples_y, const Tensor &samples_x, const Tensor &aligned) {
    return ops::roi::Fp16Align<F16C>::run(out, features, boxes, batch, ratio, samples_y, samples_x, aligned);
}
} // namespace kxn::pool_entry

KXN_OP_FILE("pool/fp16_roialign", kFp16RoiAlignOps)
