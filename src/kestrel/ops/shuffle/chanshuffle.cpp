// Channel shuffles: G groups of K consecutive entries of one dim interleaved, output entry k G + g taking
// input entry g K + k. The references walk flat indices over any tensor (and requantize flat 8-bit
// codes); the crouton forms run the shuffle kernels one batch at a time, codes unchanged; the even/odd
// deal and shuffle are the fixed two-group pair on 16-bit croutons.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "channel_shuffle_16.h"
#include "crouton_flat.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "nn_axis.h"
#include "prep_spread.h"
#include "shuffle/shuffle.h"

namespace {

using kxn::layout_ops::Dims4;
using kxn::layout_ops::dims4;
using kxn::layout_ops::LT;
using kxn::ops::ImplOp;
namespace T = Tdefs;
namespace S16 = kxn::ops::shuffle16;

constexpr const char *kFile = "chanshuffle";
constexpr int kFailed = -1;
constexpr int kBadAxis = 10;

bool announce_dims(const Dims4 &id, const Dims4 &od) {
    if (id == od) return true;
    NN_LOG_ERROR("%s:95::ERROR:Output dims %ux%ux%ux%u differ from input dims %ux%ux%ux%u\n", kFile, od[0], od[1],
                 od[2], od[3], id[0], id[1], id[2], id[3]);
    return false;
}
// A group count below 1 divides nothing.
bool announce_groups(unsigned c, int g) {
    if (g >= 1 && c % unsigned(g) == 0) return true;
    NN_LOG_ERROR("%s:90::ERROR:Input axis %d isn't divisible by number of groups %d.\n", kFile, int(c), g);
    return false;
}

// The reference shuffle along axis (-4 .. 3) of the input's dims padded to four.
template <bool Requant, typename O, typename I> int shuffle_ref(O &out, const I &in, int g, float axis_value) {
    const int axis = kxn::ops::normalize_axis(kxn::ops::truncate_axis(axis_value), 4);
    if (axis < 0) return kBadAxis;
    const Dims4 id = dims4(in), od = dims4(out);
    if (!announce_groups(id[axis], g)) return kFailed;
    if (!announce_dims(id, od)) return kFailed;
    std::uint64_t outer = 1, inner = 1;
    for (int k = 0; k < axis; ++k)
        outer *= id[k];
    for (int k = axis + 1; k < 4; ++k)
        inner *= id[k];
    if (outer < 1) return 0;
    const std::uint64_t c = id[axis], kk = c / unsigned(g);
    auto coords = [&](std::uint64_t flat, long *x) {
        for (int k = 3; k >= 0; --k) {
            x[k] = long(flat % id[k]);
            flat /= id[k];
        }
    };
    const unsigned orank = std::min(4u, out.rank()), irank = std::min(4u, in.rank());
    float in_scale = 1, recip = 1, off = 0;
    int in_off = 0;
    if constexpr (Requant) {
        const DTypeScaleOffset q = in.get_dtype_intfc();
        in_scale = q.scale, in_off = q.offset, recip = out.interface_scale_recip(), off = float(out.interface_offset());
    }
    long o[4], i[4];
    for (std::uint64_t a = 0; a < outer; ++a)
        for (std::uint64_t j = 0; j < inner; ++j)
            for (std::uint64_t k = 0; k < kk; ++k)
                for (std::uint64_t q = 0; q < unsigned(g); ++q) {
                    coords((a * c + k * unsigned(g) + q) * inner + j, o);
                    coords((a * c + q * kk + k) * inner + j, i);
                    if constexpr (Requant) {
                        const auto code = *static_cast<const std::uint8_t *>(const_cast<I &>(in).element_addr0(4, i));
                        float r = std::nearbyint(std::fmaf(in_scale * float(int(code) - in_off), recip, off));
                        if (r != r) r = 0.0f;
                        *static_cast<std::uint8_t *>(out.element_addr0(4, o)) =
                            std::uint8_t(std::clamp(r, 0.0f, 255.0f));
                    } else {
                        kxn::ops::write_real(out, orank, o, kxn::ops::read_real(in, irank, i));
                    }
                }
    return 0;
}

int groups_of(const Tensor &t, int &g) {
    if (S16::read_count(t, g)) return 0;
    NN_LOG_ERROR("%s:40::ERROR:The group count tensor holds no element\n", kFile);
    return kFailed;
}

template <bool Requant, typename O, typename I> int chan_shuffle(O &out, const I &in, const Tensor &groups) {
    int g = 0;
    if (groups_of(groups, g) != 0) return kFailed;
    return shuffle_ref<Requant>(out, in, g, 3.0f);
}

int axis_shuffle(Tensor &out, const Tensor &in, const Tensor &groups, const Tensor &axis) {
    int g = 0, a = 0;
    if (groups_of(groups, g) != 0) return kFailed;
    if (!S16::read_count(axis, a)) {
        NN_LOG_ERROR("%s:44::ERROR:The axis tensor holds no element\n", kFile);
        return kFailed;
    }
    return shuffle_ref<false>(out, in, g, kxn::ops::scalar_at_origin(axis));
}

// 8-bit croutons: 2, 3 or 4 groups by the kernels, codes unchanged; any other count is not served (7). The
// block rows of every batch are independent (each writes only its own output blocks): runs of them go to the
// environment's idle vector workers when there are bytes enough to pay for the hand-over.
int chanshuff_crouton_b(LT<T::QUint8Crouton> &out, const LT<T::QUint8Crouton> &in, const Tensor &groups,
                        kxn::OpGraph &graph) {
    int g = 0;
    if (groups_of(groups, g) != 0) return kFailed;
    if (g != 2 && g != 3 && g != 4) return S16::kNotServed;
    const Dims4 id = dims4(in), od = dims4(out);
    if (!announce_groups(id[3], g) || !announce_dims(id, od)) return kFailed;
    if (!S16::at_block_origin(in) || !S16::at_block_origin(out)) {
        S16::shuffle_codes<1>(out, in, unsigned(g));
        return 0;
    }
    const kxn::crouton_desc o = kxn::layout_ops::batch_desc(out, out.storage, od[2], od[1], od[3]);
    const kxn::crouton_desc i = kxn::layout_ops::batch_desc(in, in.storage, id[2], id[1], id[3]);
    using Kernel = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *);
    const Kernel kernel = g == 2   ? kxn::chanshuffle2_crouton_b
                          : g == 3 ? kxn::chanshuffle3_crouton_b
                                   : kxn::chanshuffle4_crouton_b;
    kxn::ops::spread_crouton_rows(&graph, o, i, id[0], kxn::layout_ops::batch_entries(out),
                                  kxn::layout_ops::batch_entries(in), 8,
                                  [&](const kxn::crouton_desc &po, const kxn::crouton_desc &pi) { kernel(&po, &pi); });
    return 0;
}

