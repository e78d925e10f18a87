// Pad zapping: the padding inside a crouton tensor's edge blocks (the rows above and below its valid
// region and the columns left and right of it) set to a known value in place, the valid region left as it
// is: the zero point, a value from a layout input, or the lowest value for maximum pooling. Only the edge
// blocks are touched, with whole and byte-masked 256-byte block rows. The "_free" forms do nothing, the
// dynamic in-place form only publishes dims, and the reference forms copy the valid region element by
// element.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "pad_codes.h"
#include "padding/padding.h"
#include "placement_op.h"

namespace {

using namespace kxn::pad_codes;
using kxn::ops::FlaggedImplOp;
using kxn::ops::ImplOp;
using kxn::ops::kUnsupported;
namespace T = Tdefs;
template <typename X> using LT = LayoutTensor<typename X::layout>;

constexpr const char *kFile = "pad";

// The shape the zapping routine works on, taken from the input: pads below one block, the stored grid
// exactly the rounded-up extents (so the first and last block rows and columns are the ones holding
// padding), and the output on a grid of the same blocks. A graph that breaks this would be zapped in the
// wrong blocks or past its table.
template <typename L> bool zappable(const L &out, const L &in) {
    constexpr unsigned BW = L::LayoutDef::BW;
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint8_t *o = in.shape_ptr->pad_offsets;
    const unsigned h = in.dim(1), w = in.dim(2);
    if (o[1] >= 8 || o[2] >= BW) return false;
    if (P[1] != (o[1] + h + 7) / 8 * 8 || P[2] != (o[2] + w + BW - 1) / BW * BW) return false;
    if (std::uint64_t(o[0]) + in.dim(0) > P[0] || std::uint64_t(o[3]) + in.dim(3) > P[3]) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (out.shape_ptr->padded_dims[k] != P[k]) return false;
    return true;
}

// The fill repeated over 128 bytes from its low ES bytes.
template <unsigned ES> void fill_vector(std::uint32_t v, unsigned char *f) {
    for (unsigned i = 0; i < 128; i += ES)
        std::memcpy(f + i, &v, ES);
}

template <typename L> int zap(L &out, const L &in, std::uint32_t value) {
    constexpr unsigned ES = L::element_size, BW = L::LayoutDef::BW;
    for (unsigned k = 0; k < 4; ++k)
        if (in.dim(k) == 0) return 0;
    if (!zappable(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:PadZap: padding offsets or block grid not supported\n", kFile, 1);
        return kUnsupported;
    }
    alignas(64) unsigned char fill[128];
    fill_vector<ES>(value, fill);
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint8_t *o = in.shape_ptr->pad_offsets;
    const unsigned h = in.dim(1), w = in.dim(2);
    padzap_desc d{};
    d.element_bytes = ES;
    d.h_blocks = P[1] / 8;
    d.w_blocks = P[2] / BW;
    d.depth_blocks = P[3] / 32;
    d.top = o[1];
    d.bottom = (8 - (o[1] + h) % 8) % 8;
    d.left = o[2];
    d.right = (BW - (o[2] + w) % BW) % BW;
    if ((d.top | d.bottom | d.left | d.right) == 0) return 0;
    const auto so = out.tile_strides(), si = in.tile_strides();
    for (unsigned b = 0; b < in.dim(0); ++b) {
        d.out_blocks = out.storage + std::size_t(b + o[0]) * so[0];
        d.in_blocks = in.storage + std::size_t(b + o[0]) * si[0];
        padzap_crouton_edges(&d, fill);
    }
    return 0;
}

// The layout input's element (0, 0, 0, 0), raw, at its own padding offsets.
template <typename L, typename Y> int padzap_inplace_impl(L &out, const L &in, const Y &layout) {
    for (unsigned k = 0; k < layout.rank(); ++k)
        if (layout.dim(k) == 0) return kUnsupported;
    const long origin[4] = {0, 0, 0, 0};
    std::uint32_t v = 0;
    std::memcpy(&v, layout.element_addr0(4, origin), L::element_size);
    return zap(out, in, v);
}

template <typename L> int compat_padzap(L &out, const L &in) {
    return zap(out, in, static_cast<std::uint32_t>(out.interface_offset()));
}
template <typename L> int compat_padzap_zero(L &out, const L &in) {
    return zap(out, in, 0u);
}
template <typename L> int compat_maxpool_padzap(L &out, const L &in) {
    return zap(out, in, 0u);
}
template <typename L> int compat_maxpool_padzap_fp16(L &out, const L &in) {
    return zap(out, in, 0xFC00u);
}
template <typename L> int compat_free_padzap(L &, const L &) {
    return 0;
}

// --- dynamic ---

template <typename Out, typename In, typename... Rest> int validate_padzap(Out &out, const In &in, const Rest &...) {
    std::array<unsigned, 4> n{};
    bool empty = false, partial = false;
    for (unsigned k = 0; k < 4; ++k) {
        n[k] = in.dim(k);
        empty = empty || n[k] == 0;
        partial = partial || n[k] < out.max_dim(k);
    }
    out.dynshape_ptr->set_state(empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full);
    out.dynshape_ptr->set_dims(n);
    return static_cast<int>(out.get_dynamic_state());
}

template <typename L, typename Y> int padzap_do_nothing_dyn(L &, const L &, const Y &) {
    return 0;
}

// --- reference ---

void warn_reference() {
    if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:1915:WARNING:PadZap using reference ...\n", kFile);
}

std::array<long, 4> dims4(const Tensor &t) {
    std::array<long, 4> d{1, 1, 1, 1};
    for (unsigned k = 0; k < 4 && k < t.rank(); ++k)
        d[k] = t.dim(k);
    return d;
}

int padzap_generic(Tensor &out, const Tensor &in, const Tensor &) {
    warn_reference();
    kxn::codeop::each_coord(dims4(in),
                            [&](const long *c) { kxn::ops::write_real(out, 4, c, kxn::ops::read_real(in, 4, c)); });
    return 0;
}

int compat_padzap_generic(Tensor &out, const Tensor &in) {
    return padzap_generic(out, in, in);
}

// 8-bit crouton: codes requantized from the input's parameters to the output's.
template <typename L> int padzap_generic_u8(L &out, const L &in, const Tensor &) {
    warn_reference();
    const Quant q{in.interface_scale(), out.interface_scale_recip(), static_cast<float>(out.interface_offset()),
                  in.interface_offset()};
    kxn::codeop::each_coord(dims4(in), [&](const long *c) {
        const auto *s = static_cast<const std::uint8_t *>(in.element_addr0(4, c));
        *static_cast<std::uint8_t *>(out.element_addr0(4, c)) = convert<Kind::u8>(*s, q);
    });
    return 0;
}

} // namespace

// The in-place forms' output lies on the input's storage: nothing to allocate.
int padzap_inplace_alloc(kxn::OpGraph &, Tensor &) {
    return 0xff;
}

namespace {

template <typename X, typename Y>
using InplaceOp =
    kxn::ops::PlacementOp<FlaggedImplOp<&padzap_inplace_impl<LT<X>, LT<Y>>, 0x100004, LT<X>, LT<X>, LT<Y>>,
                          &padzap_inplace_alloc>;
template <auto Impl, typename X> using ZapOp = ImplOp<Impl, LT<X>, LT<X>>;
template <typename X> using ZeroPointOp = ZapOp<&compat_padzap<LT<X>>, X>;
template <typename X> using ZeroOp = ZapOp<&compat_padzap_zero<LT<X>>, X>;
template <typename X> using MaxPoolOp = ZapOp<&compat_maxpool_padzap<LT<X>>, X>;
using MaxPoolFp16Op = ZapOp<&compat_maxpool_padzap_fp16<LT<T::F16Crouton>>, T::F16Crouton>;
template <typename X> using FreeOp = FlaggedImplOp<&compat_free_padzap<LT<X>>, 0, LT<X>, LT<X>>;

using U8 = LT<T::QUint8Crouton>;
using DynInplaceOp = kxn::ops::PlacementOp<
    FlaggedImplOp<&kxn::dyn_validation_general<&padzap_do_nothing_dyn<U8, U8>, &validate_padzap<U8, U8, U8>>::
                      wrapper_impl<U8 &, const U8 &, const U8 &>,
                  4, U8, U8, U8>,
    &padzap_inplace_alloc>;
using DynGenericOp =
    ImplOp<&kxn::dyn_validation_general<&padzap_generic_u8<U8>, &validate_padzap<U8, U8, Tensor>>::wrapper_impl<
               U8 &, const U8 &, const Tensor &>,
           U8, U8, Tensor>;
using GenericOp = ImplOp<&padzap_generic, Tensor, Tensor, Tensor>;
using CompatGenericOp = ImplOp<&compat_padzap_generic, Tensor, Tensor>;

constexpr const char *kZap = "v::Padzap", *kZapTcm = "v::Padzap.tcm", *kMax = "v::MaxPool_ZapPad",
                     *kMaxTcm = "v::MaxPool_ZapPad.tcm", *kMax16 = "v::MaxPool_fp16_ZapPad",
                     *kMax16Tcm = "v::MaxPool_fp16_ZapPad.tcm", *kDyn = "v::Padzap.tcm_dyn";

constexpr kxn::OpImplDef kPadzapOps[] = {
    // Fill from the layout input.
    kxn::op_entry<InplaceOp<T::QUint8Crouton, T::QUint8Crouton>>(kZap, "Padzap_inplace@cB*2.ycB"),
    kxn::op_entry<InplaceOp<T::QUint8Crouton, T::QUint8Crouton>>(kZapTcm, "Padzap.tcm_inplace@CB*2.ycB"),
    kxn::op_entry<InplaceOp<T::QUint16Crouton, T::QUint16Crouton>>(kZap, "Padzap_inplace@cH*2.ycH"),
    kxn::op_entry<InplaceOp<T::QUint16Crouton, T::QUint16Crouton>>(kZapTcm, "Padzap.tcm_inplace@CH*2.ycH"),
    kxn::op_entry<InplaceOp<T::F16Crouton, T::QUint16Crouton>>(kZap, "Padzap_inplace@ce*2.ycH"),
    kxn::op_entry<InplaceOp<T::F16Crouton, T::QUint16Crouton>>(kZapTcm, "Padzap.tcm_inplace@Ce*2.ycH"),
    kxn::op_entry<InplaceOp<T::QInt32Crouton, T::QInt32Crouton>>(kZap, "Padzap_inplace@cs*2.ycI"),
    kxn::op_entry<InplaceOp<T::QInt32Crouton, T::QInt32Crouton>>(kZapTcm, "Padzap.tcm_inplace@Cs*2.ycI"),
    kxn::op_entry<InplaceOp<T::Int32Crouton, T::QInt32Crouton>>(kZap, "Padzap_inplace@ci*2.ycI"),
    kxn::op_entry<InplaceOp<T::Int32Crouton, T::QInt32Crouton>>(kZapTcm, "Padzap.tcm_inplace@Ci*2.ycI"),
    // The output's zero point, or 0 for types without one.
    kxn::op_entry<ZeroPointOp<T::QUint8Crouton>>(kZap, "Padzap_inplace@cB*2"),
    kxn::op_entry<ZeroPointOp<T::QUint8Crouton>>(kZapTcm, "Padzap.tcm_inplace@CB*2"),
    kxn::op_entry<ZeroPointOp<T::QUint16Crouton>>(kZap, "Padzap_inplace@cH*2"),
    kxn::op_entry<ZeroPointOp<T::QUint16Crouton>>(kZapTcm, "Padzap.tcm_inplace@CH*2"),
    kxn::op_entry<ZeroPointOp<T::QInt32Crouton>>(kZap, "Padzap_inplace@cs*2"),
    kxn::op_entry<ZeroPointOp<T::QInt32Crouton>>(kZapTcm, "Padzap.tcm_inplace@Cs*2"),
    kxn::op_entry<ZeroOp<T::F16Crouton>>(kZap, "Padzap_inplace@ce*2"),
    kxn::op_entry<ZeroOp<T::F16Crouton>>(kZapTcm, "Padzap.tcm_inplace@Ce*2"),
    kxn::op_entry<ZeroOp<T::Int32Crouton>>(kZap, "Padzap_inplace@ci*2"),
    kxn::op_entry<ZeroOp<T::Int32Crouton>>(kZapTcm, "Padzap.tcm_inplace@Ci*2"),
    // The lowest value.
    kxn::op_entry<MaxPoolOp<T::QUint8Crouton>>(kMax, "MaxPool_ZapPad_inplace@cB*2"),
    kxn::op_entry<MaxPoolOp<T::QUint8Crouton>>(kMaxTcm, "MaxPool_ZapPad.tcm_inplace@CB*2"),
    kxn::op_entry<MaxPoolOp<T::QUint16Crouton>>(kMax, "MaxPool_ZapPad_inplace@cH*2"),
    kxn::op_entry<MaxPoolOp<T::QUint16Crouton>>(kMaxTcm, "MaxPool_ZapPad.tcm_inplace@CH*2"),
    kxn::op_entry<MaxPoolFp16Op>(kMax16, "MaxPool_fp16_ZapPad_inplace@ce*2"),
    kxn::op_entry<MaxPoolFp16Op>(kMax16Tcm, "MaxPool_fp16_ZapPad.tcm_inplace@Ce*2"),
    // No work.
    kxn::op_entry<FreeOp<T::QUint8Crouton>>(kZap, "Padzap_free@cB*2"),
    kxn::op_entry<FreeOp<T::QUint8Crouton>>(kZapTcm, "Padzap.tcm_free@CB*2"),
    kxn::op_entry<FreeOp<T::QUint16Crouton>>(kZap, "Padzap_free@cH*2"),
    kxn::op_entry<FreeOp<T::QUint16Crouton>>(kZapTcm, "Padzap.tcm_free@CH*2"),
    kxn::op_entry<FreeOp<T::F16Crouton>>(kZap, "Padzap_free@ce*2"),
    kxn::op_entry<FreeOp<T::F16Crouton>>(kZapTcm, "Padzap.tcm_free@Ce*2"),
    kxn::op_entry<FreeOp<T::QInt32Crouton>>(kZap, "Padzap_free@cs*2"),
    kxn::op_entry<FreeOp<T::QInt32Crouton>>(kZapTcm, "Padzap.tcm_free@Cs*2"),
    kxn::op_entry<FreeOp<T::Int32Crouton>>(kZap, "Padzap_free@ci*2"),
    kxn::op_entry<FreeOp<T::Int32Crouton>>(kZapTcm, "Padzap.tcm_free@Ci*2"),
    kxn::op_entry<FreeOp<T::QUint8Crouton>>(kMax, "MaxPool_ZapPad_free@cB*2"),
    kxn::op_entry<FreeOp<T::QUint8Crouton>>(kMaxTcm, "MaxPool_ZapPad.tcm_free@CB*2"),
    kxn::op_entry<FreeOp<T::QUint16Crouton>>(kMax, "MaxPool_ZapPad_free@cH*2"),
    kxn::op_entry<FreeOp<T::QUint16Crouton>>(kMaxTcm, "MaxPool_ZapPad.tcm_free@CH*2"),
    kxn::op_entry<FreeOp<T::F16Crouton>>(kMax16, "MaxPool_fp16_ZapPad_free@ce*2"),
    kxn::op_entry<FreeOp<T::F16Crouton>>(kMax16Tcm, "MaxPool_fp16_ZapPad.tcm_free@Ce*2"),
    // Dynamic shapes.
    kxn::op_entry<DynInplaceOp>(kDyn, "Padzap.tcm_dyn_inplace@CB*2.ycB"),
    kxn::op_entry<DynGenericOp>(kDyn, "Padzap.tcm_dyn@CB*2.t"),
    // References on any tensor.
    kxn::op_entry<GenericOp>(kZap, "Padzap@t*3"),
    kxn::op_entry<CompatGenericOp>(kZap, "Padzap@t*2"),
};
static_assert(std::size(kPadzapOps) == 46, "pad zapping registers 46 signatures");

} // namespace

KXN_OP_FILE("slice_pad/padzap", kPadzapOps)
