// The group-norm collection, the batch normalizations in float and integer form with their weight and bias
// preparation and diagonal weights, and the mantissa–shift precalculation, each restored by its type
// signature. Expected values come from the sums computed exactly, from the real-valued affine map, from the
// requantization on the exact product, or from exact 1/sqrt; the sound forms refuse groups, rows, shapes
// and layout words that their tensors do not hold, writing nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/op.h"
#include "models/instnorm_model.h"
#include "ops/norm/mantissa_shift.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
namespace im = fx::inorm;
namespace ms = kxn::mshift;
using Dims = std::vector<std::uint32_t>;

// One int32 in a tensor built with an empty dims list, the form in which the group count and group
// size are passed.
TensorArg ni(std::int32_t v) {
    return TensorArg("ni", {}).data<std::int32_t>({v});
}
TensorArg ff(const Dims &d, std::vector<float> v) {
    return TensorArg("ff", d).data(v);
}

// --- group collection ---

struct GroupCase {
    // The cases rely on groups * size never exceeding d, because the expected totals are summed
    // straight from the input at those channels.
    std::uint32_t b, d, groups, size;
};

TEST(GroupNormCollect, GroupsCarryTheirTotals) {
    support::Rng rng(0x1C01, support::Rng::test_name_salt());
    // C_g = 1 (a copy below G), G = 1 over all channels, four groups over two batches, a group past the
    // depth's last channel left out, G = 0 and C_g = 0.
    const GroupCase cases[] = {{1, 40, 40, 1}, {1, 37, 1, 37}, {2, 40, 4, 10},
                               {1, 64, 3, 20}, {1, 8, 0, 4},   {1, 8, 4, 0}};
    for (const GroupCase &c : cases) {
        std::vector<im::Sums> in(std::size_t(c.b) * c.d);
        // Two such terms already pass 32 bits: 0xFFFFFF00 + 0xFFFFFF00 = 0x1FFFFFE00, so a sum
        // that dropped the carry out of the low word would differ.
        for (auto &s : in) // low words near the top: the group sums carry
            s = {0xFFFFFF00ull + rng() % 256 + (std::uint64_t(rng() % 3) << 32), 0xFFFFFFF0ull + rng() % 16};
        // Each channel takes four words, hence 4 * d per batch. The expected output starts at zero
        // and only channels inside a group are put, so {1, 64, 3, 20} expects zeros in channels 60
        // to 63, and zero groups or a zero size expect zeros throughout.
        std::vector<std::int32_t> wi(std::size_t(c.b) * 4 * c.d), wo(wi.size(), 0);
        for (std::uint32_t b = 0; b < c.b; ++b)
            for (std::uint32_t d = 0; d < c.d; ++d)
                im::put(wi, 1, c.d, b, 0, d, in[b * c.d + d]);
        for (std::uint32_t b = 0; b < c.b; ++b)
            for (std::uint32_t g = 0; g < c.groups; ++g) {
                // The narrowing back to 64 bits below loses nothing: a group here has at most 37
                // terms, each under 3 * 2^32.
                unsigned __int128 s1 = 0, s2 = 0;
                for (std::uint32_t d = g * c.size; d < (g + 1) * c.size; ++d) {
                    s1 += in[b * c.d + d].s1;
                    s2 += in[b * c.d + d].s2;
                }
                // The total is repeated at every channel of its group, so the output keeps the
                // input's shape. With a size of 0 both loops over d are empty.
                for (std::uint32_t d = g * c.size; d < (g + 1) * c.size; ++d)
                    im::put(wo, 1, c.d, b, 0, d, {std::uint64_t(s1), std::uint64_t(s2)});
            }
        for (const std::string key : {"GroupNorm_group_collect@fi*2.ni*2", "GroupNorm_group_collect.tcm@Fi*2.ni*2"}) {
            OpTester t(key);
            t.param(TensorArg("fi", {c.b, 1, 4, c.d}).data(wi))
                .param(ni(std::int32_t(c.groups)))
                .param(ni(std::int32_t(c.size)))
                .output(TensorArg("fi", {c.b, 1, 4, c.d}).data(wo));
            ASSERT_TRUE(t.recode_for(key));
            EXPECT_TRUE(t.run()) << key << " G " << c.groups << " C_g " << c.size;
        }
    }
}

