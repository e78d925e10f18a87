// A half-precision residual add and channel scaling through the exported kestrel_nn_* functions: two float
// graph inputs cast to fp16 croutons, moved to TCM, added by the block path (its compiled entry when the layouts
// agree), multiplied by a per-channel constant through the tile walk, moved back and cast to floats,
// restored once and executed three times, against a model of each step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;

// Floats that are exact halves, so that both casts are exact and the half arithmetic decides the result.
float random_half_value(support::Rng &rng) {
    std::uniform_int_distribution<int> mant(0, 1023), ex(-6, 6), sign(0, 1);
    const float v = std::ldexp(1.0f + static_cast<float>(mant(rng)) / 1024.0f, ex(rng));
    return sign(rng) ? -v : v;
}
// The nearest value of the half grid (11 significant bits, steps of 2^-24 below 2^-14), ties to even.
float round_to_half(double v) {
    if (v == 0) return static_cast<float>(v);
    int e = 0;
    std::frexp(v, &e);
    const double step = std::max(std::ldexp(1.0, e - 11), std::ldexp(1.0, -24));
    const double q = v / step;
    double r = std::floor(q);
    const double frac = q - r;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
    return static_cast<float>(r * step);
}

// The engine's log lines, through the library's own callback.
std::vector<std::string> g_lines;
void collect(int /*level*/, const char *format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    g_lines.emplace_back(text);
}

class Fp16BinaryE2E : public fx::chain::EngineTest {};

TEST_F(Fp16BinaryE2E, ResidualAddThenChannelScale) {
    support::Rng rng(0xF1AD, support::Rng::test_name_salt());
    const std::vector<std::uint32_t> d{1, 16, 8, 64};
    const std::size_t n = 16 * 8 * 64;
    std::vector<float> x(n), y(n), scale(64);
    for (auto &v : x)
        v = random_half_value(rng);
    for (auto &v : y)
        v = random_half_value(rng);
    for (auto &v : scale)
        v = random_half_value(rng);
    std::vector<std::uint16_t> scale_codes(64);
    for (std::size_t c = 0; c < 64; ++c) {
        // The half code of an exact half value.
        const float s = scale[c];
        int e = 0;
        const float m = std::frexp(std::fabs(s), &e); // [0.5, 1)
        const unsigned mant = static_cast<unsigned>(std::ldexp(m, 11)) - 1024;
        scale_codes[c] = static_cast<std::uint16_t>((s < 0 ? 0x8000 : 0) | ((e - 1 + 15) << 10) | mant);
    }
    std::vector<float> want(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float sum = round_to_half(static_cast<double>(static_cast<float>(double(x[i]) + double(y[i]))));
        want[i] = round_to_half(static_cast<double>(static_cast<float>(double(sum) * double(scale[i % 64]))));
    }

    for (bool padded : {false, true}) {
        SCOPED_TRACE(padded ? "second operand padded differently" : "same layouts");
        const std::vector<TensorArg> constants = {
            TensorArg("fe", {1, 1, 1, 64}).data<std::uint16_t>(scale_codes),
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}),
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}),
        };
        TensorArg second("ce", d), second_tcm("Ce", d);
        if (padded) {
            second.pad_before({0, 0, 1, 0});
            second_tcm.pad_before({0, 0, 1, 0});
        }
        const std::vector<Node> nodes = {
            {"Cast_fp32_to_fp16_crouton@ce.ff", TensorArg("ce", d), {Ref::x()}},
            {"Cast_fp32_to_fp16_crouton@ce.ff", second, {Ref::input(1)}},
            {"ConvLayer.opt.activations_to_vtcm@Ce.ce.", TensorArg("Ce", d), {Ref::node(0)}},
            {"ConvLayer.opt.activations_to_vtcm@Ce.ce.", second_tcm, {Ref::node(1)}},
            {"Add.fp16.tcm_no_bc@Ce*3.fi", TensorArg("Ce", d), {Ref::node(2), Ref::node(3), Ref::constant(1)}},
            {"Mul.fp16@Ce*2.fe.fi", TensorArg("Ce", d), {Ref::node(4), Ref::constant(0), Ref::constant(2)}},
            {"ConvLayer.opt.activations_from_vtcm@ce.Ce.", TensorArg("ce", d), {Ref::node(5)}},
            {"Cast_fp16_to_fp32@ff.ce", TensorArg("ff", d), {Ref::node(6)}},
        };
        const std::uint32_t graph = restore(fx::chain::dag({TensorArg("ff", d), TensorArg("ff", d)}, constants, nodes));
        ASSERT_NE(graph, 0u);
        using SetCallback = int (*)(kestrel_nn_log_callback_t);
        using SetLevel = int (*)(std::uint64_t, std::int32_t);
        const auto set_callback = reinterpret_cast<SetCallback>(dlsym(e.lib, "kestrel_nn_set_log_callback"));
        const auto set_level = reinterpret_cast<SetLevel>(dlsym(e.lib, "kestrel_nn_set_log_level"));
        ASSERT_TRUE(set_callback != nullptr && set_level != nullptr);
        ASSERT_EQ(set_level(env, 2), 0);
        g_lines.clear();
        set_callback(&collect);
        for (int run = 0; run < 3; ++run) {
            std::vector<float> in0 = x, in1 = y, out(n, -1234.0f);
            kestrel_nn_tensordef ti[2] = {fx::tensordef(d, in0), fx::tensordef(d, in1)};
            kestrel_nn_tensordef to = fx::tensordef(d, out);
            ASSERT_EQ(e.execute(env, graph, ti, 2, &to, 1), 0);
            std::size_t bad = 0, first = n;
            for (std::size_t i = 0; i < n; ++i)
                if (std::memcmp(&out[i], &want[i], 4) != 0 && bad++ == 0) first = i;
            EXPECT_EQ(bad, 0u) << "run " << run << ": first at " << first << " found " << out[first] << " expected "
                               << want[first] << " (x " << x[first] << ", y " << y[first] << ")";
        }
        const std::string line = "fp16_add:133:WARNING:fp16_no_broadcast falling back to tile impl!\n";
        set_callback(nullptr);
        EXPECT_EQ(std::count(g_lines.begin(), g_lines.end(), line), padded ? 3 : 0);
        EXPECT_EQ(e.del(env, graph), 0);
    }
}

} // namespace
