// Max pooling: the reference over generic and flat fp32 tensors, and the quantized crouton forms, which
// turn the two quantizations into the kernels' scale and offset words and run the kernel that the window,
// stride and start phase choose, one batch element at a time. Whatever the kernels cannot take (a scale
// ratio outside [1/256, 64), a window wider than their row buffers, operands that break the valid-pooling
// relation or place their regions where the kernels do not look) goes to the reference.

#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/op_registration.h"
#include "maxpool.h"
#include "pool/pool.h"
#include "requant/requant.h"
#include "twin_op.h"

namespace {

using namespace kxn::maxpool;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::crouton_desc;
using kxn::maxpool_path;

// out = (in - window) / stride + 1, as the kernels' views need it (only called with window <= in, stride >= 1).
std::uint32_t pooled(std::uint32_t in, std::uint32_t window, std::uint32_t stride) {
    return stride <= 1 ? in - window + 1 : (in - window + stride) / stride;
}

template <typename Ttype> struct Code;
template <> struct Code<CT<Tdefs::QUint8Crouton>> { static constexpr unsigned BW = 8, phase_w = 8, top = 255; };
template <> struct Code<CT<Tdefs::QUint16Crouton>> { static constexpr unsigned BW = 4, phase_w = 4, top = 65535; };
template <> struct Code<CT<Tdefs::QUint8Crouton_TCM>> : Code<CT<Tdefs::QUint8Crouton>> {};
template <> struct Code<CT<Tdefs::QUint16Crouton_TCM>> : Code<CT<Tdefs::QUint16Crouton>> {};

// The kernels' preconditions on the operands: the output's valid region at its blocks' corner and of the
// pooled size, batch and depth alike, the input's top and left padding inside one block and no batch or
// front padding.
template <typename Ttype>
bool kernels_fit(const Ttype &out, const Ttype &in, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh,
                 std::uint32_t sw) {
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
    if ((op[0] | op[1] | op[2] | op[3]) != 0 || ip[0] != 0 || ip[3] != 0 || ip[1] >= 8 || ip[2] >= Code<Ttype>::BW)
        return false;
    const unsigned in_h = in.dim(1), in_w = in.dim(2);
    if (sh == 0 || sw == 0 || wh == 0 || ww == 0 || wh > in_h || ww > in_w) return false;
    return out.dim(0) == in.dim(0) && out.dim(3) == in.dim(3) && out.dim(1) == pooled(in_h, wh, sh) &&
           out.dim(2) == pooled(in_w, ww, sw);
}

template <typename Ttype> std::uint32_t row_entries(const Ttype &t) {
    const unsigned *P = t.shape_ptr->padded_dims;
    return (P[2] / Code<Ttype>::BW) * (P[3] / 32);
}

} // namespace

