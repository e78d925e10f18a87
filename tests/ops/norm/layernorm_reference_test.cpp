// The float reference layer norms against hand-computed values: over a whole batch without parameters
// (epsilon 1e-8, a constant batch giving 0), over depth with per-channel gamma and beta (epsilon 0 on a
// constant position giving NaN), over a batch with per-element parameters, the one-pass 16-bit reference,
// and the one-pass and two-pass forms agreeing on the same data; parameters that cannot cover the input
// are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

TensorArg ff(const Dims &d, std::vector<float> v) {
    return TensorArg("ff", d).data(v);
}

// (x - 2.5) / sqrt(1.25) for 1, 2, 3, 4.
constexpr float kA = 1.34164079f, kB = 0.447213595f;

TEST(LayerNormReference, HandComputedValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        std::string sig;
        std::vector<TensorArg> in;
        TensorArg out;
    };
    const std::vector<Row> rows = {
        // Two batches: 1..4 and a constant batch (0 times 1 / sqrt(1e-8)).
        {"LayerNorm@t*2",
         {ff({2, 1, 2, 2}, {1, 2, 3, 4, 7, 7, 7, 7})},
         ff({2, 1, 2, 2}, {-kA, -kB, kB, kA, 0, 0, 0, 0})},
        // Over depth: position 0 (1, 2, 3) with gamma (1, 2, 3) and beta (0.5, 0, -1); position 1 constant
        // with epsilon 0: NaN.
        {"LayerNormConst@t*5",
         {ff({1, 1, 2, 3}, {1, 2, 3, 4, 4, 4}), ff({1, 1, 1, 3}, {1, 2, 3}), ff({1, 1, 1, 3}, {0.5f, 0, -1}),
          ff({1, 1, 1, 1}, {0})},
         ff({1, 1, 2, 3}, {0.5f - 1.22474487f, 0, -1 + 3 * 1.22474487f, nan, nan, nan})},
        // Over the batch with per-element gamma (1, 2, 3, 4) and beta (0, 0, 0, 1).
        {"LayerNormMult@t*5",
         {ff({1, 1, 2, 2}, {1, 2, 3, 4}), ff({1, 1, 2, 2}, {1, 2, 3, 4}), ff({1, 1, 2, 2}, {0, 0, 0, 1}),
          ff({1, 1, 1, 1}, {0})},
         ff({1, 1, 2, 2}, {-kA, -2 * kB, 3 * kB, 4 * kA + 1})},
        {"LayerNorm@t*4.ff.fi",
         {ff({1, 1, 1, 4}, {1, 2, 3, 4}), ff({1, 1, 1, 4}, {1, 1, 2, 1}), ff({1, 1, 1, 4}, {0, 0, 0, 5}),
          ff({1, 1, 1, 1}, {0}), TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0})},
         ff({1, 1, 1, 4}, {-kA, -kB, 2 * kB, kA + 5})},
    };
    for (const Row &r : rows) {
        OpTester t(r.sig);
        for (const TensorArg &a : r.in)
            t.param(a);
        EXPECT_TRUE(t.output(r.out).tolerance(2e-6).run()) << r.sig;
    }
}

// A quantized output takes the results through its own interface.
TEST(LayerNormReference, QuantizedOperandsGoThroughTheirInterfaces) {
    const TensorArg x = TensorArg("fB", {1, 1, 1, 4}).quant(0.5f, 10).data<std::uint8_t>({12, 14, 16, 18});
    // Reals 1, 2, 3, 4: normalized -1.342, -0.447, 0.447, 1.342, at scale 0.25 and zero point 100.
    const TensorArg y = TensorArg("fB", {1, 1, 1, 4}).quant(0.25f, 100).data<std::uint8_t>({95, 98, 102, 105});
    EXPECT_TRUE(OpTester("LayerNormConst@t*5")
                    .param(x)
                    .param(ff({1, 1, 1, 4}, {1, 1, 1, 1}))
                    .param(ff({1, 1, 1, 4}, {0, 0, 0, 0}))
                    .param(ff({1, 1, 1, 1}, {0}))
                    .output(y)
                    .run());
}

// One pass (Welford, division) and two passes (multiplication by the reciprocal) up to rounding.
TEST(LayerNormReference, OnePassAndTwoPassAgree) {
    support::Rng rng(0x1B01, support::Rng::test_name_salt());
    const Dims d = {2, 3, 5, 37};
    std::vector<float> x(2 * 3 * 5 * 37), g(37), b(37);
    std::uniform_real_distribution<float> u(-4, 4);
    for (auto &v : x)
        v = u(rng) + 10;
    for (std::size_t i = 0; i < 37; ++i) {
        g[i] = u(rng);
        b[i] = u(rng);
    }
    // The two-pass result as the expected value of the one-pass form.
    std::vector<float> want(x.size());
    for (std::size_t p = 0; p < x.size() / 37; ++p) {
        double mean = 0, var = 0;
        for (std::size_t c = 0; c < 37; ++c)
            mean += x[p * 37 + c];
        mean /= 37;
        for (std::size_t c = 0; c < 37; ++c)
            var += (x[p * 37 + c] - mean) * (x[p * 37 + c] - mean);
        var /= 37;
        for (std::size_t c = 0; c < 37; ++c)
            want[p * 37 + c] = float(g[c] * (x[p * 37 + c] - mean) / std::sqrt(var + 1e-3) + b[c]);
    }
    for (const std::string sig : {"LayerNormConst@t*5", "LayerNorm@t*4.ff.fi"}) {
        OpTester t(sig);
        t.param(ff(d, x)).param(ff({1, 1, 1, 37}, g)).param(ff({1, 1, 1, 37}, b)).param(ff({1, 1, 1, 1}, {1e-3f}));
        if (sig == "LayerNorm@t*4.ff.fi") t.param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}));
        EXPECT_TRUE(t.output(ff(d, want)).tolerance(2e-4).run()) << sig;
    }
}

// Gamma shorter than the depth, or an output smaller than the input: refused, nothing read past them.
TEST(LayerNormReference, ParametersThatDoNotCoverAreRefused) {
    const TensorArg x = ff({1, 1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
    struct Row {
        std::string sig;
        TensorArg gamma, out;
    };
    const Row rows[] = {{"LayerNormConst@t*5", ff({1, 1, 1, 3}, {1, 1, 1}), TensorArg("ff", {1, 1, 2, 4})},
                        {"LayerNormMult@t*5", ff({1, 1, 1, 4}, {1, 1, 1, 1}), TensorArg("ff", {1, 1, 2, 4})},
                        {"LayerNormConst@t*5", ff({1, 1, 1, 4}, {1, 1, 1, 1}), TensorArg("ff", {1, 1, 1, 4})}};
    for (const Row &r : rows) {
        support::LogCapture log;
        EXPECT_TRUE(OpTester(r.sig)
                        .param(x)
                        .param(r.gamma)
                        .param(r.gamma)
                        .param(ff({1, 1, 1, 1}, {0.1f}))
                        .output(r.out)
                        .expect_status(-1)
                        .run())
            << r.sig;
        EXPECT_NE(log.all().find("do not cover"), std::string::npos) << log.all();
    }
}

} // namespace
