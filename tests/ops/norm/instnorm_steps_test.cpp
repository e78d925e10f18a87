// The quantized instance-norm chain step by step, each restored by its type signature: partial sums of
// odd and padded tiles in every form against the exact sums (and past the sizes where 32-bit lanes would
// wrap), the tile reduction with carries, the parameter step's three methods against the scalar model from
// stated statistics, the apply step's roundings in the reference and vector forms, and the float single-op
// instance norm against a double-precision one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/instnorm_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
namespace im = fx::inorm;
using Dims = std::vector<std::uint32_t>;

// An empty dimension list makes a rank-zero tensor holding one value, the shape the keys spell ni
// and nf. The 1x1x1x1 tensors that other signatures take for the same values are built separately
// in run_params.
TensorArg ni(std::int32_t v) {
    return TensorArg("ni", {}).data<std::int32_t>({v});
}
TensorArg nf(float v) {
    return TensorArg("nf", {}).data<float>({v});
}
TensorArg ff(const Dims &d, std::vector<float> v) {
    return TensorArg("ff", d).data(v);
}
// Rounds up to a multiple of 32, the depth of the sums and parameters beside crouton tensors: 40
// gives 71 / 32 * 32 = 64, 32 stays 32 and 0 stays 0.
std::uint32_t ceil32(std::uint32_t v) {
    return (v + 31) / 32 * 32;
}

// The case under each key in turn (operands recoded to the key's codes).
void run_keys(const OpTester &t, const std::vector<std::string> &keys, const std::string &what) {
    // Each key starts from a fresh copy of the caller's tester, so one key's recoding never feeds
    // the next. The name the caller gave the tester is only a placeholder, replaced by op(k). A
    // key that cannot be recoded ends this loop through ASSERT_TRUE, and the keys after it do not
    // run.
    for (const std::string &k : keys) {
        OpTester c(t);
        ASSERT_TRUE(c.recode_for(k)) << k;
        EXPECT_TRUE(c.op(k).run()) << what << " " << k;
    }
}

// Draws over the full range of E, both ends included. The modulus is computed in 64 bits because
// max + 1 does not fit in E itself: 256 for 8-bit codes, 65536 for 16-bit ones.
template <typename E> std::vector<E> draw(std::size_t n, support::Rng &rng) {
    std::vector<E> v(n);
    for (auto &x : v)
        x = static_cast<E>(rng() % (std::uint64_t(std::numeric_limits<E>::max()) + 1));
    return v;
}

// Partial sums [B, 1, 4, D] of codes [B, H, W, C] (channels past C zero).
template <typename E> TensorArg exact_sums(const std::vector<E> &codes, const Dims &x, std::uint32_t D) {
    // Zero-filled first, so that when D exceeds the real depth the extra channels already hold the
    // expected zeros. Each channel takes four 32-bit words, which together carry its two 64-bit
    // sums.
    std::vector<std::int32_t> w(std::size_t(x[0]) * 4 * D, 0);
    for (std::uint32_t b = 0; b < x[0]; ++b)
        for (std::uint32_t d = 0; d < x[3]; ++d) {
            std::vector<E> ch;
            // Gathers one channel of one batch from the flat codes, where the channel index runs
            // fastest: position p of batch b starts at (b * H * W + p) * C. The sums are then
            // taken over H * W codes, never across batches.
            for (std::size_t p = 0; p < std::size_t(x[1]) * x[2]; ++p)
                ch.push_back(codes[(b * std::size_t(x[1]) * x[2] + p) * x[3] + d]);
            im::put(w, 1, D, b, 0, d, im::sums(ch));
        }
    return TensorArg("fi", {x[0], 1, 4, D}).data(w);
}

// --- partial sums ---

TEST(InstanceNormTileSums, EveryFormGivesTheExactSums) {
    support::Rng rng(0x1B01, support::Rng::test_name_salt());
    // Widths off the block widths, rows below a block, depths inside a channel group.
    const Dims shapes[] = {{1, 3, 5, 40}, {2, 9, 13, 33}, {1, 8, 8, 64}, {2, 1, 1, 1}, {1, 17, 6, 32}};
    for (const Dims &d : shapes) {
        const std::string what =
            std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" + std::to_string(d[3]);
        const auto c8 = draw<std::uint8_t>(fx::count(d), rng);
        const auto c16 = draw<std::uint16_t>(fx::count(d), rng);
        // Flat and crouton forms differ in the output they are held to. The flat ones give as many
        // channels as the input has, while the crouton ones below give the depth rounded up to 32,
        // so a depth of 40 is compared with 64 channels of which the last 24 must be zero.
        run_keys(OpTester("x").param(TensorArg("fB", d).data(c8)).output(exact_sums(c8, d, d[3])),
                 {"InstanceNorm.SumAndSquares_Tile@fi.fB", "InstanceNorm.SumAndSquares_Tile@fi.FB"}, what);
        run_keys(OpTester("x").param(TensorArg("fH", d).data(c16)).output(exact_sums(c16, d, d[3])),
                 {"InstanceNorm.SumAndSquares_Tile@fi.fH", "InstanceNorm.SumAndSquares_Tile@fi.FH"}, what);
        run_keys(OpTester("x").param(TensorArg("cB", d).data(c8)).output(exact_sums(c8, d, ceil32(d[3]))),
                 {"InstanceNorm.SumAndSquares_Tile@fi.cB", "InstanceNorm.SumAndSquares_Tile@fi.CB",
                  "InstanceNorm.SumAndSquares_Tile.tcm@Fi.CB"},
                 what);
        run_keys(OpTester("x").param(TensorArg("cH", d).data(c16)).output(exact_sums(c16, d, ceil32(d[3]))),
                 {"InstanceNorm.SumAndSquares_Tile@fi.cH", "InstanceNorm.SumAndSquares_Tile@fi.CH",
                  "InstanceNorm.SumAndSquares_Tile.tcm@Fi.CH"},
                 what);
    }
}

