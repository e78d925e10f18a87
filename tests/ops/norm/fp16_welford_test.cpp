// The fp16 normalizations' moment steps restored by their type signatures: Welford merges of partial
// moments (both operator sets, both forms) against moments of all the elements computed in double; the
// element-wise accumulation; instance norm's tile moments, gamma duplication and apply step; group norm's
// collection; and the operands they cannot take, refused before anything is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/f16act_model.h"
#include "ops/norm/fp16_norm_fixture.h"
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
using Bounds = OpTester::RealBounds;
using fp16norm_fx::half_ulp;
using fp16norm_fx::random_codes;
using fp16norm_fx::scalar;
// Status the refusal cases pass to expect_status, for operands the operator must turn down instead
// of computing with.
constexpr int kFailedExecution = -1;

// The values are fitted to the dims: a short vector is filled up with zeros and a long one is cut.
// The tests lean on this, since {} gives an all-zero tensor and 32 values for a [1, 1, 2, 32]
// tensor fill the first row and leave the second at 0.
TensorArg floats(const std::string &code, const Dims &d, std::vector<float> v) {
    v.resize(count(d), 0.0f);
    return TensorArg(code, d).data(v);
}
// Picks the tensor type code from the operator's name. The search covers the whole string, so the
// base name or the full signature both work.
std::string tcm(const std::string &sig) {
    return sig.find(".tcm") != std::string::npos ? "Ff" : "ff";
}

// Elements of B batches and C channels split into pieces: piece k as a moment tensor [B, 1, 2, C] (C rounded
// up to whole chunks, the rest 0).
struct Pieces : fp16norm_fx::SplitMoments {
    // The base class sees B * C independent columns, so its vectors are indexed by b * C + c
    // without padding, while the tensors made here step by the padded width.
    unsigned B, C;
    // The base is built from the parameters because B and C are not yet initialized at that point.
    Pieces(support::Rng &rng, unsigned b, unsigned c, std::vector<unsigned> n)
        : SplitMoments(rng, b * c, std::move(n)), B(b), C(c) {}
    TensorArg partial(const std::string &code, unsigned k) const {
        // Rounds the channels up to whole chunks of 32: 40 becomes 64, and 64 stays 64.
        const unsigned Cp = (C + 31) / 32 * 32;
        std::vector<float> v(std::size_t(B) * 2 * Cp, 0.0f);
        for (unsigned b = 0; b < B; ++b)
            for (unsigned c = 0; c < C; ++c) {
                // Row 0 holds the mean and row 1 the M2. With B = 2, C = 40 and Cp = 64, batch 1,
                // channel 3 is read from column 43 and its mean is written at 2 * 64 + 3 = 131.
                v[(b * 2 + 0) * Cp + c] = mean[k][b * C + c];
                v[(b * 2 + 1) * Cp + c] = m2[k][b * C + c];
            }
        return floats(code, {B, 1, 2, Cp}, v);
    }
};

// Merged rows against the moments of every element: the mean within a few binary32 units of 4, M2
// relatively within 1e-5 (binary32 steps); the moments form's rows mean x gamma and 1/sqrt(M2 s + eps).
Bounds merged_bounds(const Pieces &p, bool moments, const std::vector<float> &gamma, float eps) {
    // Bounds are pushed in the output's memory order (batch, row, padded channel), so the loops
    // below must keep that nesting. In the moments form gamma needs Cp entries, because it is read
    // for the padding channels too.
    const unsigned Cp = (p.C + 31) / 32 * 32;
    Bounds b;
    for (unsigned n = 0; n < p.B; ++n)
        for (unsigned row = 0; row < 2; ++row)
            for (unsigned c = 0; c < Cp; ++c) {
                const bool valid = c < p.C;
                // Padding channels count as zero mean and zero M2. In the moments form their
                // second row is therefore not 0 but 1/sqrt(eps), about 316 for eps = 1e-5.
                const double mu = valid ? p.all_mean[n * p.C + c] : 0.0, ss = valid ? p.all_m2[n * p.C + c] : 0.0;
                const double g = moments ? gamma[c] : 1.0;
                // M2 is divided by the number of elements over all pieces, giving the population
                // variance; the form without moments hands back the raw M2.
                const double want = row == 0 ? mu * g : (moments ? 1.0 / std::sqrt(ss / p.total() + eps) : ss);
                b.want.push_back(want);
                // Means of values up to 4 in size: a few binary32 units of that scale, however small the result.
                b.allowed.push_back(row == 0 ? 1e-5 * std::fabs(want) + 4e-6 : 2e-5 * std::fabs(want) + 1e-30);
            }
    return b;
}

