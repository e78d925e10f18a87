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

#include "nyra/kestrel_nn.h"
#include "quant/quant.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/linearclip_params.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kPoolAlign = 256;
using Dims = std::vector<std::uint32_t>;
namespace clip = fx::clip;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}
std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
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

// A graph: the caller's floats through the operators named, each taking the running tensor and its
// constants, into the caller's float output. Constants are stored with the graph.
struct Step {
    std::string key;
    fx::TensorArg out;
    std::vector<fx::TensorArg> constants;
};

fx::graph::WordStream chain_graph(const Dims &dims, const std::vector<Step> &steps) {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts, work;
    consts.flags = fx::tensor::kClassConst;
    std::vector<std::vector<std::uint32_t>> const_at(steps.size());
    for (std::size_t s = 0; s < steps.size(); ++s)
        for (const fx::TensorArg &c : steps[s].constants) {
            const_at[s].push_back(static_cast<std::uint32_t>(consts.data.size()));
            const std::vector<std::uint8_t> image = c.stored_image();
            consts.data.insert(consts.data.end(), image.begin(), image.end());
            consts.data.resize(round_up(consts.data.size()), 0);
        }
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    const fx::TensorArg io("ff", dims);
    std::vector<std::uint32_t> out_at;
    std::uint32_t at = round_up(4 * count(dims)); // the Input operator's copy first
    for (const Step &s : steps) {
        out_at.push_back(at);
        at += round_up(s.out.stored_bytes());
    }
    work.size = at;
    work.align = kPoolAlign;
    work.flags = fx::tensor::kClassMain;
    // Pool numbers count the pools before them (the TCM pool first).
    spec.pools.pools.push_back(consts);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(io, 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(io, 0, 0));
    std::uint32_t next = 3;
    const std::uint32_t sel0 = next++, out_dims = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(dims)));
    std::vector<std::vector<std::uint32_t>> const_pos(steps.size());
    std::uint64_t const_id = 12;
    for (std::size_t s = 0; s < steps.size(); ++s)
        for (std::size_t k = 0; k < steps[s].constants.size(); ++k) {
            const_pos[s].push_back(next++);
            spec.records.push_back(fx::pickle::const_record(
                const_id++, fx::tensor_record_at(steps[s].constants[k], const_pool, const_at[s][k])));
        }
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpChain op{spec, next};
    std::uint32_t value = op("*Input@ff.s4*3.", {sel0, sel0, sel0}, {fx::tensor_record_at(io, work_pool, 0)});
    for (std::size_t s = 0; s < steps.size(); ++s) {
        std::vector<std::uint32_t> in = {value};
        in.insert(in.end(), const_pos[s].begin(), const_pos[s].end());
        value = op(steps[s].key, in, {fx::tensor_record_at(steps[s].out, work_pool, out_at[s])});
    }
    op("*Output@ff.s4*2.", {value, out_dims, sel0}, {});
    return fx::pickle::pickle(spec);
}

std::vector<float> run(fx::EngineClient &e, std::uint64_t env, const fx::graph::WordStream &stream, const Dims &dims,
                       std::vector<float> x) {
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    EXPECT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    std::vector<float> z(x.size(), -1234.0f);
    if (graph == 0) return z;
    kestrel_nn_tensordef in = fx::tensordef(dims, x.data(), static_cast<std::uint32_t>(4 * x.size()));
    kestrel_nn_tensordef out = fx::tensordef(dims, z.data(), static_cast<std::uint32_t>(4 * z.size()));
    EXPECT_EQ(e.execute(env, graph, &in, 1, &out, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);
    return z;
}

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

class ClipChainE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e.load()) << dlerror();
        ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    }
    void TearDown() override {
        if (env != 0) e.close(env);
    }
    fx::EngineClient e;
    std::uint64_t env = 0;
};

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
        const std::vector<float> z = run(e, env, chain_graph(dims, steps), dims, x);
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
    const std::vector<float> z = run(e, env, chain_graph(dims, steps), dims, x);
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
