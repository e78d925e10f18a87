// Activations in crouton layout to and from VTCM: whole-block copies between crouton tensors of one block
// grid (tiles where the grids or the valid regions' placement differ), block-by-block DMA started on the
// graph's manager, flat-to-crouton conversion batch by batch, and an element-by-element reference
// conversion for the pairs without a fast path.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "crouton/crouton.h"
#include "crouton_grid.h"
#include "dataprepare.h"
#include "each_coord.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dma_manager.h"
#include "kxn/io_roles.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/quantize.h"
#include "kxn/tile_access.h"
#include "prep_spread.h"

namespace {

using namespace kxn::dataprep;
constexpr const char *kFile = "dataprepare_crouton";
// Lines whose texts are fixed with the data-preparation operators name their source, dataprepare.
constexpr const char *kOpSourceFile = "dataprepare";

template <typename T> using CT = ConcreteTensor<T>;

using kxn::ops::same_placement;

// The crouton block copy, one routine for both directions. Blocks pair up by table index only when both
// tensors have the same grid and place their valid region alike; otherwise the copy goes by tiles, which
// moves the valid region wherever each tensor keeps it. Whole blocks are copied, padding rows included: a
// graph may have zeroed the input's padding for the operator that reads the copy. Blocks are copied in runs of
// table order, on the environment's vector workers where there are bytes enough for it: the runs meet the
// blocks that the same workers' shares of an element-wise operator or a convolution before wrote, in the same
// order.
template <typename OutT, typename InT> int data_prep_crout_totcm(OutT &out, const InT &in, kxn::OpGraph &g) {
    const unsigned n_out = OutT::block_count(*out.shape_ptr);
    if (n_out != InT::block_count(*in.shape_ptr))
        NN_LOG(1, "%s:283:WARNING:using activations_from_vtcm for unaligned tensor\n", kOpSourceFile);
    if (!same_placement(out, in)) {
        tileExt::raw_copy_by_tiles<OutT::element_size>(out, in, 0);
        return 0;
    }
    for (unsigned i = 0; i < n_out; ++i)
        if (out.storage[i] == nullptr || in.storage[i] == nullptr) return kBadOperands;
    const unsigned *P = in.shape_ptr->padded_dims;
    if (P[1] / 8 == 0 || P[2] / OutT::LayoutDef::BW == 0 || P[3] / 32 == 0) return 0;
    const std::size_t bytes = std::size_t{2048} * n_out;
    // Units are places (a block column of a block row, all its depth blocks), as the element-wise operators, the
    // softmax and the dequantize deal them. Bytes for two shares or more go to every thread: the runs are then
    // the ones in which those operators before and after deal the same places, so that each thread copies the
    // blocks it wrote and leaves them where it reads them next (the attention block's row of tokens on five
    // threads: this copy and the dequantize after it about 1 us faster than over two shares).
    const std::uint32_t depth_blocks = P[3] / 32, places = n_out / depth_blocks;
    const std::size_t want = bytes / kxn::ops::kPrepShareBytes < 2 ? 1 : places;
    kxn::ops::spread_shares(&g, 0, places, want, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t i = first * depth_blocks; i < end * depth_blocks; ++i)
            std::memcpy(out.storage[i], in.storage[i], 2048);
    });
    return 0;
}
template <typename OutT, typename InT> int data_prep_crout_fromtcm(OutT &out, const InT &in, kxn::OpGraph &g) {
    return data_prep_crout_totcm(out, in, g);
}

