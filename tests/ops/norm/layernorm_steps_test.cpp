// The quantized layer-norm chains step by step, each restored by its type signature and run against the
// scalar model of the chain (tests/models/layernorm_model.h): moments over masked depths and both position
// orders, slices added with saturation, normalization values from stated statistics (the multiplier and
// shift rows, the mean term rows, both 16-bit paths), gamma and beta preparation from stated values, and
// normalize over constant positions, clamping prepared betas and the padding column of a short group.
// The sound forms: stream lengths from the graph that their tensors cannot hold are refused, N above 65535
// keeps the 8-bit variance, the 8-bit shift saturates, 16-bit plain sums saturate unsigned.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/op.h"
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

// The TCM twin's key: the chain's own tensors (Int32, QInt16, croutons) in TCM, scalars and float
// parameters as they are.
std::string tcm_key(const std::string &sig) {
    const auto at = sig.find('@');
    std::string s = sig.substr(0, at) + ".tcm@", rest = sig.substr(at + 1);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const bool starts = i == 0 || rest[i - 1] == '.';
        const bool ours = starts && i + 1 < rest.size() &&
                          ((rest[i] == 'f' && (rest[i + 1] == 'i' || rest[i + 1] == 'h')) ||
                           (rest[i] == 'c' && (rest[i + 1] == 'B' || rest[i + 1] == 'H')));
        s += ours ? char(rest[i] - 32) : rest[i];
    }
    return s;
}

// Runs the case under the main-memory key and its TCM twin.
void run_both(OpTester t, const std::string &sig, const std::string &what) {
    EXPECT_TRUE(OpTester(t).op(sig).run()) << what << " " << sig;
    OpTester tcm(t);
    ASSERT_TRUE(tcm.recode_for(tcm_key(sig))) << tcm_key(sig);
    EXPECT_TRUE(tcm.op(tcm_key(sig)).run()) << what << " " << tcm_key(sig);
}

template <typename E> TensorArg random_codes(const std::string &code, const Dims &d, support::Rng &rng, unsigned top) {
    std::vector<E> v(fx::count(d));
    for (auto &x : v)
        x = static_cast<E>(rng() % (top + 1));
    return TensorArg(code, d).data(v);
}

// The sums of each position (h, w) of a [1, H, W, C] tensor of codes.
template <typename E> std::vector<ln::Sums> position_sums(const TensorArg &x) {
    const auto &d = x.dims();
    std::vector<ln::Sums> s;
    std::vector<std::uint32_t> codes(d[3]);
    for (std::uint32_t h = 0; h < d[1]; ++h)
        for (std::uint32_t w = 0; w < d[2]; ++w) {
            for (std::uint32_t c = 0; c < d[3]; ++c)
                codes[c] = x.get<E>((std::size_t(h) * d[2] + w) * d[3] + c);
            s.push_back(ln::sums(codes.data(), codes.size()));
        }
    return s;
}

std::uint32_t ceil_to(std::uint32_t v, std::uint32_t m) {
    return (v + m - 1) / m * m;
}

// --- moments ---

struct MomentsRow {
    std::uint32_t h, w, c;
    bool reshaped;
};

TEST(LayerNormMoments, EightBitPositionsInBothOrders) {
    support::Rng rng(0x1A01, support::Rng::test_name_salt());
    // C = 1 and 33 mask the last depth block; W = 5 fills words 0-4 and leaves 8-31 zero.
    const MomentsRow rows[] = {{1, 5, 1, false}, {1, 5, 33, false}, {1, 3, 768, false}, {1, 40, 64, false},
                               {3, 5, 33, true}, {8, 9, 40, true},  {1, 8, 1, true}};
    for (const MomentsRow &r : rows) {
        const TensorArg x = random_codes<std::uint8_t>("cB", {1, r.h, r.w, r.c}, rng, 255);
        const auto s = position_sums<std::uint8_t>(x);
        const std::uint32_t L = r.reshaped ? 64 * ((r.w + 7) / 8) : ceil_to(r.w, 32);
        std::vector<ln::Sums> at(L);
        for (std::uint32_t h = 0; h < r.h; ++h)
            for (std::uint32_t w = 0; w < r.w; ++w)
                at[r.reshaped ? 64 * (w / 8) + 8 * h + w % 8 : w] = s[h * r.w + w];
        OpTester t("layernorm_2d_moments@fi.cB");
        t.param(x).output(ln::moments8(at, L));
        run_both(t, r.reshaped ? "layernorm_2d_moments_reshaped@fi.cB" : "layernorm_2d_moments@fi.cB",
                 "h " + std::to_string(r.h) + " w " + std::to_string(r.w) + " c " + std::to_string(r.c));
    }
}

// 255 C and 65025 C: exact up to 66051 channels, the squares saturated beyond.
TEST(LayerNormMoments, EightBitSquaresSaturatePastThirtyTwoBits) {
    for (std::uint32_t c : {66051u, 66052u}) {
        const TensorArg x = TensorArg("cB", {1, 1, 1, c}).data(std::vector<std::uint8_t>(c, 255));
        std::vector<ln::Sums> at(32);
        at[0] = {255ull * c, 65025ull * c};
        EXPECT_TRUE(OpTester("layernorm_2d_moments@fi.cB").param(x).output(ln::moments8(at, 32)).run()) << c;
    }
}

