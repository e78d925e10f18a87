// Mirror padding: a rank-4 tensor enlarged by copies of its elements mirrored across each edge, the edge
// repeated (symmetric) or not (reflect). The reference forms walk every element and requantize; the flat
// forms build interior rows from the input once and copy padded rows, planes and batches whole; the 8-bit
// crouton form moves whole 32-channel columns (with the one-column shift kernel for a one-column left
// padding), the 16-bit form rebuilds column pairs from the input's lanes. Every form checks the paddings
// tensor's length, the limits and that the output's dims are the input's plus the paddings before it
// writes (2 otherwise).

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "mirror_pad_16.h"
#include "pad_codes.h"
#include "pad_maps.h"
#include "pad_requant_walk.h"
#include "padding/padding.h"

namespace {

using namespace kxn::pad_codes;
using namespace kxn::ops::mirror;
namespace pm = kxn::ops::pad_maps;
using kxn::ops::ImplOp;
namespace T = Tdefs;
template <typename X> using LT = LayoutTensor<typename X::layout>;
using Fi = LT<T::Int32>;

// The checks every form makes before it writes; 0 when it may proceed.
int checked(const Tensor &out, const std::uint64_t *n, const Fi &paddings, const Tensor &mode, Pads &m) {
    if (!read_pads(paddings, paddings.storage, mode, m)) return kBadLimit;
    if (!within_limits(m, n, 0, 3) || !output_matches(out, n, m)) return kBadLimit;
    return 0;
}

// --- reference ---

// Any tensor: rank completed to 4 with trailing 1s, values moved as reals (requantized by the output).
int mirrorpad_ref_impl(Tensor &out, const Tensor &in, const Fi &paddings, const Tensor &mode) {
    std::uint64_t n[4] = {1, 1, 1, 1};
    for (unsigned k = 0; k < 4 && k < in.rank(); ++k)
        n[k] = in.dim(k);
    Pads m;
    if (!read_pads(paddings, paddings.storage, mode, m) || !within_limits(m, n, 0, 3)) return kBadLimit;
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint64_t want = n[k] + m.before[k] + m.after[k];
        if ((k < out.rank() ? out.dim(k) : 1u) != want) return kBadLimit;
    }
    if (n[0] + m.before[0] + m.after[0] == 0) return 0;
    pm::walk_elements(maps(n, m), [&](const long *o, const long *i) {
        kxn::ops::Coords oc{}, ic{};
        std::copy(o, o + 4, oc.begin());
        std::copy(i, i + 4, ic.begin());
        kxn::ops::write_real(out, 4, oc.data(), kxn::ops::read_real(in, 4, ic.data()));
    });
    return 0;
}

// Typed flat tensors: floats copied, quantized codes requantized to the output's parameters.
template <Kind K, typename L> int mirrorpad_ref_impl(L &out, const L &in, const Fi &paddings, const Tensor &mode) {
    std::uint64_t n[4];
    input_dims(in, n);
    Pads m;
    if (const int s = checked(out, n, paddings, mode, m); s != 0) return s;
    if (out.dim(0) == 0) return 0;
    requant_elements<K>(out, in, maps(n, m));
    return 0;
}

// --- flat ---

template <typename L> int mirrorpad_flatten_impl(L &out, const L &in, const Fi &paddings, const Tensor &mode) {
    std::uint64_t n[4];
    input_dims(in, n);
    Pads m;
    if (const int s = checked(out, n, paddings, mode, m); s != 0) return s;
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) == 0) return 0;
    const pm::Maps mp = maps(n, m);
    flat_remap_desc d{};
    d.out = out.storage;
    d.in = in.storage;
    d.element_bytes = L::element_size;
    for (unsigned k = 0; k < 4; ++k) {
        d.in_dims[k] = std::uint32_t(n[k]);
        d.out_dims[k] = out.dim(k);
        d.before[k] = m.before[k];
        d.src[k] = mp[k].data();
    }
    flat_remap(&d);
    return 0;
}

