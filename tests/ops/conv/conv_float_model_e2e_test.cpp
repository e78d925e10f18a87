// A float model's quantized convolution prepared entirely by the graph's own nodes (models/conv_float_graph.h)
// and run through kestrel_nn_*. Each output code must equal the model of the integer arithmetic (the
// preparation words from their fields, the conversion from its shifts and products, sums exact), and lie within
// one code of the float convolution quantized with the output's scale and offset.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/runlists.h"
#include "kxn/tensor.h"
#include "models/conv_float_graph.h"
#include "models/conv_model.h"
#include "nyra/kestrel_nn.h"
#include "support/dims.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::conv::Filter;
using fx::conv::Image;

using fx::conv_graph::Act;
using fx::conv_graph::Built;
using fx::conv_graph::Model;
using Shape = fx::conv_graph::Shape;

// --- the model of the integer arithmetic, from the operators' fields ---

std::int64_t floor_div(__int128 v, unsigned k) {
    const __int128 d = __int128{1} << k;
    __int128 q = v / d;
    if (v % d != 0 && v < 0) q -= 1;
    return static_cast<std::int64_t>(q);
}

// x ~ M 2^(E - p), M below 2^12 (tolerance 7).
struct Split {
    std::uint32_t M;
    int E;
};
Split split12(double x, int p) {
    if (x == 0) return {0, 0};
    int E = 0;
    double M;
    if (x > 1) {
        const double f = std::frexp(x, &E);
        M = std::trunc(f * std::ldexp(1.0, p));
    } else if (x >= std::ldexp(1.0, -p)) {
        M = std::trunc(x * std::ldexp(1.0, p) + 0.5);
    } else if (x >= std::ldexp(1.0, -(p + 7))) {
        E = -7;
        M = std::trunc(x * std::ldexp(1.0, p + 7) + 0.5);
    } else {
        E = -9;
        M = std::trunc(x * std::ldexp(1.0, p + 9) + 0.5);
    }
    auto m = static_cast<std::uint64_t>(M);
    while (m >= 4096) {
        m /= 2;
        ++E;
    }
    return {static_cast<std::uint32_t>(m), E};
}
// Doublings until floor(L / a + 1/2) <= 16384.
int doublings(double &a, double L) {
    int d = 0;
    while (std::floor(L / a + 0.5) > 16384) {
        a *= 2;
        --d;
    }
    return d;
}
// A word's 12-bit mantissa fields and exponent field.
std::uint32_t fields(Split s, int e) {
    return (s.M & 1u) << 31 | ((s.M >> 11) & 1u ? 0u : 0x10000u) | (static_cast<std::uint32_t>(e) & 31u) << 10 |
           ((s.M >> 1) & 0x3FFu);
}

// The parameter words of channel k (pass 0, pass 1), from the accumulator scale a.
struct Words {
    std::uint32_t w0 = 0, w1 = 0;
};
Words activation_words(const Model &m, std::uint32_t k, float a_k) {
    const double s = m.s_out;
    const std::uint32_t z = static_cast<std::uint32_t>(m.z_out);
    const double L = static_cast<double>(m.s_out * static_cast<float>(255 - m.z_out));
    Words w;
    if (m.act == Act::relu) {
        double a = a_k;
        const int d = doublings(a, L);
        const Split x = split12(a / s * 16, 12);
        w.w0 = 0x440000u | z << 23 | fields(x, 19 + d + x.E);
    } else if (m.act == Act::hardswish) {
        double a = a_k;
        int d = doublings(a, L);
        while (16 * a / s > 1.0) {
            a /= 2;
            ++d;
        }
        const double x = 16 * a / s;
        const Split m1 = split12(x, 12), m2 = split12(x * a * double(std::bit_cast<float>(0x3E2AAAABu)), 24),
                    m3 = split12(x / 2, 12);
        w.w0 = (m3.M & 0xFFFu) << 19 | fields(m2, 19 + d + m2.E);
        w.w1 = 0x400000u | z << 23 | fields(m1, 19 + d);
    } else {
        const float sigma = m.slopes[m.slopes.size() == 1 ? 0 : k];
        const bool neg = sigma < 0;
        const double mag = std::fabs(double(sigma));
        const double L1 =
            std::fabs(static_cast<double>(m.s_out * static_cast<float>(neg ? 255 - m.z_out : -m.z_out)) / mag);
        double a1 = a_k, a2 = a_k;
        const int d1 = doublings(a1, L1), d2 = doublings(a2, std::fabs(L));
        const Split x1 = split12(mag * a1 / s * 16, 12), x2 = split12(a2 / s * 16, 12);
        w.w0 = 0x420000u | z << 23 | (neg ? 1u << 15 : 0u) | fields(x1, 19 + d1 + x1.E);
        w.w1 = 0x7FFC0000u | fields(x2, 19 + d2 + x2.E);
    }
    return w;
}

