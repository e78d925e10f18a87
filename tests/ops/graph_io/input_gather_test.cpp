// The graph input gathers: table rows chosen by caller indices, copied by DMA into a TCM tensor.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// Builds the operand that names the tensor to read: dimension 2 is the kind and dimension 3 the
// index. Kind 0 picks a graph input here and kind 1 persistent state, so selector(0, 1) means the
// second graph input.
TensorArg selector(std::uint32_t kind, std::uint32_t k) {
    return TensorArg("s4", {0, 0, kind, k});
}
TensorArg s4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return TensorArg("s4", {a, b, c, d});
}

// Table row i holds codes derived from i, so that each gathered row names its source.
TensorArg table(const std::string &code, std::uint32_t rows, std::uint32_t len) {
    // Rows lie along dimension 2, with dimensions 0 and 1 fixed at 1. rows_of relies on that
    // layout when it divides the storage by dims()[2].
    TensorArg t(code, {1, 1, rows, len});
    const unsigned es = t.facts().element_bytes;
    std::vector<std::uint8_t> b(t.storage_bytes());
    // Byte i is its row times 16 plus i % 13. The second term stays below 16, so two rows never
    // hold the same byte in the same column, and a wrongly chosen row shows in every byte. With
    // 64-byte rows, row 4 begins with 4 * 16 + 256 % 13 = 73. Ten rows reach at most 9 * 16 + 12 =
    // 156, so the cast does not wrap.
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>((i / (len * es)) * 16 + i % 13);
    return t.bytes(std::move(b));
}

// Builds the expected output of a gather by joining the raw bytes of the listed rows in list
// order; a row listed twice is copied twice, and an empty list gives no bytes. The row numbers are
// not checked, so each must lie in 0..dims()[2] - 1. The padding marker -1 of the triple pattern
// has to be handled by the caller.
std::vector<std::uint8_t> rows_of(const TensorArg &t, const std::vector<int> &which) {
    const std::size_t row = t.storage_bytes() / t.dims()[2];
    std::vector<std::uint8_t> v;
    for (int r : which)
        v.insert(v.end(), t.raw().begin() + static_cast<long>(r * row),
                 t.raw().begin() + static_cast<long>((r + 1) * row));
    return v;
}

// Gives the same index values as a float tensor for the ".fp" operators or as a 32-bit integer
// tensor for the others, so that one list of values can drive both.
TensorArg indices(bool fp, std::vector<std::uint32_t> dims, const std::vector<float> &values) {
    TensorArg t(fp ? "ff" : "fi", std::move(dims));
    if (fp) return t.data<float>(values);
    std::vector<std::int32_t> iv;
    // The cast drops any fraction, so integer callers pass whole numbers; truncation by the
    // operator itself is tested with float tensors.
    for (float f : values)
        iv.push_back(static_cast<std::int32_t>(f));
    return t.data<std::int32_t>(iv);
}

// One operator name with the type codes of its output and table; fp says whether it takes its
// indices as floats.
struct SingleForm {
    const char *name;
    std::string out, tab;
    bool fp;
};
// The table and output of an entry share an element type, since a gather copies bytes without
// requantizing. The "_dyn" entry is run without dynamic_shapes(), which covers that form over an
// output of fixed shape.
const SingleForm kSingleForms[] = {
    {"InputGather2DDMAQuant", "FB", "fB", false},      {"*InputGather2DDMAQuant", "FB", "fB", false},
    {"InputGather2DDMAQuant.fp", "FB", "fB", true},    {"*InputGather2DDMAQuant.fp", "FB", "fB", true},
    {"InputGather2DDMAQuant", "FH", "fH", false},      {"*InputGather2DDMAQuant", "FH", "fH", false},
    {"InputGather2DDMAQuant.fp", "FH", "fH", true},    {"*InputGather2DDMAQuant.fp", "FH", "fH", true},
    {"*InputGather2DDMAQuant_dyn", "FH", "fH", false},
};

