// The convolutions of 16-bit activations through the engine's kestrel_nn_* functions, with their weights from
// the graph's own preparation nodes: the caller's floats quantized into a u16 crouton tensor, 8-bit weight
// codes (hbh) or 16-bit weight codes (hhh) converted to signed weights in the case's layout (the width folded
// for filters wider than 4), moved into TCM and rearranged; each output code must equal the 16-bit model's
// (fx::conv16), which computes the exact sums, wraps them once and converts in 128-bit arithmetic.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "models/conv16_graph.h"
#include "nyra/kestrel_nn.h"
#include "support/dims.h"
#include "support/engine_client.h"
#include "support/log_capture.h"

namespace {

using fx::count;
using fx::conv16::Graph16Case;

class Conv16E2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0); }
    void TearDown() override {
        if (env != 0) {
            EXPECT_EQ(kestrel_nn_close(env), 0);
        }
    }

    ::testing::AssertionResult matches(const Graph16Case &c, std::uint32_t seed) {
        const fx::conv16::Graph16Data d = fx::conv16::draw_graph16(c, seed);
        const fx::graph::WordStream stream = fx::conv16::graph16(c, d);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        const int rc = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                              static_cast<std::uint32_t>(buf.length()), nullptr, 0);
        if (rc != 0 || graph == 0) return ::testing::AssertionFailure() << "restore answered " << rc;
        std::vector<float> x(d.in_codes.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(d.in_codes[i]) / 256.0f;
        std::vector<std::uint16_t> z(count(c.out_dims()), 0xEEEE);
        kestrel_nn_tensordef in = fx::tensordef(c.in_dims(), x.data(), static_cast<std::uint32_t>(4 * x.size()));
        kestrel_nn_tensordef out = fx::tensordef(c.out_dims(), z.data(), static_cast<std::uint32_t>(2 * z.size()));
        const int ex = kestrel_nn_execute(env, graph, &in, 1, &out, 1);
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        if (ex != 0) return ::testing::AssertionFailure() << "execution answered " << ex;
        const std::vector<std::uint16_t> want = fx::conv16::model_graph16(c, d);
        std::size_t bad = 0;
        ::testing::AssertionResult r = ::testing::AssertionSuccess();
        const std::uint32_t skip = c.upper ? 16 : 0; // channels an upper-half start leaves alone
        for (std::size_t i = 0; i < z.size(); ++i) {
            if (i % c.dout < skip || z[i] == want[i]) continue;
            if (bad++ < 4)
                r = ::testing::AssertionFailure()
                    << r.message() << " [" << i << "] " << z[i] << " vs " << want[i] << ";";
        }
        if (bad != 0)
            return ::testing::AssertionFailure() << bad << " codes differ (seed " << seed << ")" << r.message();
        return r;
    }

    std::uint64_t env = 0;
};

TEST_F(Conv16E2E, CodesMatchTheModel) {
    std::vector<Graph16Case> cases;
    auto add = [&cases](Graph16Case c) { cases.push_back(c); };
    // 8-bit weights: the shape classes, top pads 0 and 3, both bias forms at P = 1.
    add({"hbh 1x1", false, "Xpb", 1, 1, 64, 64, 5, 9});
    add({"hbh 1x1 unaligned", false, "Xwb", 1, 1, 40, 33, 5, 9, 3, 1});
    add({"hbh 1x1 deep", false, "Xsb", 1, 1, 96, 64, 3, 8});
    add({"hbh 3x3", false, "Xpb", 3, 3, 32, 33, 4, 7, 3, 0});
    add({"hbh 3x3 aligned", false, "Xsb", 3, 3, 32, 16, 4, 7, 0, 0});
    add({"hbh 3x3 one-block, bit 7 clear", false, "Xpb", 3, 3, 32, 33, 4, 7, 3, 0, 1, false});
    add({"hbh 3x3 one-block aligned", false, "Xwb", 3, 3, 32, 16, 4, 7, 0, 0, 1, false});
    add({"hbh 5x5 top pad 3 (5x5 kernel)", false, "Xpb", 5, 5, 32, 32, 4, 6, 3, 0});
    add({"hbh 5x5 top pad 0 (NxN kernel)", false, "Xwb", 5, 5, 32, 16, 4, 6, 0, 0});
    add({"hbh 7x7 top pad 0", false, "Xpb", 7, 7, 16, 32, 3, 5, 0, 0});
    add({"hbh 7x7 top pad 3 (unaligned body)", false, "Xsb", 7, 7, 32, 16, 3, 5, 3, 2});
    add({"hbh 1x7", false, "Xpb", 1, 7, 32, 32, 3, 6});
    add({"hbh 7x1", false, "Xpb", 7, 1, 32, 32, 3, 6, 3, 0});
    add({"hbh flat QuantInt8", false, "Fb", 3, 3, 32, 33, 4, 6, 3, 0});
    add({"hbh batch 2", false, "Xpb", 3, 3, 32, 64, 3, 5, 0, 0, 2});
    // 16-bit weights.
    add({"hhh 1x1", true, "Xwb", 1, 1, 64, 64, 4, 7});
    add({"hhh 1x1 upper-half start", true, "Xwb", 1, 1, 64, 48, 4, 7, 0, 0, 1, true, true});
    add({"hhh 1x1 unaligned", true, "Xpb", 1, 1, 32, 33, 4, 7, 3, 1});
    add({"hhh 3x3", true, "Xpb", 3, 3, 32, 16, 4, 6, 3, 0});
    add({"hhh 5x5 top pad 3", true, "Xpb", 5, 5, 16, 32, 3, 5, 3, 0});
    add({"hhh 7x7", true, "Xwb", 7, 7, 16, 16, 3, 5, 0, 0});
    add({"hhh batch 2", true, "Xpb", 3, 3, 32, 33, 3, 5, 0, 0, 2});
    add({"hhh flat QuantInt8", true, "Fb", 3, 3, 32, 33, 4, 6, 3, 0});
    std::uint32_t seed = 4200;
    for (const Graph16Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(matches(c, seed++));
    }
}

