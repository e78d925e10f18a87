// IndiceConv: the sparse convolution from index pairs, against sums of products over the pair lists in
// double precision.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// The pairs one filter offset joins. Their order matters, because a count selects the first n of
// them: moving a pair can move it into or out of the sum. Pairs that name the same output row add
// up there.
struct PairList {
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs; // (input row, output row)
};

// One case's operands together with the reference result for them. features holds nin rows of cin
// values; filter holds k blocks of cin x cout with the output channel running fastest. Pair lists
// stay separate here and are flattened in pair_table(), so a test can still alter a single pair
// beforehand.
struct Conv {
    unsigned nin = 0, cin = 0, cout = 0, k = 0, l = 0;
    std::vector<float> features, filter;
    std::vector<PairList> offsets; // k lists of at most l pairs
    std::vector<std::int32_t> counts;
    std::int32_t nout = 0, submanifold = 0;

    TensorArg pair_table() const {
        // -7 is no valid row of either matrix, so a slot read past the end of a list cannot pass
        // for a pair.
        std::vector<std::int32_t> v(2 * std::size_t(k) * l, -7); // unused slots hold junk
        for (unsigned o = 0; o < offsets.size(); ++o)
            for (unsigned j = 0; j < offsets[o].pairs.size(); ++j) {
                // Input rows of all lists come first, then the output rows. With k = 3 and l = 4,
                // pair 1 of offset 2 puts its input row at 1 + 4 * 2 = 9 and its output row at 1 +
                // 4 * (3 + 2) = 21. A list longer than l would run into the next one.
                v[j + l * o] = offsets[o].pairs[j].first;
                v[j + l * (k + o)] = offsets[o].pairs[j].second;
            }
        return TensorArg("fi", {1, 2, k, l}).data(v);
    }
    // Each pass of the rule: offset o over its first n pairs.
    std::vector<float> expected() const {
        // Sums stay in double and are narrowed to float once, at the end. nout must not be
        // negative here, as the cast would turn it into a huge size; the refusal test, which tries
        // -1, does not call expected().
        std::vector<double> out(std::size_t(nout) * cout, 0.0);
        const auto pass = [&](unsigned o, unsigned n) {
            // Nothing is bounds-checked: n must stay within the list and both rows within their
            // matrices. With cin = 3 and cout = 2, offset 2 takes input channel 1 to output
            // channel 0 through filter[(2 * 3 + 1) * 2 + 0], element 14.
            for (unsigned j = 0; j < n; ++j) {
                const auto [ii, oi] = offsets[o].pairs[j];
                for (unsigned oc = 0; oc < cout; ++oc)
                    for (unsigned c = 0; c < cin; ++c)
                        out[std::size_t(oi) * cout + oc] +=
                            double(features[ii * cin + c]) * filter[(std::size_t(o) * cin + c) * cout + oc];
            }
        };
        if (submanifold) {
            const unsigned centre = k / 2;
            // The centre runs over nin pairs whatever its own count says, so a submanifold case
            // must list nin pairs for it.
            pass(centre, nin);
            bool any = false;
            for (auto c : counts)
                any = any || c != 0;
            // With k = 1 there is no offset besides the centre, and with all counts 0 no other
            // offset has pairs to run; both leave the centre's result alone.
            if (k != 1 && any)
                for (unsigned o = 0; o < counts.size(); ++o) {
                    if (o == centre) continue;
                    // Offsets past the centre take the count of their mirror image: with k = 27,
                    // offset 14 reads counts[12] and offset 26 reads counts[0]. This needs one
                    // count per offset.
                    const int n = o < centre ? counts[o] : counts[k - 1 - o];
                    if (n > 0) pass(o, unsigned(n));
                }
        } else {
            for (unsigned o = 0; o < counts.size(); ++o)
                if (counts[o] > 0) pass(o, unsigned(counts[o]));
        }
        return std::vector<float>(out.begin(), out.end());
    }
    // Adds the six inputs in the operator's order and leaves the output to the caller, since one
    // test declares spare rows and the other expects a failure.
    OpTester tester() const {
        OpTester t("IndiceConv");
        t.input(TensorArg("ff", {1, 1, nin, cin}).data(features))
            .input(TensorArg("ff", {1, k, cin, cout}).data(filter))
            .input(pair_table())
            .input(TensorArg("fi", {1, 1, 1, std::uint32_t(counts.size())}).data(counts))
            .input(TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{nout}))
            .input(TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{submanifold}));
        return t;
    }
};

// Fills features first and the filter second from the shared generator, so adding or resizing a
// case changes the numbers of the cases after it. Pair lists start empty and counts at 0; the
// caller supplies pairs that fit the sizes.
Conv random_conv(std::mt19937 &rng, unsigned nin, unsigned cin, unsigned cout, unsigned k, unsigned l, int nout) {
    Conv c;
    c.nin = nin, c.cin = cin, c.cout = cout, c.k = k, c.l = l, c.nout = nout;
    std::uniform_real_distribution<float> u(-1, 1);
    for (unsigned i = 0; i < nin * cin; ++i)
        c.features.push_back(u(rng));
    for (unsigned i = 0; i < k * cin * cout; ++i)
        c.filter.push_back(u(rng));
    c.offsets.resize(k);
    c.counts.assign(k, 0);
    return c;
}