int shuffle16(LT<T::QUint16Crouton> &out, const LT<T::QUint16Crouton> &in, const Tensor &groups, kxn::OpGraph &graph) {
    return S16::channelShuffleOpt(out, in, groups, &graph);
}

// The even/odd pair over the first 64 (d / 64) channels of every batch.
template <bool Deal> int even_odd(LT<T::QUint16Crouton> &out, const LT<T::QUint16Crouton> &in) {
    const Dims4 id = dims4(in), od = dims4(out);
    if (!announce_dims(id, od)) return kFailed;
    const unsigned half = id[3] / 64 * 32;
    if (half == 0) return 0;
    if (!S16::at_block_origin(in) || !S16::at_block_origin(out)) {
        long i[4];
        kxn::codeop::each_coord(
            std::array<long, 4>{long(id[0]), long(id[1]), long(id[2]), long(2 * half)}, [&](const long *o) {
                std::copy_n(o, 3, i);
                const long c = o[3], h = long(half);
                i[3] = Deal ? (c < h ? 2 * c : 2 * (c - h) + 1) : (c % 2 ? h + c / 2 : c / 2);
                std::memcpy(out.element_addr0(4, o), const_cast<LT<T::QUint16Crouton> &>(in).element_addr0(4, i), 2);
            });
        return 0;
    }
    kxn::crouton_desc o = kxn::layout_ops::batch_desc(out, out.storage, od[2], od[1], od[3]);
    kxn::crouton_desc i = kxn::layout_ops::batch_desc(in, in.storage, id[2], id[1], id[3]);
    for (unsigned b = 0; b < id[0]; ++b) {
        if (Deal)
            kxn::evenodd_deal_h(&o, &i);
        else
            kxn::evenodd_shuffle_h(&o, &i);
        o.blocktab += kxn::layout_ops::batch_entries(out);
        i.blocktab += kxn::layout_ops::batch_entries(in);
    }
    return 0;
}