// Flat rows into crouton blocks, one batch per kernel call. The kernels start at the first row, column
// and channel of a batch's first block; an output that keeps its valid region elsewhere goes by tiles.
template <typename OutT, typename InT, bool Direct>
int data_prep_flin_crout_totcm(OutT &out, const InT &in, kxn::OpGraph &g) {
    constexpr unsigned BW = OutT::LayoutDef::BW, es = OutT::element_size;
    const unsigned *P = out.shape_ptr->padded_dims;
    const unsigned b = in.dim(0), h = in.dim(1), w = in.dim(2), d = in.dim(3);
    if (b == 0) return 0;
    const std::uint64_t batch_elems = std::uint64_t{h} * w * d;
    if (b > P[0] || h > P[1] || w > P[2] || d > P[3] || batch_elems * b * es > in.total_storage_bytes()) {
        NN_LOG_ERROR("%s:180::ERROR:activations_to_vtcm: input %ux%ux%ux%u does not fit %ux%ux%ux%u\n", kFile, b, h, w,
                     d, P[0], P[1], P[2], P[3]);
        return kBadOperands;
    }
    const std::uint8_t *pads = out.shape_ptr->pad_offsets;
    if ((pads[0] | pads[1] | pads[2] | pads[3]) != 0) {
        tileExt::raw_copy_by_tiles<es>(out, in, 0);
        return 0;
    }
    const auto *src = static_cast<const std::uint8_t *>(const_cast<InT &>(in).raw_data());
    if (src == nullptr) return kBadOperands;
    const std::uint32_t db = P[3] / 32, row_blocks = (P[2] / BW) * db;
    const std::size_t batch_blocks = std::size_t{P[1] / 8} * row_blocks;
    void *const *table = out.storage;
    for (unsigned k = 0; k < b; ++k) {
        void *const *batch = table + k * batch_blocks;
        for (std::size_t i = 0; i < batch_blocks; i += 8)
            __builtin_prefetch(batch + i);
        const kxn::crouton_desc desc{batch, db, row_blocks, w, h, d};
        if constexpr (es == 1) {
            // The convolution after this node runs on the workers, which hold the blocks' lines from its
            // previous run: the blocks are stored past the caches then (no line moves to this core before
            // the write). Without workers plain stores leave the blocks in this core's cache for the
            // convolution on the same thread. A share takes kPrepShareBytes of blocks, as the other preparation
            // splits do (measured here: the attention block 1x128x256 and the CNN at 1x32x32x32 ran 4 to 9 %
            // faster with a share per 16 KiB than per 64 KiB). Blocks enough for a share on every thread are
            // converted by all of them with plain stores: each thread's run of block rows then waits in its own
            // cache for the convolution's run of the same rows, which the same thread takes (56 x 56 x 32: the
            // graph 152 us against 156 streamed).
            // Only the region's rows of each block are written (the padding rows hold no defined values after a
            // conversion): a row of tokens writes an eighth of its blocks.
            const auto blocks = static_cast<std::uint32_t>(kxn::crouton_blocks_touched(desc, 8));
            const std::size_t bytes = std::size_t{256} * h * ((w + 7) / 8) * ((d + 31) / 32);
            const unsigned threads = g.run_env != nullptr ? g.run_env->share_threads() : 1;
            const bool every = threads > 1 && bytes / kxn::ops::kPrepShareBytes >= threads;
            const kxn::ops::tile_grid grid{h, w, BW};
            if (b == 1 && threads > 1 && grid.rows() == 1 && bytes >= kxn::ops::kPrepShareBytes) {
                // One block row (a row of tokens): its places go to every thread in the runs in which the
                // element-wise operators and the softmax after deal the same places, with plain stores, so that
                // each thread's blocks wait in its own cache for its share of the operator after.
                kxn::ops::spread_shares(&g, 0, grid.cols(), grid.cols(), [&](std::uint32_t c0, std::uint32_t c1) {
                    kxn::convert_to_crouton_b_region_rows(desc, src, std::uint64_t{c0} * db, std::uint64_t{c1} * db,
                                                          false);
                });
                return 0;
            }
            if (b == 1 && threads > 1 && !every && std::uint64_t{grid.rows()} * grid.cols() >= threads) {
                // One image too small for a share of 16 KiB on every thread, of at least a place per thread: its
                // blocks go to every thread in spans as the convolution after deals its output blocks, with plain
                // stores, so that each thread's blocks wait in its own cache for its share of the convolution (the
                // CNN at 1x32x32x32 ran about 1.5 us faster than with two streamed shares).
                const std::uint32_t wb = (w + BW - 1) / BW;
                kxn::ops::spread_tile_runs(&g, grid, threads, [&](std::uint32_t r, std::uint32_t c0, std::uint32_t c1) {
                    const std::uint64_t row = std::uint64_t{r} * wb;
                    kxn::convert_to_crouton_b_region_rows(desc, src, (row + c0) * db, (row + c1) * db, false);
                });
                return 0;
            }
            const bool stream = threads > 1 && !every;
            kxn::ops::spread_shares(&g, 0, blocks, bytes / kxn::ops::kPrepShareBytes,
                                    [&](std::uint32_t first, std::uint32_t end) {
                                        kxn::convert_to_crouton_b_region_rows(desc, src, first, end, stream);
                                    });
        } else if constexpr (Direct)
            convert_to_crouton_h(&desc, src);
        else
            convert_to_crouton_h_wrapper(&desc, src);
        src += batch_elems * es;
    }
    return 0;
}