// Groups past either tensor's depth and an input of fewer batches than the output are refused, nothing
// written; the two debug lines come first whatever the counts.
TEST(GroupNormCollect, GroupsOutsideTheTensorsAreRefused) {
    struct Row {
        Dims in, out;
        std::int32_t groups, size;
    };
    // Four groups of 10 need 40 channels, so the first row is short in the input and the second in
    // the output. The third asks for a second batch the input lacks, and the last gives a negative
    // group count, which would be huge if taken as unsigned.
    const Row rows[] = {{{1, 1, 4, 32}, {1, 1, 4, 40}, 4, 10},
                        {{1, 1, 4, 40}, {1, 1, 4, 32}, 4, 10},
                        {{1, 1, 4, 40}, {2, 1, 4, 40}, 4, 10},
                        {{1, 1, 4, 40}, {1, 1, 4, 40}, -1, 2}};
    for (const Row &r : rows) {
        support::LogCapture log(11);
        // The input is all 5 and the expected output all 0, so a group total written before the
        // refusal would show in the comparison.
        EXPECT_TRUE(OpTester("GroupNorm_group_collect@fi*2.ni*2")
                        .param(TensorArg("fi", r.in).data(std::vector<std::int32_t>(fx::count(r.in), 5)))
                        .param(ni(r.groups))
                        .param(ni(r.size))
                        .output(TensorArg("fi", r.out).data(std::vector<std::int32_t>(fx::count(r.out), 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .guard_buffers()
                        .run());
        EXPECT_NE(log.all().find("GroupNorm_group_collect_internal, num_groups"), std::string::npos) << log.all();
    }
}

// --- float batch norm ---

// y = bias + x w per channel (or one scalar), written to 8-bit codes of scale 1: halves go to the even code,
// values past the range clamp.
TEST(BatchNormFloat, PerChannelAndScalarAffine) {
    const Dims d{1, 2, 3, 4};
    std::vector<float> x(fx::count(d));
    // The values run from -1 to 5. Since 7 shares no factor with the depth of 4, each channel
    // meets six different values rather than one repeated.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(i % 7) - 1.0f;
    struct Row {
        Dims p;
        std::vector<float> w, b;
    };
    // Channel 0 gives the ties: x = 1 makes 2.5, stored as 2, and x = 3 makes 3.5, stored as 4.
    // Channel 2 gives the clamp: 10 + 40 * -1 = -30, stored as 0. The second row has a single
    // weight and bias for all channels.
    const Row rows[] = {{{1, 1, 1, 4}, {0.5f, 1.0f, 40.0f, -1.0f}, {2.0f, 0.5f, 10.0f, 3.5f}},
                        {{1, 1, 1, 1}, {1.5f}, {0.5f}}};
    for (const Row &r : rows) {
        std::vector<std::uint8_t> y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The depth is the last axis, so i % 4 is the channel; a one-element weight is read at
            // index 0 everywhere.
            const std::size_t c = r.w.size() == 1 ? 0 : i % 4;
            const double v = double(r.b[c]) + double(x[i]) * r.w[c];
            y[i] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
        }
        support::LogCapture log(2);
        EXPECT_TRUE(OpTester("Batchnorm@t*4")
                        .param(ff(d, x))
                        .param(ff(r.p, r.w))
                        .param(ff(r.p, r.b))
                        .output(TensorArg("fB", d).quant(1.0f, 0).data(y))
                        .run());
        const std::string want = "Batchnorm pad execute reference code! w=1x1x1x" + std::to_string(r.p[3]);
        EXPECT_NE(log.all().find(want), std::string::npos) << log.all();
    }
}

// 8-bit codes through real weight and bias: the real value of each code, the affine map, the output's
// code of it (halves to even), over every flat and crouton registration.
TEST(BatchNormFloat, EightBitCodesThroughTheRealMap) {
    support::Rng rng(0x1C03, support::Rng::test_name_salt());
    const Dims d{2, 3, 9, 5};
    // All four scales are powers of two, so the expected values are formed without rounding error
    // in double.
    const float s_in = 0.5f, s_out = 0.25f, s_w = 0.125f, s_b = 0.0625f;
    const std::int32_t z_in = 100, z_out = 30, z_w = 128;
    std::vector<std::uint8_t> x(fx::count(d)), w(5), y(x.size());
    std::vector<std::int32_t> b(5);
    for (auto &v : x)
        v = static_cast<std::uint8_t>(rng() % 256);
    // Weight codes 120 to 136 around offset 128 mean -1, -0.5, 0, 0.5 and 1, and the biases -16 to
    // 16 at scale 1/16 mean the same five numbers. Both signs and a zero weight are thus covered.
    for (unsigned c = 0; c < 5; ++c) {
        w[c] = static_cast<std::uint8_t>(120 + 4 * c);
        b[c] = std::int32_t(c * 8) - 16;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        const unsigned c = i % 5;
        // For example, code 103 in channel 3 is 1.5 * 0.5 + 0.5 = 1.25, which is 5 output steps
        // and gives code 35. Code 255 in channel 4 is 78.5, or 314 steps, and 344 clamps to 255.
        const double real = s_in * (double(x[i]) - z_in) * (s_w * (double(w[c]) - z_w)) + s_b * b[c];
        y[i] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(real / s_out + z_out), 0.0, 255.0));
    }
    OpTester t("v::Batchnorm.opt");
    t.param(TensorArg("fB", d).quant(s_in, z_in).data(x))
        .param(TensorArg("fB", {1, 1, 1, 5}).quant(s_w, z_w).data(w))
        .param(TensorArg("fs", {1, 1, 1, 5}).quant(s_b, 0).data(b))
        .output(TensorArg("fB", d).quant(s_out, z_out).data(y));
    for (const std::string key : {"Batchnorm.opt@fB*3.fs", "Batchnorm.opt@FB*2.fB.fs", "Batchnorm.opt@fB*2.FB.fs",
                                  "Batchnorm.opt@FB*3.fs", "Batchnorm.opt@cB*2.fB.fs", "Batchnorm.opt@CB*2.fB.fs",
                                  "Batchnorm.opt@cB*2.FB.fs", "Batchnorm.opt@CB*2.FB.fs"}) {
        // Every key starts from its own copy, so recoding the arguments for one key cannot carry
        // over to the next.
        OpTester k(t);
        ASSERT_TRUE(k.recode_for(key)) << key;
        EXPECT_TRUE(k.op(key).run()) << key;
    }
}

