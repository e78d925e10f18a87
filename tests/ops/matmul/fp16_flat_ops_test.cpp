// The fp16 recurrent-cell operators and the flat fp16 matrix product restored by their type signatures:
// Gru_Read's choice by the flag's real value; the peephole multiply on its block path (also with whole-block
// padding, two images, two chunks of weights) and on its element path with the warning; the matrix product
// bit for bit against a model of its stated summation order, within a few units of the exact product, with
// sums past the half range, and its shape errors with the output untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "models/f16act_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using fx::OpTester;
using fx::TensorArg;
namespace m = fx::f16model;
using Codes = std::vector<std::uint16_t>;

Codes random_codes(support::Rng &rng, std::size_t n) {
    Codes c(n);
    for (auto &x : c)
        x = static_cast<std::uint16_t>((rng.uniform<unsigned>(0, 1) << 15) | rng.uniform<unsigned>(0x2C00, 0x4800));
    return c;
}

TEST(Fp16GruRead, TheFlagsRealValueChoosesTheInput) {
    support::Rng rng(0x6201, support::Rng::test_name_salt());
    const Dims d{1, 2, 3, 5};
    const Codes in1 = random_codes(rng, count(d)), in2 = random_codes(rng, count(d));
    const struct {
        std::uint8_t q;
        float scale;
        std::int32_t offset;
        bool first;
    } cases[] = {
        {7, 0.5f, 7, true}, {8, 0.5f, 7, false}, {0, 1.0f, 0, true}, {200, 0.0f, 3, true}, {1, 1e-3f, 0, false}};
    for (const auto &c : cases) {
        OpTester t("Gru_Read@fe*3.fB");
        t.param(TensorArg("fe", d).data(in1)).param(TensorArg("fe", d).data(in2));
        t.param(TensorArg("fB", {1, 1, 1, 1}).quant(c.scale, c.offset).data(std::vector<std::uint8_t>{c.q}));
        t.output(TensorArg("fe", d).data(c.first ? in1 : in2));
        EXPECT_TRUE(t.run()) << "q " << int(c.q) << " scale " << c.scale << " offset " << c.offset;
    }
}

