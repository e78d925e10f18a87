// The fp16 layer norms restored by their type signatures: moments over depth (Welford with its tables,
// one-shot, older one-shot) against each position's moments in double; the merge of depth pieces against
// the moments of all their channels (with the subnormal and zero variances the current set rescales); the
// normalize step and gamma's copy, the Int32-typed and float-typed forms alike bit for bit; the short-depth
// operator at padded coordinates; and the layer norm over height, width and depth.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "element_access.h"
#include "kxn/op.h"
#include "kxn/op_file_list.h"
#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"
#include "models/f16act_model.h"
#include "ops/norm/fp16_norm_fixture.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using fx::OpTester;
using fx::TensorArg;
namespace m = fx::f16model;
using Codes = std::vector<std::uint16_t>;
using namespace fp16norm_fx;
// Refused operands must end in this status. Such tests also give an expected output and call
// compare_on_failure, so they state the tensor as well as the status.
constexpr int kFailedExecution = -1;

// The operator's output tensor, typical or variadic.
const Tensor *output_of(const Op &op) {
    // The pointer form of dynamic_cast gives null for an operator that isn't variadic, which then
    // falls through to the general accessor. A variadic operator's first output is read from its
    // own outputs array instead.
    if (const auto *v = dynamic_cast<const kxn::VariadicOpBase *>(&op)) return v->outputs[0].get();
    return op.get_input_output(0, false);
}
// Checks the output's 32-bit words as floats against want within allowed, and keeps them in *seen.
struct Expect {
    // Both vectors are indexed by output word and must have equal lengths. The length of want also
    // sets how many words are read from the output tensor, so it must not exceed what that tensor
    // stores.
    std::vector<double> want, allowed;
};
// The model runs inside the check, not when the check is built. The closure copies the model and
// the seen pointer, so whatever seen points to has to outlive the run. Words are read through
// raw_data as floats whatever the tensor's declared element type, which lets the Int32-typed and
// float-typed outputs share this check.
OpTester::GraphCheck words_near(std::function<Expect()> model, std::vector<float> *seen = nullptr) {
    return [=](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = output_of(op);
        if (out == nullptr) return ::testing::AssertionFailure() << "no output";
        const Expect e = model();
        const auto *p = static_cast<const float *>(const_cast<Tensor *>(out)->raw_data());
        std::vector<float> got(p, p + e.want.size());
        if (seen != nullptr) *seen = got;
        // The comparison below is written as a negated <=, so a NaN in the output fails it.
        // Testing for a difference greater than allowed would let NaN pass.
        for (std::size_t i = 0; i < e.want.size(); ++i)
            if (!(std::fabs(double(got[i]) - e.want[i]) <= e.allowed[i]))
                return ::testing::AssertionFailure()
                       << "word " << i << ": found " << got[i] << ", want " << e.want[i] << " within " << e.allowed[i];
        return ::testing::AssertionSuccess();
    };
}

// --- tables ---

// The older one-shot M2 table: vector l holds c 2^(l - 1) with c = D / 32.
std::vector<float> oneshot_m2_table(unsigned D) {
    // Joining two groups of n values adds the squared difference of their means times n / 2 to M2.
    // Here n is c 2^l, from c values a lane up to 16c, and after five joins the 32 lanes are one
    // group. For D = 768, c is 24 and the vectors hold 12, 24, 48, 96 and 192. D / 32 is an
    // integer division, so the table only fits depths that are multiples of 32.
    std::vector<float> v;
    for (unsigned l = 0; l < 5; ++l)
        v.insert(v.end(), 32, float(D / 32) * std::ldexp(1.0f, int(l) - 1));
    return v;
}

