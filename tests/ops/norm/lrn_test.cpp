// Local response normalization: the single operator on real values (windows across channels, within a
// plane, the element alone; against the formula in double precision), and the chain's steps, reference
// and vector forms under every registration, against values computed exactly (squares and window totals
// in 64-bit integers with either rounding to float, the factor formula in double precision within each
// form's stated error, the codes from stated factors with each form's rounding), with the stated cases:
// large 16-bit differences, radii that leave the vector sum, halfway totals, depths around 32, and the
// two apply truncations.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/sqnorm_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
namespace sq = fx::sqnorm;
using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint32_t>;

std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
TensorArg ff(const Dims &d, const std::vector<float> &v) {
    return TensorArg("ff", d).data(v);
}
TensorArg scalar_f(float v) {
    return ff({1, 1, 1, 1}, {v});
}
TensorArg scalar_i(std::int32_t v) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}
TensorArg codes_arg(const std::string &code, const Dims &d, const Codes &c, float scale, std::int32_t offset) {
    TensorArg t(code, d);
    t.quant(scale, offset);
    if (t.facts().element_bytes == 1)
        t.data(std::vector<std::uint8_t>(c.begin(), c.end()));
    else
        t.data(std::vector<std::uint16_t>(c.begin(), c.end()));
    return t;
}
Codes random_codes(support::Rng &rng, std::size_t n, std::uint32_t top) {
    Codes c(n);
    for (auto &x : c)
        x = rng() % (top + 1);
    return c;
}
bool wide(const std::string &code) {
    return code[1] == 'H';
}

// --- the single operator ---

// x (bias + alpha S)^(-beta) with S over the region's window, in double precision.
std::vector<double> lrn_real(const std::vector<double> &x, const Dims &d, int region, int r, double bias, double alpha,
                             double beta) {
    const int rs = region == 1 ? r : 0, rd = region == 0 ? r : 0;
    std::vector<double> y(x.size());
    for (int b = 0; b < int(d[0]); ++b)
        for (int h = 0; h < int(d[1]); ++h)
            for (int w = 0; w < int(d[2]); ++w)
                for (int c = 0; c < int(d[3]); ++c) {
                    double s = 0;
                    for (int i = h - rs; i <= h + rs; ++i)
                        for (int j = w - rs; j <= w + rs; ++j)
                            for (int k = c - rd; k <= c + rd; ++k)
                                if (i >= 0 && i < int(d[1]) && j >= 0 && j < int(d[2]) && k >= 0 && k < int(d[3])) {
                                    const double v = x[((std::size_t(b) * d[1] + i) * d[2] + j) * d[3] + k];
                                    s += v * v;
                                }
                    const std::size_t at = ((std::size_t(b) * d[1] + h) * d[2] + w) * d[3] + c;
                    y[at] = x[at] * std::pow(bias + alpha * s, -beta);
                }
    return y;
}

TEST(Lrn, SingleOperatorWindows) {
    support::Rng rng(0x87C1, support::Rng::test_name_salt());
    struct Row {
        Dims d;
        float region;
        std::int32_t r;
    };
    const Row rows[] = {
        {{1, 2, 3, 7}, 0.0f, 0},  // the element alone
        {{1, 2, 3, 7}, 7.0f, 3},  // another region: the element alone
        {{1, 2, 3, 7}, -1.9f, 2}, // truncated to -1: the element alone
        {{2, 4, 5, 3}, 1.0f, 1},  // within the plane, cut at its border
        {{1, 5, 4, 2}, 1.7f, 2},  // truncated to 1
        {{1, 2, 2, 9}, 0.0f, 2},  // across channels
        {{1, 1, 2, 5}, 0.0f, 9},  // a radius past the depth covers every channel
    };
    for (const Row &r : rows) {
        std::vector<float> x(count(r.d));
        for (auto &v : x)
            v = float(int(rng() % 2001) - 1000) / 250.0f;
        const std::vector<double> xd(x.begin(), x.end());
        const int region = int(r.region);
        const auto y = lrn_real(xd, r.d, region, r.r, 2.0, 1e-2, 0.75);
        EXPECT_TRUE(OpTester("LRN@t*2.fi.ff*3.t")
                        .param(ff(r.d, x))
                        .param(scalar_i(r.r))
                        .param(scalar_f(2.0f))
                        .param(scalar_f(1e-2f))
                        .param(scalar_f(0.75f))
                        .param(scalar_f(r.region))
                        .output(ff(r.d, std::vector<float>(y.begin(), y.end())))
                        .tolerance(2e-5)
                        .run())
            << "region " << r.region << " radius " << r.r;
    }
}