// The conversion of t = acc + bias by a fused word: (floor(t 2^e / 2^20) M + 2^13) / 2^14, floored, M with
// its leading one unless bit 16 says otherwise.
std::int64_t by_word(std::int64_t t, std::uint32_t w) {
    const unsigned e = (w >> 10) & 31;
    const std::int64_t M = ((w >> 16) & 1 ? 0 : 1024) + (w & 0x3FF);
    return floor_div(__int128{floor_div(__int128{t} << e, 20)} * M + ((w >> 22) & 1 ? 8192 : 0), 14);
}
std::int64_t clamp8(std::int64_t v, std::int64_t lo = 0) {
    return std::min<std::int64_t>(255, std::max(lo, v));
}
std::int64_t fused_code(Act act, std::int64_t t, Words w) {
    const std::int64_t z = (w.w0 >> 23) & 0xFF;
    if (act == Act::relu) return clamp8(z + by_word(t, w.w0), z);
    if (act == Act::prelu || act == Act::prelu_each) {
        if (t < 0) {
            const std::int64_t r = by_word(-t, w.w0);
            return clamp8(z + ((w.w0 >> 15) & 1 ? r : -r));
        }
        return clamp8(z + by_word(t, w.w1));
    }
    // HardSwish: lin = t M1 2^(d-16), quad = t^2 M2 2^(E+2d-28), half = t M3 2^(d-16), the cubic between
    // its knees.
    auto mant = [](std::uint32_t v) { return double(((v >> 16) & 1 ? 0u : 2048u) + ((v & 0x3FFu) << 1) + (v >> 31)); };
    auto diff5 = [](int v) { return ((v % 32) + 48) % 32 - 16; };
    const std::int64_t zh = (w.w1 >> 23) & 0xFF;
    const int e0 = (w.w0 >> 10) & 31, e1 = (w.w1 >> 10) & 31, d = diff5(e1 - 19), E = diff5(e0 - e1);
    const double td = double(t), lin = td * mant(w.w1) * std::ldexp(1.0, d - 16),
                 quad = td * td * mant(w.w0) * std::ldexp(1.0, E + 2 * d - 28),
                 half = td * double((w.w0 >> 19) & 0xFFF) * std::ldexp(1.0, d - 16);
    double r = quad + half;
    if (td > 0 && r >= lin) r = lin;
    if (td < 0 && r >= 0) r = 0;
    return clamp8(static_cast<std::int64_t>(std::floor(double(zh) + r + 0.5)));
}

struct Expected {
    Image codes;     // the integer model
    Image from_real; // the float convolution, quantized
};