TEST(LayerNormMoments, SixteenBitPositionsInBothOrders) {
    support::Rng rng(0x1A05, support::Rng::test_name_salt());
    // W = 6 plain: positions 0-5 carry sums, 6-31 zero; H = 3 reshaped: rows 3-7 zero; C = 40 masks.
    const MomentsRow rows[] = {{1, 6, 40, false}, {1, 3, 1, false}, {1, 33, 64, false},
                               {3, 6, 40, true},  {8, 9, 33, true}, {1, 4, 768, true}};
    for (const MomentsRow &r : rows) {
        const TensorArg x = random_codes<std::uint16_t>("cH", {1, r.h, r.w, r.c}, rng, 65535);
        const auto s = position_sums<std::uint16_t>(x);
        const std::uint32_t L = r.reshaped ? 32 * ((r.w + 3) / 4) : ceil_to(r.w, 32);
        std::vector<ln::Sums> at(L);
        for (std::uint32_t h = 0; h < r.h; ++h)
            for (std::uint32_t w = 0; w < r.w; ++w)
                at[r.reshaped ? 32 * (w / 4) + 4 * h + w % 4 : w] = s[h * r.w + w];
        OpTester t("layernorm_q16_2d_moments@fi.cH");
        t.param(x).output(ln::moments16(at, L));
        run_both(t, r.reshaped ? "layernorm_q16_2d_moments_reshaped@fi.cH" : "layernorm_q16_2d_moments@fi.cH",
                 "h " + std::to_string(r.h) + " w " + std::to_string(r.w) + " c " + std::to_string(r.c));
    }
}

// One channel of 65535: squares low 65535^2; two: the squares carry into the high word. More than 32768
// channels of 65535 keep their exact sum (the unsigned range), where a signed saturation would stop at
// 2^31 - 1.
TEST(LayerNormMoments, SixteenBitSumsAndSquaresAreExact) {
    for (std::uint32_t c : {1u, 2u, 32769u, 65537u}) {
        const TensorArg x = TensorArg("cH", {1, 1, 1, c}).data(std::vector<std::uint16_t>(c, 65535));
        std::vector<ln::Sums> at(32);
        at[0] = {65535ull * c, 65535ull * 65535ull * c};
        EXPECT_TRUE(OpTester("layernorm_q16_2d_moments@fi.cH").param(x).output(ln::moments16(at, 32)).run()) << c;
    }
}

// Streams that the tensor cannot hold are refused, nothing written past it.
TEST(LayerNormMoments, ShortStreamsAreRefused) {
    struct Row {
        std::string sig, x;
        Dims xd, md;
    };
    const Row rows[] = {{"layernorm_2d_moments@fi.cB", "cB", {1, 1, 40, 8}, {1, 1, 2, 32}},
                        {"layernorm_2d_moments@fi.cB", "cB", {1, 1, 5, 8}, {1, 1, 1, 32}},
                        {"layernorm_2d_moments_reshaped@fi.cB", "cB", {1, 2, 9, 8}, {1, 1, 2, 64}},
                        {"layernorm_q16_2d_moments@fi.cH", "cH", {1, 1, 5, 8}, {1, 1, 2, 32}},
                        {"layernorm_q16_2d_moments_reshaped@fi.cH", "cH", {1, 2, 5, 8}, {1, 1, 3, 32}}};
    for (const Row &r : rows) {
        support::LogCapture log;
        const bool wide = r.x == "cH";
        TensorArg x(r.x, r.xd);
        if (wide)
            x.data(std::vector<std::uint16_t>(fx::count(r.xd), 7));
        else
            x.data(std::vector<std::uint8_t>(fx::count(r.xd), 7));
        EXPECT_TRUE(OpTester(r.sig).param(x).output(TensorArg("fi", r.md)).expect_status(-1).run()) << r.sig;
        EXPECT_NE(log.all().find("moments streams of"), std::string::npos) << r.sig << log.all();
    }
}

// --- normalization values ---

ln::Scales scales(double eps, float sx, float sy, float sg) {
    return {eps, sx, sy, sg};
}
TensorArg nf(float v) {
    return TensorArg("nf", {}).data<float>({v});
}
TensorArg ni(std::int32_t v) {
    return TensorArg("ni", {}).data<std::int32_t>({v});
}
TensorArg eps_t(double e) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({float(e)});
}

// Moments of `slices` slices, each position given by mean and variance of its n codes (slice i holding its
// share of the channels), through the normalization-values operator; expected from the model.
struct Stat {
    double mean, var;
};
ln::Sums sums_of(const Stat &s, std::uint64_t n) {
    // n codes of mean m and variance v: S1 = n m, S2 = n (v + m^2), exact for the values the tests state.
    return {static_cast<std::uint64_t>(std::llround(double(n) * s.mean)),
            static_cast<std::uint64_t>(std::llround(double(n) * (s.var + s.mean * s.mean)))};
}

OpTester values_case(const std::string &sig, bool wide, const std::vector<std::vector<ln::Sums>> &slices,
                     std::int64_t n, const ln::Scales &k, bool splat, std::uint32_t positions) {
    const std::string code = sig.find(".tcm@") != std::string::npos ? "Fi" : "fi";
    OpTester t(sig);
    t.form(OpTester::Form::variadic)
        .param(eps_t(k.eps))
        .param(ni(static_cast<std::int32_t>(n)))
        .param(nf(k.sx))
        .param(nf(k.sy))
        .param(nf(k.sg));
    std::vector<ln::Values> v(positions);
    for (const auto &slice : slices)
        t.param(wide ? ln::moments16(slice, positions, code) : ln::moments8(slice, positions, code));
    for (std::uint32_t p = 0; p < positions; ++p) {
        std::vector<ln::Sums> at;
        for (const auto &slice : slices)
            at.push_back(slice[p]);
        v[p] = wide ? ln::values16(at, n, k) : ln::values8(at, n, k);
    }
    t.output(ln::values_tensor(v, splat, code));
    return t;
}

