// Quantized Sum and Mean on the vector path: the graph's reduction descriptor picks the kernel (crouton case
// kernels by the reduced set, flat rows and flat kernels by the view's counts), the operator derives the
// scale and offset words and the crouton views. Reduced sets without a crouton kernel take the reference.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "reduce/reduce.h"
#include "reduce_opt.h"
#include "reduce_ref.h"

namespace kxn::ops::reduce {

namespace {

constexpr const char *kFile = "reduce_opt";

ssize_t z(unsigned v) {
    return static_cast<ssize_t>(v);
}

template <typename T> constexpr bool is_crouton = T::layout_type::is_chunked;
template <typename T> constexpr bool is_wide = sizeof(typename T::element_type) == 2;

// The instance's own name in the debug line (one text per element type, layout and MEAN).
template <typename T, bool MEAN> constexpr const char *signature_text() {
#define KXN_SIG(TYPE, M)                                                                                               \
    "int reduce_sum_opt(OutType &, const InType &, const Int32Tensor &, const Tensor &) [OutType = "                   \
    "ConcreteTensor<Tdefs::" TYPE ">, InType = ConcreteTensor<Tdefs::" TYPE ">, MEAN = " M "]"
    if constexpr (is_crouton<T>) {
        if constexpr (is_wide<T>)
            return MEAN ? KXN_SIG("QUint16Crouton", "true") : KXN_SIG("QUint16Crouton", "false");
        else
            return MEAN ? KXN_SIG("QUint8Crouton", "true") : KXN_SIG("QUint8Crouton", "false");
    } else if constexpr (is_wide<T>) {
        return MEAN ? KXN_SIG("QuantUint16", "true") : KXN_SIG("QuantUint16", "false");
    } else {
        return MEAN ? KXN_SIG("QuantUint8", "true") : KXN_SIG("QuantUint8", "false");
    }
#undef KXN_SIG
}

// The descriptor's first `words` words; null when the tensor holds fewer.
template <typename I32> const std::int32_t *descriptor_words(const I32 &desc, unsigned words) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < desc.rank(); ++k)
        n *= desc.dim(k);
    if (n < words) return nullptr;
    return static_cast<const std::int32_t *>(const_cast<I32 &>(desc).raw_data());
}

std::uint64_t elements(const Tensor &t) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < t.rank(); ++k)
        n *= t.dim(k);
    return n;
}

// The crouton view of a tensor whose valid region starts at block 0 (pad offsets 0) and whose table holds
// every block of its valid batches; false otherwise.
template <typename T> bool crouton_view(const T &t, CroutonView &v, std::uint32_t &batch_blocks) {
    constexpr unsigned bw = is_wide<T> ? 4 : 8;
    const unsigned *P = t.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k)
        if (t.shape_ptr->pad_offsets[k] != 0 || t.dim(k) > P[k]) return false;
    const std::uint64_t depth_blocks = P[3] / 32, row_blocks = depth_blocks * (P[2] / bw);
    const std::uint64_t per_batch = row_blocks * (P[1] / 8);
    if (per_batch * t.dim(0) > t.blocktab_len() || per_batch > 0xFFFFFFFFu) return false;
    v = CroutonView{t.blocktab_ptr(),
                    static_cast<std::uint32_t>(depth_blocks),
                    static_cast<std::uint32_t>(row_blocks),
                    t.dim(2),
                    t.dim(1),
                    t.dim(3)};
    batch_blocks = static_cast<std::uint32_t>(per_batch);
    return true;
}

template <typename T, bool MEAN> float ratio_of(const T &out, const T &in, const std::int32_t *w) {
    if constexpr (MEAN)
        return (in.interface_scale() / (static_cast<float>(w[1]) * static_cast<float>(w[3]))) *
               out.interface_scale_recip();
    else
        return in.interface_scale() * out.interface_scale_recip();
}

template <typename T, bool MEAN> int reference(T &out, const T &in, const Tensor &axes) {
    return MEAN ? reduce_impl_generic<Fn::Mean>(out, in, axes) : reduce_impl_generic<Fn::Sum>(out, in, axes);
}

