// The maximum over channels of 8-bit crouton tensors through the engine: every lane of each output
// position the largest code of the position's channels, on the block-walking path (unpadded tensors) and on
// the element walk that padded ones take.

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
        Dims pads;
        std::uint32_t out_d;
    };
    const Case cases[] = {
        {{1, 5, 3, 1}, {0, 0, 0, 0}, 32},  {{2, 9, 11, 33}, {0, 0, 0, 0}, 32}, {{1, 8, 8, 64}, {0, 0, 0, 0}, 1},
        {{1, 3, 5, 70}, {0, 0, 0, 0}, 32}, {{1, 6, 7, 40}, {0, 2, 3, 0}, 32},  {{1, 4, 13, 5}, {0, 1, 0, 0}, 8},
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
            if (c.pads != Dims{0, 0, 0, 0}) in.pad_before(c.pads);
            TensorArg out(code, {c.in[0], c.in[1], c.in[2], c.out_d});
            out.data(want).quant(0.3f, 11);
            fx::OpTester t(sig);
            t.param(in).output(out).guard_buffers();
            SCOPED_TRACE(std::string(sig) + " d " + std::to_string(c.in[3]) + " w " + std::to_string(c.in[2]));
            EXPECT_TRUE(t.run());
        }
}

} // namespace
