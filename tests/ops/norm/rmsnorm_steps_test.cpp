// The quantized RMS-norm chains step by step, each restored by its type signature: the squares of
// offset-corrected codes against their exact sums in both position orders (block columns over batches, rows
// past H and columns past W zero), the reciprocal RMS from stated sums against the scalar model
// (tests/models/layernorm_model.h), the float gamma and beta preparation, and the apply steps over constant
// positions whose results sit at the truncation points. The dynamic forms run with static shapes and with
// shapes below their maximum. The sound forms: more than 8 rows, or batches that the moments or values
// tensor cannot hold, are refused in the 16-bit chain instead of overrunning it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/layernorm_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
namespace ln = fx::ln;
using Dims = std::vector<std::uint32_t>;

std::string dims_text(const Dims &d) {
    std::string s;
    for (std::uint32_t x : d)
        s += (s.empty() ? "" : "x") + std::to_string(x);
    return s;
}

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) {
    return (a + b - 1) / b;
}

// Position of (b, h, w): 16-bit 32 per block column of four columns; 8-bit 32 per four rows of a block
// column of eight.
std::uint32_t pos16(std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t W) {
    return 32 * (b * ceil_div(W, 4) + w / 4) + 4 * h + w % 4;
}
std::uint32_t pos8(std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t W, std::uint32_t H) {
    return 32 * ceil_div(H, 4) * (b * ceil_div(W, 8) + w / 8) + 32 * (h / 4) + 8 * (h % 4) + w % 8;
}
std::uint32_t len16(const Dims &d) {
    return 32 * d[0] * ceil_div(d[2], 4);
}
std::uint32_t len8(const Dims &d) {
    return 32 * ceil_div(d[1], 4) * d[0] * ceil_div(d[2], 8);
}

template <typename E> std::vector<E> codes(const Dims &d, support::Rng &rng, std::uint32_t top) {
    std::vector<E> v(fx::count(d));
    for (auto &x : v)
        x = static_cast<E>(rng() % (top + 1));
    return v;
}

// The exact sums of (x - z)^2 of every position, at the chain's positions.
template <typename E>
std::vector<std::uint64_t> exact_squares(const std::vector<E> &x, const Dims &d, std::int64_t z, bool wide) {
    std::vector<std::uint64_t> at(wide ? len16(d) : len8(d), 0);
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w) {
                std::uint64_t s = 0;
                for (std::uint32_t c = 0; c < d[3]; ++c) {
                    const std::int64_t v = std::int64_t(x[((std::size_t(b) * d[1] + h) * d[2] + w) * d[3] + c]) - z;
                    s += std::uint64_t(v * v);
                }
                at[wide ? pos16(b, h, w, d[2]) : pos8(b, h, w, d[2], d[1])] = s;
            }
    return at;
}

TensorArg nf(float v) {
    return TensorArg("nf", {}).data<float>({v});
}
TensorArg ni(std::int32_t v) {
    return TensorArg("ni", {}).data<std::int32_t>({v});
}
TensorArg ff1(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}
TensorArg fi1(std::int32_t v) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}

// --- moments ---

struct Shape {
    Dims d;
    std::int32_t zero;
};

// H = 3 leaves positions 12-31 of each block column 0; W = 5 gives L = 64; two batches take two block
// columns' worth each; C = 33 and 40 mask the last depth block.
TEST(RmsNormMoments, SixteenBitPositionsInBlockOrder) {
    support::Rng rng(0x2B01, support::Rng::test_name_salt());
    const Shape rows[] = {{{1, 1, 5, 40}, 0},
                          {{1, 3, 6, 33}, 65535},
                          {{1, 8, 4, 1}, 31000},
                          {{2, 2, 9, 64}, 12345},
                          {{1, 3, 5, 64}, 40000}};
    for (const Shape &r : rows) {
        const auto x = codes<std::uint16_t>(r.d, rng, 65535);
        const TensorArg in = TensorArg("cH", r.d).quant(0.01f, r.zero).data(x);
        const TensorArg out = ln::rms_moments16(exact_squares(x, r.d, r.zero, true), len16(r.d));
        for (const char *key :
             {"rmsnorm_16_compute_mean_squared@fi.cH", "rmsnorm_16_compute_mean_squared.tcm@Fi.CH",
              "rmsnorm_16_compute_mean_squared_dyn@fi.cH", "rmsnorm_16_compute_mean_squared.tcm_dyn@Fi.CH"}) {
            OpTester t(key);
            t.param(in).output(out);
            ASSERT_TRUE(t.recode_for(key)) << key;
            EXPECT_TRUE(t.run()) << key << " dims " << dims_text(r.d);
        }
    }
}