// --- integer batch norm ---

// The requantization of x w + bias by the scale word, on the exact product (128 bits).
std::int64_t requant_model(std::int64_t acc, std::uint32_t word, std::int64_t top) {
    // The word holds a 15-bit multiplier in its low bits, the right shift in bits 16 to 23 and the
    // left shift in bits 24 to 31.
    const std::int64_t m = word & 0x7FFF, r = (word >> 16) & 0xFF, l = word >> 24;
    // The sum and its left shift both wrap to 32 bits, not saturate. The casts through unsigned
    // keep that wrap well defined.
    const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
    const auto t =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(std::int64_t(wrapped) * (std::int64_t(1) << l)));
    // This is t * m / 2^15 rounded to nearest with halves going up. With m = 26214, l = 3 and r =
    // 9, a sum of 1000 becomes t = 8000 and u = 6400, and the next shift gives (6400 + 256) >> 9 =
    // 13, for a real product of 12.5.
    __int128 u = (__int128(t) * m * 2 + 32768) >> 16;
    u = std::clamp<__int128>(u, INT32_MIN, INT32_MAX);
    // A right shift of 0 is taken apart because its rounding term would need a shift by -1.
    const __int128 v = r == 0 ? u : (u + (__int128(1) << (r - 1))) >> r;
    return static_cast<std::int64_t>(std::clamp<__int128>(v, 0, top));
}

struct IntCase {
    std::string code;
    Dims d, pad;
};