Expected expected(const Model &m) {
    const Shape &sh = m.shape;
    const std::uint32_t oh = sh.h - sh.f + 1, ow = sh.w - sh.f + 1;
    Image in(sh.h, sh.w, sh.din);
    in.v = m.x;
    Filter w(sh.f, sh.f, sh.din, sh.dout);
    for (std::size_t k = 0; k < m.u.size(); ++k)
        w.v[k] = static_cast<std::int8_t>(int(m.u[k]) - m.z_w);
    // The preparation: every channel's weights fit, so the weight scale is 1 and the signed weights are
    // u - 128; combine_scales gives s_in s_w / s_out (plain) or s_in s_w (the accumulator unit).
    const float acc_unit = m.s_in * m.s_w, mult = acc_unit / m.s_out;
    const bool fused = m.act != Act::plain;
    std::vector<std::int32_t> bias(sh.dout);
    std::vector<Words> words(sh.dout);
    std::vector<std::uint32_t> scale(sh.dout);
    for (std::uint32_t o = 0; o < sh.dout; ++o) {
        std::int64_t S = 0;
        for (std::uint32_t t = 0; t < sh.f * sh.f; ++t)
            for (std::uint32_t i = 0; i < sh.din; ++i)
                S += w.v[(std::size_t{t} * sh.din + i) * sh.dout + o];
        // Bias in accumulator units (the output offset in it for the plain conversion), less z_in times the
        // weight sum.
        // The quotients in single precision, as the operator forms them.
        const float q = m.bias[o] / acc_unit + (fused ? 0.0f : static_cast<float>(m.z_out) / mult);
        bias[o] = static_cast<std::int32_t>(std::round(double(q)) - double(m.z_in) * double(S));
        scale[o] = fx::conv::scale_word(mult);
        if (fused) words[o] = activation_words(m, o, acc_unit);
    }
    Expected e{Image(oh, ow, sh.dout), Image(oh, ow, sh.dout)};
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (std::uint32_t o = 0; o < sh.dout; ++o) {
                const std::int64_t sum = fx::conv::exact_sum(in, w, 0, y, x, o, false);
                const std::int64_t t = sum + bias[o];
                e.codes.at(y, x, o) = static_cast<std::uint8_t>(
                    fused ? fused_code(m.act, t, words[o])
                          : fx::conv::convert_u8(static_cast<std::int32_t>(sum), bias[o], scale[o]));
                // The float convolution.
                double real = m.bias[o];
                for (std::uint32_t r = 0; r < sh.f; ++r)
                    for (std::uint32_t c = 0; c < sh.f; ++c)
                        for (std::uint32_t i = 0; i < sh.din; ++i)
                            real += double(m.s_in) * (int(in.at(y + r, x + c, i)) - m.z_in) * double(m.s_w) *
                                    w.at(r, c, i, o);
                double a = real;
                if (m.act == Act::relu) a = std::max(0.0, real);
                if (m.act == Act::prelu || m.act == Act::prelu_each)
                    a = real < 0 ? real * m.slopes[m.slopes.size() == 1 ? 0 : o] : real;
                if (m.act == Act::hardswish) a = real * std::clamp(real + 3, 0.0, 6.0) / 6;
                e.from_real.at(y, x, o) = static_cast<std::uint8_t>(
                    clamp8(static_cast<std::int64_t>(std::floor(a / m.s_out + m.z_out + 0.5))));
            }
    return e;
}

class ConvFloatModelE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0); }
    void TearDown() override {
        if (env != 0) {
            EXPECT_EQ(kestrel_nn_close(env), 0);
        }
    }

    std::uint32_t restore(const Built &b, const optionpair *options = nullptr, unsigned n_options = 0) {
        std::uint32_t graph = 0;
        EXPECT_EQ(try_restore(b, graph, options, n_options), 0);
        return graph;
    }
    int try_restore(const Built &b, std::uint32_t &graph, const optionpair *options = nullptr, unsigned n_options = 0) {
        const fx::graph::ExactBuffer buf(b.stream);
        graph = 0;
        return kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                      static_cast<std::uint32_t>(buf.length()), options, n_options);
    }
    void reopen(const char *options) {
        ASSERT_EQ(kestrel_nn_close(env), 0);
        env = 0;
        ASSERT_EQ(kestrel_nn_open(options, &env), 0);
    }
    int execute(std::uint32_t graph, const Model &m, std::vector<std::uint8_t> &y) {
        std::vector<std::uint8_t> x = m.x;
        y.assign(fx::count(m.shape.out_dims()), 0xEE);
        kestrel_nn_tensordef in = fx::tensordef(m.shape.in_dims(), x.data(), static_cast<std::uint32_t>(x.size()));
        kestrel_nn_tensordef out = fx::tensordef(m.shape.out_dims(), y.data(), static_cast<std::uint32_t>(y.size()));
        return kestrel_nn_execute(env, graph, &in, 1, &out, 1);
    }

    std::uint64_t env = 0;
};

