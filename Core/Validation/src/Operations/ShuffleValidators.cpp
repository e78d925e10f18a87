// ChannelShuffle: the channels regrouped along one axis.

#include "IndexScans.h"
#include "RunOperands.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});

// ---- ChannelShuffle ----

enum ShuffleSlot : uint8_t { kGroups, kShuffleAxis };

constexpr ParamRule kNumGroups = scalarParam("num_groups", kU32).required().inSlot(kGroups);
constexpr ParamRule kShuffleAxisRule =
    scalarParam("axis", kU32).valueRule(ValueRule::BelowInputRank).inSlot(kShuffleAxis);

uint32_t shuffledChannels(const Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0);
    return dimensionAt(i0, scalarU32(run, kShuffleAxis, body(i0).rank - 1));
}

bool groupsAtMostChannels(Run &run) {
    const uint32_t groups = run.params[kGroups]->scalarParam.uint32Value;
    if (groups <= shuffledChannels(run)) return true;
    return failValue(static_cast<int32_t>(groups));
}

// 0 groups divide nothing: refused by the divisibility line rather than divided by.
bool channelsDivisible(Run &run) {
    const uint32_t groups = run.params[kGroups]->scalarParam.uint32Value, c = shuffledChannels(run);
    if (groups != 0 && c % groups == 0) return true;
    validationLog(kLevelError, msg::kChannelsDiv, c, groups);
    return false;
}

constexpr Step kChannelShuffle[] = {
    opType("ChannelShuffle"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 2)),
    param(kNumGroups),
    param(kShuffleAxisRule),
    compute(groupsAtMostChannels),
    found(),
    compute(channelsDivisible),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameRank(out(0), in(0)),
};

} // namespace

namespace ops {
const Description ChannelShuffle = describe(kChannelShuffle);
} // namespace ops

} // namespace nyra::corevalidation