template <typename T, bool MEAN> int crouton_sum(T &out, const T &in, const std::int32_t *w, const Tensor &axes) {
    const int which = w[5];
    const bool has_kernel = which == 1 || which == 2 || which == 4 || which == 6 || which == 8;
    CroutonView ov{}, iv{};
    std::uint32_t obb = 0, ibb = 0;
    bool fits = has_kernel && crouton_view(out, ov, obb) && crouton_view(in, iv, ibb);
    for (unsigned k = 0; fits && k < 4; ++k)
        fits = in.dim(k) != 0 && out.dim(k) == (((which >> k) & 1) ? 1u : in.dim(k));
    if (!fits) {
        // Sets without a kernel, and padded croutons the views cannot describe, take the reference.
        if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:236:WARNING:Reduce Sum/Mean using reference code!\n", kFile);
        return reference<T, MEAN>(out, in, axes);
    }
    constexpr bool wide = is_wide<T>;
    const std::uint32_t n = static_cast<std::uint32_t>(w[1]) * static_cast<std::uint32_t>(w[3]);
    const std::uint32_t sw = reduce_scale_word(ratio_of<T, MEAN>(out, in, w), n, wide);
    const std::uint32_t ow = reduce_offset_word(in.interface_offset(), out.interface_offset());
    const std::uint32_t b = in.dim(0);
    switch (which) {
    case 1:
        (wide ? vexa_reduce_sum_u16_case_1 : vexa_reduce_sum_u8_case_1)(&ov, &iv, b, ov.row_blocks, ov.depth_blocks,
                                                                        ibb, ow, sw);
        break;
    case 2:
        (wide ? vexa_reduce_sum_u16_case_2 : vexa_reduce_sum_u8_case_2)(&ov, &iv, b, obb, ibb, ow, sw);
        break;
    case 4:
        (wide ? vexa_reduce_sum_u16_case_4 : vexa_reduce_sum_u8_case_4)(&ov, &iv, b, obb, ibb, ow, sw);
        break;
    case 6:
        (wide ? vexa_reduce_sum_u16_case_6 : vexa_reduce_sum_u8_case_6)(&ov, &iv, b, obb, ibb, ow, sw);
        break;
    default:
        (wide ? vexa_reduce_sum_u16_case_8 : vexa_reduce_sum_u8_case_8)(&ov, &iv, b, obb, ibb, ow, sw);
        break;
    }
    return 0;
}

template <typename T, bool MEAN> int flat_sum(T &out, const T &in, const std::int32_t *w) {
    using E = typename T::element_type;
    constexpr bool wide = is_wide<T>;
    if (w[4] != 1 && w[0] != 1) {
        if constexpr (wide)
            nyradsp_log(0,
                        "%s:162::ERROR:ReduceSum: reduction case %d in uint16 flat layout not yet supported and needs "
                        "to be added!\n",
                        kFile, w[5]);
        else
            nyradsp_log(0,
                        "%s:146::ERROR:ReduceSum: reduction case %d in uint8 flat layout not yet supported and needs "
                        "to be added!\n",
                        kFile, w[5]);
        return -1;
    }
    // The counts come with the graph: the view they describe must lie within both tensors.
    std::int64_t c[5];
    for (unsigned k = 0; k < 5; ++k)
        c[k] = w[k] > 0 ? w[k] : 0;
    const std::uint64_t outputs = std::uint64_t(c[0]) * std::uint64_t(c[2]) * std::uint64_t(c[4]);
    const std::uint64_t inputs = outputs * std::uint64_t(c[1]) * std::uint64_t(c[3]);
    if (outputs > elements(out) || inputs > elements(in)) return -1;
    const std::uint32_t n = static_cast<std::uint32_t>(w[1]) * static_cast<std::uint32_t>(w[3]);
    const std::uint32_t sw = reduce_scale_word(ratio_of<T, MEAN>(out, in, w), n, wide);
    const std::uint32_t ow = reduce_offset_word(in.interface_offset(), out.interface_offset());
    auto *o = static_cast<E *>(out.raw_data());
    const auto *i = static_cast<const E *>(const_cast<T &>(in).raw_data());
    if constexpr (wide) {
        if (w[4] == 1)
            vexa_reduce_sum_rows_u16(o, i, w[0], w[1], w[2], w[3], ow, sw);
        else
            vexa_reduce_sum_flat_u16(o, i, 1, w[1], w[2], w[3], w[4], ow, sw);
    } else {
        if (w[4] == 1)
            vexa_reduce_sum_rows_u8(o, i, w[0], w[1], w[2], w[3], ow, sw);
        else
            vexa_reduce_sum_flat_u8(o, i, 1, w[1], w[2], w[3], w[4], ow, sw);
    }
    return 0;
}

} // namespace