// Each position's (over the blocks' columns) mean and M2 in double; the padding columns hold zeros.
struct PositionMoments {
    // Entries run by batch, then height, then width rounded up to a multiple of 4, so a position's
    // index is (b * height + h) * Wb + w. M2 is the sum of squared deviations, not yet divided by
    // the depth. A 1x2x5 tensor has Wb = 8 and gives 16 entries, of which three in each row of 8
    // are padding.
    std::vector<double> mean, m2;
    PositionMoments(const TensorArg &x) {
        const auto &d = x.dims();
        const unsigned Wb = (d[2] + 3) / 4 * 4;
        for (unsigned b = 0; b < d[0]; ++b)
            for (unsigned h = 0; h < d[1]; ++h)
                for (unsigned w = 0; w < Wb; ++w) {
                    double mu = 0, ss = 0;
                    // The check skips columns past the real width: they have no elements in x, and
                    // the index computed for them would land in the next row. They still push
                    // their zeros below, which keeps later positions at the right index.
                    if (w < d[2]) {
                        const std::size_t at = ((std::size_t(b) * d[1] + h) * d[2] + w) * d[3];
                        for (unsigned c = 0; c < d[3]; ++c)
                            mu += x.real(at + c);
                        mu /= d[3];
                        for (unsigned c = 0; c < d[3]; ++c)
                            ss += (x.real(at + c) - mu) * (x.real(at + c) - mu);
                    }
                    mean.push_back(mu);
                    m2.push_back(ss);
                }
    }
};
// Rows of moments are whole vectors of 32 words: 16 positions take 32 words, 72 take 96, and an
// exact multiple stays as it is.
std::uint32_t round32(std::size_t n) {
    return static_cast<std::uint32_t>((n + 31) / 32 * 32);
}

// --- moments over depth ---

TEST(Fp16LayerNorm, MomentsOverDepthAreEachPositionsMoments) {
    support::Rng rng(0x7A01, support::Rng::test_name_salt());
    const auto sigs = variants({"layernorm_2d_fp16_moments_sf", "layernorm_2d_fp16_moments_sf.tcm",
                                "layernorm_2d_fp16_oneshot_moments_sf", "layernorm_2d_fp16_oneshot_moments_sf.tcm",
                                "layernorm_2d_fp16_moments", "layernorm_2d_fp16_moments.tcm",
                                "layernorm_2d_fp16_oneshot_moments", "layernorm_2d_fp16_oneshot_moments.tcm"});
    // The exact count keeps the loop honest: a signature that stops being registered fails here
    // instead of quietly dropping out of the test. Adding or removing a variant means changing
    // this number.
    ASSERT_EQ(sigs.size(), 13u);
    for (const std::string &sig : sigs) {
        // The operand list depends on both flags, and they are read from the signature's text. A
        // new operator name containing "oneshot" or "_sf" would therefore be given the matching
        // operands below.
        const bool oneshot = sig.find("oneshot") != std::string::npos;
        const bool older = sig.find("_sf") == std::string::npos;
        // The depths cover one whole vector (32), a vector and a part (40), less than a vector
        // (5), three vectors and four channels (100), and 24 whole vectors (768).
        for (const unsigned D : {32u, 40u, 5u, 100u, 768u}) {
            // At a depth of 40 the first 8 lanes would hold two channels and the other 24 one, so
            // no single count per lane could serve the table's merge weights.
            if (oneshot && older && D % 32 != 0) continue; // its M2 table merges equal lanes
            const Dims d{1, 2, 5, D};
            const TensorArg x = TensorArg(code_of(sig, 1), d).data(random_codes(rng, count(d)));
            const PositionMoments pm(x);
            const std::uint32_t R = round32(pm.mean.size());
            const float eps = 1e-3f;
            const std::string tc = code_of(sig, 2);
            OpTester t(sig);
            t.param(x);
            // Operands are added in signature order. The Welford form takes one weight vector per
            // started chunk of 32 channels, then two tables of 5 x 32 words. The older one-shot
            // form takes the same weights, its M2 table and eps. The current one-shot form takes
            // two 32-word tensors that are given no values here.
            if (!oneshot)
                t.param(words(tc, {1, 1, 1, 32 * ((D + 31) / 32)}, chunk_weights(D)))
                    .param(words(tc, {1, 1, 1, 160}, lane_tables(D, false)))
                    .param(words(tc, {1, 1, 1, 160}, lane_tables(D, true)));
            else if (older)
                t.param(words(tc, {1, 1, 1, 32 * ((D + 31) / 32)}, chunk_weights(D)))
                    .param(words(tc, {1, 1, 1, 160}, oneshot_m2_table(D)))
                    .param(words(code_of(sig, 4), {1, 1, 1, 1}, {eps}));
            else
                t.param(words(tc, {1, 1, 1, 32}, {})).param(words(tc, {1, 1, 1, 32}, {}));
            // Epsilon is the fourth input of both one-shot forms, hence code 4 (code 0 is the
            // output). The older form has already added it in its own branch, so this covers the
            // current one after its two vectors.
            if (oneshot && !older) t.param(words(code_of(sig, 4), {1, 1, 1, 1}, {eps}));
            t.output(TensorArg(code_of(sig, 0), {1, 1, 2, R}));
            t.check_graph(words_near([=] {
                Expect e;
                for (unsigned row = 0; row < 2; ++row)
                    for (std::uint32_t p = 0; p < R; ++p) {
                        // Entries from the last position up to the rounded row length R are
                        // expected to behave like zero positions. With 16 positions and R = 32,
                        // words 16 to 31 of the mean row must be 0.
                        const double mu = p < pm.mean.size() ? pm.mean[p] : 0, ss = p < pm.m2.size() ? pm.m2[p] : 0;
                        // Row 0 is the mean for each form. Row 1 is the plain M2 for Welford, but
                        // the finished reciprocal deviation for one-shot, so a zero position there
                        // gives 1 / sqrt(1e-3), about 31.6, not 0.
                        const double want = row == 0 ? mu : oneshot ? 1.0 / std::sqrt(ss / D + eps) : ss;
                        e.want.push_back(want);
                        // The absolute part is needed because a mean can cancel to nearly 0 while
                        // its rounding error still follows the size of the inputs. A purely
                        // relative bound would fail there.
                        e.allowed.push_back(row == 0 ? 1e-5 * std::fabs(want) + 8e-6 : 2e-5 * std::fabs(want) + 1e-6);
                    }
                return e;
            }));
            EXPECT_TRUE(t.run()) << sig << " depth " << D;
        }
    }
}

