// The fp16 convolution's weight and bias operators restored and run through the operator tester: the flat
// filter into the blocked and packed layouts (mirrored columns, the fold of wide filters, the stride-2 phases
// and which strides tensors select them), the run-time matrix into 1x1 packed weights from a crouton and from
// a flat tensor (odd K, N past a group, the stride refusal), 4-bit and 8-bit codes with fp16 scales, and the
// compact and split bias words. Expected tensors come from the layouts' element rules written here and from
// values rounded to half by the test model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "models/f16act_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
namespace hm = fx::f16model;

std::vector<std::uint16_t> random_halves(support::Rng &rng, std::size_t n) {
    std::vector<std::uint16_t> v(n);
    for (auto &h : v)
        h = hm::nearest(rng.uniform_real(-4.0f, 4.0f));
    return v;
}

// --- static weights ---

// The stored tap of filter element (r, c): columns mirrored; a filter wider than 4 stored as chunks of 4
// columns taken from the right, each chunk's rows after the previous chunk's; stride 2 as its four phase
// filters (even/odd rows, then even/odd columns), each phase's columns from its largest one down.
std::uint32_t stored_tap(std::uint32_t H, std::uint32_t W, bool stride2, std::uint32_t r, std::uint32_t c) {
    if (stride2) {
        std::uint32_t before = 0;
        for (std::uint32_t rp = 0; rp < 2; ++rp)
            for (std::uint32_t cp = 0; cp < 2; ++cp) {
                const std::uint32_t rows = (H + 1 - rp) / 2, cols = (W + 1 - cp) / 2;
                if (r % 2 == rp && c % 2 == cp) {
                    const std::uint32_t largest = (W - 1) % 2 == cp ? W - 1 : W - 2;
                    return before + (r / 2) * cols + (largest - c) / 2;
                }
                before += rows * cols;
            }
    }
    const std::uint32_t t = W - 1 - c; // mirrored column
    if (W <= 4) return r * W + t;
    const std::uint32_t chunk = t / 4, width = std::min(4u, W - 4 * chunk);
    return chunk * 4 * H + r * width + t % 4;
}

struct PackCase {
    const char *what;
    const char *out; // xwe, Xwe, xpe, Xpe
    std::uint32_t H, W, I, O;
    Dims strides;
    bool stride2; // what the strides tensor selects
};

TEST(PackFp16Weights, FilterElementsLandAtTheirStoredTaps) {
    const PackCase cases[] = {
        {"3x3 blocked", "xwe", 3, 3, 32, 32, {1, 1, 1, 1}, false},
        {"3x3 blocked in TCM, depths below a block", "Xwe", 3, 3, 20, 24, {1, 1, 1, 1}, false},
        {"5x5 blocked folds into chunks of 4", "xwe", 5, 5, 32, 32, {1, 1, 1, 1}, false},
        {"7x2 packed", "xpe", 7, 2, 8, 32, {1, 1, 1, 1}, false},
        {"1x7 packed in TCM folds", "Xpe", 1, 7, 4, 64, {1, 1, 1, 1}, false},
        {"3x3 stride 2 blocked", "xwe", 3, 3, 32, 32, {1, 2, 2, 1}, true},
        {"4x5 stride 2 packed", "xpe", 4, 5, 4, 32, {1, 2, 2, 1}, true},
        {"stride 2 only in height keeps one phase", "xwe", 3, 3, 32, 32, {1, 2, 1, 1}, false},
        {"a rank-2 strides tensor gives only stride_h", "xwe", 2, 3, 32, 32, {2, 2}, false},
        {"rank 1 counts as 1 x 1", "xpe", 3, 1, 4, 32, {2}, false},
    };
    support::Rng rng(90);
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint16_t> f = random_halves(rng, std::size_t{c.H} * c.W * c.I * c.O);
        const bool packed = c.out[1] == 'p';
        const std::uint32_t I = packed ? c.I : (c.I + 31) / 32 * 32, O = (c.O + 31) / 32 * 32;
        // The output holds every tap of the filter at its stored place, padding channels 0.
        std::vector<std::uint16_t> want(std::size_t{c.H} * c.W * I * O, 0);
        for (std::uint32_t r = 0; r < c.H; ++r)
            for (std::uint32_t k = 0; k < c.W; ++k)
                for (std::uint32_t i = 0; i < c.I; ++i)
                    for (std::uint32_t o = 0; o < c.O; ++o)
                        want[(std::size_t{stored_tap(c.H, c.W, c.stride2, r, k)} * I + i) * O + o] =
                            f[((std::size_t{r} * c.W + k) * c.I + i) * c.O + o];
        const std::string in_code = std::string(c.out).front() == 'X' ? "Fe" : "fe";
        const std::string name =
            std::string(packed ? "pack_fp16_pkweights" : "pack_fp16_weights") + (in_code[0] == 'F' ? ".tcm" : "");
        // The strides as the dims of a shape operand of their rank.
        EXPECT_TRUE(fx::OpTester(name)
                        .param(TensorArg(in_code, {c.H, c.W, c.I, c.O}).data(f))
                        .param(TensorArg("s" + std::to_string(c.strides.size()), c.strides))
                        .output(TensorArg(c.out, {c.H, c.W, I, O}).data(want))
                        .guard_buffers()
                        .run());
    }
}

