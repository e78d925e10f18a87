// Argmax and Argmin of 8-bit and 16-bit codes on the vector kernels: over batch, height or width (axis from
// an operand, flat or crouton), over depth (flat or crouton into Int32 or QuantInt32 indices), and over at
// most 32 channels of an 8-bit crouton into an 8-bit crouton. Codes are compared as unsigned integers.
//
// A rejected axis is logged, nothing is written and the status is still 0, so that the graph goes on with
// the output as it was; an axis of 3 (depth) writes nothing here either, as the depth family serves it.
// Outputs of another shape than the walks write into, and tensors the kernels' counts cannot describe, are
// refused with -1 before anything is written.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "argmax/argmax.h"
#include "argminmax_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::ops::argminmax {

namespace {

template <typename T> constexpr bool is_crouton = T::layout_type::is_chunked;
template <typename T> constexpr bool is_wide = sizeof(typename T::element_type) == 2;

} // namespace

template <bool IS_MAX, typename Out, typename In, typename Axis>
int argminmax_opt(Out &out, const In &in, const Axis &axis_tensor) {
    int axis = -1;
    if (!read_axis(axis_tensor, axis)) return kRefused;
    if (axis < 0 || axis > 2) return 0;
    const auto a = static_cast<unsigned>(axis);
    if (!keep_dims_fit(out, in, a)) return kRefused;
    const std::int32_t is_max = IS_MAX ? 1 : 0;
    if constexpr (is_crouton<In>) {
        AxisCrouton v{};
        if (!axis_crouton(in, v)) return kRefused;
        const AxisOutput o = axis_output(out);
        crouton_axis_walk(
            v, a, is_wide<In>,
            [&](std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count) {
                if constexpr (is_wide<In>)
                    vexa_argminmax_axis_crouton_h(&o, &v, axis, b, h, w, c0, count, is_max);
                else
                    vexa_argminmax_axis_crouton_b(&o, &v, axis, b, h, w, c0, count, is_max);
            });
        return 0;
    } else {
        bool ok;
        if constexpr (is_wide<In>)
            ok = flat_axis_walk<std::uint16_t>(out, in, a, is_max, vexa_argminmax_axis_flat_h);
        else
            ok = flat_axis_walk<std::uint8_t>(out, in, a, is_max, vexa_argminmax_axis_flat_b);
        return ok ? 0 : kRefused;
    }
}

// Depth into (B, H, W, 1) indices; the third operand is not read. The index widths of the kernels (24 bits
// for 8-bit codes, 16 for 16-bit codes) bound the depth.
template <bool IS_MAX, typename Out, typename In>
int argminmax_depth_opt(Out &out, const In &in, const Tensor & /*unread*/) {
    if (!depth_output_fits(out, in)) return kRefused;
    const std::uint64_t B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    if (D > (is_wide<In> ? 65536u : 0xFFFFFFu) || B * H * W * std::max<std::uint64_t>(D, 1) > 0x7FFFFFFFu)
        return kRefused;
    auto *o = static_cast<std::int32_t *>(out.raw_data());
    const std::int32_t is_max = IS_MAX ? 1 : 0;
    if constexpr (is_crouton<In>) {
        crouton_argminmax_params v{};
        std::uint64_t per_batch = 0;
        if (!depth_view(in, v, per_batch)) return kRefused;
        if (D == 0) return 0;
        for (std::uint64_t b = 0; b < B; ++b) {
            if constexpr (is_wide<In>)
                vexa_argminmax_depth_crouton_h(o + b * H * W, &v, is_max);
            else
                vexa_argminmax_depth_crouton_b(o + b * H * W, &v, 8, is_max);
            v.blocktab += per_batch;
        }
    } else {
        const auto *i = static_cast<const typename In::element_type *>(const_cast<In &>(in).raw_data());
        const auto i32 = [](std::uint64_t x) { return static_cast<std::int32_t>(x); };
        if constexpr (is_wide<In>)
            vexa_argminmax_depth_flat_h(o, i, is_max, i32(B), i32(H), i32(W), i32(D));
        else
            vexa_find_max_and_index_in_depth_b(o, i, i32(B * H * W), i32(D), 0, i32(D), is_max, 0);
    }
    return 0;
}

