// The fp16 short-height convolution's utilities restored by their type signatures: the d2s flat-to-crouton
// casts (from fp32 and fp16, whole and partial groups), the matching 2x2 weights, the block copy into TCM
// by the DMA engine and the depth swap, against models of the d2s mapping; and the operands they refuse.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using fx::OpTester;
using fx::TensorArg;
using Codes = std::vector<std::uint16_t>;

// Output (0, r, c, 32 g + d) holds value 128 g + 64 r + 32 c + d of the flat input (+0 past its end).
template <typename F> Codes d2s_model(std::size_t N, F code_of_value) {
    const std::size_t groups = (N + 127) / 128, C = 32 * groups;
    Codes out(4 * C);
    for (unsigned r = 0; r < 2; ++r)
        for (unsigned c = 0; c < 2; ++c)
            for (std::size_t ch = 0; ch < C; ++ch) {
                const std::size_t v = 128 * (ch / 32) + 64 * r + 32 * c + ch % 32;
                out[(r * 2 + c) * C + ch] = v < N ? code_of_value(v) : std::uint16_t(0);
            }
    return out;
}

TEST(Fp16ShortHeight, FlatInputsLandByTheD2sMapping) {
    support::Rng rng(0x5401, support::Rng::test_name_salt());
    for (const std::size_t N : {128u, 256u, 200u, 5u}) {
        const auto groups = static_cast<std::uint32_t>((N + 127) / 128);
        const Dims out_dims{1, 2, 2, 32 * groups};
        std::vector<float> f(N);
        Codes h(N);
        for (std::size_t i = 0; i < N; ++i) {
            f[i] = rng.uniform_real(-70000.0f, 70000.0f) * (i % 3 == 0 ? 1e-5f : 1.0f);
            h[i] = ::Float16(rng.uniform_real(-8.0f, 8.0f)).bits;
        }
        OpTester from32("fp32_d2s_flat_input_cast@Ce.Ff");
        from32.param(TensorArg("Ff", {1, 1, 1, std::uint32_t(N)}).data(f));
        from32.output(
            TensorArg("Ce", out_dims).data(d2s_model(N, [&](std::size_t v) { return ::Float16(f[v]).bits; })));
        EXPECT_TRUE(from32.run()) << "fp32, N " << N;
        OpTester from16("fp16_d2s_flat_to_crouton@Ce.Fe");
        from16.param(TensorArg("Fe", {1, 1, 1, std::uint32_t(N)}).data(h));
        from16.output(TensorArg("Ce", out_dims).data(d2s_model(N, [&](std::size_t v) { return h[v]; })));
        EXPECT_TRUE(from16.run()) << "fp16, N " << N;
    }
    // An output whose valid region starts inside its first block is refused.
    TensorArg out("Ce", {1, 2, 2, 32});
    out.pad_before({0, 1, 0, 0});
    OpTester t("fp16_d2s_flat_to_crouton@Ce.Fe");
    t.param(TensorArg("Fe", {1, 1, 1, 128}).data(Codes(128, 0x3C00))).output(out).expect_status(-1);
    EXPECT_TRUE(t.run());
}

// A partial last group from a graph input that ends right before an inaccessible page: the casts read its
// values and nothing after them.
TEST(Fp16ShortHeight, PartialGroupReadsNothingPastTheInput) {
    support::Rng rng(0x5404, support::Rng::test_name_salt());
    for (const std::size_t N : {200u, 5u, 129u}) {
        const Dims out_dims{1, 2, 2, 32 * static_cast<std::uint32_t>((N + 127) / 128)};
        std::vector<float> f(N);
        Codes h(N);
        for (std::size_t i = 0; i < N; ++i) {
            f[i] = rng.uniform_real(-8.0f, 8.0f);
            h[i] = ::Float16(f[i]).bits;
        }
        OpTester from32("fp32_d2s_flat_input_cast@Ce.Ff");
        from32.input(TensorArg("Ff", {1, 1, 1, std::uint32_t(N)}).data(f)).guard_buffers();
        from32.output(TensorArg("Ce", out_dims).data(d2s_model(N, [&](std::size_t v) { return h[v]; })));
        EXPECT_TRUE(from32.run()) << "fp32, N " << N;
        OpTester from16("fp16_d2s_flat_to_crouton@Ce.Fe");
        from16.input(TensorArg("Fe", {1, 1, 1, std::uint32_t(N)}).data(h)).guard_buffers();
        from16.output(TensorArg("Ce", out_dims).data(d2s_model(N, [&](std::size_t v) { return h[v]; })));
        EXPECT_TRUE(from16.run()) << "fp16, N " << N;
    }
}