TEST(LayerNormValues, EightBitFromStatedStatistics) {
    support::Rng rng(0x1A02, support::Rng::test_name_salt());
    struct Row {
        std::uint64_t n;
        unsigned slices;
        ln::Scales k;
    };
    const Row rows[] = {{768, 1, scales(1e-5, 0.05f, 0.02f, 0.01f)},
                        {33, 2, scales(1e-3, 0.1f, 0.05f, 0.004f)},
                        {1, 1, scales(1e-5, 0.02f, 0.1f, 0.01f)},
                        {65535, 3, scales(1e-6, 0.01f, 0.03f, 0.02f)}};
    for (const Row &r : rows)
        for (bool reshaped : {false, true}) {
            const std::uint32_t positions = 64;
            std::vector<std::vector<ln::Sums>> slices(r.slices, std::vector<ln::Sums>(positions));
            for (std::uint32_t p = 0; p < positions; ++p) {
                // Constant positions, the mean at 255, spreads over the range.
                const double mean = p == 1 ? 255 : double(rng() % 256), var = p % 7 == 0 ? 0 : double(rng() % 4000);
                for (unsigned s = 0; s < r.slices; ++s)
                    slices[s][p] = sums_of({mean, var}, r.n / r.slices + (s == 0 ? r.n % r.slices : 0));
            }
            const std::string sig = reshaped ? "layernorm_2d_quant_va_normvals_reshaped.fixed@fi.t.ni.nf*3.fi*2"
                                             : "layernorm_2d_quant_va_normvals.fixed@fi.t.ni.nf*3.fi*2";
            for (const std::string &key : {sig, tcm_key(sig)})
                EXPECT_TRUE(values_case(key, false, slices, std::int64_t(r.n), r.k, !reshaped, positions).run())
                    << key << " n " << r.n;
        }
}

// r = q / sqrt(e) on a constant position: r = 1 gives s = 0 and mult 65535, r = 3 gives s = 2 and 49152;
// a mean of 255 gives -16320 in both halves. Scales are found so that r is exactly the stated value.
float exact_q_for(float r_wanted, float e, int newton) {
    std::uint32_t u;
    std::memcpy(&u, &e, 4);
    u = 0x5f375a86u - (u >> 1);
    float y;
    std::memcpy(&y, &u, 4);
    for (int i = 0; i < newton; ++i)
        y = y * (1.5f - ((0.5f * e) * y) * y);
    float q = r_wanted / y;
    for (int i = 0; i < 64 && q * y != r_wanted; ++i)
        q = std::nextafter(q, q * y < r_wanted ? 2 * q : 0.0f);
    return q;
}

TEST(LayerNormValues, MultiplierAndShiftRows) {
    struct Row {
        bool wide;
        float r;
        std::int32_t s, mult;
    };
    const Row rows[] = {{false, 1.0f, 0, 65535}, {false, 3.0f, 2, 49152},      {false, 0.5f, 0, 32768},
                        {true, 0.3f, -1, 39322}, {true, 100000.0f, 15, 65535}, {true, 1.0f, 1, 32768}};
    for (const Row &row : rows) {
        // 16-bit constant positions give r = 0: take a spread of one code so that v = variance + e.
        const std::uint64_t n = 2;
        const ln::Sums s = row.wide ? ln::Sums{1, 1} : ln::Sums{2, 2}; // 16-bit: codes 0 and 1; 8-bit: 1 and 1
        const float e = row.wide ? 0.25f : 1.0f;
        const float variance = row.wide ? 0.25f : 0.0f;
        const float q = exact_q_for(row.r, variance + e, row.wide ? 3 : 2);
        const ln::Scales k{double(e), 1.0f, 1.0f, q};
        const ln::Values v = row.wide ? ln::values16({s}, n, k) : ln::values8({s}, n, k);
        EXPECT_EQ(v.s, row.s) << row.r;
        EXPECT_EQ(v.mult, row.mult) << row.r;
        std::vector<ln::Sums> at(32);
        at[0] = s;
        const std::string sig = row.wide ? "layernorm_q16_va_normvals_fixedpoint@fi.t.ni.nf*3.fi*2"
                                         : "layernorm_2d_quant_va_normvals_reshaped.fixed@fi.t.ni.nf*3.fi*2";
        EXPECT_TRUE(values_case(sig, row.wide, {at}, std::int64_t(n), k, false, 32).run()) << row.r;
    }
    // Mean 255: -16320 in both halves; 16-bit mean 65535: A = -2147450880.
    const ln::Values m8 = ln::values8({{255ull * 768, 65025ull * 768}}, 768, {1e-5, 0.1f, 0.1f, 0.1f});
    EXPECT_EQ(m8.a, static_cast<std::int32_t>(0xC040C040u));
    const ln::Values m16 = ln::values16({{65535ull * 768, 65535ull * 65535 * 768}}, 768, {1e-5, 0.1f, 0.1f, 0.1f});
    EXPECT_EQ(m16.a, -2147450880);
    std::vector<ln::Sums> at(32);
    at[0] = {255ull * 768, 65025ull * 768};
    EXPECT_TRUE(values_case("layernorm_2d_quant_va_normvals.fixed@fi.t.ni.nf*3.fi*2", false, {at}, 768,
                            {1e-5, 0.1f, 0.1f, 0.1f}, true, 32)
                    .run());
    at[0] = {65535ull * 768, 65535ull * 65535 * 768};
    EXPECT_TRUE(values_case("layernorm_q16_va_normvals_fixedpoint@fi.t.ni.nf*3.fi*2", true, {at}, 768,
                            {1e-5, 0.1f, 0.1f, 0.1f}, false, 32)
                    .run());
}