// At most 32 channels of an 8-bit crouton into channel 0 of an output of the same block structure.
template <bool IS_MAX, typename T> int argminmax_depth_crouton_dLE32(T &out, const T &in) {
    const unsigned *P = in.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k)
        if (out.shape_ptr->padded_dims[k] != P[k] || out.shape_ptr->pad_offsets[k] != in.shape_ptr->pad_offsets[k])
            return kRefused;
    const unsigned d = in.dim(3);
    if (d == 0 || d > 32 || in.shape_ptr->pad_offsets[3] != 0) return kRefused;
    const std::uint64_t n = std::uint64_t(P[0]) * (P[1] / 8) * (P[2] / 8) * (P[3] / 32);
    if (n > in.blocktab_len() || n > out.blocktab_len() || n > 0x7FFFFFFFu) return kRefused;
    vexa_argminmax_depth_short_b(out.blocktab_ptr(), in.blocktab_ptr(), static_cast<std::int32_t>(d),
                                 static_cast<std::int32_t>(n), IS_MAX ? 1 : 0);
    return 0;
}

} // namespace kxn::ops::argminmax

namespace {

using namespace Tdefs;
namespace am = kxn::ops::argminmax;
template <typename T> using CT = ConcreteTensor<T>;
template <bool MAX, typename In>
using AxisOp = kxn::ops::ImplOp<&am::argminmax_opt<MAX, CT<Int32>, CT<In>, CT<Int32>>, CT<Int32>, CT<In>, CT<Int32>>;
template <bool MAX, typename Out, typename In>
using DepthOp = kxn::ops::ImplOp<&am::argminmax_depth_opt<MAX, CT<Out>, CT<In>>, CT<Out>, CT<In>, Tensor>;
template <typename T> using ShortOp = kxn::ops::ImplOp<&am::argminmax_depth_crouton_dLE32<true, CT<T>>, CT<T>, CT<T>>;

// One spelling per record where the keys cannot be recovered: main memory for the plain names, TCM for the
// ".tcm" names, the third form of the flat Int32 rows with its output in main memory.
constexpr kxn::OpImplDef kArgminmaxOptOps[] = {
    kxn::op_entry<AxisOp<true, QuantUint8>>("v::Argmax", "Argmax@fi.fB.fi"),
    kxn::op_entry<AxisOp<false, QuantUint8>>("v::Argmin", "Argmin@fi.fB.fi"),
    kxn::op_entry<AxisOp<true, QUint8Crouton>>("v::Argmax", "Argmax@fi.cB.fi"),
    kxn::op_entry<AxisOp<false, QUint8Crouton>>("v::Argmin", "Argmin@fi.cB.fi"),
    kxn::op_entry<AxisOp<true, QuantUint16>>("v::Argmax", "Argmax@fi.fH.fi"),
    kxn::op_entry<AxisOp<false, QuantUint16>>("v::Argmin", "Argmin@fi.fH.fi"),
    kxn::op_entry<AxisOp<true, QUint16Crouton>>("v::Argmax", "Argmax@fi.cH.fi"),
    kxn::op_entry<AxisOp<false, QUint16Crouton>>("v::Argmin", "Argmin@fi.cH.fi"),
    // Int32 from flat 8-bit
    kxn::op_entry<DepthOp<true, Int32, QuantUint8>>("v::Argmax.depth", "Argmax.depth@fi.fB.t"),
    kxn::op_entry<DepthOp<true, Int32_TCM, QuantUint8_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@Fi.FB.t"),
    kxn::op_entry<DepthOp<true, Int32, QuantUint8_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@fi.FB.t"),
    kxn::op_entry<DepthOp<false, Int32, QuantUint8>>("v::Argmin.depth", "Argmin.depth@fi.fB.t"),
    kxn::op_entry<DepthOp<false, Int32_TCM, QuantUint8_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@Fi.FB.t"),
    kxn::op_entry<DepthOp<false, Int32, QuantUint8_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@fi.FB.t"),
    // QuantInt32 from flat 8-bit
    kxn::op_entry<DepthOp<true, QuantInt32, QuantUint8>>("v::Argmax.depth", "Argmax.depth@fs.fB.t"),
    kxn::op_entry<DepthOp<true, QuantInt32_TCM, QuantUint8_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@Fs.FB.t"),
    kxn::op_entry<DepthOp<false, QuantInt32, QuantUint8>>("v::Argmin.depth", "Argmin.depth@fs.fB.t"),
    kxn::op_entry<DepthOp<false, QuantInt32_TCM, QuantUint8_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@Fs.FB.t"),
    // Int32 from 8-bit crouton
    kxn::op_entry<DepthOp<true, Int32, QUint8Crouton>>("v::Argmax.depth", "Argmax.depth@fi.cB.t"),
    kxn::op_entry<DepthOp<true, Int32_TCM, QUint8Crouton_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@Fi.CB.t"),
    kxn::op_entry<DepthOp<false, Int32, QUint8Crouton>>("v::Argmin.depth", "Argmin.depth@fi.cB.t"),
    kxn::op_entry<DepthOp<false, Int32_TCM, QUint8Crouton_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@Fi.CB.t"),
    // QuantInt32 from 8-bit crouton
    kxn::op_entry<DepthOp<true, QuantInt32, QUint8Crouton>>("v::Argmax.depth", "Argmax.depth@fs.cB.t"),
    kxn::op_entry<DepthOp<true, QuantInt32_TCM, QUint8Crouton_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@Fs.CB.t"),
    kxn::op_entry<DepthOp<false, QuantInt32, QUint8Crouton>>("v::Argmin.depth", "Argmin.depth@fs.cB.t"),
    kxn::op_entry<DepthOp<false, QuantInt32_TCM, QUint8Crouton_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@Fs.CB.t"),
    // Int32 from flat 16-bit
    kxn::op_entry<DepthOp<true, Int32, QuantUint16>>("v::Argmax.depth", "Argmax.depth@fi.fH.t"),
    kxn::op_entry<DepthOp<true, Int32_TCM, QuantUint16_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@Fi.FH.t"),
    kxn::op_entry<DepthOp<true, Int32, QuantUint16_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@fi.FH.t"),
    kxn::op_entry<DepthOp<false, Int32, QuantUint16>>("v::Argmin.depth", "Argmin.depth@fi.fH.t"),
    kxn::op_entry<DepthOp<false, Int32_TCM, QuantUint16_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@Fi.FH.t"),
    kxn::op_entry<DepthOp<false, Int32, QuantUint16_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@fi.FH.t"),
    // QuantInt32 from flat 16-bit
    kxn::op_entry<DepthOp<true, QuantInt32, QuantUint16>>("v::Argmax.depth", "Argmax.depth@fs.fH.t"),
    kxn::op_entry<DepthOp<true, QuantInt32_TCM, QuantUint16_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@Fs.FH.t"),
    kxn::op_entry<DepthOp<false, QuantInt32, QuantUint16>>("v::Argmin.depth", "Argmin.depth@fs.fH.t"),
    kxn::op_entry<DepthOp<false, QuantInt32_TCM, QuantUint16_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@Fs.FH.t"),
    // Int32 from 16-bit crouton
    kxn::op_entry<DepthOp<true, Int32, QUint16Crouton>>("v::Argmax.depth", "Argmax.depth@fi.cH.t"),
    kxn::op_entry<DepthOp<true, Int32_TCM, QUint16Crouton_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@Fi.CH.t"),
    kxn::op_entry<DepthOp<false, Int32, QUint16Crouton>>("v::Argmin.depth", "Argmin.depth@fi.cH.t"),
    kxn::op_entry<DepthOp<false, Int32_TCM, QUint16Crouton_TCM>>("v::Argmin.depth.tcm", "Argmin.depth.tcm@Fi.CH.t"),
    // QuantInt32 from 16-bit crouton
    kxn::op_entry<DepthOp<true, QuantInt32, QUint16Crouton>>("v::Argmax.depth", "Argmax.depth@fs.cH.t"),
    kxn::op_entry<DepthOp<true, QuantInt32_TCM, QUint16Crouton_TCM>>("v::Argmax.depth.tcm", "Argmax.depth.tcm@Fs.CH.t"),
    kxn::op_entry<DepthOp<false, QuantInt32, QUint16Crouton>>("v::Argmin.depth", "Argmin.depth@fs.cH.t"),
    kxn::op_entry<DepthOp<false, QuantInt32_TCM, QUint16Crouton_TCM>>("v::Argmin.depth.tcm",
                                                                      "Argmin.depth.tcm@Fs.CH.t"),
    // The four records that the table holds twice, with the same constructor.
    kxn::op_entry<DepthOp<true, Int32, QuantUint8>>("v::Argmax.depth", "Argmax.depth@fi.fB.t"),
    kxn::op_entry<DepthOp<false, Int32, QuantUint8>>("v::Argmin.depth", "Argmin.depth@fi.fB.t"),
    kxn::op_entry<DepthOp<true, Int32, QuantUint16>>("v::Argmax.depth", "Argmax.depth@fi.fH.t"),
    kxn::op_entry<DepthOp<false, Int32, QuantUint16>>("v::Argmin.depth", "Argmin.depth@fi.fH.t"),
    kxn::op_entry<ShortOp<QUint8Crouton>>("v::Argmax.depth.short", "Argmax.depth.short@cB*2"),
    kxn::op_entry<ShortOp<QUint8Crouton_TCM>>("v::Argmax.depth.short.tcm", "Argmax.depth.short.tcm@CB*2"),
};
static_assert(std::size(kArgminmaxOptOps) == 50);

} // namespace

KXN_OP_FILE("argmax/argminmax_opt", kArgminmaxOptOps)
