// The large-k pieces restored by their type signatures: the bucket top-k and the four-way merge against the
// family's contract (the merge of the four chunks' top lists equals the top-k of the whole row), the rows the
// contract pins, the index post-processing, duplicate cut and indirection; and the operands they refuse
// (bucket k past the row returns, short lists, too few candidates, positions outside the table).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ops/topk/topk_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Bytes = std::vector<std::uint8_t>;
using Ints = std::vector<std::int32_t>;
constexpr int kFailedExecution = -1;

// Lays a list out as one row whose depth is the length of the list, so a test sets an operand's
// size simply by the number of entries it passes.
TensorArg ints(const char *code, const Ints &v) {
    return TensorArg(code, {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}
// Scale 1 and offset 0 make a code equal to its real value, so expected results can be written as
// plain codes.
TensorArg codes(const char *code, const Bytes &v) {
    return TensorArg(code, {1, 1, 1, static_cast<std::uint32_t>(v.size())}).quant(1.0f, 0).data(v);
}

// A row with its k and direction; `values` and `indices` are the expected outputs and must have k
// entries each, as their lengths size the output tensors.
struct BucketCase {
    Bytes row;
    int k;
    bool largest;
    Bytes values;
    Ints indices;
};

OpTester bucket(const BucketCase &c) {
    OpTester t(c.largest ? "TopK.bucket@fB.fi*2.fB.fi" : "TopK_smallest.bucket@fB.fi*2.fB.fi");
    t.param(codes("fB", c.row)).param(ints("fi", {c.k}));
    t.output(codes("fB", c.values)).output(ints("fi", c.indices));
    // The scratch has k slots for each of the 256 codes, as a single code may supply all k
    // results.
    t.output(TensorArg("fi", {1, 1, 1, 256 * static_cast<std::uint32_t>(c.k)}));
    return t;
}

TEST(TopkLarge, BucketTopK) {
    // In {3, 1, 3, 2} code 3 occurs at 0 and 2 and is read back latest first, giving 2, 0, then
    // code 2 at 3. In the row of five 7s with k = 3, the positions kept are 4, 3, 2, so a full
    // bucket has to give up its oldest entries. Fill entries come last here, unlike in the heap
    // forms.
    const BucketCase pinned[] = {
        {{3, 1, 3, 2}, 3, true, {3, 3, 2}, {2, 0, 3}},
        {{3, 1, 3, 2}, 3, false, {1, 2, 3}, {1, 3, 2}},
        {{7, 7, 7, 7, 7, 1}, 3, true, {7, 7, 7}, {4, 3, 2}},
        // k past the row: the walk stops once the buckets are empty, the rest the empty entry.
        {{3, 1, 3, 2}, 6, true, {3, 3, 2, 1, 0, 0}, {2, 0, 3, 1, 0, 0}},
        {{3, 1}, 4, false, {1, 3, 255, 255}, {1, 0, 0, 0}},
    };
    for (const auto &c : pinned)
        EXPECT_TRUE(bucket(c).run()) << "k " << c.k << (c.largest ? " largest" : " smallest");
    support::Rng rng(0x70C4, support::Rng::test_name_salt());
    for (const bool largest : {true, false})
        for (const std::uint32_t D : {1u, 37u, 600u})
            for (const std::uint32_t k : {1u, 16u, 100u}) {
                // The model serves the heap forms too, where the fill entries come first, while
                // the bucket form puts them last. Past the row the two disagree, so that case is
                // left to the pinned rows.
                if (k > D) continue;
                BucketCase c{Bytes(D), int(k), largest, {}, {}};
                // At most 21 codes occur, so in a row of 600 some code appears at least 29 times.
                // For k = 16 that is more than its bucket's 16 slots.
                for (auto &v : c.row)
                    v = static_cast<std::uint8_t>(rng.uniform<unsigned>(0, 20) * 12);
                topk_fx::model<std::uint8_t>(c.row, D, k, largest, 0, c.values, c.indices);
                EXPECT_TRUE(bucket(c).run()) << "D " << D << " k " << k;
            }
}

// `L` is the length of a chunk, and `v[q]` and `x[q]` are the ranked values and chunk-local
// indices of chunk q. The expected indices are positions in the whole row, that is q * L plus the
// local index.
OpTester merge(bool largest, std::int32_t L, const Bytes (&v)[4], const Ints (&x)[4], const Bytes &want_v,
               const Ints &want_x) {
    OpTester t(largest ? "TopK_merge@fB.fi*2.fB.fi.fB.fi.fB.fi.fB.fi"
                       : "TopK_merge_smallest@fB.fi*2.fB.fi.fB.fi.fB.fi.fB.fi");
    t.param(ints("fi", {L}));
    for (int q = 0; q < 4; ++q)
        t.param(codes("fB", v[q])).param(ints("fi", x[q]));
    t.output(codes("fB", want_v)).output(ints("fi", want_x));
    return t;
}

// The top-n lists of four chunks of a row merge into the top-n of the whole row.
TEST(TopkLarge, MergeOfFourChunks) {
    support::Rng rng(0x70C5, support::Rng::test_name_salt());
    for (const bool largest : {true, false})
        for (const std::uint32_t L : {20u, 300u})
            for (const std::uint32_t n : {1u, 7u, 20u}) {
                // With L = 20 and n = 20 the lists cover their chunks completely. At most ten
                // codes occur, so equal values fall into different chunks, where the later chunk's
                // entry has to come first.
                Bytes row(4 * L);
                for (auto &c : row)
                    c = static_cast<std::uint8_t>(rng.uniform<unsigned>(0, 9) * 25);
                Bytes v[4], want_v;
                Ints x[4], want_x;
                for (int q = 0; q < 4; ++q)
                    topk_fx::model<std::uint8_t>(Bytes(row.begin() + q * L, row.begin() + (q + 1) * L), L, n, largest,
                                                 0, v[q], x[q]);
                // The model on the undivided row gives the expectation, so the merge must apply
                // both the chunk offsets and the tie order to match it.
                topk_fx::model<std::uint8_t>(row, 4 * L, n, largest, 0, want_v, want_x);
                EXPECT_TRUE(merge(largest, std::int32_t(L), v, x, want_v, want_x).run()) << "L " << L << " n " << n;
            }
    {
        const Bytes v[4] = {{5, 4}, {6, 1}, {7, 0}, {2, 1}};
        const Ints x[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
        // The 7 is in list 2 at local index 5, thus 2 * 100 + 5 = 205; the 6 is in list 1 at 3,
        // thus 103.
        EXPECT_TRUE(merge(true, 100, v, x, {7, 6}, {205, 103}).run()) << "C's first entry";
    }
    {
        const Bytes v[4] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
        const Ints x[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {12, 11, 10}};
        for (const bool largest : {true, false})
            EXPECT_TRUE(merge(largest, 50, v, x, {9, 9, 9}, {162, 161, 160}).run()) << "all equal";
    }
    {
        // List B shorter than list A: refused, not read past.
        const Bytes v[4] = {{5, 4, 3}, {6}, {7, 0, 0}, {2, 1, 0}};
        const Ints x[4] = {{1, 2, 3}, {3}, {5, 6, 7}, {7, 8, 9}};
        // The three output entries set the count to merge, and list B supplies only one. The
        // expected zeros stand for outputs left as they were.
        auto t = merge(true, 100, v, x, {0, 0, 0}, {0, 0, 0});
        EXPECT_TRUE(t.expect_status(kFailedExecution).compare_on_failure().run()) << "short list B";
    }
}

TEST(TopkLarge, PostprocessReplacesTrailingZeros) {
    // The zeros at the end of `values` have their indices replaced by candidates, read backwards
    // from the last place where a candidate differs from the one before it. In the first row {1,
    // 4, 6, 6, 6} last changes at 2, so the two trailing zeros get 6 and then 4. A zero followed
    // by a nonzero value is kept. {1, 4, 4, 4} changes at 1 and offers two candidates for three
    // zeros, so it is refused.
    const struct {
        const char *what;
        Bytes values;
        Ints indices, candidates, want;
        int status;
    } cases[] = {
        {"last change at 2", {9, 5, 0, 0}, {11, 3, 8, 2}, {1, 4, 6, 6, 6}, {11, 3, 6, 4}, 0},
        {"no zero at the end", {9, 5, 0, 1}, {11, 3, 8, 2}, {1, 4, 6, 6, 6}, {11, 3, 8, 2}, 0},
        {"all zero", {0, 0}, {4, 5}, {2, 3, 7}, {7, 3}, 0},
        // Fewer candidates before the last change than zero entries, and no change at all.
        {"too few candidates", {9, 0, 0, 0}, {11, 3, 8, 2}, {1, 4, 4, 4}, {0, 0, 0, 0}, kFailedExecution},
        {"just enough candidates", {9, 0, 0, 0}, {11, 3, 8, 2}, {1, 4, 6, 6}, {11, 6, 4, 1}, 0},
        {"equal candidates", {9, 0}, {11, 3}, {6, 6, 6}, {0, 0}, kFailedExecution},
    };
    for (const auto &c : cases)
        for (const std::string &sig : fx::registered_variants("TopK_postprocess")) {
            const auto code = *fx::signature_codes(sig);
            OpTester t(sig);
            // The candidates are the first input, ahead of the values and indices, unlike the
            // order of the fields above.
            t.param(ints(code[1].c_str(), c.candidates))
                .param(codes(code[2].c_str(), c.values))
                .param(ints(code[3].c_str(), c.indices));
            t.output(ints(code[0].c_str(), c.want)).expect_status(c.status).compare_on_failure();
            EXPECT_TRUE(t.run()) << sig << ": " << c.what;
        }
}

TEST(TopkLarge, DuplicateCutAndIndirection) {
    // The run of equal entries at the end of a row is cut to its first entry: 4, 9, 9, 9 becomes
    // 4, 9, 0, 0. A run that spans the whole row becomes all zeros, a row of one entry included.
    // Equal entries earlier in the row stay, as in 1, 1, 3, 2.
    const struct {
        std::vector<std::uint32_t> in_dims, out_dims;
        Ints in, want;
    } cut[] = {
        {{1, 1, 1, 2}, {1, 1, 1, 2}, {5, 5}, {0, 0}},
        {{1, 1, 1, 2}, {1, 1, 1, 2}, {1, 2}, {1, 2}},
        {{1, 1, 1, 1}, {1, 1, 1, 1}, {7}, {0}},
        {{1, 1, 2, 4}, {1, 1, 2, 4}, {4, 9, 9, 9, 1, 1, 3, 2}, {4, 9, 0, 0, 1, 1, 3, 2}},
        // Neighbours compared as floats: 16777217 and 16777216 are the same float.
        {{1, 1, 1, 3}, {1, 1, 1, 3}, {3, 16777216, 16777217}, {3, 16777216, 0}},
        // Output rows wider than the input's: each tensor's rows at its own extents, the rest untouched.
        {{1, 1, 2, 3}, {1, 1, 2, 4}, {1, 2, 2, 3, 3, 3}, {1, 2, 0, 0, 0, 0, 0, 0}},
        {{1, 2, 1, 3}, {1, 2, 1, 4}, {1, 2, 3, 4, 4, 5}, {1, 2, 3, 0, 4, 4, 5, 0}},
    };
    for (const auto &c : cut)
        for (const std::string &sig : fx::registered_variants("TopK_preprocess_duplicate")) {
            const auto code = *fx::signature_codes(sig);
            OpTester t(sig);
            t.param(TensorArg(code[1], c.in_dims).data(c.in)).output(TensorArg(code[0], c.out_dims).data(c.want));
            EXPECT_TRUE(t.run()) << sig << " " << c.in.size();
        }
    {
        OpTester t("TopK_preprocess_duplicate@fi*2");
        // The input rows of 3 do not fit the output rows of 2, so nothing may be written.
        t.param(TensorArg("fi", {1, 1, 2, 3}).data(Ints{1, 2, 3, 4, 5, 6}));
        t.output(TensorArg("fi", {1, 1, 2, 2}).data(Ints(4, 0))).expect_status(kFailedExecution).compare_on_failure();
        EXPECT_TRUE(t.run()) << "output rows narrower than the input's";
    }
    for (const std::string &sig : fx::registered_variants("TopK_indices_indirection")) {
        const auto code = *fx::signature_codes(sig);
        const char *c = code[0].c_str();
        {
            OpTester t(sig);
            // Each position picks an entry of the table: 2 picks 30 and 0 picks 10.
            t.param(ints(c, {2, 0})).param(ints(c, {10, 20, 30})).output(ints(c, {30, 10}));
            EXPECT_TRUE(t.run()) << sig;
        }
        // One position just past the table of three and one below it. The position before it is
        // valid, but the expected output is still {0, 0}, so the positions have to be checked
        // before the first entry is written.
        for (const std::int32_t bad : {3, -1}) {
            support::LogCapture log(0);
            OpTester t(sig);
            t.param(ints(c, {2, bad})).param(ints(c, {10, 20, 30})).output(ints(c, {0, 0}));
            t.expect_status(kFailedExecution).compare_on_failure();
            EXPECT_TRUE(t.run()) << sig << " position " << bad;
            EXPECT_FALSE(log.lines().empty());
        }
    }
}

TEST(TopkLarge, BucketOperandsTooSmallAreRefused) {
    BucketCase c{{3, 1, 3, 2}, 3, true, {0, 0, 0}, {0, 0, 0}};
    // Built by hand because bucket() always gives the scratch its full size. For k = 3 that is 256
    // * 3 = 768 slots, so 767 is one short.
    OpTester t("TopK.bucket@fB.fi*2.fB.fi");
    t.param(codes("fB", c.row)).param(ints("fi", {c.k}));
    t.output(codes("fB", c.values)).output(ints("fi", c.indices)).output(TensorArg("fi", {1, 1, 1, 767}));
    EXPECT_TRUE(t.expect_status(kFailedExecution).compare_on_failure().run()) << "scratch of 767 slots for k = 3";
}

} // namespace
