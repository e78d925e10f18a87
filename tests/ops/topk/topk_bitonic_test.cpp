// The fp16 top-k stages restored by their type signatures: the K best pairs of a piece into a work tensor, the K
// best of two work tensors, the slice of the first k results and the reversal test operator, against the
// contract (rank by fp16 value, then by the unsigned 16-bit index among identical values; a short piece padded
// with -65504 at index 0), and the operands they refuse with the outputs as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Halves = std::vector<std::uint16_t>;
using Ints = std::vector<std::int32_t>;
// The status a refused operator has to return; the refusal tests pair it with a comparison of the
// outputs against what they held before the run.
constexpr int kFailedExecution = -1;

// A value as raw fp16 bits with its unsigned 16-bit index. Keeping the bits lets the tests compare
// results exactly, without a detour through float.
struct Pair {
    std::uint16_t v, i;
};
// The best `K` pairs, best first.
std::vector<Pair> best(std::vector<Pair> p, std::size_t K) {
    // Bits decide whether two values are identical, floats decide which is larger. 0.0 and -0.0
    // differ in bits yet neither is greater, so such a pair would miss the index rule;
    // random_values never yields a zero.
    std::stable_sort(p.begin(), p.end(), [](Pair a, Pair b) {
        const float fa = Float16::from_bits(a.v), fb = Float16::from_bits(b.v);
        if (a.v != b.v) return fa > fb;
        return a.i > b.i;
    });
    // Resizing also grows: with fewer than K pairs the tail would become {0, 0}, which is not the
    // contract's padding. Callers therefore pass at least K pairs.
    p.resize(K);
    return p;
}
// The values are n / 2 + 0.25 for whole n from -40 to 40, thus -19.75 to 20.25. All are exact in
// fp16 and none is zero. There are at most 81 of them, so a piece of 256 must contain ties and
// exercises the index rule.
Halves random_values(support::Rng &rng, std::size_t n) {
    Halves v(n);
    for (auto &x : v)
        x = Float16(float(rng.uniform<int>(-40, 40)) * 0.5f + 0.25f).bits;
    return v;
}
TensorArg param_k(int k) {
    return TensorArg("fi", {1, 1, 1, 1}).data(Ints{k});
}

// Planes 0 and 2 of the operator's work output hold `want`, best first.
OpTester &expect_result(OpTester &t, std::vector<Pair> want, std::uint32_t P) {
    // The ranked pairs are compared here and not as output data, because the other planes and the
    // entries past `want` have no defined contents. The captures are copies, since the check runs
    // inside run(), after this function has returned.
    t.check_graph([want, P](Graph &, const Op &op) -> ::testing::AssertionResult {
        const auto *w =
            static_cast<const std::uint16_t *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
        // Planes lie one after another, P halves each. With P = 256, entry 3 has its value at 3
        // and its index at 2 * 256 + 3 = 515.
        for (std::size_t j = 0; j < want.size(); ++j)
            if (w[j] != want[j].v || w[2 * P + j] != want[j].i)
                return ::testing::AssertionFailure() << "entry " << j << ": " << w[j] << "/" << w[2 * P + j]
                                                     << ", want " << want[j].v << "/" << want[j].i;
        return ::testing::AssertionSuccess();
    });
    return t;
}

