// Pooling over three spatial axes through the engine: every registration of the average and max pools
// against float models of a window over axes 0 to 2 (cells inside the input only; the padded average's
// start, before-padding and channel stride), stored by the output's rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/real_store.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
using Quad = std::array<std::uint32_t, 4>;
// The two-dimensional pools' answer for operands that fix no output size.
constexpr int kBadPoolOperands = 2;

TensorArg s4(const Quad &q) {
    return TensorArg("s4", {q[0], q[1], q[2], q[3]});
}

Dims dims4(const TensorArg &t) {
    Dims d = t.dims();
    d.resize(4, 1);
    return d;
}

// Inputs of code with values exact in every form: eighths for floats, any code for quantized forms.
TensorArg volume(const std::string &code, const Dims &d, support::Rng &rng) {
    TensorArg t(code, d);
    const std::size_t n = std::size_t(d[0]) * d[1] * d[2] * d[3];
    const auto &f = t.facts();
    if (f.dtype == DType::Float32) {
        std::vector<float> v(n);
        for (auto &x : v)
            x = float(int(rng() % 257) - 128) / 8;
        t.data(v);
    } else if (f.dtype == DType::Float16) {
        std::vector<float> v(n);
        std::vector<std::uint16_t> h(n);
        for (std::size_t i = 0; i < n; ++i)
            h[i] = Float16(float(int(rng() % 257) - 128) / 8).bits;
        t.data(h);
    } else if (f.element_bytes == 1) {
        std::vector<std::uint8_t> v(n);
        for (auto &x : v)
            x = std::uint8_t(rng());
        t.data(v).quant(0.5f, 100);
    } else {
        std::vector<std::uint16_t> v(n);
        for (auto &x : v)
            x = std::uint16_t(rng());
        t.data(v).quant(0.5f, 30000);
    }
    return t;
}
void quantize_like(TensorArg &out, const TensorArg &in) {
    if (in.facts().quantized) out.quant(0.25f, in.facts().element_bytes == 1 ? 60 : 20000);
}

// The window over axes 0-2 whose first cell is first, its cells inside id: their mean (0 for none) or
// their maximum by the maximum rule (the lowest float for none).
double window_of(const TensorArg &in, const Dims &id, const std::array<long, 3> &first, const Quad &w, long c,
                 bool max) {
    double sum = 0, best = -FLT_MAX;
    unsigned n = 0;
    for (long k0 = 0; k0 < long(w[0]); ++k0)
        for (long k1 = 0; k1 < long(w[1]); ++k1)
            for (long k2 = 0; k2 < long(w[2]); ++k2) {
                const long i0 = first[0] + k0, i1 = first[1] + k1, i2 = first[2] + k2;
                if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= long(id[0]) || i1 >= long(id[1]) || i2 >= long(id[2]) ||
                    c < 0 || c >= long(id[3]))
                    continue;
                const double v = in.real(((std::size_t(i0) * id[1] + i1) * id[2] + i2) * id[3] + c);
                sum += v;
                ++n;
                if (!std::isnan(v) && v > best) best = v;
            }
    return max ? best : (n == 0 ? 0.0 : sum / n);
}

struct Pad3 {
    Quad window, stride, before, start, total;
};

void pad_model(const Pad3 &p, const TensorArg &in, TensorArg &out) {
    const Dims id = dims4(in), od = dims4(out);
    std::size_t o = 0;
    for (long a = 0; a < long(od[0]); ++a)
        for (long b = 0; b < long(od[1]); ++b)
            for (long c = 0; c < long(od[2]); ++c)
                for (long d = 0; d < long(od[3]); ++d, ++o) {
                    const std::array<long, 3> first{a * long(p.stride[0]) + long(p.start[0]) - long(p.before[0]),
                                                    b * long(p.stride[1]) + long(p.start[1]) - long(p.before[1]),
                                                    c * long(p.stride[2]) + long(p.start[2]) - long(p.before[2])};
                    Quad w = p.window;
                    for (int x = 0; x < 3; ++x)
                        w[x] = std::min(w[x], p.total[x]);
                    const long ch = d * long(p.stride[3]) + long(p.start[3]) - long(p.before[3]);
                    fx::store_real(out, o, window_of(in, id, first, w, ch, false));
                }
}

Dims pad_out(const Pad3 &p) {
    Dims d(4);
    for (int a = 0; a < 3; ++a)
        d[a] = p.total[a] <= p.window[a] ? 1 : (p.total[a] - p.window[a]) / p.stride[a] + 1;
    d[3] = p.total[3];
    return d;
}

double tolerance_of(const TensorArg &out) {
    if (out.facts().quantized) return 0.26; // a tie of the float sum may round either way: one code step
    return out.facts().dtype == DType::Float16 ? 0.01 : 1e-5;
}

