// Gather-nd in its rank-input, legacy and element-wise forms against slices worked out in element
// coordinates: set (b, h, w) selects the block of the input whose leading coordinates are its batch
// coordinates and its K components.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/gather_nd_writer.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::op::nd_indices;
using fx::op::nd_scalar;
using Dims = std::vector<std::uint32_t>;
using Rows = std::vector<std::vector<std::uint8_t>>;

// u8 codes 10 * row + column + 1 over (1, 1, rows, cols), so that every element names itself.
TensorArg table(const std::string &code, std::uint32_t rows, std::uint32_t cols) {
    std::vector<std::uint8_t> b;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c)
            b.push_back(static_cast<std::uint8_t>(10 * r + c + 1));
    return TensorArg(code, {1, 1, rows, cols}).bytes(b);
}

TensorArg rows_of(const std::string &code, const Dims &dims, const Rows &rows) {
    std::vector<std::uint8_t> b;
    for (const auto &r : rows)
        b.insert(b.end(), r.begin(), r.end());
    return TensorArg(code, dims).bytes(b);
}

TensorArg zeros(const std::string &code, const Dims &dims) {
    TensorArg t(code, dims);
    return t.bytes(std::vector<std::uint8_t>(t.storage_bytes(), 0));
}

// The case under every registered flat key of the names (the element-wise "t" keys differ in meaning).
::testing::AssertionResult run_flat_variants(const OpTester &base, std::initializer_list<const char *> names,
                                             unsigned *ran) {
    for (const char *name : names)
        for (const std::string &v : fx::registered_variants(name)) {
            if (v.find("@t") != std::string::npos) continue;
            OpTester t = base;
            if (!t.recode_for(v)) continue;
            t.op(v);
            const ::testing::AssertionResult r = t.run();
            if (!r) return ::testing::AssertionFailure() << v << ": " << r.message();
            ++*ran;
        }
    return ::testing::AssertionSuccess();
}

const std::string kLine260 = "gather_nd:260::ERROR:Index set at b: 0, h: 0, w: 0 access data out-of-bound of input! "
                             "Try to access [0, 0, 5, 0] with in_shape: [1, 1, 5, 3]\n";
const std::string kLine432 = "gather_nd:432::ERROR:invalid combination of indices and input rank! Exiting...\n";
const std::string kLine382 = "gather_nd:382::ERROR:invalid combination of indices and input rank! Exiting...\n";

// Input [5, 3]: rows 4 and 0; row 5 fails with the coordinates and shape named and nothing written.
TEST(GatherNd, RankInputFormCopiesRowsAndFailsOutsideTheInput) {
    const TensorArg in = table("fB", 5, 3);
    unsigned ran = 0;
    EXPECT_TRUE(run_flat_variants(OpTester("GatherNd@fB*2.fi*4")
                                      .param(in)
                                      .param(nd_indices(1, 1, 2, {{4}, {0}}))
                                      .param(nd_scalar(0))
                                      .param(nd_scalar(2))
                                      .param(nd_scalar(2))
                                      .output(rows_of("fB", {1, 1, 2, 3}, {{41, 42, 43}, {1, 2, 3}})),
                                  {"GatherNd", "GatherNd.tcm"}, &ran));
    EXPECT_EQ(ran, 2u) << "the u8 keys with Int32 indices";
    support::LogCapture log;
    EXPECT_TRUE(OpTester("GatherNd@fB*2.fi*4")
                    .param(in)
                    .param(nd_indices(1, 1, 2, {{5}, {0}}))
                    .param(nd_scalar(0))
                    .param(nd_scalar(2))
                    .param(nd_scalar(2))
                    .output(zeros("fB", {1, 1, 2, 3}))
                    .expect_status(10)
                    .compare_on_failure()
                    .run());
    EXPECT_TRUE(log.contains(kLine260)) << log.all();
}