TEST(TopkBitonic, PieceIntoWorkTensor) {
    support::Rng rng(0x70C7, support::Rng::test_name_salt());
    // K is the size the stage rounds k up to: 50 gives 64, 200 gives 256, and 128 stays 128. The
    // row with d_in = 100 and K = 128 has 28 padding pairs in its result, the one with d_in = 1
    // has 63.
    const struct {
        std::uint32_t d_in, depth;
        int k;
        std::uint32_t K;
    } cases[] = {{256, 256, 50, 64}, {100, 256, 128, 128}, {768, 768, 200, 256},
                 {1, 64, 33, 64},    {512, 512, 512, 512}, {2000, 2048, 60, 64}};
    for (const std::string &sig : fx::registered_variants("topk_bitonic_mk")) {
        const auto codes = *fx::signature_codes(sig);
        for (const auto &c : cases) {
            const Halves v = random_values(rng, c.d_in);
            Halves ix(c.d_in);
            std::vector<Pair> pairs;
            for (std::uint32_t j = 0; j < c.d_in; ++j) {
                // Indices are drawn at random and not set to the position, so a stage that
                // returned positions would fail. Two pairs alike in both value and index are
                // interchangeable, so repeats do no harm.
                ix[j] = static_cast<std::uint16_t>(rng.uniform<unsigned>(0, 2000));
                pairs.push_back({v[j], ix[j]});
            }
            // The piece is padded up to the work depth. The padding value is the lowest finite
            // fp16, below every random value, so it reaches the result only when d_in is less than
            // K.
            for (std::uint32_t j = c.d_in; j < c.depth; ++j)
                pairs.push_back({0xFBFF, 0});
            OpTester t(sig);
            t.param(TensorArg(codes[1], {1, 1, 1, c.d_in}).data(v))
                .param(TensorArg(codes[2], {1, 1, 1, c.d_in}).quant(1.0f, 0).data(ix))
                .param(param_k(c.k));
            t.output(TensorArg(codes[0], {6, 1, 1, c.depth}));
            expect_result(t, best(pairs, c.K), c.depth);
            EXPECT_TRUE(t.run()) << sig << " d_in " << c.d_in << " k " << c.k;
        }
    }
}

// A work tensor of planes of P whose planes 0 and 2 hold the pairs.
Halves work_image(const std::vector<Pair> &p, std::uint32_t P) {
    // Planes other than 0 and 2, and the tail past the pairs, get a nonzero filler, so an operator
    // that took its input from there would give wrong entries.
    Halves w(6 * P, 0x1234);
    for (std::size_t j = 0; j < p.size(); ++j)
        w[j] = p[j].v, w[2 * P + j] = p[j].i;
    return w;
}

TEST(TopkBitonic, TwoWorkTensorsAndTheSlice) {
    support::Rng rng(0x70C8, support::Rng::test_name_salt());
    for (const std::string &sig : fx::registered_variants("bitonic_topk_2k_to_k")) {
        const auto code = (*fx::signature_codes(sig))[0];
        for (const int k : {64, 100}) {
            // The planes are wider than K in both runs, so the operator has to derive K from k and
            // not from the plane width.
            const std::uint32_t K = k == 64 ? 64 : 128, P = 256;
            std::vector<Pair> a, b;
            for (std::uint32_t j = 0; j < K; ++j) {
                a.push_back({random_values(rng, 1)[0], static_cast<std::uint16_t>(j)});
                // The second list's indices start at 300, above the first list's largest of 127.
                // Ties across the lists therefore have one definite order, the second list's entry
                // first.
                b.push_back({random_values(rng, 1)[0], static_cast<std::uint16_t>(300 + j)});
            }
            std::vector<Pair> both = a;
            both.insert(both.end(), b.begin(), b.end());
            // Each input is ranked on its own, the form in which the piece stage leaves its
            // result. The expected list is ranked from all 2 * K pairs.
            a = best(a, K), b = best(b, K);
            OpTester t(sig);
            t.param(TensorArg(code, {6, 1, 1, P}).data(work_image(a, P)))
                .param(TensorArg(code, {6, 1, 1, P}).data(work_image(b, P)))
                .param(param_k(k))
                .output(TensorArg(code, {6, 1, 1, P}));
            expect_result(t, best(both, K), P);
            EXPECT_TRUE(t.run()) << sig << " k " << k;
        }
    }
    for (const std::string &sig : fx::registered_variants("topk_bitonic_mk_slice_int32")) {
        const auto codes = *fx::signature_codes(sig);
        const std::uint32_t P = 256;
        // Ranked, the pairs are 3.0/7, 2.5/9 and -1.0/65535. The last index checks the widening to
        // int32: it must come out as 65535, not as -1.
        const std::vector<Pair> r =
            best({{Float16(3.0f).bits, 7}, {Float16(-1.0f).bits, 65535}, {Float16(2.5f).bits, 9}}, 3);
        Halves w = work_image(r, P);
        OpTester t(sig);
        t.param(TensorArg(codes[2], {6, 1, 1, P}).data(w)).param(param_k(3));
        t.output(TensorArg(codes[0], {1, 1, 1, 3}).data(Halves{r[0].v, r[1].v, r[2].v}));
        t.output(TensorArg(codes[1], {1, 1, 1, 3}).data(Ints{7, 9, 65535}));
        EXPECT_TRUE(t.run()) << sig;
    }
}

