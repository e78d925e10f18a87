// The fp16 gather (negative indices from the end, out-of-range ones fail) and the graph input row gathers
// into TCM by DMA: the concatenating form and the one-hot products. Rows are named by their contents;
// descriptors are read from the graph's DMA manager after the run.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/dma.h"
#include "kxn/dma_manager.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/gather_param_writer.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
namespace op = fx::op;

// Element i of a table holds a code that names its row and column: row r column c is r << 8 | c (fp16 bit
// patterns, compared as codes), or the float r * 100 + c.
TensorArg fp16_table(const std::string &code, std::uint32_t rows, std::uint32_t len) {
    // The codes are 0x1000 + 64 r + c, so row 3 column 2 holds 0x10C2. They stay distinct while a
    // row has at most 64 elements, and a wrong row or a shifted column then shows in the
    // comparison.
    std::vector<std::uint16_t> v;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < len; ++c)
            v.push_back(static_cast<std::uint16_t>(0x1000 + (r << 6) + c));
    return TensorArg(code, {1, 1, rows, len}).data(v);
}
// Row 4 column 1 holds 401. Values stay distinct while a row has at most 100 elements.
TensorArg float_table(std::uint32_t rows, std::uint32_t len) {
    std::vector<float> v;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < len; ++c)
            v.push_back(static_cast<float>(r * 100 + c));
    return TensorArg("ff", {1, 1, rows, len}).data(v);
}

// The rows named, as the output would hold them.
TensorArg rows_of(const std::string &code, const TensorArg &table, const std::vector<int> &rows,
                  const std::vector<std::uint8_t> &prefix = {}) {
    // The row size comes from dividing the storage by the third dimension, so the table must be
    // packed with its rows on that axis. Five rows of eight fp16 elements take 80 bytes, 16 for
    // each row.
    const std::size_t row = table.storage_bytes() / table.dims()[2];
    // The prefix is raw bytes placed ahead of the rows, which is how the concatenating gather lays
    // out its output.
    std::vector<std::uint8_t> b = prefix;
    // Rows are copied in the order given and repeats are copied again. The numbers must already be
    // resolved to 0 up to the row count, since a negative one would reach outside the table.
    for (int r : rows)
        b.insert(b.end(), table.raw().begin() + static_cast<long>(r * row),
                 table.raw().begin() + static_cast<long>((r + 1) * row));
    const unsigned es = table.facts().element_bytes;
    // The result is one flat row whatever the output's shape, so callers take its raw bytes and
    // wrap them in the shape they expect. The code passed in must have the table's element size
    // for the count to be right.
    return TensorArg(code, {1, 1, 1, static_cast<std::uint32_t>(b.size() / es)}).bytes(b);
}

TensorArg ids(const std::vector<std::int32_t> &v) {
    return TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}
TensorArg float_ids(const std::vector<float> &v) {
    return TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}

// The pointers refer to the graph's own tensors and are meaningful while that graph lives.
struct Desc {
    std::uint32_t ctrl;
    const unsigned char *src, *dst;
};
// Lists the transfers in the order their ids were handed out, which row_descriptors relies on to
// match row k with its descriptor. It reads the head of each slot and nothing chained behind it.
std::vector<Desc> descriptors(Graph &g) {
    std::vector<Desc> v;
    for (std::uint32_t id = 0; id < g.dma.next_id; ++id) {
        const kxn::PortableDMA &d = g.dma.slot(kxn::DMA_Manager::slot_of(id))->head;
        // The done bit is masked off so that control words can be compared with the plain flags
        // and length after the transfers have completed.
        v.push_back({d.ctrl & ~host::kDmaDone, reinterpret_cast<const unsigned char *>(d.src),
                     reinterpret_cast<const unsigned char *>(d.dst)});
    }
    return v;
}