TEST(PackFp16Weights, AnOutputSmallerThanItsLayoutIsRefused) {
    support::Rng rng(91);
    EXPECT_TRUE(fx::OpTester("pack_fp16_weights@xwe.fe.t")
                    .param(TensorArg("fe", {3, 3, 32, 64}).data(random_halves(rng, 9 * 32 * 64)))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}))
                    .output(TensorArg("xwe", {3, 3, 32, 32}).data(std::vector<std::uint16_t>(9 * 32 * 32, 0)))
                    .expect_status(7)
                    .compare_on_failure()
                    .run());
}

// --- run-time weights ---

struct DynamicCase {
    const char *what;
    std::uint32_t K, N, I, O;
};

// Element (0, 0, i, o) of the packed 1x1 weights: row i, column o of the matrix, 0 outside it.
std::vector<std::uint16_t> matrix_weights(const std::vector<std::uint16_t> &m, const DynamicCase &c) {
    std::vector<std::uint16_t> w(std::size_t{c.I} * c.O, 0);
    for (std::uint32_t i = 0; i < c.K; ++i)
        for (std::uint32_t o = 0; o < c.N; ++o)
            w[std::size_t{i} * c.O + o] = m[std::size_t{i} * c.N + o];
    return w;
}

TEST(PackFp16PkweightsDynamic, MatrixRowsBecomeInputChannels) {
    const DynamicCase cases[] = {
        {"K 4, N 32", 4, 32, 4, 32},
        {"odd K pairs the last row with a zero channel", 5, 32, 8, 32},
        {"N 40: the columns past N are 0", 6, 40, 6, 64},
        {"K 7 keeps the last block's third column", 7, 33, 10, 64},
        {"K 1", 1, 64, 2, 64},
    };
    support::Rng rng(92);
    for (const DynamicCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint16_t> m = random_halves(rng, std::size_t{c.K} * c.N);
        const std::vector<std::uint16_t> want = matrix_weights(m, c);
        for (const char *in : {"Ce", "ce", "Fe", "fe"}) {
            SCOPED_TRACE(in);
            const bool tcm = in[0] == 'C' || in[0] == 'F';
            EXPECT_TRUE(fx::OpTester("pack_fp16_pkweights_dynamic")
                            .param(TensorArg(in, {1, 1, c.K, c.N}).data(m))
                            .param(TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}))
                            .output(TensorArg(tcm ? "Xpe" : "xpe", {1, 1, c.I, c.O}).data(want))
                            .guard_buffers()
                            .run());
        }
    }
}

