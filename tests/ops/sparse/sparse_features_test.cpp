// Feature movement and the quantized sparse convolution, against models written from the operators'
// meaning: rows copied by slot, and a convolution that adds each tap's rounded contribution to the running
// code and clamps it after every tap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/sparse_table_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
using Words = std::vector<std::int32_t>;
using Bytes = std::vector<std::uint8_t>;

TensorArg words(std::string code, Dims dims, Words v) {
    return TensorArg(std::move(code), std::move(dims)).data(v);
}
TensorArg bytes(std::string code, Dims dims, Bytes v, float scale = 1.0f, int offset = 0) {
    return TensorArg(std::move(code), std::move(dims)).quant(scale, offset).data(v);
}
Bytes random_bytes(std::mt19937 &rng, std::size_t n) {
    Bytes b(n);
    for (auto &x : b)
        x = std::uint8_t(rng());
    return b;
}

using fx::sparse::home;

// Rows land at their key's slot; a key the table lacks at the empty slot that ends its search; every other
// byte is 0.
TEST(SparseFeatures, ScatterPutsEachPointAtItsSlot) {
    const std::uint32_t S = 16, C = 3;
    // Keys 0..5 placed one by one; key 99 is absent.
    const Words table = fx::sparse::placed({0, 1, 2, 3, 4, 5}, S);
    const Words keys = {3, -1, 0, 99, 5};
    std::mt19937 rng(1);
    const Bytes feat = random_bytes(rng, keys.size() * C);
    Bytes want(S * C, 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == -1) continue;
        std::uint32_t s = home(keys[i], S);
        while (table[s] != keys[i] && table[s] != -1)
            s = (s + (home(keys[i], S) | 1)) % S;
        std::copy(feat.begin() + i * C, feat.begin() + (i + 1) * C, want.begin() + s * C);
    }
    EXPECT_TRUE(OpTester("SparseData_Scatter")
                    .param(words("fi", {1, 1, 1, 5}, keys))
                    .param(bytes("fB", {1, 1, 5, C}, feat))
                    .param(TensorArg("ni", {}).data(Words{5}))
                    .param(words("Fi", {1, 1, 1, S}, table))
                    .param(words("fi", {1, 1, 1, 1}, {S}))
                    .output(bytes("FB", {1, 1, S, C}, want))
                    .output(TensorArg("Fi", {1, 1, 1, 32}))
                    .run());
}

// One tap's neighbour rows: the aligned form moves 128-byte rows, the other rows of the features' depth;
// an absent neighbour gives the output's zero point.
TEST(SparseFeatures, TapGathersMoveTheNamedRows) {
    std::mt19937 rng(2);
    for (const bool aligned : {true, false})
        for (const std::uint32_t C :
             aligned ? std::vector<std::uint32_t>{128} : std::vector<std::uint32_t>{3, 64, 128}) {
            SCOPED_TRACE(std::to_string(C));
            const std::uint32_t rows = 9, M = 5;
            const Bytes feat = random_bytes(rng, rows * C);
            const Words col = {4, -1, 0, 8, -1};
            Bytes want;
            for (std::int32_t i : col)
                for (std::uint32_t c = 0; c < C; ++c)
                    want.push_back(i == -1 ? 17 : feat[std::size_t(i) * C + c]);
            EXPECT_TRUE(OpTester(aligned ? "SparseConvDataAlign128" : "SparseConvDataAlignLTGE128")
                            .param(bytes("FB", {1, 1, rows, C}, feat))
                            .param(words("fi", {1, 1, M, 1}, col))
                            .output(bytes("FB", {1, 1, M, C}, want, 1.0f, 17))
                            .guard_buffers()
                            .run());
        }
    support::LogCapture log;
    EXPECT_TRUE(OpTester("SparseConvDataAlignLTGE128")
                    .param(bytes("FB", {1, 1, 2, 3}, Bytes(6, 1)))
                    .param(words("fi", {1, 1, 2, 1}, {0, 2}))
                    .output(bytes("FB", {1, 1, 2, 3}, Bytes(6, 0)))
                    .expect_status(-1)
                    .run());
    EXPECT_TRUE(log.mentions(":1560::ERROR:")) << log.all();
}

