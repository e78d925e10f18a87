// The fp16 channel shuffle: the 16-bit crouton shuffle on fp16 codes, moved bit for bit.

#include <iterator>

#include "channel_shuffle_16.h"
#include "crouton_flat.h"
#include "impl_op.h"
#include "kxn/op_registration.h"

namespace {

using kxn::layout_ops::LT;
namespace T = Tdefs;

int shuffle_f16(LT<T::F16Crouton> &out, const LT<T::F16Crouton> &in, const Tensor &groups, kxn::OpGraph &graph) {
    return kxn::ops::shuffle16::channelShuffleOpt(out, in, groups, &graph);
}

using Shuffle = kxn::ops::GraphImplOp<&shuffle_f16, 4, LT<T::F16Crouton>, LT<T::F16Crouton>, Tensor>;

constexpr kxn::OpImplDef kFp16ChannelShuffleOps[] = {
    kxn::op_entry<Shuffle>("v::ChannelShuffle.fp16.tcm", "ChannelShuffle.fp16.tcm@Ce*2.t"),
    kxn::op_entry<Shuffle>("v::ChannelShuffle.fp16.tcm", "ChannelShuffle.fp16.tcm@Ce.ce.t"),
    kxn::op_entry<Shuffle>("v::ChannelShuffle.fp16", "ChannelShuffle.fp16@ce.Ce.t"),
    kxn::op_entry<Shuffle>("v::ChannelShuffle.fp16", "ChannelShuffle.fp16@ce*2.t"),
};
static_assert(std::size(kFp16ChannelShuffleOps) == 4, "the fp16 channel shuffle file registers 4 implementations");

} // namespace

KXN_OP_FILE("shuffle/fp16_channelshuffle", kFp16ChannelShuffleOps)
