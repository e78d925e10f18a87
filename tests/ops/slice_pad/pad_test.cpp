// Constant padding from restored graphs: the border holds the fill quantized with the output's parameters,
// the interior the input's codes requantized to them, with expected codes computed here exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/op_tester.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

// Round half to even of a rational n / d (d > 0), clamped to [lo, hi].
long round_even(long long n, long long d, long lo, long hi) {
    long long q = n >= 0 ? n / d : -((-n + d - 1) / d); // floor
    const long long r2 = 2 * (n - q * d);               // 2 x remainder, in [0, 2d)
    if (r2 > d || (r2 == d && q % 2 != 0)) ++q;
    return static_cast<long>(std::max<long long>(lo, std::min<long long>(hi, q)));
}

TensorArg paddings(const std::vector<float> &pairs) {
    return TensorArg("ff", {1, 1, 4, 2}).data(pairs);
}

struct Case {
    const char *what;
    U4 in;
    std::vector<float> pads; // (before, after) per dim
    U4 out;
    // Quantization as scale = sn / 8: in (sn, offset), out (sn, offset).
    int in_sn, in_off, out_sn, out_off;
    float value; // fill of Pad_value (Pad fills 0)
};

// Expected 8-bit codes: copies requantized, the fill quantized, both rounded half to even.
std::vector<std::uint8_t> expected_u8(const Case &c, const std::vector<std::uint8_t> &in, float v) {
    std::vector<std::uint8_t> out;
    const long b[4] = {std::max(0L, long(c.pads[0])), std::max(0L, long(c.pads[2])), std::max(0L, long(c.pads[4])),
                       std::max(0L, long(c.pads[6]))};
    // fill: v x 8 / out_sn + out_off, v exact in eighths in every case below
    const long fill = round_even(static_cast<long long>(std::lround(v * 8)), c.out_sn, -1000000, 1000000) + c.out_off;
    for (long i0 = 0; i0 < long(c.out[0]); ++i0)
        for (long i1 = 0; i1 < long(c.out[1]); ++i1)
            for (long i2 = 0; i2 < long(c.out[2]); ++i2)
                for (long i3 = 0; i3 < long(c.out[3]); ++i3) {
                    const long x[4] = {i0 - b[0], i1 - b[1], i2 - b[2], i3 - b[3]};
                    bool inside = true;
                    for (int k = 0; k < 4; ++k)
                        inside = inside && x[k] >= 0 && x[k] < long(c.in[k]);
                    long code = fill;
                    if (inside) {
                        const std::size_t at = ((std::size_t(x[0]) * c.in[1] + x[1]) * c.in[2] + x[2]) * c.in[3] + x[3];
                        code = round_even((long long)(in[at] - c.in_off) * c.in_sn, c.out_sn, -1000000, 1000000) +
                               c.out_off;
                    }
                    out.push_back(std::uint8_t(std::max(0L, std::min(255L, code))));
                }
    return out;
}

const Case kCases[] = {
    {"amounts 0: a requantized copy", {1, 3, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 3, 4, 5}, 3, 20, 5, 100, 0},
    {"zero point 128", {1, 2, 3, 4}, {0, 0, 1, 1, 2, 0, 0, 3}, {1, 4, 5, 7}, 4, 128, 4, 128, 0},
    {"value 1.5 at scale 0.5, offset 10", {2, 3, 3, 2}, {1, 0, 0, 2, 1, 1, 0, 1}, {3, 5, 5, 3}, 4, 0, 4, 10, 1.5f},
    {"value 1000 saturates", {1, 2, 2, 2}, {0, 0, 1, 1, 1, 1, 0, 0}, {1, 4, 4, 2}, 4, 0, 4, 10, 1000.0f},
    {"entries -3 and 2.9", {1, 2, 3, 3}, {-3, 0, 2.9f, 0, 0, -1, 0, 1}, {1, 4, 3, 4}, 2, 7, 2, 7, 0.5f},
    {"batch extent 0", {0, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 2}, 2, 0, 2, 0, 0},
};

