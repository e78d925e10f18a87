// The clipping activations between layers of a prepared 8-bit model, seen only through the engine
// library's exported kestrel_nn_* functions. One graph quantizes the caller's floats, moves them into the
// crouton layout, clips them to [0, 6] with a change of scale, applies a sigmoid table and a ReluMinMax of
// equal quantizations (the code-domain clamp) and dequantizes; another quantizes to 16 bits and clips
// them into 8-bit codes on the flat layout. Each output matches a float model within one output step
// per operator and, code for code, a scalar model of the integer arithmetic.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "models/linearclip_params.h"
#include "nyra/kestrel_nn.h"
#include "quant/quant.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
namespace clip = fx::clip;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

const clip::Quant kIn8{8.0f / 255, 128}, kClip{6.0f / 255, 0}, kSig{1.0f / 256, 0};
const clip::Quant kIn16{8.0f / 65535, 32768};
constexpr float kLower = 0.55f, kUpper = 0.95f;

// The table's natural order: the sigmoid of each clipped code in the output quantization.
std::vector<std::uint8_t> sigmoid_natural() {
    std::vector<std::uint8_t> n(256);
    for (int c = 0; c < 256; ++c) {
        const double y = 1.0 / (1.0 + std::exp(-double(kClip.scale) * c));
        n[c] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(y * 256), 0.0, 255.0));
    }
    return n;
}
std::vector<std::uint8_t> permuted(const std::vector<std::uint8_t> &natural) {
    std::vector<std::uint8_t> t(256);
    for (unsigned k = 0; k < 256; ++k)
        t[k] = natural[(k & 0x80u) | (k & 1u) << 6 | ((k >> 1) & 0x3Fu)];
    return t;
}

using fx::chain::Step;

fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}
fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
// The code an output value stands for (dequantization is within a fraction of a step of it).
std::uint32_t code_of(float v, clip::Quant q) {
    return static_cast<std::uint32_t>(std::nearbyint(v / q.scale) + q.offset);
}
std::vector<float> inputs(std::uint32_t n) {
    std::vector<float> x(n);
    for (std::uint32_t i = 0; i < n; ++i)
        x[i] = -4.2f + 0.0377f * static_cast<float>((i * 37) % 241);
    return x;
}

using ClipChainE2E = fx::chain::EngineTest;

TEST_F(ClipChainE2E, CroutonClipSigmoidClampChain) {
    for (const Dims &dims : {Dims{1, 16, 16, 32}, Dims{1, 13, 11, 40}}) {
        SCOPED_TRACE(std::to_string(dims[1]) + "x" + std::to_string(dims[2]) + "x" + std::to_string(dims[3]));
        const clip::Spec cs{clip::Widths::u8_u8, kIn8, kClip, 0.0f, 6.0f};
        const std::vector<std::int32_t> w = clip::params(cs);
        const auto natural = sigmoid_natural();
        const std::vector<Step> steps = {
            {"Quantize@fB.ff", fx::TensorArg("fB", dims).quant(kIn8.scale, kIn8.offset), {}},
            {"qu8_to_crt@cB.fB", fx::TensorArg("cB", dims).quant(kIn8.scale, kIn8.offset), {}},
            {"linearclip@cB*2.fi", fx::TensorArg("cB", dims).quant(kClip.scale, kClip.offset), {words(w)}},
            {"TableLookup_aligned@cB*2.fB",
             fx::TensorArg("cB", dims).quant(kSig.scale, kSig.offset),
             {fx::TensorArg("fB", {1, 1, 1, 256}).data(permuted(natural))}},
            {"ReluMinMax@cB*2.t*2",
             fx::TensorArg("cB", dims).quant(kSig.scale, kSig.offset),
             {scalar(kLower), scalar(kUpper)}},
            {"Dequantize@ff.cB", fx::TensorArg("ff", dims), {}},
        };
        const std::uint32_t n = count(dims);
        const std::vector<float> x = inputs(n);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
        std::vector<std::uint8_t> q(n);
        kxn::ref::quantize_sf_to_u8(q.data(), 1.0f / kIn8.scale, kIn8.offset, x.data(), n);
        const std::uint32_t lowc = static_cast<std::uint32_t>(std::nearbyint(kLower / kSig.scale));
        const std::uint32_t highc = static_cast<std::uint32_t>(std::nearbyint(kUpper / kSig.scale));
        const float tolerance = kIn8.scale + kClip.scale + 2 * kSig.scale;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t c1 = clip::model(clip::Widths::u8_u8, w, q[i], true);
            const std::uint32_t c2 = std::min(std::max<std::uint32_t>(natural[c1], lowc), highc);
            ASSERT_EQ(code_of(z[i], kSig), c2)
                << "element " << i << ": input " << x[i] << ", codes " << int(q[i]) << " -> " << c1;
            const double top = double(kIn8.scale) * (255 - kIn8.offset); // where the quantizer saturates
            const double clipped = std::clamp(std::min(double(x[i]), top), 0.0, 6.0);
            const double y = std::clamp(1.0 / (1.0 + std::exp(-clipped)), double(kLower), double(kUpper));
            EXPECT_NEAR(z[i], y, tolerance) << "element " << i << ": input " << x[i];
        }
    }
}

TEST_F(ClipChainE2E, FlatSixteenToEightClip) {
    const Dims dims = {1, 7, 9, 33};
    const clip::Spec cs{clip::Widths::u16_u8, kIn16, kClip, 0.0f, 6.0f};
    const std::vector<std::int32_t> w = clip::params(cs);
    const std::vector<Step> steps = {
        {"Quantize@fH.ff", fx::TensorArg("fH", dims).quant(kIn16.scale, kIn16.offset), {}},
        {"linearclip@fB.fH.fi", fx::TensorArg("fB", dims).quant(kClip.scale, kClip.offset), {words(w)}},
        {"Dequantize@ff.fB", fx::TensorArg("ff", dims), {}},
    };
    const std::uint32_t n = count(dims);
    const std::vector<float> x = inputs(n);
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
    std::vector<std::uint16_t> q(n);
    kxn::ref::quantize_sf_to_u16(q.data(), 1.0f / kIn16.scale, kIn16.offset, x.data(), n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = clip::model(clip::Widths::u16_u8, w, q[i], true);
        ASSERT_EQ(code_of(z[i], kClip), c) << "element " << i << ": input " << x[i] << ", code " << q[i];
        // The quantizer saturates at its top code first.
        const double top = double(kIn16.scale) * (65535 - kIn16.offset);
        EXPECT_NEAR(z[i], std::clamp(std::min(double(x[i]), top), 0.0, 6.0), kIn16.scale + kClip.scale)
            << "element " << i;
    }
}

} // namespace