// The descriptors whose destination lies in the output (the harness moves the graph's own inputs too).
std::vector<Desc> into_output(Graph &g, const Op &o) {
    // The second argument false selects the operator's outputs, and true, used further down for
    // the table, its inputs.
    const Tensor *t = o.get_input_output(0, false);
    const auto *out = static_cast<const unsigned char *>(const_cast<Tensor *>(t)->raw_data());
    std::vector<Desc> v;
    // The test looks at where a transfer starts, in a half-open range, so one aimed at the first
    // byte after the output is not counted.
    for (const Desc &d : descriptors(g))
        if (d.dst >= out && d.dst < out + t->total_storage_bytes()) v.push_back(d);
    return v;
}

// One descriptor per row into the output (after skip others), row k from table row rows[k] to output byte
// base + k R, with the control word flags | R.
fx::OpTester::GraphCheck row_descriptors(std::vector<int> rows, std::uint32_t row_bytes, std::uint32_t flags,
                                         std::size_t skip = 0, std::size_t base = 0) {
    // Everything is captured by value because the check runs later, inside run(), when the
    // arguments of row_descriptors may be gone.
    return [=](Graph &g, const Op &o) -> ::testing::AssertionResult {
        const std::vector<Desc> d = into_output(g, o);
        // The count must match exactly, so a missing transfer fails as surely as a surplus one.
        // The skipped descriptors are counted but not inspected.
        if (d.size() != skip + rows.size()) return ::testing::AssertionFailure() << d.size() << " descriptors";
        const auto *out =
            static_cast<const unsigned char *>(const_cast<Tensor *>(o.get_input_output(0, false))->raw_data());
        // The table is the operator's input 0 because it is the first param in these tests, while
        // the ids arrive as graph inputs.
        const auto *tab =
            static_cast<const unsigned char *>(const_cast<Tensor *>(o.get_input_output(0, true))->raw_data());
        // With rows {4, 1}, 16-byte rows, skip 1 and base 24, descriptor 1 must go from table byte
        // 64 to output byte 24, and descriptor 2 from table byte 16 to output byte 40. The length
        // shares the control word with the flags, so a bypassed 16-byte row reads 0x20000010.
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Desc &e = d[skip + k];
            if (e.ctrl != (flags | row_bytes) || e.dst != out + base + k * row_bytes ||
                e.src != tab + static_cast<std::size_t>(rows[k]) * row_bytes)
                return ::testing::AssertionFailure() << "row " << k << ": control " << std::hex << e.ctrl;
        }
        return ::testing::AssertionSuccess();
    };
}
// Checks that a run started no transfer into the output, which the output's contents alone could
// not show.
fx::OpTester::GraphCheck no_descriptors() {
    return [](Graph &g, const Op &o) -> ::testing::AssertionResult {
        const std::size_t n = into_output(g, o).size();
        if (n != 0) return ::testing::AssertionFailure() << n << " descriptors";
        return ::testing::AssertionSuccess();
    };
}

// The operators' status 255 reaches the caller of the C interface as the signed byte -1.
constexpr int kFailedAtCaller = -1;

// --- the fp16 gather ---

