#ifndef KXN_ASM_TEML_GROUP_H
#define KXN_ASM_TEML_GROUP_H

// Group mode of the matrix-unit cores (private to the family). A grouped convolution narrower than a
// 32-channel block arrives with compacted weights: packed, ceil(G / c) vectors of c input x 32 output channels
// per tap and output group (c = 4 for 8-bit weights, 2 for fp16), output channel o's elements holding the G
// input channels of its own group, ((o mod 32) div G) G + j for j < G, of the matching input block (the output
// group's own under channelwise, else the one block of the input). The cores read them as the dense
// block-diagonal weights they stand for: one 32-deep packed run per tap, zero outside each channel's group
// (and past the block, for a G that does not divide 32).             [TemlKernel.GroupMode, TemlF16Kernel.Groups]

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

// Why a group-mode call's weights cannot be read as compacted groups of `per_vector` input channels a vector
// (null when they can): stride 2, several input blocks without channelwise (in_blocks of the input), or
// weights that are not packed ceil(G / per_vector) vectors a tap.
const char *check_group_weights(const teml_host_record &r, std::uint32_t in_blocks, std::uint32_t per_vector,
                                std::uintptr_t weights);

// The dense block-diagonal weights of a group-mode call whose weights check_group_weights accepted: per output
// group and tap one packed run of 32 input channels (32 x 32 elements of E).
template <typename E>
void expand_group_weights(const teml_host_record &r, std::uint32_t per_vector, const E *src, std::vector<E> &dense) {
    const std::uint32_t G = r.group_size, vectors = (G + per_vector - 1) / per_vector, lanes = 32 * per_vector;
    const std::uint64_t taps = std::uint64_t{r.filter_height} * r.filter_width, groups = r.weight_outputs / 32;
    dense.assign(groups * taps * 32 * 32, E{});
    for (std::uint64_t og = 0; og < groups; ++og)
        for (std::uint64_t t = 0; t < taps; ++t) {
            const E *from = src + (og * taps + t) * vectors * lanes;
            E *to = dense.data() + (og * taps + t) * 32 * 32;
            for (std::uint32_t o = 0; o < 32; ++o) {
                const std::uint32_t base = o / G * G;
                for (std::uint32_t j = 0; j < G && base + j < 32; ++j) {
                    const std::uint32_t i = base + j; // the dense input channel
                    to[(i / per_vector) * lanes + per_vector * o + i % per_vector] =
                        from[(j / per_vector) * lanes + per_vector * o + j % per_vector];
                }
            }
        }
}

// The record of the dense form: no group, 32 input channels a tap, the dense stream's bytes.
void dense_group_record(teml_host_record &r, std::uint64_t dense_bytes);

// For a group-mode call: the dense form of its call in g (the copy states no group, so the cores read it as
// dense), or why it is refused (check_group_weights).
const char *expand_group_call(const call &c, grouped_call &g);

} // namespace kxn::teml_core

#endif
