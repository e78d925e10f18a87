// Depth-to-space in depth-column-row (DCR) and column-row-depth (CRD) order: the references on every
// element type, the 2x2 crouton paths on the depth-to-space kernels, and CRD from a short crouton into flat
// rows.

#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/op_registration.h"
#include "space_moves.h"

namespace {

using namespace kxn::space_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "depth_to_space";

template <Order R, Elem K, typename O, typename I> int ref_t(O &out, const I &in, const Tensor &block) {
    return depth_to_space_ref<R, K>(out, in, read_block_t(block), kFile);
}
template <Order R, Elem K, typename O, typename I> int ref_fi(O &out, const I &in, const Tensor &block) {
    return depth_to_space_ref<R, K>(out, in, read_block_fi(block), kFile);
}

// The 2x2 vector paths want in_d = 4 * out_d, out_b = in_b and an output of at most twice the input's
// height and width; the kernels address both tensors from their first block.
template <typename O, typename I> bool fits_2x2(const O &out, const I &in) {
    const Dims4 id = dims4(in), od = dims4(out);
    return at_origin(out) && at_origin(in) && id[3] == 4 * std::uint64_t{od[3]} && od[0] == id[0] &&
           od[1] <= 2 * std::uint64_t{id[1]} && od[2] <= 2 * std::uint64_t{id[2]};
}
template <typename O, typename I, typename Kernel> int per_batch(O &out, const I &in, Kernel kernel) {
    const Dims4 id = dims4(in), od = dims4(out);
    kxn::crouton_desc o = desc_of(out, std::min(2 * id[2], od[2]), std::min(2 * id[1], od[1]), od[3]);
    kxn::crouton_desc i = desc_of(in, id[2], id[1], id[3]);
    for (unsigned b = 0; b < od[0]; ++b) {
        kernel(&o, &i);
        o.blocktab += batch_blocks(out);
        i.blocktab += batch_blocks(in);
    }
    return 0;
}

template <Elem K, typename O, typename I> int crd_opt_crouton(O &out, const I &in, const Tensor &block) {
    const Block blk = read_block_fi(block);
    const unsigned od = dims4(out)[3];
    if (blk.ok && blk.bh == 2 && blk.bw == 2 && fits_2x2(out, in)) {
        if constexpr (K == Elem::u8) {
            if (od == 8 || od == 16) return per_batch(out, in, d2s2x2_crd_b_short_d_crt_out);
            if (od % 32 == 0) return per_batch(out, in, depth2space2x2_crd_b);
        } else {
            if (od % 32 == 0) return per_batch(out, in, depth2space2x2_crd_h);
        }
    }
    return depth_to_space_ref<Order::crd, K>(out, in, blk, kFile);
}

// DCR on 16-bit crouton has no reference path: a case its kernel does not serve fails.
template <typename O, typename I> int dcr_opt_crouton(O &out, const I &in, const Tensor &block) {
    const Block blk = read_block_fi(block);
    const unsigned od = dims4(out)[3];
    if (!blk.ok || blk.bh != 2 || blk.bw != 2 || !fits_2x2(out, in) || (od != 16 && od % 32 != 0)) return kFailed;
    return per_batch(out, in, depth2space2x2_dcr_h);
}

// CRD from a crouton of one depth block into flat rows. The kernels serve 2x2 blocks with out_d 1..8
// (8-bit) or 2..8 (16-bit), an input of in_d = 4 * out_d from its first block and whole output blocks;
// everything else takes the reference mapping after its warning.
template <Elem K, typename O, typename I> int crd_flatout(O &out, const I &in, const Tensor &block) {
    const Block blk = read_block_fi(block);
    const Dims4 id = dims4(in), od = dims4(out);
    constexpr unsigned lo = K == Elem::u8 ? 1 : 2;
    if constexpr (K != Elem::real) {
        if (blk.ok && blk.bh == 2 && blk.bw == 2 && od[3] >= lo && od[3] <= 8 && id[3] == 4 * od[3] && at_origin(in) &&
            od[0] == id[0] && od[1] == 2 * id[1] && od[2] == 2 * id[2]) {
            kxn::crouton_desc i = desc_of(in, id[2], id[1], id[3]);
            const std::size_t per = std::size_t{od[1]} * od[2] * od[3];
            for (unsigned b = 0; b < id[0]; ++b) {
                if constexpr (K == Elem::u8)
                    d2s_crd_shortd_flatout_u8(static_cast<std::uint8_t *>(out.storage) + b * per, &i, 8, od[1], od[2],
                                              od[3], 2);
                else
                    d2s_crd_shortd_flatout_u16(static_cast<std::uint16_t *>(out.storage) + b * per, &i, 8, od[1], od[2],
                                               od[3], 2);
                i.blocktab += batch_blocks(in);
            }
            return 0;
        }
    }
    NN_LOG(1, "%s:289:WARNING:d2s_crd.shortD.flatout using reference codes\n", kFile);
    return flatout_ref<Order::crd, K>(out, in, blk, kFile);
}

template <Order R, Elem K, typename X> using RefT = ImplOp<&ref_t<R, K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;
template <Order R> using RefGen = ImplOp<&ref_t<R, Elem::real, Tensor, Tensor>, Tensor, Tensor, Tensor>;
template <Elem K, typename X> using CrdFlat = ImplOp<&ref_fi<Order::crd, K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;
using CrdGen = ImplOp<&ref_fi<Order::crd, Elem::real, Tensor, Tensor>, Tensor, Tensor, Tensor>;
template <Elem K, typename X> using CrdCrt = ImplOp<&crd_opt_crouton<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;
template <typename X> using DcrCrt = ImplOp<&dcr_opt_crouton<LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;
template <Elem K, typename O, typename I> using FlatOut = ImplOp<&crd_flatout<K, LT<O>, LT<I>>, LT<O>, LT<I>, Tensor>;
using FlatOutGen = ImplOp<&crd_flatout<Elem::real, Tensor, Tensor>, Tensor, Tensor, Tensor>;

#define KXN_D2S_REF_ROWS(Name, R)                                                                                      \
    kxn::op_entry<RefGen<R>>("v::" Name, Name "@t*3"),                                                                 \
        kxn::op_entry<RefT<R, Elem::f32, T::PlainFloat>>("v::" Name, Name "@ff*2.t"),                                  \
        kxn::op_entry<RefT<R, Elem::f32, T::PlainFloat>>("v::" Name, Name "@Ff*2.t"),                                  \
        kxn::op_entry<RefT<R, Elem::u8, T::QuantUint8>>("v::" Name, Name "@fB*2.t"),                                   \
        kxn::op_entry<RefT<R, Elem::u8, T::QuantUint8>>("v::" Name, Name "@FB*2.t"),                                   \
        kxn::op_entry<RefT<R, Elem::u8, T::QUint8Crouton>>("v::" Name, Name "@cB*2.t"),                                \
        kxn::op_entry<RefT<R, Elem::u8, T::QUint8Crouton>>("v::" Name, Name "@CB*2.t"),                                \
        kxn::op_entry<RefT<R, Elem::u16, T::QuantUint16>>("v::" Name, Name "@fH*2.t"),                                 \
        kxn::op_entry<RefT<R, Elem::u16, T::QuantUint16>>("v::" Name, Name "@FH*2.t"),                                 \
        kxn::op_entry<RefT<R, Elem::u16, T::QUint16Crouton>>("v::" Name, Name "@cH*2.t"),                              \
        kxn::op_entry<RefT<R, Elem::u16, T::QUint16Crouton>>("v::" Name, Name "@CH*2.t"),                              \
        kxn::op_entry<RefT<R, Elem::f16, T::F16Crouton>>("v::" Name, Name "@ce*2.t"),                                  \
        kxn::op_entry<RefT<R, Elem::f16, T::F16Crouton>>("v::" Name, Name "@Ce*2.t"),                                  \
        kxn::op_entry<RefT<R, Elem::f16, T::PlainFloat16>>("v::" Name, Name "@fe*2.t"),                                \
        kxn::op_entry<RefT<R, Elem::f16, T::PlainFloat16>>("v::" Name, Name "@Fe*2.t")

constexpr const char *kCrd = "v::d2s_crd_opt";
constexpr const char *kFlat = "v::d2s_crd.shortD.flatout";

// The flat-output keys pair main memory with main memory and TCM with TCM, as the file's other rows do.
constexpr kxn::OpImplDef kDepthToSpaceOps[] = {
    KXN_D2S_REF_ROWS("DepthToSpace", Order::dcr),
    KXN_D2S_REF_ROWS("DepthToSpace_crd", Order::crd),
    kxn::op_entry<CrdGen>(kCrd, "d2s_crd_opt@t*2.fi"),
    kxn::op_entry<CrdFlat<Elem::f32, T::PlainFloat>>(kCrd, "d2s_crd_opt@ff*2.fi"),
    kxn::op_entry<CrdFlat<Elem::f32, T::PlainFloat>>(kCrd, "d2s_crd_opt@Ff*2.fi"),
    kxn::op_entry<CrdFlat<Elem::u8, T::QuantUint8>>(kCrd, "d2s_crd_opt@fB*2.fi"),
    kxn::op_entry<CrdFlat<Elem::u8, T::QuantUint8>>(kCrd, "d2s_crd_opt@FB*2.fi"),
    kxn::op_entry<CrdFlat<Elem::u16, T::QuantUint16>>(kCrd, "d2s_crd_opt@fH*2.fi"),
    kxn::op_entry<CrdFlat<Elem::u16, T::QuantUint16>>(kCrd, "d2s_crd_opt@FH*2.fi"),
    kxn::op_entry<CrdFlat<Elem::f16, T::PlainFloat16>>(kCrd, "d2s_crd_opt@fe*2.fi"),
    kxn::op_entry<CrdFlat<Elem::f16, T::PlainFloat16>>(kCrd, "d2s_crd_opt@Fe*2.fi"),
    kxn::op_entry<CrdCrt<Elem::u8, T::QUint8Crouton>>(kCrd, "d2s_crd_opt@cB*2.fi"),
    kxn::op_entry<CrdCrt<Elem::u8, T::QUint8Crouton>>(kCrd, "d2s_crd_opt@CB*2.fi"),
    kxn::op_entry<CrdCrt<Elem::u16, T::QUint16Crouton>>(kCrd, "d2s_crd_opt@cH*2.fi"),
    kxn::op_entry<CrdCrt<Elem::u16, T::QUint16Crouton>>(kCrd, "d2s_crd_opt@CH*2.fi"),
    kxn::op_entry<CrdCrt<Elem::f16, T::F16Crouton>>(kCrd, "d2s_crd_opt@ce*2.fi"),
    kxn::op_entry<CrdCrt<Elem::f16, T::F16Crouton>>(kCrd, "d2s_crd_opt@Ce*2.fi"),
    // The generic DCR key runs the CRD instance, as the operator class it shares says.
    kxn::op_entry<CrdGen>("v::d2s_dcr_opt", "d2s_dcr_opt@t*2.fi"),
    kxn::op_entry<DcrCrt<T::QUint16Crouton>>("v::d2s_dcr_opt", "d2s_dcr_opt@cH*2.fi"),
    kxn::op_entry<DcrCrt<T::QUint16Crouton>>("v::d2s_dcr_opt", "d2s_dcr_opt@CH*2.fi"),
    kxn::op_entry<FlatOutGen>(kFlat, "d2s_crd.shortD.flatout@t*2.fi"),
    kxn::op_entry<FlatOut<Elem::u8, T::QuantUint8, T::QUint8Crouton>>(kFlat, "d2s_crd.shortD.flatout@fB.cB.fi"),
    kxn::op_entry<FlatOut<Elem::u8, T::QuantUint8, T::QUint8Crouton>>(kFlat, "d2s_crd.shortD.flatout@FB.CB.fi"),
    kxn::op_entry<FlatOut<Elem::u16, T::QuantUint16, T::QUint16Crouton>>(kFlat, "d2s_crd.shortD.flatout@fH.cH.fi"),
    kxn::op_entry<FlatOut<Elem::u16, T::QuantUint16, T::QUint16Crouton>>(kFlat, "d2s_crd.shortD.flatout@FH.CH.fi"),
    kxn::op_entry<FlatOut<Elem::f16, T::PlainFloat16, T::F16Crouton>>(kFlat, "d2s_crd.shortD.flatout@fe.ce.fi"),
    kxn::op_entry<FlatOut<Elem::f16, T::PlainFloat16, T::F16Crouton>>(kFlat, "d2s_crd.shortD.flatout@Fe.Ce.fi"),
};
static_assert(std::size(kDepthToSpaceOps) == 55, "the depth-to-space file registers 55 implementations");

} // namespace

KXN_OP_FILE("space/depth_to_space", kDepthToSpaceOps)
