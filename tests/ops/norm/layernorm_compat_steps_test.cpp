// The older layer-norm operator set step by step, each restored by its type signature and run against the
// scalar model (tests/models/layernorm_model.h), intermediates written as binary32 words at the current set's
// positions: normalization values from stated statistics (constant positions among them: the 8-bit form's
// variance clamps at 0, the 16-bit forms give r = 0), float gamma and beta preparation over every stored
// element, and normalize on results placed exactly on a half, in both position orders.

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

TensorArg nf(float v) {
    return TensorArg("nf", {}).data<float>({v});
}
TensorArg ni(std::int32_t v) {
    return TensorArg("ni", {}).data<std::int32_t>({v});
}
std::string tcm(std::string key) {
    const auto at = key.find('@');
    key.insert(at, ".tcm");
    for (std::size_t i = key.find('@') + 1; i + 1 < key.size(); ++i)
        if ((key[i] == 'f' && key[i + 1] == 'i') || (key[i] == 'c' && (key[i + 1] == 'B' || key[i + 1] == 'H')))
            key[i] = char(key[i] - 32);
    return key;
}

// n codes of mean m and variance v: S1 = n m, S2 = n (v + m^2).
ln::Sums sums_of(double mean, double var, std::uint64_t n) {
    return {static_cast<std::uint64_t>(std::llround(double(n) * mean)),
            static_cast<std::uint64_t>(std::llround(double(n) * (var + mean * mean)))};
}

struct ValuesKey {
    std::string key;
    bool wide, splat, vexa;
};

TEST(LayerNormCompatValues, FromStatedStatistics) {
    support::Rng rng(0x2E01, support::Rng::test_name_salt());
    const ValuesKey keys[] = {{"layernorm_2d_quant_va_normvals@fi.t.ni.nf*2.fi*2", false, true, false},
                              {"layernorm_2d_quant_va_normvals_reshaped@fi.t.ni.nf*2.fi*2", false, false, false},
                              {"layernorm_q16_2d_va_normvals@fi.t.ni.nf*2.fi*2", true, true, false},
                              {"layernorm_q16_2d_va_normvals_reshaped_ref@fi.t.ni.nf*2.fi*2", true, false, false},
                              {"layernorm_q16_2d_va_normvals_reshaped@fi.t.ni.nf*2.fi*2", true, false, true}};
    const std::uint32_t positions = 32;
    for (const ValuesKey &k : keys)
        for (const unsigned slices : {1u, 2u}) {
            const std::uint64_t n = k.wide ? 300 : 768;
            const float eps = 1e-4f, sx = k.wide ? 1.0f / 256 : 1.0f / 16;
            const double top = k.wide ? 65535 : 255;
            std::vector<std::vector<ln::Sums>> s(slices, std::vector<ln::Sums>(positions));
            std::vector<ln::FloatValues> want(positions);
            for (std::uint32_t p = 0; p < positions; ++p) {
                // Constant positions, the mean at the top code, spreads over the range.
                const double mean = p == 1 ? top : std::floor(top * double(rng() % 1000) / 1000);
                const double var = p % 5 == 0 ? 0 : std::floor(top * top / 16 * double(rng() % 1000) / 1000);
                std::vector<ln::Sums> at;
                for (unsigned i = 0; i < slices; ++i) {
                    s[i][p] = sums_of(mean, var, n / slices);
                    at.push_back(s[i][p]);
                }
                want[p] =
                    k.wide ? (k.vexa ? ln::older_values16_vexa(at, n, eps, sx) : ln::older_values16_ref(at, n, eps, sx))
                           : ln::older_values8(at, n, eps, sx);
                if (p % 5 == 0 && k.wide) {
                    EXPECT_EQ(want[p].r, 0.0f);
                }
            }
            for (const std::string &key : {k.key, tcm(k.key)}) {
                const std::string code = key.find(".tcm") != std::string::npos ? "Fi" : "fi";
                OpTester t(key);
                t.form(OpTester::Form::variadic)
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({eps}))
                    .param(ni(std::int32_t(n)))
                    .param(nf(sx))
                    .param(nf(123.0f));
                for (const auto &slice : s)
                    t.param(k.wide ? ln::moments16(slice, positions, code) : ln::moments8(slice, positions, code));
                t.output(ln::older_values_tensor(want, k.splat, code));
                EXPECT_TRUE(t.run()) << key << " slices " << slices;
            }
        }
}

// Four inputs (no moments tensor) fail the restore.
TEST(LayerNormCompatValues, FourInputsFailTheRestore) {
    support::LogCapture log;
    const ::testing::AssertionResult r = OpTester("layernorm_2d_quant_va_normvals@fi.t.ni.nf*2.fi*2")
                                             .form(OpTester::Form::variadic)
                                             .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({1e-5f}))
                                             .param(ni(8))
                                             .param(nf(1))
                                             .param(nf(1))
                                             .output(TensorArg("fi", {1, 1, 2, 1024}))
                                             .run();
    EXPECT_FALSE(r);
    EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
}

