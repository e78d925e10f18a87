// Einsum "nkctv,nkvw->nctw" on 8-bit codes and on any tensors, against sums of real products in double
// precision written loop by loop.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// The codes of a tensor stand for real values as scale * (code - offset); with scale 0.05 and
// offset 128, code 138 is 0.5.
struct Q {
    float scale;
    int offset;
};

// The inverse of the code-to-real step in model(). With scale 0.25 and offset 128, real 40 gives
// 288 and becomes 255, and real -40 gives -32 and becomes 0.
std::uint8_t code_of(double real, Q q) {
    // The offset goes in before the rounding, which matters for ties to even: a quotient of 0.5
    // with offset 1 is 1.5 and rounds to 2, whereas rounding first would give 0 + 1 = 1.
    const double c = std::nearbyint(real / q.scale + q.offset);
    // The clamp must come before the cast, because converting a double outside the range of
    // uint8_t is undefined.
    return static_cast<std::uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
}

// out(n, c, t, w) = Σk Σv in0(n, k, c, t, v) in1(n, k, v, w), on real values.
std::vector<double> model(const std::vector<std::uint8_t> &a, Q qa, const std::vector<std::uint8_t> &b, Q qb,
                          unsigned N, unsigned K, unsigned C, unsigned T, unsigned V, unsigned W) {
    std::vector<double> out(std::size_t(N) * C * T * W, 0.0);
    for (unsigned n = 0; n < N; ++n)
        for (unsigned c = 0; c < C; ++c)
            for (unsigned t = 0; t < T; ++t)
                for (unsigned w = 0; w < W; ++w) {
                    double s = 0;
                    // k and v are the labels missing from the output, so they are summed. The
                    // indexes are row-major: in the second case (K 3, C 2, T 3, V 4), in0 at (1,
                    // 2, 1, 0, 3) is (((1 * 3 + 2) * 2 + 1) * 3 + 0) * 4 + 3 = 135 of 144. The
                    // codes promote to int before the offset is subtracted, so negative
                    // differences survive.
                    for (unsigned k = 0; k < K; ++k)
                        for (unsigned v = 0; v < V; ++v)
                            s += double(qa.scale) * (a[(((n * K + k) * C + c) * T + t) * V + v] - qa.offset) *
                                 (double(qb.scale) * (b[((n * K + k) * V + v) * W + w] - qb.offset));
                    out[((n * C + c) * T + t) * W + w] = s;
                }
    return out;
}

// One set of random codes drives two runs per case: the 8-bit form, compared with the model's sums
// turned into codes, and the float form, compared with the sums themselves.
TEST(Einsum, SumsOverKAndVOnRealValues) {
    struct Case {
        const char *what;
        unsigned N, K, C, T, V, W;
        Q qa, qb, qo;
    };
    // In the last case the product scale 0.5 * 0.5 equals the output scale 0.25, so a code is 128
    // plus the integer sum of 20 products, each up to 16384 in size.
    const Case cases[] = {
        {"the smallest sum, scales 1", 1, 2, 1, 1, 3, 1, {1, 0}, {1, 0}, {1, 0}},
        {"every label longer than 1", 2, 3, 2, 3, 4, 3, {0.05f, 128}, {0.02f, 100}, {0.1f, 120}},
        {"saturating both ways", 1, 4, 2, 2, 5, 2, {0.5f, 128}, {0.5f, 128}, {0.25f, 128}},
    };
    std::mt19937 rng(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> a(std::size_t(c.N) * c.K * c.C * c.T * c.V), b(std::size_t(c.N) * c.K * c.V * c.W);
        // Scale 1 marks the smallest case, whose codes are kept to 0..5: six products of at most
        // 25 sum to 150, which fits a code without saturating.
        for (auto &x : a)
            x = std::uint8_t(c.qa.scale == 1 ? rng() % 6 : rng());
        for (auto &x : b)
            x = std::uint8_t(c.qb.scale == 1 ? rng() % 6 : rng());
        const auto real = model(a, c.qa, b, c.qb, c.N, c.K, c.C, c.T, c.V, c.W);
        std::vector<std::uint8_t> want;
        for (double r : real)
            want.push_back(code_of(r, c.qo));
        const TensorArg in0 = TensorArg("f5B", {c.N, c.K, c.C, c.T, c.V}).quant(c.qa.scale, c.qa.offset).data(a);
        const TensorArg in1 = TensorArg("fB", {c.N, c.K, c.V, c.W}).quant(c.qb.scale, c.qb.offset).data(b);
        EXPECT_TRUE(OpTester("Einsum")
                        .input(in0)
                        .input(in1)
                        .output(TensorArg("fB", {c.N, c.C, c.T, c.W}).quant(c.qo.scale, c.qo.offset).data(want))
                        .run());
        // The form over any tensors gives the same sums written through the output's interface.
        std::vector<float> fa, fb, fo;
        for (std::size_t i = 0; i < a.size(); ++i)
            fa.push_back(c.qa.scale * float(a[i] - c.qa.offset));
        for (std::size_t i = 0; i < b.size(); ++i)
            fb.push_back(c.qb.scale * float(b[i] - c.qb.offset));
        for (double r : real)
            fo.push_back(float(r));
        // The float inputs are already rounded products of scale and code, while the model
        // multiplies in double, hence a tolerance instead of equality.
        EXPECT_TRUE(OpTester("Einsum")
                        .input(TensorArg("f5f", {c.N, c.K, c.C, c.T, c.V}).data(fa))
                        .input(TensorArg("ff", {c.N, c.K, c.V, c.W}).data(fb))
                        .output(TensorArg("ff", {c.N, c.C, c.T, c.W}).data(fo))
                        .tolerance(1e-4)
                        .run());
    }
}