template <typename OutT, typename InT> const char *reference_signature_text() {
    static const std::string text = std::string("int data_prepare(OutType &, const InType &, const Graph &) [OutType = "
                                                "ConcreteTensor<Tdefs::") +
                                    OutT::Tdef::name + ">, InType = ConcreteTensor<Tdefs::" + InT::Tdef::name + ">]";
    return text.c_str();
}

// The reference conversion between two layouts: every element of the input's current dims, read in flat
// order, stored at the same coordinates of the crouton output, requantized between the two scales.
template <typename OutT, typename InT> int data_prepare(OutT &out, const InT &in, kxn::OpGraph & /*g*/) {
    NN_LOG(1, "%s:125:WARNING:Data Prepare reference code: %s\n", kOpSourceFile, reference_signature_text<OutT, InT>());
    const unsigned *P = out.shape_ptr->padded_dims;
    const std::uint8_t *pads = out.shape_ptr->pad_offsets;
    unsigned n[4];
    std::uint64_t count = 1;
    for (unsigned k = 0; k < 4; ++k) {
        n[k] = in.dim(k);
        count *= n[k];
        if (std::uint64_t{n[k]} + pads[k] > P[k]) {
            NN_LOG_ERROR("%s:130::ERROR:data_prepare: input dim %u of %u outside the output's %u\n", kFile, k, n[k],
                         P[k]);
            return kBadOperands;
        }
    }
    if (count == 0) return 0;
    using InCode = typename InT::element_type;
    using OutCode = typename OutT::element_type;
    const auto *src = static_cast<const InCode *>(const_cast<InT &>(in).raw_data());
    if (src == nullptr || count * sizeof(InCode) > in.total_storage_bytes()) return kBadOperands;
    const kxn::QParms in_q{in.interface_offset(), in.interface_scale(), in.interface_scale_recip()};
    const kxn::QParms out_q{out.interface_offset(), out.interface_scale(), out.interface_scale_recip()};
    kxn::codeop::each_coord(n, [&](const long *c) {
        const InCode q = *src++;
        OutCode *o = out.element_ptr(4, c);
        if constexpr (OutT::quantized && InT::quantized)
            *o = kxn::quantize<OutCode>(kxn::dequantize<InCode>(q, in_q), out_q);
        else
            *o = static_cast<OutCode>(q);
    });
    return 0;
}

// One 2048-byte descriptor per input block into the output block of the same index, on the graph's
// manager; returns once they are queued.
template <typename OutT, typename InT, bool UseFlags>
int data_prepare_crouton_dma(OutT &out, const InT &in, kxn::OpGraph &g) {
    const unsigned n = InT::block_count(*in.shape_ptr);
    if (n == 0) return 0;
    if (OutT::block_count(*out.shape_ptr) < n) {
        NN_LOG_ERROR("%s:240::ERROR:activations_to_vtcm_dma: %u blocks into %u\n", kFile, n,
                     OutT::block_count(*out.shape_ptr));
        return kBadOperands;
    }
    for (unsigned i = 0; i < n; ++i)
        if (out.storage[i] == nullptr || in.storage[i] == nullptr) return kBadOperands;
    const bool flagged = UseFlags && (in.shape_ptr->flags & 1u) != 0;
    for (unsigned i = 0; i < n; ++i) {
        const void *src = in.storage[i];
        const std::uint32_t flags = flagged ? kSrcBypass | (g.in_compressed_weights(src) ? kSrcCompressed : 0u) : 0u;
        kxn::PortableDMA *d = g.dma.new_dma_desc();
        kxn::DMA_Manager::fill_linear(d, out.storage[i], src, 2048, flags);
        g.dma.link(d);
    }
    return 0;
}