// The convolution's model: per row and channel, bias first, then for each tap whose neighbour exists
// round half away from zero of the real-scaled sum, added and clamped to [0, 255].
struct SparseConvCase {
    std::uint32_t M, CI, OC, K; // K taps (a K x 1 x 1 kernel)
    float in_scale, w_scale, out_scale;
    int in_off, w_off;
    Bytes features, weights, bias;
    Words offsets; // M rows of 32 words
    std::uint32_t feature_rows;

    std::vector<std::uint16_t> model() const {
        const double m = double(float(in_scale * w_scale) / out_scale);
        std::vector<std::uint16_t> out(std::size_t(M) * OC);
        for (std::uint32_t r = 0; r < M; ++r)
            for (std::uint32_t oc = 0; oc < OC; ++oc) {
                long v = bias[oc];
                for (std::uint32_t t = 0; t < K && offsets[r * 32] != -1; ++t) {
                    const std::int32_t s = offsets[r * 32 + 1 + t];
                    if (s == -1) continue;
                    long acc = 0;
                    for (std::uint32_t ic = 0; ic < CI; ++ic)
                        acc +=
                            (long(features[s * CI + ic]) - in_off) * (long(weights[(t * CI + ic) * OC + oc]) - w_off);
                    const double x = double(float(float(acc) * float(m)));
                    v = std::clamp(v + long(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)), 0L, 255L);
                }
                out[r * OC + oc] = std::uint16_t(v);
            }
        return out;
    }
};

SparseConvCase random_case(std::mt19937 &rng, std::uint32_t M, std::uint32_t CI, std::uint32_t OC, std::uint32_t K) {
    SparseConvCase c{M, CI, OC, K, 0.05f, 0.01f, 0.04f, 120, 128, {}, {}, {}, {}, 20};
    c.features = random_bytes(rng, c.feature_rows * CI);
    c.weights = random_bytes(rng, std::size_t(K) * CI * OC);
    c.bias = random_bytes(rng, OC);
    c.offsets.assign(std::size_t(M) * 32, -1);
    for (std::uint32_t r = 0; r < M; ++r) {
        c.offsets[r * 32] = r % 7 == 5 ? -1 : std::int32_t(r);
        for (std::uint32_t t = 0; t < K; ++t)
            c.offsets[r * 32 + 1 + t] = rng() % 4 == 0 ? -1 : std::int32_t(rng() % c.feature_rows);
    }
    return c;
}

OpTester conv_tester(const SparseConvCase &c, const std::string &out_code) {
    OpTester t("DoSparseConv");
    const bool tcm = out_code[0] == 'F';
    t.op(tcm ? "DoSparseConv.tcm" : "DoSparseConv")
        .param(bytes(tcm ? "FB" : "fB", {1, 1, c.feature_rows, c.CI}, c.features, c.in_scale, c.in_off))
        .param(words(tcm ? "Fi" : "fi", {1, 1, c.M, 32}, c.offsets))
        .param(bytes("f5B", {c.K, 1, 1, c.CI, c.OC}, c.weights, c.w_scale, c.w_off))
        .param(bytes("fB", {1, 1, 1, c.OC}, c.bias));
    return t;
}

TEST(SparseFeatures, ConvolutionAddsRoundedTapsAndClampsBetweenThem) {
    std::mt19937 rng(3);
    struct Shape {
        std::uint32_t M, CI, OC, K;
    };
    for (const Shape s : {Shape{40, 16, 8, 27}, Shape{33, 3, 5, 9}, Shape{1, 1, 1, 1}, Shape{70, 32, 32, 27}}) {
        SCOPED_TRACE(s.M);
        const SparseConvCase c = random_case(rng, s.M, s.CI, s.OC, s.K);
        const auto want = c.model();
        std::vector<std::uint16_t> w16(want.begin(), want.end());
        Bytes w8(want.begin(), want.end());
        for (const std::string code : {"FH", "fB", "FB"}) {
            SCOPED_TRACE(code);
            OpTester t = conv_tester(c, code);
            if (code == "FH")
                t.output(TensorArg("FH", {1, 1, c.M, c.OC}).quant(c.out_scale, 0).data(w16));
            else
                t.output(bytes(code, {1, 1, c.M, c.OC}, w8, c.out_scale, 0));
            EXPECT_TRUE(t.run());
        }
    }
}