namespace kxn::maxpool {

template <typename Ttype>
int maxpool_opt(Ttype &out, const Ttype &in, const TensorShape<4> &window, const TensorShape<4> &stride) {
    constexpr bool is8 = Code<Ttype>::BW == 8;
    const std::uint32_t wh = window.dim(1), ww = window.dim(2), sh = stride.dim(1), sw = stride.dim(2);
    const float in_scale = in.interface_scale(), out_scale = out.interface_scale();
    const int in_off = in.interface_offset(), out_off = out.interface_offset();
    const float ratio = in_scale * out.interface_scale_recip();
    const bool offsets_in_range =
        in_off >= 0 && in_off <= int(Code<Ttype>::top) && out_off >= 0 && out_off <= int(Code<Ttype>::top);
    if (!offsets_in_range || !kernels_fit(out, in, wh, ww, sh, sw))
        return maxpool_impl<false, Ttype>(out, in, window, stride);
    const std::uint8_t *pads = in.shape_ptr->pad_offsets;
    const std::uint32_t phase = Code<Ttype>::phase_w * (pads[1] % 8u) + pads[2] % Code<Ttype>::phase_w;
    const bool same_quant = in_scale == out_scale && in_off == out_off;
    const maxpool_path path = is8 ? kxn::maxpool_choice_u8(wh, ww, sh, sw, phase, ratio, same_quant)
                                  : kxn::maxpool_choice_u16(wh, ww, sh, sw, phase, ratio, same_quant);
    if (path == maxpool_path::reference) return maxpool_impl<false, Ttype>(out, in, window, stride);

    const kxn::RequantWords q = kxn::make_requant_words(in_scale, in_off, out.interface_scale_recip(), out_off);
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const std::uint32_t in_row = row_entries(in), out_row = row_entries(out);
    const std::uint64_t in_batch = std::uint64_t{PI[1] / 8} * in_row, out_batch = std::uint64_t{PO[1] / 8} * out_row;
    alignas(128) static thread_local unsigned char scratch[is8 ? kxn::kMaxpoolScratchU8 : kxn::kMaxpoolScratchU16];
    for (unsigned b = 0; b < in.dim(0); ++b) {
        const crouton_desc iv{in.storage + b * in_batch, PI[3] / 32, in_row, in.dim(2), in.dim(1), in.dim(3)};
        const crouton_desc ov{out.storage + b * out_batch, PO[3] / 32, out_row, out.dim(2), out.dim(1), in.dim(3)};
        for (std::uint64_t i = 0; i < in_batch; i += 8)
            __builtin_prefetch(iv.blocktab + i);
        for (std::uint64_t i = 0; i < out_batch; i += 8)
            __builtin_prefetch(ov.blocktab + i);
        switch (path) {
        case maxpool_path::general:
            if constexpr (is8)
                maxpool_b_general(&ov, &iv, 8, wh, ww, sh, sw, q.offset, q.scale, phase, scratch);
            else
                maxpool_h_general(&ov, &iv, 8, wh, ww, sh, sw, q.offset, q.scale, phase, scratch);
            break;
        case maxpool_path::stride1:
            if constexpr (is8)
                maxpoolNxM_b_stride1(&ov, &iv, 8, wh, ww, q.offset, q.scale, phase, scratch);
            else
                maxpoolNxM_h_stride1(&ov, &iv, 8, wh, ww, q.offset, q.scale, phase, scratch);
            break;
        case maxpool_path::special:
            if constexpr (is8)
                maxpool_b_special(&ov, &iv, ww, sh, q.offset, q.scale, phase);
            else
                maxpool_h_special(&ov, &iv, ww, sh, q.offset, q.scale, phase);
            break;
        case maxpool_path::b3x3_s1x2_63:
            maxpoolb3x3t_stride1x2_11(&ov, &iv, q.offset, q.scale);
            break;
        case maxpool_path::b1x2_s1x2_00:
            maxpoolb1x2t_slice_stride1x2_00(&ov, &iv);
            break;
        case maxpool_path::b2x1_s2x1_00:
            maxpoolb2x1t_slice_stride2x1_00(&ov, &iv);
            break;
        case maxpool_path::h2x1_s2x1_00:
            maxpoolh2x1t_slice_stride2x1_00(&ov, &iv);
            break;
        case maxpool_path::b2x2_s4n_00:
            maxpoolb2x2t_slice_stride4n_00(&ov, &iv, sh, sw);
            break;
        default:
            return maxpool_impl<false, Ttype>(out, in, window, stride);
        }
    }
    return 0;
}

template int maxpool_opt(CT<Tdefs::QUint8Crouton> &, const CT<Tdefs::QUint8Crouton> &, const TensorShape<4> &,
                         const TensorShape<4> &);
template int maxpool_opt(CT<Tdefs::QUint16Crouton> &, const CT<Tdefs::QUint16Crouton> &, const TensorShape<4> &,
                         const TensorShape<4> &);

} // namespace kxn::maxpool

namespace {

using Shape = TensorShape<4>;
template <typename T> struct Reference {
    static int run(T &o, const T &i, const Shape &w, const Shape &s) { return maxpool_impl<false, T>(o, i, w, s); }
};
template <typename T> struct Vector {
    static int run(T &o, const T &i, const Shape &w, const Shape &s) {
        return kxn::maxpool::maxpool_opt<T>(o, i, w, s);
    }
};
using GenericOp = kxn::ops::ImplOp<&maxpool_impl<false, Tensor>, Tensor, Tensor, Shape, Shape>;
template <template <typename> class Impl, typename Main, typename Tcm>
using TwinOp = kxn::ops::TwinImplOp<Impl, CT<Main>, CT<Tcm>, Shape, Shape>;
using FloatOp = TwinOp<Reference, Tdefs::PlainFloat, Tdefs::PlainFloat_TCM>;
using U8Op = TwinOp<Vector, Tdefs::QUint8Crouton, Tdefs::QUint8Crouton_TCM>;
using U16Op = TwinOp<Vector, Tdefs::QUint16Crouton, Tdefs::QUint16Crouton_TCM>;

constexpr const char *kName = "v::MaxPool_valid";
constexpr const char *kNameTcm = "v::MaxPool_valid.tcm";

// TCM twins run their main-memory type's class, which takes either memory class.
constexpr kxn::OpImplDef kMaxPoolOps[] = {
    kxn::op_entry<GenericOp>(kName, "MaxPool_valid@t*2.s4*2"),
    kxn::op_entry<FloatOp>(kName, "MaxPool_valid@ff*2.s4*2"),
    kxn::op_entry<FloatOp>(kNameTcm, "MaxPool_valid.tcm@Ff*2.s4*2"),
    kxn::op_entry<U8Op>(kName, "MaxPool_valid@cB*2.s4*2"),
    kxn::op_entry<U8Op>(kNameTcm, "MaxPool_valid.tcm@CB*2.s4*2"),
    kxn::op_entry<U16Op>(kName, "MaxPool_valid@cH*2.s4*2"),
    kxn::op_entry<U16Op>(kNameTcm, "MaxPool_valid.tcm@CH*2.s4*2"),
};
static_assert(std::size(kMaxPoolOps) == 7);

} // namespace

KXN_OP_FILE("pool/maxpool", kMaxPoolOps)