// The crouton form rounds to the output's codes; a batch of 0 writes nothing.
TEST(Lrn, SingleOperatorOnCroutonCodes) {
    support::Rng rng(0x87C2, support::Rng::test_name_salt());
    const Dims d = {1, 9, 10, 40};
    const Codes c = random_codes(rng, count(d), 255);
    const float sx = 0.05f, so = 0.02f;
    const std::int32_t ox = 120, oo = 128;
    std::vector<double> x(c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
        x[i] = double(sx) * (double(c[i]) - ox);
    for (const char *sig : {"LRN@cB*2.fi.ff*3.t", "LRN@CB*2.fi.ff*3.t"}) {
        const auto y = lrn_real(x, d, 0, 2, 1.0, 1e-1, 0.75);
        Codes want(c.size());
        for (std::size_t i = 0; i < c.size(); ++i)
            want[i] = std::uint32_t(std::clamp(std::nearbyint(y[i] / so + oo), 0.0, 255.0));
        const std::string code = std::string(sig).substr(4, 2);
        EXPECT_TRUE(OpTester(sig)
                        .param(codes_arg(code, d, c, sx, ox))
                        .param(scalar_i(2))
                        .param(scalar_f(1.0f))
                        .param(scalar_f(1e-1f))
                        .param(scalar_f(0.75f))
                        .param(scalar_f(0))
                        .output(codes_arg(code, d, want, so, oo))
                        .tolerance(so * 1.01)
                        .run())
            << sig;
    }
    // No batch: the output keeps its codes.
    EXPECT_TRUE(OpTester("LRN@t*2.fi.ff*3.t")
                    .param(TensorArg("ff", {0, 1, 1, 4}))
                    .param(scalar_i(1))
                    .param(scalar_f(1.0f))
                    .param(scalar_f(1.0f))
                    .param(scalar_f(0.5f))
                    .param(scalar_f(0))
                    .output(ff({1, 1, 1, 4}, {0, 0, 0, 0}))
                    .run());
}

// --- the chain's steps ---

// Squares of every code, exact (16-bit differences past 46340 give squares above 2^31), at the squares
// tensor's own places; widths not a multiple of the blocks' and depths around 32.
TEST(LrnChain, SquaresAreExact) {
    support::Rng rng(0x87C3, support::Rng::test_name_salt());
    const auto sigs = fx::registered_variants("LRN.Square_ref");
    auto vec = fx::registered_variants("LRN.Square");
    std::vector<std::string> all(sigs);
    all.insert(all.end(), vec.begin(), vec.end());
    EXPECT_EQ(all.size(), 12u);
    const Dims shapes[] = {{1, 3, 5, 1}, {1, 9, 11, 33}, {2, 2, 7, 95}, {1, 1, 3, 31}};
    support::LogCapture log(1);
    for (const std::string &sig : all)
        for (const Dims &d : shapes) {
            const auto cs = *fx::signature_codes(sig);
            const std::uint32_t top = wide(cs[1]) ? 65535 : 255;
            Codes c = random_codes(rng, count(d), top);
            const std::int32_t ox = wide(cs[1]) ? 1000 : int(rng() % 256);
            if (wide(cs[1])) c[0] = 65535; // 64535 from the offset: a square above 2^31
            std::vector<std::int32_t> want(c.size());
            for (std::size_t i = 0; i < c.size(); ++i) {
                const std::int64_t v = std::int64_t(c[i]) - ox;
                want[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v * v));
            }
            EXPECT_TRUE(OpTester(sig)
                            .param(codes_arg(cs[1], d, c, 0.1f, ox))
                            .output(TensorArg(cs[0], d).data(want))
                            .guard_buffers()
                            .run())
                << sig;
        }
    EXPECT_TRUE(log.contains("lrn_opt:219:WARNING:LRN.SumAndSquares_Tile uses reference codes\n"));
}