TEST(LayerNormValues, SixteenBitFromStatedStatistics) {
    support::Rng rng(0x1A06, support::Rng::test_name_salt());
    struct Row {
        std::uint64_t n;
        unsigned slices;
        ln::Scales k;
    };
    // N = 70000 takes the double-precision path (a constant position then gets q / sqrt(e), not 0); a tiny
    // epsilon on near-constant data puts variance + e below 2^-126, where the renormalized path stays finite.
    const Row rows[] = {{768, 1, scales(1e-5, 0.001f, 0.0005f, 0.0002f)},
                        {70000, 2, scales(1e-4, 0.0001f, 0.0002f, 0.0001f)},
                        {33, 2, scales(1e-44, 1.0f, 1.0f, 1.0f)},
                        {65535, 3, scales(1e-9, 0.002f, 0.001f, 0.001f)}};
    for (const Row &r : rows) {
        const std::uint32_t positions = 32;
        std::vector<std::vector<ln::Sums>> slices(r.slices, std::vector<ln::Sums>(positions));
        for (std::uint32_t p = 0; p < positions; ++p) {
            const double mean = double(rng() % (r.n > 65535 ? 60000 : 65536)),
                         var = p % 5 == 0 ? 0 : double(rng() % 90000);
            for (unsigned s = 0; s < r.slices; ++s)
                slices[s][p] = sums_of({mean, var}, r.n / r.slices + (s == 0 ? r.n % r.slices : 0));
        }
        const std::string nf_sig = "layernorm_q16_va_normvals_fixedpoint@fi.t.ni.nf*3.fi*2";
        for (const std::string &key : {nf_sig, tcm_key(nf_sig)})
            EXPECT_TRUE(values_case(key, true, slices, std::int64_t(r.n), r.k, false, positions).run())
                << key << " n " << r.n;
        // The scales as flat float tensors.
        for (const std::string &key : {std::string("layernorm_q16_va_normvals_fixedpoint@fi.t.ni.ff*3.fi*2"),
                                       std::string("layernorm_q16_va_normvals_fixedpoint.tcm@Fi.t.ni.ff*3.Fi*2")}) {
            const std::string code = key.find(".tcm@") != std::string::npos ? "Fi" : "fi";
            OpTester t(key);
            t.form(OpTester::Form::variadic).param(eps_t(r.k.eps)).param(ni(std::int32_t(r.n)));
            for (float v : {r.k.sx, r.k.sy, r.k.sg})
                t.param(TensorArg("ff", {1, 1, 1, 1}).data<float>({v}));
            std::vector<ln::Values> v(positions);
            for (const auto &slice : slices)
                t.param(ln::moments16(slice, positions, code));
            for (std::uint32_t p = 0; p < positions; ++p) {
                std::vector<ln::Sums> at;
                for (const auto &slice : slices)
                    at.push_back(slice[p]);
                v[p] = ln::values16(at, std::int64_t(r.n), r.k);
            }
            EXPECT_TRUE(t.output(ln::values_tensor(v, false, code)).run()) << key << " n " << r.n;
        }
    }
}

// The variance numerator takes N whole: with N = 70000 the 8-bit values equal the model's, which keeps N
// whole, and not those of N mod 65536 = 4464.
TEST(LayerNormValues, EightBitVarianceTakesNWhole) {
    const std::uint64_t n = 70000;
    const ln::Sums s = sums_of({100, 400}, n);
    const ln::Scales k{1e-5, 0.05f, 0.02f, 0.01f};
    // Sixteen bits of N (4464) would borrow: D = 4464 S2 - S1^2 wraps to a huge variance and mult 0.
    EXPECT_GT(4464ull * s.s2 - s.s1 * s.s1, 1ull << 63);
    // The exact meaning: r = (s_g / s_y) / sqrt(400 + eps / s_x^2), mult = r 2^16 (r below 1).
    const double r = (0.01 / 0.02) / std::sqrt(400.0 + 1e-5 / (0.05 * 0.05));
    EXPECT_NEAR(ln::values8({s}, n, k).mult, r * 65536, 2.0);
    std::vector<ln::Sums> at(32);
    at[0] = s;
    EXPECT_TRUE(
        values_case("layernorm_2d_quant_va_normvals.fixed@fi.t.ni.nf*3.fi*2", false, {at}, std::int64_t(n), k, true, 32)
            .run());
}

