// Space into batch: the walk of whole pixel runs on flat tensors (element by element on any tensor, through
// the interfaces), and the crouton forms that move whole 32-channel runs by the space-to-batch kernels, one
// input batch per call.
// Operands the kernels cannot serve as they are (an output whose valid region does not start at its first
// block's origin, a depth pad offset, dims that disagree with the block) take the element walk, which
// reports what is wrong with them.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "prep_spread.h"
#include "s2b/s2b.h"
#include "space_moves.h"
#include "space_to_batch.h"

namespace {

using namespace kxn::space_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "space_to_batch";

// Output batch ob = (by * bw + bx) * B + b holds input pixels (b, oh * bh + by, ow * bw + bx).
template <Elem K, typename O, typename I> int s2b_ref_impl(O &out, const I &in, const Block &blk) {
    if (!announce_missing_block(blk, kFile)) return kFailed;
    const Dims4 id = dims4(in), od = dims4(out);
    if (blk.bh < 1 || blk.bw < 1) {
        NN_LOG_ERROR("%s:61::ERROR:Block size must be greater than 1.\n", kFile);
        return kFailed;
    }
    if (id[1] % unsigned(blk.bh) != 0) {
        NN_LOG_ERROR("%s:64::ERROR:Input height after padded %d must be divisible by block height %d.\n", kFile,
                     int(id[1]), blk.bh);
        return kFailed;
    }
    if (id[2] % unsigned(blk.bw) != 0) {
        NN_LOG_ERROR("%s:67::ERROR:Input width after padded %d must be divisible by block width %d.\n", kFile,
                     int(id[2]), blk.bw);
        return kFailed;
    }
    // Every element read lies in the input and every one written in the output.
    const std::uint64_t n = std::uint64_t(blk.bh) * std::uint64_t(blk.bw);
    if (od[0] != n * id[0] || od[1] != id[1] / unsigned(blk.bh) || od[2] != id[2] / unsigned(blk.bw) ||
        od[3] != id[3]) {
        NN_LOG_ERROR("%s:68::ERROR:SpaceToBatch output %ux%ux%ux%u does not match input %ux%ux%ux%u with block "
                     "%dx%d\n",
                     kFile, od[0], od[1], od[2], od[3], id[0], id[1], id[2], id[3], blk.bh, blk.bw);
        return kFailed;
    }
    NN_LOG(1, "%s:70:WARNING:SpaceToBatch uses reference codes\n", kFile);
    if (od[0] == 0) return 0;
    const Mover<K, O, I> move(out, in);
    long o[4], i[4];
    for (o[0] = 0; o[0] < long(od[0]); ++o[0]) {
        const long g = o[0] / long(id[0]), by = g / blk.bw, bx = g % blk.bw;
        i[0] = o[0] % long(id[0]);
        for (o[1] = 0; o[1] < long(od[1]); ++o[1]) {
            i[1] = by + o[1] * blk.bh;
            for (o[2] = 0; o[2] < long(od[2]); ++o[2]) {
                i[2] = bx + o[2] * blk.bw;
                i[3] = o[3] = 0;
                move.run(o, i, long(od[3]));
            }
        }
    }
    return 0;
}

template <Elem K, typename O, typename I> int s2b_ref(O &out, const I &in, const Tensor &block, const Tensor &) {
    return s2b_ref_impl<K>(out, in, read_block_t(block));
}

// The crouton forms read the first two Int32 words, each through a single-precision conversion.
Block read_block_words(const Tensor &t) {
    Block b = read_block_fi(t);
    if (b.ok) b = {truncate_block(static_cast<float>(b.bh)), truncate_block(static_cast<float>(b.bw)), true};
    return b;
}

// One call per input batch on one thread. With vector workers, the output blocks of a batch (each written by one
// cut call for all the groups at once) are dealt over them when there are bytes enough to pay for the hand-over.
template <Elem K, typename O, typename I>
int s2b_crouton(O &out, const I &in, const Tensor &block, const Tensor &, kxn::OpGraph *graph) {
    using L = typename I::LayoutDef;
    constexpr unsigned ES = K == Elem::u8 ? 1 : 2;
    const Block blk = read_block_words(block);
    const Dims4 id = dims4(in), od = dims4(out);
    const std::uint8_t *pad = in.shape_ptr->pad_offsets;
    const bool served = blk.ok && blk.bh >= 1 && blk.bw >= 1 && at_origin(out) && pad[3] == 0 &&
                        od[0] == std::uint64_t(blk.bh) * unsigned(blk.bw) * id[0] &&
                        std::uint64_t{od[1]} * unsigned(blk.bh) == id[1] &&
                        std::uint64_t{od[2]} * unsigned(blk.bw) == id[2] && od[3] == id[3];
    if (!served) return s2b_ref_impl<K>(out, in, blk);
    if (id[0] == 0) return 0;

    // The input descriptor starts at the block that holds its first valid element.
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint64_t first =
        ((std::uint64_t{pad[0]} * (P[1] / L::BH) + pad[1] / L::BH) * (P[2] / L::BW) + pad[2] / L::BW) * (P[3] / 32);
    kxn::crouton_desc i{in.storage + first, P[3] / 32, (P[2] / L::BW) * (P[3] / 32), id[2], id[1], id[3]};
    kxn::crouton_desc o = desc_of(out, od[2], od[1], od[3]);
    const std::uint32_t start = s2b_start(ES, pad[1], pad[2]);
    const std::uint32_t gs = std::uint32_t(batch_blocks(out) * id[0]);
    const unsigned bh = unsigned(blk.bh), bw = unsigned(blk.bw);
    const S2bKernel k = s2b_kernel_for(ES, bh, bw, pad[1], pad[2]);
    if (k == S2bKernel::two_b) {
        o.height = std::min((id[1] + 1) / 2, od[1]);
        o.width = std::min((id[2] + 1) / 2, od[2]);
    }
    const auto call = [&](const kxn::crouton_desc *po, const kxn::crouton_desc *pi) {
        switch (k) {
        case S2bKernel::general_b:
            spaceTobatch_b(po, pi, 8, gs, start, bh, bw);
            break;
        case S2bKernel::two_b:
            space2x2tobatch_b(po, pi, gs, start);
            break;
        case S2bKernel::general_h:
            spacetobatch_h(po, pi, gs, start, bh, bw);
            break;
        case S2bKernel::two_h:
            space2x2tobatch_h(po, pi, gs, start);
            break;
        case S2bKernel::square4:
            space4x4tobatch_h_00(po, pi, gs);
            break;
        case S2bKernel::square8:
            space8x8tobatch_h_00(po, pi, gs);
            break;
        case S2bKernel::square16:
            space16x16tobatch_h_00(po, pi, gs);
            break;
        case S2bKernel::square24:
            space24x24tobatch_h_00(po, pi, gs);
            break;
        }
    };
    // Units: (batch, output block row, block column, depth block), each one output block of every group.
    constexpr unsigned kCols = ES == 1 ? 8 : 4;
    const std::uint32_t rows = (o.height + 7) / 8, cols = (o.width + kCols - 1) / kCols, dbs = (od[3] + 31) / 32;
    const std::uint64_t per_batch = std::uint64_t{rows} * cols * dbs, units = per_batch * id[0];
    const auto whole = [&] {
        kxn::crouton_desc bo = o, bi = i;
        for (unsigned b = 0; b < id[0]; ++b) {
            call(&bo, &bi);
            bo.blocktab += batch_blocks(out);
            bi.blocktab += batch_blocks(in);
        }
    };
    if (per_batch == 0 || units > 0xFFFFFFFFu) {
        whole();
        return 0;
    }
    kxn::ops::spread_units(
        graph, 0, std::uint32_t(units), std::size_t{2048} * bh * bw, [&](std::uint32_t u0, std::uint32_t u1) {
            if (u0 == 0 && u1 == units) return whole();
            for (std::uint32_t u = u0; u < u1; ++u) {
                const std::uint64_t b = u / per_batch, r = u % per_batch;
                kxn::crouton_desc po = o, pi = i;
                po.blocktab += b * batch_blocks(out);
                pi.blocktab += b * batch_blocks(in);
                s2b_cut(po, pi, kCols, bh, bw, unsigned(r / (cols * dbs)), unsigned(r / dbs % cols), unsigned(r % dbs));
                call(&po, &pi);
            }
        });
    return 0;
}

using RefGen = ImplOp<&s2b_ref<Elem::real, Tensor, Tensor>, Tensor, Tensor, Tensor, Tensor>;
template <Elem K, typename X> using RefFlat = ImplOp<&s2b_ref<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor, Tensor>;
template <Elem K, typename X> using Crt = ImplOp<&s2b_crouton<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor, Tensor>;

constexpr const char *kRef = "v::SpaceToBatch";
constexpr const char *kOpt = "v::SpaceToBatch.opt";

constexpr kxn::OpImplDef kSpaceToBatchOps[] = {
    kxn::op_entry<RefGen>(kRef, "SpaceToBatch@t*4"),
    kxn::op_entry<RefFlat<Elem::f32, T::PlainFloat>>(kRef, "SpaceToBatch@ff*2.t*2"),
    kxn::op_entry<RefFlat<Elem::f16, T::PlainFloat16>>(kRef, "SpaceToBatch@fe*2.t*2"),
    kxn::op_entry<RefFlat<Elem::u8, T::QuantUint8>>(kRef, "SpaceToBatch@fB*2.t*2"),
    kxn::op_entry<RefFlat<Elem::u8, T::QuantUint8>>(kRef, "SpaceToBatch@FB*2.t*2"),
    kxn::op_entry<RefFlat<Elem::u16, T::QuantUint16>>(kRef, "SpaceToBatch@fH*2.t*2"),
    kxn::op_entry<RefFlat<Elem::u16, T::QuantUint16>>(kRef, "SpaceToBatch@FH*2.t*2"),
    kxn::op_entry<RefGen>(kOpt, "SpaceToBatch.opt@t*2.fi.t"),
    kxn::op_entry<RefFlat<Elem::u8, T::QuantUint8>>(kOpt, "SpaceToBatch.opt@fB*2.fi.t"),
    kxn::op_entry<RefFlat<Elem::u8, T::QuantUint8>>(kOpt, "SpaceToBatch.opt@FB*2.fi.t"),
    kxn::op_entry<RefFlat<Elem::u16, T::QuantUint16>>(kOpt, "SpaceToBatch.opt@fH*2.fi.t"),
    kxn::op_entry<RefFlat<Elem::u16, T::QuantUint16>>(kOpt, "SpaceToBatch.opt@FH*2.fi.t"),
    kxn::op_entry<RefFlat<Elem::f16, T::PlainFloat16>>(kOpt, "SpaceToBatch.opt@fe*2.fi.t"),
    kxn::op_entry<RefFlat<Elem::f16, T::PlainFloat16>>(kOpt, "SpaceToBatch.opt@Fe*2.fi.t"),
    kxn::op_entry<Crt<Elem::u8, T::QUint8Crouton>>(kOpt, "SpaceToBatch.opt@cB*2.fi.t"),
    kxn::op_entry<Crt<Elem::u8, T::QUint8Crouton>>(kOpt, "SpaceToBatch.opt@CB*2.fi.t"),
    kxn::op_entry<Crt<Elem::u16, T::QUint16Crouton>>(kOpt, "SpaceToBatch.opt@cH*2.fi.t"),
    kxn::op_entry<Crt<Elem::u16, T::QUint16Crouton>>(kOpt, "SpaceToBatch.opt@CH*2.fi.t"),
    kxn::op_entry<Crt<Elem::f16, T::F16Crouton>>(kOpt, "SpaceToBatch.opt@ce*2.fi.t"),
    kxn::op_entry<Crt<Elem::f16, T::F16Crouton>>(kOpt, "SpaceToBatch.opt@Ce*2.fi.t"),
};
static_assert(std::size(kSpaceToBatchOps) == 20, "the space-to-batch file registers 20 implementations");

} // namespace

KXN_OP_FILE("space/space_to_batch", kSpaceToBatchOps)
