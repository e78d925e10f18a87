// Region-of-interest max pooling over flat 8-bit maps: every box (16-bit codes in 1/8 pixel) cut into
// integer-aligned bins clipped to the map, each output code the largest feature code of its bin, or the
// features' zero point for an empty bin. Codes are copied as they are: the output takes the features'
// quantization.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "pool_entry.h"
#include "region/region.h"
#include "roi_box.h"

namespace kxn::ops::roi {

namespace {

// Each box is handled on its own: its corners are scaled to feature cells, its extent is divided
// evenly among the output's rows and columns, and each bin's clipped bounds go to a max kernel or
// to a zero-point fill. Operand sizes are checked once before the loops, so the loops index raw
// storage directly. The graph operator and the direct entry point share this one implementation
// and its status codes.
constexpr const char *kFile = "roi_pooling";

using U8 = ConcreteTensor<Tdefs::QuantUint8>;
using U16 = ConcreteTensor<Tdefs::QuantUint16>;
using F32 = ConcreteTensor<Tdefs::PlainFloat>;

// roundf, floorf or ceilf of a float as an int64, saturated far beyond any map (NaN as 0), so that a
// bound from an unusual ratio never reaches an undefined conversion.
std::int64_t whole(float v) {
    // A zero ratio has an infinite reciprocal, and infinity times a zero coordinate is NaN, which
    // compares unequal to itself.
    if (!(v == v)) return 0;
    constexpr float kFar = 1073741824.0f;
    return static_cast<std::int64_t>(std::fmin(std::fmax(v, -kFar), kFar));
}
// A bin bound as an unsigned index: a negative value as 0, then at most n.
std::uint32_t bound(float v, std::uint32_t n) {
    const std::int64_t w = whole(v);
    // The minimum is taken in 64 bits, so a far bound cannot wrap before it is cut to n.
    return w < 0 ? 0u : static_cast<std::uint32_t>(std::min<std::int64_t>(w, n));
}

int roi_pooling_scalar_impl(U8 &out, const U8 &features, const U16 &boxes, const Ints &batch_indices,
                            const F32 &ratio) {
    const std::uint32_t N = box_count(boxes);
    // Returning here also keeps N - 1 below from wrapping.
    if (N == 0) return 0;
    const unsigned B = dim_or_1(features, 0), H = dim_or_1(features, 1), W = dim_or_1(features, 2),
                   D = dim_or_1(features, 3);
    const unsigned out_h = dim_or_1(out, 1), out_w = dim_or_1(out, 2), out_d = dim_or_1(out, 3);
    const std::uint64_t S = dim_or_1(boxes, 3);
    // The last box needs only its four codes, not a full stride: 3 boxes at stride 6 need 2 * 6 +
    // 4 = 16. The output may be deeper than the features; channels past D are left unwritten.
    if (boxes.total_storage_elements() < (N - 1) * S + 4 || batch_indices.total_storage_elements() < N ||
        ratio.total_storage_elements() < 2 || dim_or_1(out, 0) < N || out_d < D ||
        features.total_storage_elements() < std::uint64_t{B} * H * W * D) {
        NN_LOG_ERROR("%s:150::ERROR:roi_pooling: operands do not hold %u boxes\n", kFile, unsigned(N));
        return kRefused;
    }
    const auto *q = static_cast<const std::uint8_t *>(const_cast<U8 &>(features).raw_data());
    auto *o = static_cast<std::uint8_t *>(out.raw_data());
    const auto *codes = static_cast<const std::uint16_t *>(const_cast<U16 &>(boxes).raw_data());
    const auto *r = static_cast<const float *>(const_cast<F32 &>(ratio).raw_data());
    const std::int32_t *bi = ints(batch_indices);
    // The ratio holds height first, while a box holds its horizontal coordinate first, hence the
    // crossed indices below.
    const float inv_h = 1.0f / r[0], inv_w = 1.0f / r[1];
    const auto zero = static_cast<std::uint8_t>(features.interface_offset());
    const bool logs = GetLogPriorityLevel() > 10;
    for (std::uint32_t k = 0; k < N; ++k) {
        const std::int32_t b = bi[k];
        // The unsigned cast makes a negative index huge, so one comparison rejects both ends.
        // Boxes before the bad one have already been written.
        if (static_cast<std::uint32_t>(b) >= B) {
            NN_LOG_ERROR("%s:151::ERROR:roi_pooling: Batch indice out of range\n", kFile);
            return kRefused;
        }
        const std::uint16_t *c = codes + k * S;
        // With a ratio of 16, code 100 is 12.5 pixels, or 0.78 cells, and rounds to cell 1.
        const std::int64_t start_w = whole(std::round(inv_w * (float(c[0]) * 0.125f)));
        const std::int64_t start_h = whole(std::round(inv_h * (float(c[1]) * 0.125f)));
        const std::int64_t end_w = whole(std::round(inv_w * (float(c[2]) * 0.125f)));
        const std::int64_t end_h = whole(std::round(inv_h * (float(c[3]) * 0.125f)));
        // The end cell is inclusive, so cells 2 to 6 span 5; a reversed box counts as one cell.
        const std::int64_t roi_w = end_w - start_w >= 0 ? end_w - start_w + 1 : 1;
        const std::int64_t roi_h = end_h - start_h >= 0 ? end_h - start_h + 1 : 1;
        const float bin_w = float(roi_w) / float(out_w), bin_h = float(roi_h) / float(out_h);
        const float sh = float(start_h), sw = float(start_w);
        const std::uint8_t *plane = q + std::uint64_t(b) * H * W * D;
        for (unsigned ph = 0; ph < out_h; ++ph) {
            // Floor and ceil let neighbouring bins overlap: 5 rows from 0 in 2 bins have height
            // 2.5 and give rows 0-2 and 2-4.
            const std::uint32_t h0 = bound(std::floor(std::fma(float(ph), bin_h, sh)), H);
            const std::uint32_t h1 = bound(std::ceil(std::fma(float(ph + 1), bin_h, sh)), H);
            for (unsigned pw = 0; pw < out_w; ++pw) {
                const std::uint32_t w0 = bound(std::floor(std::fma(float(pw), bin_w, sw)), W);
                const std::uint32_t w1 = bound(std::ceil(std::fma(float(pw + 1), bin_w, sw)), W);
                std::uint8_t *dst = o + ((std::uint64_t{k} * out_h + ph) * out_w + pw) * out_d;
                // A bin wholly outside the map has both bounds clamped to the same edge: rows 12
                // to 14 of a 10-row map become 10 and 10.
                if (h1 <= h0 || w1 <= w0) {
                    std::fill(dst, dst + D, zero);
                } else {
                    roi_pooling_max_u8(dst, plane + (std::uint64_t{h0} * W + w0) * D, h1 - h0, w1 - w0,
                                       std::uint64_t{W} * D, D);
                }
                // The level is read once before the loops, so ordinary runs skip this per-channel
                // pass.
                if (logs)
                    for (unsigned d = 0; d < D; ++d)
                        NN_LOG(11, "%s:148:pooled_output[%zu, %zu, %zu, %zu]= %u\n", kFile, std::size_t(k),
                               std::size_t(ph), std::size_t(pw), std::size_t(d), unsigned(dst[d]));
            }
        }
    }
    return 0;
}

using PoolingOp = ImplOp<&roi_pooling_scalar_impl, U8, U8, U16, Ints, F32>;

} // namespace

} // namespace kxn::ops::roi

namespace {

constexpr kxn::OpImplDef kRoiPoolingOps[] = {
    kxn::op_entry<kxn::ops::roi::PoolingOp>("v::roi_pooling", "roi_pooling@fB*2.fH.fi.ff"),
};
static_assert(std::size(kRoiPoolingOps) == 1);

} // namespace

namespace kxn::pool_entry {
// Gives other source files a way to the implementation, which has internal linkage; the same
// checks and return codes apply.
int roi_pooling_u8(ConcreteTensor<Tdefs::QuantUint8> &out, const ConcreteTensor<Tdefs::QuantUint8> &f,
                   const ConcreteTensor<Tdefs::QuantUint16> &boxes, const Ints &batch,
                   const ConcreteTensor<Tdefs::PlainFloat> &ratio) {
    return ops::roi::roi_pooling_scalar_impl(out, f, boxes, batch, ratio);
}
} // namespace kxn::pool_entry

KXN_OP_FILE("pool/roi_pooling", kRoiPoolingOps)