// The pinned rows: 1x1x1 with m = 1 gives min(10 + x, 255); bias 200, +100 then -100 gives 155, not 200.
TEST(SparseFeatures, ConvolutionPinnedRows) {
    {
        SparseConvCase c{3, 1, 1, 1, 1.0f, 1.0f, 1.0f, 0, 0, {7, 250, 0}, {1}, {10}, {}, 3};
        c.offsets.assign(3 * 32, -1);
        for (int r = 0; r < 3; ++r)
            c.offsets[r * 32] = r, c.offsets[r * 32 + 1] = r;
        OpTester t = conv_tester(c, "FH");
        t.output(TensorArg("FH", {1, 1, 3, 1}).data(std::vector<std::uint16_t>{17, 255, 10}));
        EXPECT_TRUE(t.run());
    }
    {
        // Tap 0 reads code 100 (weight 1), tap 1 code 100 under weight -1 (code 0, offset 1).
        SparseConvCase c{2, 1, 1, 2, 1.0f, 1.0f, 1.0f, 0, 1, {100}, {2, 0}, {200}, {}, 1};
        c.offsets.assign(2 * 32, -1);
        c.offsets[0] = 0, c.offsets[1] = 0, c.offsets[2] = 0; // row 0: both taps
        c.offsets[32] = -1, c.offsets[33] = 0;                // row 1: no key, its bias stays
        OpTester t = conv_tester(c, "FH");
        t.output(TensorArg("FH", {1, 1, 2, 1}).data(std::vector<std::uint16_t>{155, 200}));
        EXPECT_TRUE(t.run());
    }
    struct Bad {
        const char *what;
        std::uint32_t out_depth, K;
        std::int32_t slot;
        const char *line;
    };
    for (const Bad &b : {Bad{"output depth 2 for 1 channel", 2, 1, 0,
                             "sparse_conv:1400::ERROR:SparseConv:DoConv: Bad weights dimension, out depth=2, weights "
                             "out channel=1\n"},
                         Bad{"a slot past the features", 1, 1, 3, ":1410::ERROR:"},
                         Bad{"32 taps in rows of 32 words", 1, 32, 0, ":1410::ERROR:"}}) {
        SCOPED_TRACE(b.what);
        SparseConvCase c{1, 1, 1, b.K, 1.0f, 1.0f, 1.0f, 0, 0, {1, 2, 3}, Bytes(b.K, 1), {0}, {}, 3};
        c.offsets.assign(32, b.slot);
        support::LogCapture log;
        OpTester t = conv_tester(c, "FH");
        t.output(TensorArg("FH", {1, 1, 1, b.out_depth})).expect_status(-1);
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.mentions(b.line)) << log.all();
    }
}

TEST(SparseFeatures, NarrowingAndScatterBackToAGrid) {
    const std::vector<std::uint16_t> wide = {0x01FF, 0, 255, 0x1234, 7};
    EXPECT_TRUE(OpTester("Bit16to8")
                    .param(TensorArg("FH", {1, 1, 1, 5}).data(wide))
                    .output(bytes("FB", {1, 1, 1, 5}, {0xFF, 0, 255, 0x34, 7}))
                    .run());
    // Keys of a (2, 3, 4) grid at slot i hold row i (pitch 3, of which C = 2 are copied); -1 and a key past
    // the grid are skipped; every other cell holds the zero point.
    const Words keys = {(1 << 5) | (2 << 3) | 3, -1, (0 << 5) | (1 << 3) | 0, (3 << 5)}; // x takes bits(4) = 3 bits
    const Bytes feat = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    Bytes want(2 * 3 * 4 * 2, 9);
    const auto cell = [](int z, int y, int x) { return ((z * 3 + y) * 4 + x) * 2; };
    want[cell(1, 2, 3)] = 10, want[cell(1, 2, 3) + 1] = 11;
    want[cell(0, 1, 0)] = 30, want[cell(0, 1, 0) + 1] = 31;
    EXPECT_TRUE(OpTester("SparseToDense")
                    .param(words("Fi", {1, 1, 1, 4}, keys))
                    .param(bytes("FB", {1, 1, 4, 3}, feat))
                    .output(bytes("fB", {2, 3, 4, 2}, want, 1.0f, 9))
                    .run());
    EXPECT_TRUE(OpTester("SparseToDense")
                    .param(words("Fi", {1, 1, 1, 2}, {-1, -1}))
                    .param(bytes("FB", {1, 1, 2, 3}, Bytes(6, 1)))
                    .output(bytes("fB", {2, 3, 4, 2}, Bytes(48, 9), 1.0f, 9))
                    .run());
}

} // namespace