// The dynamic form computes [1, 1, 2, 32 ceil(W / 4)] from the input's current width; W = 0 stores state 2,
// does nothing and answers 0.
TEST(RmsNormMoments, DynamicFormTakesItsLengthFromTheCurrentWidth) {
    support::Rng rng(0x2B02, support::Rng::test_name_salt());
    const Dims max = {1, 2, 12, 40}, valid = {1, 2, 5, 40};
    const auto x = codes<std::uint16_t>(valid, rng, 65535);
    std::vector<std::uint16_t> stored(fx::count(max), 0);
    std::copy(x.begin(), x.end(), stored.begin());
    const auto want = exact_squares(x, valid, 300, true);
    std::vector<std::uint32_t> words(2 * 64);
    for (std::size_t p = 0; p < 64; ++p) {
        words[p] = std::uint32_t(want[p]);
        words[64 + p] = std::uint32_t(want[p] >> 32);
    }
    for (const char *key :
         {"rmsnorm_16_compute_mean_squared_dyn@fi.cH", "rmsnorm_16_compute_mean_squared.tcm_dyn@Fi.CH"}) {
        const bool tcm = std::string(key).find(".tcm") != std::string::npos;
        {
            // At debug level the validation states the dims it took and computed, the moments the input's.
            support::LogCapture log(11);
            EXPECT_TRUE(OpTester(key)
                            .dynamic_shapes()
                            .param(TensorArg(tcm ? "CH" : "cH", max).quant(0.01f, 300).data(stored), valid)
                            .output(TensorArg(tcm ? "Fi" : "fi", {1, 1, 2, 96}).data(words), {1, 1, 2, 64})
                            .run())
                << key;
            EXPECT_NE(log.all().find("rms_norm:362:validate_rms_norm_depth_q16() in dims = [1,2,5,40] max out dims = "
                                     "[1,1,2,96] calculated out dims = [1,1,2,64] \n\n"),
                      std::string::npos)
                << log.all();
            EXPECT_NE(log.all().find(", dims=1x2x5x40\n"), std::string::npos) << log.all();
        }
        EXPECT_TRUE(OpTester(key)
                        .dynamic_shapes()
                        .param(TensorArg(tcm ? "CH" : "cH", max).quant(0.01f, 300).data(stored), {1, 2, 0, 40})
                        .output(TensorArg(tcm ? "Fi" : "fi", {1, 1, 2, 96}), {1, 1, 2, 0})
                        .run())
            << key;
    }
}

// The apply step's dynamic form takes the input's current dims.
TEST(RmsNormApply, DynamicFormTakesTheInputsCurrentDims) {
    support::Rng rng(0x2B09, support::Rng::test_name_salt());
    const Dims max = {1, 2, 12, 40}, valid = {1, 2, 5, 40};
    const std::int32_t z = 1000;
    const auto x = codes<std::uint16_t>(valid, rng, 65535);
    std::vector<float> g(40), b(40), r(96, 0.0f);
    for (std::uint32_t c = 0; c < 40; ++c) {
        g[c] = float(int(rng() % 200) - 100) / 64.0f;
        b[c] = float(rng() % 65536);
    }
    for (auto &v : r)
        v = float(rng() % 1000 + 1) / 1000.0f;
    std::vector<std::uint16_t> xs(fx::count(max), 0), ys(fx::count(max), 0);
    for (std::uint32_t h = 0; h < 2; ++h)
        for (std::uint32_t w = 0; w < 5; ++w)
            for (std::uint32_t c = 0; c < 40; ++c) {
                const std::size_t i = (std::size_t(h) * 5 + w) * 40 + c;
                xs[i] = x[i];
                ys[i] = static_cast<std::uint16_t>(ln::rms_apply16(x[i], z, g[c], r[pos16(0, h, w, 5)], b[c]));
            }
    for (const char *key : {"rmsnorm_16_normalize_dyn@cH*2.ff.fi.ff", "rmsnorm_16_normalize.tcm_dyn@CH*2.Ff.Fi.Ff"}) {
        const bool tcm = std::string(key).find(".tcm") != std::string::npos;
        EXPECT_TRUE(OpTester(key)
                        .dynamic_shapes()
                        .param(TensorArg(tcm ? "CH" : "cH", max).quant(0.01f, z).data(xs), valid)
                        .param(TensorArg(tcm ? "Ff" : "ff", {1, 1, 1, 40}).data(g))
                        .param(ln::float_words(r, tcm ? "Fi" : "fi"))
                        .param(TensorArg(tcm ? "Ff" : "ff", {1, 1, 1, 40}).data(b))
                        .output(TensorArg(tcm ? "CH" : "cH", max).quant(0.5f, 0).data(ys), valid)
                        .run())
            << key;
    }
}