// Two slices whose sums add past 2^32 - 1 saturate there.
TEST(LayerNormValues, SlicesSaturateWhenTheyAdd) {
    std::vector<ln::Sums> a(32), b(32);
    a[0] = {0xF0000000ull, 0xF0000000ull};
    b[0] = {0x20000000ull, 0x20000000ull};
    const ln::Scales k{1e-5, 0.05f, 0.02f, 0.01f};
    const ln::Values v = ln::values8({a[0], b[0]}, 4000000, k);
    const ln::Values sat = ln::values8({{0xFFFFFFFFull, 0xFFFFFFFFull}}, 4000000, k);
    EXPECT_EQ(v.a, sat.a);
    EXPECT_EQ(v.mult, sat.mult);
    EXPECT_TRUE(
        values_case("layernorm_2d_quant_va_normvals.fixed@fi.t.ni.nf*3.fi*2", false, {a, b}, 4000000, k, true, 32)
            .run());
}

// Fewer than six inputs fail the restore.
TEST(LayerNormValues, FiveInputsFailTheRestore) {
    support::LogCapture log;
    std::vector<ln::Sums> at(32);
    const ::testing::AssertionResult r = OpTester("layernorm_2d_quant_va_normvals.fixed@fi.t.ni.nf*3.fi*2")
                                             .form(OpTester::Form::variadic)
                                             .param(eps_t(1e-5))
                                             .param(ni(8))
                                             .param(nf(1))
                                             .param(nf(1))
                                             .param(ln::moments8(at, 32))
                                             .output(TensorArg("fi", {1, 1, 3, 1024}))
                                             .run();
    EXPECT_FALSE(r);
    EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
}

TEST(LayerNormValues, ShortStreamsAreRefused) {
    std::vector<ln::Sums> at(32);
    const ln::Scales k{1e-5, 0.05f, 0.02f, 0.01f};
    // Output of 32 words per stream for 32 positions: the plain form needs 1024.
    OpTester t = values_case("layernorm_2d_quant_va_normvals.fixed@fi.t.ni.nf*3.fi*2", false, {at}, 8, k, false, 32);
    support::LogCapture log;
    EXPECT_TRUE(t.expect_status(-1).run());
    EXPECT_NE(log.all().find("normalization values streams of"), std::string::npos) << log.all();
    // A second moments tensor shorter than the first's positions.
    std::vector<ln::Sums> small(8);
    OpTester u("layernorm_2d_quant_va_normvals_reshaped.fixed@fi.t.ni.nf*3.fi*2");
    u.form(OpTester::Form::variadic)
        .param(eps_t(1e-5))
        .param(ni(8))
        .param(nf(1))
        .param(nf(1))
        .param(nf(1))
        .param(ln::moments8(at, 32))
        .param(ln::moments8(small, 8))
        .output(TensorArg("fi", {1, 1, 3, 32}))
        .expect_status(-1);
    EXPECT_TRUE(u.run());
}

// --- gamma and beta ---

TEST(LayerNormParams, EightBitGammaAndBeta) {
    support::Rng rng(0x1A03, support::Rng::test_name_salt());
    // Gamma of 33 channels: two vector pairs per stream, g[32] at halfwords 0, 16, 32, 48 of the second E.
    for (std::uint32_t c : {33u, 64u, 768u}) {
        const std::int32_t zg = std::int32_t(rng() % 256);
        TensorArg gamma = random_codes<std::uint8_t>("fB", {1, 1, 1, c}, rng, 255).quant(0.01f, zg);
        std::vector<std::int32_t> g(c);
        for (std::uint32_t i = 0; i < c; ++i)
            g[i] = ln::gamma8(gamma.get<std::uint8_t>(i), zg);
        EXPECT_TRUE(
            OpTester("layernorm_2d_adjust_gamma_fixedpoint@fh.fB").param(gamma).output(ln::prepared_gamma8(g)).run())
            << c;
    }
    // Beta 1.5 and -1.5 at scale 1 and zero point 10: 12 and 8; beta read through its own quantization.
    struct Row {
        std::vector<float> values;
        float scale;
        std::int32_t zero;
        std::vector<std::int32_t> words;
    };
    const Row rows[] = {{{1.5f, -1.5f, 0.49f, -0.5f}, 1.0f, 10, {12, 8, 10, 9}},
                        {{1.5f, 2.5f}, 1.0f, -1, {0x7FFFFFFF, 0x7FFFFFFF}},
                        {{0.3f, -0.7f, 0.25f}, 0.1f, 128, {131, 121, 131}}};
    for (const Row &r : rows) {
        const auto n = std::uint32_t(r.values.size());
        EXPECT_TRUE(OpTester("layernorm_2d_adjust_beta_fixedpoint@fi.t.ni.nf")
                        .param(TensorArg("ff", {1, 1, 1, n}).data(r.values))
                        .param(ni(r.zero))
                        .param(nf(r.scale))
                        .output(ln::prepared_beta8(r.words))
                        .run())
            << r.zero;
    }
    // A quantized beta of 40 channels, dequantized first.
    const TensorArg qb = random_codes<std::uint8_t>("fB", {1, 1, 1, 40}, rng, 255).quant(0.02f, 100);
    std::vector<std::int32_t> words(40);
    for (std::uint32_t i = 0; i < 40; ++i)
        words[i] = ln::beta8(0.02 * (int(qb.get<std::uint8_t>(i)) - 100), 0.05f, 7);
    EXPECT_TRUE(OpTester("layernorm_2d_adjust_beta_fixedpoint@fi.t.ni.nf")
                    .param(qb)
                    .param(ni(7))
                    .param(nf(0.05f))
                    .output(ln::prepared_beta8(words))
                    .tolerance(0)
                    .run());
}