// Every weight layout under every filter class of the 8-bit weights, 32, 64 and 33 output channels: the wide
// filters read the layout as its preparation wrote it (blocked and packed weights folded into groups of 4 taps,
// shuffled ones never folded), at top pad 0 (the NxN kernel) and 3 (the 5x5 kernel and the unaligned body).
TEST_F(Conv16E2E, EveryLayoutAndFilterWidthGivesTheModelsCodes) {
    std::uint32_t seed = 5600;
    for (const char *layout : {"Xwb", "Xsb", "Xpb"})
        for (std::uint32_t f : {1u, 3u, 5u, 7u})
            for (std::uint32_t dout : {32u, 64u, 33u})
                for (std::uint32_t top : {0u, 3u}) {
                    const Graph16Case c{"hbh", false, layout, f, f, 32, dout, 3, 5, top, 0};
                    SCOPED_TRACE(::testing::Message() << layout << " " << f << "x" << f << " -> " << dout
                                                      << ", top pad " << top << " (seed " << seed << ")");
                    EXPECT_TRUE(matches(c, seed++));
                }
}

// In an environment with vector workers a 1x1 call of few output groups over few block rows deals runs of the
// output's column pairs, every group in each run: the model's codes, in calls that the threads do not divide
// evenly (14 x 14 of 8 groups; 9 x 13 of 3, an odd width; 16-bit weights), each from two draws.
TEST_F(Conv16E2E, OneByOneOnTheEnvironmentsWorkersGivesTheModelsCodes) {
    ASSERT_EQ(kestrel_nn_close(env), 0);
    env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=1", &env), 0);
    const Graph16Case cases[] = {
        {"hbh 1x1 14x14x256", false, "Xpb", 1, 1, 64, 256, 14, 14},
        {"hbh 1x1 9x13x96, stored padding", false, "Xwb", 1, 1, 40, 96, 9, 13, 3, 1},
        {"hhh 1x1 11x7x64", true, "Xwb", 1, 1, 64, 64, 11, 7},
    };
    std::uint32_t seed = 4900;
    for (const Graph16Case &c : cases)
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(::testing::Message() << c.what << ", run " << run);
            EXPECT_TRUE(matches(c, seed++));
        }
}