// Window sums of exact totals: ties upward on the vector sum (radius 0 to 31), to even on the reference
// (and on the vector sum for radius 32 or a negative one, which runs the reference).
TEST(LrnChain, WindowSums) {
    support::Rng rng(0x87C4, support::Rng::test_name_salt());
    struct Row {
        std::int32_t r;
        Dims d;
    };
    const Row rows[] = {{0, {1, 1, 2, 33}},  {2, {1, 2, 3, 95}}, {31, {1, 1, 2, 70}}, {32, {1, 1, 2, 70}},
                        {-1, {1, 1, 2, 31}}, {5, {2, 1, 1, 1}},  {40, {1, 1, 1, 33}}};
    for (const char *sig : {"LRN.Sum_ref@ff.fi*2", "LRN.Sum_ref@Ff.Fi.fi", "LRN.Sum@ff.fi*2", "LRN.Sum@Ff.Fi.fi"}) {
        const bool vector = std::string(sig).find("_ref") == std::string::npos;
        const auto cs = *fx::signature_codes(sig);
        for (const Row &r : rows) {
            std::vector<std::int32_t> sqw(count(r.d));
            Codes q(sqw.size());
            for (auto &x : q)
                x = rng() % 4 == 0 ? 0xFFFE0001u : rng() % (1u << 20); // 65535^2 among small squares
            for (std::size_t i = 0; i < q.size(); ++i)
                sqw[i] = std::int32_t(q[i]);
            std::vector<float> want(q.size());
            for (std::size_t p = 0; p < q.size() / r.d[3]; ++p)
                for (std::int64_t c = 0; c < r.d[3]; ++c) {
                    std::uint64_t tot = 0;
                    for (std::int64_t e = c - r.r; e <= c + r.r; ++e)
                        if (e >= 0 && e < r.d[3]) tot += q[p * r.d[3] + e];
                    const bool up = vector && r.r >= 0 && r.r <= 31;
                    want[p * r.d[3] + c] = up ? sq::ties_up(tot) : static_cast<float>(tot);
                }
            EXPECT_TRUE(OpTester(sig)
                            .param(TensorArg(cs[1], r.d).data(sqw))
                            .param(scalar_i(r.r))
                            .output(TensorArg(cs[0], r.d).data(want))
                            .guard_buffers()
                            .run())
                << sig << " radius " << r.r;
        }
    }
    // A total halfway between two floats (2^24 + 1): up on the vector sum, to even on the reference; 2^25 - 1
    // gives 2^25 on both.
    const std::vector<std::int32_t> halves = {1 << 23, 1 << 23, 1, 0x1000000 - 1, 0x1000000};
    for (const char *sig : {"LRN.Sum@ff.fi*2", "LRN.Sum_ref@ff.fi*2"}) {
        const bool up = std::string(sig).find("_ref") == std::string::npos;
        std::vector<float> want;
        for (int c = 0; c < 5; ++c) {
            std::uint64_t tot = 0;
            for (int e = std::max(0, c - 1); e <= std::min(4, c + 1); ++e)
                tot += std::uint32_t(halves[e]);
            want.push_back(up ? sq::ties_up(tot) : static_cast<float>(tot));
        }
        EXPECT_EQ(want[1], up ? 16777218.0f : 16777216.0f); // 2^23 + 2^23 + 1
        EXPECT_EQ(want[4], 33554432.0f);                    // 2^24 - 1 + 2^24
        EXPECT_TRUE(OpTester(sig)
                        .param(TensorArg("fi", {1, 1, 1, 5}).data(halves))
                        .param(scalar_i(1))
                        .output(ff({1, 1, 1, 5}, want))
                        .run())
            << sig;
    }
}

