#ifndef KXN_ASM_TEML_GROUP_H
#define KXN_ASM_TEML_GROUP_H

// Group mode of the integer cores (private to the family). A grouped convolution narrower than a 32-channel
// block arrives with compacted weights: packed, ceil(G / 4) vectors of 4 input x 32 output channels per tap
// and output group, output channel o's bytes holding the G input channels of its own group,
// ((o mod 32) div G) G + j for j < G, of the matching input block (the output group's own under channelwise,
// else the one block of the input). The cores read them as the dense block-diagonal weights they stand for:
// one 32-deep packed run per tap, zero outside each channel's group (and past the block, for a G that does
// not divide 32).                                                                     [TemlKernel.GroupMode]

#include <cstdint>
#include <vector>

#include "teml/teml_core.h"

namespace kxn::teml_core {

// A call whose group-mode weights are expanded, with its own copy of the parameters.
struct grouped_call {
    teml_params params;
    call c;
    std::vector<std::int8_t> dense;
};

// Whether the call is in group mode (G > 2, or G = 2 with format bit 2).
bool group_mode(const teml_host_record &r);

// For a group-mode call: the dense form of its call in g (the copy states no group, so the cores read it as
// dense), or why it is refused: stride 2, several input blocks without channelwise, or weights that are not
// packed ceil(G / 4) vectors a tap.
const char *expand_group_call(const call &c, grouped_call &g);

} // namespace kxn::teml_core

#endif