TEST(LayerNormParams, SixteenBitGammaAndBeta) {
    support::Rng rng(0x1A07, support::Rng::test_name_salt());
    // QInt16 code -32768 with zero point 1 clamps to -32768 in both halves.
    const TensorArg g16 = TensorArg("fh", {1, 1, 1, 3}).quant(0.001f, 1).data<std::int16_t>({-32768, 5, 32767});
    EXPECT_TRUE(OpTester("layernorm_2d_adjust_gamma_q16@fh*2")
                    .param(g16)
                    .output(TensorArg("fh", {1, 1, 1, 6}).data<std::int16_t>({-32768, -32768, 4, 4, 32766, 32766}))
                    .run());
    const TensorArg g8 = TensorArg("fB", {1, 1, 1, 2}).quant(0.01f, 200).data<std::uint8_t>({0, 255});
    EXPECT_TRUE(OpTester("layernorm_2d_adjust_gamma_q16@fh.fB")
                    .param(g8)
                    .output(TensorArg("fh", {1, 1, 1, 4}).data<std::int16_t>({-200, -200, 55, 55}))
                    .run());
    struct Row {
        std::string sig, code;
    };
    const Row rows[] = {{"layernorm_2d_adjust_beta_q16@fi.fB.fi.ff", "fB"},
                        {"layernorm_2d_adjust_beta_q16@fi.fs.fi.ff", "fs"},
                        {"layernorm_2d_adjust_beta_q16@fi.fB.ni.nf", "fB"},
                        {"layernorm_2d_adjust_beta_q16@fi.fH.ni.nf", "fH"},
                        {"layernorm_2d_adjust_beta_q16@fi.fs.ni.nf", "fs"}};
    for (const Row &r : rows)
        for (std::int32_t zo : {30000, -1}) {
            const float bs = 0.013f, os = 0.0021f;
            const std::int32_t bz = r.code == "fs" ? -7 : 9;
            TensorArg beta(r.code, {1, 1, 1, 37});
            if (r.code == "fB")
                beta = random_codes<std::uint8_t>("fB", {1, 1, 1, 37}, rng, 255);
            else if (r.code == "fH")
                beta = random_codes<std::uint16_t>("fH", {1, 1, 1, 37}, rng, 65535);
            else {
                std::vector<std::int32_t> v(37);
                for (auto &x : v)
                    x = std::int32_t(rng() % 200001) - 100000;
                beta.data(v);
            }
            beta.quant(bs, bz);
            std::vector<std::int32_t> want(37);
            for (std::uint32_t c = 0; c < 37; ++c) {
                const std::int64_t code = r.code == "fB"   ? beta.get<std::uint8_t>(c)
                                          : r.code == "fH" ? beta.get<std::uint16_t>(c)
                                                           : beta.get<std::int32_t>(c);
                want[c] = ln::beta16(code, bs, bz, os, zo);
            }
            OpTester t(r.sig);
            t.param(beta);
            if (r.sig.find("ni.nf") != std::string::npos)
                t.param(ni(zo)).param(nf(os));
            else
                t.param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({zo}))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({os}));
            EXPECT_TRUE(t.output(TensorArg("fi", {1, 1, 1, 37}).data(want)).run()) << r.sig << " zo " << zo;
        }
}

// --- normalize ---

struct NormRow {
    std::uint32_t h, w, c;
    bool reshaped;
    // Plain rows: the input's and the output's pads before the valid region (height, width).
    std::uint32_t in_pad_h = 0, in_pad_w = 0, out_pad_h = 0, out_pad_w = 0;
};