// Factors against (s_x / s_out) (alpha s_x^2 (S + c'))^(-beta): the reference within float rounding, the
// vector form within its polynomial logarithm and bit exponential (3e-4); S = 0 (a negative radius) too.
TEST(LrnChain, Factors) {
    support::Rng rng(0x87C5, support::Rng::test_name_salt());
    struct Row {
        float alpha, bias, beta, s_out, s_x;
    };
    const Row rows[] = {{1e-4f, 1.0f, 0.75f, 0.02f, 0.05f},
                        {2e-5f, 2.0f, 0.5f, 0.01f, 0.1f},
                        {1e-3f, 0.0f, 0.75f, 0.05f, 0.02f},
                        {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
    const Dims d = {1, 2, 3, 37};
    for (const char *sig :
         {"LRN.ReduceParams_ref@ff*5.nf*2", "LRN.ReduceParams@ff*5.nf*2", "LRN.ReduceParams@Ff*2.ff*3.nf*2"})
        for (const Row &r : rows) {
            const auto cs = *fx::signature_codes(sig);
            std::vector<float> s(count(d));
            for (std::size_t i = 0; i < s.size(); ++i)
                s[i] = i < 3 ? 0.0f : float(rng() % 100000000);
            const bool vector = std::string(sig).find("_ref") == std::string::npos;
            const double c = double(float(r.bias / (r.s_x * (r.s_x * r.alpha)))) + 1e-7;
            const double tol = vector ? 3e-4 : 5e-6;
            fx::OpTester::RealBounds b;
            for (const float si : s) {
                const double f = (double(r.s_x) / r.s_out) *
                                 std::pow(double(r.alpha) * r.s_x * r.s_x * (double(si) + c), -double(r.beta));
                b.want.push_back(f);
                b.allowed.push_back(tol * f);
            }
            EXPECT_TRUE(OpTester(sig)
                            .param(TensorArg(cs[1], d).data(s))
                            .param(scalar_f(r.alpha))
                            .param(scalar_f(r.bias))
                            .param(scalar_f(r.beta))
                            .param(TensorArg("nf", {}).data<float>({r.s_out}))
                            .param(TensorArg("nf", {}).data<float>({r.s_x}))
                            .output(TensorArg(cs[0], d))
                            .within([b](const std::vector<TensorArg> &) { return b; })
                            .run())
                << sig << " alpha " << r.alpha << " bias " << r.bias;
        }
}

// Codes from stated factors: the reference rounds half away from zero, the 8-bit vector form truncates
// toward zero before the offset is added, the 16-bit one after.
TEST(LrnChain, ApplyRounding) {
    struct Row {
        float f;
        std::uint32_t q;
        std::int32_t ox, oo;
        std::uint32_t ref, q8, q16;
    };
    const Row rows[] = {
        {0.5f, 105, 100, 0, 3, 2, 2},          // 2.5
        {-0.125f, 103, 100, 0, 0, 0, 0},       // -0.375
        {2.0f, 228, 100, 0, 256, 256, 256},    // 256: 255 on 8 bits
        {0.25f, 94, 100, 10, 9, 9, 8},         // -1.5 at offset 10
        {1.0f, 160, 100, 196, 256, 256, 256},  // the offset carries past the 8-bit range
        {0.875f, 108, 100, 100, 107, 107, 107} // 7
    };
    for (const Row &r : rows)
        for (const std::string &code : {std::string("cB"), std::string("cH")}) {
            const bool w = code == "cH";
            const std::vector<std::string> sigs =
                w ? std::vector<std::string>{"LRN.Apply@cH*2.ff", "LRN.Apply@fH*2.ff", "LRN.Apply_q16@cH*2.ff"}
                  : std::vector<std::string>{"LRN.Apply@cB*2.ff", "LRN.Apply@fB*2.ff", "LRN.Apply_q8@cB*2.ff"};
            for (const std::string &sig : sigs) {
                const auto cs = *fx::signature_codes(sig);
                const bool ref = sig.find("_q") == std::string::npos;
                std::uint32_t want = ref ? r.ref : w ? r.q16 : r.q8;
                if (!w) want = std::min<std::uint32_t>(want, 255);
                EXPECT_TRUE(OpTester(sig)
                                .param(codes_arg(cs[1], {1, 1, 1, 1}, {r.q}, 0.1f, r.ox))
                                .param(ff({1, 1, 1, 1}, {r.f}))
                                .output(codes_arg(cs[0], {1, 1, 1, 1}, {want}, 0.1f, r.oo))
                                .run())
                    << sig << " factor " << r.f << " code " << r.q;
            }
        }
    // 255.6 clamps to 255 on the reference.
    EXPECT_TRUE(OpTester("LRN.Apply@fB*2.ff")
                    .param(codes_arg("fB", {1, 1, 1, 1}, {200}, 0.1f, 100))
                    .param(ff({1, 1, 1, 1}, {2.556f}))
                    .output(codes_arg("fB", {1, 1, 1, 1}, {255}, 0.1f, 0))
                    .run());
}

// Every registration restores and runs its step on a small case, the apply forms over whole blocks with
// widths that are not a multiple of theirs (nothing past the output's elements written).
TEST(LrnChain, EveryRegistrationRuns) {
    support::Rng rng(0x87C6, support::Rng::test_name_salt());
    std::size_t n = 0;
    for (const char *name : {"LRN", "LRN.Square", "LRN.Square_ref", "LRN.Sum", "LRN.Sum_ref", "LRN.ReduceParams",
                             "LRN.ReduceParams_ref", "LRN.Apply", "LRN.Apply_q8", "LRN.Apply_q16"})
        n += fx::registered_variants(name).size();
    EXPECT_EQ(n, 34u);
    const Dims d = {1, 3, 9, 35};
    for (const char *name : {"LRN.Apply", "LRN.Apply_q8", "LRN.Apply_q16"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const auto cs = *fx::signature_codes(sig);
            const Codes c = random_codes(rng, count(d), wide(cs[1]) ? 65535 : 255);
            std::vector<float> f(count(d));
            for (auto &x : f)
                x = 0.25f * float(rng() % 8);
            Codes want(c.size());
            const bool ref = sig.find("_q") == std::string::npos;
            for (std::size_t i = 0; i < c.size(); ++i) {
                const double v = double(f[i]) * (double(c[i]) - 300.0 * wide(cs[1]) - 100) + 7;
                const double r = ref           ? std::trunc(v + (v >= 0 ? 0.5 : -0.5))
                                 : wide(cs[1]) ? std::floor(std::max(v, 0.0))
                                               : std::trunc(v - 7) + 7;
                want[i] = std::uint32_t(std::clamp(r, 0.0, wide(cs[1]) ? 65535.0 : 255.0));
            }
            EXPECT_TRUE(OpTester(sig)
                            .param(codes_arg(cs[1], d, c, 0.1f, 100 + 300 * wide(cs[1])))
                            .param(TensorArg(cs[2], d).data(f))
                            .output(codes_arg(cs[0], d, want, 0.1f, 7))
                            .guard_buffers()
                            .run())
                << sig;
        }
}

} // namespace

namespace {

// Intermediates or outputs smaller than the tensor a step walks are refused before anything is written
// (the dims come with the graph): squares, window sums, factors, the apply's input, the single operator's
// output.
TEST(LrnChain, TensorsThatDoNotCoverTheWalkAreRefused) {
    const Dims d = {1, 2, 3, 40}, small = {1, 2, 3, 39};
    const Codes c(count(d), 7);
    support::LogCapture log(0);
    for (const char *sig : {"LRN.Square_ref@fi.cB", "LRN.Square@fi.cB"})
        EXPECT_TRUE(OpTester(sig)
                        .param(codes_arg("cB", d, c, 0.1f, 3))
                        .output(TensorArg("fi", small).data(std::vector<std::int32_t>(count(small), 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run())
            << sig;
    for (const char *sig : {"LRN.Sum_ref@ff.fi*2", "LRN.Sum@ff.fi*2"})
        EXPECT_TRUE(OpTester(sig)
                        .param(TensorArg("fi", d).data(std::vector<std::int32_t>(count(d), 1)))
                        .param(scalar_i(1))
                        .output(ff(small, std::vector<float>(count(small), 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run())
            << sig;
    for (const char *sig : {"LRN.Apply@cB*2.ff", "LRN.Apply_q8@cB*2.ff"})
        EXPECT_TRUE(OpTester(sig)
                        .param(codes_arg("cB", d, c, 0.1f, 3))
                        .param(ff(small, std::vector<float>(count(small), 1)))
                        .output(codes_arg("cB", d, Codes(count(d), 0), 0.1f, 3))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run())
            << sig;
    EXPECT_TRUE(OpTester("LRN@t*2.fi.ff*3.t")
                    .param(ff(d, std::vector<float>(count(d), 1)))
                    .param(scalar_i(1))
                    .param(scalar_f(1.0f))
                    .param(scalar_f(1.0f))
                    .param(scalar_f(0.5f))
                    .param(scalar_f(0))
                    .output(ff(small, std::vector<float>(count(small), 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_FALSE(log.lines().empty());
}

} // namespace
