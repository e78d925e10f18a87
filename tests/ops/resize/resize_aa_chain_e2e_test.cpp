// The antialiased half-size resize inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: flat 8-bit codes moved into a TCM crouton, halved with a half-pixel start on
// prepared 8-bit tap weights, moved back to main memory and made flat for the graph's output, once with the
// input's quantization and once requantized. The codes equal the window sum of the weights (4 taps a side
// from 2 o - 1, clamped to the input, truncated over 2^16) code for code, requantized by its words where the
// quantization changes, and lie within one code of the same weights applied in double precision.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "models/resize_model.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/resize_slices.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;

constexpr std::uint32_t kS = 2, kH = 32, kW = 32, kD = 32, kOH = 16, kOW = 16;
constexpr float kScale = 0.25f;
constexpr std::int32_t kOffset = 9;

fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}

class ResizeAntialiasChain : public fx::chain::EngineTest {};

TEST_F(ResizeAntialiasChain, HalfInTcm) {
    support::Rng rng(0xAA2E, support::Rng::test_name_salt());
    const Dims in{1, kH, kW, kD}, out{1, kOH, kOW, kD};
    // Step 2 and start 1/2 on both axes: output o at input 2 o + 1/2.
    const std::int64_t step = std::int64_t{kS} << 32, start = 0x80000000;
    const std::vector<std::uint8_t> hb = fx::resize::aa_bytes(kS, kOH), wb = fx::resize::aa_bytes(kS, kOW);
    const std::vector<fx::TensorArg> consts = {
        words(fx::resize::descriptor_words(kOH, step, start, kH)),
        words(fx::resize::descriptor_words(kOW, step, start, kW)),
        words(fx::resize::pack_bytes(hb)),
        words(fx::resize::pack_bytes(wb)),
    };
    std::vector<std::uint8_t> x(std::size_t(kH) * kW * kD);
    for (auto &v : x)
        v = static_cast<std::uint8_t>(rng.uniform(0, 255));
    for (const std::int32_t out_offset : {kOffset, 30}) {
        SCOPED_TRACE(out_offset);
        const std::vector<Node> nodes = {
            {"ConvLayer.opt.activations_to_vtcm@CB.fB.", fx::TensorArg("CB", in).quant(kScale, kOffset), {Ref::x()}},
            {"ResizeBilinearAA_slice_special@CB*2.fi*4",
             fx::TensorArg("CB", out).quant(kScale, out_offset),
             {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3)}},
            {"ConvLayer.opt.activations_from_vtcm@cB.CB.",
             fx::TensorArg("cB", out).quant(kScale, out_offset),
             {Ref::node(1)}},
            {"ForceFormat_Flat@fB.cB", fx::TensorArg("fB", out).quant(kScale, out_offset), {Ref::node(2)}},
        };
        const std::uint32_t graph =
            restore(fx::chain::dag(fx::TensorArg("fB", in).quant(kScale, kOffset), consts, nodes));
        ASSERT_NE(graph, 0u);
        std::vector<std::uint8_t> xin = x, z(std::size_t(kOH) * kOW * kD, 0xEE);
        kestrel_nn_tensordef ti = fx::tensordef(in, xin), to = fx::tensordef(out, z);
        ASSERT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);

        const fx::resize::Words q = fx::resize::requant_words(1.0f, kOffset, out_offset);
        for (std::uint32_t oh = 0; oh < kOH; ++oh)
            for (std::uint32_t ow = 0; ow < kOW; ++ow)
                for (std::uint32_t d = 0; d < kD; ++d) {
                    std::uint64_t sum = 0;
                    double real = 0;
                    for (std::uint32_t t = 0; t < 2 * kS; ++t)
                        for (std::uint32_t u = 0; u < 2 * kS; ++u) {
                            const auto y =
                                std::uint32_t(std::clamp<std::int64_t>(std::int64_t(kS) * oh - 1 + t, 0, kH - 1));
                            const auto c =
                                std::uint32_t(std::clamp<std::int64_t>(std::int64_t(kS) * ow - 1 + u, 0, kW - 1));
                            const std::uint32_t v = x[(std::size_t(y) * kW + c) * kD + d];
                            sum += std::uint64_t(hb[2 * kS * oh + t]) * wb[2 * kS * ow + u] * v;
                            real += hb[2 * kS * oh + t] / 256.0 * (wb[2 * kS * ow + u] / 256.0) * v;
                        }
                    const auto code = std::uint32_t(std::min<std::uint64_t>(sum >> 16, 255));
                    const std::uint32_t want =
                        q.requant ? fx::resize::requantize(code, q.scale, q.offset, false) : code;
                    const std::uint8_t got = z[(std::size_t(oh) * kOW + ow) * kD + d];
                    ASSERT_EQ(got, want) << oh << "," << ow << "," << d;
                    if (!q.requant) {
                        ASSERT_NEAR(double(got), real, 1.0) << oh << "," << ow << "," << d;
                    }
                }
    }
}

} // namespace
