// Region-of-interest align over generic tensors: every output cell of a box the average of a grid of
// bilinear samples inside its bin, element by element through the tensors' interfaces, in float. The split
// pair's reference forms compute the same: Pre writes no table and Post reads none.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "roi_box.h"

namespace kxn::ops::roi {

namespace {

// Turns each box into a grid of bins and a sample count, then averages each bin's samples into one
// output cell across the depth. Operand sizes are checked once up front, but a box's size, batch
// index and sample count are checked only when the loop reaches it, so a refusal at box k leaves
// the cells of boxes 0 to k-1 already written. One accumulator of D floats serves the whole call,
// which is why each bin clears it first. The Post form forwards to the same routine and ignores
// its selector and table.
constexpr const char *kFile = "roi_align";

// The float-cursor walk of one bin and the bilinear footprint of each sample; samples more than a pixel
// outside the map weigh nothing but count in the divisor.
void bin_average(Tensor &out, const Tensor &f, unsigned b, unsigned H, unsigned W, unsigned D, float ys, float ye,
                 float xs, float xe, float step_y, float step_x, float count, long k, long ph, long pw, float *acc) {
    for (unsigned d = 0; d < D; ++d)
        acc[d] = 0.0f;
    const auto value = [&](unsigned row, unsigned col, unsigned d) {
        const Coords c{long(b), long(row), long(col), long(d)};
        return read_real(f, 4, c.data());
    };
    // Samples sit in the middle of their steps: with ys = 2, ye = 4 and step_y = 1 the cursor
    // takes 2.5 and 3.5, and 4.5 ends the walk.
    for (float y = step_y * 0.5f + ys; ye > y; y += step_y)
        for (float x = step_x * 0.5f + xs; xe > x; x += step_x) {
            if (y < -1.0f || y > float(H) || x < -1.0f || x > float(W)) continue;
            const float fy = std::floor(y), fx = std::floor(x);
            const unsigned yl = fy < 0.0f ? 0u : static_cast<unsigned>(fy);
            const unsigned xl = fx < 0.0f ? 0u : static_cast<unsigned>(fx);
            // At the far edge both rows collapse onto the last one: with H = 4, y = 3.5 gives yl =
            // 3 and yh = min(4, 3) = 3, so row 3 takes the whole vertical weight.
            const unsigned yh = std::min(yl + 1, H - 1), xh = std::min(xl + 1, W - 1);
            // A sample at exactly y = H passes the range test with yl = H, one past the map, so
            // the low indices need a clamp of their own. H - 1 cannot wrap, because the caller
            // refuses features without elements.
            const unsigned yr = std::min(yl, H - 1), xr = std::min(xl, W - 1);
            const float ly = y - float(yl), lx = x - float(xl), hy = 1.0f - ly, hx = 1.0f - lx;
            const float w1 = hy * hx, w2 = hy * lx, w3 = ly * hx, w4 = ly * lx;
            for (unsigned d = 0; d < D; ++d) {
                float a = std::fma(w1, value(yr, xr, d), acc[d]);
                a = std::fma(w2, value(yr, xh, d), a);
                a = std::fma(w3, value(yh, xr, d), a);
                acc[d] = std::fma(w4, value(yh, xh, d), a);
            }
        }
    for (unsigned d = 0; d < D; ++d) {
        const Coords c{k, ph, pw, long(d)};
        write_real(out, 4, c.data(), acc[d] / count);
    }
}

int roi_align_impl(Tensor &out, const Tensor &features, const Tensor &boxes, const Ints &batch_indices,
                   const Tensor &ratio, const Ints &samples_y, const Ints &samples_x) {
    const std::uint32_t N = box_count(boxes);
    // No boxes is a success, decided before any other operand is looked at.
    if (N == 0) return 0;
    const unsigned B = dim_or_1(features, 0), H = dim_or_1(features, 1), W = dim_or_1(features, 2),
                   D = dim_or_1(features, 3);
    const unsigned out_h = dim_or_1(out, 1), out_w = dim_or_1(out, 2);
    // The element counts also rule out a zero out_h or out_w, which box_bins divides by.
    if (!boxes_hold(boxes, N) || batch_indices.total_storage_elements() < N || dim_or_1(ratio, 3) < 2 ||
        elements(ratio) == 0 || dim_or_1(out, 0) < N || dim_or_1(out, 3) < D || elements(out) == 0 ||
        elements(features) == 0) {
        NN_LOG_ERROR("%s:93::ERROR:RoiAlign: operands do not hold %u boxes\n", kFile, unsigned(N));
        return kRefused;
    }
    const Ratio r = read_ratio(ratio);
    const std::int32_t sy = first_int(samples_y), sx = first_int(samples_x);
    const std::int32_t *bi = ints(batch_indices);
    const std::unique_ptr<float[]> acc(new (std::nothrow) float[D]);
    if (!acc) return kRefused;
    for (std::uint32_t k = 0; k < N; ++k) {
        const std::int32_t b = bi[k];
        const Box box = read_box(boxes, k, r);
        // negative() compares differences and is false for a NaN, so finite() has to be asked as
        // well.
        if (box.negative() || !box.finite()) {
            NN_LOG_ERROR("%s:91::ERROR:RoiAlign: Rois must have non negative size\n", kFile);
            return kRefused;
        }
        // The unsigned cast folds both range ends into one test: -1 becomes 4294967295, which is
        // not below B.
        if (static_cast<std::uint32_t>(b) >= B) {
            NN_LOG_ERROR("%s:92::ERROR:RoiAlign: Batch indice out of range\n", kFile);
            return kRefused;
        }
        const Bins bins = box_bins(box, out_h, out_w, sy, sx);
        if (!bins.ok) {
            NN_LOG_ERROR("%s:94::ERROR:RoiAlign: too many samples per bin\n", kFile);
            return kRefused;
        }
        // A box 14 wide over 7 bins has bin_w = 2; without a given count nx = ceil(2) = 2, and
        // step_x = 1.
        const float step_y = bins.bin_h / float(bins.ny), step_x = bins.bin_w / float(bins.nx);
        // The product is formed in 64 bits: two adaptive counts of 65536 multiply to 2^32, beyond
        // an int.
        const float count = static_cast<float>(std::int64_t{bins.ny} * bins.nx);
        for (unsigned ph = 0; ph < out_h; ++ph)
            for (unsigned pw = 0; pw < out_w; ++pw) {
                // Edges come from the bin's index, not a running sum, so the end of bin ph and the
                // start of bin ph + 1 are the same expression and meet exactly.
                const float ys = std::fma(bins.bin_h, float(ph), box.y1),
                            ye = std::fma(bins.bin_h, float(ph + 1), box.y1);
                const float xs = std::fma(bins.bin_w, float(pw), box.x1),
                            xe = std::fma(bins.bin_w, float(pw + 1), box.x1);
                bin_average(out, features, unsigned(b), H, W, D, ys, ye, xs, xe, step_y, step_x, count, long(k),
                            long(ph), long(pw), acc.get());
            }
    }
    return 0;
}

int roi_align_impl_post(Tensor &out, const Tensor &features, const Tensor &boxes, const Ints &batch_indices,
                        const Tensor &ratio, const Ints &samples_y, const Ints &samples_x, const Tensor & /*selector*/,
                        const Ints & /*table*/) {
    return roi_align_impl(out, features, boxes, batch_indices, ratio, samples_y, samples_x);
}

// The reference Pre leaves its table unwritten: the reference Post never reads one.
int roi_align_impl_pre(Ints & /*table*/, const Tensor & /*features*/, const Tensor & /*boxes*/,
                       const Tensor & /*ratio*/, const Ints & /*samples_y*/, const Ints & /*samples_x*/,
                       const Tensor & /*out_h*/, const Tensor & /*out_w*/) {
    return 0;
}

using AlignOp = ImplOp<&roi_align_impl, Tensor, Tensor, Tensor, Ints, Tensor, Ints, Ints>;
using PostOp = ImplOp<&roi_align_impl_post, Tensor, Tensor, Tensor, Ints, Tensor, Ints, Ints, Tensor, Ints>;
using PreOp = ImplOp<&roi_align_impl_pre, Ints, Tensor, Tensor, Tensor, Ints, Ints, Tensor, Tensor>;

} // namespace

} // namespace kxn::ops::roi

namespace {

using kxn::ops::roi::AlignOp;
using kxn::ops::roi::PostOp;
using kxn::ops::roi::PreOp;

constexpr kxn::OpImplDef kRoiAlignOps[] = {
    kxn::op_entry<AlignOp>("v::RoiAlign", "RoiAlign@t*3.fi.t.fi*2"),
    kxn::op_entry<PostOp>("v::RoiAlignPost", "RoiAlignPost@t*3.fi.t.fi*2.t.fi"),
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.t*3.fi*2.t*2"),
};
// Adding or dropping an entry without changing this count stops the build.
static_assert(std::size(kRoiAlignOps) == 3);

} // namespace

KXN_OP_FILE("pool/roi_align", kRoiAlignOps)