TEST(BatchNormInteger, CodesFollowTheRequantizedProduct) {
    support::Rng rng(0x1C04, support::Rng::test_name_salt());
    const IntCase cases[] = {{"cB", {1, 5, 11, 40}, {0, 0, 0, 0}},
                             {"cB", {2, 9, 3, 7}, {0, 8, 8, 0}},
                             {"cH", {1, 5, 7, 33}, {0, 0, 0, 0}},
                             {"cH", {2, 10, 6, 3}, {0, 8, 4, 32}}};
    for (const IntCase &c : cases) {
        const bool wide = c.code == "cH";
        const std::int64_t top = wide ? 65535 : 255;
        const std::uint32_t D = c.d[3];
        const float s_in = wide ? 0.001f : 0.05f, s_w = 0.01f, s_out = wide ? 0.0007f : 0.04f;
        // Weights come in equal pairs, two int16 per channel, so the weight's depth is 2 * D while
        // the bias keeps D. Both have one row per batch.
        std::vector<std::int16_t> w(std::size_t(c.d[0]) * 2 * D);
        std::vector<std::int32_t> b(std::size_t(c.d[0]) * D);
        for (std::size_t i = 0; i < b.size(); ++i) {
            w[2 * i] = w[2 * i + 1] = static_cast<std::int16_t>(int(rng() % 400) - 200);
            b[i] = std::int32_t(rng() % 200000) - 100000;
        }
        const std::uint32_t word = [&] {
            // The Part's scale word of M = s_in s_w / s_out, from M's bits.
            const float m = s_in * s_w * (1.0f / s_out);
            // The 9 low mantissa bits are dropped later, and 0x100 is half of what they can hold,
            // so adding it rounds. It must come before the exponent is read, because a full
            // mantissa carries into it.
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(m) + 0x100;
            const int e = int((bits >> 23) & 0xFF);
            // Scales of 0.5 and up need only a left shift. Smaller ones take up to 3 extra left
            // bits, repaid in r, which keeps more of the sum before rounding; for e from 95 to 98
            // the extra bits run from 0 to 3 so that r stays at 31. The 8-bit cases have M =
            // 0.0125, so e = 120, l = 3, r = 9 and m = 26214, and 0.8 * 2^3 / 2^9 is 0.0125 again.
            const int l = e > 125 ? e - 126 : std::min(3, std::max(e - 95, 0));
            const int r = e > 125 ? 0 : 126 - e + l;
            return (((bits >> 9) & 0x3FFF) | 0x4000) | std::uint32_t(r) << 16 | std::uint32_t(l) << 24;
        }();
        const std::size_t n = fx::count(c.d);
        TensorArg x(c.code, c.d), y(c.code, c.d);
        std::vector<std::uint16_t> xv(n), yv(n);
        for (std::size_t i = 0; i < n; ++i) {
            xv[i] = static_cast<std::uint16_t>(rng() % (top + 1));
            // Dividing by the elements of one batch gives the batch, which selects the row of
            // weights and biases. Using row 0 for both batches would give other expected codes in
            // the cases with two batches.
            const std::size_t bch = i / (n / c.d[0]), ch = i % D;
            yv[i] = static_cast<std::uint16_t>(
                requant_model(std::int64_t(xv[i]) * w[bch * 2 * D + 2 * ch] + b[bch * D + ch], word, top));
        }
        if (wide) {
            x.data(xv);
            y.data(yv);
        } else {
            // Codes are made in 16 bits for both widths; for the 8-bit cases they were kept at or
            // below 255, so this narrowing changes none of them.
            x.data(std::vector<std::uint8_t>(xv.begin(), xv.end()));
            y.data(std::vector<std::uint8_t>(yv.begin(), yv.end()));
        }
        // Input, weight and output all have offset 0, which is why the model only scales and
        // clamps and has no offset term.
        x.quant(s_in, 0).pad_before(c.pad);
        y.quant(s_out, 0).pad_before(c.pad);
        OpTester t("x");
        t.param(x)
            .param(TensorArg("fh", {c.d[0], 1, 1, 2 * D}).quant(s_w, 0).data(w))
            .param(TensorArg("fs", {c.d[0], 1, 1, D}).quant(s_in * s_w, 0).data(b))
            .output(y);
        const std::string key = "Batchnorm.w1x1x1xd.opt@" + c.code + "*2.fh.fs";
        for (const std::string &k : {key, "Batchnorm.w1x1x1xd.opt@" + std::string(wide ? "CH" : "CB") + "*2.fh.fs"}) {
            OpTester v(t);
            ASSERT_TRUE(v.recode_for(k)) << k;
            EXPECT_TRUE(v.op(k).run()) << k;
        }
    }
}

// A width offset of 2 in a 16-bit input: status 7; activations with more batches than the weight's or the
// bias's rows: refused the same way (the rows would be read past the tensors); nothing written.
TEST(BatchNormInteger, UnalignedInputsAndShortRowsAreRefused) {
    struct Row {
        Dims d, pad;
        std::uint32_t weight_rows, bias_rows;
    };
    // Each row breaks one condition alone: the first the width offset, the second the weight's
    // rows, the third the bias's rows. So no refusal can hide behind another.
    const Row rows[] = {
        {{1, 3, 5, 32}, {0, 0, 2, 0}, 1, 1}, {{2, 3, 5, 32}, {0, 0, 0, 0}, 1, 2}, {{2, 3, 5, 32}, {0, 0, 0, 0}, 2, 1}};
    for (const Row &r : rows) {
        const std::size_t n = fx::count(r.d);
        // A result that was computed after all would not be 0: 300 * 3 + 5 = 905 at a scale of
        // 0.01 is about 9, against the zeros expected here.
        EXPECT_TRUE(
            OpTester("Batchnorm.w1x1x1xd.opt@cH*2.fh.fs")
                .param(TensorArg("cH", r.d).quant(0.01f, 0).data(std::vector<std::uint16_t>(n, 300)).pad_before(r.pad))
                .param(TensorArg("fh", {r.weight_rows, 1, 1, 64})
                           .quant(0.01f, 0)
                           .data(std::vector<std::int16_t>(64 * r.weight_rows, 3)))
                .param(TensorArg("fs", {r.bias_rows, 1, 1, 32})
                           .quant(1e-4f, 0)
                           .data(std::vector<std::int32_t>(32 * r.bias_rows, 5)))
                .output(TensorArg("cH", r.d).quant(0.01f, 0).data(std::vector<std::uint16_t>(n, 0)))
                .expect_status(7)
                .compare_on_failure()
                .run());
    }
}