// --- the merge of depth pieces ---

// Positions whose channels are split into depth pieces: piece k's rows of R entries (as many positions as
// they hold).
struct PieceSet : fp16norm_fx::SplitMoments {
    PieceSet(support::Rng &rng, unsigned positions, std::vector<unsigned> depths)
        : SplitMoments(rng, positions, std::move(depths)) {}
    // A piece is stored as R means followed by R M2 values, so M2 starts at word R and not at the
    // number of positions. With 40 positions and R = 64, words 40 to 63 and 104 to 127 stay zero.
    // If R is below the number of positions, the positions past R are dropped, which the refusal
    // test uses.
    TensorArg piece(const std::string &code, unsigned k, std::uint32_t R) const {
        std::vector<float> v(2 * R, 0.0f);
        const std::size_t n = std::min<std::size_t>(R, mean[k].size());
        std::copy_n(mean[k].begin(), n, v.begin());
        std::copy_n(m2[k].begin(), n, v.begin() + R);
        return words(code, {1, 1, 2, R}, v);
    }
};

TEST(Fp16LayerNorm, PieceMergesGiveTheMomentsOfAllChannels) {
    support::Rng rng(0x7A02, support::Rng::test_name_salt());
    const auto sigs = variants({"layernorm_2d_fp16_va_reduce_sf", "layernorm_2d_fp16_va_reduce_sf.tcm",
                                "layernorm_2d_fp16_va_reduce", "layernorm_2d_fp16_va_reduce.tcm"});
    ASSERT_EQ(sigs.size(), 6u);
    // One piece needs no merging, two equal pieces are the balanced case, and 100, 40 and 5 need
    // weights that depend on each piece's channel count, with none of the three a multiple of 32.
    const std::vector<std::vector<unsigned>> splits = {{768}, {384, 384}, {100, 40, 5}};
    for (const std::string &sig : sigs)
        for (const auto &split : splits) {
            const unsigned positions = 40;
            const PieceSet ps(rng, positions, split);
            const std::string c = code_of(sig, 0);
            const float eps = 1e-5f;
            OpTester t(sig);
            // The first scalar is the reciprocal of the channel count over all pieces. It turns
            // the merged M2 into a variance before eps is added: 1/768 for the first two splits
            // and 1/145 for the third.
            t.form(OpTester::Form::variadic).param(scalar(1.0f / float(ps.total()))).param(scalar(eps));
            t.param(ps.factors(c, true)).param(ps.factors(c, false));
            // The second piece's rows of 96 words put its M2 at word 96, while the others have
            // theirs at 64. An operator that applied the first piece's row length to it would read
            // means as M2.
            for (unsigned k = 0; k < split.size(); ++k)
                t.param(ps.piece(c, k, k == 1 ? 96 : 64)); // pieces of their own row lengths
            t.output(TensorArg(c, {1, 1, 2, 64}));
            t.check_graph(words_near([=] {
                Expect e;
                for (unsigned row = 0; row < 2; ++row)
                    for (unsigned p = 0; p < 64; ++p) {
                        // Words 40 to 63 have zero mean and zero M2 in each piece, so the merge
                        // must give 0 in the mean row and 1 / sqrt(1e-5), about 316.2, in the
                        // other.
                        double want = 0;
                        if (p < positions)
                            want = row == 0 ? ps.all_mean[p] : 1.0 / std::sqrt(ps.all_m2[p] / ps.total() + eps);
                        else if (row == 1)
                            want = 1.0 / std::sqrt(double(eps));
                        e.want.push_back(want);
                        // The second row needs no absolute part: its values are reciprocals of
                        // positive roots and never come near 0. The means can, so they get one.
                        e.allowed.push_back(row == 0 ? 1e-5 * std::fabs(want) + 4e-6 : 2e-5 * want);
                    }
                return e;
            }));
            EXPECT_TRUE(t.run()) << sig << " in " << split.size() << " pieces";
        }
}