::testing::AssertionResult codes_match(const std::vector<std::uint8_t> &got, const Expected &e) {
    std::size_t bad = 0, far = 0;
    std::string first;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != e.codes.v[i] && bad++ < 3)
            first +=
                " [" + std::to_string(i) + "] " + std::to_string(got[i]) + " vs model " + std::to_string(e.codes.v[i]);
        if (std::abs(int(got[i]) - int(e.from_real.v[i])) > 1 && far++ < 3)
            first += " [" + std::to_string(i) + "] " + std::to_string(got[i]) + " vs float " +
                     std::to_string(e.from_real.v[i]);
    }
    if (bad == 0 && far == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " codes differ from the model, " << far
                                         << " lie more than one code from the float convolution:" << first;
}

// Codes spread over the range, not stuck at a clamp.
std::size_t distinct(const std::vector<std::uint8_t> &v) {
    std::vector<bool> seen(256);
    for (auto c : v)
        seen[c] = true;
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), true));
}

const Tensor *operand(Graph &g, std::uint64_t id, unsigned i, bool input) {
    const Op *o = fx::find_op(g, id);
    return o == nullptr ? nullptr : o->get_input_output(i, input);
}

// New weights in the constant the chain reads (the weight scale's input).
::testing::AssertionResult write_weights(std::uint32_t graph, const Built &b, const std::vector<std::uint8_t> &u) {
    std::uint64_t scale_op = 0;
    for (const auto &[id, key] : b.op_keys)
        if (key.rfind("ConvLayer.opt.conv_scale_from_weights@", 0) == 0) scale_op = id;
    const auto held = kxn::c_api_find_graph(graph);
    auto *g = dynamic_cast<Graph *>(held.get());
    if (g == nullptr) return ::testing::AssertionFailure() << "no graph " << graph;
    auto *w = const_cast<Tensor *>(operand(*g, scale_op, 0, true));
    if (w == nullptr || w->total_storage_bytes() != u.size())
        return ::testing::AssertionFailure() << "the weight constant does not hold " << u.size() << " bytes";
    std::memcpy(w->raw_data(), u.data(), u.size());
    return ::testing::AssertionSuccess();
}

const Shape kShapes[] = {{56, 56, 64, 64, 3}, {14, 14, 256, 256, 1}, {10, 10, 64, 33, 1}};

TEST_F(ConvFloatModelE2E, PreparedByTheGraphsOwnNodes) {
    std::uint32_t seed = 3660;
    for (const Shape &sh : kShapes)
        for (Act act : {Act::plain, Act::relu, Act::prelu, Act::prelu_each, Act::hardswish}) {
            SCOPED_TRACE(::testing::Message() << sh.h << "x" << sh.w << "x" << sh.din << " -> " << sh.dout << " "
                                              << sh.f << "x" << sh.f << " " << fx::conv_graph::name_of(act));
            const Model m = fx::conv_graph::draw(sh, act, seed++);
            const Built b = fx::conv_graph::build(m);
            const std::uint32_t graph = restore(b);
            ASSERT_NE(graph, 0u);
            std::vector<std::uint8_t> y;
            ASSERT_EQ(execute(graph, m, y), 0);
            const Expected e = expected(m);
            EXPECT_TRUE(codes_match(y, e));
            EXPECT_GT(distinct(y), 20u);
            {
                // The caller's input stood in for the graph's input copy: the crouton conversion read it.
                const auto held = kxn::c_api_find_graph(graph);
                auto *g = dynamic_cast<Graph *>(held.get());
                ASSERT_NE(g, nullptr);
                std::uint64_t taken = 0;
                for (const kxn::InputFusion &f : g->run_lists.input_fusions)
                    taken += f.taken;
                EXPECT_EQ(taken, 1u);
            }
            if (act == Act::plain) {
                // The fused bias-scale operator's words equal the chain's, in both modes.
                const auto held = kxn::c_api_find_graph(graph);
                auto *g = dynamic_cast<Graph *>(held.get());
                ASSERT_NE(g, nullptr);
                for (auto [chain, fused] :
                     {std::pair{b.chain_words_op, b.fused_words_op}, std::pair{b.chain_pairs_op, b.fused_pairs_op}}) {
                    const Tensor *c = operand(*g, chain, 0, false), *f = operand(*g, fused, 0, false);
                    ASSERT_TRUE(c != nullptr && f != nullptr);
                    ASSERT_EQ(c->total_storage_bytes(), f->total_storage_bytes());
                    EXPECT_EQ(std::memcmp(const_cast<Tensor *>(c)->raw_data(), const_cast<Tensor *>(f)->raw_data(),
                                          c->total_storage_bytes()),
                              0);
                }
            }
            EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        }
}

