// The crouton maximum, the fp16 means and maxima, and the running sums inside whole graphs, seen only through
// the engine library's exported kestrel_nn_* functions. Inputs are chosen so that every value the graph
// carries is exact (codes on the input grid, small integers in fp16), so the outputs equal the meaning of
// each chain computed here: maxima of the values, running sums, and means rounded once to fp16.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/reduce_model.h"
#include "support/chain_graph.h"
#include "support/reduce_descriptor.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Ref = fx::chain::Ref;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}
std::uint32_t at(const Dims &d, std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t c) {
    return ((b * d[1] + h) * d[2] + w) * d[3] + c;
}
fx::TensorArg ints(std::vector<std::int32_t> v) {
    const auto n = static_cast<std::uint32_t>(v.size());
    return fx::TensorArg("fi", {1, 1, 1, n}).data(v);
}
fx::TensorArg flag(bool set) {
    return fx::TensorArg("fB", {1, 1, 1, 1}).data<std::uint8_t>({set ? std::uint8_t(1) : std::uint8_t(0)}).quant(1, 0);
}

using ReduceCodesChainE2E = fx::chain::EngineTest;

TEST_F(ReduceCodesChainE2E, QuantizedCroutonMaximumOverWidth) {
    constexpr float kScale = 1.0f / 8;
    constexpr std::int32_t kOff = 100;
    const Dims dims = {2, 9, 13, 40}, od = {2, 9, 1, 40};
    const std::vector<fx::chain::Step> steps = {
        {"Quantize@fB.ff", fx::TensorArg("fB", dims).quant(kScale, kOff), {}},
        {"qu8_to_crt@cB.fB", fx::TensorArg("cB", dims).quant(kScale, kOff), {}},
        {"reduce.Max.crouton.exe@cB*2.fi",
         fx::TensorArg("cB", od).quant(kScale, kOff),
         {ints(fx::make_descriptor(dims, {2}))}},
        {"Dequantize@ff.cB", fx::TensorArg("ff", od), {}},
    };
    std::vector<float> x(count(dims));
    for (std::uint32_t i = 0; i < x.size(); ++i)
        x[i] = float(std::int32_t((i * 73 + i / 11) % 256) - kOff) * kScale;
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, od, x);
    for (std::uint32_t b = 0; b < dims[0]; ++b)
        for (std::uint32_t h = 0; h < dims[1]; ++h)
            for (std::uint32_t c = 0; c < dims[3]; ++c) {
                float m = -1e30f;
                for (std::uint32_t w = 0; w < dims[2]; ++w)
                    m = std::max(m, x[at(dims, b, h, w, c)]);
                ASSERT_EQ(z[at(od, b, h, 0, c)], m) << b << " " << h << " " << c;
            }
}

TEST_F(ReduceCodesChainE2E, QuantizedRunningSumAlongWidth) {
    // Equal scales and offset 0: the codes' running sums, clamped at 255 from where they pass it.
    const Dims dims = {1, 3, 11, 33};
    const std::vector<fx::chain::Step> steps = {
        {"Quantize@fB.ff", fx::TensorArg("fB", dims).quant(1, 0), {}},
        {"qu8_to_crt@cB.fB", fx::TensorArg("cB", dims).quant(1, 0), {}},
        {"CumSum@cB*2.fi.fB*2", fx::TensorArg("cB", dims).quant(1, 0), {ints({2}), flag(false), flag(false)}},
        {"Dequantize@ff.cB", fx::TensorArg("ff", dims), {}},
    };
    std::vector<float> x(count(dims));
    for (std::uint32_t i = 0; i < x.size(); ++i)
        x[i] = float((i * 7) % 40);
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
    for (std::uint32_t h = 0; h < dims[1]; ++h)
        for (std::uint32_t c = 0; c < dims[3]; ++c) {
            float run = 0;
            for (std::uint32_t w = 0; w < dims[2]; ++w) {
                run = std::min(run + x[at(dims, 0, h, w, c)], 255.0f);
                ASSERT_EQ(z[at(dims, 0, h, w, c)], run) << h << " " << w << " " << c;
            }
        }
}