// 4-bit and 2-bit weights packed by the graph's own nodes (the signed conversion, then the 4-bit packer into
// input pairs of the layout, or the 2-bit packer from the packed layout into a flat stream): hnh 1x1, 3x3, the
// 5x5 entry (top pad 3) and NxN (top pad 0), 7x7 through the unaligned body, a 20-channel chunk; hch 1x1, 3x3
// and 5x5; batch 2.
TEST_F(Conv16E2E, LowBitWeightsFromTheGraphsOwnPacking) {
    std::vector<Graph16Case> cases;
    auto add = [&cases](Graph16Case c, unsigned bits) {
        c.weight_bits = bits;
        cases.push_back(c);
    };
    add({"hnh 1x1", false, "Xpb", 1, 1, 64, 64, 5, 9}, 4);
    add({"hnh 1x1 blocks", false, "Xwb", 1, 1, 64, 33, 4, 7}, 4);
    add({"hnh 3x3", false, "Xpb", 3, 3, 32, 33, 4, 7, 3, 0}, 4);
    add({"hnh 3x3 shuffled", false, "Xsb", 3, 3, 64, 32, 4, 6}, 4);
    add({"hnh 5x5 top pad 3 (5x5 kernel)", false, "Xpb", 5, 5, 32, 32, 4, 6, 3, 0}, 4);
    add({"hnh 5x5 top pad 0 (NxN kernel)", false, "Xwb", 5, 5, 32, 16, 4, 6, 0, 0}, 4);
    add({"hnh 7x7 top pad 3 (unaligned body)", false, "Xpb", 7, 7, 32, 16, 3, 5, 3, 2}, 4);
    add({"hnh 3x3, 20-channel chunk", false, "Xpb", 3, 3, 20, 32, 4, 6, 3, 0}, 4);
    add({"hnh batch 2", false, "Xpb", 3, 3, 32, 32, 3, 5, 0, 0, 2}, 4);
    add({"hch 1x1", false, "Fb", 1, 1, 64, 32, 4, 7}, 2);
    add({"hch 3x3", false, "Fb", 3, 3, 32, 33, 4, 6, 3, 0}, 2);
    add({"hch 5x5 top pad 3", false, "Fb", 5, 5, 20, 32, 3, 5, 3, 0}, 2);
    add({"hch batch 2", false, "Fb", 3, 3, 32, 32, 3, 5, 0, 0, 2}, 2);
    std::uint32_t seed = 4500;
    for (const Graph16Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(matches(c, seed++));
    }
}

// The same packed weights under a fused Relu (the two-pass record whose negative side converts to the zero
// point), and through the earlier generation's form, which converts with one-word blocks and takes no controls.
TEST_F(Conv16E2E, LowBitWeightsUnderAFusedReluAndInTheEarlierGeneration) {
    std::vector<Graph16Case> cases;
    auto relu = [&cases](Graph16Case c, unsigned bits) {
        c.weight_bits = bits;
        c.relu = true;
        cases.push_back(c);
    };
    auto earlier = [&cases](Graph16Case c) {
        c.weight_bits = 4;
        c.earlier = true;
        c.two_block = false;
        cases.push_back(c);
    };
    relu({"hnh 1x1 Relu", false, "Xpb", 1, 1, 64, 64, 5, 9}, 4);
    relu({"hnh 3x3 Relu", false, "Xpb", 3, 3, 32, 33, 4, 7, 3, 0}, 4);
    relu({"hnh 5x5 Relu, top pad 3", false, "Xwb", 5, 5, 32, 32, 4, 6, 3, 0}, 4);
    relu({"hnh 7x7 Relu, unaligned body", false, "Xpb", 7, 7, 32, 16, 3, 5, 3, 2}, 4);
    relu({"hnh 3x3 Relu, batch 2", false, "Xsb", 3, 3, 32, 32, 3, 5, 0, 0, 2}, 4);
    relu({"hch 1x1 Relu", false, "Fb", 1, 1, 64, 32, 4, 7}, 2);
    relu({"hch 3x3 Relu", false, "Fb", 3, 3, 32, 33, 4, 6, 3, 0}, 2);
    relu({"hch 5x5 Relu, batch 2", false, "Fb", 5, 5, 20, 32, 3, 5, 3, 0, 2}, 2);
    earlier({"earlier hnh 1x1", false, "Xpb", 1, 1, 64, 64, 5, 9});
    earlier({"earlier hnh 1x1 unaligned", false, "Xwb", 1, 1, 32, 33, 4, 7, 3, 1});
    earlier({"earlier hnh 3x3", false, "Xpb", 3, 3, 32, 33, 4, 7, 3, 0});
    earlier({"earlier hnh 3x3 aligned, shuffled", false, "Xsb", 3, 3, 64, 32, 4, 6});
    earlier({"earlier hnh 3x3, 20-channel chunk", false, "Xpb", 3, 3, 20, 32, 4, 6, 3, 0});
    earlier({"earlier hnh 5x5 top pad 3 (5x5 kernel)", false, "Xpb", 5, 5, 32, 32, 4, 6, 3, 0});
    earlier({"earlier hnh 7x7 top pad 0 (NxN kernel)", false, "Xwb", 7, 7, 32, 16, 3, 5, 0, 0});
    earlier({"earlier hnh 7x7 top pad 3 (unaligned body)", false, "Xpb", 7, 7, 32, 16, 3, 5, 3, 2});
    earlier({"earlier hnh batch 2", false, "Xpb", 3, 3, 32, 32, 3, 5, 0, 0, 2});
    std::uint32_t seed = 4600;
    for (const Graph16Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(matches(c, seed++));
    }
}