TEST(Pad, EightBitCodesFollowTheExactMeaning) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> in(std::size_t(c.in[0]) * c.in[1] * c.in[2] * c.in[3]);
        for (std::size_t k = 0; k < in.size(); ++k)
            in[k] = std::uint8_t(k * 37 + 11);
        // A crouton tensor of no batch has no blocks to compose: the flat form shows that case.
        const bool blocks = c.in[0] > 0;
        for (const char *sig : {"Pad@fB*2.t", "Pad@cB*2.t"}) {
            const std::string code = std::string(sig).substr(4, 2);
            if (!blocks && code == "cB") continue;
            EXPECT_TRUE(
                fx::OpTester(sig)
                    .param(TensorArg(code, c.in).quant(c.in_sn / 8.0f, c.in_off).data(in))
                    .param(paddings(c.pads))
                    .output(TensorArg(code, c.out).quant(c.out_sn / 8.0f, c.out_off).data(expected_u8(c, in, 0)))
                    .run())
                << sig;
        }
        if (!blocks) continue;
        EXPECT_TRUE(
            fx::OpTester("Pad_value@cB*2.t*2")
                .param(TensorArg("cB", c.in).quant(c.in_sn / 8.0f, c.in_off).data(in))
                .param(paddings(c.pads))
                .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({c.value}))
                .output(TensorArg("cB", c.out).quant(c.out_sn / 8.0f, c.out_off).data(expected_u8(c, in, c.value)))
                .run());
    }
}

TEST(Pad, FillsOfTheOtherElementTypes) {
    const U4 in = {1, 1, 2, 1}, out = {1, 1, 4, 1};
    const std::vector<float> pads = {0, 0, 0, 0, 1, 1, 0, 0};
    // fp16: 70000 overflows to +infinity; the copied values keep their bits.
    EXPECT_TRUE(fx::OpTester("Pad_value@fe*2.t*2")
                    .param(TensorArg("fe", in).data<std::uint16_t>({0x3C00, 0xC500}))
                    .param(paddings(pads))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({70000.0f}))
                    .output(TensorArg("fe", out).data<std::uint16_t>({0x7C00, 0x3C00, 0xC500, 0x7C00}))
                    .run());
    EXPECT_TRUE(fx::OpTester("Pad@fs*2.t")
                    .param(TensorArg("fs", in).quant(1.0f, 0).data<std::int32_t>({-5, 123456}))
                    .param(paddings(pads))
                    .output(TensorArg("fs", out).quant(1.0f, 0).data<std::int32_t>({0, -5, 123456, 0}))
                    .run());
    EXPECT_TRUE(fx::OpTester("Pad_value@ff*2.t*2")
                    .param(TensorArg("ff", in).data<float>({2.5f, -1.0f}))
                    .param(paddings(pads))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({7.25f}))
                    .output(TensorArg("ff", out).data<float>({7.25f, 2.5f, -1.0f, 7.25f}))
                    .run());
    EXPECT_TRUE(fx::OpTester("Pad_value@t*4")
                    .param(TensorArg("ff", in).data<float>({2.5f, -1.0f}))
                    .param(paddings(pads))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({-3.0f}))
                    .output(TensorArg("ff", out).data<float>({-3.0f, 2.5f, -1.0f, -3.0f}))
                    .run());
}

// Amounts whose extent is not the prepared output's, and a paddings table without its eight entries, are
// refused before anything is written.
TEST(Pad, AmountsThatDisagreeWithTheOutputAreRefused) {
    const U4 in = {1, 2, 2, 2};
    for (const char *sig : {"Pad@fB*2.t", "Pad@cB*2.t", "Pad@cH*2.t", "Pad@ff*2.t"}) {
        const std::string code = std::string(sig).substr(4, 2);
        TensorArg data(code, in);
        data.bytes(std::vector<std::uint8_t>(data.storage_bytes(), 1));
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(data)
                        .param(paddings({0, 0, 5, 5, 0, 0, 0, 0}))
                        .output(TensorArg(code, {1, 3, 2, 2}))
                        .expect_status(2)
                        .run())
            << sig;
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(data)
                        .param(TensorArg("ff", {1, 1, 3, 2}).data<float>({0, 0, 0, 0, 0, 0}))
                        .output(TensorArg(code, in))
                        .expect_status(-1)
                        .run())
            << sig;
    }
}

} // namespace