TEST(PackFp16PkweightsDynamic, StridesOtherThanOneAreRefusedWithoutWriting) {
    struct Row {
        const char *in;
        Dims strides;
        const char *line;
    };
    const Row rows[] = {
        {"Ce",
         {1, 2, 1, 1},
         "fp16_conv_weights:257::ERROR:dynamic_weights_to_pkweights_crouton, used with h_stride: 2, w_stride:1!\n"},
        {"fe",
         {1, 1, 3, 1},
         "fp16_conv_weights:297::ERROR:dynamic_weights_to_pkweights_flat, used with h_stride: 1, w_stride:3!\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        support::LogCapture log;
        const std::vector<std::int32_t> s(r.strides[0] * r.strides[1] * r.strides[2] * r.strides[3], 0);
        EXPECT_TRUE(
            fx::OpTester("pack_fp16_pkweights_dynamic")
                .param(TensorArg(r.in, {1, 1, 4, 32}).data(std::vector<std::uint16_t>(128, 0x3C00)))
                .param(TensorArg("fi", r.strides).data(s))
                .output(
                    TensorArg(r.in[0] == 'C' ? "Xpe" : "xpe", {1, 1, 4, 32}).data(std::vector<std::uint16_t>(128, 0)))
                .expect_status(2)
                .compare_on_failure()
                .run());
        EXPECT_TRUE(log.contains(r.line)) << log.all();
    }
}

// --- quantized weights ---

// Element (i, o) of a (1, 1, I, 32) packed tensor is halfword ((i / 2) * 64 + 2 o + i % 2) of its storage: the
// elements that give storage halfwords `raw`.
std::vector<std::uint16_t> elements_for_raw(const std::vector<std::uint16_t> &raw, std::uint32_t I) {
    std::vector<std::uint16_t> e(std::size_t{I} * 32);
    for (std::uint32_t i = 0; i < I; ++i)
        for (std::uint32_t o = 0; o < 32; ++o)
            e[std::size_t{i} * 32 + o] = raw[(i / 2) * 64 + 2 * o + i % 2];
    return e;
}

struct QuantCase {
    const char *what;
    bool four;
    std::uint32_t G, B, O;
};

TEST(PackedQuantToFp16, CodesTimesTheirUnitsScales) {
    const QuantCase cases[] = {
        {"4-bit, G 8, two blocks", true, 8, 2, 32},
        {"4-bit, G 16, one block, two output groups", true, 16, 1, 64},
        {"8-bit, G 4, three blocks", false, 4, 3, 32},
        {"8-bit, G 8, two output groups", false, 8, 1, 64},
    };
    support::Rng rng(93);
    for (const QuantCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t groups = c.O / 32, units = groups * c.B, I = c.G * c.B;
        const std::uint32_t in_bytes = units * c.G * (c.four ? 16 : 32);
        std::vector<std::uint8_t> raw = rng.bytes(in_bytes);
        if (c.four) raw[1] = 0xF8; // codes 8 and 15 in the first word's bits 8..15
        std::vector<std::uint16_t> scales(32 * units);
        for (auto &s : scales)
            s = hm::nearest(rng.uniform_real(-3.0f, 3.0f));
        // The value of output (i, o): its code from the unit's input vectors as the nibble and byte orders
        // state, times the scale of (unit, o).
        std::vector<std::uint16_t> want(std::size_t{I} * c.O);
        for (std::uint32_t o = 0; o < c.O; ++o)
            for (std::uint32_t i = 0; i < I; ++i) {
                const std::uint32_t u = (o / 32) * c.B + i / c.G, m = o % 32, il = i % c.G;
                const std::uint8_t *unit = raw.data() + std::size_t{u} * c.G * (c.four ? 16 : 32);
                int code;
                if (c.four) {
                    const std::uint8_t *vec = unit + (il / 8) * 128;
                    const std::uint32_t word =
                        vec[4 * m] | vec[4 * m + 1] << 8 | vec[4 * m + 2] << 16 | std::uint32_t{vec[4 * m + 3]} << 24;
                    const std::uint32_t v = (il % 8) / 2;
                    const std::uint32_t shift = i % 2 == 0 ? (8 + 4 * v) % 32 : (24 + 4 * v) % 32;
                    const int n = static_cast<int>((word >> shift) & 15u);
                    code = n >= 8 ? n - 16 : n;
                } else {
                    const std::uint8_t *vec = unit + (il / 4) * 128;
                    const std::uint32_t v = (il % 4) / 2, lane = 2 * m + i % 2;
                    code = static_cast<std::int8_t>(vec[2 * lane + v]);
                }
                want[std::size_t{i} * c.O + o] = hm::nearest(code * hm::value(scales[32 * u + m]));
            }
        if (c.four) {
            const double s0 = hm::value(scales[0]);
            EXPECT_EQ(want[0 * c.O + 0], hm::nearest(-8 * s0)); // bits 8..11 of word 0: code 8
            EXPECT_EQ(want[2 * c.O + 0], hm::nearest(-1 * s0)); // bits 12..15: code 15
        }
        // The codes' tensor is raw storage: (1, 1, in_bytes / 64, 32) packed holds in_bytes bytes.
        std::vector<std::uint16_t> raw16(in_bytes / 2);
        std::memcpy(raw16.data(), raw.data(), in_bytes);
        const std::uint32_t code_I = in_bytes / 64;
        EXPECT_TRUE(fx::OpTester("packed_quant_to_fp16@Xpe*2.Fe.t.ni")
                        .param(TensorArg("Xpe", {1, 1, code_I, 32}).data(elements_for_raw(raw16, code_I)))
                        .param(TensorArg("Fe", {1, 1, 1, 32 * units}).data(scales))
                        .param(TensorArg("ff", {1, 1, 1, 5}).data(std::vector<float>{0, 0, float(c.G), 0, float(c.B)}))
                        .param(TensorArg("ni", {}).data(std::vector<std::int32_t>{c.four ? 1 : 0}))
                        .output(TensorArg("Xpe", {1, 1, I, c.O}).data(want))
                        .guard_buffers()
                        .run());
    }
}

// --- bias words ---

std::uint32_t product_half(std::uint16_t bias, float scale) {
    return hm::half(hm::fv(bias) * scale);
}

TEST(Fp16BiasscaleToInt32, CompactAndSplitWords) {
    struct Row {
        const char *what;
        std::uint32_t C, depth;
        float first_scale;
        bool compact;
        std::uint32_t low;
    };
    const Row rows[] = {
        {"compact, C 20 in 32", 20, 32, 1.1f, true, 0},
        {"compact with 1.3333: every low half 0x0380", 20, 32, 1.3333f, true, 0x0380},
        {"just outside 0.001 of 4/3", 32, 32, 1.3344f, true, 0},
        {"split, C 40: groups 0 and 1", 40, 65, 0.7f, false, 0},
        {"split, C 32 into depth 64", 32, 64, 1.3333f, false, 0},
    };
    support::Rng rng(94);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<std::uint16_t> bias = random_halves(rng, r.C);
        std::vector<float> scale(r.C);
        for (auto &s : scale)
            s = rng.uniform_real(0.1f, 3.0f);
        scale[0] = r.first_scale;
        const std::uint32_t C32 = (r.C + 31) / 32 * 32;
        const std::uint32_t out_n = r.compact ? r.depth : std::max(r.depth, 2 * C32);
        std::vector<std::int32_t> want(out_n, 0);
        for (std::uint32_t c = 0; c < C32; ++c) {
            const std::uint32_t h = c < r.C ? product_half(bias[c], scale[c]) : 0;
            if (r.compact) {
                want[c] = static_cast<std::int32_t>(h << 16 | r.low);
            } else {
                want[64 * (c / 32) + c % 32] = c < r.C ? 0x3C00 : 0;
                want[64 * (c / 32) + 32 + c % 32] = static_cast<std::int32_t>(h << 16);
            }
        }
        // A split output's depth is not C32; its storage holds the 2 x C32 words in its further rows.
        const Dims out_dims = r.compact ? Dims{1, 1, 1, r.depth} : Dims{1, 1, out_n / r.depth + 1, r.depth};
        want.resize(std::size_t{out_dims[2]} * out_dims[3], 0);
        EXPECT_TRUE(fx::OpTester("fp16_biasscale_to_int32@fi.fe.t")
                        .param(TensorArg("fe", {1, 1, 1, r.C}).data(bias))
                        .param(TensorArg("ff", {1, 1, 1, r.C}).data(scale))
                        .output(TensorArg("fi", out_dims).data(want))
                        .guard_buffers()
                        .run());
    }
}

TEST(Fp16BiasscaleToInt32, FewerScalesThanChannelsAreRefused) {
    EXPECT_TRUE(fx::OpTester("fp16_biasscale_to_int32@fi.fe.t")
                    .param(TensorArg("fe", {1, 1, 1, 40}).data(std::vector<std::uint16_t>(40, 0x3C00)))
                    .param(TensorArg("ff", {1, 1, 1, 39}).data(std::vector<float>(39, 1.0f)))
                    .output(TensorArg("fi", {1, 1, 1, 64}).data(std::vector<std::int32_t>(64, 0)))
                    .expect_status(7)
                    .compare_on_failure()
                    .run());
}

} // namespace