struct MergeCase {
    const char *what;
    unsigned B, C;
    // Elements in each piece. The number of entries is also the number of partial tensors passed
    // to the operator.
    std::vector<unsigned> counts;
};

TEST(Fp16Welford, MergesGiveTheMomentsOfAllElements) {
    support::Rng rng(0x3E1F, support::Rng::test_name_salt());
    // The cases cover a lone partial with nothing to merge, two batches over two chunks, a channel
    // count that needs padding together with a one-element piece (whose M2 is 0), and a longer
    // chain of equal pieces.
    const MergeCase cases[] = {
        {"one piece", 1, 32, {7}},
        {"two pieces", 2, 64, {9, 23}},
        {"three uneven", 1, 40, {1, 50, 3}},
        {"six pieces", 1, 96, {4, 4, 4, 4, 4, 4}},
    };
    std::vector<std::string> sigs;
    for (const char *name : {"va_wf32_parallel_welford_sf", "va_wf32_parallel_welford_sf.tcm",
                             "va_wf32_parallel_welford", "va_wf32_parallel_welford.tcm",
                             "va_wf32_parallel_welford_no_moments_sf", "va_wf32_parallel_welford_no_moments_sf.tcm",
                             "va_wf32_parallel_welford_no_moments", "va_wf32_parallel_welford_no_moments.tcm"})
        for (const std::string &s : fx::registered_variants(name))
            sigs.push_back(s);
    // Without this check a name with no registered variant would drop out of the loop below and
    // the test would still pass.
    ASSERT_EQ(sigs.size(), 8u);
    for (const std::string &sig : sigs) {
        // The operator's name decides the form, and with it the number of fixed inputs and the
        // meaning of the output rows.
        const bool moments = sig.find("no_moments") == std::string::npos;
        const std::string code = tcm(sig);
        for (const MergeCase &c : cases) {
            const Pieces p(rng, c.B, c.C, c.counts);
            const unsigned Cp = (c.C + 31) / 32 * 32;
            std::vector<float> gamma(Cp);
            for (float &g : gamma)
                g = rng.uniform_real(-2.0f, 2.0f);
            const float eps = 1e-5f;
            OpTester t(sig);
            // The M2 factors come before the mean factors; both tables are derived from the piece
            // counts, so they fit only this order of partials.
            t.form(OpTester::Form::variadic).param(p.factors(code, true)).param(p.factors(code, false));
            // The moments form takes three more fixed inputs ahead of the partials: the scale 1 /
            // total, eps and gamma. For counts {9, 23} the scale is 1/32.
            if (moments)
                t.param(scalar(1.0f / float(p.total()))).param(scalar(eps)).param(floats(code, {1, 1, 1, Cp}, gamma));
            // The partials form the variadic tail and must follow the order of the counts, since
            // each merge step has its own factor.
            for (unsigned k = 0; k < c.counts.size(); ++k)
                t.param(p.partial(code, k));
            t.output(TensorArg(code, {c.B, 1, 2, Cp}));
            // The pieces are captured by reference, which holds because run() is called while p is
            // still in scope; the other values are copied.
            t.within([=, &p](const std::vector<TensorArg> &) { return merged_bounds(p, moments, gamma, eps); });
            EXPECT_TRUE(t.run()) << sig << ": " << c.what;
        }
    }
}