// A crouton tile that starts on a block inside its padding is summed from there; one that starts inside
// a block is refused, nothing written.
TEST(InstanceNormTileSums, PaddedCroutonTiles) {
    support::Rng rng(0x1B02, support::Rng::test_name_salt());
    const Dims d{1, 5, 7, 20};
    const auto c8 = draw<std::uint8_t>(fx::count(d), rng);
    const auto c16 = draw<std::uint16_t>(fx::count(d), rng);
    // The expected sums are those of the unpadded codes, so any padding element counted in, or any
    // real one skipped, shows as a difference. The 8-bit tile is also shifted by 32 channels, and
    // its result must still begin at output channel 0.
    EXPECT_TRUE(OpTester("InstanceNorm.SumAndSquares_Tile@fi.cB")
                    .param(TensorArg("cB", d).data(c8).pad_before({0, 8, 8, 32}))
                    .output(exact_sums(c8, d, 32))
                    .run());
    EXPECT_TRUE(OpTester("InstanceNorm.SumAndSquares_Tile@fi.cH")
                    .param(TensorArg("cH", d).data(c16).pad_before({0, 8, 4, 0}))
                    .output(exact_sums(c16, d, 32))
                    .run());
    support::LogCapture log;
    // A width padding of 4 was accepted just above for the same 16-bit layout, and 2 is not. The
    // expected zeros matter even though the status is -1: compare_on_failure still checks the
    // output, which shows that the refusal comes before any write.
    EXPECT_TRUE(OpTester("InstanceNorm.SumAndSquares_Tile@fi.cH")
                    .param(TensorArg("cH", d).data(c16).pad_before({0, 0, 2, 0}))
                    .output(TensorArg("fi", {1, 1, 4, 32}).data(std::vector<std::int32_t>(128, 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_NE(log.all().find("starts inside a block"), std::string::npos) << log.all();
}

// 16-bit tiles of 65535 past 32767 positions and 8-bit tiles of 255 past 66051: exact 64-bit S1 and S2
// with the carries in the high words, where the 32-bit lanes of the plain vector form wrap or stop.
TEST(InstanceNormTileSums, LargeTilesStayExact) {
    // A constant tile at the top code makes the exact sums closed forms, S1 = top * n and S2 = top
    // * top * n, so the expectation needs no summing loop that could itself overflow.
    struct Row {
        std::string key, code;
        Dims d;
    };
    const Row rows[] = {{"InstanceNorm.SumAndSquares_Tile@fi.cH", "cH", {1, 256, 129, 1}},
                        {"InstanceNorm.SumAndSquares_Tile@fi.fH", "fH", {1, 256, 129, 1}},
                        {"InstanceNorm.SumAndSquares_Tile@fi.cB", "cB", {1, 260, 256, 1}},
                        {"InstanceNorm.SumAndSquares_Tile@fi.fH", "fH", {1, 4, 4, 2}}};
    // Worked sizes: 256 x 129 = 33024 positions of 65535 give S1 = 2164227840, past 2^31. 260 x
    // 256 = 66560 positions of 255 give S2 = 66560 * 65025 = 4328064000, which is 2^32 + 33096704,
    // so the high word must be 1. The small last row has only 16 positions, yet its S2 already
    // needs a high word of 15, and it checks two channels side by side.
    for (const Row &r : rows) {
        const std::uint64_t n = std::uint64_t(r.d[1]) * r.d[2];
        const bool wide = r.code.back() == 'H';
        // Kept in 64 bits so that the products below are formed in 64 bits as well; 65535 * 65535
        // * 33024 is about 1.4e14 and fits easily.
        const std::uint64_t top = wide ? 65535 : 255;
        const std::uint32_t D = r.code[0] == 'c' ? 32 : r.d[3];
        std::vector<std::int32_t> w(4 * D, 0);
        for (std::uint32_t d = 0; d < r.d[3]; ++d)
            im::put(w, 1, D, 0, 0, d, {top * n, top * top * n});
        TensorArg x(r.code, r.d);
        if (wide)
            x.data(std::vector<std::uint16_t>(fx::count(r.d), 65535));
        else
            x.data(std::vector<std::uint8_t>(fx::count(r.d), 255));
        EXPECT_TRUE(OpTester(r.key).param(x).output(TensorArg("fi", {1, 1, 4, D}).data(w)).run()) << r.key << " " << n;
    }
}

// --- tile reduction ---

TEST(InstanceNormTileReduce, AddsWithCarriesAndCopiesOne) {
    const std::uint32_t D = 40;
    std::vector<im::Sums> a(D), b(D), c(D);
    // Values chosen to cross the 32-bit word boundary. In channel 0, S1 of a and b add to
    // 0x100000010, and adding c's 0xFFFFFFFF0 gives 0x1100000000: two carries out of the low word
    // on top of c's own high word of 15. S2 in the same channel adds to 0x300000005.
    for (std::uint32_t d = 0; d < D; ++d) {
        a[d] = {0xFFFFFFF0u + d, 0xFFFFFFFFull * (d + 1)};
        b[d] = {0x20u + d, 0x1FFFFFFFFull};
        c[d] = {0xFFFFFFFFull << 4, 7};
    }
    // Builds a sums tensor from any number of parts by adding them in 64 bits and only then
    // splitting into words. With one part it is an input, with several it is the expected output,
    // so both sides share one layout.
    const auto tensor = [&](const std::vector<std::vector<im::Sums>> &parts) {
        std::vector<std::int32_t> w(4 * D);
        for (std::uint32_t d = 0; d < D; ++d) {
            im::Sums s;
            for (const auto &p : parts) {
                s.s1 += p[d].s1;
                s.s2 += p[d].s2;
            }
            im::put(w, 1, D, 0, 0, d, s);
        }
        return TensorArg("fi", {1, 1, 4, D}).data(w);
    };
    for (const std::string key :
         {"InstanceNorm.SumAndSquares_TileReduce@fi*3", "InstanceNorm.SumAndSquares_TileReduce.tcm@Fi*3"}) {
        // The .tcm registration takes its operands under the code Fi and the plain one under fi.
        // The values are the same, so the tensors are built once as fi and recoded.
        const std::string code = key.find(".tcm") != std::string::npos ? "Fi" : "fi";
        const auto in = [&](const std::vector<std::vector<im::Sums>> &parts) { return tensor(parts).recode(code); };
        // With a single input there is nothing to add and the output must equal that input word
        // for word; the three-input run below is the one that exercises the carries.
        OpTester one(key);
        one.form(OpTester::Form::variadic).param(in({a})).output(in({a}));
        EXPECT_TRUE(one.run()) << key;
        OpTester three(key);
        three.form(OpTester::Form::variadic).param(in({a})).param(in({b})).param(in({c})).output(in({a, b, c}));
        EXPECT_TRUE(three.run()) << key;
    }
    // An input of fewer channels than the output is refused.
    std::vector<std::int32_t> short_w(4 * 8, 0);
    // The first input matches the 40 output channels and the second has only 8, so a check of the
    // first input alone would not be enough. Only the status is examined here, not the output
    // contents.
    EXPECT_TRUE(OpTester("InstanceNorm.SumAndSquares_TileReduce@fi*3")
                    .form(OpTester::Form::variadic)
                    .param(tensor({a}))
                    .param(TensorArg("fi", {1, 1, 4, 8}).data(short_w))
                    .output(TensorArg("fi", {1, 1, 4, D}))
                    .expect_status(-1)
                    .run());
}

// The variadic form takes many inputs but one output. A restore that fails makes run() itself
// return a failure, so the result is kept and tested with EXPECT_FALSE, where the refusals above
// use expect_status(-1) on an operator that did restore.
TEST(InstanceNormTileReduce, TwoOutputsFailTheRestore) {
    support::LogCapture log;
    const std::vector<std::int32_t> w(128, 0);
    const ::testing::AssertionResult r = OpTester("InstanceNorm.SumAndSquares_TileReduce@fi*3")
                                             .form(OpTester::Form::variadic)
                                             .param(TensorArg("fi", {1, 1, 4, 32}).data(w))
                                             .output(TensorArg("fi", {1, 1, 4, 32}))
                                             .output(TensorArg("fi", {1, 1, 4, 32}))
                                             .run();
    EXPECT_FALSE(r);
    EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
}

// --- parameter step ---

struct Stats {
    double mean, sd;
};
// Sums of n codes of a stated mean and deviation (codes units), as integers.
im::Sums stated(std::uint64_t n, Stats s) {
    // The mean and the mean square are rounded to integers before scaling by n, so the sums are
    // whole but their statistics only approximate the stated ones: {100.3, 20.1} gives m = 100 and
    // q = 10464, a variance of 464. With sd 0 the square of the rounded mean is used instead of q,
    // because rounding the two separately could leave a constant channel with a variance other
    // than zero.
    const auto m = static_cast<std::uint64_t>(std::llround(s.mean));
    const auto q = static_cast<std::uint64_t>(std::llround(s.mean * s.mean + s.sd * s.sd));
    return {m * n, s.sd == 0 ? m * m * n : q * n};
}

// n is the element count handed to the operator, and stated() scales the sums by the same number,
// so the two agree. batches and rows default to one, which lets the simpler cases leave them out.
struct ParamsCase {
    std::uint64_t n;
    std::int32_t selector;
    im::Quant q;
    std::uint32_t batches = 1, rows = 1;
};
// Runs the parameter step on sums of the stated statistics, split evenly over the rows, against the model.
void run_params(const ParamsCase &c, const std::vector<Stats> &stats, const std::string &key, const std::string &what) {
    // The tensors are as deep as Dp, not D. Channels past the stated ones have zero sums, gamma
    // and beta, yet they are still compared, because their expected parameters come from the model
    // like those of the others.
    const std::uint32_t D = static_cast<std::uint32_t>(stats.size()), Dp = ceil32(D);
    std::vector<std::int32_t> w(std::size_t(c.batches) * c.rows * 4 * Dp, 0);
    std::vector<float> gamma(Dp, 0.0f), beta(Dp, 0.0f), ab(std::size_t(c.batches) * 2 * Dp, 0.0f);
    for (std::uint32_t d = 0; d < D; ++d) {
        // Small multiples of 1/4 and 1/8, exact in float, with both signs of gamma present:
        // channels 0 to 3 get -1, 0.75, 1 and -0.25. The periods 5, 3 and 9 differ, so
        // neighbouring channels do not share a pair and a channel mix-up shows.
        gamma[d] = 0.5f + 0.25f * float(d % 5) - (d % 3 == 0 ? 1.5f : 0.0f);
        beta[d] = -1.0f + 0.125f * float(d % 9);
    }
    for (std::uint32_t b = 0; b < c.batches; ++b)
        for (std::uint32_t d = 0; d < Dp; ++d) {
            // Adding b to the mean gives each batch its own sums, so parameters computed from the
            // wrong batch do not match.
            const Stats st = d < D ? Stats{stats[d].mean + b, stats[d].sd} : Stats{0, 0};
            const im::Sums s = stated(c.n, st);
            // Running total of the low words of S1 over the rows, capped at 0xFFFFFFFF instead of
            // wrapping. The model takes it as an argument of its own beside the full 64-bit sums,
            // so it has to be gathered row by row in the same loop that writes the rows.
            std::uint64_t low = 0;
            for (std::uint32_t t = 0; t < c.rows; ++t) {
                // Row t holds its share; the last one the rest.
                const im::Sums part = t + 1 < c.rows ? im::Sums{s.s1 / c.rows, s.s2 / c.rows}
                                                     : im::Sums{s.s1 - (c.rows - 1) * (s.s1 / c.rows),
                                                                s.s2 - (c.rows - 1) * (s.s2 / c.rows)};
                low = std::min<std::uint64_t>(low + (part.s1 & 0xFFFFFFFFu), 0xFFFFFFFFu);
                im::put(w, c.rows, Dp, b, t, d, part);
            }
            const im::AB p = im::params(s, low, c.n, c.selector, gamma[d], beta[d], c.q);
            // Each batch owns two consecutive rows of the output, a in row 2b and b in row 2b + 1,
            // each Dp wide. run_apply reads its parameters by the same layout.
            ab[(std::size_t(b) * 2) * Dp + d] = p.a;
            ab[(std::size_t(b) * 2 + 1) * Dp + d] = p.b;
        }
    // The registrations differ in how they take the output scale, output zero point and input
    // scale: as rank-zero scalars or as 1x1x1x1 tensors. The key's own text decides which, and the
    // order of the operands is the same either way. A new key must contain nf.ni.nf exactly when
    // it takes scalars.
    const bool scalars = key.find("nf.ni.nf") != std::string::npos;
    OpTester t(key);
    t.param(TensorArg("fi", {c.batches, c.rows, 4, Dp}).data(w))
        .param(ff({1, 1, 1, Dp}, gamma))
        .param(ff({1, 1, 1, Dp}, beta))
        .param(ff({1, 1, 1, 1}, {c.q.eps}));
    if (scalars)
        t.param(nf(c.q.s_out)).param(ni(c.q.z_out)).param(nf(c.q.s_in));
    else
        t.param(ff({1, 1, 1, 1}, {c.q.s_out}))
            .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.q.z_out}))
            .param(ff({1, 1, 1, 1}, {c.q.s_in}));
    t.param(ni(std::int32_t(c.n))).param(ni(c.selector)).output(ff({c.batches, 1, 2, Dp}, ab));
    // The operands are built with the plain ff and fi codes; this switches them to Ff and Fi for
    // the .tcm keys.
    ASSERT_TRUE(t.recode_for(key)) << key;
    EXPECT_TRUE(t.run()) << what << " " << key;
}

// The order is relied on elsewhere: the single-key tests use entry 0, and the registration test
// takes entries 0 and 1 as the plain names and 2 and 3 as the .tcm ones.
const std::vector<std::string> kParamKeys = {"InstanceNorm.ReduceParams@ff.fi.ff*3.nf.ni.nf.ni*2",
                                             "InstanceNorm.ReduceParams@ff.fi.ff*4.fi.ff.ni*2",
                                             "InstanceNorm.ReduceParams.tcm@Ff.Fi.Ff*2.ff.nf.ni.nf.ni*2",
                                             "InstanceNorm.ReduceParams.tcm@Ff.Fi.Ff*2.ff*2.fi.ff.ni*2"};

// Each method on statistics of several shapes (a constant channel among them), every registration, two
// batches with their own statistics, and T rows that give their one-row reduction's parameters.
TEST(InstanceNormParams, MethodsMatchTheModel) {
    const std::vector<Stats> stats = {{100.3, 20.1}, {12, 0}, {3000, 1}, {60000, 5000}, {1, 0.5}, {255, 0}};
    const im::Quant q{1e-5f, 0.0123f, 0.031f, 37};
    // Fields are element count, selector, quantization, then batches and rows. The pair 65535 and
    // 65536 sits on both sides of the count at which selector 1 changes method, and the last three
    // cases have sums split over 3, 4 and 2 rows.
    const ParamsCase cases[] = {{900, 0, q},       {900, 1, q},        {65535, 1, q},      {65536, 1, q},
                                {900, 2, q, 2, 3}, {4096, 0, q, 2, 4}, {70000, 5, q, 1, 2}};
    for (const ParamsCase &c : cases)
        for (const std::string &key : kParamKeys)
            run_params(c, stats, key,
                       "n " + std::to_string(c.n) + " selector " + std::to_string(c.selector) + " rows " +
                           std::to_string(c.rows));
}

// A constant channel: a = 0 and b = beta / s_out + z_out exactly in the single-precision and exact forms,
// also with an epsilon far below the normal range, where var + e is subnormal (the value stays finite).
TEST(InstanceNormParams, ConstantChannelGivesBeta) {
    // With a constant channel var is 0, so the denominator rests on the epsilon alone: normal,
    // subnormal, and finally exactly zero. The expected parameters are the same for all three.
    for (const float eps : {1e-5f, 1e-41f, 0.0f})
        for (const std::int32_t selector : {0, 1}) {
            const im::Quant q{eps, 0.5f, 0.25f, -3};
            // Only channel 0 gets sums, 77000 and 5929000. The other 31 keep zero sums, which is a
            // constant channel of code 0, so one formula serves the whole row.
            std::vector<std::int32_t> w(4 * 32, 0);
            im::put(w, 1, 32, 0, 0, 0, stated(1000, {77, 0}));
            std::vector<float> g(32, 2.0f), b(32, 0.75f), ab(2 * 32, 0.0f);
            for (std::uint32_t d = 0; d < 32; ++d) {
                ab[d] = 0.0f;
                // Worked out, 0.75 * 4 - 3 = 0, with every step exact in float. The gamma of 2
                // must leave no trace in either a or b. The expression multiplies by the
                // reciprocal of the output scale.
                ab[32 + d] = 0.75f * (1.0f / 0.25f) + -3.0f;
            }
            EXPECT_TRUE(OpTester(kParamKeys[0])
                            .param(TensorArg("fi", {1, 1, 4, 32}).data(w))
                            .param(ff({1, 1, 1, 32}, g))
                            .param(ff({1, 1, 1, 32}, b))
                            .param(ff({1, 1, 1, 1}, {eps}))
                            .param(nf(q.s_out))
                            .param(ni(q.z_out))
                            .param(nf(q.s_in))
                            .param(ni(1000))
                            .param(ni(selector))
                            .output(ff({1, 1, 2, 32}, ab))
                            .run())
                << "eps " << eps << " selector " << selector;
        }
}

// N = 65535 takes the exact-variance method and 65536 the double-precision one: on these statistics the
// two methods' parameters differ, so each matches only its own model.
TEST(InstanceNormParams, ElementCountChoosesTheMethod) {
    // The same quantization as in the test of all methods, with 24 channels whose means run from
    // 90 to 257.9 and whose deviations grow along with them, so the comparison does not hang on
    // one lucky value.
    const im::Quant q{1e-5f, 0.0123f, 0.031f, 37};
    std::vector<Stats> stats;
    for (int i = 0; i < 24; ++i)
        stats.push_back({90.0 + 7.3 * i, 3.0 + 1.1 * i});
    bool differ = false;
    for (const Stats &st : stats) {
        const im::Sums s = stated(65535, st);
        // S1 can stand in for its own low-word total here: the largest mean rounds to 258, and 258
        // * 65535 = 16908030 is far below 2^32.
        const im::AB exact = im::params(s, s.s1, 65535, 1, 1.0f, 0.0f, q);
        const im::AB wide = im::params(s, s.s1, 65536, 1, 1.0f, 0.0f, q);
        differ = differ || exact.a != wide.a || exact.b != wide.b;
    }
    EXPECT_TRUE(differ);
    run_params({65535, 1, q}, stats, kParamKeys[0], "exact");
    run_params({65536, 1, q}, stats, kParamKeys[0], "double");
}

// --- apply step ---

struct ApplyCase {
    // The paddings are used by the crouton forms only; the reference run of the same case ignores
    // them. pad_in and pad_out are separate so that input and output can sit differently on their
    // block grids.
    Dims d;
    Dims pad_in, pad_out;
};

// Codes and parameters of every kind: halves (a = 0.5 with b = 0 and b = 0.25), values below 0 and past
// the range, per batch.
template <typename E> void run_apply(const ApplyCase &c, bool reference, const std::vector<std::string> &keys) {
    // The expected output is computed from the flat codes before any padding or recoding, so one
    // calculation serves every key of the call. The flag reference selects both the rounding model
    // and the tensor code: flat fB or fH when set, crouton cB or cH otherwise.
    support::Rng rng(0x1B05, support::Rng::test_name_salt());
    const Dims &d = c.d;
    const std::uint32_t Dp = ceil32(d[3]);
    const std::uint32_t top = std::numeric_limits<E>::max();
    std::vector<float> ab(std::size_t(d[0]) * 2 * Dp);
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t ch = 0; ch < Dp; ++ch) {
            float a, o;
            // The kind depends on the batch as well as the channel: channel 0 is kind 0 in batch 0
            // and kind 3 in batch 1, so taking the wrong batch's parameters shows.
            switch ((ch + 3 * b) % 5) {
            case 0:
                // This is where the two roundings part. Code 5 gives 2.5, which is 2 when halves
                // go to even and 3 when they go up; code 7 gives 3.5, which is 4 in both.
                a = 0.5f, o = 0.0f;
                break; // halves at odd codes
            case 1:
                a = 0.0f, o = float(ch % 7) + 0.5f;
                break; // a = 0: b rounded
            case 2:
                // For 8-bit codes the offset is 85, so code 42 gives 1 and code 43 gives -1, the
                // first result below the range.
                a = -2.0f, o = float(top) / 3;
                break; // below 0 for large codes
            case 3:
                // For 8-bit codes 84 gives 253 and 85 gives 256, one past the top, so about two
                // thirds of the codes overshoot.
                a = 3.0f, o = 1.0f;
                break; // past the range
            default:
                a = float(std::uniform_real_distribution<double>(-1.5, 1.5)(rng));
                o = float(std::uniform_real_distribution<double>(-50, double(top) / 2)(rng));
            }
            ab[(std::size_t(b) * 2) * Dp + ch] = a;
            ab[(std::size_t(b) * 2 + 1) * Dp + ch] = o;
        }
    const auto x = draw<E>(fx::count(d), rng);
    std::vector<E> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Recovers channel and batch from the flat index. In the 2x9x13x33 case a batch has 3861
        // codes, so element 3861 is batch 1, channel 0. Its parameters sit at 128 and 192, because
        // the parameter rows are 64 wide and not 33.
        const std::uint32_t ch = i % d[3], b = static_cast<std::uint32_t>(i / (std::size_t(d[1]) * d[2] * d[3]));
        const im::AB p{ab[(std::size_t(b) * 2) * Dp + ch], ab[(std::size_t(b) * 2 + 1) * Dp + ch]};
        y[i] = static_cast<E>(reference        ? im::apply_ref(x[i], p, top)
                              : sizeof(E) == 1 ? im::apply_u8(x[i], p)
                                               : im::apply_u16(x[i], p));
    }
    const std::string code = reference ? (sizeof(E) == 1 ? "fB" : "fH") : (sizeof(E) == 1 ? "cB" : "cH");
    TensorArg in = TensorArg(code, d).data(x), out = TensorArg(code, d).data(y);
    if (!reference) {
        in.pad_before(c.pad_in);
        out.pad_before(c.pad_out);
    }
    OpTester t("x");
    t.param(in).param(ff({d[0], 1, 2, Dp}, ab)).output(out);
    run_keys(t, keys, code + " " + std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" + std::to_string(d[3]));
}