TEST(BatchNormInteger, WeightPreparationWidensAndDuplicates) {
    const std::vector<std::uint8_t> w = {0, 128, 255, 7};
    // Each output pair is the code less the offset of 128, so 7 becomes -121 twice and the
    // output's own offset is 0. This is the paired layout the integer batch norm tests feed as
    // weights.
    EXPECT_TRUE(OpTester("bn.preprocess_batchnorm_weight@fh.fB")
                    .param(TensorArg("fB", {1, 1, 1, 4}).quant(0.1f, 128).data(w))
                    .output(TensorArg("fh", {1, 1, 1, 8})
                                .quant(0.1f, 0)
                                .data<std::int16_t>({-128, -128, 0, 0, 127, 127, -121, -121}))
                    .run());
}

// bias = round(z_o + real / s_o) + (z_w - w) A_i + K with K = round-half-away(B_i / C): -2.5 gives -3 and
// 2.5 gives 3. Channels past the real bias's depth start from a zero bias, the same on every execution.
TEST(BatchNormInteger, BiasPreparationFoldsTheOffsets) {
    // The sign of C decides the sign of the tie: 5.9 is cut to 5, and 5 / 2 = 2.5 must go away
    // from zero in both directions.
    for (const float c : {-2.0f, 2.0f}) {
        const std::int32_t k = c < 0 ? -3 : 3;
        const std::vector<std::uint8_t> w = {130, 120, 128, 100, 140};
        // The matching float argument is 3.7, cut to 3 and not rounded to 4.
        const std::int32_t zw = 128, a = 3;
        const std::vector<std::int32_t> real = {40, -8, 1};
        const float s_real = 0.5f, s_out = 0.25f;
        std::vector<std::int32_t> want(5);
        for (unsigned ch = 0; ch < 5; ++ch) {
            // A real bias shallower than the output is read at channel 0 (the broadcast rule) below its depth.
            const double base = ch < 3 ? std::nearbyint(s_real * real[0] / s_out) : 0.0;
            // With C = 2, channel 0 is 80 + (128 - 130) * 3 + 3 = 77. Channel 3 lies past the
            // three real biases, so it is 0 + (128 - 100) * 3 + 3 = 87.
            want[ch] = std::int32_t(base) + (zw - w[ch]) * a + k;
        }
        for (const std::string key :
             {"bn.preprocess_batchnorm_bias@fs*2.fB.t*3", "bn.preprocess_batchnorm_bias@fs*2.FB.t*3"}) {
            OpTester t(key);
            t.param(TensorArg("fs", {1, 1, 1, 3}).quant(s_real, 0).data(real))
                .param(TensorArg("fB", {1, 1, 1, 5}).quant(0.1f, zw).data(w))
                .param(ff({1, 1, 1, 1}, {3.7f}))
                .param(ff({1, 1, 1, 1}, {5.9f}))
                .param(ff({1, 1, 1, 1}, {c}))
                .output(TensorArg("fs", {1, 1, 1, 5}).quant(s_out, 0).data(want))
                .executions(3);
            ASSERT_TRUE(t.recode_for(key));
            EXPECT_TRUE(t.run()) << key << " C " << c;
        }
    }
    // A real bias of 8-bit codes, signed or unsigned.
    for (const std::string key :
         {"bn.preprocess_batchnorm_bias@fs.fB*2.t*3", "bn.preprocess_batchnorm_bias@fs.fB.FB.t*3",
          "bn.preprocess_batchnorm_bias@fs.fb.fB.t*3", "bn.preprocess_batchnorm_bias@fs.fb.FB.t*3"}) {
        const bool sign = key.find(".fb.") != std::string::npos;
        // Both encodings stand for the same real biases, -4 and 6: signed codes with offset 0, or
        // unsigned 6 and 16 with offset 10. One expected output therefore serves all four keys.
        TensorArg real = TensorArg(sign ? "fb" : "fB", {1, 1, 1, 2}).quant(1.0f, sign ? 0 : 10);
        if (sign)
            real.data<std::int8_t>({-4, 6});
        else
            real.data<std::uint8_t>({6, 16});
        OpTester t(key);
        t.param(real)
            .param(TensorArg("fB", {1, 1, 1, 2}).quant(0.1f, 128).data<std::uint8_t>({128, 129}))
            .param(ff({1, 1, 1, 1}, {2.0f}))
            .param(ff({1, 1, 1, 1}, {0.0f}))
            .param(ff({1, 1, 1, 1}, {1.0f}))
            .output(TensorArg("fs", {1, 1, 1, 2}).quant(0.5f, 0).data<std::int32_t>({-8, 12 - 2}));
        // The expected values are -4 / 0.5 = -8, and 6 / 0.5 = 12 less 2 for a weight one above
        // its offset times 2. The last two arguments, 0 and 1, add nothing.
        ASSERT_TRUE(t.recode_for(key)) << key;
        EXPECT_TRUE(t.run()) << key;
    }
}