// With M2 s + eps = 0 the iteration starts from the bit estimate alone and stays finite (about 2.97e19).
TEST(Fp16Welford, ZeroVarianceWithoutEpsilonIsFinite) {
    support::Rng rng(0x3E20, support::Rng::test_name_salt());
    OpTester t("va_wf32_parallel_welford_sf@ff*3.t.ff*4");
    // With one partial there is no merge step that needs a factor, so both tables can be zeros.
    t.form(OpTester::Form::variadic).param(floats("ff", {1, 1, 1, 32}, {})).param(floats("ff", {1, 1, 1, 32}, {}));
    t.param(scalar(0.125f)).param(scalar(0.0f)).param(floats("ff", {1, 1, 1, 32}, std::vector<float>(32, 1.0f)));
    // Just 32 values are given for 64 places, so the means are 0.5 and the M2 row is filled with
    // zeros. Together with eps = 0 this makes M2 s + eps exactly 0.
    t.param(floats("ff", {1, 1, 2, 32}, std::vector<float>(32, 0.5f))).output(TensorArg("ff", {1, 1, 2, 32}));
    t.within([](const std::vector<TensorArg> &) {
        Bounds b;
        for (unsigned i = 0; i < 64; ++i) {
            // The first 32 places are mean x gamma = 0.5 x 1, which is exact in binary32; the
            // other 32 are the reciprocal root, allowed a narrow band around the iteration's
            // result.
            b.want.push_back(i < 32 ? 0.5 : 2.97e19);
            b.allowed.push_back(i < 32 ? 0.0 : 0.01e19);
        }
        return b;
    });
    EXPECT_TRUE(t.run());
}

// Tables shorter than 32 factors per step, a partial narrower than the first, or gamma short of the chunks
// are refused with the output as it was; a merge without its fixed inputs fails the restore.
TEST(Fp16Welford, OperandsTheMergeCannotReadAreRefused) {
    support::Rng rng(0x3E21, support::Rng::test_name_salt());
    // 64 channels make two chunks, so a partial of 32 or a gamma of 40 covers the first chunk but
    // not the second.
    const Pieces p(rng, 1, 64, {5, 6});
    const struct {
        const char *what;
        // Each case replaces one of these three operands with a bad one and keeps the other two
        // valid, so a refusal can be put down to that operand.
        TensorArg r_m2, second, gamma;
    } cases[] = {
        {"short M2 factors", floats("ff", {1, 1, 1, 31}, {}), p.partial("ff", 1), floats("ff", {1, 1, 1, 64}, {})},
        {"narrow partial", p.factors("ff", true), floats("ff", {1, 1, 2, 32}, {}), floats("ff", {1, 1, 1, 64}, {})},
        {"short gamma", p.factors("ff", true), p.partial("ff", 1), floats("ff", {1, 1, 1, 40}, {})},
    };
    for (const auto &c : cases) {
        OpTester t("va_wf32_parallel_welford_sf@ff*3.t.ff*4");
        t.form(OpTester::Form::variadic).param(c.r_m2).param(p.factors("ff", false)).param(scalar(0.1f));
        t.param(scalar(1e-5f)).param(c.gamma).param(p.partial("ff", 0)).param(c.second);
        // The output starts as zeros and is compared although the run fails, so a refusal that
        // comes after some rows were written would show up.
        t.output(floats("ff", {1, 1, 2, 64}, {})).expect_status(kFailedExecution).compare_on_failure();
        EXPECT_TRUE(t.run()) << c.what;
    }
    // The capture has to exist before the run so that the message logged during it can be searched
    // afterwards.
    support::LogCapture log;
    // Two factor tables and no partial at all. No failing status is announced to the tester here,
    // so its own result must be a failure.
    const ::testing::AssertionResult r = OpTester("va_wf32_parallel_welford_no_moments_sf@ff*5")
                                             .form(OpTester::Form::variadic)
                                             .param(p.factors("ff", true))
                                             .param(p.factors("ff", false))
                                             .output(TensorArg("ff", {1, 1, 2, 64}))
                                             .run();
    EXPECT_FALSE(r);
    // The message is checked too, because a run can fail for other reasons and would then satisfy
    // the check above.
    EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
}