template <typename OutType, typename InType, bool MEAN, typename I32>
int reduce_sum_opt(OutType &out, const InType &in, const I32 &descriptor, const Tensor &axes) {
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:108:===> Reduce Sum execute... dims=%zdx%zdx%zdx%zd out=%zdx%zdx%zdx%zd (%s)\n", kFile,
                    z(in.dim(0)), z(in.dim(1)), z(in.dim(2)), z(in.dim(3)), z(out.dim(0)), z(out.dim(1)), z(out.dim(2)),
                    z(out.dim(3)), signature_text<InType, MEAN>());
    const std::int32_t *w = descriptor_words(descriptor, 6);
    if (w == nullptr) return -1;
    if constexpr (is_crouton<InType>)
        return crouton_sum<InType, MEAN>(out, in, w, axes);
    else
        return flat_sum<InType, MEAN>(out, in, w);
}

template int reduce_sum_opt<ConcreteTensor<Tdefs::QUint8Crouton>, ConcreteTensor<Tdefs::QUint8Crouton>, true,
                            ConcreteTensor<Tdefs::Int32>>(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                                          const ConcreteTensor<Tdefs::QUint8Crouton> &,
                                                          const ConcreteTensor<Tdefs::Int32> &, const Tensor &);
template int reduce_sum_opt<ConcreteTensor<Tdefs::QuantUint8>, ConcreteTensor<Tdefs::QuantUint8>, false,
                            ConcreteTensor<Tdefs::Int32>>(ConcreteTensor<Tdefs::QuantUint8> &,
                                                          const ConcreteTensor<Tdefs::QuantUint8> &,
                                                          const ConcreteTensor<Tdefs::Int32> &, const Tensor &);

// The depth of an 8-bit crouton into a flat (b, h, w, 1) tensor.
template <typename OutType, typename InType, bool MEAN, typename I32>
int reducesum_depth_impl(OutType &out, const InType &in, const I32 & /*descriptor*/, const Tensor & /*axes*/) {
    CroutonView v{};
    std::uint32_t bb = 0;
    const unsigned b = in.dim(0), h = in.dim(1), w = in.dim(2), d = in.dim(3);
    if (!crouton_view(in, v, bb) || out.dim(0) != b || out.dim(1) != h || out.dim(2) != w || out.dim(3) != 1) return -1;
    if (b == 0) return 0;
    const float r = MEAN ? (in.interface_scale() / static_cast<float>(d)) * out.interface_scale_recip()
                         : in.interface_scale() * out.interface_scale_recip();
    const std::uint32_t sw = reduce_depth_scale_word(r, d);
    const std::uint32_t ow = reduce_offset_word(in.interface_offset(), out.interface_offset());
    auto *o = static_cast<std::uint8_t *>(out.raw_data());
    const std::size_t plane = std::size_t(h) * w;
    for (unsigned k = 0; k < b; ++k) {
        vexa_reducesum_depth_u8(o + k * plane, &v, ow, sw);
        v.blocktab += bb;
    }
    return 0;
}

// The output of Mean_dyn takes the input's extents with the named axes at 1.
template <typename OutType, typename InType, typename I32>
int validate_reduce_opt(OutType &out, const InType &in, const I32 &descriptor, const Tensor &axes) {
    (void)descriptor;
    std::array<unsigned, 4> c{};
    for (unsigned k = 0; k < 4; ++k)
        c[k] = in.dim(k);
    Coords at{};
    for (unsigned i = 0; axes.rank() == 4 && axes.dim(0) > 0 && axes.dim(1) > 0 && axes.dim(2) > 0 && i < axes.dim(3);
         ++i) {
        at[3] = i;
        const float v = read_real(axes, 4, at.data());
        // Axes outside 0..3 name no extent and are passed over.
        if (!(v > -1.0f && v < 4.0f)) continue;
        const int a = static_cast<int>(v);
        if (c[a] != 0) c[a] = 1;
    }
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11,
                    "%s:857: validate reduce opt () in dims = [%d,%d,%d,%d] max out dims = [%d,%d,%d,%d] calculated "
                    "out dims = [%d,%d,%d,%d] \n\n",
                    kFile, int(in.dim(0)), int(in.dim(1)), int(in.dim(2)), int(in.dim(3)), int(out.max_dim(0)),
                    int(out.max_dim(1)), int(out.max_dim(2)), int(out.max_dim(3)), int(c[0]), int(c[1]), int(c[2]),
                    int(c[3]));
    DynamicStatus status = DynamicStatus::Full;
    bool over = false;
    for (unsigned k = 0; k < 4; ++k) {
        if (c[k] == 0) status = DynamicStatus::Empty;
        over |= c[k] > out.max_dim(k);
    }
    for (unsigned k = 0; status == DynamicStatus::Full && k < 4; ++k)
        if (out.max_dim(k) > c[k]) status = DynamicStatus::Partial;
    // Extents beyond a dynamic output's allocation would address blocks it does not have.
    if (over && out.dynshape_ptr->dynamic != 0) return 5;
    out.dynshape_ptr->set_state(status);
    out.dynshape_ptr->set_dims(c);
    return static_cast<int>(static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu);
}

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T, bool MEAN, typename D>
using OptOp = kxn::ops::ImplOp<&rd::reduce_sum_opt<CT<T>, CT<T>, MEAN, CT<D>>, CT<T>, CT<T>, CT<D>, Tensor>;
template <typename O, typename I, bool MEAN, typename D>
using DepthOp = kxn::ops::ImplOp<&rd::reducesum_depth_impl<CT<O>, CT<I>, MEAN, CT<D>>, CT<O>, CT<I>, CT<D>, Tensor>;
template <typename T, typename D>
using DynOp = kxn::ops::ImplOp<&kxn::dyn_validation_general<&rd::reduce_sum_opt<CT<T>, CT<T>, true, CT<D>>,
                                                            &rd::validate_reduce_opt<CT<T>, CT<T>, CT<D>>>::
                                   template wrapper_impl<CT<T> &, const CT<T> &, const CT<D> &, const Tensor &>,
                               CT<T>, CT<T>, CT<D>, Tensor>;