template <typename O, typename I>
using BlockCopyOp = UnaryGraphOp<&data_prep_crout_totcm<CT<O>, CT<I>>, kVtcmCopyFlags>;
template <typename O, typename I>
using BlockCopyFromOp = UnaryGraphOp<&data_prep_crout_fromtcm<CT<O>, CT<I>>, kVtcmCopyFlags>;
template <typename O, typename I>
using DynBlockCopyOp =
    DynUnaryGraphOp<&data_prep_crout_totcm<CT<O>, CT<I>>, &unary_validation_graph<CT<O>, CT<I>>, kVtcmCopyFlags>;
template <typename O, typename I>
using DynBlockCopyFromOp =
    DynUnaryGraphOp<&data_prep_crout_fromtcm<CT<O>, CT<I>>, &unary_validation_graph<CT<O>, CT<I>>, kVtcmCopyFlags>;
template <typename O, typename I>
using FlatToCroutonOp = UnaryGraphOp<&data_prep_flin_crout_totcm<CT<O>, CT<I>, false>, kConversionFlags>;
template <typename O, typename I>
using DynFlatToCroutonOp = DynUnaryGraphOp<&data_prep_flin_crout_totcm<CT<O>, CT<I>, true>,
                                           &unary_validation_graph<CT<O>, CT<I>>, kConversionFlags>;
template <typename O, typename I, unsigned F> using ReferenceOp = UnaryGraphOp<&data_prepare<CT<O>, CT<I>>, F>;
template <typename O, typename I>
using BlockDmaOp = UnaryGraphOp<&data_prepare_crouton_dma<CT<O>, CT<I>, true>, kDmaTransferFlags>;

using namespace Tdefs;
constexpr const char *kTo = "v::ConvLayer.opt.activations_to_vtcm";
constexpr const char *kToDyn = "v::ConvLayer.opt.activations_to_vtcm_dyn";
constexpr const char *kFrom = "v::ConvLayer.opt.activations_from_vtcm";
constexpr const char *kFromDyn = "v::ConvLayer.opt.activations_from_vtcm_dyn";

