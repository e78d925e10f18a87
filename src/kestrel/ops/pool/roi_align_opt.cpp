// Region-of-interest align over crouton feature maps, split form: the Pre operator writes, box by box, the
// table of bilinear samples (four source pixels and four weights per sample) that a later Post operator
// gathers from, so that the accumulation never touches a coordinate. The table depends on the boxes, the
// ratio, the sample counts, the map's height and width and the output size, never on feature values.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "roi_box.h"

namespace kxn::ops::roi {

void roi_align_sample_table(std::int32_t H, std::int32_t W, std::int32_t out_h, std::int32_t out_w, std::int32_t ny,
                            std::int32_t nx, float y1, float x1, float bin_h, float bin_w, RoiAlignSample *table) {
    if (out_h <= 0 || out_w <= 0 || ny <= 0 || nx <= 0) return;
    // One axis of a sample: clamped to the map's first row and last row, never zeroed.
    const auto axis = [](float v, std::int32_t n, std::int32_t &low, std::int32_t &high, float &l) {
        v = v > 0.0f ? v : 0.0f;
        if (v >= float(n - 1)) {
            low = high = n - 1;
            v = float(n - 1);
        } else {
            low = static_cast<std::int32_t>(v);
            high = low + 1;
        }
        l = v - float(low);
    };
    for (std::int32_t ph = 0; ph < out_h; ++ph)
        for (std::int32_t pw = 0; pw < out_w; ++pw) {
            const float ys = std::fma(bin_h, float(ph), y1), xs = std::fma(bin_w, float(pw), x1);
            for (std::int32_t iy = 0; iy < ny; ++iy) {
                const float y = ys + ((float(iy) + 0.5f) * bin_h) / float(ny);
                for (std::int32_t ix = 0; ix < nx; ++ix, ++table) {
                    const float x = xs + ((float(ix) + 0.5f) * bin_w) / float(nx);
                    RoiAlignSample s;
                    float ly, lx;
                    axis(y, H, s.y_low, s.y_high, ly);
                    axis(x, W, s.x_low, s.x_high, lx);
                    const float hy = 1.0f - ly, hx = 1.0f - lx;
                    s.w[0] = hy * hx;
                    s.w[1] = hy * lx;
                    s.w[2] = ly * hx;
                    s.w[3] = ly * lx;
                    std::memcpy(table, &s, sizeof s);
                }
            }
        }
}

namespace {

constexpr const char *kFile = "roi_align_opt";

// A scalar operand truncated to an int: NaN as 0, values beyond the int range at its ends.
std::int32_t truncated(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

int roi_align_qu8_qu16_impl_pre(Ints &table, const Tensor &features, const Tensor &boxes, const Tensor &ratio,
                                const Ints &samples_y, const Ints &samples_x, const Tensor &out_h_t,
                                const Tensor &out_w_t) {
    const std::uint32_t N = box_count(boxes);
    const Ratio r = read_ratio(ratio);
    const std::int32_t sy = first_int(samples_y), sx = first_int(samples_x);
    const std::int32_t out_h = truncated(scalar_at_origin(out_h_t)), out_w = truncated(scalar_at_origin(out_w_t));
    const auto H = static_cast<std::int32_t>(dim_or_1(features, 1)),
               W = static_cast<std::int32_t>(dim_or_1(features, 2));
    const std::uint64_t per_box = std::uint64_t{dim_or_1(table, 1)} * dim_or_1(table, 2) * dim_or_1(table, 3);
    if (!boxes_hold(boxes, N) || (N != 0 && dim_or_1(table, 0) < N) || table.total_storage_elements() < per_box * N) {
        NN_LOG_ERROR("%s:349::ERROR:RoiAlign: sample table of %u boxes cannot hold %u\n", kFile,
                     unsigned(dim_or_1(table, 0)), unsigned(N));
        return kRefused;
    }
    auto *words = static_cast<std::int32_t *>(table.raw_data());
    for (std::uint32_t k = 0; k < N; ++k) {
        const Box box = read_box(boxes, k, r);
        if (box.negative() || !box.finite()) {
            NN_LOG_ERROR("%s:348::ERROR:RoiAlign: Rois must have non negative size\n", kFile);
            return kRefused;
        }
        const Bins bins = box_bins(box, unsigned(out_h), unsigned(out_w), sy, sx);
        const bool empty = out_h <= 0 || out_w <= 0 || bins.ny <= 0 || bins.nx <= 0;
        const std::uint64_t need =
            empty ? 0
                  : ops::saturated_product({kSampleWords, std::uint64_t(out_h), std::uint64_t(out_w),
                                            std::uint64_t(bins.ny), std::uint64_t(bins.nx)});
        if (!empty && (!bins.ok || need > per_box)) {
            NN_LOG_ERROR("%s:350::ERROR:RoiAlign: box %u needs %llu table words, the table holds %llu per box\n", kFile,
                         unsigned(k), static_cast<unsigned long long>(need), static_cast<unsigned long long>(per_box));
            return kRefused;
        }
        if (empty) continue;
        roi_align_sample_table(H, W, out_h, out_w, bins.ny, bins.nx, box.y1, box.x1, bins.bin_h, bins.bin_w,
                               reinterpret_cast<RoiAlignSample *>(words + per_box * k));
    }
    return 0;
}

// Only the map's height and width are read, so one class serves every crouton form of the features.
using PreOp = ImplOp<&roi_align_qu8_qu16_impl_pre, Ints, Tensor, Tensor, Tensor, Ints, Ints, Tensor, Tensor>;

} // namespace

} // namespace kxn::ops::roi

namespace {

using kxn::ops::roi::PreOp;

// The table stays a flat main-memory Int32 tensor whichever memory the features are in, as Post takes it.
constexpr kxn::OpImplDef kRoiAlignOptOps[] = {
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.cB.t*2.fi*2.t*2"),
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.CB.t*2.fi*2.t*2"),
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.cH.t*2.fi*2.t*2"),
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.CH.t*2.fi*2.t*2"),
};
static_assert(std::size(kRoiAlignOptOps) == 4);

} // namespace

KXN_OP_FILE("pool/roi_align_opt", kRoiAlignOptOps)