// The element-wise sum of partials of their own dims, scaled, over the first one's positions.
TEST(Fp16Welford, AccumulationSumsThePartials) {
    support::Rng rng(0x3E22, support::Rng::test_name_salt());
    for (const std::string &sig : fx::registered_variants("va_accumulate_wf32_depth")) {
        const std::string code = fx::signature_codes(sig)->at(0);
        // The second partial is twice as wide as the output, so its channels 32 to 63 must be
        // skipped at every position.
        const Dims d{1, 2, 3, 32}, wide{1, 2, 3, 64};
        std::vector<std::vector<float>> parts;
        for (const Dims &pd : {d, wide, d}) {
            std::vector<float> v(count(pd));
            for (float &x : v)
                x = rng.uniform_real(-10.0f, 10.0f);
            parts.push_back(v);
        }
        // The flag does not enter the expected sum: both values must give the same result.
        for (const float flag : {1.0f, 0.9f}) {
            OpTester t(sig);
            t.form(OpTester::Form::variadic).param(scalar(flag)).param(scalar(0.25f));
            t.param(floats(code, d, parts[0])).param(floats(code, wide, parts[1])).param(floats(code, d, parts[2]));
            t.output(TensorArg(code, d));
            t.within([&](const std::vector<TensorArg> &) {
                Bounds b;
                for (std::size_t i = 0; i < count(d); ++i) {
                    // Turns an output index into position and channel so the wide partial can be
                    // read with its own stride: i = 35 is position 1, channel 3, found at 1 * 64 +
                    // 3 = 67.
                    const std::size_t pos = i / 32, c = i % 32;
                    // Casting the first term makes the whole sum run in double, so the reference
                    // has no binary32 rounding of its own.
                    const double s = 0.25 * (double(parts[0][i]) + parts[1][pos * 64 + c] + parts[2][i]);
                    b.want.push_back(s);
                    b.allowed.push_back(1e-6 * (std::fabs(s) + 1));
                }
                return b;
            });
            EXPECT_TRUE(t.run()) << sig << " flag " << flag;
        }
    }
}

// --- instance norm ---

std::vector<float> weight_rows(std::size_t n) {
    // Row k is 1 / (k + 1) repeated for the 32 lanes of a chunk, the weight of the newest value in
    // a running mean: 1, 0.5, 0.333 for the first three positions. A tile needs one row per
    // position.
    std::vector<float> v;
    for (std::size_t k = 0; k < n; ++k)
        v.insert(v.end(), 32, 1.0f / float(k + 1));
    return v;
}

// The tile's mean and M2 per batch and channel, in double from the halves.
Bounds tile_bounds(const TensorArg &x) {
    const auto &d = x.dims();
    // The two spatial dims are folded into P positions; the moments run over these, separately for
    // each batch and channel.
    const std::size_t B = d[0], P = std::size_t(d[1]) * d[2], C = d[3], Cp = (C + 31) / 32 * 32;
    Bounds b;
    for (std::size_t n = 0; n < B; ++n)
        for (unsigned row = 0; row < 2; ++row)
            for (std::size_t c = 0; c < Cp; ++c) {
                // These stay 0 for padding channels, which makes both wanted rows 0 there.
                double mu = 0, ss = 0, scale = 0;
                if (c < C) {
                    for (std::size_t p = 0; p < P; ++p)
                        mu += x.real((n * P + p) * C + c);
                    mu /= double(P);
                    // The second pass needs the finished mean. This plain two-pass form is
                    // independent of the running update under test.
                    for (std::size_t p = 0; p < P; ++p) {
                        const double v = x.real((n * P + p) * C + c);
                        ss += (v - mu) * (v - mu);
                        scale += v * v;
                    }
                }
                b.want.push_back(row == 0 ? mu : ss);
                // M2 is judged against the sum of squares rather than against itself: values that
                // are large but close together give a small M2 whose rounding error still follows
                // their size. With a single position the padding channels must be exactly 0.
                b.allowed.push_back(row == 0 ? 1e-6 * (std::fabs(mu) + 1) : 1e-5 * scale + (P == 1 ? 0 : 1e-30));
            }
    return b;
}