constexpr kxn::OpImplDef kDataPrepareCroutonOps[] = {
    // Crouton block copies.
    kxn::op_entry<BlockCopyOp<QUint8Crouton_TCM, QUint8Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm@CB.cB."),
    kxn::op_entry<BlockCopyOp<QInt8Crouton_TCM, QInt8Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm@Cb.cb."),
    kxn::op_entry<BlockCopyOp<QUint16Crouton_TCM, QUint16Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm@CH.cH."),
    kxn::op_entry<BlockCopyOp<QInt16Crouton_TCM, QInt16Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm@Ch.ch."),
    kxn::op_entry<BlockCopyOp<F16Crouton_TCM, F16Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm@Ce.ce."),
    kxn::op_entry<BlockCopyOp<Int32Crouton_TCM, Int32Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm@Ci.ci."),
    kxn::op_entry<BlockCopyFromOp<QUint8Crouton, QUint8Crouton_TCM>>(kFrom,
                                                                     "ConvLayer.opt.activations_from_vtcm@cB.CB."),
    kxn::op_entry<BlockCopyFromOp<QInt8Crouton, QInt8Crouton_TCM>>(kFrom, "ConvLayer.opt.activations_from_vtcm@cb.Cb."),
    kxn::op_entry<BlockCopyFromOp<QUint16Crouton, QUint16Crouton_TCM>>(kFrom,
                                                                       "ConvLayer.opt.activations_from_vtcm@cH.CH."),
    kxn::op_entry<BlockCopyFromOp<F16Crouton, F16Crouton_TCM>>(kFrom, "ConvLayer.opt.activations_from_vtcm@ce.Ce."),
    kxn::op_entry<BlockCopyFromOp<Int32Crouton, Int32Crouton_TCM>>(kFrom, "ConvLayer.opt.activations_from_vtcm@ci.Ci."),
    kxn::op_entry<DynBlockCopyOp<QUint8Crouton_TCM, QUint8Crouton>>(kToDyn,
                                                                    "ConvLayer.opt.activations_to_vtcm_dyn@CB.cB."),
    kxn::op_entry<DynBlockCopyOp<QUint16Crouton_TCM, QUint16Crouton>>(kToDyn,
                                                                      "ConvLayer.opt.activations_to_vtcm_dyn@CH.cH."),
    kxn::op_entry<DynBlockCopyFromOp<QUint8Crouton, QUint8Crouton_TCM>>(
        kFromDyn, "ConvLayer.opt.activations_from_vtcm_dyn@cB.CB."),
    kxn::op_entry<DynBlockCopyFromOp<QInt8Crouton, QInt8Crouton_TCM>>(kFromDyn,
                                                                      "ConvLayer.opt.activations_from_vtcm_dyn@cb.Cb."),
    kxn::op_entry<DynBlockCopyFromOp<QUint16Crouton, QUint16Crouton_TCM>>(
        kFromDyn, "ConvLayer.opt.activations_from_vtcm_dyn@cH.CH."),
    kxn::op_entry<DynBlockCopyFromOp<F16Crouton, F16Crouton_TCM>>(kFromDyn,
                                                                  "ConvLayer.opt.activations_from_vtcm_dyn@ce.Ce."),
    kxn::op_entry<DynBlockCopyFromOp<Int32Crouton, Int32Crouton_TCM>>(kFromDyn,
                                                                      "ConvLayer.opt.activations_from_vtcm_dyn@ci.Ci."),
    // Flat to crouton.
    // The 8-bit conversion reads its input through the storage pointer and dims only: a graph input's copy
    // before it may leave it the caller's buffer.
    kxn::op_entry<FlatToCroutonOp<QUint8Crouton_TCM, QuantUint8>>(
        kTo, "ConvLayer.opt.activations_to_vtcm@CB.fB.",
        &kxn::io_role_hook<FlatToCroutonOp<QUint8Crouton_TCM, QuantUint8>, kxn::IoRole::flat_reader>),
    kxn::op_entry<FlatToCroutonOp<QUint16Crouton_TCM, QuantUint16>>(kTo, "ConvLayer.opt.activations_to_vtcm@CH.fH."),
    kxn::op_entry<FlatToCroutonOp<F16Crouton_TCM, PlainFloat16>>(kTo, "ConvLayer.opt.activations_to_vtcm@Ce.fe."),
    kxn::op_entry<DynFlatToCroutonOp<QUint16Crouton_TCM, QuantUint16>>(kToDyn,
                                                                       "ConvLayer.opt.activations_to_vtcm_dyn@CH.fH."),
    // Reference conversions.
    kxn::op_entry<ReferenceOp<QInt8Crouton_TCM, QuantInt8, kNoFlags>>(kTo, "ConvLayer.opt.activations_to_vtcm@Cb.fb."),
    kxn::op_entry<ReferenceOp<QUint16Crouton_TCM, QuantUint16_TCM, kConversionFlags>>(
        kTo, "ConvLayer.opt.activations_to_vtcm@CH.FH."),
    kxn::op_entry<ReferenceOp<Int32Crouton_TCM, Int32, kConversionFlags>>(kTo,
                                                                          "ConvLayer.opt.activations_to_vtcm@Ci.fi."),
    // Block DMA, registered under the plain name with keys of their own.
    kxn::op_entry<BlockDmaOp<QUint8Crouton_TCM, QUint8Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm_dma@CB.cB."),
    kxn::op_entry<BlockDmaOp<QUint16Crouton_TCM, QUint16Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm_dma@CH.cH."),
    kxn::op_entry<BlockDmaOp<F16Crouton_TCM, F16Crouton>>(kTo, "ConvLayer.opt.activations_to_vtcm_dma@Ce.ce."),
};
static_assert(std::size(kDataPrepareCroutonOps) == 28);

} // namespace

KXN_OP_FILE("graph_io/dataprepare_crouton", kDataPrepareCroutonOps)