// The current set's rescale: M2 s + eps = 0 gives about 3.8e22, a subnormal 1e-40 about 1e20 (within 2e-7);
// the older set's iteration is finite at 0 but not near 1e20 there.
TEST(Fp16LayerNorm, SmallVariancesKeepTheirPrecision) {
    // The expected values come from the float literals widened to double, not from the decimal
    // numbers. Floats near 1e-40 are about 1.4e-45 apart, so rounding alone could move the root by
    // some 3.5e-6 of its value, well over the 2e-7 allowed. The row with M2 = 2 is an ordinary
    // value for contrast.
    const struct {
        float m2;
        double want, rel;
    } rows[] = {{0.0f, 3.8e22, 0.01},
                {1e-40f, 1.0 / std::sqrt(double(1e-40f)), 2e-7}, // the subnormal nearest 1e-40
                {4e-39f, 1.0 / std::sqrt(double(4e-39f)), 2e-7},
                {2.0f, std::sqrt(0.5), 2e-7}};
    for (const auto &r : rows) {
        OpTester t("layernorm_2d_fp16_va_reduce_sf@ff.t.ff*5");
        // A scale of 1 and an eps of 0 send M2 unchanged into the reciprocal root, so the tiny
        // values are not hidden by eps. With one piece there is nothing to merge.
        t.form(OpTester::Form::variadic).param(scalar(1.0f)).param(scalar(0.0f));
        t.param(words("ff", {1, 1, 1, 32}, {})).param(words("ff", {1, 1, 1, 32}, {}));
        // The first 32 words are the means, held at 0.5, and the second 32 are the M2 under test.
        t.param(words("ff", {1, 1, 2, 32}, [&] {
            std::vector<float> v(64, 0.5f);
            std::fill(v.begin() + 32, v.end(), r.m2);
            return v;
        }()));
        t.output(TensorArg("ff", {1, 1, 2, 32}));
        t.check_graph(words_near([=] {
            Expect e;
            for (unsigned i = 0; i < 64; ++i) {
                e.want.push_back(i < 32 ? 0.5 : r.want);
                // The means get no tolerance: a single piece's mean must come through exactly,
                // whatever its M2 is.
                e.allowed.push_back(i < 32 ? 0.0 : r.rel * r.want);
            }
            return e;
        }));
        EXPECT_TRUE(t.run()) << "M2 " << r.m2;
    }
}

TEST(Fp16LayerNorm, PiecesShorterThanTheFirstAreRefused) {
    support::Rng rng(0x7A03, support::Rng::test_name_salt());
    // Each piece describes the same 64 positions, 32 channels apiece, so the total is 64 channels
    // and the scale 1/64. The second piece is then cut to rows of 32 words, half of what the first
    // piece and the output have; the reverse case, a longer piece, is accepted in the merge test.
    const PieceSet ps(rng, 64, {32, 32});
    OpTester t("layernorm_2d_fp16_va_reduce_sf@ff.t.ff*5");
    t.form(OpTester::Form::variadic).param(scalar(1.0f / 64)).param(scalar(1e-5f));
    t.param(ps.factors("ff", true))
        .param(ps.factors("ff", false))
        .param(ps.piece("ff", 0, 64))
        .param(ps.piece("ff", 1, 32));
    t.output(words("ff", {1, 1, 2, 64}, {})).expect_status(kFailedExecution).compare_on_failure();
    EXPECT_TRUE(t.run());
}

// --- normalize ---