// The rounding of the sum: 300.4 saturates at 255, -2.0 at 0, 2.5 rounds to the even code.
TEST(Einsum, RoundsAndClampsTheSum) {
    struct Case {
        float scale0;
        std::uint8_t code;
    };
    // 2.5 and 3.5 together pin ties to even: rounding halves up would turn 2.5 into 3, and
    // truncation would turn 3.5 into 3.
    for (const auto &[s0, want] : {Case{300.4f, 255}, Case{-2.0f, 0}, Case{2.5f, 2}, Case{3.5f, 4}}) {
        SCOPED_TRACE(s0);
        // One product: in0 = s0 × (code 1 − offset 0), in1 = 1.
        EXPECT_TRUE(OpTester("Einsum")
                        .input(TensorArg("f5B", {1, 1, 1, 1, 1})
                                   .quant(s0 < 0 ? -s0 : s0, s0 < 0 ? 2 : 0)
                                   .data(std::vector<std::uint8_t>{1}))
                        .input(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data(std::vector<std::uint8_t>{1}))
                        .output(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data(std::vector<std::uint8_t>{want}))
                        .run());
    }
}

// Labels that do not fit the operands are logged and the operator fails with the output as it was: a label
// seen with two sizes, and the 8-bit form whose first input has four dims for five labels.
TEST(Einsum, RefusesLabelsTheOperandsDoNotFit) {
    {
        // Label c is 5 in the first input and 4 in the output. The output's offset is 9, so real
        // zero would be code 9, and the expected codes 0 also tell an untouched output from one
        // filled with real zeros.
        support::LogCapture log;
        EXPECT_TRUE(OpTester("Einsum")
                        .input(TensorArg("f5B", {1, 1, 5, 1, 1}).quant(1, 0).data(std::vector<std::uint8_t>(5, 1)))
                        .input(TensorArg("fB", {1, 1, 1, 1}).quant(1, 0).data(std::vector<std::uint8_t>{1}))
                        .output(TensorArg("fB", {1, 4, 1, 1}).quant(1, 9).data(std::vector<std::uint8_t>(4, 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run());
        EXPECT_TRUE(log.mentions(":100::ERROR:the same label should correspond to the same dimension")) << log.all();
    }
    {
        // All sizes are 1 here, so no label can disagree in size and only the count of labels,
        // five against four dims, can cause the refusal.
        support::LogCapture log;
        EXPECT_TRUE(OpTester("Einsum")
                        .input(TensorArg("fB", {1, 1, 1, 1}).quant(1, 0).data(std::vector<std::uint8_t>{1}))
                        .input(TensorArg("fB", {1, 1, 1, 1}).quant(1, 0).data(std::vector<std::uint8_t>{1}))
                        .output(TensorArg("fB", {1, 1, 1, 1}).quant(1, 9).data(std::vector<std::uint8_t>{0}))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run());
        EXPECT_TRUE(log.mentions(":92::ERROR:input tensor's label counts should be equal to the tensor's dimension"))
            << log.all();
    }
}

} // namespace
