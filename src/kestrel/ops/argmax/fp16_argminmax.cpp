// fp16 Argmax and Argmin over batch, height, width or depth of flat and crouton tensors, on the vector
// kernels; Argmin is the argmax of the values with their sign bits flipped. The axis paths start each lane
// at -65504 so that a line of values at or below it gives 0.
//
// A rejected axis is logged, nothing is written and the status is still 0, so that the graph goes on with
// the output as it was. Outputs of another shape than the paths write into, and crouton tensors the
// kernels' views cannot describe (a padded start on the depth path), are refused with -1 before anything is
// written.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "argmax/argmax.h"
#include "argminmax_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::ops::argminmax {

namespace {

constexpr const char *kFile = "fp16_argminmax";

template <typename T> constexpr bool is_crouton = T::layout_type::is_chunked;

template <typename In, bool IS_MAX> constexpr const char *signature_text() {
#define KXN_SIG(TYPE, M)                                                                                               \
    "GraphStatus argminmax_fp16(OType &, const IType &, const Int32Tensor &) [OType = ConcreteTensor<Tdefs::Int32>, "  \
    "IType = ConcreteTensor<Tdefs::" TYPE ">, IS_MAX = " M "]"
    if constexpr (is_crouton<In>)
        return IS_MAX ? KXN_SIG("F16Crouton", "true") : KXN_SIG("F16Crouton", "false");
    else
        return IS_MAX ? KXN_SIG("PlainFloat16", "true") : KXN_SIG("PlainFloat16", "false");
#undef KXN_SIG
}

template <bool IS_MAX, typename Out, typename In> int flat_body(Out &out, const In &in, int axis) {
    if (axis < 0) return 0;
    const auto a = static_cast<unsigned>(axis);
    if (!keep_dims_fit(out, in, a)) return kRefused;
    const std::int32_t is_max = IS_MAX ? 1 : 0;
    if (a < 3) return flat_axis_walk<std::uint16_t>(out, in, a, is_max, argminmax_axis_flat_fp16_vexa) ? 0 : kRefused;
    const std::uint64_t B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    if (B * H * W * std::max<std::uint64_t>(D, 1) > 0x7FFFFFFFu) return kRefused;
    auto *o = static_cast<std::int32_t *>(out.raw_data());
    const auto *i = static_cast<const std::uint16_t *>(const_cast<In &>(in).raw_data());
    const auto i32 = [](std::uint64_t x) { return static_cast<std::int32_t>(x); };
    if (D == 2)
        argminmax_depth2_flat_fp16_vexa(o, i, i32(B * H * W), is_max);
    else if (IS_MAX)
        argmax_depth_flat_fp16_vexa(o, i, i32(B), i32(H), i32(W), i32(D));
    else
        argmin_depth_flat_fp16_vexa(o, i, i32(B), i32(H), i32(W), i32(D));
    return 0;
}

template <bool IS_MAX, typename Out, typename In> int crouton_body(Out &out, const In &in, int axis) {
    if (axis < 0) return 0;
    const auto a = static_cast<unsigned>(axis);
    if (!keep_dims_fit(out, in, a)) return kRefused;
    if (a < 3) {
        AxisCrouton v{};
        if (!axis_crouton(in, v)) return kRefused;
        const AxisOutput o = axis_output(out);
        crouton_axis_walk(
            v, a, true, [&](std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t n) {
                (IS_MAX ? argmax_axis_crouton_fp16_vexa : argmin_axis_crouton_fp16_vexa)(&o, &v, axis, b, h, w, c0, n);
            });
        return 0;
    }
    crouton_argminmax_params v{};
    std::uint64_t per_batch = 0;
    if (!depth_view(in, v, per_batch) || in.dim(3) == 0) return kRefused;
    auto *o = static_cast<std::int32_t *>(out.raw_data());
    const std::uint64_t plane = std::uint64_t(in.dim(1)) * in.dim(2);
    const auto kernel = in.dim(3) == 32 ? (IS_MAX ? argmax_depth32_crouton_fp16_vexa : argmin_depth32_crouton_fp16_vexa)
                                        : (IS_MAX ? argmax_depth_crouton_fp16_vexa : argmin_depth_crouton_fp16_vexa);
    for (std::uint32_t b = 0; b < in.dim(0); ++b) {
        kernel(o + b * plane, &v);
        v.blocktab += per_batch;
    }
    return 0;
}

} // namespace

template <typename Out, typename In, bool IS_MAX, typename Axis>
int argminmax_fp16(Out &out, const In &in, const Axis &axis_tensor) {
    int axis = -1;
    if (!read_axis(axis_tensor, axis)) return kRefused;
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:709:argminmax_fp16 %s execute!\n", kFile, signature_text<In, IS_MAX>());
    if constexpr (is_crouton<In>)
        return crouton_body<IS_MAX>(out, in, axis);
    else
        return flat_body<IS_MAX>(out, in, axis);
}

} // namespace kxn::ops::argminmax