TEST(Fp16LayerNorm, NormalizeIsNearADoubleModelInEitherType) {
    support::Rng rng(0x7A04, support::Rng::test_name_salt());
    const auto sigs = variants({"layernorm_2d_fp16_normalize_sf", "layernorm_2d_fp16_normalize_sf.tcm",
                                "layernorm_2d_fp16_normalize", "layernorm_2d_fp16_normalize.tcm"});
    ASSERT_EQ(sigs.size(), 6u);
    // The shapes vary what gets rounded up. 1x3x5x40 gives Cp = 64, P = 3 * 8 = 24 and R = 32;
    // 2x9x4x64 has no padding columns but two batches, with P = 72 and R = 96; 1x1x2x768 is a few
    // positions of great depth.
    for (const Dims &d : {Dims{1, 3, 5, 40}, Dims{2, 9, 4, 64}, Dims{1, 1, 2, 768}}) {
        const std::uint32_t Cp = (d[3] + 31) / 32 * 32, P = d[0] * d[1] * ((d[2] + 3) / 4 * 4), R = round32(P);
        std::vector<float> gamma(Cp), beta(Cp), rows(2 * R);
        for (std::uint32_t c = 0; c < Cp; ++c) {
            gamma[c] = rng.uniform_real(-2.0f, 2.0f);
            beta[c] = rng.uniform_real(-1.0f, 1.0f);
        }
        // Padding columns get random moments too, although the model never reads them. An operator
        // that counted positions by the real width would pick up wrong values: at width 5, the
        // second row starts at p = 8, not 5.
        for (std::uint32_t p = 0; p < P; ++p) {
            rows[p] = rng.uniform_real(-1.0f, 1.0f);
            rows[R + p] = p % 5 == 2 ? 0.0f : rng.uniform_real(0.1f, 2.0f); // rstd 0 gives beta
        }
        // The input is drawn once per shape, outside the signature loop. The signatures must see
        // the same data for their results to be comparable at the end.
        const Codes x = random_codes(rng, count(d));
        std::vector<std::vector<float>> results;
        for (const std::string &sig : sigs) {
            const auto codes = *fx::signature_codes(sig);
            OpTester t(sig);
            t.param(TensorArg(codes[1], d).data(x)).param(words(codes[2], {1, 1, 1, Cp}, gamma));
            t.param(words(codes[3], {1, 1, 1, Cp}, beta)).param(words(codes[4], {1, 1, 2, R}, rows));
            t.output(TensorArg(codes[0], d));
            t.within([=](const std::vector<TensorArg> &i) {
                OpTester::RealBounds b;
                const unsigned Wb = (d[2] + 3) / 4 * 4;
                for (std::size_t e = 0; e < count(d); ++e) {
                    // The flat index splits into channel, column and a joint batch and height row.
                    // For 1x3x5x40, element 245 is channel 5, column 1 of row 1, and its moments
                    // sit at p = 1 * 8 + 1 = 9.
                    const std::size_t c = e % d[3], w = e / d[3] % d[2], bh = e / (std::size_t(d[3]) * d[2]);
                    const std::size_t p = bh * Wb + w;
                    const double xv = i[0].real(e), s = double(gamma[c]) * rows[R + p];
                    const double y = (xv - rows[p]) * s + beta[c];
                    b.want.push_back(y);
                    // The first term allows the final rounding to half precision. The second
                    // scales with the sizes of x and the mean, not with their difference: when the
                    // two nearly cancel, y is small but the rounding error of the inputs to the
                    // subtraction is not.
                    b.allowed.push_back(1.01 * half_ulp(y) +
                                        (std::fabs(xv) + std::fabs(rows[p])) * std::fabs(s) * 0x1p-22);
                }
                return b;
            });
            std::vector<float> seen;
            // Elements are read by logical coordinates, so outputs with different memory layouts
            // end up in the same order. The vector is captured by reference, which is fine because
            // run() is called while it is still in scope.
            t.check_graph([&seen, d](Graph &, const Op &op) {
                const Tensor *out = output_of(op);
                kxn::ops::Coords c{};
                for (c[0] = 0; c[0] < long(d[0]); ++c[0])
                    for (c[1] = 0; c[1] < long(d[1]); ++c[1])
                        for (c[2] = 0; c[2] < long(d[2]); ++c[2])
                            for (c[3] = 0; c[3] < long(d[3]); ++c[3])
                                seen.push_back(kxn::ops::read_real(*out, 4, c.data()));
                return ::testing::AssertionSuccess();
            });
            EXPECT_TRUE(t.run()) << sig << " " << d[1] << "x" << d[2] << "x" << d[3];
            // A result is added even if the run failed, so results[k] keeps matching sigs[k] in
            // the comparison below.
            results.push_back(seen);
        }
        // No tolerance applies here. Two signatures that each stay within the model's bounds still
        // fail if they differ from one another in a single element.
        for (std::size_t k = 1; k < results.size(); ++k)
            EXPECT_EQ(results[k], results[0]) << sigs[k] << " differs from " << sigs[0];
    }
}