TEST(BatchNormInteger, DiagonalWeights) {
    // Off the diagonal stands 128, the offset, which is a real zero; a stored 0 would instead mean
    // -64 at this scale.
    EXPECT_TRUE(OpTester("BatchNorm.opt.conv_weights@fH*2")
                    .param(TensorArg("fH", {1, 1, 1, 3}).quant(0.5f, 128).data<std::uint16_t>({10, 20, 30}))
                    .output(TensorArg("fH", {1, 1, 3, 3})
                                .quant(0.5f, 128)
                                .data<std::uint16_t>({10, 128, 128, 128, 20, 128, 128, 128, 30}))
                    .guard_buffers()
                    .run());
    // Two planes (or W != D) would be spaced past the output: refused, nothing written.
    for (const Dims &out : {Dims{2, 1, 3, 3}, Dims{1, 1, 2, 3}}) {
        EXPECT_TRUE(
            OpTester("BatchNorm.opt.conv_weights@fH*2")
                .param(TensorArg("fH", {1, 1, 1, 6}).quant(0.5f, 128).data<std::uint16_t>({1, 2, 3, 4, 5, 6}))
                .output(TensorArg("fH", out).quant(0.5f, 128).data(std::vector<std::uint16_t>(fx::count(out), 0)))
                .expect_status(-1)
                .compare_on_failure()
                .guard_buffers()
                .run());
    }
}

// --- mantissa–shift precalculation ---

double value(ms::Pair p) {
    return std::ldexp(double(p.m), -15 - p.s);
}
// Output tensors hold both halves as uint16, and they must be read back as signed before use,
// since mantissas and shifts can be negative.
ms::Pair from_words(std::uint16_t m, std::uint16_t s) {
    return {ms::signed_word(m), ms::signed_word(s)};
}

TEST(MantissaShift, FloatsBecomePairs) {
    struct Row {
        float f;
        std::int32_t m, s;
    };
    // Zero has no exact pair: {16384, 126} is 2^-127, the smallest magnitude among these rows. The
    // float just below 2 rounds up past the largest mantissa, so it becomes 16384 with the shift
    // one lower, which is exactly 2.
    for (const Row r : {Row{1.0f, 16384, -1}, Row{0.5f, 16384, 0}, Row{-1.0f, -16384, -1}, Row{0.0f, 16384, 126},
                        Row{3.0f, 24576, -2}, Row{std::nextafter(2.0f, 0.0f), 16384, -2}}) {
        const ms::Pair p = ms::from_float(r.f);
        EXPECT_EQ(p.m, r.m) << r.f;
        EXPECT_EQ(p.s, r.s) << r.f;
    }
    // The operator writes each element's words at its coordinates.
    const std::vector<float> g = {1.0f, 0.5f, -1.0f, 3.0f}, b = {0.5f, -1.0f, 1.0f, 0.0f};
    // Expected words come from the same conversion that the rows above check against fixed
    // numbers, so this part tests only which element and which output each word lands in:
    // mantissas before shifts, the first input before the second.
    const auto words = [](const std::vector<float> &v, bool shifts) {
        std::vector<std::uint16_t> w;
        for (float f : v) {
            const ms::Pair p = ms::from_float(f);
            w.push_back(ms::word(shifts ? p.s : p.m));
        }
        return TensorArg("fH", {1, 1, 2, 2}).data(w);
    };
    EXPECT_TRUE(OpTester("Preprocess_bg_for_norm@fH*4.ff*2")
                    .param(ff({1, 1, 2, 2}, g))
                    .param(ff({1, 1, 2, 2}, b))
                    .output(words(g, false))
                    .output(words(g, true))
                    .output(words(b, false))
                    .output(words(b, true))
                    .run());
}

TEST(MantissaShift, ReciprocalSquareRootWithinAUnit) {
    double worst = 0;
    // Odd and even shifts are both swept because a square root halves the exponent, and an odd one
    // leaves a factor of sqrt(2) for the mantissa. All 16384 normalized positive mantissas are
    // tried for each shift.
    for (std::int32_t s : {-7, -2, -1, 0, 1, 30, 31})
        for (std::int32_t m = 16384; m < 32768; ++m) {
            const ms::Pair r = ms::rsqrt({m, s});
            const double exact = 1.0 / std::sqrt(value({m, s}));
            // The result must stay normalized, since a mantissa below 16384 would have lost a bit
            // of precision.
            ASSERT_GE(r.m, 16384) << m << " " << s;
            // The error is counted in units of 2^-14 relative to the exact value, which is one
            // mantissa step at m = 16384.
            const double err = std::abs(value(r) - exact) / (exact * std::ldexp(1.0, -14));
            worst = std::max(worst, err);
            ASSERT_LE(err, 1.0) << "m " << m << " s " << s;
        }
    RecordProperty("worst_units", std::to_string(worst));
}

