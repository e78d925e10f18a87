// The maximum over channels of 8-bit crouton tensors through the engine: every lane of each output
// position the largest code of the position's channels. The block walk takes unpadded tensors, padded ones
// with equal row and column offsets, and padded ones whose offsets differ (the input gathered into the
// output's block layout); the storage padding of the output, including lanes past its depth, keeps what it
// held. A depth offset takes the element walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

TEST(ChannelMax, EveryLaneTakesThePositionsLargestCode) {
    struct Case {
        Dims in;
        Dims pads, out_pads;
        std::uint32_t out_d;
    };
    const Dims none{0, 0, 0, 0};
    const Case cases[] = {
        {{1, 5, 3, 1}, none, none, 32},
        {{2, 9, 11, 33}, none, none, 32},
        {{1, 8, 8, 64}, none, none, 1},
        {{1, 3, 5, 70}, none, none, 32},
        {{1, 6, 7, 40}, {0, 2, 3, 0}, none, 32},
        {{1, 4, 13, 5}, {0, 1, 0, 0}, none, 8},
        // Equal offsets: the input's blocks are read in place.
        {{2, 7, 10, 40}, {0, 3, 5, 0}, {0, 3, 5, 0}, 32},
        {{1, 9, 6, 64}, {0, 1, 1, 0}, {0, 1, 1, 0}, 3},
        // Offsets that differ: each block position gathered first, blocks crossed on both sides.
        {{1, 11, 13, 65}, {0, 5, 6, 0}, {0, 2, 1, 0}, 32},
        {{2, 3, 9, 31}, none, {0, 7, 4, 0}, 17},
        {{1, 8, 8, 96}, {0, 4, 4, 0}, none, 32},
        // A depth offset: the element walk.
        {{1, 5, 6, 20}, {0, 0, 0, 3}, none, 32},
        {{1, 5, 6, 20}, {0, 1, 2, 0}, {0, 0, 0, 5}, 9},
    };
    support::Rng rng(0xC4A1, support::Rng::test_name_salt());
    for (const char *sig : {"Maxpool_ub_Channel@cB*2", "Maxpool_ub_Channel.tcm@CB*2"})
        for (const Case &c : cases) {
            const std::string code = std::string(sig).substr(std::string(sig).find('@') + 1, 2);
            std::vector<std::uint8_t> v(std::size_t(c.in[0]) * c.in[1] * c.in[2] * c.in[3]);
            for (auto &x : v)
                x = static_cast<std::uint8_t>(rng() % 200);
            std::vector<std::uint8_t> want;
            for (std::size_t p = 0; p < v.size() / c.in[3]; ++p) {
                const auto m = *std::max_element(v.begin() + p * c.in[3], v.begin() + (p + 1) * c.in[3]);
                want.insert(want.end(), c.out_d, m);
            }
            TensorArg in(code, c.in);
            in.data(v).quant(0.3f, 11);
            if (c.pads != none) in.pad_before(c.pads);
            TensorArg out(code, {c.in[0], c.in[1], c.in[2], c.out_d});
            out.data(want).quant(0.3f, 11);
            if (c.out_pads != none) out.pad_before(c.out_pads);
            fx::OpTester t(sig);
            t.param(in).output(out).guard_buffers().keep_storage_padding();
            SCOPED_TRACE(std::string(sig) + " d " + std::to_string(c.in[3]) + " w " + std::to_string(c.in[2]) +
                         " pads " + std::to_string(c.pads[1]) + "," + std::to_string(c.pads[2]) + " out pads " +
                         std::to_string(c.out_pads[1]) + "," + std::to_string(c.out_pads[2]));
            EXPECT_TRUE(t.run());
        }
}

} // namespace