TEST(Fp16LayerNorm, GammaIsCopiedBitForBit) {
    for (const std::string &sig :
         variants({"layernorm_2d_fp16_preprocess_gamma_sf", "layernorm_2d_fp16_preprocess_gamma"})) {
        // Negative zero and the subnormal 3e-39 are values that arithmetic or flushing to zero
        // could change without disturbing the others. Five entries also leave the last vector
        // partly filled.
        const std::vector<float> g = {1.5f, -0.0f, 3e-39f, -2.25f, 7.0f};
        std::vector<std::int32_t> bits;
        // Expecting integers makes the comparison see the bits. As floats, -0.0 and 0.0 would
        // compare equal and a lost sign would go unnoticed.
        for (const float f : g)
            bits.push_back(std::bit_cast<std::int32_t>(f));
        OpTester t(sig);
        t.param(TensorArg("ff", {1, 1, 1, 5}).data(g)).output(TensorArg("fi", {1, 1, 1, 5}).data(bits));
        EXPECT_TRUE(t.run()) << sig;
    }
}

// --- short depths ---

TEST(Fp16LayerNorm, ShortDepthsNormalizeEachPosition) {
    support::Rng rng(0x7A05, support::Rng::test_name_salt());
    for (const unsigned D : {4u, 8u, 16u}) {
        const std::string sig = "fp16_layernorm_short_depth_" + std::to_string(D) + ".tcm@Ce*2.Ff*2.t";
        for (const bool padded : {false, true})
            for (const float eps : {1e-5f, 0.0f}) {
                const Dims d{1, 9, 6, D};
                Codes x = random_codes(rng, count(d));
                std::fill(x.begin(), x.begin() + D, 0x3C00); // a constant position: beta, also with eps 0
                // Scale and offset have 32 words whatever the depth, but the model uses just the
                // first D of them. The rest are random, so reading a wrong lane shows up in the
                // result.
                std::vector<float> gamma(32), beta(32);
                for (unsigned c = 0; c < 32; ++c) {
                    gamma[c] = rng.uniform_real(-2.0f, 2.0f);
                    beta[c] = rng.uniform_real(-1.0f, 1.0f);
                }
                TensorArg in = TensorArg("Ce", d).data(x), out("Ce", d);
                // Input and output get different offsets in height, width and depth. At depth 16,
                // channels start at 5 in the input and at 2 in the output, so results have to be
                // shifted between lanes and not just stored back where they were read.
                if (padded) {
                    in.pad_before({0, 3, 1, 5});
                    out.pad_before({0, 1, 2, 2});
                }
                OpTester t(sig);
                t.param(in).param(words("Ff", {1, 1, 1, 32}, gamma)).param(words("Ff", {1, 1, 1, 32}, beta));
                t.param(scalar(eps)).output(out);
                t.within([=](const std::vector<TensorArg> &i) {
                    OpTester::RealBounds b;
                    for (std::size_t p = 0; p < count(d) / D; ++p) {
                        double mu = 0, ss = 0;
                        for (unsigned c = 0; c < D; ++c)
                            mu += i[0].real(p * D + c);
                        mu /= D;
                        for (unsigned c = 0; c < D; ++c)
                            ss += (i[0].real(p * D + c) - mu) * (i[0].real(p * D + c) - mu);
                        // Without the special case, a constant position with eps 0 would give 0
                        // times infinity, which is NaN. Setting the factor to 0 makes y equal
                        // beta.
                        const double r = ss == 0 && eps == 0 ? 0.0 : 1.0 / std::sqrt(ss / D + eps);
                        for (unsigned c = 0; c < D; ++c) {
                            const double xv = i[0].real(p * D + c), y = (xv - mu) * gamma[c] * r + beta[c];
                            b.want.push_back(y);
                            // This bound has a relative 1e-6 term that the normalize test lacks,
                            // because this operator also computes the mean and the reciprocal root
                            // itself and does not receive them as operands.
                            b.allowed.push_back(1.01 * half_ulp(y) + std::fabs((xv - mu) * gamma[c] * r) * 1e-6 +
                                                (std::fabs(xv) + std::fabs(mu)) * std::fabs(gamma[c] * r) * 0x1p-22);
                        }
                    }
                    return b;
                });
                EXPECT_TRUE(t.run()) << sig << (padded ? " padded" : "") << " eps " << eps;
            }
    }
    OpTester wrong("fp16_layernorm_short_depth_8.tcm@Ce*2.Ff*2.t");
    wrong.param(TensorArg("Ce", {1, 2, 3, 16}).data(random_codes(rng, 96)));
    wrong.param(words("Ff", {1, 1, 1, 32}, {})).param(words("Ff", {1, 1, 1, 32}, {})).param(scalar(1e-5f));
    wrong.output(TensorArg("Ce", {1, 2, 3, 16}).data(Codes(96, 0)))
        .expect_status(kFailedExecution)
        .compare_on_failure();
    EXPECT_TRUE(wrong.run()) << "a depth of 16 under the depth-8 operator";
}