TEST(IndiceConv, AccumulatesEveryCountedPairIntoItsOutputRow) {
    std::mt19937 rng(11);
    struct Case {
        const char *what;
        Conv c;
    };
    std::vector<Case> cases;
    {
        // Ordinary: two pairs of offset 0 into output row 1 add up; offset 2 counts one of its two pairs.
        Conv c = random_conv(rng, 5, 3, 2, 3, 4, 4);
        c.offsets[0].pairs = {{0, 1}, {3, 1}, {2, 0}};
        // Only {4, 3} is counted. {1, 2} is the sole pair naming output row 2, so that row must
        // stay zero.
        c.offsets[2].pairs = {{4, 3}, {1, 2}};
        c.counts = {3, 0, 1};
        cases.push_back({"ordinary", c});
    }
    {
        Conv c = random_conv(rng, 4, 2, 3, 3, 4, 3);
        c.offsets[1].pairs = {{0, 0}, {1, 1}};
        cases.push_back({"ordinary, every count 0: all zero", c});
    }
    {
        // Submanifold K = 1: the centre pass alone, out(i) = features(i) × filter(0).
        Conv c = random_conv(rng, 4, 3, 2, 1, 4, 4);
        c.offsets[0].pairs = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
        // The count of 2 is below the four pairs listed, yet four rows are expected; obeying it
        // would leave rows 2 and 3 zero.
        c.counts = {2};
        c.submanifold = 1;
        cases.push_back({"submanifold K = 1", c});
    }
    {
        // Submanifold 3x3x3: the centre 13 over every point; offset 20 runs as many pairs as offset 6
        // counts (2, of its 3), offset 6 its own count, offset 20's own count ignored.
        Conv c = random_conv(rng, 6, 2, 2, 27, 6, 6);
        for (unsigned i = 0; i < 6; ++i)
            c.offsets[13].pairs.push_back({std::int32_t(i), std::int32_t(i)});
        c.offsets[6].pairs = {{1, 0}, {2, 5}};
        // {3, 3} lies past the borrowed count, so output row 3 receives the centre's contribution
        // alone.
        c.offsets[20].pairs = {{0, 1}, {5, 2}, {3, 3}};
        c.counts.assign(27, 0);
        c.counts[6] = 2;
        c.counts[20] = 1;
        c.submanifold = 1;
        cases.push_back({"submanifold 3x3x3", c});
    }
    {
        Conv c = random_conv(rng, 3, 2, 2, 3, 2, 0);
        c.counts = {0, 0, 0};
        cases.push_back({"no output points", c});
    }
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        const Conv &c = cs.c;
        // More rows than any case produces (at most 6). The tensor is declared with 8 rows, while
        // the expected data and the second shape cover nout rows, down to none in the last case.
        const unsigned max_rows = 8;
        EXPECT_TRUE(c.tester()
                        .output(TensorArg("ff", {1, 1, max_rows, c.cout}).data(c.expected()),
                                {1, 1, std::uint32_t(c.nout), c.cout})
                        .tolerance(1e-5)
                        .dynamic_shapes()
                        .run());
    }
}

// Pair tables the tensors cannot take are refused whole with a line and 255: the output is untouched.
TEST(IndiceConv, RefusesPairsOutsideTheirRowsAndCountsPastTheirLists) {
    std::mt19937 rng(12);
    struct Case {
        const char *what;
        std::function<void(Conv &)> spoil;
        const char *line;
    };
    // Most values sit just past a limit of the base case: input row 5 of 5, output row 4 of 4,
    // count 5 for lists of 4, and 9 output points for 8 rows.
    const Case cases[] = {
        {"an input row past the points", [](Conv &c) { c.offsets[0].pairs[1].first = 5; }, ":70::ERROR:"},
        {"a negative output row", [](Conv &c) { c.offsets[0].pairs[0].second = -1; }, ":70::ERROR:"},
        {"an output row past the output count", [](Conv &c) { c.offsets[0].pairs[0].second = 4; }, ":70::ERROR:"},
        {"a count past the list", [](Conv &c) { c.counts[0] = 5; }, ":61::ERROR:"},
        {"more output points than the output holds", [](Conv &c) { c.nout = 9; }, ":52::ERROR:"},
        {"a negative output count", [](Conv &c) { c.nout = -1; }, ":48::ERROR:"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        Conv c = random_conv(rng, 5, 2, 2, 3, 4, 4);
        c.offsets[0].pairs = {{0, 1}, {3, 1}};
        c.counts = {2, 0, 0};
        // The spoiler runs last because it edits pairs and counts that must already exist, and it
        // changes one thing in an otherwise valid case.
        cs.spoil(c);
        support::LogCapture log;
        EXPECT_TRUE(c.tester()
                        .output(TensorArg("ff", {1, 1, 8, 2}).data(std::vector<float>(16, 0.0f)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run());
        EXPECT_TRUE(log.mentions(cs.line)) << log.all();
    }
}

} // namespace