TEST(TopkBitonic, ReversalInWholeVectors) {
    Halves in(130);
    for (std::uint16_t j = 0; j < 130; ++j)
        in[j] = static_cast<std::uint16_t>(1000 + j);
    for (const int k : {100, 40, 128, 130}) {
        Halves want(in.begin(), in.begin() + k);
        // Only whole vectors of 64 are reversed, as one block; the rest up to k is copied in
        // order. For k = 100, whole is 64: want[0] is 1063, want[63] is 1000, and want[64] to
        // want[99] stay 1064 to 1099. For k = 40 nothing is reversed.
        const int whole = k / 64 * 64;
        for (int j = 0; j < whole; ++j)
            want[j] = in[whole - 1 - j];
        // Entries from k up to the output's 130 are expected to be zero.
        want.resize(130, 0);
        OpTester t("copy_and_reverse_oddkval_test@fe*2.fi");
        t.param(TensorArg("fe", {1, 1, 1, 130}).data(in)).param(param_k(k));
        t.output(TensorArg("fe", {1, 1, 1, 130}).data(want));
        EXPECT_TRUE(t.run()) << "k " << k;
    }
}

TEST(TopkBitonic, OperandsPastTheLimitsAreRefused) {
    const Halves v(300, Float16(1.0f).bits), zero6(6 * 256, 0);
    // Each row breaks one limit and keeps the others. In the last, k = 100 needs K = 128, while
    // the work tensor has a depth of 64.
    const struct {
        const char *what;
        std::uint32_t d_in, depth;
        int k;
    } cases[] = {
        {"k of 32", 256, 256, 32},
        {"a piece longer than the work depth", 300, 256, 64},
        {"a work depth below K", 64, 64, 100},
    };
    for (const auto &c : cases) {
        support::LogCapture log(0);
        OpTester t("topk_bitonic_mk@fe*2.fH.t");
        t.param(TensorArg("fe", {1, 1, 1, c.d_in}).data(Halves(v.begin(), v.begin() + c.d_in)))
            .param(TensorArg("fH", {1, 1, 1, c.d_in}).quant(1.0f, 0).data(Halves(c.d_in, 1)))
            .param(param_k(c.k));
        t.output(TensorArg("fe", {6, 1, 1, c.depth}).data(Halves(6 * c.depth, 0)));
        EXPECT_TRUE(t.expect_status(kFailedExecution).compare_on_failure().run()) << c.what;
        EXPECT_FALSE(log.lines().empty()) << c.what;
    }
    {
        // Input work tensors whose planes are shorter than K.
        OpTester t("bitonic_topk_2k_to_k@fe*3.t");
        // Reading 64 entries from a plane of 32 would run into the next plane. The output's planes
        // of 256 are large enough, so the inputs alone cause the refusal.
        t.param(TensorArg("fe", {6, 1, 1, 32}).data(Halves(6 * 32, 1)))
            .param(TensorArg("fe", {6, 1, 1, 32}).data(Halves(6 * 32, 1)))
            .param(param_k(64));
        t.output(TensorArg("fe", {6, 1, 1, 256}).data(zero6));
        EXPECT_TRUE(t.expect_status(kFailedExecution).compare_on_failure().run()) << "planes of 32 for K = 64";
    }
}

} // namespace