// The first two cases have no padding, the third has equal paddings, and the fourth puts input and
// output at different offsets. The fifth shifts 12 channels by 5 inside their block, and the
// parameters must still count from the first real channel, not from the block's start.
const ApplyCase kApplyCases[] = {{{1, 3, 5, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}},
                                 {{2, 9, 13, 33}, {0, 0, 0, 0}, {0, 0, 0, 0}},
                                 {{2, 5, 7, 20}, {0, 3, 2, 0}, {0, 3, 2, 0}},
                                 {{1, 6, 11, 64}, {0, 1, 3, 0}, {0, 4, 0, 0}},
                                 {{1, 4, 6, 12}, {0, 0, 0, 5}, {0, 0, 0, 5}}};

TEST(InstanceNormApply, ReferenceRoundsHalvesToEven) {
    for (const ApplyCase &c : kApplyCases) {
        run_apply<std::uint8_t>(c, true, {"InstanceNorm.Apply@fB*2.ff", "InstanceNorm.Apply@FB*2.ff"});
        run_apply<std::uint16_t>(c, true, {"InstanceNorm.Apply@fH*2.ff", "InstanceNorm.Apply@FH*2.ff"});
    }
}

// Whole blocks where input and output share a grid, code by code where their paddings differ.
TEST(InstanceNormApply, VectorFormsRoundHalvesUp) {
    for (const ApplyCase &c : kApplyCases) {
        run_apply<std::uint8_t>(
            c, false, {"InstanceNorm.Apply@cB*2.ff", "InstanceNorm.Apply@CB*2.ff", "InstanceNorm.Apply.tcm@CB*2.Ff"});
        run_apply<std::uint16_t>(
            c, false, {"InstanceNorm.Apply@cH*2.ff", "InstanceNorm.Apply@CH*2.ff", "InstanceNorm.Apply.tcm@CH*2.Ff"});
    }
}

