// Batch or depth into space chosen by a mode operand (x2s_opt), short-depth depth-to-space into crouton and
// flat outputs, and the convolution-padding rearrangement. Crouton paths run the block kernels one batch
// per call; operands those kernels cannot serve as they are take the reference mapping.

#include <cstdint>
#include <iterator>

#include "each_coord.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "space_moves.h"

namespace {

using namespace kxn::space_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "batch_to_space_opt";

// The mode's element (0,0,0,0) as a real, truncated: non-zero moves batch into space. A tensor without
// that element is refused.
bool read_mode(const Tensor &t, int &mode) {
    const Dims4 d = dims4(t);
    if (d[0] < 1 || d[1] < 1 || d[2] < 1 || d[3] < 1) {
        NN_LOG_ERROR("%s:40::ERROR:x2s_opt mode tensor holds no element\n", kFile);
        return false;
    }
    mode = truncate_block(kxn::ops::scalar_at_origin(t));
    return true;
}

template <Elem K, typename O, typename I> int x2s_flat(O &out, const I &in, const Tensor &block, const Tensor &m) {
    int mode = 0;
    if (!read_mode(m, mode)) return kFailed;
    const Block blk = read_block_fi(block);
    return mode != 0 ? batch_to_space_ref<K>(out, in, blk, kFile)
                     : depth_to_space_ref<Order::dcr, K>(out, in, blk, kFile);
}

// The input's valid region starts inside its first block (batch and depth offsets 0): the kernels take its
// row and column offset as their start.
template <typename L> bool starts_in_first_block(const LayoutTensor<L> &t) {
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    return p[0] == 0 && p[3] == 0 && p[1] < 8 && p[2] < 8;
}

template <Elem K, typename O, typename I> int x2s_crouton(O &out, const I &in, const Tensor &block, const Tensor &m) {
    int mode = 0;
    if (!read_mode(m, mode)) return kFailed;
    const Block blk = read_block_fi(block);
    const Dims4 id = dims4(in), od = dims4(out);
    const bool b2s = mode != 0;
    auto reference = [&] {
        return b2s ? batch_to_space_ref<K>(out, in, blk, kFile)
                   : depth_to_space_ref<Order::dcr, K>(out, in, blk, kFile);
    };
    if (!b2s && od[3] % 32 != 0) return reference();
    // The kernels reach input batch ob + k * out_b (or depth block k * out_d / 32 + c) for every sub-block k
    // and write from the output's first block: operands must agree before any of them runs; those that do
    // not take the reference, which reports what is wrong with them.
    if (!blk.ok || blk.bh < 1 || blk.bw < 1 || !at_origin(out) || !starts_in_first_block(in)) return reference();
    const std::uint64_t n = std::uint64_t(blk.bh) * std::uint64_t(blk.bw);
    const bool agree = b2s ? id[0] == od[0] * n && id[3] == od[3] : id[0] == od[0] && id[3] == od[3] * n;
    if (!agree || od[1] > id[1] * std::uint64_t(blk.bh) || od[2] > id[2] * std::uint64_t(blk.bw)) return reference();
    if (od[0] == 0) return 0;

    const std::uint8_t *pad = in.shape_ptr->pad_offsets;
    const bool origin = pad[1] == 0 && pad[2] == 0;
    const std::uint32_t start = pad[1] * 8u + pad[2];
    const std::uint32_t ps = b2s ? std::uint32_t(od[0] * batch_blocks(in)) : od[3] / 32;
    kxn::crouton_desc o = desc_of(out, od[2], od[1], od[3]);
    kxn::crouton_desc i = desc_of(in, id[2], id[1], id[3]);
    const int bh = blk.bh, bw = blk.bw;
    if (bw == 2 && !origin) NN_LOG(1, "%s:499:WARNING:FIXME: x2s has start!=0\n", kFile);
    for (unsigned b = 0; b < od[0]; ++b) {
        if constexpr (K == Elem::u8) {
            if (bw == 2 && bh == 2 && origin)
                batch2space2x2_b(&o, &i, ps);
            else if (bw == 3 && origin)
                batch2spaceNx3_b(&o, &i, ps, bh);
            else
                batch2space_b(&o, &i, 8, ps, bh, bw, start);
        } else {
            if (bw == 2 && bh == 2 && origin)
                batch2space2x2_h(&o, &i, ps);
            else
                batch2space_general_h(&o, &i, ps, bh, bw, start);
        }
        o.blocktab += batch_blocks(out);
        i.blocktab += batch_blocks(in);
    }
    return 0;
}

template <Elem K, typename O, typename I> int shortd_ref(O &out, const I &in, const Tensor &block) {
    return depth_to_space_ref<Order::dcr, K>(out, in, read_block_fi(block), kFile);
}

// Short depth into crouton: one input depth block holding all bh * bw groups, both tensors from their
// first block, and an output of at most the input's extent times the block.
template <typename O, typename I> bool short_fits(const O &out, const I &in, const Block &blk) {
    const Dims4 id = dims4(in), od = dims4(out);
    return blk.ok && blk.bh == blk.bw && blk.bh >= 2 && at_origin(out) && at_origin(in) && id[3] <= 32 &&
           id[3] == od[3] * unsigned(blk.bh * blk.bw) && id[0] == od[0] && od[1] <= id[1] * std::uint64_t(blk.bh) &&
           od[2] <= id[2] * std::uint64_t(blk.bw);
}

template <Elem K, typename O, typename I> int shortd_crouton(O &out, const I &in, const Tensor &block) {
    const Block blk = read_block_fi(block);
    const Dims4 id = dims4(in), od = dims4(out);
    bool kernel = short_fits(out, in, blk);
    if constexpr (K == Elem::u8)
        kernel = kernel && (blk.bh == 2 || blk.bh == 4 || (blk.bh == 3 && od[3] <= 3));
    else
        kernel = kernel && blk.bh == 2;
    if (!kernel) return depth_to_space_ref<Order::dcr, K>(out, in, blk, kFile);
    kxn::crouton_desc o = desc_of(out, od[2], od[1], od[3]);
    kxn::crouton_desc i = desc_of(in, id[2], id[1], id[3]);
    for (unsigned b = 0; b < id[0]; ++b) {
        if constexpr (K == Elem::u8)
            d2s_shortd_crouton_u8(&o, &i, 8, blk.bh);
        else
            d2s_shortd_crouton_h(&o, &i);
        o.blocktab += batch_blocks(out);
        i.blocktab += batch_blocks(in);
    }
    return 0;
}

// Short depth into flat rows: the kernels for the blocks and depths they serve on an input from its first
// block and an output of exactly the input's extent times the block; else the reference after its warning.
template <Elem K, typename O, typename I> int shortd_flatout(O &out, const I &in, const Tensor &block) {
    const Block blk = read_block_fi(block);
    const Dims4 id = dims4(in), od = dims4(out);
    if constexpr (K != Elem::real) {
        const int b = blk.bh;
        bool served = blk.ok && blk.bh == blk.bw;
        if constexpr (K == Elem::u8)
            served = served && ((b == 2 && od[3] <= 8) || (b == 3 && od[3] <= 3) || (b == 4 && od[3] <= 4));
        else
            served = served && ((b == 2 && od[3] <= 8) || (b == 4 && od[3] <= 4));
        served = served && od[3] >= 1 && id[3] == od[3] * unsigned(b * b) && id[3] <= (b == 4 ? 64u : 32u) &&
                 at_origin(in) && od[0] == id[0] && od[1] == id[1] * unsigned(b) && od[2] == id[2] * unsigned(b);
        if (served) {
            kxn::crouton_desc i = desc_of(in, id[2], id[1], id[3]);
            const std::size_t per = std::size_t{od[1]} * od[2] * od[3];
            for (unsigned n = 0; n < id[0]; ++n) {
                if constexpr (K == Elem::u8)
                    d2s_shortd_flatout_u8(static_cast<std::uint8_t *>(out.storage) + n * per, &i, 8, od[1], od[2],
                                          od[3], b);
                else
                    d2s_shortd_flatout_u16(static_cast<std::uint16_t *>(out.storage) + n * per, &i, 8, od[1], od[2],
                                           od[3], b);
                i.blocktab += batch_blocks(in);
            }
            return 0;
        }
    }
    NN_LOG(1, "%s:1291:WARNING:d2s.shortD.flatout using reference codes\n", kFile);
    return flatout_ref<Order::dcr, K>(out, in, blk, kFile);
}

// The input's depth in G groups of n = in_d / G channels, group k at output channel 32k; every other
// output element holds the pad value.
int d2s_convpad(Tensor &out, const Tensor &in, const Tensor &groups, const Tensor &pad) {
    const Dims4 id = dims4(in), od = dims4(out);
    for (const Tensor *t : {&groups, &pad}) {
        const Dims4 d = dims4(*t);
        if (d[0] < 1 || d[1] < 1 || d[2] < 1 || d[3] < 1) {
            NN_LOG_ERROR("%s:1340::ERROR:D2sConvPad scalar operand holds no element\n", kFile);
            return kFailed;
        }
    }
    const float value = kxn::ops::scalar_at_origin(pad);
    const int g = truncate_block(kxn::ops::scalar_at_origin(groups));
    if (g < 1) {
        NN_LOG_ERROR("%s:1345::ERROR:D2sConvPad group count %d must be at least 1\n", kFile, g);
        return kFailed;
    }
    const unsigned n = id[3] / unsigned(g);
    // Every element the groups reach lies in the output.
    const bool fits =
        od[0] >= id[0] && od[1] >= id[1] && od[2] >= id[2] && (n == 0 || od[3] >= 32 * std::uint64_t(g - 1) + n);
    if (!fits) {
        NN_LOG_ERROR("%s:1350::ERROR:D2sConvPad output %ux%ux%ux%u cannot hold %d groups of %u channels\n", kFile,
                     od[0], od[1], od[2], od[3], g, n);
        return kFailed;
    }
    const unsigned orank = std::min(4u, out.rank()), irank = std::min(4u, in.rank());
    kxn::codeop::each_coord(od, [&](const long *o) { kxn::ops::write_real(out, orank, o, value); });
    kxn::ops::Coords o{}, i{};
    for (i[0] = o[0] = 0; i[0] < long(id[0]); ++i[0], ++o[0])
        for (i[1] = o[1] = 0; i[1] < long(id[1]); ++i[1], ++o[1])
            for (i[2] = o[2] = 0; i[2] < long(id[2]); ++i[2], ++o[2])
                for (long k = 0; k < g; ++k)
                    for (long j = 0; j < long(n); ++j) {
                        i[3] = k * long(n) + j;
                        o[3] = 32 * k + j;
                        kxn::ops::write_real(out, orank, o.data(), kxn::ops::read_real(in, irank, i.data()));
                    }
    return 0;
}

using X2sGen = ImplOp<&x2s_flat<Elem::real, Tensor, Tensor>, Tensor, Tensor, Tensor, Tensor>;
template <Elem K, typename X> using X2sFlat = ImplOp<&x2s_flat<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor, Tensor>;
template <Elem K, typename X> using X2sCrt = ImplOp<&x2s_crouton<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor, Tensor>;
using ShortGen = ImplOp<&shortd_ref<Elem::real, Tensor, Tensor>, Tensor, Tensor, Tensor>;
template <Elem K, typename X> using ShortFlat = ImplOp<&shortd_ref<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;
template <Elem K, typename X> using ShortCrt = ImplOp<&shortd_crouton<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;
using FlatOutGen = ImplOp<&shortd_flatout<Elem::real, Tensor, Tensor>, Tensor, Tensor, Tensor>;
template <Elem K, typename O, typename I>
using FlatOut = ImplOp<&shortd_flatout<K, LT<O>, LT<I>>, LT<O>, LT<I>, Tensor>;
using ConvPad = ImplOp<&d2s_convpad, Tensor, Tensor, Tensor, Tensor>;

constexpr const char *kX2s = "v::x2s_opt";
constexpr const char *kShort = "v::d2s.shortD";
constexpr const char *kFlat = "v::d2s.shortD.flatout";

// The flat-output keys pair main memory with main memory and TCM with TCM, as the file's other rows do.
constexpr kxn::OpImplDef kBatchToSpaceOptOps[] = {
    kxn::op_entry<X2sGen>(kX2s, "x2s_opt@t*2.fi.t"),
    kxn::op_entry<X2sFlat<Elem::f32, T::PlainFloat>>(kX2s, "x2s_opt@ff*2.fi.t"),
    kxn::op_entry<X2sFlat<Elem::f32, T::PlainFloat>>(kX2s, "x2s_opt@Ff*2.fi.t"),
    kxn::op_entry<X2sFlat<Elem::u8, T::QuantUint8>>(kX2s, "x2s_opt@fB*2.fi.t"),
    kxn::op_entry<X2sFlat<Elem::u8, T::QuantUint8>>(kX2s, "x2s_opt@FB*2.fi.t"),
    kxn::op_entry<X2sFlat<Elem::u16, T::QuantUint16>>(kX2s, "x2s_opt@fH*2.fi.t"),
    kxn::op_entry<X2sFlat<Elem::u16, T::QuantUint16>>(kX2s, "x2s_opt@FH*2.fi.t"),
    kxn::op_entry<X2sFlat<Elem::f16, T::PlainFloat16>>(kX2s, "x2s_opt@fe*2.fi.t"),
    kxn::op_entry<X2sFlat<Elem::f16, T::PlainFloat16>>(kX2s, "x2s_opt@Fe*2.fi.t"),
    kxn::op_entry<X2sCrt<Elem::u8, T::QUint8Crouton>>(kX2s, "x2s_opt@cB*2.fi.t"),
    kxn::op_entry<X2sCrt<Elem::u8, T::QUint8Crouton>>(kX2s, "x2s_opt@CB*2.fi.t"),
    kxn::op_entry<X2sCrt<Elem::u16, T::QUint16Crouton>>(kX2s, "x2s_opt@cH*2.fi.t"),
    kxn::op_entry<X2sCrt<Elem::u16, T::QUint16Crouton>>(kX2s, "x2s_opt@CH*2.fi.t"),
    kxn::op_entry<X2sCrt<Elem::f16, T::F16Crouton>>(kX2s, "x2s_opt@ce*2.fi.t"),
    kxn::op_entry<X2sCrt<Elem::f16, T::F16Crouton>>(kX2s, "x2s_opt@Ce*2.fi.t"),
    kxn::op_entry<ShortGen>(kShort, "d2s.shortD@t*2.fi"),
    kxn::op_entry<ShortFlat<Elem::f32, T::PlainFloat>>(kShort, "d2s.shortD@ff*2.fi"),
    kxn::op_entry<ShortFlat<Elem::f32, T::PlainFloat>>(kShort, "d2s.shortD@Ff*2.fi"),
    kxn::op_entry<ShortFlat<Elem::u8, T::QuantUint8>>(kShort, "d2s.shortD@fB*2.fi"),
    kxn::op_entry<ShortFlat<Elem::u8, T::QuantUint8>>(kShort, "d2s.shortD@FB*2.fi"),
    kxn::op_entry<ShortFlat<Elem::u16, T::QuantUint16>>(kShort, "d2s.shortD@fH*2.fi"),
    kxn::op_entry<ShortFlat<Elem::u16, T::QuantUint16>>(kShort, "d2s.shortD@FH*2.fi"),
    kxn::op_entry<ShortFlat<Elem::f16, T::PlainFloat16>>(kShort, "d2s.shortD@fe*2.fi"),
    kxn::op_entry<ShortFlat<Elem::f16, T::PlainFloat16>>(kShort, "d2s.shortD@Fe*2.fi"),
    kxn::op_entry<ShortCrt<Elem::u8, T::QUint8Crouton>>(kShort, "d2s.shortD@cB*2.fi"),
    kxn::op_entry<ShortCrt<Elem::u8, T::QUint8Crouton>>(kShort, "d2s.shortD@CB*2.fi"),
    kxn::op_entry<ShortCrt<Elem::u16, T::QUint16Crouton>>(kShort, "d2s.shortD@cH*2.fi"),
    kxn::op_entry<ShortCrt<Elem::u16, T::QUint16Crouton>>(kShort, "d2s.shortD@CH*2.fi"),
    kxn::op_entry<ShortCrt<Elem::f16, T::F16Crouton>>(kShort, "d2s.shortD@ce*2.fi"),
    kxn::op_entry<ShortCrt<Elem::f16, T::F16Crouton>>(kShort, "d2s.shortD@Ce*2.fi"),
    kxn::op_entry<FlatOut<Elem::u8, T::QuantUint8, T::QUint8Crouton>>(kFlat, "d2s.shortD.flatout@fB.cB.fi"),
    kxn::op_entry<FlatOut<Elem::u8, T::QuantUint8, T::QUint8Crouton>>(kFlat, "d2s.shortD.flatout@FB.CB.fi"),
    kxn::op_entry<FlatOutGen>(kFlat, "d2s.shortD.flatout@t*2.fi"),
    kxn::op_entry<FlatOut<Elem::u16, T::QuantUint16, T::QUint16Crouton>>(kFlat, "d2s.shortD.flatout@fH.cH.fi"),
    kxn::op_entry<FlatOut<Elem::u16, T::QuantUint16, T::QUint16Crouton>>(kFlat, "d2s.shortD.flatout@FH.CH.fi"),
    kxn::op_entry<FlatOut<Elem::f16, T::PlainFloat16, T::F16Crouton>>(kFlat, "d2s.shortD.flatout@fe.ce.fi"),
    kxn::op_entry<FlatOut<Elem::f16, T::PlainFloat16, T::F16Crouton>>(kFlat, "d2s.shortD.flatout@Fe.Ce.fi"),
    kxn::op_entry<ConvPad>("v::D2sConvPad", "D2sConvPad@t*4"),
};
static_assert(std::size(kBatchToSpaceOptOps) == 38, "the batch-to-space vector file registers 38 implementations");

} // namespace

KXN_OP_FILE("space/batch_to_space_opt", kBatchToSpaceOptOps)