// --- over height, width and depth ---

TEST(Fp16LayerNorm, HeightWidthDepthMomentsAndNormalize) {
    support::Rng rng(0x7A06, support::Rng::test_name_salt());
    for (const std::string &sig : variants({"layernorm_fp16_moments_hwd_sf", "layernorm_fp16_moments_hwd_sf.tcm"}))
        for (const Dims &d : {Dims{1, 3, 5, 64}, Dims{1, 8, 8, 64}, Dims{1, 1, 1, 64}}) {
            const std::string c = code_of(sig, 0);
            const TensorArg x = TensorArg(code_of(sig, 1), d).data(random_codes(rng, count(d)));
            const unsigned P = d[1] * d[2];
            // Row k holds 1 / (k + 1) in 32 lanes, the weight with which the position numbered k
            // from 0 enters a running mean: 1, 1/2, 1/3 and so on. There are as many rows as
            // positions.
            std::vector<float> weights, levels;
            for (unsigned k = 0; k < P; ++k)
                weights.insert(weights.end(), 32, 1.0f / float(k + 1));
            // Each row is n / 2 for a join of two groups of n values, with n doubling from P to
            // 32P. Six doublings take one channel's P values to the 64P of the whole tensor. For
            // 3x5 the rows hold 7.5, 15, 30, 60, 120 and 240.
            for (unsigned l = 0; l < 6; ++l)
                levels.insert(levels.end(), 32, float(double(P) * std::ldexp(1.0, int(l)) / 2));
            double mu = 0, ss = 0;
            for (std::size_t i = 0; i < count(d); ++i)
                mu += x.real(i);
            mu /= double(count(d));
            for (std::size_t i = 0; i < count(d); ++i)
                ss += (x.real(i) - mu) * (x.real(i) - mu);
            OpTester t(sig);
            t.param(x).param(words(c, {1, 1, P, 32}, weights)).param(words(c, {1, 1, 6, 32}, levels));
            t.param(words(c, {1, 1, 1, 32}, {})).output(TensorArg(c, {1, 1, 2, 32}));
            t.check_graph(words_near([=] {
                Expect e;
                // There is one mean and one M2 for the whole tensor, and each must be repeated
                // across the 32 lanes of its row. M2 is left undivided.
                for (unsigned i = 0; i < 64; ++i) {
                    e.want.push_back(i < 32 ? mu : ss);
                    e.allowed.push_back(i < 32 ? 8e-6 : 2e-5 * ss + 1e-6);
                }
                return e;
            }));
            EXPECT_TRUE(t.run()) << sig << " " << d[1] << "x" << d[2];
        }
    // The tables have the right size for 3x5 positions in both cases, so what is refused is the
    // second batch in one and the depth of 32 in the other.
    for (const Dims &d : {Dims{2, 3, 5, 64}, Dims{1, 3, 5, 32}}) {
        OpTester t("layernorm_fp16_moments_hwd_sf@ff.ce.ff*3");
        t.param(TensorArg("ce", d).data(random_codes(rng, count(d)))).param(words("ff", {1, 1, 15, 32}, {}));
        t.param(words("ff", {1, 1, 6, 32}, {})).param(words("ff", {1, 1, 1, 32}, {}));
        t.output(words("ff", {1, 1, 2, 32}, {})).expect_status(kFailedExecution).compare_on_failure();
        EXPECT_TRUE(t.run()) << "batches " << d[0] << " depth " << d[3];
    }
    for (const std::string &sig :
         variants({"layernorm_fp16_normalize_hwd_sf", "layernorm_fp16_normalize_hwd_sf.tcm"})) {
        const auto codes = *fx::signature_codes(sig);
        // Unlike the moments operator, normalize is run here with two batches and a depth of 40,
        // which is not a multiple of 32.
        const Dims d{2, 3, 5, 40};
        std::vector<float> gamma(3 * 5 * 40), beta(3 * 5 * 40), rows(64);
        for (float &g : gamma)
            g = rng.uniform_real(-2.0f, 2.0f);
        for (float &b : beta)
            b = rng.uniform_real(-1.0f, 1.0f);
        // The lanes get different moments, although the moments operator would repeat one value.
        // That shows which lane each channel uses.
        for (unsigned j = 0; j < 32; ++j) {
            rows[j] = rng.uniform_real(-1.0f, 1.0f);
            rows[32 + j] = rng.uniform_real(0.1f, 2.0f);
        }
        OpTester t(sig);
        t.param(TensorArg(codes[1], d).data(random_codes(rng, count(d))));
        t.param(words(codes[2], {1, 3, 5, 40}, gamma)).param(words(codes[3], {1, 3, 5, 40}, beta));
        t.param(words(codes[4], {1, 1, 2, 32}, rows)).output(TensorArg(codes[0], d));
        t.within([=](const std::vector<TensorArg> &i) {
            OpTester::RealBounds b;
            for (std::size_t e = 0; e < count(d); ++e) {
                // Gamma and beta have one entry per height, width and channel and are shared by
                // the batches: element 600, the first of batch 1, uses entry 0 again. Moments go
                // by lane, so channel 35 takes lane 3.
                const std::size_t c = e % 40, hwc = e % (3 * 5 * 40);
                const double s = double(gamma[hwc]) * rows[32 + c % 32], xv = i[0].real(e);
                const double y = (xv - rows[c % 32]) * s + beta[hwc];
                b.want.push_back(y);
                b.allowed.push_back(1.01 * half_ulp(y) +
                                    (std::fabs(xv) + std::fabs(rows[c % 32])) * std::fabs(s) * 0x1p-22);
            }
            return b;
        });
        EXPECT_TRUE(t.run()) << sig;
    }
}