// Effective shape (1, 2, 5, 1) from start (0, 0, 1, 0) into (1, 2, 3, 64): index positions 1, 2, 3 and 6, 7, 8.
TEST(InputGather, WindowOfIndicesSelectsRows) {
    for (const SingleForm &f : kSingleForms) {
        const TensorArg tab = table(f.tab, 10, 64);
        TensorArg out(f.out, {1, 2, 3, 64});
        // The index rows are {8, 4, 9, 0, 1} and {5, 7, 7, 2, 3}. Starting at column 1 and taking
        // the output's three columns gives 4, 9, 0 and 7, 7, 2. The effective shape is five wide,
        // so the second row starts at position 5 and not at 3. The repeated 7 must fill two output
        // rows.
        out.bytes(rows_of(tab, {4, 9, 0, 7, 7, 2}));
        EXPECT_TRUE(OpTester(f.name)
                        .graph_input(indices(f.fp, {1, 1, 2, 5}, {8, 4, 9, 0, 1, 5, 7, 7, 2, 3}))
                        .param(tab)
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(1, 2, 5, 1))
                        .param(s4(0, 0, 1, 0))
                        .param(s4(0, 0, 0, 0))
                        .output(out)
                        .run())
            << f.name << " " << f.out;
    }
}

// In a graph with dynamic shapes the dynamic form gives its output the bound indices' count (state 1 below
// the output's max) and gathers that many rows; an empty index input leaves an empty output and gathers
// nothing.
TEST(InputGather, DynamicFormTakesTheBoundIndexCount) {
    // bound is the shape the index input has at execution, below its declared (1, 1, 1, 8); want
    // is the shape the output must then report, and rows are the table rows it must hold.
    struct Case {
        const char *what;
        std::vector<std::uint32_t> bound, want;
        std::vector<int> rows;
    };
    // The index count in the last bound dimension becomes the output's dimension 2, while a zero
    // in dimension 1 carries over to dimension 1. The last case therefore still reports 8 in
    // dimension 2, yet has no elements.
    const Case cases[] = {
        {"five of eight indices", {1, 1, 1, 5}, {1, 1, 5, 16}, {4, 9, 0, 7, 7}},
        {"all eight", {1, 1, 1, 8}, {1, 1, 8, 16}, {4, 9, 0, 7, 7, 2, 1, 3}},
        {"no index row", {1, 0, 1, 8}, {1, 0, 8, 16}, {}},
    };
    const TensorArg tab = table("fH", 10, 16);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TensorArg out("FH", {1, 1, 8, 16});
        std::vector<std::uint8_t> want = rows_of(tab, c.rows);
        // The output keeps the storage of its max shape, so the expected bytes are filled up with
        // zeros. Five rows of 16 two-byte elements are 160 bytes out of 256; with no index row all
        // 256 are zero.
        want.resize(out.storage_bytes(), 0);
        out.bytes(want);
        EXPECT_TRUE(OpTester("*InputGather2DDMAQuant_dyn")
                        .dynamic_shapes()
                        .graph_input(indices(false, {1, 1, 1, 8}, {4, 9, 0, 7, 7, 2, 1, 3}), c.bound)
                        .param(tab)
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(1, 1, 8, 1))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .output(out, c.want)
                        .run());
    }
}

// Float indices are truncated toward zero.
TEST(InputGather, FloatIndicesTruncate) {
    const TensorArg tab = table("fB", 4, 16);
    TensorArg out("FB", {1, 1, 3, 16});
    // Rounding to nearest would turn 2.9 into 3 and 3.99 into 4, which is past the four-row table,
    // and rounding down would turn -0.5 into -1. Only truncation gives 2, 0, 3 with no range
    // error.
    out.bytes(rows_of(tab, {2, 0, 3}));
    EXPECT_TRUE(OpTester("InputGather2DDMAQuant.fp")
                    .graph_input(TensorArg("ff", {1, 1, 1, 3}).data<float>({2.9f, -0.5f, 3.99f}))
                    .param(tab)
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(1, 1, 3, 1))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(out)
                    .run());
}