// In an environment with vector workers the preparation nodes and the convolution spread their groups (and the
// parameter words their channels) over them: the same codes. Outputs of one group over few block rows are
// dealt in runs of blocks cut where the threads' shares part (54 x 54: 49 blocks; 31 x 45: 24; 30 x 30: 16 of
// four sizes), in counts that the threads do not divide.
TEST_F(ConvFloatModelE2E, OnTheEnvironmentsWorkersTheCodesAreTheSame) {
    ASSERT_NO_FATAL_FAILURE(reopen("&kesnn_workers=1"));
    std::uint32_t seed = 3700;
    for (const Shape &sh :
         {kShapes[0], kShapes[1], Shape{56, 56, 32, 32, 3}, Shape{33, 47, 32, 32, 3}, Shape{32, 32, 32, 32, 3}})
        for (Act act : {Act::plain, Act::hardswish, Act::prelu_each}) {
            SCOPED_TRACE(::testing::Message() << sh.h << "x" << sh.w << "x" << sh.dout << " " << sh.f << "x" << sh.f
                                              << " " << fx::conv_graph::name_of(act));
            const Model m = fx::conv_graph::draw(sh, act, seed++);
            const std::uint32_t graph = restore(fx::conv_graph::build(m));
            ASSERT_NE(graph, 0u);
            std::vector<std::uint8_t> y;
            for (int run = 0; run < 2; ++run) { // the second run converts into the memory the first one left
                ASSERT_EQ(execute(graph, m, y), 0);
                EXPECT_TRUE(codes_match(y, expected(m)));
            }
            EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        }
}

// On the workers the rearrangement leaves rearranged weights that already hold its bytes as they are, and so
// does the bias-and-scale shuffle with its blocks: weights that change between runs in one byte give the new
// model's codes at the next run. A weight of the last output channel that is neither of its channel's extremes
// moves no scale and lands in the last KiB of the rearranged weights; one moved past its channel's extreme
// changes that channel's scale, whose block (the last one) must carry the new words.
TEST_F(ConvFloatModelE2E, OnTheWorkersWeightsChangedInTheirLastBytesReachTheCodes) {
    ASSERT_NO_FATAL_FAILURE(reopen("&kesnn_workers=1"));
    const auto inside_the_range = [](Model &m) {
        const std::uint32_t din = m.shape.din, last = m.shape.dout - 1;
        const auto at = [&](std::uint32_t i) -> std::uint8_t & { return m.u[std::size_t{i} * m.shape.dout + last]; };
        std::uint8_t lo = 255, hi = 0;
        for (std::uint32_t i = 0; i < din; ++i) {
            lo = std::min(lo, at(i));
            hi = std::max(hi, at(i));
        }
        ASSERT_GE(hi - lo, 3);
        std::uint32_t row = din;
        while (row-- > 0 && (at(row) == lo || at(row) == hi)) {
        }
        ASSERT_GE(row, din - 32) << "the changed weight lies in the last input group";
        at(row) = static_cast<std::uint8_t>(at(row) == lo + 1 ? hi - 1 : lo + 1);
    };
    const auto past_the_range = [](Model &m) {
        std::uint8_t &w = m.u[m.shape.dout - 1];
        w = w < 128 ? 255 : 0;
    };
    const struct {
        const char *what;
        std::uint32_t seed;
        void (*change)(Model &);
    } rows[] = {{"inside its channel's range", 3730, inside_the_range},
                {"past its channel's range", 3731, past_the_range}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Model m = fx::conv_graph::draw(kShapes[1], Act::plain, r.seed);
        const Built b = fx::conv_graph::build(m);
        const std::uint32_t graph = restore(b);
        ASSERT_NE(graph, 0u);
        std::vector<std::uint8_t> y;
        ASSERT_EQ(execute(graph, m, y), 0);
        ASSERT_TRUE(codes_match(y, expected(m)));
        const Model before = m;
        ASSERT_NO_FATAL_FAILURE(r.change(m));
        ASSERT_TRUE(write_weights(graph, b, m.u));
        ASSERT_EQ(execute(graph, m, y), 0);
        EXPECT_TRUE(codes_match(y, expected(m)));
        EXPECT_FALSE(codes_match(y, expected(before))) << "the change moved no code";
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
    }
}

