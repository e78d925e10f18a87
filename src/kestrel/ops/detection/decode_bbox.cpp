// Box decoding from anchors in the center-size form: each row of encodings against the same anchors, the
// scales' reciprocals formed once per execution so that the kernel multiplies.
//
// Host decisions: anchors, scales and output rows that cannot hold what the encodings' shape asks for are
// refused with 255 before any write (the encodings' own shape keeps its status 2); a zero scale gives
// infinite coordinates, as described.

#include <cstdint>

#include "detection/detection.h"
#include "detection_tensors.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::detection {

int decode_bbox_impl(Tensor &out, const Tensor &encodings, const Tensor &anchors, const Tensor &scales) {
    constexpr const char *kFile = "decode_bbox";
    const auto o = flat<float>(out, DType::Float32);
    const auto e = flat<const float>(encodings, DType::Float32);
    const auto a = flat<const float>(anchors, DType::Float32);
    const auto s = flat<const float>(scales, DType::Float32);
    if (!o.ok || !e.ok || !a.ok || !s.ok) return 7;
    if (dim(encodings, 3) != 4) {
        NN_LOG_ERROR("%s:72::ERROR:Expected boxes to have 4 coordinates\n", kFile);
        return 2;
    }
    const std::uint64_t H = dim(encodings, 1), N = dim(encodings, 2);
    const std::uint64_t erow = dim(encodings, 2) * dim(encodings, 3), orow = dim(out, 2) * dim(out, 3);
    if (s.n < 4 || a.n < 4 * N || orow < 4 * N || H * erow > e.n || (H > 0 && (H - 1) * orow + 4 * N > o.n) ||
        N > 0x7FFFFFFF) {
        NN_LOG_ERROR("%s:1014::ERROR:anchors, scales or output too small for %llu rows of %llu boxes\n", kFile,
                     static_cast<unsigned long long>(H), static_cast<unsigned long long>(N));
        return 255;
    }
    const float recip[4] = {1.0f / s[0], 1.0f / s[1], 1.0f / s[2], 1.0f / s[3]};
    for (std::uint64_t h = 0; h < H; ++h)
        decode_center_size_boxes_vexa(o.p + h * orow, e.p + h * erow, a.p, recip, static_cast<std::int32_t>(N));
    return 0;
}

} // namespace kxn::detection

namespace {

using T = Tensor;
constexpr kxn::OpImplDef kDecodeBboxOps[] = {
    kxn::op_entry<kxn::ops::ImplOp<&kxn::detection::decode_bbox_impl, T, T, T, T>>("v::DecodeBbox", "DecodeBbox@ff*4"),
    kxn::op_entry<kxn::ops::ImplOp<&kxn::detection::decode_bbox_impl, T, T, T, T>>("v::DecodeBbox",
                                                                                   "DecodeBbox@Ff*2.ff*2"),
};

} // namespace

KXN_OP_FILE("detection/decode_bbox", kDecodeBboxOps)