// More than 8 rows have no room in a block column's 32 positions, and a second batch none in moments whose
// length covers one batch: both are refused, nothing written.
TEST(RmsNormMoments, RowsOrBatchesTheLayoutCannotHoldAreRefused) {
    support::Rng rng(0x2B03, support::Rng::test_name_salt());
    struct Row {
        Dims d;
        std::uint32_t len;
        const char *message;
    };
    const Row rows[] = {{{1, 9, 4, 32}, 64, "at most 8 rows"}, {{2, 1, 8, 32}, 64, "moments streams of"}};
    for (const Row &r : rows) {
        support::LogCapture log;
        const TensorArg in = TensorArg("cH", r.d).quant(0.01f, 7).data(codes<std::uint16_t>(r.d, rng, 65535));
        EXPECT_TRUE(OpTester("rmsnorm_16_compute_mean_squared@fi.cH")
                        .param(in)
                        .output(TensorArg("fi", {1, 1, 2, r.len}).data(std::vector<std::uint32_t>(2 * r.len, 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run())
            << dims_text(r.d);
        EXPECT_NE(log.all().find(r.message), std::string::npos) << log.all();
    }
}

// H = 6: each block column has two groups, the second rows 4-5 and 16 zero words; H = 12: rows 8-11 in the
// third group, from the second block row.
TEST(RmsNormMoments, EightBitPositionsInFourRowGroups) {
    support::Rng rng(0x2B04, support::Rng::test_name_salt());
    const Shape rows[] = {{{1, 6, 9, 33}, 128}, {{1, 12, 8, 40}, 0}, {{2, 3, 5, 64}, 255}, {{1, 1, 3, 1}, 17}};
    for (const Shape &r : rows) {
        const auto x = codes<std::uint8_t>(r.d, rng, 255);
        const TensorArg in = TensorArg("cB", r.d).quant(0.02f, r.zero).data(x);
        const TensorArg out = ln::rms_moments8(exact_squares(x, r.d, r.zero, false), len8(r.d));
        for (const char *key : {"rmsnorm_8_compute_mean_squared@fi.cB", "rmsnorm_8_compute_mean_squared.tcm@Fi.CB"}) {
            OpTester t(key);
            t.param(in).output(out);
            ASSERT_TRUE(t.recode_for(key)) << key;
            EXPECT_TRUE(t.run()) << key << " dims " << dims_text(r.d);
        }
    }
}

// 8-bit sums stay exact up to 66051 channels at the largest distance (255 from z) and saturate at 2^32 - 1
// beyond, where a 32-bit sum would wrap to a small value.
TEST(RmsNormMoments, EightBitSumsSaturateInsteadOfWrapping) {
    for (std::uint32_t c : {66051u, 66052u}) {
        const Dims d = {1, 1, 1, c};
        const TensorArg in = TensorArg("cB", d).quant(0.02f, 0).data(std::vector<std::uint8_t>(c, 255));
        std::vector<std::uint64_t> at(32, 0);
        at[0] = 65025ull * c;
        EXPECT_TRUE(OpTester("rmsnorm_8_compute_mean_squared@fi.cB").param(in).output(ln::rms_moments8(at, 32)).run())
            << c;
    }
}

// --- reciprocal RMS ---

// Positions of stated mean squares (S = N ms), in slices; a position of S = 0 gives 1 / sqrt(epsilon / s_x^2),
// and with a tiny epsilon the renormalized path.
struct ValuesRow {
    std::int64_t n;
    unsigned slices;
    float eps, sx;
};
std::vector<std::vector<std::uint64_t>> slice_sums(const ValuesRow &r, std::uint32_t positions, bool wide,
                                                   support::Rng &rng) {
    std::vector<std::vector<std::uint64_t>> s(r.slices, std::vector<std::uint64_t>(positions));
    const double top = wide ? 65535.0 * 65535.0 : 255.0 * 255.0;
    for (std::uint32_t p = 0; p < positions; ++p) {
        const double ms = p % 9 == 0 ? 0.0 : top * std::ldexp(1.0, -int(rng() % 30));
        for (unsigned k = 0; k < r.slices; ++k)
            s[k][p] = static_cast<std::uint64_t>(std::llround(ms * double(r.n) / r.slices));
    }
    return s;
}

TEST(RmsNormValues, FromStatedSums) {
    support::Rng rng(0x2B05, support::Rng::test_name_salt());
    const ValuesRow rows[] = {
        {4096, 1, 1e-6f, 1.0f / 4096}, {768, 3, 1e-5f, 0.01f}, {1, 1, 1e-3f, 1.0f}, {70000, 2, 1e-30f, 1.0f}};
    const std::uint32_t positions = 64;
    for (const ValuesRow &r : rows) {
        for (const bool wide : {true, false}) {
            const auto slices = slice_sums(r, positions, wide, rng);
            std::vector<float> want(positions);
            for (std::uint32_t p = 0; p < positions; ++p) {
                std::uint64_t S = 0;
                for (const auto &s : slices)
                    S = wide ? S + s[p]
                             : std::min<std::uint64_t>(S + std::min<std::uint64_t>(s[p], 0xFFFFFFFFu), 0xFFFFFFFFu);
                want[p] = ln::rms_reciprocal(S, r.n, r.eps, r.sx, wide);
            }
            const std::vector<std::string> keys =
                wide ? std::vector<std::string>{"rmsnorm_q16_normvals@fi.t.ni.ff.fi*2",
                                                "rmsnorm_q16_normvals@fi.t.ni.nf.fi*2",
                                                "rmsnorm_q16_normvals.tcm@Fi.t.ni.ff.Fi*2",
                                                "rmsnorm_q16_normvals.tcm@Fi.t.ni.nf.Fi*2",
                                                "rmsnorm_q16_normvals_dyn@fi.t.ni.ff.fi*2",
                                                "rmsnorm_q16_normvals_dyn@fi.t.ni.nf.fi*2",
                                                "rmsnorm_q16_normvals.tcm_dyn@Fi.t.ni.ff.Fi*2",
                                                "rmsnorm_q16_normvals.tcm_dyn@Fi.t.ni.nf.Fi*2"}
                     : std::vector<std::string>{"rmsnorm_quant_8_normvals@ff.t.ni.ff.fi*2",
                                                "rmsnorm_quant_8_normvals.tcm@Ff.t.ni.ff.Fi*2"};
            for (const std::string &key : keys) {
                const bool tcm = key.find(".tcm") != std::string::npos;
                const bool scalar = key.find(".nf.") != std::string::npos;
                OpTester t(key);
                t.form(OpTester::Form::variadic).param(ff1(r.eps)).param(ni(std::int32_t(r.n)));
                t.param(scalar ? nf(r.sx) : ff1(r.sx));
                for (const auto &s : slices)
                    t.param(wide ? ln::rms_moments16(s, positions, tcm ? "Fi" : "fi")
                                 : ln::rms_moments8(s, positions, tcm ? "Fi" : "fi"));
                t.output(ln::float_words(want, wide ? (tcm ? "Fi" : "fi") : (tcm ? "Ff" : "ff")));
                EXPECT_TRUE(t.run()) << key << " n " << r.n;
            }
        }
    }
}

// The dynamic form's output takes one word per position of the first moments tensor's current length; the
// trailing moments tensors reach the computation as in the static form.
TEST(RmsNormValues, DynamicFormTakesTheFirstMomentsLength) {
    support::Rng rng(0x2B06, support::Rng::test_name_salt());
    const ValuesRow r{512, 2, 1e-5f, 0.02f};
    auto slices = slice_sums(r, 128, true, rng);
    std::vector<float> want(64);
    for (std::uint32_t p = 0; p < 64; ++p)
        want[p] = ln::rms_reciprocal(slices[0][p] + slices[1][p], r.n, r.eps, r.sx, true);
    // Moments at valid length 64 inside storage for 128: the valid words come first.
    auto valid_words = [](const std::vector<std::uint64_t> &s) {
        std::vector<std::uint32_t> w(2 * 128, 0);
        for (std::uint32_t p = 0; p < 64; ++p) {
            w[p] = std::uint32_t(s[p]);
            w[64 + p] = std::uint32_t(s[p] >> 32);
        }
        return TensorArg("fi", {1, 1, 2, 128}).data(w);
    };
    std::vector<float> out(128, 0.0f);
    std::copy(want.begin(), want.end(), out.begin());
    OpTester t("rmsnorm_q16_normvals_dyn@fi.t.ni.nf.fi*2");
    t.form(OpTester::Form::variadic)
        .dynamic_shapes()
        .param(ff1(r.eps))
        .param(ni(std::int32_t(r.n)))
        .param(nf(r.sx))
        .param(valid_words(slices[0]), {1, 1, 2, 64})
        .param(valid_words(slices[1]), {1, 1, 2, 64})
        .output(ln::float_words(out, "fi"), {1, 1, 1, 64});
    EXPECT_TRUE(t.run());
}

// Three inputs (no moments tensor) fail the restore.
TEST(RmsNormValues, TooFewInputsFailTheRestore) {
    for (const char *key : {"rmsnorm_q16_normvals@fi.t.ni.nf.fi*2", "rmsnorm_q16_normvals_dyn@fi.t.ni.nf.fi*2",
                            "rmsnorm_quant_8_normvals@ff.t.ni.ff.fi*2"}) {
        support::LogCapture log;
        const bool eight = std::string(key).find("_8_") != std::string::npos;
        const ::testing::AssertionResult r = OpTester(key)
                                                 .form(OpTester::Form::variadic)
                                                 .param(ff1(1e-5f))
                                                 .param(ni(8))
                                                 .param(eight ? ff1(1.0f) : nf(1.0f))
                                                 .output(TensorArg(eight ? "ff" : "fi", {1, 1, 1, 32}))
                                                 .run();
        EXPECT_FALSE(r) << key;
        EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << key << log.all();
    }
}

// --- gamma and beta ---

TEST(RmsNormParams, GammaAndBetaInOutputUnits) {
    const std::vector<float> v = {1.5f, -3.25f, 0.0f, 1e-3f, 7.0f, -0.125f};
    const float scale = 0.03f;
    const std::int32_t zero = 30000;
    std::vector<float> g, b;
    for (float x : v) {
        g.push_back(ln::rms_gamma(x, scale));
        b.push_back(ln::rms_beta(x, scale, zero));
    }
    const Dims d = {1, 2, 1, 3};
    const TensorArg in = TensorArg("ff", d).data(v);
    EXPECT_TRUE(
        OpTester("rmsnorm_16_gamma_adjust@ff*3").param(in).param(ff1(scale)).output(TensorArg("ff", d).data(g)).run());
    EXPECT_TRUE(OpTester("rmsnorm_16_gamma_adjust@ff*2.nf")
                    .param(in)
                    .param(nf(scale))
                    .output(TensorArg("ff", d).data(g))
                    .run());
    EXPECT_TRUE(OpTester("rmsnorm_16_beta_adjust@ff*3.fi")
                    .param(in)
                    .param(ff1(scale))
                    .param(fi1(zero))
                    .output(TensorArg("ff", d).data(b))
                    .run());
    EXPECT_TRUE(OpTester("rmsnorm_16_beta_adjust@ff*2.nf.ni")
                    .param(in)
                    .param(nf(scale))
                    .param(ni(zero))
                    .output(TensorArg("ff", d).data(b))
                    .run());
}

// --- apply ---

// Random positions against the model, plus positions whose codes all equal z: t = beta'[c], truncated (t of
// 65535.9, -3, 2.7 give 65535, 0, 2; 8-bit 255.6 and -0.4 give 255 and 0).
struct ApplyCase {
    Dims d;
    std::int32_t zero;
};
template <typename E>
void apply_case(const ApplyCase &a, bool wide, const std::vector<std::string> &keys, support::Rng &rng) {
    const Dims &d = a.d;
    const std::uint32_t top = wide ? 65535 : 255;
    auto x = codes<E>(d, rng, top);
    // Position (0, 0, 0) constant at z.
    for (std::uint32_t c = 0; c < d[3]; ++c)
        x[c] = static_cast<E>(a.zero);
    std::vector<float> g(d[3]), b(d[3]);
    const std::vector<float> edges = wide ? std::vector<float>{65535.9f, -3.0f, 2.7f, 100.5f, 70000.0f}
                                          : std::vector<float>{255.6f, -0.4f, 2.7f, 127.97f, 300.0f};
    for (std::uint32_t c = 0; c < d[3]; ++c) {
        g[c] = float(int(rng() % 2001) - 1000) / 700.0f;
        b[c] = c < edges.size() ? edges[c] : float(rng() % (top + 1));
    }
    const std::uint32_t L = wide ? len16(d) : len8(d);
    std::vector<float> r(L, 0.0f);
    for (auto &v : r)
        v = float(rng() % 1000 + 1) / 900.0f * (wide ? 1.0f : 4.0f);
    std::vector<E> y(x.size());
    for (std::uint32_t bb = 0; bb < d[0]; ++bb)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w) {
                const float rp = r[wide ? pos16(bb, h, w, d[2]) : pos8(bb, h, w, d[2], d[1])];
                for (std::uint32_t c = 0; c < d[3]; ++c) {
                    const std::size_t i = ((std::size_t(bb) * d[1] + h) * d[2] + w) * d[3] + c;
                    y[i] = static_cast<E>(wide ? ln::rms_apply16(x[i], a.zero, g[c], rp, b[c])
                                               : ln::rms_apply8(x[i], a.zero, g[c], rp, b[c]));
                }
            }
    for (std::uint32_t c = 0; c < std::min<std::size_t>(edges.size(), d[3]); ++c) {
        // 8-bit results pass through half precision first: 127.97 is 128 there.
        const double t = wide ? double(edges[c]) : ln::to_half(edges[c]);
        EXPECT_EQ(double(y[c]), std::clamp(std::trunc(t), 0.0, double(top))) << "beta' " << edges[c];
    }
    const std::string xc = wide ? "cH" : "cB";
    for (const std::string &key : keys) {
        const bool tcm = key.find(".tcm") != std::string::npos;
        OpTester t(key);
        t.param(TensorArg(xc, d).quant(0.01f, a.zero).data(x))
            .param(TensorArg("ff", {1, 1, 1, d[3]}).data(g))
            .param(wide ? ln::float_words(r, "fi") : TensorArg("ff", {1, 1, 1, L}).data(r))
            .param(TensorArg("ff", {1, 1, 1, d[3]}).data(b))
            .output(TensorArg(xc, d).quant(0.5f, 3).data(y));
        if (tcm) {
            ASSERT_TRUE(t.recode_for(key)) << key;
        }
        EXPECT_TRUE(t.run()) << key << " dims " << dims_text(d);
    }
}

TEST(RmsNormApply, SixteenBitTruncatesIntoTheCodeRange) {
    support::Rng rng(0x2B07, support::Rng::test_name_salt());
    const std::vector<std::string> keys = {
        "rmsnorm_16_normalize@cH*2.ff.fi.ff", "rmsnorm_16_normalize.tcm@CH*2.Ff.Fi.Ff",
        "rmsnorm_16_normalize_dyn@cH*2.ff.fi.ff", "rmsnorm_16_normalize.tcm_dyn@CH*2.Ff.Fi.Ff"};
    for (const ApplyCase &a :
         {ApplyCase{{1, 3, 5, 40}, 30000}, ApplyCase{{2, 8, 6, 33}, 0}, ApplyCase{{1, 1, 4, 64}, 65535}})
        apply_case<std::uint16_t>(a, true, keys, rng);
}

TEST(RmsNormApply, EightBitRoundsThroughHalfPrecision) {
    support::Rng rng(0x2B08, support::Rng::test_name_salt());
    const std::vector<std::string> keys = {"rmsnorm_8_normalize@cB*2.ff*3", "rmsnorm_8_normalize.tcm@CB*2.Ff*3"};
    for (const ApplyCase &a :
         {ApplyCase{{1, 6, 9, 40}, 128}, ApplyCase{{1, 12, 8, 33}, 7}, ApplyCase{{2, 3, 5, 64}, 255}})
        apply_case<std::uint8_t>(a, false, keys, rng);
}

// The apply step shares the moments' layout: more than 8 rows are refused.
TEST(RmsNormApply, SixteenBitRefusesMoreThanEightRows) {
    support::LogCapture log;
    const Dims d = {1, 9, 4, 32};
    EXPECT_TRUE(OpTester("rmsnorm_16_normalize@cH*2.ff.fi.ff")
                    .param(TensorArg("cH", d).quant(0.01f, 0).data(std::vector<std::uint16_t>(fx::count(d), 5)))
                    .param(TensorArg("ff", {1, 1, 1, 32}).data(std::vector<float>(32, 1.0f)))
                    .param(ln::float_words(std::vector<float>(64, 1.0f), "fi"))
                    .param(TensorArg("ff", {1, 1, 1, 32}).data(std::vector<float>(32, 1.0f)))
                    .output(TensorArg("cH", d).quant(0.01f, 0))
                    .expect_status(-1)
                    .run());
    EXPECT_NE(log.all().find("at most 8 rows"), std::string::npos) << log.all();
}

} // namespace