// The graphs above take the weight sums from the TCM copy in front of the rearrangement; read from the
// rearranged weights they give the same codes, on one thread and on the workers.
TEST_F(ConvFloatModelE2E, TheWeightSumsMayReadTheRearrangedWeights) {
    std::uint32_t seed = 3720;
    for (const char *options : {"&kesnn_workers=0", "&kesnn_workers=1"}) {
        SCOPED_TRACE(options);
        ASSERT_NO_FATAL_FAILURE(reopen(options));
        Model m = fx::conv_graph::draw(kShapes[1], Act::plain, seed++);
        m.sums_from_copy = false;
        const std::uint32_t graph = restore(fx::conv_graph::build(m));
        ASSERT_NE(graph, 0u);
        std::vector<std::uint8_t> y;
        ASSERT_EQ(execute(graph, m, y), 0);
        EXPECT_TRUE(codes_match(y, expected(m)));
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
    }
}

TEST_F(ConvFloatModelE2E, UpdateableFormsTakeTheirParametersFromTheOutputRecords) {
    std::uint32_t seed = 3680;
    for (Act act : {Act::plain, Act::relu}) {
        SCOPED_TRACE(fx::conv_graph::name_of(act));
        Model m = fx::conv_graph::draw(kShapes[2], act, seed++);
        m.updateable = true;
        const Built b = fx::conv_graph::build(m);
        const std::uint32_t graph = restore(b);
        ASSERT_NE(graph, 0u);
        std::vector<std::uint8_t> y;
        ASSERT_EQ(execute(graph, m, y), 0);
        EXPECT_TRUE(codes_match(y, expected(m)));
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
    }
}

TEST_F(ConvFloatModelE2E, AfterTheRecompileHookTheFusedWordsUseTheNewZeroPoint) {
    // The convolution reads the fused operator's words. A new input zero point reaches the chain's
    // bias_weight_update at the next run, but the fused operator only after the graph's recompile pass.
    Model m = fx::conv_graph::draw(kShapes[2], Act::plain, 3690);
    m.conv_reads_fused = true;
    const Built b = fx::conv_graph::build(m);
    const std::uint32_t graph = restore(b);
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> y;
    ASSERT_EQ(execute(graph, m, y), 0);
    EXPECT_TRUE(codes_match(y, expected(m)));

    Model moved = m;
    moved.z_in = m.z_in > 128 ? m.z_in - 60 : m.z_in + 60;
    {
        const auto held = kxn::c_api_find_graph(graph);
        auto *g = dynamic_cast<Graph *>(held.get());
        ASSERT_NE(g, nullptr);
        auto *z = const_cast<Tensor *>(operand(*g, b.fused_words_op, 3, true));
        ASSERT_NE(z, nullptr);
        std::memcpy(z->raw_data(), &moved.z_in, 4);
    }
    ASSERT_EQ(execute(graph, m, y), 0);
    EXPECT_TRUE(codes_match(y, expected(m))) << "the compiled words changed without a recompile";
    ASSERT_EQ(kestrel_nn_trigger_recompile(env, graph), 0);
    ASSERT_EQ(execute(graph, m, y), 0);
    EXPECT_TRUE(codes_match(y, expected(moved)));
    EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
}