namespace {

using namespace Tdefs;
namespace am = kxn::ops::argminmax;
template <typename T> using CT = ConcreteTensor<T>;
template <bool MAX, typename O, typename I, typename A>
using Fp16Op = kxn::ops::ImplOp<&am::argminmax_fp16<CT<O>, CT<I>, MAX, CT<A>>, CT<O>, CT<I>, CT<A>>;

// One spelling per record where the keys cannot be recovered: main memory for the plain name; for the
// ".tcm" name TCM throughout, the axis in main memory, then the data or the output alone in TCM, then every
// operand in TCM.
constexpr kxn::OpImplDef kFp16ArgminmaxOps[] = {
    kxn::op_entry<Fp16Op<false, Int32, PlainFloat16, Int32>>("v::Argmin.fp16", "Argmin.fp16@fi.fe.fi"),
    kxn::op_entry<Fp16Op<false, Int32_TCM, PlainFloat16_TCM, Int32>>("v::Argmin.fp16.tcm", "Argmin.fp16.tcm@Fi.Fe.fi"),
    kxn::op_entry<Fp16Op<false, Int32, PlainFloat16_TCM, Int32>>("v::Argmin.fp16.tcm", "Argmin.fp16.tcm@fi.Fe.fi"),
    kxn::op_entry<Fp16Op<false, Int32_TCM, PlainFloat16, Int32>>("v::Argmin.fp16.tcm", "Argmin.fp16.tcm@Fi.fe.fi"),
    kxn::op_entry<Fp16Op<false, Int32_TCM, PlainFloat16_TCM, Int32_TCM>>("v::Argmin.fp16.tcm",
                                                                         "Argmin.fp16.tcm@Fi.Fe.Fi"),
    kxn::op_entry<Fp16Op<true, Int32, PlainFloat16, Int32>>("v::Argmax.fp16", "Argmax.fp16@fi.fe.fi"),
    kxn::op_entry<Fp16Op<true, Int32_TCM, PlainFloat16_TCM, Int32>>("v::Argmax.fp16.tcm", "Argmax.fp16.tcm@Fi.Fe.fi"),
    kxn::op_entry<Fp16Op<true, Int32, PlainFloat16_TCM, Int32>>("v::Argmax.fp16.tcm", "Argmax.fp16.tcm@fi.Fe.fi"),
    kxn::op_entry<Fp16Op<true, Int32_TCM, PlainFloat16, Int32>>("v::Argmax.fp16.tcm", "Argmax.fp16.tcm@Fi.fe.fi"),
    kxn::op_entry<Fp16Op<true, Int32_TCM, PlainFloat16_TCM, Int32_TCM>>("v::Argmax.fp16.tcm",
                                                                        "Argmax.fp16.tcm@Fi.Fe.Fi"),
    kxn::op_entry<Fp16Op<false, Int32, F16Crouton, Int32>>("v::Argmin.fp16", "Argmin.fp16@fi.ce.fi"),
    kxn::op_entry<Fp16Op<false, Int32_TCM, F16Crouton_TCM, Int32>>("v::Argmin.fp16.tcm", "Argmin.fp16.tcm@Fi.Ce.fi"),
    kxn::op_entry<Fp16Op<false, Int32, F16Crouton_TCM, Int32>>("v::Argmin.fp16.tcm", "Argmin.fp16.tcm@fi.Ce.fi"),
    kxn::op_entry<Fp16Op<false, Int32_TCM, F16Crouton, Int32>>("v::Argmin.fp16.tcm", "Argmin.fp16.tcm@Fi.ce.fi"),
    kxn::op_entry<Fp16Op<false, Int32_TCM, F16Crouton_TCM, Int32_TCM>>("v::Argmin.fp16.tcm",
                                                                       "Argmin.fp16.tcm@Fi.Ce.Fi"),
    kxn::op_entry<Fp16Op<true, Int32, F16Crouton, Int32>>("v::Argmax.fp16", "Argmax.fp16@fi.ce.fi"),
    kxn::op_entry<Fp16Op<true, Int32_TCM, F16Crouton_TCM, Int32>>("v::Argmax.fp16.tcm", "Argmax.fp16.tcm@Fi.Ce.fi"),
    kxn::op_entry<Fp16Op<true, Int32, F16Crouton_TCM, Int32>>("v::Argmax.fp16.tcm", "Argmax.fp16.tcm@fi.Ce.fi"),
    kxn::op_entry<Fp16Op<true, Int32_TCM, F16Crouton, Int32>>("v::Argmax.fp16.tcm", "Argmax.fp16.tcm@Fi.ce.fi"),
    kxn::op_entry<Fp16Op<true, Int32_TCM, F16Crouton_TCM, Int32_TCM>>("v::Argmax.fp16.tcm", "Argmax.fp16.tcm@Fi.Ce.Fi"),
};
static_assert(std::size(kFp16ArgminmaxOps) == 20);

} // namespace

KXN_OP_FILE("argmax/fp16_argminmax", kFp16ArgminmaxOps)
