// Forcing an activation into a layout: crouton to flat and flat to crouton by the conversion kernels, one
// call per batch; the generic forms through the tensors' tile copy; a crouton tensor whose data starts
// inside its first block re-based to the block origin by the realignment kernels; and the dynamic forms,
// whose output takes the input's current dims first. Codes move unchanged: input and output share their
// quantization.

#include <cstdint>
#include <exception>
#include <iterator>

#include "crouton/crouton.h"
#include "crouton_flat.h"
#include "graph_unary_op.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"

namespace {

using namespace kxn::layout_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "memory_format_convert";

// The tile copy of the generic forms. Tensors that offer no tiles of the element size, or dims that differ,
// cannot be copied: refused (7) rather than reported as done.
template <unsigned E> int format_translate(Tensor &out, const Tensor &in) {
    const auto tiles = [](const Tensor &t) {
        const unsigned bits = t.tile_support_bits();
        return (bits & kxn::tileExt_priv::TILE_SUPPORTED) != 0 && (bits & 0xFu) == E;
    };
    if (count4(dims4(in)) == 0) return 0;
    if (!tiles(out) || !tiles(in) || dims4(out) != dims4(in) || out.rank() != 4 || in.rank() != 4) {
        NN_LOG_ERROR("%s:60::ERROR:format_translate cannot copy %s into %s by tiles\n", kFile, in.true_name(),
                     out.true_name());
        return kRefused;
    }
    try {
        tileExt::raw_copy_by_tiles<E>(out, in, 0);
    } catch (const std::exception &) {
        NN_LOG_ERROR("%s:61::ERROR:format_translate: the tile copy failed\n", kFile);
        return kRefused;
    }
    return 0;
}

// Crouton input to flat output (static forms: the conversion's own choice of path; dynamic: the general
// 8-bit path, which follows depth_blocks).
template <typename Out, typename In, bool Dynamic> int crouton_flatten(Out &out, const In &in) {
    return crouton_to_flat(out, in, true, Dynamic ? FlatKernel::general : FlatKernel::chosen, kFile);
}
// The static forms on the graph's workers.
template <typename Out, typename In> int crouton_flatten_on_graph(Out &out, const In &in, kxn::OpGraph &graph) {
    return crouton_to_flat(out, in, true, FlatKernel::chosen, kFile, &graph);
}

// Flat input to crouton output (static 16-bit forms: the wrapper's choice by depth; dynamic: the general
// kernel).
template <typename Out, typename In, bool Dynamic> int flat2crouton(Out &out, const In &in) {
    return flat_to_crouton(out, in, Dynamic ? CroutonKernel::general : CroutonKernel::chosen, kFile);
}

// Crouton to crouton of one element type: the output's valid region starts at its block origin. The input's
// region may start anywhere inside a block (rows and columns); whole blocks of its pad offsets are skipped
// through the table. A region that starts inside a 32-channel group, or an output placed off its block
// origin, is copied element by element.
template <typename L> int format_no_translate_crouton_unaligned(L &out, const L &in) {
    using Lay = typename L::LayoutDef;
    NN_LOG(11, "%s:114:Format_no_translate_crouton_unaligned\n", kFile);
    const Dims4 d = dims4(in);
    if (count4(d) == 0) return 0;
    if (dims4(out) != d) {
        NN_LOG_ERROR("%s:115::ERROR:re-basing into %ux%ux%ux%u from %ux%ux%ux%u\n", kFile, out.dim(0), out.dim(1),
                     out.dim(2), out.dim(3), d[0], d[1], d[2], d[3]);
        return kRefused;
    }
    const std::uint8_t *p = in.shape_ptr->pad_offsets;
    void *const *ofirst = origin_blocks(out);
    if (ofirst == nullptr || p[3] % 32 != 0) {
        copy_codes(out, in);
        return 0;
    }
    const unsigned *P = in.shape_ptr->padded_dims;
    void *const *ifirst =
        in.storage + ((std::uint64_t{p[0]} * (P[1] / 8) + p[1] / 8) * (P[2] / Lay::BW) + p[2] / Lay::BW) * (P[3] / 32) +
        p[3] / 32;
    kxn::crouton_desc od = batch_desc(out, ofirst, d[2], d[1], d[3]);
    kxn::crouton_desc id = batch_desc(in, ifirst, 0, 0, 0);
    const std::uint64_t ostep = batch_entries(out), istep = batch_entries(in);
    for (std::uint32_t b = 0; b < d[0]; ++b, od.blocktab += ostep, id.blocktab += istep) {
        if constexpr (Lay::elem_bytes == 1)
            align_crouton_b(&od, &id, (p[1] % 8u) * 8u + p[2] % 8u);
        else
            align_crouton_h(&od, &id, p[2] % 4u, p[1] % 8u);
    }
    return 0;
}

template <auto Impl, typename O, typename I>
constexpr auto kDyn =
    &kxn::dyn_validation_general<Impl, &kxn::dataprep::unary_validation_graph<O, I>>::template wrapper_impl<O &,
                                                                                                            const I &>;

template <unsigned E> using TranslateOp = ImplOp<&format_translate<E>, Tensor, Tensor>;
template <typename O, typename I>
using FlattenOp = kxn::ops::GraphImplOp<&crouton_flatten_on_graph<LT<O>, LT<I>>, 4, LT<O>, LT<I>>;
template <typename O, typename I> using ToCroutonOp = ImplOp<&flat2crouton<LT<O>, LT<I>, false>, LT<O>, LT<I>>;
template <typename X> using RebaseOp = ImplOp<&format_no_translate_crouton_unaligned<LT<X>>, LT<X>, LT<X>>;
template <typename O, typename I>
using DynFlattenOp = ImplOp<kDyn<&crouton_flatten<LT<O>, LT<I>, true>, LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename O, typename I>
using DynToCroutonOp = ImplOp<kDyn<&flat2crouton<LT<O>, LT<I>, true>, LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename X>
using DynRebaseOp = ImplOp<kDyn<&format_no_translate_crouton_unaligned<LT<X>>, LT<X>, LT<X>>, LT<X>, LT<X>>;

constexpr const char *kFlat = "v::ForceFormat_Flat";
constexpr const char *kCrouton = "v::ForceFormat_Crouton";
constexpr const char *kFlatDyn = "v::ForceFormat_Flat_dyn";
constexpr const char *kCroutonDyn = "v::ForceFormat_Crouton_dyn";

// Keys whose text the format tables do not fix are spelled here once, and the tests take them from this
// table: the single QInt16 tile copies are main memory ("@fh.ch", "@ch.fh"); the one-pixel TCM moves
// ("_c2f", "_f2c") are TCM on both sides; the dynamic forms pair main memory with main memory and TCM with
// TCM. The convolution's flat-to-crouton activation moves, the same code as the "_f2c" forms, are the
// data-preparation keys of that name ("ConvLayer.opt.activations_to_vtcm@CB.fB." and its two siblings):
// they are registered there once and not again here.
constexpr kxn::OpImplDef kFormatConvertOps[] = {
    // Crouton to flat through tiles.
    kxn::op_entry<TranslateOp<1>>(kFlat, "ForceFormat_Flat@fB.cB"),
    kxn::op_entry<TranslateOp<1>>(kFlat, "ForceFormat_Flat@FB.CB"),
    kxn::op_entry<TranslateOp<1>>(kFlat, "ForceFormat_Flat@fb.cb"),
    kxn::op_entry<TranslateOp<1>>(kFlat, "ForceFormat_Flat@Fb.Cb"),
    kxn::op_entry<TranslateOp<2>>(kFlat, "ForceFormat_Flat@fH.cH"),
    kxn::op_entry<TranslateOp<2>>(kFlat, "ForceFormat_Flat@FH.CH"),
    kxn::op_entry<TranslateOp<2>>(kFlat, "ForceFormat_Flat@fh.ch"),
    kxn::op_entry<TranslateOp<2>>(kFlat, "ForceFormat_Flat@fe.ce"),
    kxn::op_entry<TranslateOp<2>>(kFlat, "ForceFormat_Flat@Fe.Ce"),
    kxn::op_entry<TranslateOp<4>>(kFlat, "ForceFormat_Flat@fi.ci"),
    kxn::op_entry<TranslateOp<4>>(kFlat, "ForceFormat_Flat@Fi.Ci"),
    // Crouton to flat in TCM by the kernels.
    kxn::op_entry<FlattenOp<T::QuantUint8_TCM, T::QUint8Crouton_TCM>>(kFlat, "ForceFormat_Flat_c2f@FB.CB"),
    kxn::op_entry<FlattenOp<T::QuantInt8_TCM, T::QInt8Crouton_TCM>>(kFlat, "ForceFormat_Flat_c2f@Fb.Cb"),
    kxn::op_entry<FlattenOp<T::QuantUint16_TCM, T::QUint16Crouton_TCM>>(kFlat, "ForceFormat_Flat_c2f@FH.CH"),
    kxn::op_entry<FlattenOp<T::QuantInt16_TCM, T::QInt16Crouton_TCM>>(kFlat, "ForceFormat_Flat_c2f@Fh.Ch"),
    kxn::op_entry<FlattenOp<T::PlainFloat16_TCM, T::F16Crouton_TCM>>(kFlat, "ForceFormat_Flat_c2f@Fe.Ce"),
    kxn::op_entry<FlattenOp<T::Int32_TCM, T::Int32Crouton_TCM>>(kFlat, "ForceFormat_Flat_c2f@Fi.Ci"),
    // Flat to crouton through tiles.
    kxn::op_entry<TranslateOp<1>>(kCrouton, "ForceFormat_Crouton@cB.fB"),
    kxn::op_entry<TranslateOp<1>>(kCrouton, "ForceFormat_Crouton@CB.FB"),
    kxn::op_entry<TranslateOp<1>>(kCrouton, "ForceFormat_Crouton@cb.fb"),
    kxn::op_entry<TranslateOp<1>>(kCrouton, "ForceFormat_Crouton@Cb.Fb"),
    kxn::op_entry<TranslateOp<2>>(kCrouton, "ForceFormat_Crouton@cH.fH"),
    kxn::op_entry<TranslateOp<2>>(kCrouton, "ForceFormat_Crouton@CH.FH"),
    kxn::op_entry<TranslateOp<2>>(kCrouton, "ForceFormat_Crouton@ch.fh"),
    kxn::op_entry<TranslateOp<2>>(kCrouton, "ForceFormat_Crouton@ce.fe"),
    kxn::op_entry<TranslateOp<2>>(kCrouton, "ForceFormat_Crouton@Ce.Fe"),
    kxn::op_entry<TranslateOp<4>>(kCrouton, "ForceFormat_Crouton@ci.fi"),
    kxn::op_entry<TranslateOp<4>>(kCrouton, "ForceFormat_Crouton@Ci.Fi"),
    // Crouton re-based to its block origin.
    kxn::op_entry<RebaseOp<T::QUint8Crouton>>(kCrouton, "ForceFormat_Crouton@cB*2"),
    kxn::op_entry<RebaseOp<T::QUint8Crouton>>(kCrouton, "ForceFormat_Crouton@CB*2"),
    kxn::op_entry<RebaseOp<T::QInt8Crouton>>(kCrouton, "ForceFormat_Crouton@cb*2"),
    kxn::op_entry<RebaseOp<T::QInt8Crouton>>(kCrouton, "ForceFormat_Crouton@Cb*2"),
    kxn::op_entry<RebaseOp<T::QUint16Crouton>>(kCrouton, "ForceFormat_Crouton@cH*2"),
    kxn::op_entry<RebaseOp<T::QUint16Crouton>>(kCrouton, "ForceFormat_Crouton@CH*2"),
    kxn::op_entry<RebaseOp<T::F16Crouton>>(kCrouton, "ForceFormat_Crouton@ce*2"),
    kxn::op_entry<RebaseOp<T::F16Crouton>>(kCrouton, "ForceFormat_Crouton@Ce*2"),
    // Flat to crouton in TCM by the kernels.
    kxn::op_entry<ToCroutonOp<T::QUint8Crouton_TCM, T::QuantUint8_TCM>>(kCrouton, "ForceFormat_Crouton_f2c@CB.FB"),
    kxn::op_entry<ToCroutonOp<T::QUint16Crouton_TCM, T::QuantUint16_TCM>>(kCrouton, "ForceFormat_Crouton_f2c@CH.FH"),
    kxn::op_entry<ToCroutonOp<T::F16Crouton_TCM, T::PlainFloat16_TCM>>(kCrouton, "ForceFormat_Crouton_f2c@Ce.Fe"),
    // Dynamic shapes.
    kxn::op_entry<DynFlattenOp<T::QuantUint8, T::QUint8Crouton>>(kFlatDyn, "ForceFormat_Flat_dyn@fB.cB"),
    kxn::op_entry<DynFlattenOp<T::QuantUint8, T::QUint8Crouton>>(kFlatDyn, "ForceFormat_Flat_dyn@FB.CB"),
    kxn::op_entry<DynFlattenOp<T::QuantUint16, T::QUint16Crouton>>(kFlatDyn, "ForceFormat_Flat_dyn@fH.cH"),
    kxn::op_entry<DynFlattenOp<T::QuantUint16, T::QUint16Crouton>>(kFlatDyn, "ForceFormat_Flat_dyn@FH.CH"),
    kxn::op_entry<DynToCroutonOp<T::QUint8Crouton, T::QuantUint8>>(kCroutonDyn, "ForceFormat_Crouton_dyn@cB.fB"),
    kxn::op_entry<DynToCroutonOp<T::QUint8Crouton, T::QuantUint8>>(kCroutonDyn, "ForceFormat_Crouton_dyn@CB.FB"),
    kxn::op_entry<DynToCroutonOp<T::QUint16Crouton, T::QuantUint16>>(kCroutonDyn, "ForceFormat_Crouton_dyn@cH.fH"),
    kxn::op_entry<DynToCroutonOp<T::QUint16Crouton, T::QuantUint16>>(kCroutonDyn, "ForceFormat_Crouton_dyn@CH.FH"),
    kxn::op_entry<DynRebaseOp<T::QUint8Crouton>>(kCroutonDyn, "ForceFormat_Crouton_dyn@CB*2"),
    kxn::op_entry<DynRebaseOp<T::QUint16Crouton>>(kCroutonDyn, "ForceFormat_Crouton_dyn@cH*2"),
};
static_assert(std::size(kFormatConvertOps) == 49, "the format conversions register 49 implementations");

} // namespace

KXN_OP_FILE("layout/memory_format_convert", kFormatConvertOps)