TEST(Fp16InstanceNorm, TileMomentsAreTheTilesMoments) {
    support::Rng rng(0x1A01, support::Rng::test_name_salt());
    std::vector<std::string> sigs;
    for (const char *name :
         {"InstanceNorm.fp16.compute_welford_partial_sums_sf", "InstanceNorm.fp16.compute_welford_partial_sums_sf.tcm",
          "InstanceNorm.fp16.compute_welford_partial_sums", "InstanceNorm.fp16.compute_welford_partial_sums.tcm"})
        for (const std::string &s : fx::registered_variants(name))
            sigs.push_back(s);
    ASSERT_EQ(sigs.size(), 4u);
    for (const std::string &sig : sigs)
        for (const Dims &d : {Dims{1, 1, 1, 32}, Dims{2, 3, 5, 40}, Dims{1, 9, 6, 64}, Dims{1, 4, 4, 7}}) {
            // Code 0 of a signature is the output's and the inputs follow, so code 1 belongs to
            // the tile.
            const std::string xc = fx::signature_codes(sig)->at(1), pc = fx::signature_codes(sig)->at(0);
            const std::uint32_t Cp = (d[3] + 31) / 32 * 32;
            OpTester t(sig);
            t.param(TensorArg(xc, d).data(random_codes(rng, count(d))));
            t.param(floats(pc, {1, 1, d[1] * d[2], 32}, weight_rows(d[1] * d[2])));
            t.output(TensorArg(pc, {d[0], 1, 2, Cp}));
            t.within([](const std::vector<TensorArg> &i) { return tile_bounds(i[0]); });
            EXPECT_TRUE(t.run()) << sig << " " << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3];
        }
}

TEST(Fp16InstanceNorm, ShortWeightTableIsRefused) {
    support::Rng rng(0x1A02, support::Rng::test_name_salt());
    // 3 x 5 = 15 positions, while the table below has 14 rows, one too few.
    const Dims d{1, 3, 5, 32};
    OpTester t("InstanceNorm.fp16.compute_welford_partial_sums_sf@ff.ce.ff");
    t.param(TensorArg("ce", d).data(random_codes(rng, count(d)))).param(floats("ff", {1, 1, 14, 32}, weight_rows(14)));
    t.output(floats("ff", {1, 1, 2, 32}, {})).expect_status(kFailedExecution).compare_on_failure();
    EXPECT_TRUE(t.run());
}

TEST(Fp16InstanceNorm, GammaPairsRepeatEachChannel) {
    support::Rng rng(0x1A03, support::Rng::test_name_salt());
    // 40 channels are more than one chunk and not a multiple of 32, so the repetition must go on
    // across the chunk border and into a part chunk.
    const Codes g = random_codes(rng, 2 * 40);
    Codes pairs;
    // Codes a, b become a, a, b, b. The bit patterns are copied, so the expected output is given
    // as data and not as bounds.
    for (const std::uint16_t c : g)
        pairs.insert(pairs.end(), {c, c});
    OpTester t("preprocess_gamma.fp16@fe*2");
    t.param(TensorArg("fe", {2, 1, 1, 40}).data(g)).output(TensorArg("fe", {2, 1, 1, 80}).data(pairs));
    EXPECT_TRUE(t.run());
}