class AvgPool3dPad : public ::testing::TestWithParam<std::string> {};

TEST_P(AvgPool3dPad, EqualsTheFloatModel) {
    const Pad3 cases[] = {
        {{2, 2, 2, 1}, {2, 2, 2, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {4, 4, 4, 5}},
        // before_pad 1 with a window of 3 on axis 0: the first plane averages planes 0 and 1.
        {{3, 1, 1, 1}, {2, 1, 1, 1}, {1, 0, 0, 0}, {0, 0, 0, 0}, {5, 4, 4, 5}},
        // channel stride 2 from start 1: the odd channels.
        {{1, 2, 2, 1}, {1, 2, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 1}, {4, 4, 4, 2}},
        {{3, 3, 3, 1}, {2, 1, 2, 1}, {1, 1, 1, 0}, {0, 1, 0, 0}, {6, 5, 6, 5}},
        // a window longer than the total: cut to it, one output.
        {{9, 2, 2, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {4, 4, 4, 5}},
        // windows wholly in the padding: no cell, 0 (the zero point).
        {{1, 1, 1, 1}, {1, 1, 1, 1}, {3, 0, 0, 0}, {0, 0, 0, 0}, {6, 2, 2, 5}},
    };
    support::Rng rng(0x3D01, support::Rng::test_name_salt());
    const std::string code = (*fx::signature_codes(GetParam()))[0];
    for (const std::string &in_code : code == "t" ? std::vector<std::string>{"ff", "fB"} : std::vector{code})
        for (const Pad3 &p : cases) {
            SCOPED_TRACE(in_code + " window " + std::to_string(p.window[0]) + " before " + std::to_string(p.before[0]));
            const TensorArg in = volume(in_code, {4, 4, 4, 5}, rng);
            TensorArg out(in_code, pad_out(p));
            quantize_like(out, in);
            fx::OpTester t(GetParam());
            t.param(in)
                .param(s4(p.window))
                .param(s4(p.stride))
                .param(s4(p.before))
                .param(s4(p.start))
                .param(s4(p.total))
                .output(out)
                .tolerance(tolerance_of(out))
                .guard_buffers()
                .reference([&](const std::vector<TensorArg> &ins, std::vector<TensorArg> &outs) {
                    pad_model(p, ins[0], outs[0]);
                });
            EXPECT_TRUE(t.recode_for(GetParam()));
            EXPECT_TRUE(t.run());
        }
}

// A zero stride on a pooled axis has no output size: refused with its line before any write.
TEST_P(AvgPool3dPad, AZeroStrideIsRefused) {
    support::Rng rng(0x3D02);
    const std::string code = (*fx::signature_codes(GetParam()))[0];
    const std::string in_code = code == "t" ? "ff" : code;
    const TensorArg in = volume(in_code, {4, 4, 4, 2}, rng);
    TensorArg out(in_code, {4, 4, 4, 2});
    quantize_like(out, in);
    TensorArg want(out);
    want.bytes(std::vector<std::uint8_t>(out.storage_bytes(), 0));
    fx::OpTester t(GetParam());
    t.param(in)
        .param(s4({1, 1, 1, 1}))
        .param(s4({1, 0, 1, 1}))
        .param(s4({0, 0, 0, 0}))
        .param(s4({0, 0, 0, 0}))
        .param(s4({4, 4, 4, 2}))
        .output(want)
        .expect_status(kBadPoolOperands)
        .compare_on_failure();
    EXPECT_TRUE(t.recode_for(GetParam()));
    support::LogCapture log(2);
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains("avgpool3d:70::ERROR:avgpool3d: zero stride 1x0x1\n")) << log.all();
}

INSTANTIATE_TEST_SUITE_P(Registered, AvgPool3dPad, ::testing::ValuesIn(fx::registered_variants("AvgPool3d_with_pad")),
                         fx::variant_test_name);

// The valid form over the output's own dims: windows from o * stride clipped at the far ends, its third
// operand never read (NaNs there change nothing), and the dims line above priority 10.
TEST(AvgPool3dValid, PoolsOverTheOutputsDims) {
    support::Rng rng(0x3D03);
    const TensorArg in = volume("ff", {4, 5, 4, 3}, rng);
    struct Case {
        Quad window, stride;
        Dims out;
    };
    const Case cases[] = {
        {{2, 2, 2, 1}, {2, 2, 2, 1}, {2, 2, 2, 3}},
        {{2, 2, 2, 1}, {2, 2, 2, 1}, {2, 3, 2, 3}}, // the last row of windows sticks out
        {{3, 1, 2, 1}, {1, 2, 1, 1}, {1, 2, 2, 2}}, // fewer outputs than the input gives: only those
    };
    for (const Case &c : cases) {
        fx::OpTester t("AvgPool3d_valid@t*2.s4*2.t");
        TensorArg out("ff", c.out);
        t.param(in)
            .param(s4(c.window))
            .param(s4(c.stride))
            .param(TensorArg("ff", {1, 1, 1, 2}).data(std::vector<float>{NAN, NAN}))
            .output(out)
            .tolerance(1e-5)
            .reference([&](const std::vector<TensorArg> &ins, std::vector<TensorArg> &outs) {
                const Pad3 p{c.window, c.stride, {0, 0, 0, 0}, {0, 0, 0, 0}, {99, 99, 99, 1}};
                pad_model(p, ins[0], outs[0]);
            });
        for (const int level : {10, 11}) {
            support::LogCapture log(level);
            EXPECT_TRUE(t.run());
            EXPECT_EQ(log.contains("avgpool3d:39:avgpool execute... dims= 4x5x4x3\n"), level > 10) << log.all();
        }
    }
}

class MaxPool3d : public ::testing::TestWithParam<std::string> {};

// Windows clipped at the far ends; outputs beyond the valid ones wholly outside (the lowest float, code 0);
// window (1, 1, 1) copying, requantized; (2, 1, 1) along axis 0 only.
TEST_P(MaxPool3d, EqualsTheFloatModel) {
    struct Case {
        Quad window, stride;
        Dims out;
    };
    const Case cases[] = {
        {{2, 2, 2, 1}, {2, 2, 2, 1}, {2, 2, 2, 5}}, {{1, 1, 1, 1}, {1, 1, 1, 1}, {4, 4, 4, 5}},
        {{2, 1, 1, 1}, {2, 1, 1, 1}, {2, 4, 4, 5}}, {{3, 2, 3, 1}, {2, 1, 2, 1}, {2, 3, 2, 5}},
        {{2, 2, 2, 1}, {2, 2, 2, 1}, {3, 2, 2, 5}}, // the third plane of outputs lies wholly outside
    };
    support::Rng rng(0x3D04, support::Rng::test_name_salt());
    const std::string code = (*fx::signature_codes(GetParam()))[0];
    for (const std::string &in_code : code == "t" ? std::vector<std::string>{"ff", "fB"} : std::vector{code})
        for (const Case &c : cases) {
            const TensorArg in = volume(in_code, {4, 4, 4, 5}, rng);
            TensorArg out(in_code, c.out);
            quantize_like(out, in);
            fx::OpTester t(GetParam());
            t.param(in)
                .param(s4(c.window))
                .param(s4(c.stride))
                .output(out)
                .guard_buffers()
                .reference([&](const std::vector<TensorArg> &ins, std::vector<TensorArg> &outs) {
                    const Dims id = dims4(ins[0]), od = dims4(outs[0]);
                    std::size_t o = 0;
                    for (long a = 0; a < long(od[0]); ++a)
                        for (long b = 0; b < long(od[1]); ++b)
                            for (long x = 0; x < long(od[2]); ++x)
                                for (long d = 0; d < long(od[3]); ++d, ++o)
                                    fx::store_real(
                                        outs[0], o,
                                        window_of(ins[0], id,
                                                  {a * long(c.stride[0]), b * long(c.stride[1]), x * long(c.stride[2])},
                                                  c.window, d, true));
                });
            EXPECT_TRUE(t.recode_for(GetParam()));
            for (const int level : {10, 11}) {
                support::LogCapture log(level);
                EXPECT_TRUE(t.run());
                EXPECT_EQ(log.contains("maxpool3d:66:maxpool3d execute... dims=4x4x4x5\n"), level > 10);
                EXPECT_EQ(log.mentions("maxpool3d:67:maxpool3d execute... dims="), level > 10);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Registered, MaxPool3d, ::testing::ValuesIn(fx::registered_variants("MaxPool3d_valid")),
                         fx::variant_test_name);

TEST(Pool3d, TheRegistrationsExist) {
    EXPECT_EQ(fx::registered_variants("AvgPool3d_with_pad"),
              (std::vector<std::string>{"AvgPool3d_with_pad@t*2.s4*5", "AvgPool3d_with_pad@fB*2.s4*5",
                                        "AvgPool3d_with_pad@fH*2.s4*5", "AvgPool3d_with_pad@fe*2.s4*5"}));
    EXPECT_EQ(fx::registered_variants("AvgPool3d_valid"), (std::vector<std::string>{"AvgPool3d_valid@t*2.s4*2.t"}));
    EXPECT_EQ(fx::registered_variants("MaxPool3d_valid"),
              (std::vector<std::string>{"MaxPool3d_valid@t*2.s4*2", "MaxPool3d_valid@fB*2.s4*2",
                                        "MaxPool3d_valid@fH*2.s4*2"}));
}

} // namespace