template <typename L> int mirrorpad_flatten_impl_wrapper(L &out, const L &in, const Fi &paddings, const Tensor &mode) {
    return mirrorpad_flatten_impl(out, in, paddings, mode);
}

// --- 8-bit crouton ---

template <typename L> bool at_block_origin(const L &t) {
    for (unsigned k = 0; k < 4; ++k)
        if (t.shape_ptr->pad_offsets[k] != 0) return false;
    return true;
}

// Height and width padding; batch or depth padding (which the column walk cannot apply) goes element by
// element through both tensors' addressing instead, codes unchanged.
template <typename L> int mirrorpad_crt_impl(L &out, const L &in, const Fi &paddings, const Tensor &mode) {
    std::uint64_t n[4];
    input_dims(in, n);
    Pads m;
    if (!read_pads(paddings, paddings.storage, mode, m)) return kBadLimit;
    const bool bd = (m.before[0] | m.after[0] | m.before[3] | m.after[3]) != 0;
    if (!within_limits(m, n, bd ? 0 : 1, bd ? 3 : 2) || !output_matches(out, n, m)) return kBadLimit;
    if (n[0] == 0) return 0;
    const pm::Maps mp = maps(n, m);
    if (bd || !pm::column_walkable(out, in)) {
        pm::copy_elements(out, in, mp);
        return 0;
    }
    const std::uint32_t ph = m.before[1], H = std::uint32_t(n[1]), W = std::uint32_t(n[2]);
    if (m.before[2] != 1 || ph > 1 || !at_block_origin(out) || !at_block_origin(in) || H == 0 || W == 0) {
        pm::crouton_columns(out, in, mp[1], mp[2], false);
        return 0;
    }
    // The centre shifted by one column, then the padding columns and rows from the input.
    const auto os = out.tile_strides(), is = in.tile_strides();
    shift1_desc s{};
    s.out_row_blocks = os[1];
    s.in_row_blocks = is[1];
    s.out_depth_blocks = os[2];
    s.in_depth_blocks = is[2];
    s.depth_blocks = (out.dim(3) + 31) / 32;
    s.width = W;
    s.height = H;
    s.ph = ph;
    for (std::uint32_t b = 0; b < n[0]; ++b) {
        s.out_blocks = out.storage + std::size_t(b) * os[0];
        s.in_blocks = in.storage + std::size_t(b) * is[0];
        mirrorpad_crt_shift1(&s);
    }
    const std::uint32_t OW = out.dim(2);
    pm::crouton_columns(out, in, mp[1], mp[2], false, {ph, ph + H, 0, 1});
    pm::crouton_columns(out, in, mp[1], mp[2], false, {ph, ph + H, 1 + W, OW});
    pm::crouton_columns(out, in, mp[1], mp[2], false, {0, ph, 0, OW});
    pm::crouton_columns(out, in, mp[1], mp[2], false, {ph + H, out.dim(1), 0, OW});
    return 0;
}

template <typename L> int mirror_pad_16(L &out, const L &in, const Fi &paddings, const Tensor &mode) {
    return mirror_pad_vexa_16b(out, in, paddings, mode);
}

template <auto Impl, typename X> using Op = ImplOp<Impl, LT<X>, LT<X>, Fi, Tensor>;
template <Kind K, typename X> using RefOp = Op<&mirrorpad_ref_impl<K, LT<X>>, X>;
template <typename X> using FlatOp = Op<&mirrorpad_flatten_impl<LT<X>>, X>;
template <typename X> using FlatWrapOp = Op<&mirrorpad_flatten_impl_wrapper<LT<X>>, X>;
using RefAnyOp = ImplOp<static_cast<int (*)(Tensor &, const Tensor &, const Fi &, const Tensor &)>(&mirrorpad_ref_impl),
                        Tensor, Tensor, Fi, Tensor>;
using CrtOp = Op<&mirrorpad_crt_impl<LT<T::QUint8Crouton>>, T::QUint8Crouton>;
using Crt16Op = Op<&mirror_pad_16<LT<T::QUint16Crouton>>, T::QUint16Crouton>;