// Random positions whose values the model makes, random prepared gamma and beta, every element against the
// model; the output's padding column of a short group is written, nothing else outside the valid region is
// compared by the tester. Padded plain rows take four columns a call (a width pad of 4) or whole block
// columns from the second (a pad of 8), over more depth blocks than one call takes.
TEST(LayerNormNormalize, EightBitAgainstTheModel) {
    support::Rng rng(0x1A04, support::Rng::test_name_salt());
    const NormRow rows[] = {{1, 3, 33, false},
                            {1, 13, 64, false},
                            {1, 8, 1, false},
                            {3, 5, 33, true},
                            {8, 12, 40, true},
                            {2, 4, 32, true},
                            {1, 13, 600, false, 0, 4, 0, 0},
                            {1, 13, 40, false, 3, 8, 5, 8},
                            {1, 6, 33, false, 0, 0, 2, 4},
                            {1, 11, 520, false, 1, 8, 0, 12}};
    for (const NormRow &r : rows) {
        TensorArg x = random_codes<std::uint8_t>("cB", {1, r.h, r.w, r.c}, rng, 255);
        if (r.in_pad_h + r.in_pad_w != 0) x.pad_before({0, r.in_pad_h, r.in_pad_w, 0});
        const auto s = position_sums<std::uint8_t>(x);
        const std::uint32_t npos = r.reshaped ? 64 * ((r.w + 7) / 8) : 4 * ((r.w + 3) / 4);
        std::vector<ln::Values> v(npos);
        const ln::Scales k{1e-5, 0.05f, 0.02f, 0.01f};
        std::vector<ln::Values> by_pos(s.size());
        for (std::uint32_t h = 0; h < r.h; ++h)
            for (std::uint32_t w = 0; w < r.w; ++w) {
                // Every tenth position holds a large shift (s = 20) with large products: it saturates.
                ln::Values val = ln::values8({s[h * r.w + w]}, r.c, k);
                if ((h * r.w + w) % 10 == 9) val.s = 20;
                by_pos[h * r.w + w] = val;
                v[r.reshaped ? 64 * (w / 8) + 8 * h + w % 8 : w] = val;
            }
        std::vector<std::int32_t> g(r.c), b(r.c);
        for (std::uint32_t c = 0; c < r.c; ++c) {
            g[c] = std::int32_t(rng() % 256) - 128;
            b[c] = c % 9 == 0 ? 300 : c % 9 == 1 ? -5 : std::int32_t(rng() % 256);
        }
        TensorArg y("cB", {1, r.h, r.w, r.c});
        if (r.out_pad_h + r.out_pad_w != 0) y.pad_before({0, r.out_pad_h, r.out_pad_w, 0});
        std::vector<std::uint8_t> want(fx::count(y.dims()));
        for (std::uint32_t h = 0; h < r.h; ++h)
            for (std::uint32_t w = 0; w < r.w; ++w)
                for (std::uint32_t c = 0; c < r.c; ++c) {
                    const std::size_t i = (std::size_t(h) * r.w + w) * r.c + c;
                    want[i] = static_cast<std::uint8_t>(
                        ln::normalize8(x.get<std::uint8_t>(i), by_pos[h * r.w + w], g[c], b[c]));
                }
        OpTester t("layernorm_2d_normalize_fixedpoint@cB*2.fi.fh.fi");
        t.param(x).param(ln::values_tensor(v, !r.reshaped)).param(ln::prepared_gamma8(g)).param(ln::prepared_beta8(b));
        t.output(y.data(want));
        run_both(t,
                 r.reshaped ? "layernorm_2d_normalize_reshaped_fixedpoint@cB*2.fi.fh.fi"
                            : "layernorm_2d_normalize_fixedpoint@cB*2.fi.fh.fi",
                 "h " + std::to_string(r.h) + " w " + std::to_string(r.w) + " c " + std::to_string(r.c));
    }
}

// A position whose codes all equal its mean gives clamp(b); b = 300 and -5 clamp to 255 and 0.
TEST(LayerNormNormalize, ConstantPositionsGiveTheirBeta) {
    const std::uint32_t C = 40;
    const TensorArg x = TensorArg("cB", {1, 1, 4, C}).data(std::vector<std::uint8_t>(4 * C, 77));
    const ln::Values v = ln::values8({{77ull * C, 77ull * 77 * C}}, C, {1e-5, 0.05f, 0.02f, 0.01f});
    std::vector<std::int32_t> g(C, 50), b(C);
    std::vector<std::uint8_t> want(4 * C);
    for (std::uint32_t c = 0; c < C; ++c) {
        b[c] = c % 3 == 0 ? 300 : c % 3 == 1 ? -5 : std::int32_t(c);
        for (std::uint32_t w = 0; w < 4; ++w)
            want[w * C + c] = static_cast<std::uint8_t>(std::clamp(b[c], 0, 255));
    }
    EXPECT_TRUE(OpTester("layernorm_2d_normalize_fixedpoint@cB*2.fi.fh.fi")
                    .param(x)
                    .param(ln::values_tensor(std::vector<ln::Values>(4, v), true))
                    .param(ln::prepared_gamma8(g))
                    .param(ln::prepared_beta8(b))
                    .output(TensorArg("cB", {1, 1, 4, C}).data(want))
                    .run());
}

// W = 3: the fourth column of the group lies in the output's padding and is written there (its values
// give mult 0, so it holds b); the columns past the group, marked between two executions, stay as they were.
const std::uint8_t *first_block(const Op &op) {
    const auto *y = dynamic_cast<const ConcreteTensor<Tdefs::QUint8Crouton> *>(op.get_input_output(0, false));
    return y == nullptr ? nullptr : static_cast<const std::uint8_t *>(*y->blocktab_ptr());
}
TEST(LayerNormNormalize, ShortGroupWritesOnlyPadding) {
    const std::uint32_t C = 32;
    std::vector<std::uint8_t> codes(3 * C);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<std::uint8_t>(i * 7);
    const TensorArg x = TensorArg("cB", {1, 1, 3, C}).data(codes);
    const auto s = position_sums<std::uint8_t>(x);
    std::vector<ln::Values> v(4);
    for (unsigned p = 0; p < 3; ++p)
        v[p] = ln::values8({s[p]}, C, {1e-5, 0.05f, 0.02f, 0.01f});
    v[3] = {0, 0, 0}; // the padding column: mult 0 gives b
    std::vector<std::int32_t> g(C, 40), b(C, 99);
    std::vector<std::uint8_t> want(3 * C);
    for (unsigned w = 0; w < 3; ++w)
        for (unsigned c = 0; c < C; ++c)
            want[w * C + c] = static_cast<std::uint8_t>(ln::normalize8(codes[w * C + c], v[w], g[c], b[c]));
    EXPECT_TRUE(OpTester("layernorm_2d_normalize_fixedpoint@cB*2.fi.fh.fi")
                    .param(x)
                    .param(ln::values_tensor(v, true))
                    .param(ln::prepared_gamma8(g))
                    .param(ln::prepared_beta8(b))
                    .output(TensorArg("cB", {1, 1, 3, C}).data(want))
                    .executions(2)
                    .between_executions([](Graph &, const Op &op) {
                        auto *block = const_cast<std::uint8_t *>(first_block(op));
                        if (block != nullptr) std::memset(block + 3 * 32, 0x5A, 5 * 32);
                    })
                    .check_graph([](Graph &, const Op &op) -> ::testing::AssertionResult {
                        const std::uint8_t *block = first_block(op);
                        if (block == nullptr) return ::testing::AssertionFailure() << "no crouton output";
                        for (unsigned col = 3; col < 8; ++col)
                            for (unsigned c = 0; c < 32; ++c)
                                if (block[col * 32 + c] != (col == 3 ? 99 : 0x5A))
                                    return ::testing::AssertionFailure() << "column " << col << " channel " << c
                                                                         << " holds " << int(block[col * 32 + c]);
                        return ::testing::AssertionSuccess();
                    })
                    .run());
}