TEST_F(ReduceCodesChainE2E, QuantizedCodeSumsIntoInt32Output) {
    // The stored codes themselves are summed (their offset is not taken off), over height and width and over
    // depth, into the graph's Int32 output.
    constexpr float kScale = 1.0f / 4;
    constexpr std::int32_t kOff = 128;
    const Dims dims = {2, 5, 7, 33};
    std::vector<std::uint32_t> codes(count(dims));
    std::vector<float> x(codes.size());
    for (std::uint32_t i = 0; i < x.size(); ++i) {
        codes[i] = (i * 89 + i / 13 * 7) % 256;
        x[i] = float(std::int32_t(codes[i]) - kOff) * kScale;
    }
    struct Case {
        std::vector<unsigned> axes;
        Dims od;
    };
    for (const Case &c : {Case{{1, 2}, {2, 1, 1, 33}}, Case{{3}, {2, 5, 7, 1}}}) {
        const std::vector<fx::chain::Step> steps = {
            {"Quantize@fB.ff", fx::TensorArg("fB", dims).quant(kScale, kOff), {}},
            {"Sum.qu8.to.i32@fi.fB.fi", fx::TensorArg("fi", c.od), {ints(fx::make_descriptor(dims, c.axes))}},
        };
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps, "fi"), dims, c.od, x);
        for (std::uint32_t b = 0; b < c.od[0]; ++b)
            for (std::uint32_t h = 0; h < c.od[1]; ++h)
                for (std::uint32_t w = 0; w < c.od[2]; ++w)
                    for (std::uint32_t d = 0; d < c.od[3]; ++d) {
                        std::int64_t want = 0;
                        for (std::uint32_t i = 0; i < codes.size(); ++i) {
                            const std::uint32_t ib = i / (dims[1] * dims[2] * dims[3]),
                                                ih = i / (dims[2] * dims[3]) % dims[1], iw = i / dims[3] % dims[2],
                                                id = i % dims[3];
                            if (ib == b && (c.od[1] == 1 || ih == h) && (c.od[2] == 1 || iw == w) &&
                                (c.od[3] == 1 || id == d))
                                want += codes[i];
                        }
                        ASSERT_EQ(std::bit_cast<std::int32_t>(z[at(c.od, b, h, w, d)]), want)
                            << c.axes.size() << " axes at " << b << " " << h << " " << w << " " << d;
                    }
    }
}

TEST_F(ReduceCodesChainE2E, QuantizedRankFiveMeanOverAlternateAxes) {
    // A flat 5-D tensor (laid out from the 4-D input by a reshape) averaged over axes 0, 2 and 4: each output
    // is the six-step requantization of its 105 codes' sum, and the float mean within one output step.
    constexpr float kInScale = 1.0f / 16, kOutScale = 1.0f / 32;
    constexpr std::int32_t kInOff = 120, kOutOff = 90;
    const Dims d5 = {3, 4, 5, 6, 7}, in4 = {12, 5, 6, 7}, od5 = {1, 4, 1, 6, 1}, od4 = {1, 4, 6, 1};
    const std::uint32_t n = 3 * 5 * 7;
    const std::vector<fx::chain::Step> steps = {
        {"Quantize@fB.ff", fx::TensorArg("fB", in4).quant(kInScale, kInOff), {}},
        {"Reshape@f5B.fB", fx::TensorArg("f5B", d5).quant(kInScale, kInOff), {}},
        {"Mean@f5B*2.fi.t",
         fx::TensorArg("f5B", od5).quant(kOutScale, kOutOff),
         {ints(fx::make_descriptor(d5, {0, 2, 4}, true)), fx::reduce_axes({0, 2, 4})}},
        {"Reshape@fB.f5B", fx::TensorArg("fB", od4).quant(kOutScale, kOutOff), {}},
        {"Dequantize@ff.fB", fx::TensorArg("ff", od4), {}},
    };
    const std::uint32_t total = count(in4);
    std::vector<std::uint32_t> codes(total);
    std::vector<float> x(total);
    for (std::uint32_t i = 0; i < total; ++i) {
        codes[i] = (i * 151 + i / 9 * 17) % 256;
        x[i] = float(std::int32_t(codes[i]) - kInOff) * kInScale;
    }
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(in4, steps), in4, od4, x);
    const fx::reduce::Words words =
        fx::reduce::words_model((kInScale / float(n)) * (1.0f / kOutScale), n, false, false, true);
    for (std::uint32_t a1 = 0; a1 < d5[1]; ++a1)
        for (std::uint32_t a3 = 0; a3 < d5[3]; ++a3) {
            std::uint64_t sum = 0;
            double real = 0;
            for (std::uint32_t a0 = 0; a0 < d5[0]; ++a0)
                for (std::uint32_t a2 = 0; a2 < d5[2]; ++a2)
                    for (std::uint32_t a4 = 0; a4 < d5[4]; ++a4) {
                        const std::uint32_t i = (((a0 * d5[1] + a1) * d5[2] + a2) * d5[3] + a3) * d5[4] + a4;
                        sum += codes[i];
                        real += x[i];
                    }
            const std::int64_t want = fx::reduce::requant_model(sum, n, words, kInOff, kOutOff, 255);
            const float got = z[a1 * d5[3] + a3];
            ASSERT_EQ(std::nearbyint(got / kOutScale) + kOutOff, double(want)) << a1 << " " << a3 << " sum " << sum;
            EXPECT_NEAR(got, real / n, kOutScale) << a1 << " " << a3;
        }
}