TEST(InputGather, Failures) {
    // sel, eff and start are the selector, the effective shape and the window start. An empty line
    // means that only the status is checked.
    struct Case {
        const char *what;
        std::vector<float> idx;
        std::vector<std::uint32_t> sel, eff, start;
        int status;
        std::string line;
    };
    // The table has rows 0..3, so -1 and 4 are the nearest bad indices on each side and answer 10.
    // A selector that finds no tensor answers 98, and a window that does not fit the two bound
    // indices answers 7: start 1 with two columns needs position 2, and two rows of two need four
    // indices. In the last case the start row times the width is (2^32 - 1)^2, which at four bytes
    // an index passes 64 bits; it must be refused and not wrap into range. The logged name has no
    // ".fp".
    const Case cases[] = {
        {"index -1",
         {0, -1.0f},
         {0, 0, 0, 0},
         {1, 1, 2, 1},
         {0, 0, 0, 0},
         10,
         "input_dma_gather:104::ERROR:bad input in InputGather2DDMAQuant; weight sel = -1; range is 0..3\n"},
        {"index = rows",
         {4, 0},
         {0, 0, 0, 0},
         {1, 1, 2, 1},
         {0, 0, 0, 0},
         10,
         "input_dma_gather:104::ERROR:bad input in InputGather2DDMAQuant; weight sel = 4; range is 0..3\n"},
        {"no such input",
         {0, 0},
         {0, 0, 0, 1},
         {1, 1, 2, 1},
         {0, 0, 0, 0},
         98,
         "input_dma_gather:58::ERROR:input select failed in InputGather2DDMAQuant\n"},
        {"no persistent state",
         {0, 0},
         {0, 0, 1, 0},
         {1, 1, 2, 1},
         {0, 0, 0, 0},
         98,
         "input_dma_gather:58::ERROR:input select failed in InputGather2DDMAQuant\n"},
        {"window past the indices", {0, 0}, {0, 0, 0, 0}, {1, 1, 2, 1}, {0, 0, 1, 0}, 7, ""},
        {"rows past the indices", {0, 0}, {0, 0, 0, 0}, {1, 2, 2, 1}, {0, 0, 0, 0}, 7, ""},
        {"window beyond 64 bits", {0, 0}, {0, 0, 0, 0}, {1, 2, 0xFFFFFFFF, 1}, {0, 0xFFFFFFFF, 0, 0}, 7, ""},
    };
    for (const Case &c : cases) {
        // The capture is made anew for each case because the two failed selections log the same
        // text; with a shared one, the second could pass on the first one's line.
        support::LogCapture log;
        EXPECT_TRUE(OpTester("InputGather2DDMAQuant.fp")
                        .graph_input(TensorArg("ff", {1, 1, 1, 2}).data<float>(c.idx))
                        .param(table("fB", 4, 8))
                        .param(TensorArg("s4", c.sel))
                        .param(s4(0, 0, 0, 0))
                        .param(TensorArg("s4", c.eff))
                        .param(TensorArg("s4", c.start))
                        .param(s4(0, 0, 0, 0))
                        .output(TensorArg("FB", {1, 2, 2, 8}))
                        .expect_status(c.status)
                        .run())
            << c.what;
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << c.what << "\n" << log.all();
        }
    }
}

// The effective shape has zero index rows although the output has room for one. The indices are 99
// in a four-row table, so success shows that they never reach the range check.
TEST(InputGather, NoRowsQueuesNothing) {
    EXPECT_TRUE(OpTester("InputGather2DDMAQuant")
                    .graph_input(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({99, 99}))
                    .param(table("fB", 4, 8))
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(1, 0, 2, 1))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(TensorArg("FB", {1, 1, 2, 8}))
                    .run());
}

// Under dynamic inputs the index input's declared last dimension must equal the effective one.
TEST(InputGather, DynamicIndexShapeMismatch) {
    // The two columns wanted from start 0 would fit the three indices, so the 7 comes from
    // comparing the dimensions, 3 against 2, and not from the window check.
    EXPECT_TRUE(OpTester("InputGather2DDMAQuant")
                    .option("dynamic_graph_input", "1")
                    .graph_input(TensorArg("fi", {1, 1, 1, 3}).data<std::int32_t>({0, 1, 2}))
                    .param(table("fB", 4, 8))
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(1, 1, 2, 1))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(TensorArg("FB", {1, 1, 2, 8}))
                    .expect_status(7)
                    .run());
}