constexpr kxn::OpImplDef kReduceOptOps[] = {
    kxn::op_entry<OptOp<QuantUint8, false, Int32>>("v::Sum", "Sum@fB*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint8_TCM, false, Int32>>("v::Sum", "Sum@FB*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint16, false, Int32>>("v::Sum", "Sum@fH*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint16_TCM, false, Int32>>("v::Sum", "Sum@FH*2.fi.t"),
    kxn::op_entry<OptOp<QUint8Crouton, false, Int32>>("v::Sum", "Sum@cB*2.fi.t"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, false, Int32>>("v::Sum", "Sum@CB*2.fi.t"),
    kxn::op_entry<OptOp<QUint16Crouton, false, Int32>>("v::Sum", "Sum@cH*2.fi.t"),
    kxn::op_entry<OptOp<QUint16Crouton_TCM, false, Int32>>("v::Sum", "Sum@CH*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint8, true, Int32>>("v::Mean", "Mean@fB*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint8_TCM, true, Int32>>("v::Mean", "Mean@FB*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint16, true, Int32>>("v::Mean", "Mean@fH*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint16_TCM, true, Int32>>("v::Mean", "Mean@FH*2.fi.t"),
    kxn::op_entry<OptOp<QUint8Crouton, true, Int32>>("v::Mean", "Mean@cB*2.fi.t"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, true, Int32>>("v::Mean", "Mean@CB*2.fi.t"),
    kxn::op_entry<OptOp<QUint16Crouton, true, Int32>>("v::Mean", "Mean@cH*2.fi.t"),
    kxn::op_entry<OptOp<QUint16Crouton_TCM, true, Int32>>("v::Mean", "Mean@CH*2.fi.t"),
    kxn::op_entry<DepthOp<QuantUint8, QUint8Crouton, false, Int32>>("v::Sum", "Sum@fB.cB.fi.t"),
    kxn::op_entry<DepthOp<QuantUint8_TCM, QUint8Crouton_TCM, false, Int32>>("v::Sum", "Sum@FB.CB.fi.t"),
    kxn::op_entry<DepthOp<QuantUint8, QUint8Crouton, true, Int32>>("v::Mean", "Mean@fB.cB.fi.t"),
    kxn::op_entry<DepthOp<QuantUint8_TCM, QUint8Crouton_TCM, true, Int32>>("v::Mean", "Mean@FB.CB.fi.t"),
    kxn::op_entry<DynOp<QUint16Crouton, Int32>>("v::Mean_dyn", "Mean_dyn@cH*2.fi.t"),
    kxn::op_entry<DynOp<QUint16Crouton_TCM, Int32>>("v::Mean_dyn", "Mean_dyn@CH*2.fi.t"),
    kxn::op_entry<DynOp<QuantUint16, Int32>>("v::Mean_dyn", "Mean_dyn@fH*2.fi.t"),
    kxn::op_entry<DynOp<QuantUint16_TCM, Int32>>("v::Mean_dyn", "Mean_dyn@FH*2.fi.t"),
};
static_assert(std::size(kReduceOptOps) == 24);

} // namespace

KXN_OP_FILE("reduce/reduce_opt", kReduceOptOps)