constexpr const char *kName = "v::MirrorPad", *kRef = "v::MirrorPad.ref", *kOpt = "v::MirrorPad.opt";

constexpr kxn::OpImplDef kMirrorPadOps[] = {
    kxn::op_entry<RefAnyOp>(kName, "MirrorPad_ref@t*2.fi.t"),
    kxn::op_entry<RefAnyOp>(kRef, "MirrorPad.ref@t*2.fi.t"),
    kxn::op_entry<RefOp<Kind::f32, T::PlainFloat>>(kName, "MirrorPad_ref@ff*2.fi.t"),
    kxn::op_entry<RefOp<Kind::f32, T::PlainFloat>>(kRef, "MirrorPad.ref@ff*2.fi.t"),
    kxn::op_entry<RefOp<Kind::u8, T::QuantUint8>>(kName, "MirrorPad_ref@fB*2.fi.t"),
    kxn::op_entry<RefOp<Kind::u8, T::QuantUint8>>(kRef, "MirrorPad.ref@fB*2.fi.t"),
    kxn::op_entry<RefOp<Kind::u8, T::QuantUint8>>(kName, "MirrorPad_ref@FB*2.fi.t"),
    kxn::op_entry<RefOp<Kind::u8, T::QuantUint8>>(kRef, "MirrorPad.ref@FB*2.fi.t"),
    kxn::op_entry<RefOp<Kind::u16, T::QuantUint16>>(kName, "MirrorPad_ref@fH*2.fi.t"),
    kxn::op_entry<RefOp<Kind::u16, T::QuantUint16>>(kRef, "MirrorPad.ref@fH*2.fi.t"),
    kxn::op_entry<RefOp<Kind::u16, T::QuantUint16>>(kName, "MirrorPad_ref@FH*2.fi.t"),
    kxn::op_entry<RefOp<Kind::u16, T::QuantUint16>>(kRef, "MirrorPad.ref@FH*2.fi.t"),
    kxn::op_entry<FlatOp<T::PlainFloat>>(kName, "MirrorPad_free@ff*2.fi.t"),
    kxn::op_entry<FlatOp<T::PlainFloat16>>(kName, "MirrorPad_free@fe*2.fi.t"),
    kxn::op_entry<FlatOp<T::PlainFloat16>>(kName, "MirrorPad_free@Fe*2.fi.t"),
    kxn::op_entry<FlatOp<T::QuantUint8>>(kName, "MirrorPad_free@fB*2.fi.t"),
    kxn::op_entry<FlatOp<T::QuantUint8>>(kName, "MirrorPad_free@FB*2.fi.t"),
    kxn::op_entry<FlatOp<T::QuantUint16>>(kName, "MirrorPad_free@fH*2.fi.t"),
    kxn::op_entry<FlatOp<T::QuantUint16>>(kName, "MirrorPad_free@FH*2.fi.t"),
    kxn::op_entry<FlatWrapOp<T::QuantUint8>>(kOpt, "MirrorPad.opt@fB*2.fi.t"),
    kxn::op_entry<FlatWrapOp<T::QuantUint8>>(kOpt, "MirrorPad.opt@FB*2.fi.t"),
    kxn::op_entry<FlatWrapOp<T::QuantUint16>>(kOpt, "MirrorPad.opt@fH*2.fi.t"),
    kxn::op_entry<FlatWrapOp<T::QuantUint16>>(kOpt, "MirrorPad.opt@FH*2.fi.t"),
    kxn::op_entry<CrtOp>(kOpt, "MirrorPad.opt@cB*2.fi.t"),
    kxn::op_entry<CrtOp>(kOpt, "MirrorPad.opt@CB*2.fi.t"),
    kxn::op_entry<Crt16Op>(kOpt, "MirrorPad.opt@cH*2.fi.t"),
    kxn::op_entry<Crt16Op>(kOpt, "MirrorPad.opt@CH*2.fi.t"),
};
static_assert(std::size(kMirrorPadOps) == 27, "mirror padding registers 27 signatures");

} // namespace

KXN_OP_FILE("slice_pad/mirrorpad", kMirrorPadOps)
