// Attention heads of prepared models whose softmax applies the mask, seen only through the engine library's
// exported kestrel_nn_* functions: the caller's scores and raw mask (0 where a channel is valid) quantized
// and moved into the crouton layout in TCM, the mask translated into a validity mask and processed into
// chunk-range lists, the masked softmax of 8-bit codes (with its scratch output) and of 16-bit codes (run by
// a slice dispatcher as one and as two slices), and the probabilities dequantized. Each output matches the
// scalar model of the integer arithmetic with the mask code for code, and lies within the fixed point's
// error of a double softmax of the valid channels and of the reference operator on the raw mask.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/softmax_model.h"
#include "nyra/kestrel_nn.h"
#include "quant/quant.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
namespace sm = fx::softmax;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

TensorArg scalar(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// Attention-like scores: a few large values over a spread of small ones.
std::vector<float> scores(std::uint32_t n, std::uint32_t depth) {
    std::vector<float> x(n);
    for (std::uint32_t i = 0; i < n; ++i)
        x[i] = -3.1f + 0.0411f * static_cast<float>((i * 53 + i / depth * 7) % 151) +
               ((i % depth) % 17 == 3 ? 2.5f : 0.0f);
    return x;
}

// Raw masks: causal (channel c of position p valid for c <= p mod depth) or with every fifth position fully
// masked and the others valid at random; -1 where masked.
std::vector<float> raw_mask(const Dims &d, bool causal) {
    std::vector<float> m(count(d));
    for (std::uint32_t i = 0; i < m.size(); ++i) {
        const std::uint32_t p = i / d[3], c = i % d[3];
        const bool valid = causal ? c <= p % d[3] : p % 5 != 0 && (i * 2654435761u) % 7 < 4;
        m[i] = valid ? 0.0f : -1.0f;
    }
    return m;
}

class MaskedSoftmaxChainE2E : public fx::chain::EngineTest {
protected:
    // The graph run once on (x, mask); the output has x's dims.
    std::vector<float> run(const fx::graph::WordStream &stream, const Dims &d, const std::vector<float> &x,
                           const std::vector<float> &mask, bool self_slicing) {
        const optionpair slicing{"op_self_slice_enable", "1"};
        const std::uint32_t graph = restore(stream, self_slicing ? &slicing : nullptr, self_slicing ? 1u : 0u);
        std::vector<float> z(count(d), -1234.0f);
        if (graph == 0) return z;
        std::vector<float> in0 = x, in1 = mask;
        kestrel_nn_tensordef ti[2] = {fx::tensordef(d, in0), fx::tensordef(d, in1)};
        kestrel_nn_tensordef to = fx::tensordef(d, z);
        EXPECT_EQ(e.execute(env, graph, ti, 2, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        return z;
    }
    // The reference operator on the quantized scores (as the masked form reads them) and the raw mask.
    std::vector<float> reference(const Dims &d, const std::string &quantize, const TensorArg &q,
                                 const std::vector<float> &x, const std::vector<float> &mask, float beta) {
        const std::vector<Node> nodes = {
            {quantize, q, {Ref::input(0)}},
            {"MaskedSoftmax_ref@t*4", TensorArg("ff", d), {Ref::node(0), Ref::input(1), Ref::constant(0)}},
        };
        return run(fx::chain::dag({TensorArg("ff", d), TensorArg("ff", d)}, {scalar(beta)}, nodes), d, x, mask, false);
    }
    // Each output against the model of its codes with the mask (code for code), a double softmax of the
    // valid channels and the reference's probabilities (within tol).
    void check(const Dims &d, const std::vector<float> &z, const std::vector<float> &ref,
               const std::vector<std::uint32_t> &q, const std::vector<float> &mask, float in_scale,
               std::int32_t in_offset, float out_scale, float beta, bool wide, double tol) {
        const std::uint32_t D = d[3];
        const sm::Folded f = sm::fold(beta, in_scale, out_scale, wide);
        for (std::uint32_t p = 0; p * D < z.size(); ++p) {
            const std::vector<std::uint32_t> row(q.begin() + p * D, q.begin() + (p + 1) * D);
            std::vector<bool> valid(D);
            std::vector<double> real;
            for (std::uint32_t c = 0; c < D; ++c) {
                valid[c] = mask[p * D + c] == 0.0f;
                if (valid[c]) real.push_back(double(in_scale) * (double(row[c]) - in_offset));
            }
            const std::vector<std::uint32_t> want = sm::crouton_codes(row, f, wide, valid);
            const std::vector<double> y = sm::exact(real, beta);
            for (std::uint32_t c = 0, j = 0; c < D; ++c) {
                const float v = z[p * D + c];
                ASSERT_EQ(static_cast<std::uint32_t>(std::nearbyint(v / out_scale)), want[c])
                    << "position " << p << " channel " << c;
                ASSERT_NEAR(v, valid[c] ? y[j++] : 0.0, tol) << "position " << p << " channel " << c;
                ASSERT_NEAR(v, ref[p * D + c], tol) << "position " << p << " channel " << c;
            }
        }
    }
};

TEST_F(MaskedSoftmaxChainE2E, EightBitMaskedProbabilities) {
    const float in_scale = 8.0f / 255, out_scale = 1.0f / 256, beta = 1.0f, mask_scale = 1.0f / 64;
    const std::int32_t in_offset = 128, mask_offset = 128;
    for (const Dims &d : {Dims{1, 9, 13, 100}, Dims{1, 12, 7, 40}, Dims{2, 3, 5, 32}})
        for (const bool causal : {true, false}) {
            SCOPED_TRACE(std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" + std::to_string(d[3]) +
                         (causal ? " causal" : " random"));
            const Dims ld = {d[0], d[1], (d[2] + 7) / 8 * 8, 32};
            const std::vector<Node> nodes = {
                {"Quantize@fB.ff", TensorArg("fB", d).quant(in_scale, in_offset), {Ref::input(0)}},
                {"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(in_scale, in_offset), {Ref::node(0)}},
                {"ConvLayer.opt.activations_to_vtcm@CB.cB.",
                 TensorArg("CB", d).quant(in_scale, in_offset),
                 {Ref::node(1)}},
                {"Quantize@fB.ff", TensorArg("fB", d).quant(mask_scale, mask_offset), {Ref::input(1)}},
                {"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(mask_scale, mask_offset), {Ref::node(3)}},
                {"ConvLayer.opt.activations_to_vtcm@CB.cB.",
                 TensorArg("CB", d).quant(mask_scale, mask_offset),
                 {Ref::node(4)}},
                {"MaskTranslate_zero_valid@CB*2", TensorArg("CB", d), {Ref::node(5)}},
                {"MaskProcess@CH.CB", TensorArg("CH", ld), {Ref::node(6)}},
                {"MaskedSoftmax_Crouton_Scratch@CB.Fi.CB*2.CH.t",
                 TensorArg("CB", d).quant(out_scale, 0),
                 {Ref::node(2), Ref::node(6), Ref::node(7), Ref::constant(0)},
                 false,
                 1,
                 {TensorArg("Fi", {1, 1, 1, 128 * ((d[3] + 31) / 32)})}},
                {"ConvLayer.opt.activations_from_vtcm@cB.CB.", TensorArg("cB", d).quant(out_scale, 0), {Ref::node(8)}},
                {"Dequantize@ff.cB", TensorArg("ff", d), {Ref::node(9)}},
            };
            const std::uint32_t n = count(d);
            const std::vector<float> x = scores(n, d[3]), mask = raw_mask(d, causal);
            const std::vector<float> z =
                run(fx::chain::dag({TensorArg("ff", d), TensorArg("ff", d)}, {scalar(beta)}, nodes), d, x, mask, false);
            const std::vector<float> ref =
                reference(d, "Quantize@fB.ff", TensorArg("fB", d).quant(in_scale, in_offset), x, mask, beta);
            std::vector<std::uint8_t> q8(n);
            kxn::ref::quantize_sf_to_u8(q8.data(), 1.0f / in_scale, in_offset, x.data(), n);
            check(d, z, ref, std::vector<std::uint32_t>(q8.begin(), q8.end()), mask, in_scale, in_offset, out_scale,
                  beta, false, 2.5 / 256);
        }
}

// h = 12: slice 0 takes rows 0-5 and 8-11 of the row groups, slice 1 rows 6-7; one slice and two give the
// model's codes alike.
TEST_F(MaskedSoftmaxChainE2E, SixteenBitMaskedInTwoSlices) {
    const float in_scale = 16.0f / 65535, out_scale = 1.0f / 65536, beta = 0.8f, mask_scale = 1.0f / 256;
    const std::int32_t in_offset = 30000, mask_offset = 30000;
    for (const std::uint32_t slices : {1u, 2u})
        for (const bool causal : {true, false}) {
            const Dims d = {1, 12, 7, 40};
            SCOPED_TRACE(std::to_string(slices) + " slices" + (causal ? " causal" : " random"));
            const Dims ld = {d[0], d[1], (d[2] + 7) / 8 * 8, 32};
            const std::vector<Node> nodes = {
                {"Quantize@fH.ff", TensorArg("fH", d).quant(in_scale, in_offset), {Ref::input(0)}},
                {"qu16_to_crt@cH.fH", TensorArg("cH", d).quant(in_scale, in_offset), {Ref::node(0)}},
                {"ConvLayer.opt.activations_to_vtcm@CH.cH.",
                 TensorArg("CH", d).quant(in_scale, in_offset),
                 {Ref::node(1)}},
                {"Quantize@fH.ff", TensorArg("fH", d).quant(mask_scale, mask_offset), {Ref::input(1)}},
                {"qu16_to_crt@cH.fH", TensorArg("cH", d).quant(mask_scale, mask_offset), {Ref::node(3)}},
                {"ConvLayer.opt.activations_to_vtcm@CH.cH.",
                 TensorArg("CH", d).quant(mask_scale, mask_offset),
                 {Ref::node(4)}},
                {"MaskTranslate_zero_valid@CH*2", TensorArg("CH", d), {Ref::node(5)}},
                {"MaskProcess@CH*2", TensorArg("CH", ld), {Ref::node(6)}},
                {"MaskedSoftmax_Crouton@CH*4.t",
                 TensorArg("CH", d).quant(out_scale, 0),
                 {Ref::node(2), Ref::node(6), Ref::node(7), Ref::constant(0)},
                 false,
                 slices},
                {"ConvLayer.opt.activations_from_vtcm@cH.CH.", TensorArg("cH", d).quant(out_scale, 0), {Ref::node(8)}},
                {"Dequantize@ff.cH", TensorArg("ff", d), {Ref::node(9)}},
            };
            const std::uint32_t n = count(d);
            // Scores on the input's grid, so that each one's code is known.
            std::vector<std::uint32_t> q(n);
            std::vector<float> x(n);
            const std::vector<float> s = scores(n, d[3]);
            for (std::uint32_t i = 0; i < n; ++i) {
                q[i] = static_cast<std::uint32_t>(std::lround(s[i] / in_scale) + in_offset);
                x[i] = in_scale * static_cast<float>(static_cast<std::int32_t>(q[i]) - in_offset);
            }
            const std::vector<float> mask = raw_mask(d, causal);
            const std::vector<float> z =
                run(fx::chain::dag({TensorArg("ff", d), TensorArg("ff", d)}, {scalar(beta)}, nodes), d, x, mask,
                    slices > 1);
            const std::vector<float> ref =
                reference(d, "Quantize@fH.ff", TensorArg("fH", d).quant(in_scale, in_offset), x, mask, beta);
            check(d, z, ref, q, mask, in_scale, in_offset, out_scale, beta, true, 1e-3);
        }
}

} // namespace