// The dilated convolution of 16-bit activations with its weights from the dilated weight preparation (8-bit and
// 16-bit codes, 4-bit ones then packed into input pairs), moved into TCM and rearranged, in its three forms: the
// model's convolution of the filter spread over its dilated extent.
TEST_F(Conv16E2E, DilatedConvolutionFromTheGraphsOwnWeights) {
    std::vector<Graph16Case> cases;
    auto add = [&cases](Graph16Case c, std::uint32_t dh, std::uint32_t dw, unsigned form, unsigned bits = 8) {
        c.dil_h = dh;
        c.dil_w = dw;
        c.dil_form = form;
        c.weight_bits = bits;
        c.two_block = form == 73; // the earlier generation converts with one word a channel
        cases.push_back(c);
    };
    add({"hbh v73 (2, 2)", false, "Xwb", 3, 3, 32, 33, 4, 7}, 2, 2, 73);
    add({"hbh v73 (1, 3), top pad 3", false, "Xwb", 3, 3, 64, 32, 4, 6, 3, 1}, 1, 3, 73);
    add({"hbh v73 (4, 1), batch 2", false, "Xwb", 2, 3, 32, 32, 3, 5, 0, 0, 2}, 4, 1, 73);
    add({"hhh v73 (2, 2)", true, "Xwb", 3, 3, 32, 48, 4, 6}, 2, 2, 73);
    add({"hhh v73 (4, 1), batch 2", true, "Xwb", 2, 3, 32, 32, 3, 5, 0, 0, 2}, 4, 1, 73);
    add({"hnh v73 (1, 3)", false, "Xwb", 3, 3, 32, 32, 4, 6}, 1, 3, 73, 4);
    add({"hnh v73 (2, 2), batch 2", false, "Xwb", 3, 3, 64, 33, 3, 5, 0, 0, 2}, 2, 2, 73, 4);
    add({"hnh v68 (2, 2)", false, "Xwb", 3, 3, 64, 32, 4, 6}, 2, 2, 68, 4);
    add({"hbh v68 (4, 1)", false, "Xwb", 2, 3, 32, 32, 3, 5}, 4, 1, 68);
    add({"hbh earlier (2, 2), batch 2", false, "Xwb", 3, 3, 32, 32, 3, 5, 0, 0, 2}, 2, 2, 0);
    std::uint32_t seed = 4700;
    for (const Graph16Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(matches(c, seed++));
    }
}

// ConvLayer_SpaceToDepth_stride2 then ConvLayer_s2.opt for 16-bit activations: the direct valid stride-2
// convolution of the caller's input.
TEST_F(Conv16E2E, SpaceToDepthThenStrideTwoIsTheStrideTwoConvolution) {
    std::vector<Graph16Case> cases;
    auto add = [&cases](Graph16Case c) {
        c.stride = 2;
        cases.push_back(c);
    };
    add({"hbh 1x1", false, "Xpb", 1, 1, 32, 32, 4, 7});
    add({"hbh 1x3 pad 3", false, "Xpb", 1, 3, 32, 32, 4, 7, 3, 3});
    add({"hbh 3x1", false, "Xwb", 3, 1, 40, 32, 4, 6});
    add({"hbh 2x2 even width", false, "Xpb", 2, 2, 32, 64, 4, 6});
    add({"hbh 3x3 odd width pad 3", false, "Xpb", 3, 3, 64, 33, 4, 7, 3, 3});
    add({"hbh 5x5", false, "Xwb", 5, 5, 32, 32, 3, 5, 3, 0});
    add({"hbh 7x7", false, "Xpb", 7, 7, 16, 32, 3, 5});
    add({"hhh 3x3", true, "Xpb", 3, 3, 32, 48, 4, 6, 3, 3});
    add({"hhh 1x3", true, "Xwb", 1, 3, 32, 16, 4, 6});
    // The tiled space-to-depth with its switch at 0 behaves as the plain one.
    auto tiled = [&add](Graph16Case c) {
        c.wtile = true;
        add(c);
    };
    tiled({"hbh 3x3, tiled space-to-depth", false, "Xpb", 3, 3, 32, 33, 4, 7, 3, 3});
    tiled({"hhh 3x3, tiled space-to-depth", true, "Xwb", 3, 3, 32, 16, 4, 6});
    std::uint32_t seed = 4300;
    for (const Graph16Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(matches(c, seed++));
    }
}