TEST(MantissaShift, BroadcastRepeatsAxesOfOne) {
    EXPECT_TRUE(OpTester("Broadcast_bg_for_norm@fH*2")
                    .param(TensorArg("fH", {1, 1, 1, 3}).data<std::uint16_t>({1, 2, 3}))
                    .output(TensorArg("fH", {1, 2, 2, 3}).data<std::uint16_t>({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}))
                    .run());
    // Axis 1 may grow from 1 to 2, but axis 2 would have to go from 2 to 3, and only an axis of
    // length 1 can be repeated.
    EXPECT_TRUE(OpTester("Broadcast_bg_for_norm@fH*2")
                    .param(TensorArg("fH", {1, 1, 2, 3}).data<std::uint16_t>({1, 2, 3, 4, 5, 6}))
                    .output(TensorArg("fH", {1, 2, 3, 3}).data(std::vector<std::uint16_t>(18, 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
}

// Sets of d1 x d3 codes: every set's scale and offset against the exact gamma / std and scale mean - beta
// of its codes (within the pairs' precision: the numerator N S2 - S1^2 is formed from 15-bit terms), a
// constant set with t > 0 giving scale 0 and offset -beta, d4 = 33 (a whole lane group and one set more)
// and d4 = 1.
struct PrecalcCase {
    std::int32_t d0, d1, d2, d3, d4;
    float t;
    std::uint8_t constant_code;
};
TEST(MantissaShift, PrecalculationPerSet) {
    support::Rng rng(0x1C07, support::Rng::test_name_salt());
    // The last: num exactly 0 with t = 0 (4 codes of 8: N S2 and S1^2 both 1024), which maps the set to
    // beta as a threshold above num does.
    for (const PrecalcCase c : {PrecalcCase{0, 3, 2, 5, 33, 30.0f, 77}, PrecalcCase{2, 4, 3, 6, 1, 30.0f, 77},
                                PrecalcCase{0, 2, 1, 2, 2, 0.0f, 8}}) {
        // When d4 is not 1 the sets lie side by side along the innermost axis and d0 is not used,
        // so it may be 0. When d4 is 1, d0 is the outermost axis instead.
        const bool by_lane = c.d4 != 1;
        const std::uint32_t outer = by_lane ? 1 : c.d0, inner = by_lane ? c.d4 : 1;
        // The first case has 3 * 2 * 5 * 33 = 990 codes in 66 sets, and the second 2 * 4 * 3 * 6 =
        // 144 codes in 6 sets.
        const std::uint32_t total = outer * c.d1 * c.d2 * c.d3 * inner, sets = outer * c.d2 * inner;
        std::vector<std::uint8_t> x(total);
        for (auto &v : x)
            v = static_cast<std::uint8_t>(rng() % 256);
        const auto at = [&](std::uint32_t i0, std::uint32_t i1, std::uint32_t i2, std::uint32_t i3, std::uint32_t i4) {
            return (((i0 * c.d1 + i1) * c.d2 + i2) * c.d3 + i3) * inner + i4;
        };
        const std::uint32_t constant = by_lane ? 1 : 0; // the set at result position 1 or 0
        std::vector<std::uint16_t> gm(total), gs(total), bm(total), bs(total);
        std::vector<double> scale(sets), offset(sets);
        std::vector<ms::Pair> beta(sets);
        for (std::uint32_t i0 = 0; i0 < outer; ++i0)
            for (std::uint32_t i2 = 0; i2 < std::uint32_t(c.d2); ++i2)
                for (std::uint32_t i4 = 0; i4 < inner; ++i4) {
                    const std::uint32_t pos = (i0 * c.d2 + i2) * inner + i4;
                    // Gamma and beta differ from set to set, so a result stored at a wrong
                    // position is noticed. Beta turns negative from position 9 on.
                    const ms::Pair g = ms::from_float(float(0.5 + 0.01 * pos));
                    const ms::Pair b = ms::from_float(float(0.25 - 0.03 * pos));
                    beta[pos] = b;
                    double s1 = 0, s2 = 0;
                    for (std::uint32_t i1 = 0; i1 < std::uint32_t(c.d1); ++i1)
                        for (std::uint32_t i3 = 0; i3 < std::uint32_t(c.d3); ++i3) {
                            const std::uint32_t k = at(i0, i1, i2, i3, i4);
                            // The constant code has to replace the random one before the sums are
                            // taken, or the expected mean would belong to other data.
                            if (pos == constant) x[k] = c.constant_code;
                            s1 += x[k];
                            s2 += double(x[k]) * x[k];
                            // The four pair tensors have the shape of the activations, so the
                            // set's pair is repeated at every one of its elements.
                            gm[k] = ms::word(g.m), gs[k] = ms::word(g.s), bm[k] = ms::word(b.m), bs[k] = ms::word(b.s);
                        }
                    const double n = double(c.d1) * c.d3, mean = s1 / n, var = s2 / n - mean * mean;
                    // The expectation uses the value of the rounded pair, not the float it came
                    // from, so the conversion's own error is not charged to the operator. The
                    // constant set is kept out of the division because its variance is 0.
                    scale[pos] = pos == constant ? 0.0 : value(g) / std::sqrt(var);
                    offset[pos] = scale[pos] * mean - value(b);
                }
        const Dims xd{1, 1, 1, total};
        OpTester t("Normalization.precalc@fH*4.fB.fH*4.ff.fi");
        t.param(TensorArg("fB", xd).data(x))
            .param(TensorArg("fH", xd).data(gm))
            .param(TensorArg("fH", xd).data(gs))
            .param(TensorArg("fH", xd).data(bm))
            .param(TensorArg("fH", xd).data(bs))
            .param(ff({1, 1, 1, 1}, {c.t}))
            .param(TensorArg("fi", {1, 1, 1, 5}).data<std::int32_t>({c.d0, c.d1, c.d2, c.d3, c.d4}));
        // The outputs get no expected data, since they are right only within a tolerance; the
        // graph check below reads and judges them.
        for (int k = 0; k < 4; ++k)
            t.output(TensorArg("fH", {1, 1, 1, sets}));
        t.check_graph([&](Graph &, const Op &op) {
            std::vector<const std::uint16_t *> w;
            for (unsigned k = 0; k < 4; ++k) {
                const auto *o = dynamic_cast<const ConcreteTensor<Tdefs::QuantUint16> *>(op.get_input_output(k, false));
                if (o == nullptr) return ::testing::AssertionFailure() << "output " << k;
                w.push_back(static_cast<const std::uint16_t *>(o->storage));
            }
            for (std::uint32_t pos = 0; pos < sets; ++pos) {
                // The outputs come in the order offset mantissa, offset shift, scale mantissa,
                // scale shift.
                const ms::Pair off = from_words(w[0][pos], w[1][pos]), sc = from_words(w[2][pos], w[3][pos]);
                if (pos == constant) {
                    // This set is compared word for word: the scale must be the pair {0, 0}, and
                    // the offset must be beta with its mantissa negated and its shift unchanged.
                    if (sc.m != 0 || sc.s != 0 || off.m != -beta[pos].m || off.s != beta[pos].s)
                        return ::testing::AssertionFailure()
                               << "constant set: scale " << sc.m << "," << sc.s << " offset " << off.m << "," << off.s;
                    continue;
                }
                // The offset is a difference that can come close to zero, where a purely relative
                // bound would be too strict, so the size of beta is added to its tolerance.
                const double ds = std::abs(value(sc) - scale[pos]), d_o = std::abs(value(off) - offset[pos]);
                if (ds > 2e-3 * std::abs(scale[pos]) ||
                    d_o > 2e-3 * (std::abs(offset[pos]) + std::abs(value(beta[pos]))))
                    return ::testing::AssertionFailure()
                           << "set " << pos << ": scale " << value(sc) << " want " << scale[pos] << ", offset "
                           << value(off) << " want " << offset[pos];
            }
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run()) << "d4 " << c.d4;
    }
}

// Layout words that do not match the activations or the outputs are refused, nothing written.
TEST(MantissaShift, LayoutWordsMustMatchTheTensors) {
    // There are 16 codes and room for 4 sets. The first three layouts ask for 32, 24 and 64 codes.
    // The last multiplies out to 16 codes and 4 sets because its two negative lengths cancel, so
    // comparing products alone would let it through.
    for (const std::vector<std::int32_t> &words :
         {std::vector<std::int32_t>{0, 2, 2, 2, 4}, std::vector<std::int32_t>{0, 2, 2, 2, 3},
          std::vector<std::int32_t>{0, 2, 8, 2, 2}, std::vector<std::int32_t>{0, -2, 2, -2, 2}}) {
        OpTester t("Normalization.precalc@fH*4.fB.fH*4.ff.fi");
        const Dims xd{1, 1, 1, 16};
        t.param(TensorArg("fB", xd).data(std::vector<std::uint8_t>(16, 3)));
        for (int k = 0; k < 4; ++k)
            t.param(TensorArg("fH", xd).data(std::vector<std::uint16_t>(16, 16384)));
        t.param(ff({1, 1, 1, 1}, {0.0f})).param(TensorArg("fi", {1, 1, 1, 5}).data(words));
        for (int k = 0; k < 4; ++k)
            t.output(TensorArg("fH", {1, 1, 1, 4}).data(std::vector<std::uint16_t>(4, 0)));
        EXPECT_TRUE(t.expect_status(-1).compare_on_failure().guard_buffers().run()) << words[4];
    }
}

} // namespace