// The tensor has two batches but the parameters have rows for one, so batch 1 would have nothing
// to read. The output is expected to keep its zeros, and the log must name the operand at fault.
TEST(InstanceNormApply, ShortParametersAreRefused) {
    const Dims d{2, 2, 2, 32};
    support::LogCapture log;
    EXPECT_TRUE(OpTester("InstanceNorm.Apply@cB*2.ff")
                    .param(TensorArg("cB", d).data(std::vector<std::uint8_t>(fx::count(d), 9)))
                    .param(ff({1, 1, 2, 32}, std::vector<float>(64, 1.0f)))
                    .output(TensorArg("cB", d).data(std::vector<std::uint8_t>(fx::count(d), 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_NE(log.all().find("scale and offset"), std::string::npos) << log.all();
}

// --- single-op reference ---

// The double-precision instance norm of the real values, with gamma and beta broadcast per axis.
std::vector<float> double_instnorm(const std::vector<float> &x, const Dims &d, const std::vector<float> &g,
                                   const Dims &gd, const std::vector<float> &b, float eps) {
    // Two passes per batch and channel, the mean first and then the squared deviations from it,
    // accumulated in double so that the rounding of this reference stays far below the test's
    // tolerance. At least one position is needed, since both divide by hw.
    std::vector<float> y(x.size());
    const std::size_t hw = std::size_t(d[1]) * d[2];
    for (std::uint32_t n = 0; n < d[0]; ++n)
        for (std::uint32_t c = 0; c < d[3]; ++c) {
            double mean = 0, var = 0;
            for (std::size_t p = 0; p < hw; ++p)
                mean += x[(n * hw + p) * d[3] + c];
            mean /= double(hw);
            for (std::size_t p = 0; p < hw; ++p)
                var += std::pow(x[(n * hw + p) * d[3] + c] - mean, 2);
            var /= double(hw);
            // The parameters are per batch when their first dimension equals the input's and
            // shared otherwise. For batch 1, channel 2 of a 2x4x5x3 input the index is 5 with
            // parameters of 2x1x1x3 and 2 with 1x1x1x3. Their depth must equal the input's.
            const std::size_t pi = (gd[0] == d[0] ? n : 0) * d[3] + c;
            for (std::size_t p = 0; p < hw; ++p) {
                const std::size_t i = (n * hw + p) * d[3] + c;
                // With one position var is 0 and so is x - mean, and a positive epsilon is what
                // keeps the quotient 0 instead of 0 / 0.
                y[i] = float(double(b[pi]) + (x[i] - mean) * double(g[pi]) / std::sqrt(var + double(eps)));
            }
        }
    return y;
}

TEST(InstanceNormReference, BroadcastsGammaAndBeta) {
    support::Rng rng(0x1B06, support::Rng::test_name_salt());
    struct Row {
        Dims d, g;
    };
    // The shapes cover parameters shared by two batches, parameters for each batch, and a single
    // position per channel.
    for (const Row &r :
         {Row{{2, 4, 5, 3}, {1, 1, 1, 3}}, Row{{2, 4, 5, 3}, {2, 1, 1, 3}}, Row{{2, 1, 1, 6}, {1, 1, 1, 6}}}) {
        std::vector<float> x(fx::count(r.d)), g(fx::count(r.g)), b(fx::count(r.g));
        for (auto &v : x)
            v = float(std::uniform_real_distribution<double>(-4, 4)(rng));
        for (std::size_t i = 0; i < g.size(); ++i) {
            g[i] = float(std::uniform_real_distribution<double>(-2, 2)(rng));
            b[i] = float(std::uniform_real_distribution<double>(-1, 1)(rng));
        }
        const float eps = 1e-3f;
        // H = W = 1: no deviation, every output is its beta.
        EXPECT_TRUE(OpTester("InstanceNorm@t*4.ff")
                        .param(ff(r.d, x))
                        .param(ff(r.g, g))
                        .param(ff(r.g, b))
                        .param(ff({1, 1, 1, 1}, {eps}))
                        .output(ff(r.d, double_instnorm(x, r.d, g, r.g, b, eps)))
                        .tolerance(2e-5)
                        .run());
    }
}

} // namespace

namespace {

// --- registrations and log lines ---

// Each operator name's keys, in its files' tables.
TEST(InstanceNormRegistrations, KeysOfEachName) {
    struct Row {
        std::string name;
        std::vector<std::string> keys;
    };
    const Row rows[] = {
        {"InstanceNorm.SumAndSquares_Tile",
         {"InstanceNorm.SumAndSquares_Tile@fi.fB", "InstanceNorm.SumAndSquares_Tile@fi.FB",
          "InstanceNorm.SumAndSquares_Tile@fi.fH", "InstanceNorm.SumAndSquares_Tile@fi.FH",
          "InstanceNorm.SumAndSquares_Tile@fi.cH", "InstanceNorm.SumAndSquares_Tile@fi.CH",
          "InstanceNorm.SumAndSquares_Tile@fi.cB", "InstanceNorm.SumAndSquares_Tile@fi.CB"}},
        {"InstanceNorm.SumAndSquares_Tile.tcm",
         {"InstanceNorm.SumAndSquares_Tile.tcm@Fi.CH", "InstanceNorm.SumAndSquares_Tile.tcm@Fi.CB"}},
        {"InstanceNorm.ReduceParams", {kParamKeys[0], kParamKeys[1]}},
        {"InstanceNorm.ReduceParams.tcm", {kParamKeys[2], kParamKeys[3]}},
        {"bn.preprocess_batchnorm_weight", {"bn.preprocess_batchnorm_weight@fh.fB"}},
        {"bn.preprocess_batchnorm_bias",
         {"bn.preprocess_batchnorm_bias@fs*2.fB.t*3", "bn.preprocess_batchnorm_bias@fs*2.FB.t*3",
          "bn.preprocess_batchnorm_bias@fs.fB*2.t*3", "bn.preprocess_batchnorm_bias@fs.fB.FB.t*3",
          "bn.preprocess_batchnorm_bias@fs.fb.fB.t*3", "bn.preprocess_batchnorm_bias@fs.fb.FB.t*3"}},
    };
    for (const Row &r : rows) {
        // Both lists are sorted, so the order of registration does not matter, while a key added
        // or removed under one of these names fails the comparison. The .tcm names have rows of
        // their own and are not folded into the plain ones.
        std::vector<std::string> found = fx::registered_variants(r.name), want = r.keys;
        std::sort(found.begin(), found.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want) << r.name;
    }
}

// The reference forms announce themselves on every execution (level 1); the parameter step's debug lines
// appear at level 11 only.
TEST(InstanceNormRegistrations, ReferenceWarningsAndDebugLines) {
    const Dims d{1, 2, 3, 4};
    const std::vector<std::uint8_t> x(fx::count(d), 7);
    {
        support::LogCapture log(1);
        // Run twice on purpose, since the count below must be 2 if the warning comes with every
        // execution and not just the first. The output has no expected data because only the log
        // matters here.
        EXPECT_TRUE(OpTester("InstanceNorm.SumAndSquares_Tile@fi.fB")
                        .param(TensorArg("fB", d).data(x))
                        .output(TensorArg("fi", {1, 1, 4, 4}))
                        .executions(2)
                        .run());
        // With a and b both 1, code 7 becomes 8 everywhere, so this run checks its values too.
        EXPECT_TRUE(OpTester("InstanceNorm.Apply@fB*2.ff")
                        .param(TensorArg("fB", d).data(x))
                        .param(ff({1, 1, 2, 4}, std::vector<float>(8, 1.0f)))
                        .output(TensorArg("fB", d).data(std::vector<std::uint8_t>(x.size(), 8)))
                        .run());
        const std::string all = log.all();
        std::size_t n = 0;
        // Counts the occurrences: the first search demands the full message, later ones only its
        // prefix, each starting one character past the previous hit so that the loop moves
        // forward.
        for (std::size_t at = all.find("instancenorm:335:WARNING:InstanceNorm.SumAndSquares_Tile uses reference codes");
             at != std::string::npos; at = all.find("instancenorm:335:WARNING", at + 1))
            ++n;
        EXPECT_EQ(n, 2u) << all;
        EXPECT_NE(all.find("instancenorm:747:WARNING:InstanceNorm.Apply using reference codes"), std::string::npos)
            << all;
    }
    for (const int level : {2, 11}) {
        // A new capture for each level, so lines logged at one level cannot satisfy or spoil the
        // check at the other.
        support::LogCapture log(level);
        const im::Quant q{1e-5f, 0.1f, 0.1f, 0};
        // Two counts with different selectors, so that two methods run and the debug lines of both
        // can be looked for in one log: selector 0 at 1000 elements and selector 1 at 70000, past
        // the 65535 limit.
        for (const std::uint64_t n : {1000ull, 70000ull})
            run_params({n, n > 65535 ? 1 : 0, q}, {{10, 2}}, kParamKeys[0], "logged");
        const std::string all = log.all();
        for (const char *line : {"instancenorm:727:output [0,0]: a = ", "instancenorm:536:n_val: 70000.000000 eps: ",
                                 "instancenorm:537:gamma_tensor_ptr = ", "instancenorm:571:output [0,0]: a = "})
            EXPECT_EQ(all.find(line) != std::string::npos, level > 10) << line << "\n" << all;
    }
}

} // namespace

namespace {

// No batch or no channel: nothing to sum or apply, nothing written (the outputs keep their zeros). Crouton
// tensors of an empty dim do not restore, so the flat forms show it.
TEST(InstanceNormTileSums, EmptyTensorsWriteNothing) {
    // One shape has no batch and the other no channel, so fx::count is 0 and the input carries no
    // codes. The sums output is still a full 1x1x4x32 tensor, so a stray write would land in real
    // memory, and guard_buffers watches beyond it.
    for (const Dims &d : {Dims{0, 2, 3, 4}, Dims{1, 2, 3, 0}}) {
        for (const std::string code : {"fB", "FB"}) {
            const std::string key = "InstanceNorm.SumAndSquares_Tile@fi." + code;
            EXPECT_TRUE(OpTester(key)
                            .param(TensorArg(code, d).data(std::vector<std::uint8_t>(fx::count(d), 9)))
                            .output(TensorArg("fi", {1, 1, 4, 32}).data(std::vector<std::int32_t>(128, 0)))
                            .guard_buffers()
                            .run())
                << key << " " << d[0] << "x" << d[3];
        }
        // The output is as empty as the input here, so there are no codes to compare; what is
        // tested is that the operator accepts the shape and reports success.
        EXPECT_TRUE(OpTester("InstanceNorm.Apply@fB*2.ff")
                        .param(TensorArg("fB", d).data(std::vector<std::uint8_t>(fx::count(d), 9)))
                        .param(ff({1, 1, 2, 32}, std::vector<float>(64, 3.0f)))
                        .output(TensorArg("fB", d).data(std::vector<std::uint8_t>(fx::count(d), 0)))
                        .run());
    }
}

} // namespace