// The table as a graph input too.
TEST(InputGather, DoubleForm) {
    // The first selector takes the place of the table operand and names graph input 1; the second
    // names the indices at input 0. Swapping the two graph_input calls without swapping the
    // selectors would gather from the wrong tensor.
    for (const char *name : {"*InputGather2DDMAQuant", "*InputGather2DDMAQuant.fp"})
        for (const char *code : {"B", "b"}) {
            const TensorArg tab = table(std::string("f") + code, 5, 32);
            TensorArg out(std::string("F") + code, {1, 1, 3, 32});
            out.bytes(rows_of(tab, {3, 1, 4}));
            const bool fp = std::string(name).find(".fp") != std::string::npos;
            EXPECT_TRUE(OpTester(name)
                            .graph_input(indices(fp, {1, 1, 1, 3}, {3, 1, 4}))
                            .graph_input(tab)
                            .param(selector(0, 1))
                            .param(selector(0, 0))
                            .param(s4(0, 0, 0, 0))
                            .param(s4(1, 1, 3, 1))
                            .param(s4(0, 0, 0, 0))
                            .param(s4(0, 0, 0, 0))
                            .output(out)
                            .run())
                << name << " " << code;
        }
    // The signature with six s4 operands names the form whose table is selected too. Its table
    // selector asks for input 4 when one input is bound, so the failed lookup answers 98.
    EXPECT_TRUE(OpTester("*InputGather2DDMAQuant@FB.s4*6.")
                    .graph_input(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                    .param(selector(0, 4))
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(1, 1, 1, 1))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(TensorArg("FB", {1, 1, 1, 8}))
                    .expect_status(98)
                    .run());
}

// The worker stages the index window in its buffer, then copies and waits.
TEST(InputGather, WorkerForm) {
    const TensorArg tab = table("fB", 10, 64);
    TensorArg out("FB", {1, 2, 3, 64});
    out.bytes(rows_of(tab, {4, 9, 0, 7, 7, 2}));
    // The buffer is a second output and is compared as well. It must hold the six selected indices
    // packed row after row, without the skipped columns: positions 1..3 and 6..8 of the ten.
    TensorArg buf("Fi", {1, 1, 1, 6});
    buf.data<std::int32_t>({4, 9, 0, 7, 7, 2});
    EXPECT_TRUE(OpTester("*InputGather2DDMAQuantWorker")
                    .graph_input(TensorArg("fi", {1, 1, 2, 5}).data<std::int32_t>({8, 4, 9, 0, 1, 5, 7, 7, 2, 3}))
                    .param(tab)
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(1, 2, 5, 1))
                    .param(s4(0, 0, 1, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(out)
                    .output(buf)
                    .run());
    // The table has ten rows, so index 10 is the first one out of range. The valid index before it
    // does not keep the run from answering 10.
    EXPECT_TRUE(OpTester("*InputGather2DDMAQuantWorker")
                    .graph_input(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({1, 10}))
                    .param(tab)
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(1, 1, 2, 1))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(TensorArg("FB", {1, 1, 2, 64}))
                    .output(TensorArg("Fi", {1, 1, 1, 2}))
                    .expect_status(10)
                    .run());
}

// --- the three-token pattern ---