using Axis = ImplOp<&axis_shuffle, Tensor, Tensor, Tensor, Tensor>;
using RefGen = ImplOp<&chan_shuffle<false, Tensor, Tensor>, Tensor, Tensor, Tensor>;
using RefB =
    ImplOp<&chan_shuffle<true, LT<T::QuantUint8>, LT<T::QuantUint8>>, LT<T::QuantUint8>, LT<T::QuantUint8>, Tensor>;
using CrtB = kxn::ops::GraphImplOp<&chanshuff_crouton_b, 4, LT<T::QUint8Crouton>, LT<T::QUint8Crouton>, Tensor>;
using CrtH = kxn::ops::GraphImplOp<&shuffle16, 4, LT<T::QUint16Crouton>, LT<T::QUint16Crouton>, Tensor>;
using Deal = ImplOp<&even_odd<true>, LT<T::QUint16Crouton>, LT<T::QUint16Crouton>>;
using Shuf = ImplOp<&even_odd<false>, LT<T::QUint16Crouton>, LT<T::QUint16Crouton>>;

constexpr const char *kOpt = "v::ChannelShuffle.opt";

constexpr kxn::OpImplDef kChanShuffleOps[] = {
    kxn::op_entry<Axis>("v::AxisShuffle", "AxisShuffle@t*4"),
    kxn::op_entry<RefGen>("v::ChannelShuffle", "ChannelShuffle@t*3"),
    kxn::op_entry<RefGen>(kOpt, "ChannelShuffle.opt@t*3"),
    kxn::op_entry<RefB>(kOpt, "ChannelShuffle.opt@fB*2.t"),
    kxn::op_entry<RefB>(kOpt, "ChannelShuffle.opt@FB*2.t"),
    kxn::op_entry<CrtB>(kOpt, "ChannelShuffle.opt@cB*2.t"),
    kxn::op_entry<CrtB>(kOpt, "ChannelShuffle.opt@CB*2.t"),
    kxn::op_entry<CrtH>(kOpt, "ChannelShuffle.opt@CH*2.t"),
    kxn::op_entry<CrtH>(kOpt, "ChannelShuffle.opt@CH.cH.t"),
    kxn::op_entry<CrtH>(kOpt, "ChannelShuffle.opt@cH.CH.t"),
    kxn::op_entry<CrtH>(kOpt, "ChannelShuffle.opt@cH*2.t"),
    kxn::op_entry<Deal>("v::EvenOddShuffle.deal", "EvenOddShuffle.deal@cH*2"),
    kxn::op_entry<Deal>("v::EvenOddShuffle.deal.tcm", "EvenOddShuffle.deal.tcm@CH*2"),
    kxn::op_entry<Shuf>("v::EvenOddShuffle.shuffle", "EvenOddShuffle.shuffle@cH*2"),
    kxn::op_entry<Shuf>("v::EvenOddShuffle.shuffle.tcm", "EvenOddShuffle.shuffle.tcm@CH*2"),
};
static_assert(std::size(kChanShuffleOps) == 15, "the channel shuffle file registers 15 implementations");

} // namespace

KXN_OP_FILE("shuffle/chanshuffle", kChanShuffleOps)