// The preparation chain on the vector list, beside the caller's input conversion and ordered by checkpoints:
// the model's codes, at a second run into the memory the first left, and after weights changed between runs
// (a convolution that did not wait for the chain would read the last run's words and weights); every
// checkpoint word back at 0 after each run (the engine checks them and fails the run otherwise).
TEST_F(ConvFloatModelE2E, ThePreparationChainRunsOnTheVectorWorkers) {
    ASSERT_NO_FATAL_FAILURE(reopen("&kesnn_workers=1"));
    const optionpair check[] = {{"chkpt_check", "1"}};
    struct Case {
        Shape shape;
        Act act;
        bool beside;
        bool sums_from_copy;
    };
    const Case cases[] = {{kShapes[0], Act::plain, false, true},    {kShapes[1], Act::plain, false, true},
                          {kShapes[1], Act::plain, false, false},   {kShapes[1], Act::plain, true, true},
                          {kShapes[0], Act::relu, false, true},     {kShapes[1], Act::relu, false, true},
                          {kShapes[1], Act::hardswish, false, true}};
    std::uint32_t seed = 3740;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shape.f << "x" << c.shape.f << " " << fx::conv_graph::name_of(c.act)
                                          << (c.beside ? ", the fused words beside the chain" : "")
                                          << (c.sums_from_copy ? "" : ", sums from the rearranged weights"));
        Model m = fx::conv_graph::draw(c.shape, c.act, seed++);
        m.beside = c.beside;
        m.sums_from_copy = c.sums_from_copy;
        m.background = true;
        const Built b = fx::conv_graph::build(m);
        const std::uint32_t graph = restore(b, check, 1);
        ASSERT_NE(graph, 0u);
        const auto held = kxn::c_api_find_graph(graph);
        auto *g = dynamic_cast<Graph *>(held.get());
        ASSERT_NE(g, nullptr);
        // Only the input copy, the crouton conversion, the convolution and the output stay on the main list.
        EXPECT_EQ(g->run_lists.sets[GraphData::kMainList].ops.size(), 4u);
        EXPECT_EQ(g->run_lists.sets[GraphData::kVectorList].ops.size(), b.op_keys.size() - 4);
        const auto all_zero = [&] {
            const std::vector<std::uint32_t> &w = g->run_lists.live_checkpoints;
            return std::all_of(w.begin(), w.end(), [](std::uint32_t v) { return v == 0; });
        };
        std::vector<std::uint8_t> y;
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(execute(graph, m, y), 0);
            EXPECT_TRUE(codes_match(y, expected(m)));
            EXPECT_TRUE(all_zero());
        }
        m.u = fx::conv_graph::draw(c.shape, c.act, seed + 100).u;
        ASSERT_TRUE(write_weights(graph, b, m.u));
        ASSERT_EQ(execute(graph, m, y), 0);
        EXPECT_TRUE(codes_match(y, expected(m)));
        EXPECT_TRUE(all_zero());
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
    }
}

// Without workers nobody runs the vector list: the restore refuses the graph, whose convolution would wait for
// ever, instead of a run that hangs.
TEST_F(ConvFloatModelE2E, WithoutWorkersAGraphPreparedOnTheVectorListIsRefused) {
    Model m = fx::conv_graph::draw(kShapes[1], Act::plain, 3760);
    m.beside = false;
    m.background = true;
    std::uint32_t graph = 0;
    EXPECT_NE(try_restore(fx::conv_graph::build(m), graph), 0);
    if (graph != 0) {
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
    }
}

} // namespace