// The valid region anywhere in its storage (blocks of 8 rows, 4 columns and 32 channels): the codes of the
// unpadded input at row and column pads 0, 1, block - 1, block and block + 1, (9, 9) and a depth block, in both
// generations, batch 2 through the execute entry, and the stride-2 convolution over a padded space-to-depth image.
TEST_F(Conv16E2E, StoredPaddingIsDataNotConvolutionPadding) {
    struct Pad {
        std::uint32_t top, left, depth;
    };
    const Pad pads[] = {{0, 0, 0}, {0, 1, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}, {1, 0, 0},  {7, 0, 0},
                        {8, 0, 0}, {9, 0, 0}, {0, 8, 0}, {0, 9, 0}, {9, 9, 0}, {0, 0, 32}, {9, 9, 32}};
    const Graph16Case forms[] = {
        {"hbh 3x3", false, "Xpb", 3, 3, 32, 33, 4, 7},
        {"hbh 1x1", false, "Xwb", 1, 1, 32, 32, 4, 7},
        {"hbh 5x5", false, "Xwb", 5, 5, 32, 16, 3, 5},
        {"hhh 3x3", true, "Xpb", 3, 3, 32, 16, 4, 6},
        {"hbh flat QuantInt8", false, "Fb", 3, 3, 32, 33, 4, 6},
        {"hbh 3x3 batch 2", false, "Xpb", 3, 3, 32, 32, 3, 5, 0, 0, 2},
    };
    std::vector<Graph16Case> cases;
    for (const Graph16Case &f : forms)
        for (const Pad &p : pads) {
            Graph16Case c = f;
            c.top = p.top;
            c.left = p.left;
            c.depth_pad = p.depth;
            cases.push_back(c);
        }
    for (const Pad &p : pads) {
        Graph16Case c{"earlier hnh 3x3", false, "Xpb", 3, 3, 32, 32, 4, 6, p.top, p.left};
        c.depth_pad = p.depth;
        c.weight_bits = 4;
        c.earlier = true;
        c.two_block = false;
        cases.push_back(c);
    }
    // The space-to-depth writes whole blocks from its output's valid origin: padding of whole blocks there.
    const Pad blocks[] = {{8, 0, 0}, {0, 4, 0}, {0, 8, 0}, {8, 8, 0}, {16, 12, 0}};
    for (const Pad &p : blocks) {
        Graph16Case s{"hbh 3x3 stride 2, the space-to-depth image padded", false, "Xpb", 3, 3, 32, 33, 4, 5};
        s.stride = 2;
        s.s2d_top = p.top;
        s.s2d_left = p.left;
        cases.push_back(s);
    }
    std::uint32_t seed = 5100;
    for (const Graph16Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << ", pads " << c.top << "," << c.left << "," << c.depth_pad << ", space-to-depth pads "
                     << c.s2d_top << "," << c.s2d_left << "," << c.s2d_depth);
        EXPECT_TRUE(matches(c, seed++));
    }
}

// The dynamic-shape forms of the 16-bit stride-1 convolution, each of its three weight types, with 8-bit and
// 16-bit weights: the output dims the validation sets fill the output, which the convolution then computes as
// the static form does. 16-bit weights hold two columns per output channel, which the output depth counts once.
TEST_F(Conv16E2E, TheDynamicFormComputesItsFullOutput) {
    std::vector<Graph16Case> cases;
    auto add = [&cases](Graph16Case c) {
        c.dynamic = true;
        cases.push_back(c);
    };
    add({"hbh 3x3 packed", false, "Xpb", 3, 3, 32, 33, 4, 7, 3, 0});
    add({"hbh 1x1 shuffled", false, "Xsb", 1, 1, 64, 64, 5, 9});
    add({"hbh 3x3 flat QuantInt8", false, "Fb", 3, 3, 32, 16, 4, 6});
    add({"hbh 3x3 one-block, bit 7 clear", false, "Xsb", 3, 3, 32, 16, 4, 7, 0, 0, 1, false});
    add({"hbh 5x5 packed, batch 2", false, "Xpb", 5, 5, 32, 32, 3, 5, 0, 0, 2});
    add({"hhh 3x3 packed", true, "Xpb", 3, 3, 32, 33, 4, 6, 3, 0});
    add({"hhh 3x3 flat QuantInt8", true, "Fb", 3, 3, 32, 16, 4, 6});
    add({"hhh 5x5 packed, batch 2", true, "Xpb", 5, 5, 16, 32, 3, 5, 3, 0, 2});
    std::uint32_t seed = 4400;
    for (const Graph16Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(matches(c, seed++));
    }
}

} // namespace