// Small integers: every fp16 partial sum is exact, so a mean is the exact sum divided and rounded once.
std::vector<float> small_ints(std::uint32_t n) {
    std::vector<float> x(n);
    for (std::uint32_t i = 0; i < n; ++i)
        x[i] = float(std::int32_t((i * 37) % 9) - 4);
    return x;
}
float fp16_of(double v) { // nearest fp16 of a value of moderate size (normal range), ties to even
    const int e = std::ilogb(v == 0 ? 1.0 : v);
    const double ulp = std::ldexp(1.0, e - 10);
    return float(std::nearbyint(v / ulp) * ulp);
}

TEST_F(ReduceCodesChainE2E, Fp16MeanAndMaximumOverHeightAndWidth) {
    const Dims dims = {1, 5, 6, 40}, od = {1, 1, 1, 40};
    const std::vector<float> x = small_ints(count(dims));
    std::vector<float> mean(40), max(40, -1e30f);
    for (std::uint32_t c = 0; c < 40; ++c) {
        double s = 0;
        for (std::uint32_t p = 0; p < 30; ++p) {
            s += x[p * 40 + c];
            max[c] = std::max(max[c], x[p * 40 + c]);
        }
        mean[c] = s == 0 ? 0.0f : fp16_of(s / 30.0);
    }
    using fx::chain::Node;
    const std::vector<fx::TensorArg> consts = {ints({1, 2})};
    struct Chain {
        std::vector<Node> nodes;
        const std::vector<float> *want;
    };
    const Chain chains[] = {
        {{{"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::x()}},
          {"reduce_mean.fp16@ce*2.fi", fx::TensorArg("ce", od), {Ref::node(0), Ref::constant(0)}},
          {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", od), {Ref::node(1)}}},
         &mean},
        {{{"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::x()}},
          {"ConvLayer.opt.activations_to_vtcm@Ce.ce.", fx::TensorArg("Ce", dims), {Ref::node(0)}},
          {"reduce_mean.fp16.tcm.crouton@Ce*2.fi", fx::TensorArg("Ce", od), {Ref::node(1), Ref::constant(0)}},
          {"ConvLayer.opt.activations_from_vtcm@ce.Ce.", fx::TensorArg("ce", od), {Ref::node(2)}},
          {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", od), {Ref::node(3)}}},
         &mean},
        {{{"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::x()}},
          {"reduce_max.fp16.crouton@ce*2.fi", fx::TensorArg("ce", od), {Ref::node(0), Ref::constant(0)}},
          {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", od), {Ref::node(1)}}},
         &max},
    };
    for (const Chain &ch : chains) {
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, consts, ch.nodes), dims, od, x);
        ASSERT_EQ(z.size(), 40u);
        for (std::uint32_t c = 0; c < 40; ++c)
            EXPECT_EQ(z[c], (*ch.want)[c]) << ch.nodes[ch.nodes.size() - 2].key << " channel " << c;
    }
}

TEST_F(ReduceCodesChainE2E, Fp16RunningSumAlongHeight) {
    const Dims dims = {2, 7, 3, 70};
    const std::vector<fx::chain::Step> steps = {
        {"Cast_fp32_to_fp16_plain@fe.ff", fx::TensorArg("fe", dims), {}},
        {"CumSum.fp16@fe*2.fi", fx::TensorArg("fe", dims), {ints({1})}},
        {"Cast_fp16_to_fp32@ff.fe", fx::TensorArg("ff", dims), {}},
    };
    const std::vector<float> x = small_ints(count(dims));
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
    for (std::uint32_t b = 0; b < dims[0]; ++b)
        for (std::uint32_t w = 0; w < dims[2]; ++w)
            for (std::uint32_t c = 0; c < dims[3]; ++c) {
                float run = 0;
                for (std::uint32_t h = 0; h < dims[1]; ++h) {
                    run += x[at(dims, b, h, w, c)];
                    ASSERT_EQ(z[at(dims, b, h, w, c)], run) << b << " " << h << " " << w << " " << c;
                }
            }
}

} // namespace