TEST(LayerNormNormalize, SixteenBitAgainstTheModel) {
    support::Rng rng(0x1A08, support::Rng::test_name_salt());
    // H = 12, W = 6: two block rows, rows 8-11 use words 0-15 of their groups.
    const NormRow rows[] = {{12, 6, 33, false}, {1, 3, 1, false}, {8, 9, 64, false}, {3, 4, 40, false}};
    for (const NormRow &r : rows) {
        const TensorArg x = random_codes<std::uint16_t>("cH", {1, r.h, r.w, r.c}, rng, 65535);
        const auto s = position_sums<std::uint16_t>(x);
        const std::uint32_t hb = (r.h + 7) / 8, wb = (r.w + 3) / 4;
        std::vector<ln::Values> v(32 * hb * wb), by_pos(s.size());
        const ln::Scales k{1e-5, 0.001f, 0.0005f, 0.0002f};
        for (std::uint32_t h = 0; h < r.h; ++h)
            for (std::uint32_t w = 0; w < r.w; ++w) {
                ln::Values val = ln::values16({s[h * r.w + w]}, r.c, k);
                // A few positions of the wide-count path's large shifts, above 30.
                if ((h * r.w + w) % 11 == 10) val.s = 40;
                by_pos[h * r.w + w] = val;
                v[32 * ((h / 8) * wb + w / 4) + 4 * (h % 8) + w % 4] = val;
            }
        std::vector<std::int32_t> g(r.c), b(r.c);
        std::vector<std::int16_t> gw(2 * r.c);
        for (std::uint32_t c = 0; c < r.c; ++c) {
            g[c] = std::int32_t(rng() % 65536) - 32768;
            b[c] = c % 7 == 0 ? 70000 : c % 7 == 1 ? -9 : std::int32_t(rng() % 65536);
            gw[2 * c] = gw[2 * c + 1] = static_cast<std::int16_t>(g[c]);
        }
        std::vector<std::uint16_t> want(fx::count(x.dims()));
        for (std::uint32_t h = 0; h < r.h; ++h)
            for (std::uint32_t w = 0; w < r.w; ++w)
                for (std::uint32_t c = 0; c < r.c; ++c) {
                    const std::size_t i = (std::size_t(h) * r.w + w) * r.c + c;
                    want[i] = static_cast<std::uint16_t>(
                        ln::normalize16(x.get<std::uint16_t>(i), by_pos[h * r.w + w], g[c], b[c]));
                }
        OpTester t("layernorm_q16_2d_normalize_fixedpoint@cH*2.fi.fh.fi");
        t.param(x)
            .param(ln::values_tensor(v, false))
            .param(TensorArg("fh", {1, 1, 1, 2 * r.c}).data(gw))
            .param(TensorArg("fi", {1, 1, 1, r.c}).data(b))
            .output(TensorArg("cH", x.dims()).data(want));
        run_both(t, "layernorm_q16_2d_normalize_fixedpoint@cH*2.fi.fh.fi",
                 "h " + std::to_string(r.h) + " w " + std::to_string(r.w) + " c " + std::to_string(r.c));
    }
}

TEST(LayerNormNormalize, ShortParameterStreamsAreRefused) {
    const TensorArg x = TensorArg("cB", {1, 1, 8, 40}).data(std::vector<std::uint8_t>(320, 3));
    std::vector<std::int32_t> g(40, 1), b(40, 1);
    struct Row {
        TensorArg nv, gamma, beta;
        std::string text;
    };
    const Row rows[] = {{ln::values_tensor(std::vector<ln::Values>(4), true), ln::prepared_gamma8(g),
                         ln::prepared_beta8(b), "normalization values streams"},
                        {ln::values_tensor(std::vector<ln::Values>(8), true),
                         ln::prepared_gamma8(std::vector<std::int32_t>(32, 1)), ln::prepared_beta8(b),
                         "prepared gamma streams"},
                        {ln::values_tensor(std::vector<ln::Values>(8), true), ln::prepared_gamma8(g),
                         ln::prepared_beta8(std::vector<std::int32_t>(32, 1)), "prepared beta streams"}};
    for (const Row &r : rows) {
        support::LogCapture log;
        EXPECT_TRUE(OpTester("layernorm_2d_normalize_fixedpoint@cB*2.fi.fh.fi")
                        .param(x)
                        .param(r.nv)
                        .param(r.gamma)
                        .param(r.beta)
                        .output(TensorArg("cB", {1, 1, 8, 40}))
                        .expect_status(-1)
                        .run())
            << r.text;
        EXPECT_NE(log.all().find(r.text), std::string::npos) << log.all();
    }
}

} // namespace
