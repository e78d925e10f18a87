// Aligned slicing: a rank-4 window of the input copied to an output whose data starts at the origin of its
// own storage. Crouton windows that start at channel 0 are realigned by the block kernels (one call per
// batch), depth-only windows inside one 32-channel block are a shift of every block's vectors, flat 8-bit
// windows go through the windowed copier; everything else is the element loop, which announces itself.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "crouton/crouton.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "vmem/window_copy.h"

namespace {

using kxn::ops::ImplOp;
namespace T = Tdefs;
template <typename X> using LT = LayoutTensor<typename X::layout>;
using Dims = std::array<std::uint32_t, 4>;

constexpr const char *kFile = "aligned_slicepad";
// A window that reaches past the input: refused before anything is read or written.
constexpr int kWindowOutside = kxn::ops::kUnsupported;

Dims dims_of(const Tensor &t) {
    Dims d{};
    for (unsigned k = 0; k < 4; ++k)
        d[k] = t.rank() > k ? t.dim(k) : 1u;
    return d;
}

bool window_inside(const Dims &start, const Dims &out, const Dims &in) {
    for (unsigned k = 0; k < 4; ++k)
        if (std::uint64_t(start[k]) + out[k] > in[k]) return false;
    return true;
}

void warn_reference() {
    if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:106:WARNING:AlignedSlice using reference code\n", kFile);
}

// What the element loop stores: the code requantized to the output's parameters, or the stored value.
enum class Elem { copy, requant_u8, requant_u16 };

template <Elem E, typename Out, typename In>
void reference_loop(Out &out, const In &in, const Dims &s, const Dims &od) {
    using V = std::conditional_t<E == Elem::requant_u8, std::uint8_t,
                                 std::conditional_t<E == Elem::requant_u16, std::uint16_t, void>>;
    [[maybe_unused]] const float in_scale = in.interface_scale(), out_recip = out.interface_scale_recip();
    [[maybe_unused]] const int in_off = in.interface_offset();
    [[maybe_unused]] const auto out_off = static_cast<float>(out.interface_offset());
    constexpr unsigned es = Out::element_size;
    long i[4];
    kxn::codeop::each_coord(od, [&](const long *o) {
        for (unsigned k = 0; k < 4; ++k)
            i[k] = o[k] + long(s[k]);
        const void *src = in.element_addr0(4, i);
        void *dst = out.element_addr0(4, o);
        if constexpr (E == Elem::copy) {
            std::memcpy(dst, src, es);
        } else {
            V q;
            std::memcpy(&q, src, sizeof q);
            const float x = std::fmaf(in_scale * static_cast<float>(int(q) - in_off), out_recip, out_off);
            constexpr float hi = E == Elem::requant_u8 ? 255.0f : 65535.0f;
            const float r = x == x ? std::clamp(std::nearbyint(x), 0.0f, hi) : 0.0f;
            const V v = static_cast<V>(r);
            std::memcpy(dst, &v, sizeof v);
        }
    });
}

// --- crouton realignment ---

template <typename L> kxn::crouton_desc desc_of(const L &t, void *const *first, const Dims &region) {
    constexpr unsigned BW = L::LayoutDef::BW;
    const unsigned *P = t.shape_ptr->padded_dims;
    return {first, P[3] / 32, (P[2] / BW) * (P[3] / 32), region[2], region[1], region[3]};
}

template <typename L> bool no_pads(const L &t) {
    for (unsigned k = 0; k < 4; ++k)
        if (t.shape_ptr->pad_offsets[k] != 0) return false;
    return true;
}

// Channel window sd .. sd + od of an input at most 32 deep, in place in every block: each 128-byte vector
// shifted down and masked to the window's channels.
template <unsigned ES, typename L> void shift_channels(L &out, const L &in, unsigned sd, unsigned od) {
    constexpr unsigned per = ES == 1 ? 1 : 4; // bytes per channel within a vector
    const unsigned keep = od * per, shift = sd * per;
    const unsigned n = out.blocktab_len();
    for (unsigned j = 0; j < n; ++j) {
        auto *o = static_cast<unsigned char *>(out.storage[j]);
        const auto *i = static_cast<const unsigned char *>(in.storage[j]);
        for (unsigned v = 0; v < 2048; v += 128)
            for (unsigned k = 0; k < 128; ++k) {
                const unsigned pos = ES == 1 ? k % 32 : k;
                o[v + k] = pos < keep ? i[v + k + shift] : 0;
            }
    }
}

template <typename L> bool same_grid_bhw(const L &out, const L &in) {
    for (unsigned k = 0; k < 3; ++k)
        if (out.shape_ptr->padded_dims[k] != in.shape_ptr->padded_dims[k]) return false;
    return out.shape_ptr->padded_dims[3] == 32 && in.shape_ptr->padded_dims[3] == 32;
}

template <Elem E, typename L> int aligned_slice_crouton(L &out, const L &in, const Tensor &start) {
    constexpr unsigned ES = L::element_size, BW = L::LayoutDef::BW;
    const Dims s = dims_of(start), od = dims_of(out), id = dims_of(in);
    if (!window_inside(s, od, id)) return kWindowOutside;
    if (od[0] == 0 || od[1] == 0 || od[2] == 0 || od[3] == 0) return 0;
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint8_t *pad = in.shape_ptr->pad_offsets;
    if (s[3] == 0 && no_pads(out) && pad[3] % 32 == 0) {
        const std::uint64_t b0 = s[0] + pad[0], h = s[1] + pad[1], w = s[2] + pad[2], d = pad[3];
        const std::uint64_t first = ((b0 * (P[1] / 8) + h / 8) * (P[2] / BW) + w / BW) * (P[3] / 32) + d / 32;
        auto src = desc_of(in, in.storage + first, Dims{0, 0, 0, 0});
        auto dst = desc_of(out, out.storage, od);
        const std::uint64_t src_step = std::uint64_t(P[1] / 8) * src.row_blocks;
        const std::uint64_t dst_step = std::uint64_t(out.shape_ptr->padded_dims[1] / 8) * dst.row_blocks;
        for (std::uint32_t b = 0; b < od[0]; ++b) {
            if constexpr (ES == 1)
                align_crouton_b(&dst, &src, static_cast<std::uint32_t>((h % 8) * 8 + w % 8));
            else
                align_crouton_h(&dst, &src, static_cast<std::uint32_t>(w % 4), static_cast<std::uint32_t>(h % 8));
            src.blocktab += src_step;
            dst.blocktab += dst_step;
        }
        return 0;
    }
    if (s[0] == 0 && s[1] == 0 && s[2] == 0 && id[3] <= 32 && no_pads(in) && no_pads(out) && same_grid_bhw(out, in)) {
        shift_channels<ES>(out, in, s[3], od[3]);
        return 0;
    }
    warn_reference();
    reference_loop<E>(out, in, s, od);
    return 0;
}

// --- flat ---

template <typename L> int aligned_slice_flat_u8(L &out, const L &in, const Tensor &start) {
    const Dims s = dims_of(start), od = dims_of(out), id = dims_of(in);
    if (!window_inside(s, od, id)) return kWindowOutside;
    const kxn::slicepad_copy_params p{1, 0, out.storage, in.storage, id[0], id[1], id[2], id[3]};
    const std::uint32_t before[4] = {0, 0, 0, 0};
    return kxn::slicepad_copy_flat(&p, before, s.data(), od.data());
}

template <Elem E, typename L> int aligned_slice_ref(L &out, const L &in, const Tensor &start) {
    const Dims s = dims_of(start), od = dims_of(out), id = dims_of(in);
    if (!window_inside(s, od, id)) return kWindowOutside;
    warn_reference();
    reference_loop<E>(out, in, s, od);
    return 0;
}

// Any tensor: element by element through the interfaces, the output's missing trailing dims counted as 1.
int aligned_slice_generic(Tensor &out, const Tensor &in, const Tensor &start) {
    const Dims s = dims_of(start), od = dims_of(out), id = dims_of(in);
    if (!window_inside(s, od, id)) return kWindowOutside;
    warn_reference();
    kxn::ops::Coords i{};
    kxn::codeop::each_coord(od, [&](const long *o) {
        for (unsigned k = 0; k < 4; ++k)
            i[k] = o[k] + long(s[k]);
        kxn::ops::write_real(out, 4, o, kxn::ops::read_real(in, 4, i.data()));
    });
    return 0;
}

// --- dynamic dims ---

template <typename L> int validate_aligned_slice(L &out, const L &in, const Tensor &start) {
    const Dims s = dims_of(start), id = dims_of(in);
    std::array<unsigned, 4> n{};
    bool empty = false, partial = false;
    for (unsigned k = 0; k < 4; ++k) {
        const std::int64_t max = out.max_dim(k);
        n[k] = static_cast<unsigned>(std::clamp<std::int64_t>(std::int64_t(id[k]) - std::int64_t(s[k]), 0, max));
        empty = empty || n[k] == 0;
        partial = partial || n[k] < max;
    }
    out.dynshape_ptr->set_state(empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full);
    out.dynshape_ptr->set_dims(n);
    return static_cast<int>(out.get_dynamic_state());
}

template <auto Impl, typename L>
constexpr auto kDyn =
    &kxn::dyn_validation_general<Impl, &validate_aligned_slice<L>>::template wrapper_impl<L &, const L &,
                                                                                          const Tensor &>;

template <typename X> using Lt = LT<X>;
template <Elem E, typename X> using CroutonOp = ImplOp<&aligned_slice_crouton<E, Lt<X>>, Lt<X>, Lt<X>, Tensor>;
template <Elem E, typename X> using RefOp = ImplOp<&aligned_slice_ref<E, Lt<X>>, Lt<X>, Lt<X>, Tensor>;
using FlatU8Op = ImplOp<&aligned_slice_flat_u8<Lt<T::QuantUint8>>, Lt<T::QuantUint8>, Lt<T::QuantUint8>, Tensor>;
using GenericOp = ImplOp<&aligned_slice_generic, Tensor, Tensor, Tensor>;
template <auto Impl, typename X> using DynOp = ImplOp<kDyn<Impl, Lt<X>>, Lt<X>, Lt<X>, Tensor>;

constexpr const char *kName = "v::AlignedSlice";
constexpr const char *kNameDyn = "v::AlignedSlice_dyn";

constexpr kxn::OpImplDef kAlignedSliceOps[] = {
    kxn::op_entry<CroutonOp<Elem::requant_u8, T::QUint8Crouton>>(kName, "AlignedSlice@CB*2.s4"),
    kxn::op_entry<CroutonOp<Elem::requant_u8, T::QUint8Crouton>>(kName, "AlignedSlice@cB*2.s4"),
    kxn::op_entry<CroutonOp<Elem::requant_u16, T::QUint16Crouton>>(kName, "AlignedSlice@CH*2.s4"),
    kxn::op_entry<CroutonOp<Elem::requant_u16, T::QUint16Crouton>>(kName, "AlignedSlice@cH*2.s4"),
    kxn::op_entry<CroutonOp<Elem::copy, T::F16Crouton>>(kName, "AlignedSlice@Ce*2.s4"),
    kxn::op_entry<CroutonOp<Elem::copy, T::F16Crouton>>(kName, "AlignedSlice@ce*2.s4"),
    kxn::op_entry<FlatU8Op>(kName, "AlignedSlice@fB*2.s4"),
    kxn::op_entry<FlatU8Op>(kName, "AlignedSlice@FB*2.s4"),
    kxn::op_entry<RefOp<Elem::requant_u16, T::QuantUint16>>(kName, "AlignedSlice@fH*2.s4"),
    kxn::op_entry<RefOp<Elem::requant_u16, T::QuantUint16>>(kName, "AlignedSlice@FH*2.s4"),
    kxn::op_entry<RefOp<Elem::copy, T::PlainFloat16>>(kName, "AlignedSlice@fe*2.s4"),
    kxn::op_entry<RefOp<Elem::copy, T::PlainFloat16>>(kName, "AlignedSlice@Fe*2.s4"),
    kxn::op_entry<RefOp<Elem::copy, T::PlainFloat>>(kName, "AlignedSlice@Ff*2.s4"),
    kxn::op_entry<RefOp<Elem::copy, T::Int32>>(kName, "AlignedSlice@fi*2.s4"),
    kxn::op_entry<RefOp<Elem::copy, T::Int32>>(kName, "AlignedSlice@Fi*2.s4"),
    kxn::op_entry<RefOp<Elem::copy, T::Int32Crouton>>(kName, "AlignedSlice@ci*2.s4"),
    kxn::op_entry<RefOp<Elem::copy, T::Int32Crouton>>(kName, "AlignedSlice@Ci*2.s4"),
    kxn::op_entry<GenericOp>(kName, "AlignedSlice@t*2.s4"),
    kxn::op_entry<DynOp<&aligned_slice_flat_u8<Lt<T::QuantUint8>>, T::QuantUint8>>(kNameDyn,
                                                                                   "AlignedSlice_dyn@FB*2.s4"),
    kxn::op_entry<DynOp<&aligned_slice_ref<Elem::requant_u16, Lt<T::QuantUint16>>, T::QuantUint16>>(
        kNameDyn, "AlignedSlice_dyn@FH*2.s4"),
    kxn::op_entry<DynOp<&aligned_slice_crouton<Elem::requant_u8, Lt<T::QUint8Crouton>>, T::QUint8Crouton>>(
        kNameDyn, "AlignedSlice_dyn@CB*2.s4"),
    kxn::op_entry<DynOp<&aligned_slice_crouton<Elem::requant_u16, Lt<T::QUint16Crouton>>, T::QUint16Crouton>>(
        kNameDyn, "AlignedSlice_dyn@CH*2.s4"),
};
static_assert(std::size(kAlignedSliceOps) == 22, "the aligned-slice file registers 22 implementations");

} // namespace

KXN_OP_FILE("slice_pad/aligned_slicepad", kAlignedSliceOps)