// ((x g) - mean g) rstd + beta per batch and channel, within a half unit of the result and the rounding of
// mean x gamma scaled by rstd; the rectifier's zeros exact.
TEST(Fp16InstanceNorm, ApplyIsNearADoubleModel) {
    support::Rng rng(0x1A04, support::Rng::test_name_salt());
    std::vector<std::string> sigs;
    for (const char *name : {"InstanceNorm_sf.fp16", "InstanceNorm_sf.fp16.tcm", "InstanceNorm_sf.fp16.tcm.relu",
                             "InstanceNorm.fp16", "InstanceNorm.fp16.tcm"})
        for (const std::string &s : fx::registered_variants(name))
            sigs.push_back(s);
    ASSERT_EQ(sigs.size(), 5u);
    for (const std::string &sig : sigs) {
        const bool relu = sig.find("relu") != std::string::npos;
        const auto codes = *fx::signature_codes(sig);
        for (const Dims &d : {Dims{1, 3, 5, 40}, Dims{2, 9, 6, 32}, Dims{1, 1, 1, 1}}) {
            const std::uint32_t B = d[0], Cp = (d[3] + 31) / 32 * 32;
            std::vector<float> mean(B * Cp), rstd(B * Cp), beta(B * Cp), merged(B * 2 * Cp);
            Codes gpairs;
            std::vector<double> g(B * Cp);
            for (std::uint32_t i = 0; i < B * Cp; ++i) {
                // Gamma is rounded to a half first and read back, so the model multiplies by the
                // very value the operator receives.
                const std::uint16_t code = m::nearest(rng.uniform_real(-2.0f, 2.0f));
                g[i] = m::value(code);
                gpairs.insert(gpairs.end(), {code, code});
                mean[i] = rng.uniform_real(-3.0f, 3.0f);
                // Every seventh entry, from index 3 on, has rstd 0; the result there is beta
                // alone, whatever the input is.
                rstd[i] = i % 7 == 3 ? 0.0f : rng.uniform_real(0.1f, 3.0f); // zero variance and eps 0: rstd 0
                beta[i] = rng.uniform_real(-1.0f, 1.0f);
            }
            for (std::uint32_t b = 0; b < B; ++b)
                for (std::uint32_t c = 0; c < Cp; ++c) {
                    // Lays out the input as the merge's moments form delivers it: mean x gamma in
                    // row 0, rounded once to binary32, and rstd in row 1.
                    merged[(b * 2) * Cp + c] = float(mean[b * Cp + c] * g[b * Cp + c]);
                    merged[(b * 2 + 1) * Cp + c] = rstd[b * Cp + c];
                }
            OpTester t(sig);
            t.param(TensorArg(codes[0], d).data(random_codes(rng, count(d))));
            t.param(floats(codes[2], {B, 1, 2, Cp}, merged)).param(TensorArg(codes[3], {B, 1, 1, 2 * Cp}).data(gpairs));
            t.param(floats(codes[4], {B, 1, 1, Cp}, beta)).output(TensorArg(codes[0], d));
            t.within([=](const std::vector<TensorArg> &i) {
                Bounds bd;
                const std::size_t C = d[3];
                for (std::size_t e = 0; e < count(d); ++e) {
                    // Maps a flat element to its batch and channel, then to the padded tables. For
                    // dims [2, 9, 6, 32] a batch has 1728 elements, so e = 1730 is batch 1,
                    // channel 2, and k = 34.
                    const std::size_t b = e / (count(d) / B), c = e % C, k = b * Cp + c;
                    // Taken from the rounded tensor and not from mean * g, so the model starts
                    // from the same binary32 value as the operator.
                    const double m_g = merged[(b * 2) * Cp + c];
                    const double y = (i[0].real(e) * g[k] - m_g) * rstd[k] + beta[k];
                    if (relu && y <= 0) {
                        bd.want.push_back(0.0);
                        bd.allowed.push_back(0.0);
                        continue;
                    }
                    bd.want.push_back(y);
                    // The middle term grows with |mean x gamma| and rstd because the subtraction
                    // may cancel most of the result while the rounding of its operands remains;
                    // 1e-7 keeps a floor for results near 0.
                    bd.allowed.push_back(half_ulp(y) * 0.51 + std::fabs(m_g) * rstd[k] * 0x1p-23 + 1e-7);
                }
                return bd;
            });
            EXPECT_TRUE(t.run()) << sig << " " << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3];
        }
    }
}