TEST(TriplePattern, NextCurrentPreviousRows) {
    struct Case {
        std::vector<float> idx;
        std::vector<int> rows; // -1: the padding row
    };
    // Token i yields the rows of tokens i + 1, i and i - 1, in that order, with padding where
    // there is no such token. For {5, 7}, token 0 gives 7, 5, padding and token 1 gives padding,
    // 7, 5. The last case also shows truncation: 2.7, 0.2 and 9.9 select rows 2, 0 and 9.
    const Case cases[] = {
        {{5, 7}, {7, 5, -1, -1, 7, 5}},
        {{1, 2, 3, 4}, {2, 1, -1, 3, 2, 1, 4, 3, 2, -1, 4, 3}},
        {{6}, {-1, 6, -1}}, // a single token: padding on both sides
        {{2.7f, 0.2f, 9.9f}, {0, 2, -1, 9, 0, 2, -1, 9, 0}},
    };
    for (const char *sig :
         {"tripleMobileBertPattern.tcm@FB.s4.fi.FB.s4.", "*tripleMobileBertPattern.tcm@FB.s4.fi.fB.s4."})
        for (const Case &c : cases) {
            // Tells whether the table operand is "FB" or "fB". The leading dot matters: the
            // output's code follows '@', so without the dot both signatures would match.
            const bool tcm = std::string(sig).find(".FB.s4.") != std::string::npos;
            const TensorArg tab = table(tcm ? "FB" : "fB", 10, 128);
            const auto n = static_cast<std::uint32_t>(c.idx.size());
            std::vector<std::uint8_t> want;
            for (int r : c.rows) {
                // The padding operand is 0x1F7 and a padding row is 128 bytes of 0xF7, so only the
                // low byte of the operand counts.
                if (r < 0)
                    want.insert(want.end(), 128, 0xF7);
                else {
                    const auto row = rows_of(tab, {r});
                    want.insert(want.end(), row.begin(), row.end());
                }
            }
            // Each of the n tokens contributes three rows, so the output has 3 * n of them.
            TensorArg out("FB", {1, 1, 3 * n, 128});
            out.bytes(want);
            EXPECT_TRUE(OpTester(sig)
                            .graph_input(TensorArg("ff", {1, 1, 1, n}).data<float>(c.idx))
                            .param(selector(0, 0))
                            .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0x1F7}))
                            .param(tab)
                            .param(s4(1, 1, n, 1))
                            .output(out)
                            .run())
                << sig << " n " << n;
        }
}

TEST(TriplePattern, Failures) {
    struct Case {
        std::vector<float> idx;
        std::uint32_t n;
        int status;
        std::string line;
    };
    // A bad index in the first two is reported with its partner as a pair, while the third index
    // of three is reported alone, so the two cases reach different log lines. Three tokens asked
    // of two indices answer 7, with no line checked.
    const Case cases[] = {
        {{10, 1},
         2,
         10,
         "input_dma_gather:284::ERROR:bad inputs in BadMobileBertPattern; index pair = 10,1; range is 0..9\n"},
        {{1, 2, -1},
         3,
         10,
         "input_dma_gather:240::ERROR:bad inputs in BadMobileBertPattern; index = -1; range is 0..9\n"},
        {{1, 2}, 3, 7, ""}, // a sequence longer than the index input
    };
    for (const Case &c : cases) {
        support::LogCapture log;
        EXPECT_TRUE(
            OpTester("tripleMobileBertPattern.tcm@FB.s4.fi.fB.s4.")
                .graph_input(TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(c.idx.size())}).data<float>(c.idx))
                .param(selector(0, 0))
                .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                .param(table("fB", 10, 128))
                .param(s4(1, 1, c.n, 1))
                .output(TensorArg("FB", {1, 1, 3 * c.n, 128}))
                .expect_status(c.status)
                .run())
            << c.line;
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << log.all();
        }
    }
    // The selector asks for input 3 when one is bound. This failure is logged under
    // tripleMobileBertPattern, unlike the range errors above, which use another name.
    support::LogCapture log;
    EXPECT_TRUE(OpTester("tripleMobileBertPattern.tcm@FB.s4.fi.fB.s4.")
                    .graph_input(TensorArg("ff", {1, 1, 1, 2}).data<float>({0, 0}))
                    .param(selector(0, 3))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                    .param(table("fB", 10, 128))
                    .param(s4(1, 1, 2, 1))
                    .output(TensorArg("FB", {1, 1, 6, 128}))
                    .expect_status(98)
                    .run());
    EXPECT_TRUE(log.contains("input_dma_gather:58::ERROR:input select failed in tripleMobileBertPattern\n"));
}

// Adds up the type signatures registered under the eight names, so a signature added to or dropped
// from one of them moves the total away from 18 and this number has to follow.
TEST(InputGatherRegistrations, AllPresent) {
    std::size_t n = 0;
    for (const char *name : {"InputGather2DDMAQuant", "*InputGather2DDMAQuant", "InputGather2DDMAQuant.fp",
                             "*InputGather2DDMAQuant.fp", "*InputGather2DDMAQuantWorker", "*InputGather2DDMAQuant_dyn",
                             "tripleMobileBertPattern.tcm", "*tripleMobileBertPattern.tcm"})
        n += fx::registered_variants(name).size();
    EXPECT_EQ(n, 18u);
}

} // namespace