// The table operators of the fp16 normalizations are in the registration tables under their keys without
// a constructor: a graph cannot name them, the graph preparation hands their tables over as tensors.
TEST(Fp16NormTables, TableOperatorsAreListedWithoutConstructors) {
    std::map<std::string, bool> listed; // key -> has a constructor
    for (const kxn::OpFileRecordGetter get : kxn::op_file_record_getters()) {
        const kxn::op_file_record *f = get();
        for (std::uint32_t i = 0; i < f->count; ++i) {
            // The upper 16 bits of the packed field are the key's offset into the file's signature
            // string. The view built from the pointer runs to the next terminating zero, which
            // ends the key.
            const std::string_view rest(f->signatures + (f->entries[i].name_sig_offsets >> 16));
            listed[std::string(rest)] = f->entries[i].ctor != nullptr;
        }
    }
    for (const char *key :
         {"va_compute_m2_update_recips@ff.s4*2", "va_compute_mean_update_recips@ff.s4*2",
          "InstanceNorm.fp16.compute_welford_inv_weights@ff.t", "compute_m2_update_recips_oneshot@ff.t",
          "compute_mean_update_recips@ff.s4", "compute_m2_update_recips@ff.s4",
          "layernorm_2d_fp16_va_mean_recips_sf@fi.s4*2", "layernorm_2d_fp16_va_m2_recips_sf@fi.s4*2",
          "layernorm_2d_fp16_va_mean_recips@fi.s4*2", "layernorm_2d_fp16_va_m2_recips@fi.s4*2"}) {
        // This has to come before the lookup with []. For a missing key, [] would insert false,
        // and the check for no constructor would then pass on an operator that isn't listed.
        ASSERT_EQ(listed.count(key), 1u) << key;
        EXPECT_FALSE(listed[key]) << key;
        EXPECT_TRUE(fx::registered_keys_with_prefix(key).empty()) << key << " restores";
    }
}

} // namespace