// --- group norm ---

// Per-channel moments of n elements each merged in groups of g: the group mean, 1/sqrt(M2 / (g n) + eps).
TEST(Fp16GroupNorm, GroupsCollectTheirChannels) {
    support::Rng rng(0x6A01, support::Rng::test_name_salt());
    constexpr unsigned n = 12;
    // The group sizes include one channel per group, groups that straddle a chunk of 32 (20),
    // groups larger than a chunk (40), a remainder (70 = 3 * 20 + 10) and a group larger than all
    // the channels (80 of 64), which leaves no whole group.
    const struct { unsigned g, C; } cases[] = {{1, 32}, {20, 80}, {32, 64}, {40, 80}, {20, 70}, {80, 64}};
    for (const char *sig : {"va_parallel_welford_reduce_grouped_moments_sf@ff*3.t.ff*2.ni.ff",
                            "va_parallel_welford_reduce_grouped_moments@ff*3.t.ff*2.ni.ff"})
        for (const auto &c : cases) {
            const Pieces p(rng, 2, c.C, {n});
            // Entry 0 of both tables stays 0, as the first channel of a group has nothing to be
            // merged into.
            std::vector<float> mf(c.g), m2f(c.g), gamma(c.C);
            for (unsigned k = 1; k < c.g; ++k) {
                // Factors for merging n elements into the k * n already collected: the mean moves
                // by n / ((k + 1) n), and the squared mean difference is weighted by k n / (k +
                // 1). For k = 3 and n = 12 that is 0.25 and 9.
                mf[k] = 1.0f / float(k + 1);
                m2f[k] = float(double(k) * n / (k + 1));
            }
            for (float &v : gamma)
                v = rng.uniform_real(-2.0f, 2.0f);
            // The moments are laid out here with C as the stride, without rounding up to chunks,
            // so the tensor really ends at channel 70 or 80.
            std::vector<float> moments(2 * 2 * c.C);
            for (unsigned b = 0; b < 2; ++b)
                for (unsigned ch = 0; ch < c.C; ++ch) {
                    moments[(b * 2) * c.C + ch] = p.mean[0][b * c.C + ch];
                    moments[(b * 2 + 1) * c.C + ch] = p.m2[0][b * c.C + ch];
                }
            const float eps = 1e-4f;
            OpTester t(sig);
            t.param(floats("ff", {1, 1, 1, c.g}, m2f)).param(floats("ff", {1, 1, 1, c.g}, mf));
            t.param(scalar(1.0f / float(c.g * n))).param(scalar(eps)).param(floats("ff", {1, 1, 1, c.C}, gamma));
            t.param(TensorArg("ni", {}).data<std::int32_t>({std::int32_t(c.g)}));
            t.param(floats("ff", {2, 1, 2, c.C}, moments)).output(TensorArg("ff", {2, 1, 2, c.C}));
            t.within([&](const std::vector<TensorArg> &) {
                Bounds bd;
                // Channels in whole groups: 70 with groups of 20 gives 60, and 64 with groups of
                // 80 gives 0, so that case expects zeros throughout.
                const unsigned used = c.C - c.C % c.g;
                for (unsigned b = 0; b < 2; ++b)
                    for (unsigned row = 0; row < 2; ++row)
                        for (unsigned ch = 0; ch < c.C; ++ch) {
                            if (ch >= used) { // the channels after the last whole group keep their zeros
                                bd.want.push_back(0.0);
                                bd.allowed.push_back(0.0);
                                continue;
                            }
                            // First channel of the group that holds ch: channel 47 with groups of
                            // 20 belongs to the group starting at 40.
                            const unsigned g0 = ch / c.g * c.g;
                            double mu = 0, ss = 0;
                            for (unsigned k = g0; k < g0 + c.g; ++k)
                                mu += p.mean[0][b * c.C + k];
                            mu /= c.g;
                            for (unsigned k = g0; k < g0 + c.g; ++k) {
                                const double dm = p.mean[0][b * c.C + k] - mu;
                                // The M2 of a union is the sum of the parts' M2 plus n times the
                                // squared distance of each part's mean from the common mean.
                                ss += p.m2[0][b * c.C + k] + n * dm * dm;
                            }
                            // The moments belong to the group but gamma to the channel, so row 0
                            // may differ within a group while row 1 is the same for all its
                            // channels.
                            const double want = row == 0 ? mu * gamma[ch] : 1.0 / std::sqrt(ss / (c.g * n) + eps);
                            bd.want.push_back(want);
                            bd.allowed.push_back(row == 0 ? 1e-5 * std::fabs(want) + 4e-6 : 1e-5 * want);
                        }
                return bd;
            });
            EXPECT_TRUE(t.run()) << sig << " g " << c.g << " C " << c.C;
        }
}