TEST(Fp16ShortHeight, D2sWeightsFollowTheSameMapping) {
    support::Rng rng(0x5402, support::Rng::test_name_salt());
    for (const std::uint32_t C : {32u, 64u}) {
        const std::uint32_t Dout = 5, Dpad = 8;
        Codes in(4 * C * Dout);
        for (auto &v : in)
            v = static_cast<std::uint16_t>(rng.uniform<unsigned>(0, 0xFFFF));
        Codes want(4 * C * Dpad, 0);
        for (std::uint32_t row = 0; row < 4 * C; ++row) {
            // Input row 128 k + 32 p + j is filter position p = 2 a + b, channel 32 k + j.
            const std::uint32_t k = row / 128, p = row % 128 / 32, j = row % 32;
            for (std::uint32_t e = 0; e < Dout; ++e)
                want[(p * C + 32 * k + j) * Dpad + e] = in[row * Dout + e];
        }
        OpTester t("d2s_conv_weights@fe*2");
        t.param(TensorArg("fe", {1, 1, 4 * C, Dout}).data(in)).output(TensorArg("fe", {2, 2, C, Dpad}).data(want));
        EXPECT_TRUE(t.run()) << "C' " << C;
    }
    for (const Dims &bad : {Dims{2, 2, 40, 8}, Dims{2, 1, 32, 8}, Dims{2, 2, 32, 4}}) {
        OpTester t("d2s_conv_weights@fe*2");
        t.param(TensorArg("fe", {1, 1, 4 * bad[2], 5}).data(Codes(4 * bad[2] * 5, 0x3C00)));
        t.output(TensorArg("fe", bad).data(Codes(count(bad), 0))).expect_status(-1).compare_on_failure();
        EXPECT_TRUE(t.run()) << bad[1] << "x" << bad[2] << "x" << bad[3];
    }
}

TEST(Fp16ShortHeight, BlockCopyIntoTcm) {
    support::Rng rng(0x5403, support::Rng::test_name_salt());
    const Dims d{2, 8, 8, 64};
    Codes x(count(d));
    for (auto &v : x)
        v = ::Float16(rng.uniform_real(-4.0f, 4.0f)).bits;
    OpTester t("zero_to_vtcm.fp16@Ce.ce.");
    t.param(TensorArg("ce", d).data(x)).output(TensorArg("Ce", d).data(x));
    EXPECT_TRUE(t.run());
}

TEST(Fp16ShortHeight, DepthEntriesZeroAndTwoAreExchanged) {
    const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // (1, 2, 3, 2)
    std::vector<float> want(12);
    for (unsigned b = 0; b < 2; ++b)
        for (unsigned e = 0; e < 3; ++e)
            for (unsigned k = 0; k < 2; ++k)
                want[(b * 3 + e) * 2 + k] = in[(b * 3 + (2 - e)) * 2 + k];
    OpTester t("Swap_depth_filters@t*2");
    t.param(TensorArg("ff", {1, 2, 3, 2}).data(in)).output(TensorArg("ff", {1, 2, 3, 2}).data(want));
    EXPECT_TRUE(t.run());
    OpTester bad("Swap_depth_filters@t*2");
    bad.param(TensorArg("ff", {1, 1, 4, 2}).data(std::vector<float>(8, 1.0f)));
    bad.output(TensorArg("ff", {1, 1, 4, 2}).data(std::vector<float>(8, 0.0f))).expect_status(-1).compare_on_failure();
    EXPECT_TRUE(bad.run());
}

} // namespace