// The copy carries only the output's dims: inputs of any other dims are refused when the graph is restored,
// before an execution could copy past either tensor.
TEST(Fp16GruRead, InputsOfOtherDimsThanTheOutputAreRefusedAtRestore) {
    const struct {
        const char *what;
        Dims in1, in2, out;
    } cases[] = {
        {"both inputs smaller than the output", {1, 1, 1, 4}, {1, 1, 1, 4}, {1, 1, 2, 4}},
        {"the second input larger", {1, 1, 2, 4}, {1, 2, 2, 4}, {1, 1, 2, 4}},
        {"the first input of the same count in another shape", {1, 2, 1, 4}, {1, 1, 2, 4}, {1, 1, 2, 4}},
        {"the output smaller", {1, 1, 2, 4}, {1, 1, 2, 4}, {1, 1, 1, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OpTester t("Gru_Read@fe*3.fB");
        t.param(TensorArg("fe", c.in1).data(Codes(count(c.in1), 0x3C00)));
        t.param(TensorArg("fe", c.in2).data(Codes(count(c.in2), 0x4000)));
        t.param(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data(std::vector<std::uint8_t>{0}));
        t.output(TensorArg("fe", c.out).data(Codes(count(c.out), 0x3C00)));
        support::LogCapture log;
        const ::testing::AssertionResult r = t.run();
        ASSERT_FALSE(r) << "restored and ran";
        EXPECT_NE(std::string(r.message()).find("restore answered 95"), std::string::npos) << r.message();
        const auto x = [](const Dims &v) {
            return std::to_string(v[0]) + "x" + std::to_string(v[1]) + "x" + std::to_string(v[2]) + "x" +
                   std::to_string(v[3]);
        };
        EXPECT_TRUE(log.mentions("::ERROR:invalid tensor shapes: output " + x(c.out) + ", inputs " + x(c.in1) +
                                 " and " + x(c.in2) + "\n"))
            << log.all();
        EXPECT_FALSE(log.mentions("element count mismatch")) << "refused before any copy\n" << log.all();
    }
}

// The block path rounds x w to the nearest half with the weight of the column's parity; the element path by
// the engine's half rule (the same for these products, all normal halves) with the even column's weight.
TEST(Fp16Peephole, BothPathsMultiplyEachChannelByItsWeight) {
    support::Rng rng(0x6202, support::Rng::test_name_salt());
    const struct {
        const char *what;
        Dims d;
        std::vector<std::uint32_t> pad;
        bool warns;
    } cases[] = {{"block path", {1, 5, 6, 40}, {0, 0, 0, 0}, false},
                 {"block path, depth padding of a chunk", {1, 9, 3, 20}, {0, 0, 0, 32}, false},
                 {"block path, two images and two weight chunks", {2, 3, 5, 64}, {0, 8, 4, 0}, false},
                 {"element path", {2, 4, 6, 40}, {0, 0, 1, 0}, true},
                 {"element path, rows inside a block", {1, 7, 5, 33}, {0, 3, 0, 5}, true}};
    for (const std::string &sig : fx::registered_variants("lstm_fp16_peephole_mul"))
        for (const std::string &tsig : {sig, std::string("lstm_fp16_peephole_mul.tcm@Ce*2.Fe")})
            for (const auto &c : cases) {
                const std::string xc = fx::signature_codes(tsig)->at(0), wc = fx::signature_codes(tsig)->at(2);
                const std::uint32_t D = c.d[3], chunks = (D + 31) / 32;
                Codes w = random_codes(rng, 64 * chunks);
                TensorArg x = TensorArg(xc, c.d).data(random_codes(rng, count(c.d))), out(xc, c.d);
                x.pad_before(c.pad);
                out.pad_before(c.pad);
                OpTester t(tsig);
                t.param(x).param(TensorArg(wc, {1, 1, 1, 64 * chunks}).data(w)).output(out);
                const bool block_path = !c.warns;
                const std::uint32_t W = c.d[2];
                t.within([w, D, W, block_path](const std::vector<TensorArg> &i) {
                    OpTester::RealBounds b;
                    for (std::size_t e = 0; e < i[0].elements(); ++e) {
                        // The block path takes a channel's weight by column parity, the element path the first.
                        const std::size_t col = e / D % W, at = 2 * (e % D) + (block_path ? col % 2 : 0);
                        const double y = m::value(m::nearest(i[0].real(e) * m::value(w[at])));
                        b.want.push_back(y);
                        b.allowed.push_back(0.0);
                    }
                    return b;
                });
                support::LogCapture log(2);
                EXPECT_TRUE(t.run()) << tsig << ": " << c.what;
                EXPECT_EQ(log.contains("fp16_lstm:58:WARNING:Peephole cell state mul pad execute reference code!\n"),
                          c.warns)
                    << c.what << "\n"
                    << log.all();
            }
}

// --- the matrix product ---

// The stated order, written apart from the kernel: per row and column, per chunk of 64 values lane j takes
// the product of value 2j, then of value 2j + 1; the lanes pair up at distances 1 to 16; bias + S.
std::uint16_t model_product(const TensorArg &A, const TensorArg &B, const TensorArg &bias, std::size_t row,
                            std::size_t brow, std::size_t col, std::size_t K) {
    std::vector<float> lane(32, 0.0f);
    for (std::size_t i = 0; i < K; ++i) {
        const float p = float(A.real(row * K + i)) * float(B.real(brow * K + i));
        lane[(i % 64) / 2] += p;
    }
    for (std::size_t d = 1; d < 32; d *= 2)
        for (std::size_t j = 0; j + d < 32; j += 2 * d)
            lane[j] += lane[j + d];
    const float r = float(bias.real(col)) + lane[0];
    if (r > 65504.0f) return 0x7C00;
    if (r < -65504.0f) return 0xFC00;
    return ::Float16(r).bits;
}

TEST(Fp16MatMulFlat, ProductsFollowTheStatedOrder) {
    support::Rng rng(0x6203, support::Rng::test_name_salt());
    const struct {
        Dims a, b;
        std::uint32_t n;
    } shapes[] = {{{1, 1, 3, 70}, {1, 1, 5, 70}, 5}, {{1, 2, 2, 40}, {1, 1, 4, 40}, 4},
                  {{2, 1, 3, 64}, {2, 1, 6, 64}, 6}, {{1, 1, 1, 129}, {1, 1, 3, 129}, 3},
                  {{1, 1, 2, 1}, {1, 1, 2, 1}, 2},   {{1, 1, 2, 70}, {1, 1, 7, 70}, 5}};
    for (const std::string &sig :
         {std::string("MatMul_bias_flat.fp16@fe*4"), std::string("MatMul_bias_flat.fp16.tcm@Fe*4")})
        for (const auto &s : shapes) {
            const std::string c = fx::signature_codes(sig)->at(0);
            const TensorArg A = TensorArg(c, s.a).data(random_codes(rng, count(s.a)));
            const TensorArg B = TensorArg(c, s.b).data(random_codes(rng, count(s.b)));
            const TensorArg bias = TensorArg(c, {1, 1, 1, s.n}).data(random_codes(rng, s.n));
            const Dims od{s.a[0], s.a[1], s.a[2], s.n};
            Codes want;
            const std::size_t per = s.a[1] * s.a[2];
            for (std::size_t r = 0; r < s.a[0] * per; ++r)
                for (std::size_t n = 0; n < s.n; ++n)
                    want.push_back(model_product(A, B, bias, r, (r / per) * s.b[1] * s.b[2] + n, n, s.a[3]));
            OpTester t(sig);
            t.param(A).param(B).param(bias).output(TensorArg(c, od).data(want));
            if (c == "fe") t.guard_buffers();
            EXPECT_TRUE(t.run()) << sig << " K " << s.a[3] << " N " << s.n;
            // And the meaning: within a few units of the exact product in double.
            for (std::size_t r = 0; r < s.a[0] * per; ++r)
                for (std::size_t n = 0; n < s.n; ++n) {
                    double exact = bias.real(n);
                    for (std::size_t i = 0; i < s.a[3]; ++i)
                        exact += A.real(r * s.a[3] + i) * B.real(((r / per) * s.b[1] * s.b[2] + n) * s.a[3] + i);
                    const double got = m::value(want[r * s.n + n]);
                    EXPECT_NEAR(got, exact,
                                2 * std::ldexp(1.0, std::ilogb(std::max(std::fabs(exact), 1.0)) - 10) + 1e-3);
                }
        }
}

// A and B as graph inputs that end right before an inaccessible page, their last rows a chunk and a tail of
// K = 70 (the last row of B ending mid-vector): the product reads no value past them.
TEST(Fp16MatMulFlat, LastRowsAtAGuardPage) {
    support::Rng rng(0x6205, support::Rng::test_name_salt());
    for (const std::uint32_t K : {70u, 40u, 129u}) {
        const Dims ad{1, 1, 3, K}, bd{1, 1, 5, K};
        const TensorArg A = TensorArg("fe", ad).data(random_codes(rng, count(ad)));
        const TensorArg B = TensorArg("fe", bd).data(random_codes(rng, count(bd)));
        const TensorArg bias = TensorArg("fe", {1, 1, 1, 5}).data(random_codes(rng, 5));
        Codes want;
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t n = 0; n < 5; ++n)
                want.push_back(model_product(A, B, bias, r, n, n, K));
        OpTester t("MatMul_bias_flat.fp16@fe*4");
        t.input(A).input(B).param(bias).output(TensorArg("fe", {1, 1, 3, 5}).data(want)).guard_buffers();
        EXPECT_TRUE(t.run()) << "K " << K;
    }
}

TEST(Fp16MatMulFlat, SumsPastTheHalfRangeAreInfinite) {
    const Codes a = {0x5C00, 0x5C00}, b = {0x5C00, 0x0000, 0xDC00, 0x0000}; // 256 x 256 = 65536 each way
    OpTester t("MatMul_bias_flat.fp16@fe*4");
    t.param(TensorArg("fe", {1, 1, 1, 2}).data(a)).param(TensorArg("fe", {1, 1, 2, 2}).data(b));
    t.param(TensorArg("fe", {1, 1, 1, 2}).data(Codes{0, 0}))
        .output(TensorArg("fe", {1, 1, 1, 2}).data(Codes{0x7C00, 0xFC00}));
    EXPECT_TRUE(t.run());
}

// Shape errors answer 2 with one error line and the output as it was: batches or depths that differ, a bias
// of another shape, and (beyond the listed checks) B with fewer rows than columns or a short output.
TEST(Fp16MatMulFlat, ShapeErrorsAreRefused) {
    support::Rng rng(0x6204, support::Rng::test_name_salt());
    const struct {
        const char *what;
        Dims a, b, bias, out;
        const char *line;
    } cases[] = {
        {"batches", {1, 1, 2, 8}, {2, 1, 3, 8}, {1, 1, 1, 3}, {1, 1, 2, 3}, "invalid matrix shapes"},
        {"depths", {1, 1, 2, 8}, {1, 1, 3, 9}, {1, 1, 1, 3}, {1, 1, 2, 3}, "invalid matrix shapes"},
        {"bias", {1, 1, 2, 8}, {1, 1, 3, 8}, {1, 1, 2, 3}, {1, 1, 2, 3}, "invalid bias dimension 1x1x2x3"},
        {"rows of B", {1, 1, 2, 8}, {1, 1, 2, 8}, {1, 1, 1, 3}, {1, 1, 2, 3}, "cannot hold"},
        {"short output", {1, 1, 4, 8}, {1, 1, 3, 8}, {1, 1, 1, 3}, {1, 1, 2, 3}, "cannot hold"},
    };
    for (const auto &c : cases) {
        OpTester t("MatMul_bias_flat.fp16@fe*4");
        t.param(TensorArg("fe", c.a).data(random_codes(rng, count(c.a))));
        t.param(TensorArg("fe", c.b).data(random_codes(rng, count(c.b))));
        t.param(TensorArg("fe", c.bias).data(random_codes(rng, count(c.bias))));
        t.output(TensorArg("fe", c.out).data(Codes(count(c.out), 0))).expect_status(2).compare_on_failure();
        support::LogCapture log(0);
        EXPECT_TRUE(t.run()) << c.what;
        EXPECT_NE(log.all().find(c.line), std::string::npos) << c.what << "\n" << log.all();
    }
}

} // namespace