// A zero variance with eps 0: the current set's rstd is 0 (the apply step then gives beta), the older set's
// the iteration's finite value; a group size of 0 is refused.
TEST(Fp16GroupNorm, ZeroVarianceAndZeroGroups) {
    for (const bool current : {true, false}) {
        const std::string sig = current ? "va_parallel_welford_reduce_grouped_moments_sf@ff*3.t.ff*2.ni.ff"
                                        : "va_parallel_welford_reduce_grouped_moments@ff*3.t.ff*2.ni.ff";
        for (const std::int32_t g : {4, 0}) {
            OpTester t(sig);
            // Tables for a group of four; their values do not affect the result here, because
            // equal means leave every mean difference at 0.
            t.param(floats("ff", {1, 1, 1, 4}, {0, 1, 1, 1})).param(floats("ff", {1, 1, 1, 4}, {0, 0.5f, 0.3f, 0.25f}));
            t.param(scalar(0.25f)).param(scalar(0.0f)).param(floats("ff", {1, 1, 1, 32}, std::vector<float>(32, 1.0f)));
            t.param(TensorArg("ni", {}).data<std::int32_t>({g}));
            // The 32 values fill the mean row with 2 and the M2 row is padded with zeros, so each
            // group has no variance within or between its channels.
            t.param(floats("ff", {1, 1, 2, 32}, std::vector<float>(32, 2.0f)));
            if (g == 0) {
                // As in the merge's refusals, the zeros given as output are compared after the
                // failed run.
                t.output(floats("ff", {1, 1, 2, 32}, {})).expect_status(kFailedExecution).compare_on_failure();
            } else {
                t.output(TensorArg("ff", {1, 1, 2, 32})).within([current](const std::vector<TensorArg> &) {
                    Bounds b;
                    for (unsigned i = 0; i < 64; ++i) {
                        b.want.push_back(i < 32 ? 2.0 : (current ? 0.0 : 4.47e19));
                        // The means and the current set's zeros must match exactly; a band is
                        // given just to the older set's second row, where the iteration's value is
                        // known to three digits.
                        b.allowed.push_back(i < 32 || current ? 0.0 : 0.05e19);
                    }
                    return b;
                });
            }
            EXPECT_TRUE(t.run()) << sig << " g " << g;
        }
    }
}

} // namespace