// Offsets from exact products: a component whose 32-bit offset would wrap back inside the input (3 x
// 1431655766 = 2^32 + 2) and a negative one are outside it; -1 in the last dim of a later row stays inside
// (no wrap, no error) and reads the element before.
TEST(GatherNd, OffsetsAreExact) {
    const TensorArg in = table("fB", 5, 3);
    struct Case {
        const char *what;
        std::int32_t r;
        fx::op::IndexTuples sets;
        int status;
        Rows want;
    };
    const Case cases[] = {
        {"a row whose offset wraps 32 bits", 2, {{1431655766}}, 10, {{0, 0, 0}}},
        {"a negative row", 2, {{-1}}, 10, {{0, 0, 0}}},
        {"-1 in the last dim of row 2", 2, {{2, -1}}, 0, {{13}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t k = static_cast<std::uint32_t>(c.sets[0].size());
        EXPECT_TRUE(OpTester("GatherNd@fB*2.fi*4")
                        .param(in)
                        .param(nd_indices(1, 1, 1, c.sets))
                        .param(nd_scalar(0))
                        .param(nd_scalar(c.r))
                        .param(nd_scalar(k + 1))
                        .output(rows_of("fB", {1, 1, 1, k == 1 ? 3u : 1u}, c.want))
                        .expect_status(c.status)
                        .compare_on_failure()
                        .run());
    }
}

// Batch 1 over input [2, 4, 3] with indices [2, 1]: set w reads (w, index) of the input.
TEST(GatherNd, BatchCoordinatesComeFromTheSetPosition) {
    std::vector<std::uint8_t> b;
    for (unsigned i = 0; i < 24; ++i)
        b.push_back(static_cast<std::uint8_t>(i + 1));
    EXPECT_TRUE(OpTester("GatherNd@fB*2.fi*4")
                    .param(TensorArg("fB", {1, 2, 4, 3}).bytes(b))
                    .param(nd_indices(1, 1, 2, {{3}, {1}}))
                    .param(nd_scalar(1))
                    .param(nd_scalar(3))
                    .param(nd_scalar(2))
                    .output(rows_of("fB", {1, 1, 2, 3}, {{10, 11, 12}, {16, 17, 18}}))
                    .run());
}

// Raw codes: code 12 at scale 0.5 and offset 10 selects row 12 of 13 (not 1, its real value).
TEST(GatherNd, CodeIndicesAreRaw) {
    const TensorArg in = table("fB", 13, 2);
    EXPECT_TRUE(OpTester("GatherNd@fB*3.fi*3")
                    .param(in)
                    .param(fx::op::nd_index_codes(1, 1, 1, {{12}}, 0.5f, 10))
                    .param(nd_scalar(0))
                    .param(nd_scalar(2))
                    .param(nd_scalar(2))
                    .output(rows_of("fB", {1, 1, 1, 2}, {{121, 122}}))
                    .run());
}

// Scalars that would place coordinates outside the vector, and s outside 0..3, are refused with the
// invalid-combination text and nothing written; K = 0 with a valid s copies nothing.
TEST(GatherNd, ScalarsOutsideTheirRangesAreRefused) {
    const TensorArg in = table("fB", 5, 3);
    struct Case {
        const char *what;
        std::uint32_t k;
        std::int32_t batch, r, q;
        int status;
    };
    const Case cases[] = {
        {"s = 4", 0, 0, 4, 2, 2},     {"s negative", 3, 0, 2, 2, 2},      {"rank 5", 1, 0, 5, 2, 2},
        {"rank 0", 1, 0, 0, 2, 2},    {"indices rank 0", 1, 0, 2, 0, 2},  {"indices rank 5", 1, 0, 2, 5, 2},
        {"batch = q", 1, 2, 4, 2, 2}, {"batch negative", 1, -1, 2, 2, 2}, {"K = 0, s = 3", 0, 0, 3, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fx::op::IndexTuples sets(2, std::vector<std::int32_t>(c.k, 0));
        TensorArg idx = c.k == 0 ? TensorArg("fi", {1, 1, 2, 0}) : nd_indices(1, 1, 2, sets);
        support::LogCapture log;
        EXPECT_TRUE(OpTester("GatherNd@fB*2.fi*4")
                        .param(in)
                        .param(idx)
                        .param(nd_scalar(c.batch))
                        .param(nd_scalar(c.r))
                        .param(nd_scalar(c.q))
                        .output(zeros("fB", {1, 1, 2, 3}))
                        .expect_status(c.status)
                        .compare_on_failure()
                        .run());
        EXPECT_EQ(log.contains(kLine432), c.status == 2) << log.all();
    }
}

// The legacy form: a set outside the input gives a zero slice (warned only above priority 0) and later
// sets are still copied.
TEST(GatherNd, LegacyFormZeroFillsBadSets) {
    const TensorArg in = table("fB", 5, 3);
    const std::string warn = "gather_nd:203:WARNING:Index set at b: 0, h: 0, w: 0 access data out-of-bound of "
                             "input. gathering 0's for this bad index set !\n";
    for (const int level : {0, 2}) {
        SCOPED_TRACE(level);
        support::LogCapture log(level);
        unsigned ran = 0;
        EXPECT_TRUE(run_flat_variants(OpTester("GatherNd@fB*2.fi*2")
                                          .param(in)
                                          .param(nd_indices(1, 1, 2, {{5}, {3}}))
                                          .param(nd_scalar(0))
                                          .output(rows_of("fB", {1, 1, 2, 3}, {{0, 0, 0}, {31, 32, 33}})),
                                      {"GatherNd", "GatherNd.tcm"}, &ran));
        EXPECT_EQ(ran, 6u) << "the u8 keys with Int32 indices";
        EXPECT_EQ(log.contains(warn), level > 0) << log.all();
    }
    support::LogCapture log;
    EXPECT_TRUE(OpTester("GatherNd@fB*2.fi*2")
                    .param(in)
                    .param(nd_indices(1, 1, 2, {{1}, {2}}))
                    .param(nd_scalar(-1))
                    .output(zeros("fB", {1, 1, 2, 3}))
                    .expect_status(2)
                    .compare_on_failure()
                    .run());
    EXPECT_TRUE(log.contains(kLine382)) << log.all();
}

// The legacy leading offset: with K = 2 over input (2, 3, 4, 5) and a (1, 1, 3, 2) index tensor, the
// output's 60 elements match z = 0 (slices of 4 x 5 at (i0, i1)); a 15-element output matches z = 1
// (slices of 5 at (0, i0, i1)); the K = 2 row takes b, h from the set position only for u = 0.
TEST(GatherNd, LegacyLeadingOffsetFollowsTheOutputSize) {
    const Dims dims = {2, 3, 4, 5};
    std::vector<std::uint8_t> b(120);
    for (unsigned i = 0; i < 120; ++i)
        b[i] = static_cast<std::uint8_t>(i);
    const TensorArg in = TensorArg("fB", dims).bytes(b);
    const fx::op::IndexTuples sets = {{1, 2}, {0, 1}, {1, 0}};
    auto slice = [&](unsigned at, unsigned n) { return std::vector<std::uint8_t>(b.begin() + at, b.begin() + at + n); };
    // z = 0: slice (i0, i1, :, :) at (i0 * 3 + i1) * 20.
    EXPECT_TRUE(OpTester("GatherNd@fB*2.fi*2")
                    .param(in)
                    .param(nd_indices(1, 1, 3, sets))
                    .param(nd_scalar(0))
                    .output(rows_of("fB", {1, 3, 4, 5}, {slice(100, 20), slice(20, 20), slice(60, 20)}))
                    .run());
    // z = 1: slice (0, i0, i1, :) at (i0 * 4 + i1) * 5.
    EXPECT_TRUE(OpTester("GatherNd@fB*2.fi*2")
                    .param(in)
                    .param(nd_indices(1, 1, 3, sets))
                    .param(nd_scalar(0))
                    .output(rows_of("fB", {1, 1, 3, 5}, {slice(30, 5), slice(5, 5), slice(20, 5)}))
                    .run());
}

// The element-wise form reads real values and writes them through the output's quantization: an index
// code 3 at scale 2, offset 1 is index 4; input code 41 at scale 1 becomes 82 at output scale 0.5. K = 3
// over the rank-4 input leaves slices of its depth.
TEST(GatherNd, ElementWiseFormRequantizes) {
    TensorArg in = table("fB", 5, 3);
    in.quant(1.0f, 0);
    TensorArg want = rows_of("fB", {1, 1, 1, 3}, {{82, 84, 86}});
    want.quant(0.5f, 0);
    EXPECT_TRUE(OpTester("GatherNd@t*2.fB.fi")
                    .param(in)
                    .param(fx::op::nd_index_codes(1, 1, 1, {{1, 1, 3}}, 2.0f, 1))
                    .param(nd_scalar(0))
                    .output(want)
                    .run());
    EXPECT_TRUE(OpTester("GatherNd@t*2.fi*4")
                    .param(in)
                    .param(nd_indices(1, 1, 1, {{0, 0, 4}}))
                    .param(nd_scalar(0))
                    .param(nd_scalar(99))
                    .param(nd_scalar(99))
                    .output(want)
                    .run());
    // K + batch above the rank, and an index outside the input: 2, nothing written.
    for (const std::int32_t i : {5, -1}) {
        TensorArg out = zeros("fB", {1, 1, 1, 3});
        out.quant(0.5f, 0);
        EXPECT_TRUE(OpTester("GatherNd@t*2.fi*2")
                        .param(in)
                        .param(nd_indices(1, 1, 1, {{0, 0, i}}))
                        .param(nd_scalar(0))
                        .output(out)
                        .expect_status(2)
                        .compare_on_failure()
                        .run())
            << i;
    }
    TensorArg out = zeros("fB", {1, 1, 1, 3});
    EXPECT_TRUE(OpTester("GatherNd@t*2.fi*2")
                    .param(in)
                    .param(nd_indices(1, 1, 1, {{0, 0, 0, 0}}))
                    .param(nd_scalar(1))
                    .output(out)
                    .expect_status(2)
                    .compare_on_failure()
                    .run());
}

// Batch 1 with an index tensor (1, 1, N, K) whose first two dims are 1 over an input whose first two are
// not: the batch coordinate is the set's w.
TEST(GatherNd, ElementWiseBatchCoordinateFollowsLeadingUnits) {
    std::vector<std::uint8_t> b(2 * 3 * 4 * 2);
    for (unsigned i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i + 1);
    const TensorArg in = TensorArg("fB", {2, 3, 4, 2}).bytes(b);
    // s = 4 - 2: slices of (4, 2) at input (w, i); the output coordinates (h, w, t) of the set.
    EXPECT_TRUE(OpTester("GatherNd@t*2.fi*2")
                    .param(in)
                    .param(nd_indices(1, 1, 2, {{2}, {0}}))
                    .param(nd_scalar(1))
                    .output(rows_of("fB", {1, 2, 4, 2},
                                    {std::vector<std::uint8_t>(b.begin() + 16, b.begin() + 24),
                                     std::vector<std::uint8_t>(b.begin() + 24, b.begin() + 32)}))
                    .run());
}

// Rows (2 bytes each) of a (1, 1, 80, 2) u8 table selected by row index: 10 * i + 1 and 10 * i + 2 wrap in a
// byte, so rows are told apart by their first and second codes together.
std::vector<std::uint8_t> row_bytes(const std::vector<std::int32_t> &rows, std::uint32_t cols) {
    std::vector<std::uint8_t> b;
    for (const std::int32_t r : rows)
        for (std::uint32_t c = 0; c < cols; ++c)
            b.push_back(static_cast<std::uint8_t>(10 * r + c + 1));
    return b;
}

fx::op::IndexTuples single(const std::vector<std::int32_t> &v) {
    fx::op::IndexTuples t;
    for (const std::int32_t x : v)
        t.push_back({x});
    return t;
}

// 70 sets of one (b, h): a full group of 64 then a last group of 6, in set order, under every key.
TEST(GatherNdTransposed, GroupsOf64ThenTheRest) {
    std::vector<std::int32_t> rows(70);
    for (unsigned i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::int32_t>((i * 37 + 5) % 80);
    rows[0] = 79;
    rows[69] = 0;
    unsigned ran = 0;
    EXPECT_TRUE(run_flat_variants(OpTester("GatherNd.idxT@fB*2.fi*4")
                                      .param(table("fB", 80, 2))
                                      .param(fx::op::nd_indices_transposed(1, 1, 70, single(rows)))
                                      .param(nd_scalar(0))
                                      .param(nd_scalar(2))
                                      .param(nd_scalar(2))
                                      .output(TensorArg("fB", {1, 1, 70, 2}).bytes(row_bytes(rows, 2)))
                                      .guard_buffers(),
                                  {"GatherNd.idxT"}, &ran));
    EXPECT_EQ(ran, 2u);
    // Two (b, h) slabs over input (2, 3, 4) with batch 1 and q = 3: the real position coordinates are
    // (h, n), so set (0, h, n) reads row (h, i) of the input.
    std::vector<std::uint8_t> in(24);
    for (unsigned i = 0; i < 24; ++i)
        in[i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_TRUE(
        OpTester("GatherNd.idxT@fB*2.fi*4")
            .param(TensorArg("fB", {1, 2, 3, 4}).bytes(in))
            .param(fx::op::nd_indices_transposed(1, 2, 2, {{2}, {0}, {1}, {2}}))
            .param(nd_scalar(1))
            .param(nd_scalar(3))
            .param(nd_scalar(3))
            .output(TensorArg("fB", {1, 2, 2, 4}).bytes({9, 10, 11, 12, 1, 2, 3, 4, 17, 18, 19, 20, 21, 22, 23, 24}))
            .run());
}

// A set outside the input stops the run where the copy order meets it: in a full group set 40 comes
// after 0-8 and 32-39 and before 9; a component -1 fails although 1 x 2 - 1 lies inside.
TEST(GatherNdTransposed, FailuresFollowTheCopyOrder) {
    auto text = [](int line, unsigned w, unsigned long l) {
        return "gather_nd:" + std::to_string(line) + "::ERROR:Index set at b: 0, h: 0, w: " + std::to_string(w) +
               " access data out-of-bound of input! Try to access data with (offset, length) = (" + std::to_string(l) +
               ", 2), max access bound: 160\n";
    };
    std::vector<std::int32_t> rows(64);
    for (unsigned i = 0; i < 64; ++i)
        rows[i] = static_cast<std::int32_t>(i);
    rows[40] = 80;
    std::vector<std::int32_t> want_rows = rows;
    std::vector<std::uint8_t> want = row_bytes(rows, 2);
    for (unsigned i = 0; i < 64; ++i)
        if (!(i <= 8 || (i >= 32 && i < 40))) want[2 * i] = want[2 * i + 1] = 0;
    {
        support::LogCapture log;
        EXPECT_TRUE(OpTester("GatherNd.idxT@fB*2.fi*4")
                        .param(table("fB", 80, 2))
                        .param(fx::op::nd_indices_transposed(1, 1, 64, single(rows)))
                        .param(nd_scalar(0))
                        .param(nd_scalar(2))
                        .param(nd_scalar(2))
                        .output(TensorArg("fB", {1, 1, 64, 2}).bytes(want))
                        .expect_status(10)
                        .compare_on_failure()
                        .run());
        EXPECT_TRUE(log.contains(text(610, 40, 160))) << log.all();
    }
    support::LogCapture log;
    EXPECT_TRUE(OpTester("GatherNd.idxT@fB*2.fi*4")
                    .param(table("fB", 80, 2))
                    .param(fx::op::nd_indices_transposed(1, 1, 1, {{1, -1}}))
                    .param(nd_scalar(0))
                    .param(nd_scalar(2))
                    .param(nd_scalar(3))
                    .output(zeros("fB", {1, 1, 1, 1}))
                    .expect_status(10)
                    .compare_on_failure()
                    .run());
    EXPECT_NE(log.all().find("gather_nd:700::ERROR:Index set at b: 0, h: 0, w: 0"), std::string::npos) << log.all();
    support::LogCapture bad;
    EXPECT_TRUE(OpTester("GatherNd.idxT@fB*2.fi*4")
                    .param(table("fB", 80, 2))
                    .param(fx::op::nd_indices_transposed(1, 1, 1, {{1, 1, 1}}))
                    .param(nd_scalar(0))
                    .param(nd_scalar(2))
                    .param(nd_scalar(3))
                    .output(zeros("fB", {1, 1, 1, 1}))
                    .expect_status(2)
                    .compare_on_failure()
                    .run());
    EXPECT_TRUE(bad.contains("gather_nd:483::ERROR:invalid combination of indices and input rank! Exiting...\n"))
        << bad.all();
}

// Offsets [6, 0] with slices of 3 on a 16-bit input: elements 6, 7, 8, 0, 1, 2; an offset whose slice
// leaves the input is refused before anything is written.
TEST(GatherNdConstant, OffsetsSelectSlices) {
    std::vector<std::uint16_t> v(10);
    for (unsigned i = 0; i < 10; ++i)
        v[i] = static_cast<std::uint16_t>(0x1100 + i);
    const TensorArg in = TensorArg("fH", {1, 1, 1, 10}).data<std::uint16_t>(v);
    unsigned ran = 0;
    EXPECT_TRUE(run_flat_variants(
        OpTester("GatherNd.constIdx@fH*2.fi*2")
            .param(in)
            .param(fx::op::nd_offsets({6, 0}))
            .param(nd_scalar(3))
            .output(TensorArg("fH", {1, 1, 1, 6}).data<std::uint16_t>({0x1106, 0x1107, 0x1108, 0x1100, 0x1101, 0x1102}))
            .guard_buffers(),
        {"GatherNd.constIdx", "GatherNd.constIdx.tcm"}, &ran));
    EXPECT_EQ(ran, 2u);
    for (const std::int32_t bad : {8, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(OpTester("GatherNd.constIdx@fH*2.fi*2")
                        .param(in)
                        .param(fx::op::nd_offsets({0, bad}))
                        .param(nd_scalar(3))
                        .output(TensorArg("fH", {1, 1, 1, 6}).data<std::uint16_t>({0, 0, 0, 0, 0, 0}))
                        .expect_status(10)
                        .compare_on_failure()
                        .run());
    }
}

// Int32 crouton columns of depth 64 (two whole rows) and 40 (a row and 8 values of the next block), at
// positions in different blocks; a depth scalar other than D gives 7 with the line 347 text; a record
// outside the stored grid is refused before anything is written.
TEST(GatherNdCrtToFlat, ColumnsOfTheCrouton) {
    const std::vector<std::array<std::int32_t, 3>> recs = {{0, 9, 3}, {1, 0, 0}, {0, 2, 1}};
    for (const std::uint32_t d : {64u, 40u}) {
        SCOPED_TRACE(d);
        const std::vector<std::uint32_t> dims = {2, 10, 4, d};
        std::vector<std::int32_t> v(2 * 10 * 4 * d);
        for (unsigned i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::int32_t>(i * 3 + 1);
        std::vector<std::int32_t> want;
        for (const auto &r : recs)
            for (std::uint32_t k = 0; k < d; ++k)
                want.push_back(v[((r[0] * 10 + r[1]) * 4 + r[2]) * d + k]);
        const TensorArg in = TensorArg("ci", dims).data<std::int32_t>(v);
        unsigned ran = 0;
        EXPECT_TRUE(run_flat_variants(OpTester("GatherNd.constIdx_crt2flat@fi.ci.fi*2")
                                          .param(in)
                                          .param(fx::op::nd_position_records(1, 1, 3, recs))
                                          .param(nd_scalar(static_cast<std::int32_t>(d)))
                                          .output(TensorArg("fi", {1, 1, 3, d}).data<std::int32_t>(want))
                                          .guard_buffers(),
                                      {"GatherNd.constIdx_crt2flat", "GatherNd.constIdx_crt2flat.tcm"}, &ran));
        EXPECT_EQ(ran, 4u);
        support::LogCapture log;
        EXPECT_TRUE(OpTester("GatherNd.constIdx_crt2flat@fi.ci.fi*2")
                        .param(in)
                        .param(fx::op::nd_position_records(1, 1, 3, recs))
                        .param(nd_scalar(static_cast<std::int32_t>(d) - 1))
                        .output(TensorArg("fi", {1, 1, 3, d}).data<std::int32_t>(std::vector<std::int32_t>(3 * d)))
                        .expect_status(7)
                        .compare_on_failure()
                        .run());
        EXPECT_TRUE(log.contains("gather_nd:347::ERROR:Unsupported configuration for crouton2flat gatherND\n"))
            << log.all();
        EXPECT_TRUE(OpTester("GatherNd.constIdx_crt2flat@fi.ci.fi*2")
                        .param(in)
                        .param(fx::op::nd_position_records(1, 1, 2, {{0, 0, 0}, {2, 0, 0}}))
                        .param(nd_scalar(static_cast<std::int32_t>(d)))
                        .output(TensorArg("fi", {1, 1, 2, d}).data<std::int32_t>(std::vector<std::int32_t>(2 * d)))
                        .expect_status(10)
                        .compare_on_failure()
                        .run());
    }
}

} // namespace