// Every stored element, 33 of them (one vector and a tail of one word): gamma / scale and beta / scale + z.
TEST(LayerNormCompatParams, EveryElementScaled) {
    std::vector<float> v(33), g(33), b(33);
    const float scale = 0.02f;
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = float(int(i) - 16) * 0.375f;
        g[i] = v[i] * (1.0f / scale);
        b[i] = v[i] * (1.0f / scale) + 77.0f;
    }
    const TensorArg in = TensorArg("ff", {1, 1, 1, 33}).data(v);
    EXPECT_TRUE(OpTester("layernorm_2d_adjust_gamma@fi.ff.nf")
                    .param(in)
                    .param(nf(scale))
                    .output(ln::float_words(g, "fi"))
                    .run());
    EXPECT_TRUE(OpTester("layernorm_2d_adjust_beta@fi.ff.nf.ni")
                    .param(in)
                    .param(nf(scale))
                    .param(ni(77))
                    .output(ln::float_words(b, "fi"))
                    .run());
}

// Normalize with positions whose values put (x - mean) (g r) + b on k + 0.5 (rounding up), on both sides of
// it, and past the code range; a constant position gives beta' rounded. The 16-bit reshaped form with W = 8
// takes its second block column's positions from 32 to 63.
struct NormalizeKey {
    std::string key;
    bool wide, reshaped;
    Dims d;
};
TEST(LayerNormCompatNormalize, RoundsHalvesUpAtTheirPositions) {
    support::Rng rng(0x2E02, support::Rng::test_name_salt());
    const NormalizeKey keys[] = {{"layernorm_2d_normalize@cB*2.fi*3", false, false, {1, 1, 7, 40}},
                                 {"layernorm_2d_normalize_reshaped@cB*2.fi*3", false, true, {1, 3, 9, 33}},
                                 {"layernorm_q16_2d_normalize@cH*2.fi*3", true, false, {1, 1, 5, 40}},
                                 {"layernorm_q16_2d_normalize_reshaped@cH*2.fi*3", true, true, {1, 4, 8, 64}}};
    for (const NormalizeKey &k : keys) {
        const Dims &d = k.d;
        const std::uint32_t H = d[1], W = d[2], C = d[3], top = k.wide ? 65535 : 255;
        const std::uint32_t L = k.reshaped ? (k.wide ? 32 * ((W + 3) / 4) : 64 * ((W + 7) / 8)) : W;
        std::vector<ln::FloatValues> v(L);
        for (auto &x : v)
            x = {float(rng() % top), float(rng() % 64 + 1) / 64.0f};
        std::vector<float> g(C), b(C);
        for (std::uint32_t c = 0; c < C; ++c) {
            g[c] = float(int(rng() % 9) - 4) / 4.0f;
            b[c] = float(rng() % top) + (c % 3 == 0 ? 0.5f : c % 3 == 1 ? 0.25f : -0.5f);
        }
        std::vector<std::uint32_t> x(fx::count(d));
        std::vector<std::uint32_t> y(x.size());
        for (std::uint32_t h = 0; h < H; ++h)
            for (std::uint32_t w = 0; w < W; ++w) {
                const std::uint32_t p = !k.reshaped ? w
                                        : k.wide    ? 32 * (w / 4) + 4 * h + w % 4
                                                    : 64 * (w / 8) + 8 * h + w % 8;
                for (std::uint32_t c = 0; c < C; ++c) {
                    const std::size_t i = (std::size_t(h) * W + w) * C + c;
                    // Position 0 constant at its mean: the result is beta' rounded (up on the halves).
                    x[i] = p == 0 ? std::uint32_t(v[p].mean) : std::uint32_t(rng() % (top + 1));
                    y[i] = ln::older_normalize(x[i], v[p], g[c], b[c], top);
                    if (p == 0) {
                        EXPECT_EQ(y[i], std::uint32_t(std::clamp(std::floor(double(b[c]) + 0.5), 0.0, double(top))));
                    }
                }
            }
        std::vector<float> gw = g, bw = b;
        const std::string xc = k.wide ? "cH" : "cB";
        const auto tensor = [&](const std::vector<std::uint32_t> &codes) {
            TensorArg t(xc, d);
            if (k.wide)
                t.data(std::vector<std::uint16_t>(codes.begin(), codes.end()));
            else
                t.data(std::vector<std::uint8_t>(codes.begin(), codes.end()));
            return t.quant(0.1f, 0);
        };
        for (const std::string &key : {k.key, tcm(k.key)}) {
            OpTester t(key);
            t.param(tensor(x))
                .param(ln::older_values_tensor(v, !k.reshaped))
                .param(ln::float_words(gw, "fi"))
                .param(ln::float_words(bw, "fi"))
                .output(tensor(y));
            if (key != k.key) {
                ASSERT_TRUE(t.recode_for(key)) << key;
            }
            EXPECT_TRUE(t.run()) << key;
        }
    }
}

} // namespace