TEST(Fp16Gather, NegativeIndicesCountFromTheEnd) {
    // Two slabs of four 6-byte slices, gathered along axis 2.
    const Dims dims = {1, 2, 4, 3};
    // The table is built as eight plain rows and its bytes are then reshaped into the two slabs.
    // Indices {-1, 0, 2} resolve to 3, 0, 2 within a slab, which is table rows 3, 0, 2 and then 7,
    // 4, 6.
    const TensorArg data = fp16_table("fe", 8, 3).recode("fe");
    const TensorArg in = TensorArg("fe", dims).bytes(data.raw());
    // Rows of (slab, index): slab 0 holds table rows 0-3, slab 1 rows 4-7.
    const TensorArg want = TensorArg("fe", {1, 2, 3, 3}).bytes(rows_of("fe", data, {3, 0, 2, 7, 4, 6}).raw());
    for (const char *name : {"Gather.fp16", "Gather.fp16.tcm.io", "Gather.fp16.tcm.i", "Gather.fp16.tcm.o"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> ran;
        EXPECT_TRUE(OpTester(name)
                        .param(in)
                        .param(ids({2}))
                        .param(ids({-1, 0, 2}))
                        .param(op::gather_params({dims, 2, 3, 2}).tensor())
                        .output(want)
                        .run_each_variant(&ran));
        // A name that matched no variant would otherwise pass without running anything.
        EXPECT_FALSE(ran.empty());
    }
}

TEST(Fp16Gather, Failures) {
    const Dims dims = {1, 2, 4, 3};
    const TensorArg data = fp16_table("fe", 8, 3);
    const TensorArg in = TensorArg("fe", dims).bytes(data.raw());
    // The invalid flag marks the parameter block itself as unusable, and line is the exact log
    // text that must appear.
    struct Case {
        const char *what;
        std::vector<std::int32_t> idx;
        bool invalid;
        std::vector<std::uint8_t> kept; // slices already written
        std::string line;
    };
    // Index -5 on an axis of 4 becomes -1 after adding the size, and the message prints it
    // unsigned as 4294967295. Slice 1 was copied before that, so its 6 bytes remain. The flagged
    // block comes with good indices, so the flag alone must stop the run before any copy.
    const Case cases[] = {
        {"index -D - 1 after one good slice",
         {1, -5, 2},
         false,
         rows_of("fe", data, {1}).raw(),
         "fp16_gather:98::ERROR:Gather index: 4294967295 is larger than input dim: 2 size: 4\n"},
        {"index D", {4}, false, {}, "fp16_gather:98::ERROR:Gather index: 4 is larger than input dim: 2 size: 4\n"},
        {"word 5 set", {0, 1, 2}, true, {}, "fp16_gather:84::ERROR:Gather could not generate valid parameters!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case keeps a line logged by an earlier one from satisfying this
        // one.
        support::LogCapture log;
        const auto n = static_cast<std::uint32_t>(c.idx.size());
        std::vector<std::uint8_t> kept = c.kept;
        // The whole output is two slabs of n slices of 6 bytes. For n = 3 that is 36 bytes: the
        // slices in kept first, then zeros, so anything written after the failure shows up.
        kept.resize(2 * n * 6, 0);
        EXPECT_TRUE(OpTester("Gather.fp16@fe*2.fi*3")
                        .param(in)
                        .param(ids({2}))
                        .param(ids(c.idx))
                        .param(op::gather_params({dims, 2, n, 2}).invalid(c.invalid).tensor())
                        .output(TensorArg("fe", {1, 2, n, 3}))
                        .check_graph([&](Graph &, const Op &o) -> ::testing::AssertionResult {
                            const Tensor *t = o.get_input_output(0, false);
                            const auto *p = static_cast<const std::uint8_t *>(const_cast<Tensor *>(t)->raw_data());
                            if (std::vector<std::uint8_t>(p, p + kept.size()) != kept)
                                return ::testing::AssertionFailure() << "output bytes";
                            return ::testing::AssertionSuccess();
                        })
                        .expect_status(10)
                        .run());
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

// Words whose product outer x N x chunk passes 2^64 and wraps to a size the output holds, over an empty
// axis and slabs of no bytes: refused as a block that does not fit, before any index is looked at.
TEST(Fp16Gather, BlockWordsWhoseProductWrapsAreRefused) {
    // These values go straight into the parameter block, in place of the ones gather_params
    // derives from the shapes.
    struct Case {
        const char *what;
        std::uint32_t n, chunk, outer;
    };
    // The first product wraps to 0 bytes and the second to 4, and both would seem to fit the
    // 64-byte output. The factors in the second are 2^31 - 65535 and 2^31 + 65537, whose product
    // is 2^62 + 1.
    const Case cases[] = {
        {"4 x 2^31 x 2^31 = 2^64", 4, 0x80000000u, 0x80000000u},
        {"4 x 2147418113 x 2147549185 = 2^64 + 4", 4, 2147418113u, 2147549185u},
    };
    // On an axis of size 0 even index 0 is out of range and would end in status 10, so the
    // expected status 7 shows that the block is checked first.
    const Dims dims = {1, 1, 0, 3};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_TRUE(
            OpTester("Gather.fp16@fe*2.fi*3")
                .param(TensorArg("fe", dims))
                .param(ids({2}))
                .param(ids(std::vector<std::int32_t>(c.n, 0)))
                .param(op::gather_params({dims, 2, c.n, 2}).word(1, c.chunk).word(2, c.outer).word(3, 0).tensor())
                .output(TensorArg("fe", {1, 1, 1, 32}).bytes(std::vector<std::uint8_t>(64, 0)))
                .guard_buffers()
                .expect_status(7)
                .compare_on_failure()
                .run());
        // The message must carry the three words as they were given, not their wrapped product.
        EXPECT_TRUE(log.contains("fp16_gather:90::ERROR:Gather parameter block (" + std::to_string(c.n) + " indices, " +
                                 std::to_string(c.chunk) + "-byte slices, " + std::to_string(c.outer) +
                                 " slabs of 0 bytes, axis 2) does not fit its tensors\n"))
            << log.all();
    }
}

// A failing (or empty) run of a row gather over a table of 8-element fp16 rows into a 4-row output: its
// status at the caller and its error line.
struct RowFailure {
    const char *what;
    std::vector<std::int32_t> idx;
    TensorArg selector;
    // Kept apart from the number of ids so that a case can ask for more rows than there are ids,
    // or for none.
    std::uint32_t count;
    int status;
    // Left empty where no message is checked, which does not claim that nothing was logged.
    std::string line;
};
// The table is always eight elements wide and the output always holds four rows, so a case's count
// is judged against those four. The cases share the operator and table size but each runs on its
// own graph.
void expect_failures(const char *name, std::uint32_t table_rows, const std::vector<RowFailure> &cases) {
    for (const RowFailure &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_TRUE(OpTester(name)
                        .graph_input(ids(c.idx))
                        .param(fp16_table("fe", table_rows, 8))
                        .param(c.selector)
                        .param(op::gather_count(c.count))
                        .output(TensorArg("Fe", {1, 1, 4, 8}))
                        .expect_status(c.status)
                        .run());
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << log.all();
        }
    }
}

// --- the row gather into TCM ---

struct RowForm {
    const char *name;
    bool fp;
};
// All four names must give the same rows and the same descriptors, and fp says whether the ids are
// handed over as floats.
const RowForm kRowForms[] = {{"InputGather2DDMA", false},
                             {"*InputGather2DDMA", false},
                             {"InputGather2DDMA.fp32", true},
                             {"*InputGather2DDMA.fp32", true}};

TEST(InputGather2DDMA, RowsByDescriptor) {
    for (const RowForm &f : kRowForms)
        for (std::uint16_t flags : {0, 1}) {
            SCOPED_TRACE(std::string(f.name) + (flags ? " bypass" : ""));
            // Flag 1 on the table's shape must appear as 0x20000000 in each row's control word,
            // and flag 0 must leave the word as the bare length.
            const TensorArg tab = fp16_table("fe", 5, 8).shape_flags(flags);
            // Row 3 appears twice and must get a descriptor each time. Rows 0 and 4 are the two
            // ends of the table. The ids below repeat this list and have to change with it.
            const std::vector<int> rows = {3, 0, 4, 3};
            EXPECT_TRUE(OpTester(f.name)
                            .graph_input(f.fp ? float_ids({3.0f, 0.0f, 4.0f, 3.0f}) : ids({3, 0, 4, 3}))
                            .param(tab)
                            .param(op::gather_selector(false, 0))
                            .param(op::gather_count(4))
                            .output(TensorArg("Fe", {1, 1, 4, 8}).bytes(rows_of("Fe", tab, rows).raw()))
                            .check_graph(row_descriptors(rows, 16, flags ? 0x20000000u : 0u))
                            .run());
        }
}

TEST(InputGather2DDMA, FloatIndicesTruncate) {
    // 2.9 must select row 2, where rounding would give 3. -0.5 must select row 0, where rounding
    // down would give -1, an index this operator refuses.
    const TensorArg tab = fp16_table("fe", 4, 8);
    EXPECT_TRUE(OpTester("InputGather2DDMA.fp32")
                    .graph_input(float_ids({2.9f, -0.5f}))
                    .param(tab)
                    .param(op::gather_selector(false, 0))
                    .param(op::gather_count(2))
                    .output(TensorArg("Fe", {1, 1, 2, 8}).bytes(rows_of("Fe", tab, {2, 0}).raw()))
                    .run());
}

// x2 = 1 names the persistent state tensor; its ids are placed there before the run.
TEST(InputGather2DDMA, IdsFromPersistentState) {
    // The graph input holds zeros, so reading the ids from there by mistake would produce row 0
    // three times instead of rows 5, 1, 2.
    const TensorArg tab = fp16_table("fe", 6, 8);
    const std::vector<std::int32_t> state = {5, 1, 2};
    EXPECT_TRUE(OpTester("*InputGather2DDMA")
                    .graph_input(ids({0, 0, 0}))
                    .param(tab)
                    .param(op::gather_selector(true, 0))
                    .param(op::gather_count(3))
                    .persistent_state(TensorArg("fi", {1, 1, 1, 3}))
                    .before_execution([&](Graph &g) {
                        // The state tensor belongs to the built graph, so it can be filled no
                        // earlier than this hook. The assertion leaves just the lambda, and the
                        // run still goes on to compare the output.
                        Tensor *t = g.get_persistent_state_tensor(0);
                        ASSERT_NE(t, nullptr);
                        // Twelve bytes are the three 32-bit ids, so the length must follow the
                        // size of state.
                        std::memcpy(t->raw_data(), state.data(), 12);
                    })
                    .output(TensorArg("Fe", {1, 1, 3, 8}).bytes(rows_of("Fe", tab, {5, 1, 2}).raw()))
                    .run());
}

TEST(InputGather2DDMA, Failures) {
    // Index -1 is refused here and does not count from the end as in the fp16 gather. A bad index
    // gives status 10, a count too large for the ids or the output gives 7, and a selector naming
    // an absent source reaches the caller as -1.
    expect_failures("InputGather2DDMA", 5,
                    {
                        {"index T",
                         {1, 5},
                         op::gather_selector(false, 0),
                         2,
                         10,
                         "fp16_gather:189::ERROR:bad input in InputGather2DDMA; weight sel = 5; range is 0...4\n"},
                        {"index -1",
                         {-1},
                         op::gather_selector(false, 0),
                         1,
                         10,
                         "fp16_gather:189::ERROR:bad input in InputGather2DDMA; weight sel = -1; range is 0...4\n"},
                        {"no such input", {0}, op::gather_selector(false, 3), 1, kFailedAtCaller, ""},
                        {"no persistent state", {0}, op::gather_selector(true, 0), 1, kFailedAtCaller, ""},
                        {"more rows than ids", {0, 1}, op::gather_selector(false, 0), 3, 7, ""},
                        {"more rows than the output holds", {0, 1, 2, 3, 4}, op::gather_selector(false, 0), 5, 7, ""},
                    });
    // Id 9 would be out of range for five rows, so success shows that a count of 0 stops before
    // the ids are used.
    EXPECT_TRUE(OpTester("InputGather2DDMA")
                    .graph_input(ids({9}))
                    .param(fp16_table("fe", 5, 8))
                    .param(op::gather_selector(false, 0))
                    .param(op::gather_count(0))
                    .output(TensorArg("Fe", {1, 1, 4, 8}))
                    .check_graph(no_descriptors())
                    .run())
        << "count 0";
}

// --- the concatenating gather ---

TEST(InputGatherConcatWithInput, PrefixThenRows) {
    const TensorArg tab = float_table(5, 4);
    // The source has seven floats but the extent 1 x 2 x 3 takes six, so -7 must not reach the
    // output. An operator copying the whole source would also push the rows out of place.
    std::vector<float> prefix = {-1, -2, -3, -4, -5, -6, -7};
    // Six floats are 24 bytes, which is also the base offset given to row_descriptors. The
    // output's 14 elements are these six plus two rows of four.
    std::vector<std::uint8_t> pre(24);
    std::memcpy(pre.data(), prefix.data(), 24);
    for (const char *name : {"InputGatherConcatWithInput", "*InputGatherConcatWithInput",
                             "InputGatherConcatWithInput.fp32", "*InputGatherConcatWithInput.fp32"}) {
        SCOPED_TRACE(name);
        const bool fp = std::string(name).find(".fp32") != std::string::npos;
        // The float id 4.5 must truncate to row 4, so both kinds of ids share this result. The
        // prefix has a descriptor of its own ahead of the rows, hence the skip of 1 in the check.
        const TensorArg want = rows_of("Ff", tab, {4, 1}, pre);
        EXPECT_TRUE(OpTester(name)
                        .graph_input(fp ? float_ids({4.5f, 1.0f}) : ids({4, 1}))
                        .graph_input(TensorArg("ff", {1, 1, 1, 7}).data(prefix))
                        .param(tab)
                        .param(op::gather_selector(false, 0))
                        .param(op::gather_count(2))
                        .param(op::gather_selector(false, 1))
                        .param(op::gather_prefix_extent(1, 2, 3))
                        .output(TensorArg("Ff", {1, 1, 1, 14}).bytes(want.raw()))
                        .check_graph(row_descriptors({4, 1}, 16, 0, 1, 24))
                        .run());
    }
    // The first id is good and the second is one past the last row. The operator names itself in
    // the message, so the text differs from that of InputGather2DDMA.
    support::LogCapture log;
    EXPECT_TRUE(OpTester("InputGatherConcatWithInput")
                    .graph_input(ids({0, 5}))
                    .graph_input(TensorArg("ff", {1, 1, 1, 7}).data(prefix))
                    .param(tab)
                    .param(op::gather_selector(false, 0))
                    .param(op::gather_count(2))
                    .param(op::gather_selector(false, 1))
                    .param(op::gather_prefix_extent(1, 2, 3))
                    .output(TensorArg("Ff", {1, 1, 1, 14}))
                    .expect_status(10)
                    .run());
    EXPECT_TRUE(log.contains(
        "fp16_gather:160::ERROR:bad input in InputGatherConcatWithInput; weight sel = 5; range is 0...4\n"))
        << log.all();
    // Prefixes that are refused: longer than their source, or of 2^64 bytes (a 64-bit product wraps to none).
    struct Refused {
        const char *what;
        std::uint32_t d1, d2, d3;
    };
    // 1 x 2 x 4 asks for eight floats from a source of seven, and the 16-element output has room
    // for them plus two rows, so the source is what falls short. 65536 x 65536 x 2^30 floats of 4
    // bytes make 2^64, which would pass as an empty prefix if the product wrapped.
    for (const Refused &r : {Refused{"longer than its source", 1, 2, 4}, Refused{"2^64 bytes", 65536, 65536, 1u << 30}})
        EXPECT_TRUE(OpTester("InputGatherConcatWithInput")
                        .graph_input(ids({0, 1}))
                        .graph_input(TensorArg("ff", {1, 1, 1, 7}).data(prefix))
                        .param(tab)
                        .param(op::gather_selector(false, 0))
                        .param(op::gather_count(2))
                        .param(op::gather_selector(false, 1))
                        .param(op::gather_prefix_extent(r.d1, r.d2, r.d3))
                        .output(TensorArg("Ff", {1, 1, 1, 16}))
                        .expect_status(7)
                        .run())
            << "a prefix " << r.what;
}

// --- the one-hot products ---

TEST(InputOneHotMatMul, RowsInOrder) {
    const TensorArg w = fp16_table("fe", 4, 8);
    for (const char *name :
         {"InputOneHotMatMul", "*InputOneHotMatMul", "InputOneHotMatMulFloat", "*InputOneHotMatMulFloat"}) {
        SCOPED_TRACE(name);
        // The names mark their float forms with Float here, not with the .fp32 suffix of the
        // gathers.
        const bool fp = std::string(name).find("Float") != std::string::npos;
        // Ids 0.2 and 3.7 truncate to 0 and 3, so both kinds of ids expect rows 3, 0, 3. The
        // selector is written out by hand to show that an x2 of 2 still means a graph input,
        // unlike the 1 that names persistent state.
        EXPECT_TRUE(OpTester(name)
                        .graph_input(fp ? float_ids({3.0f, 0.2f, 3.7f}) : ids({3, 0, 3}))
                        .param(w)
                        .param(TensorArg("s4", {0, 0, 2, 0})) // x2 = 2: a graph input
                        .param(op::gather_count(3))
                        .output(TensorArg("Fe", {1, 1, 3, 8}).bytes(rows_of("Fe", w, {3, 0, 3}).raw()))
                        .check_graph(row_descriptors({3, 0, 3}, 16, 0))
                        .run());
    }
    // A negative fraction truncates to row 0 here as well and is not refused as index -1.
    EXPECT_TRUE(OpTester("InputOneHotMatMulFloat")
                    .graph_input(float_ids({2.9f, -0.5f}))
                    .param(w)
                    .param(op::gather_selector(false, 0))
                    .param(op::gather_count(2))
                    .output(TensorArg("Fe", {1, 1, 2, 8}).bytes(rows_of("Fe", w, {2, 0}).raw()))
                    .run());
}

TEST(InputOneHotMatMul, Failures) {
    // Unlike in InputGather2DDMA, a bad index reaches the caller as -1 and not as 10, though the
    // message is still logged. With a count of 0 the run succeeds even though the selector names
    // an input that does not exist.
    expect_failures("InputOneHotMatMul", 4,
                    {
                        {"index T",
                         {0, 4},
                         op::gather_selector(false, 0),
                         2,
                         kFailedAtCaller,
                         "fp16_onehot:272::ERROR:bad input in InputOneHotMatMul; weight sel = 4; range is 0...3\n"},
                        {"index -1",
                         {-1},
                         op::gather_selector(false, 0),
                         1,
                         kFailedAtCaller,
                         "fp16_onehot:272::ERROR:bad input in InputOneHotMatMul; weight sel = -1; range is 0...3\n"},
                        {"no such input", {0}, op::gather_selector(false, 2), 1, kFailedAtCaller, ""},
                        {"count 0 whatever the selector names", {0}, op::gather_selector(false, 2), 0, 0, ""},
                    });
}

} // namespace

namespace {

// A row longer than one descriptor carries goes to the manager's slow path: a full descriptor and the rest.
TEST(InputOneHotMatMul, RowPastOneDescriptor) {
    constexpr std::uint32_t kLen = 8388482; // 16776964 bytes, 4 past one descriptor's 0xffff00
    std::vector<std::uint16_t> v(kLen);
    // Because 3 is odd, the 16-bit values repeat only after 65536 elements, or 131072 bytes. A
    // second piece copied from or to a slightly wrong place therefore cannot match by chance.
    for (std::uint32_t i = 0; i < kLen; ++i)
        v[i] = static_cast<std::uint16_t>(i * 3 + 1);
    // The table is a single row, so the expected output is the table's own data.
    const TensorArg w = TensorArg("fe", {1, 1, 1, kLen}).data(v).shape_flags(1);
    EXPECT_TRUE(OpTester("InputOneHotMatMul")
                    .graph_input(ids({0}))
                    .param(w)
                    .param(op::gather_selector(false, 0))
                    .param(op::gather_count(1))
                    .output(TensorArg("Fe", {1, 1, 1, kLen}).data(v))
                    .check_graph([](Graph &g, const Op &o) -> ::testing::AssertionResult {
                        const std::vector<Desc> d = into_output(g, o);
                        // The first transfer carries 0xFFFF00 bytes and the second the remaining
                        // 4, starting exactly where the first ends, both with the bypass flag.
                        // Sources are not checked here, since the output comparison covers them.
                        // Both pieces need ids of their own, because descriptors() reads slot
                        // heads.
                        if (d.size() != 2 || d[0].ctrl != (0x20000000u | 0xFFFF00u) ||
                            d[1].ctrl != (0x20000000u | 4u) || d[1].dst != d[0].dst + 0xFFFF00u)
                            return ::testing::AssertionFailure() << d.size() << " descriptors";
                        return ::testing::AssertionSuccess();
                    })
                    .run());
}

} // namespace
