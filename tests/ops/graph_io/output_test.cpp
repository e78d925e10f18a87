// The graph output operators restored from serialized graphs and run: results reach the caller's output
// buffers (or the graph's persistent state) exactly, whatever the source's layout, memory class and
// padding; slices land where the destination's geometry puts them; dynamic outputs carry their valid dims;
// and every destination that cannot take the copy fails the run instead of being written past.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/dma.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::count;
using fx::Dims;

// Bytes that differ with their position, so that a misplaced element shows.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed = 1) {
    std::vector<std::uint8_t> v(n);
    // Unsigned arithmetic wraps modulo 2^32, so the sequence depends on nothing but the seed and
    // is the same in every run. A test that passes another seed gets other bytes for the same
    // dims.
    std::uint32_t x = 0x9E3779B9u * seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator have short periods: the
        // lowest byte of x repeats after 256 steps, so data displaced by 256 bytes would still
        // compare equal.
        v[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

// The flat main-memory code of a code's element type ("CH" -> "fH", "F5e" -> "f5e").
std::string flat_code(const std::string &code) {
    // The last character is the element type in both forms. Three characters mean a rank 5 code,
    // which keeps its 5: "cB" becomes "fB", while "f5B" stays "f5B".
    return code.size() == 3 ? std::string("f5") + code.back() : std::string("f") + code.back();
}

fx::TensorArg with_bytes(const std::string &code, const Dims &dims, unsigned seed = 1) {
    fx::TensorArg t(code, dims);
    // The length is in bytes, not elements: dims {1, 3, 5, 8} give 120 bytes for "fB" and 240 for
    // "fh". For floating-point codes the elements are therefore arbitrary bit patterns, not chosen
    // numbers.
    t.bytes(pattern(count(dims) * t.facts().element_bytes, seed));
    return t;
}

fx::TensorArg shape4(const Dims &d) {
    // A shape operand carries its numbers as its own dims and is given no data bytes. The same
    // form serves for extents, for slice starts and, through selector, for the destination choice.
    return fx::TensorArg("s4", d);
}
fx::TensorArg shape5(const Dims &d) {
    return fx::TensorArg("s5", d);
}
// Selector: kind (1 = persistent state) and index.
fx::TensorArg selector(std::uint32_t kind, std::uint32_t index) {
    // Kind sits in the third dim and index in the fourth. Both are unsigned, so a test asks for
    // index -1 by passing 0xFFFFFFFF.
    return shape4({0, 0, kind, index});
}

// The source as an operand: flat sources are graph inputs, block-table sources graph constants.
fx::OpTester &source(fx::OpTester &t, const fx::TensorArg &src) {
    // Returns the tester so that the remaining operands can be chained. Call it before adding
    // them: the source is the first operand, the one whose code the tests read as element 0 of
    // signature_codes.
    return src.facts().blocked() ? t.param(src) : t.input(src);
}

// Destination bytes: fill everywhere, the source's elements placed at start within full dims.
std::vector<std::uint8_t> placed(const fx::TensorArg &src, const Dims &full, const Dims &start, std::uint8_t fill) {
    // Works on elements and scales to bytes at the copy. Example for 8-bit data: source {2, 3, 4,
    // 8} at start {0, 3, 0, 0} in {2, 6, 4, 8}. Element 96 has coordinates (1, 0, 0, 0), moves to
    // (1, 3, 0, 0) and lands at (1 x 6 + 3) x 32 = 288.
    const unsigned es = src.facts().element_bytes;
    std::vector<std::uint8_t> out(count(full) * es, fill);
    const Dims &r = src.dims();
    const std::size_t n = count(r);
    for (std::size_t e = 0; e < n; ++e) {
        std::size_t rest = e, at = 0, stride = 1;
        std::vector<std::size_t> c(r.size());
        // Splits the element number into row-major coordinates, last dim fastest. The
        // test-then-decrement form lets the unsigned k reach 0 without wrapping. A zero dim never
        // reaches the division, because n is then 0 and the outer loop does not run.
        for (std::size_t k = r.size(); k-- > 0;) {
            c[k] = rest % r[k];
            rest /= r[k];
        }
        // Strides grow with the destination's dims, not the source's; that difference is what
        // opens the gaps between rows of a narrow slice.
        for (std::size_t k = r.size(); k-- > 0;) {
            at += (c[k] + start[k]) * stride;
            stride *= full[k];
        }
        // There is no bounds check, so start plus the source's dims must stay within full in every
        // dim. Tests of geometry that does not fit must not build their expectation with this
        // helper.
        std::memcpy(out.data() + at * es, src.raw().data() + e * es, es);
    }
    return out;
}

// The case under every registered variant of name whose source has the case source's layout family and
// element type (flat sources are graph inputs, so they never become croutons, nor the other way round).
::testing::AssertionResult run_layout_variants(const fx::OpTester &t, const std::string &name,
                                               const fx::TensorArg &src) {
    // Counts the variants that really ran, so that a filter matching nothing cannot pass as a
    // success.
    unsigned ran = 0;
    for (const std::string &v : fx::registered_variants(name)) {
        // "F5e" is a type code that the VTCM data-preparation operators register, not this family.
        if (v.find("@F5e.") != std::string::npos) continue;
        // The first code in a signature is the source's. A null result means that the code has no
        // type facts, and such a variant is passed over by the next test.
        const fx::TensorTypeFacts *f = fx::tensor_type_facts((*fx::signature_codes(v))[0]);
        // Layout family, element type and rank must all agree; whatever else distinguishes two
        // codes may differ. One case thus covers several registrations without its source bytes
        // being reinterpreted.
        if (f == nullptr || f->blocked() != src.facts().blocked() || f->dtype != src.facts().dtype ||
            f->rank != src.facts().rank)
            continue;
        // Each variant gets its own copy, because recode_for and op change the tester and the
        // caller's case must stay as it was for the next variant.
        fx::OpTester variant = t;
        // A variant that recode_for turns down is skipped without being counted, so it neither
        // fails the case nor satisfies the check on ran at the end.
        if (!variant.recode_for(v)) continue;
        ::testing::AssertionResult r = variant.op(v).run();
        // The first failing variant ends the loop and its name goes into the message, since the
        // caller's trace names just the case.
        if (!r) return ::testing::AssertionFailure() << "variant " << v << ": " << r.message();
        ++ran;
    }
    if (ran == 0) return ::testing::AssertionFailure() << "no variant of " << name << " takes " << src.code();
    return ::testing::AssertionSuccess();
}

// --- whole results ---

class WholeResult : public ::testing::TestWithParam<std::string> {};

// Every registration copies a two-batch source with partial blocks in each dim into graph output 0 intact.
TEST_P(WholeResult, ReachesTheCallersBufferIntact) {
    const std::string sig = GetParam();
    const std::string code = (*fx::signature_codes(sig))[0];
    // None of the last three dims is a multiple of the 8 x 8 x 32 block: 11 = 8 + 3, 13 = 8 + 5
    // and 40 = 32 + 8. A copy that handled whole blocks alone, or wrote out the unused part of the
    // last ones, would not match.
    const Dims dims = {2, 11, 13, 40};
    const fx::TensorArg src = with_bytes(code, dims);
    fx::OpTester t(sig);
    // Operand order is fixed by the signature: source, extent, selector. Selector (0, 0) means
    // graph output 0.
    source(t, src).param(shape4(dims)).param(selector(0, 0));
    fx::TensorArg out(flat_code(code), dims);
    out.bytes(src.raw());
    // 0xEE is the fill byte used throughout these tests for places in an output buffer that the
    // operator has not written.
    t.graph_output(out, std::nullopt, 0xEE);
    // The graph output keeps the element type and dims of its record: the definitions the caller sees.
    t.check_graph_outputs([&](const Tensor &e, unsigned) {
        if (e.get_dtype_intfc().dtype != out.facts().dtype) return ::testing::AssertionFailure() << "element type";
        for (unsigned k = 0; k < 4; ++k)
            if (e.dim(k) != dims[k]) return ::testing::AssertionFailure() << "dim " << k;
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(t.run());
}

INSTANTIATE_TEST_SUITE_P(Registered, WholeResult, ::testing::ValuesIn(fx::registered_variants("*Output")),
                         fx::variant_test_name);

TEST(OutputRegistrations, EveryFormIsRegistered) {
    // The parameterized suites take their cases from these same lists, so a lost registration
    // would just make them shorter and they would still pass. The fixed counts turn that into a
    // failure; adding or removing a variant means changing the number here.
    EXPECT_EQ(fx::registered_variants("*Output").size(), 32u);
    EXPECT_EQ(fx::registered_variants("*OutputSlice").size(), 39u);
    EXPECT_EQ(fx::registered_variants("*OutputSlice_dyn").size(), 10u);
    EXPECT_EQ(fx::registered_variants("get_dynamic_shape_dyn"), std::vector<std::string>{"get_dynamic_shape_dyn@t*2"});
}

// --- crouton sources with padding: the kernel and the tile path give the same rows ---

struct PadCase {
    const char *what;
    Dims pads; // (b, h, w, d) before the valid region
};
// The block boundaries are at 8 rows, 8 columns and 32 channels. Pads of 3, 5 or 7 put the
// region's start inside a block, whereas {0, 8, 8, 32} keeps it aligned and moves it one block
// along in three dims at once.
const PadCase kPadCases[] = {
    {"no padding: kernel path", {0, 0, 0, 0}},
    {"rows off a block boundary: tile path", {0, 3, 0, 0}},
    {"columns off a boundary", {0, 0, 5, 0}},
    {"channels off a boundary", {0, 0, 0, 7}},
    {"columns and channels off a boundary", {0, 0, 5, 7}},
    {"aligned, one whole block in: the region starts in a later block", {0, 8, 8, 32}},
    {"a batch of padding in front", {1, 0, 0, 0}},
};

class PaddedCrouton : public ::testing::TestWithParam<std::string> {};

TEST_P(PaddedCrouton, RowsAreTheValidRegion) {
    const std::string sig = GetParam();
    const std::string code = (*fx::signature_codes(sig))[0];
    const Dims dims = {2, 11, 13, 40};
    for (const PadCase &c : kPadCases) {
        SCOPED_TRACE(c.what);
        fx::TensorArg src = with_bytes(code, dims, 3);
        // Padding moves the valid region inside the source, while the expected output keeps the
        // unpadded dims. The result must therefore be the same for each entry of kPadCases.
        src.pad_before(c.pads);
        fx::TensorArg out(flat_code(code), dims);
        out.bytes(src.raw());
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(src)
                        .param(shape4(dims))
                        .param(selector(0, 0))
                        .graph_output(out, std::nullopt, 0xEE)
                        .run());
    }
}

std::vector<std::string> crouton_outputs() {
    std::vector<std::string> v;
    // The facts are dereferenced without a null test, unlike in run_layout_variants, so the source
    // code of each "*Output" variant has to be one that tensor_type_facts knows.
    for (const std::string &s : fx::registered_variants("*Output"))
        if (fx::tensor_type_facts((*fx::signature_codes(s))[0])->blocked()) v.push_back(s);
    return v;
}
INSTANTIATE_TEST_SUITE_P(Registered, PaddedCrouton, ::testing::ValuesIn(crouton_outputs()), fx::variant_test_name);

// --- 8-bit crouton sources on the workers: shares of block rows that together write every row once ---

struct SpreadCase {
    const char *what;
    Dims dims, pads;
};
// Images large enough to be split over the workers by block rows: into fewer shares than threads, into
// shares of one and of two rows, and into shares of several rows; with partial blocks and short last groups,
// and regions that start past the first block.
const SpreadCase kSpreadCases[] = {
    {"two shares, fewer than the threads", {1, 14, 14, 256}, {0, 0, 0, 0}},
    {"shares of one and two block rows, a short last row and group", {1, 53, 24, 100}, {0, 0, 0, 0}},
    {"more block rows than shares", {1, 136, 20, 32}, {0, 0, 0, 0}},
    {"two batches of three block rows", {2, 21, 19, 100}, {0, 0, 0, 0}},
    {"the region starts in a later block", {1, 14, 14, 256}, {0, 8, 8, 32}},
    {"a batch of padding in front", {2, 53, 24, 100}, {1, 0, 0, 0}},
};

class CroutonOnWorkers : public ::testing::TestWithParam<std::string> {};

TEST_P(CroutonOnWorkers, RowsAreTheValidRegion) {
    const std::string sig = GetParam();
    const std::string code = (*fx::signature_codes(sig))[0];
    for (const SpreadCase &c : kSpreadCases) {
        SCOPED_TRACE(c.what);
        fx::TensorArg src = with_bytes(code, c.dims, 5);
        // The pads used here are whole blocks or a whole batch, so the region stays block-aligned
        // and just its first block changes.
        src.pad_before(c.pads);
        fx::TensorArg out(flat_code(code), c.dims);
        out.bytes(src.raw());
        // on_workers is what sets this run apart from PaddedCrouton. A share that was skipped
        // would leave 0xEE in its rows, and one written to the wrong place would show through the
        // pattern.
        EXPECT_TRUE(fx::OpTester(sig)
                        .on_workers()
                        .param(src)
                        .param(shape4(c.dims))
                        .param(selector(0, 0))
                        .graph_output(out, std::nullopt, 0xEE)
                        .run());
    }
}

std::vector<std::string> byte_crouton_outputs() {
    std::vector<std::string> v;
    // Narrows the crouton list to one-byte elements, the sources whose block rows are shared out
    // over the workers.
    for (const std::string &s : crouton_outputs())
        if (fx::tensor_type_facts((*fx::signature_codes(s))[0])->element_bytes == 1) v.push_back(s);
    return v;
}
INSTANTIATE_TEST_SUITE_P(Registered, CroutonOnWorkers, ::testing::ValuesIn(byte_crouton_outputs()),
                         fx::variant_test_name);

// --- destinations ---

TEST(OutputDestination, SelectorChoosesOutputOrPersistentState) {
    const Dims dims = {1, 2, 3, 8};
    // A flat source is a graph input and a crouton a graph constant, and the two are copied by
    // different routines, so the choice of destination is tested for both.
    for (const std::string code : {"fB", "cB"}) {
        SCOPED_TRACE(code);
        const fx::TensorArg src = with_bytes(code, dims);
        fx::TensorArg data("fB", dims);
        data.bytes(src.raw());
        // Expected contents of an output that the selector does not name: the fill byte
        // everywhere, so a single stray write fails the run.
        fx::TensorArg untouched("fB", dims);
        untouched.bytes(std::vector<std::uint8_t>(count(dims), 0xEE));
        {
            SCOPED_TRACE("kind 1, index 0: the state tensor; graph output 0 keeps its bytes");
            fx::OpTester t("*Output");
            source(t, src).param(shape4(dims)).param(selector(1, 0));
            // Run twice: the state tensor is still in place, written again, when the second run ends.
            EXPECT_TRUE(t.graph_output(untouched, std::nullopt, 0xEE).persistent_state(data).executions(2).run());
        }
        {
            SCOPED_TRACE("kind 0, index 1: the second graph output");
            fx::OpTester t("*Output");
            // Two graph outputs are declared so that index 1 exists. The first must keep its fill
            // while the second receives the data.
            source(t, src).param(shape4(dims)).param(selector(0, 1));
            EXPECT_TRUE(t.graph_output(untouched, std::nullopt, 0xEE).graph_output(data, std::nullopt, 0xEE).run());
        }
        {
            SCOPED_TRACE("kind 2 is not state: graph output 0");
            fx::OpTester t("*Output");
            // Kind is compared with 1, not tested for being non-zero: no state tensor is declared
            // here, and kind 2 has to reach graph output 0.
            source(t, src).param(shape4(dims)).param(selector(2, 0));
            EXPECT_TRUE(t.graph_output(data, std::nullopt, 0xEE).run());
        }
    }
}

TEST(OutputDestination, MissingDestinationFailsWithTheLookupsAndTheOperatorsLines) {
    const Dims dims = {1, 1, 2, 32};
    struct Case {
        const char *what;
        std::uint32_t kind, index;
        unsigned states;
        std::string lookup; // the graph's own line
    };
    // The output lookup prints the index plus one, so index 2 gives "3 outputs" and 0xFFFFFFFF
    // wraps to "0 outputs". The state lookup prints the index itself as a signed number, hence -1.
    const Case cases[] = {
        {"index equal to the output table size", 0, 2, 1, "Graph does not have 3 outputs"},
        {"negative index", 0, 0xFFFFFFFFu, 0, "Graph does not have 0 outputs"},
        {"state index past the state tensors", 1, 1, 1, "Bad index 1 for graph persistent state tensor"},
        {"negative state index", 1, 0xFFFFFFFFu, 1, "Bad index -1 for graph persistent state tensor"},
    };
    for (const std::string code : {"fB", "cB"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(code + ": " + c.what);
            // A fresh capture for each case, opened before the run, keeps the lines of an earlier
            // case from satisfying the searches below.
            support::LogCapture log;
            fx::OpTester t("*Output");
            source(t, with_bytes(code, dims)).param(shape4(dims)).param(selector(c.kind, c.index));
            t.graph_output(fx::TensorArg("fB", dims));
            for (unsigned i = 0; i < c.states; ++i)
                t.persistent_state(fx::TensorArg("fB", dims));
            // expect_status(-1) turns the failure into the expected outcome, so run() answers true
            // exactly when the execution reports -1.
            EXPECT_TRUE(t.expect_status(-1).run());
            const std::string all = log.all();
            EXPECT_NE(all.find(c.lookup), std::string::npos) << all;
            // Two lines are expected from one failure: the graph's lookup logs first-hand what was
            // missing, then the operator logs its own line, whose text depends on whether the
            // source is flat or a crouton.
            const char *own =
                code == "fB" ? "bad output select in output_via_dma_layout." : "bad input in out_via_tiles.";
            EXPECT_NE(all.find(own), std::string::npos) << all;
        }
    }
}

// A destination smaller than what the operator would write fails the run; nothing is written past it.
TEST(OutputDestination, TooSmallForTheCopyFails) {
    struct Case {
        const char *what;
        std::string sig;
        fx::TensorArg src;
        Dims extent; // A
        Dims dst;
    };
    // Each destination holds half of what would be written: 4 of 8 bytes, 32 of 64, and 256 of 512
    // for the 32-bit crouton. Rank, depth and element type agree, so size alone is at fault.
    const Case cases[] = {
        {"flat source larger than the output",
         "*Output@fB.s4*2.",
         with_bytes("fB", {1, 1, 2, 4}),
         {1, 1, 2, 4},
         {1, 1, 1, 4}},
        {"crouton extent larger than the output",
         "*Output@cB.s4*2.",
         with_bytes("cB", {1, 1, 2, 32}),
         {1, 1, 2, 32},
         {1, 1, 1, 32}},
        {"32-bit crouton", "*Output@ci.s4*2.", with_bytes("ci", {1, 2, 2, 32}), {1, 2, 2, 32}, {1, 2, 1, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fx::OpTester t(c.sig);
        source(t, c.src).param(shape4(c.extent)).param(selector(0, 0));
        EXPECT_TRUE(t.graph_output(fx::TensorArg(flat_code(c.src.code()), c.dst)).expect_status(-1).run());
    }
}

// A flat copy takes the source's own dims, whatever A says.
TEST(OutputDestination, FlatCopyIgnoresTheExtentOperand) {
    // The source has 24 elements, or 48 bytes, whereas the extent {7, 7, 7, 7} would stand for
    // 2401 elements. Success shows that the extent affects neither the size check nor the amount
    // copied.
    const Dims dims = {1, 3, 1, 8};
    const fx::TensorArg src = with_bytes("fh", dims);
    fx::TensorArg out("fh", dims);
    out.bytes(src.raw());
    EXPECT_TRUE(fx::OpTester("*Output@fh.s4*2.")
                    .input(src)
                    .param(shape4({7, 7, 7, 7}))
                    .param(selector(0, 0))
                    .graph_output(out)
                    .run());
}

// --- slices ---

struct SliceCase {
    // Shared by the tests of slices that land and of slices that are refused. full and start
    // become the second and third operands; their length, 4 or 5, selects the rank of both.
    const char *what;
    fx::TensorArg src;
    Dims full, start;
};

TEST(OutputSlice, LandsWhereTheDestinationGeometryPutsIt) {
    // Offsets follow from the destination's strides. For "16-bit into the middle", start {1, 1, 2,
    // 0} in {3, 4, 5, 5} is element 100 + 25 + 10 = 135, byte 270. The flat cases have the
    // destination's full last dim, because a narrower one is refused at restore; the crouton cases
    // may be narrower in depth.
    const SliceCase cases[] = {
        // Rows fill the destination's rows: one run per batch, at bytes 96 and 288.
        {"rows fill the destination rows", with_bytes("fB", {2, 3, 4, 8}), {2, 6, 4, 8}, {0, 3, 0, 0}},
        // Narrower rows: 3 rows of 16 bytes, pitch 32, from byte 16.
        {"rows narrower than the destination's", with_bytes("fB", {1, 3, 2, 8}), {1, 3, 4, 8}, {0, 0, 2, 0}},
        {"16-bit into the middle", with_bytes("fH", {2, 2, 3, 5}), {3, 4, 5, 5}, {1, 1, 2, 0}},
        {"64-bit", with_bytes("fl", {1, 2, 1, 3}), {1, 2, 2, 3}, {0, 0, 1, 0}},
        {"float, last column pair", with_bytes("ff", {1, 2, 2, 4}), {2, 2, 4, 4}, {1, 0, 2, 0}},
        // Rank 5 with neither planes nor rows contiguous: 2 x 3 two-dimensional copies.
        {"rank 5, 2-D per plane", with_bytes("f5B", {2, 3, 4, 1, 8}), {2, 3, 4, 2, 8}, {0, 0, 0, 1, 0}},
        {"rank 5, rows contiguous", with_bytes("f5H", {1, 2, 3, 2, 4}), {2, 2, 5, 2, 4}, {1, 0, 1, 0, 0}},
        {"rank 5, planes contiguous", with_bytes("f5e", {2, 2, 2, 3, 4}), {2, 3, 2, 3, 4}, {0, 1, 0, 0, 0}},
        {"crouton, full depth: kernel path", with_bytes("cB", {1, 9, 10, 64}), {1, 12, 10, 64}, {0, 2, 0, 0}},
        {"16-bit crouton narrower in depth: tile path", with_bytes("cH", {1, 5, 6, 20}), {1, 8, 8, 40}, {0, 1, 2, 8}},
        {"16-bit crouton full depth", with_bytes("ch", {2, 9, 7, 32}), {2, 12, 9, 32}, {0, 3, 1, 0}},
        {"32-bit crouton", with_bytes("cs", {1, 3, 3, 33}), {1, 4, 5, 40}, {0, 1, 1, 2}},
    };
    for (const SliceCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The rank is read from full alone, so full and start must have the same number of dims.
        const bool five = c.full.size() == 5;
        fx::TensorArg out(flat_code(c.src.code()), c.full);
        // The expectation spans the whole destination, surroundings included, so writes outside
        // the slice fail as well as missing ones.
        out.bytes(placed(c.src, c.full, c.start, 0xEE));
        fx::OpTester t("*OutputSlice");
        source(t, c.src).param(five ? shape5(c.full) : shape4(c.full)).param(five ? shape5(c.start) : shape4(c.start));
        EXPECT_TRUE(
            run_layout_variants(t.param(selector(0, 0)).graph_output(out, std::nullopt, 0xEE), "*OutputSlice", c.src));
    }
}

// The worked example's offsets, stated outright.
TEST(OutputSlice, RowsThatFillTheDestinationGoToBatchOffsets) {
    const fx::TensorArg src = with_bytes("fB", {2, 3, 4, 8});
    std::vector<std::uint8_t> want(2 * 6 * 4 * 8, 0xEE);
    // One row is 4 x 8 = 32 bytes, so starting at row 3 means byte 96. A destination batch is 6 x
    // 32 = 192 bytes, which puts the second batch at 192 + 96 = 288. Each batch of the source is 3
    // x 32 = 96 bytes.
    std::memcpy(want.data() + 96, src.raw().data(), 96);
    std::memcpy(want.data() + 288, src.raw().data() + 96, 96);
    fx::TensorArg out("fB", {2, 6, 4, 8});
    out.bytes(want);
    EXPECT_TRUE(fx::OpTester("*OutputSlice@fB.s4*3.")
                    .input(src)
                    .param(shape4({2, 6, 4, 8}))
                    .param(shape4({0, 3, 0, 0}))
                    .param(selector(0, 0))
                    .graph_output(out, std::nullopt, 0xEE)
                    .run());
}

TEST(OutputSlice, GeometryOutsideTheDestinationIsRefusedAtRestore) {
    // The sums just miss the limits: rows 2 + 3 = 5 of 4, depth 16 + 32 = 48 of 40, last dim 1 + 8
    // = 9 of 8. Start 0xFFFFFFFF plus 1 wraps to 0 in 32 bits, so a check of the sum alone would
    // let it through.
    const SliceCase cases[] = {
        {"past the destination's rows", with_bytes("fB", {1, 3, 4, 8}), {1, 4, 4, 8}, {0, 2, 0, 0}},
        {"start beyond the destination", with_bytes("fH", {1, 1, 1, 8}), {1, 1, 1, 8}, {0, 0, 1, 0}},
        {"start so large it wraps", with_bytes("fB", {1, 1, 1, 8}), {1, 1, 1, 8}, {0, 0xFFFFFFFFu, 0, 0}},
        {"rows that are not contiguous in the destination", with_bytes("fB", {1, 2, 2, 4}), {1, 2, 4, 8}, {0, 0, 0, 0}},
        {"rank 5 past the last dim", with_bytes("f5B", {1, 1, 1, 2, 8}), {1, 1, 1, 2, 8}, {0, 0, 0, 0, 1}},
        {"crouton past the destination's depth", with_bytes("cB", {1, 2, 2, 32}), {1, 2, 2, 40}, {0, 0, 0, 16}},
    };
    for (const SliceCase &c : cases) {
        SCOPED_TRACE(c.what);
        const bool five = c.full.size() == 5;
        fx::OpTester t("*OutputSlice");
        source(t, c.src).param(five ? shape5(c.full) : shape4(c.full)).param(five ? shape5(c.start) : shape4(c.start));
        t.param(selector(0, 0)).graph_output(fx::TensorArg(flat_code(c.src.code()), c.full));
        const ::testing::AssertionResult r = t.run();
        // A false result by itself could come from any stage, a byte mismatch included. The search
        // for "restore answered" ties the failure to restoring the graph, before anything is
        // executed.
        EXPECT_FALSE(r);
        EXPECT_NE(std::string(r.message()).find("restore answered"), std::string::npos) << r.message();
    }
}

TEST(OutputSlice, MissingDestinationFailsWithTheOperatorsLine) {
    const Dims dims = {1, 1, 2, 32};
    for (const std::string code : {"fB", "cB"}) {
        SCOPED_TRACE(code);
        support::LogCapture log;
        fx::OpTester t("*OutputSlice");
        // The geometry is valid, with full dims equal to the source's and a zero start, so the
        // graph restores. The selector then asks for output 1 where one output exists, which is
        // found out when the operator runs.
        source(t, with_bytes(code, dims)).param(shape4(dims)).param(shape4({0, 0, 0, 0})).param(selector(0, 1));
        EXPECT_TRUE(t.graph_output(fx::TensorArg("fB", dims)).expect_status(-1).run());
        const std::string all = log.all();
        EXPECT_NE(all.find("Graph does not have 2 outputs"), std::string::npos) << all;
        EXPECT_NE(all.find(code == "fB" ? "bad input in output_slice_via_dma_layout." : "bad input in out_via_tiles."),
                  std::string::npos)
            << all;
    }
}

TEST(OutputSlice, DestinationShorterThanTheFullDimsFails) {
    fx::OpTester t("*OutputSlice@fB.s4*3.");
    // The operands agree with one another: row 1 of {1, 2, 2, 8} is a legal place for the source.
    // The slice would start at byte 16, exactly where the caller's 16-byte buffer ends, so this is
    // an execution failure and not a refused restore.
    t.input(with_bytes("fB", {1, 1, 2, 8})).param(shape4({1, 2, 2, 8})).param(shape4({0, 1, 0, 0}));
    EXPECT_TRUE(t.param(selector(0, 0)).graph_output(fx::TensorArg("fB", {1, 1, 2, 8})).expect_status(-1).run());
}

// --- dynamic shapes ---

fx::TensorArg record(const Dims &valid, const Dims &max) {
    // Eight 32-bit integers in a {1, 1, 2, 4} tensor: the valid dims fill the first row of four
    // and the max dims the second. For example, {1, 40, 64, 32} comes before {1, 64, 64, 32}.
    std::vector<std::int32_t> v;
    for (std::uint32_t x : valid)
        v.push_back(static_cast<std::int32_t>(x));
    for (std::uint32_t x : max)
        v.push_back(static_cast<std::int32_t>(x));
    return fx::TensorArg("fi", {1, 1, 2, 4}).data(v);
}

TEST(DynamicOutput, ShapeRecordHoldsValidAndMaxDims) {
    const Dims max = {1, 64, 64, 32}, valid = {1, 40, 64, 32};
    for (const std::string code : {"fi", "ff", "fH"}) {
        SCOPED_TRACE(code);
        fx::TensorArg out(code, {1, 1, 2, 4});
        // The same eight numbers are expected in each element type, converted to it: 40 is 40.0f
        // in "ff" and the plain integer 40 in "fH", with no scaling.
        if (code == "fi") out = record(valid, max);
        if (code == "ff") out.data<float>({1, 40, 64, 32, 1, 64, 64, 32});
        if (code == "fH") out.data<std::uint16_t>({1, 40, 64, 32, 1, 64, 64, 32});
        EXPECT_TRUE(fx::OpTester("get_dynamic_shape_dyn")
                        .dynamic_shapes()
                        .input(with_bytes("fB", max), valid)
                        .output(out)
                        .run());
    }
}

TEST(DynamicOutput, RecordTooSmallForTheDimsIsRefusedAtRestore) {
    // A rank 4 source needs 4 valid and 4 max dims, eight elements in all, and {1, 1, 2, 3} holds
    // six.
    const ::testing::AssertionResult r = fx::OpTester("get_dynamic_shape_dyn")
                                             .input(with_bytes("fB", {1, 1, 1, 4}))
                                             .output(fx::TensorArg("fi", {1, 1, 2, 3}))
                                             .run();
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("restore answered"), std::string::npos) << r.message();
}

// Valid dims reach the destination, and the slice is laid out densely with them.
TEST(DynamicOutput, SliceCarriesTheValidDims) {
    struct Case {
        const char *what;
        fx::TensorArg src;
        Dims valid;              // of the source (a graph input), or empty for a constant
        Dims rec_valid, rec_max; // the record
        Dims dst_max;
        Dims want_dims; // the destination's valid dims afterwards
    };
    const Dims m = {1, 64, 64, 32};
    // In the mapped case the destination has another shape with as many elements: 64 x 64 x 32 =
    // 4096 x 32 x 1. The valid part, 40 x 64 x 32 = 81920 elements, becomes 2560 x 32 x 1, so the
    // changed row count must be recomputed and not copied from the record.
    const Case cases[] = {
        {"flat, same max shape", with_bytes("fB", m), {1, 40, 48, 32}, {1, 40, 48, 32}, m, m, {1, 40, 48, 32}},
        {"flat 16-bit",
         with_bytes("fH", {1, 8, 8, 16}),
         {1, 3, 8, 16},
         {1, 3, 8, 16},
         {1, 8, 8, 16},
         {1, 8, 8, 16},
         {1, 3, 8, 16}},
        {"flat float",
         with_bytes("ff", {1, 4, 4, 4}),
         {1, 4, 2, 4},
         {1, 4, 2, 4},
         {1, 4, 4, 4},
         {1, 4, 4, 4},
         {1, 4, 2, 4}},
        {"crouton constant, kernel path",
         with_bytes("cB", {1, 16, 16, 32}),
         {},
         {1, 16, 16, 32},
         {1, 32, 32, 32},
         {1, 32, 32, 32},
         {1, 16, 16, 32}},
        {"16-bit crouton constant",
         with_bytes("cH", {1, 5, 6, 32}),
         {},
         {1, 5, 6, 32},
         {1, 8, 8, 32},
         {1, 8, 8, 32},
         {1, 5, 6, 32}},
        {"crouton constant below its max",
         with_bytes("cB", {1, 16, 16, 32}),
         {1, 10, 12, 32},
         {1, 10, 12, 32},
         {1, 16, 16, 32},
         {1, 16, 16, 32},
         {1, 10, 12, 32}},
        {"16-bit crouton constant below its max",
         with_bytes("cH", {1, 8, 8, 32}),
         {1, 5, 6, 32},
         {1, 5, 6, 32},
         {1, 8, 8, 32},
         {1, 8, 8, 32},
         {1, 5, 6, 32}},
        {"flat, another max shape: mapped",
         with_bytes("fB", m),
         {1, 40, 64, 32},
         {1, 40, 64, 32},
         m,
         {1, 4096, 32, 1},
         {1, 2560, 32, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fx::TensorArg valid_src = c.src;
        // An empty valid list means that the source is already full size. Otherwise the
        // expectation uses a tensor with the valid dims, filled from the start of the pattern: for
        // {1, 40, 48, 32} that is the first 61440 of 131072 bytes.
        if (!c.valid.empty()) {
            // The caller's buffer holds the valid elements densely.
            valid_src = fx::TensorArg(c.src.code(), c.valid);
            valid_src.bytes(std::vector<std::uint8_t>(
                c.src.raw().begin(),
                c.src.raw().begin() + std::ptrdiff_t(count(c.valid) * c.src.facts().element_bytes)));
        }
        fx::TensorArg out(flat_code(c.src.code()), c.dst_max);
        // The record's valid dims serve as the full dims and the start is zero, so the strides are
        // those of the valid region and the elements end up back to back.
        std::vector<std::uint8_t> want = placed(valid_src, c.rec_valid, {0, 0, 0, 0}, 0xEE);
        // Extends the expectation to the destination's max size with the fill byte, which requires
        // the operator to leave everything behind the valid elements alone.
        want.resize(count(c.dst_max) * out.facts().element_bytes, 0xEE);
        out.bytes(want);
        fx::OpTester t("*OutputSlice_dyn");
        t.dynamic_shapes();
        // Three ways to supply the source: a constant without separate valid dims, a crouton
        // constant with them, and a flat graph input with them. source() is not used because it
        // has no way to pass valid dims.
        if (c.valid.empty())
            t.param(c.src);
        else if (c.src.facts().blocked())
            t.param(c.src, c.valid);
        else
            t.input(c.src, c.valid);
        // The record stands where the static slice takes its full dims; start and selector follow
        // in the same order.
        t.param(record(c.rec_valid, c.rec_max)).param(shape4({0, 0, 0, 0})).param(selector(0, 0));
        t.graph_output(out, std::nullopt, 0xEE);
        // After the run the output's dims must be the valid ones and no longer the max dims it was
        // declared with. Comparing four dims is enough because the cases are of rank 4.
        t.check_graph_outputs([&](const Tensor &e, unsigned) {
            for (unsigned k = 0; k < 4; ++k)
                if (e.dim(k) != c.want_dims[k])
                    return ::testing::AssertionFailure() << "dim " << k << " is " << e.dim(k);
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(run_layout_variants(t, "*OutputSlice_dyn", c.src));
    }
}

// The second row of a (1, 40, 48, 32) slice starts at byte 48 x 32 of the destination, not 64 x 32.
TEST(DynamicOutput, StridesFollowTheRecordsValidDims) {
    const Dims m = {1, 64, 64, 32}, v = {1, 40, 48, 32};
    const fx::TensorArg src = with_bytes("fB", m);
    std::vector<std::uint8_t> want(count(m), 0xEE);
    // Source and destination are both dense in the valid dims, so the result is a plain prefix of
    // 40 x 48 x 32 = 61440 bytes. Strides taken from the max dims would leave a gap after each row
    // of 1536 bytes.
    std::memcpy(want.data(), src.raw().data(), count(v));
    fx::TensorArg out("fB", m);
    out.bytes(want);
    // Checks the expectation itself, not the operator: the second row really does begin at byte 48
    // x 32 = 1536 in both buffers.
    EXPECT_EQ(std::memcmp(want.data() + 1536, src.raw().data() + 1536, 32), 0);
    EXPECT_TRUE(fx::OpTester("*OutputSlice_dyn@fB.t.s4*2.")
                    .dynamic_shapes()
                    .input(src, v)
                    .param(record(v, m))
                    .param(shape4({0, 0, 0, 0}))
                    .param(selector(0, 0))
                    .graph_output(out, std::nullopt, 0xEE)
                    .run());
}

TEST(DynamicOutput, StatusesOfTheSourceAndTheRecord) {
    const Dims m = {1, 4, 4, 8};
    struct Case {
        const char *what;
        Dims valid, rec_valid;
        int status;
        bool copied;
    };
    // The record's max dims stay at m; its valid dims vary. In the second case they need 4 x 8 x 8
    // = 256 bytes of a 128-byte destination. In the third the source has 4 valid rows and the
    // record 2, so even a zero start does not fit.
    const Case cases[] = {
        {"an empty dim copies nothing and succeeds", {1, 0, 4, 8}, {1, 0, 4, 8}, 0, false},
        {"full dims for a record larger than the destination fail", {1, 4, 4, 8}, {1, 4, 8, 8}, -1, false},
        {"a start outside the record's dims fails", {1, 4, 4, 8}, {1, 2, 4, 8}, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fx::TensorArg out("fB", m);
        // The expected contents are the bare fill in each case, including the one that ends with
        // status 0: an empty source is a success without a write.
        out.bytes(std::vector<std::uint8_t>(count(m), 0xEE));
        fx::OpTester t("*OutputSlice_dyn@fB.t.s4*2.");
        t.dynamic_shapes().input(with_bytes("fB", m), c.valid).param(record(c.rec_valid, m));
        t.param(shape4({0, 0, 0, 0})).param(selector(0, 0)).graph_output(out, std::nullopt, 0xEE);
        EXPECT_TRUE(t.expect_status(c.status).run());
    }
}

// A crouton source with an empty dim (state 2) copies nothing and succeeds, in every crouton variant.
TEST(DynamicOutput, AnEmptyCroutonSourceCopiesNothing) {
    // A single zero dim makes the element count zero although the other dims are not. The record
    // carries the same dims, so the source and the record agree.
    const Dims m = {1, 8, 8, 32}, valid = {1, 0, 8, 32};
    for (const char *code : {"cB", "cH"}) {
        SCOPED_TRACE(code);
        const fx::TensorArg src = with_bytes(code, m);
        fx::TensorArg out(flat_code(code), m);
        // Sized by storage_bytes because "cH" elements take two bytes; count(m) would cover half
        // of that output.
        out.bytes(std::vector<std::uint8_t>(out.storage_bytes(), 0xEE));
        fx::OpTester t("*OutputSlice_dyn");
        t.dynamic_shapes().param(src, valid).param(record(valid, m)).param(shape4({0, 0, 0, 0}));
        t.param(selector(0, 0)).graph_output(out, std::nullopt, 0xEE);
        EXPECT_TRUE(run_layout_variants(t, "*OutputSlice_dyn", src));
    }
}

// The record of a constant below its max, whatever its layout.
TEST(DynamicOutput, ShapeRecordOfAConstantBelowItsMax) {
    // 9 rows and 20 channels are not multiples of 8 and 32, so a record built from dims rounded up
    // to whole blocks would read 16 and 32 and fail.
    const Dims max = {1, 16, 16, 32}, valid = {1, 9, 16, 20};
    for (const char *code : {"cB", "fB", "cH"}) {
        SCOPED_TRACE(code);
        // The source is passed through param for the flat code as well, since source() would make
        // "fB" a graph input and this test needs a constant.
        EXPECT_TRUE(fx::OpTester("get_dynamic_shape_dyn")
                        .dynamic_shapes()
                        .param(with_bytes(code, max), valid)
                        .output(record(valid, max))
                        .run());
    }
}

TEST(DynamicOutput, MissingDestinationFailsAfterTheValidation) {
    support::LogCapture log;
    const Dims m = {1, 2, 2, 8};
    fx::OpTester t("*OutputSlice_dyn@fB.t.s4*2.");
    t.dynamic_shapes().input(with_bytes("fB", m)).param(record(m, m)).param(shape4({0, 0, 0, 0}));
    // Record, source and destination sizes agree, which leaves the selector as the sole reason for
    // the failure: index 3 with one graph output declared.
    EXPECT_TRUE(t.param(selector(0, 3)).graph_output(fx::TensorArg("fB", m)).expect_status(-1).run());
    EXPECT_NE(log.all().find("bad input in output_slice_via_dma_layout."), std::string::npos) << log.all();
}

// --- what the copies queue, and the operators' classes ---

// One queued descriptor as the DMA manager's ring holds it; addresses relative to the destination's buffer.
struct Queued {
    // For a linear copy the byte count is in the low bits of this word, so a 120-byte copy reads
    // 120. For a 2-D copy size is rows << 16 | row bytes, and pitch is destination pitch << 16 |
    // source pitch: 3 rows of 16 bytes into a pitch of 32 give 3 << 16 | 16 and 32 << 16 | 16.
    std::uint32_t ctrl; // without the done bit
    std::ptrdiff_t dst;
    std::uint32_t size, pitch; // 2-D descriptors only
    // Comparing vectors of descriptors and calling std::equal on them both rely on this
    // member-by-member comparison.
    bool operator==(const Queued &) const = default;
};

std::vector<Queued> queued(Graph &g, unsigned output) {
    const auto *base = static_cast<const unsigned char *>(g.get_input_output_tensor(int(output), false)->raw_data());
    std::vector<Queued> v;
    // Reads back each id handed out so far through its ring slot. That presumes few enough copies
    // that no slot has been taken over by a later id.
    for (std::uint32_t id = 0; id < g.dma.next_id; ++id) {
        const auto *d = g.dma.slot(kxn::DMA_Manager::slot_of(id));
        // The done bit records progress, not geometry, so it is cleared before the comparison with
        // the expected words.
        const std::uint32_t ctrl = d->head.ctrl & ~host::kDmaDone;
        const bool two_d = (ctrl & host::kDmaTypeMask) == host::kDmaType2D;
        // The offset has meaning just for copies into this output's buffer; a copy to somewhere
        // else gives an arbitrary number. Size and pitch are read for 2-D descriptors and set to 0
        // for the others, so that linear copies compare equal.
        v.push_back({ctrl, reinterpret_cast<const unsigned char *>(d->head.dst) - base, two_d ? d->size : 0,
                     two_d ? d->pitch : 0});
    }
    return v;
}

std::string describe(const std::vector<Queued> &v) {
    std::string s;
    for (const Queued &q : v) {
        // The longest text is 79 characters, with eight hex digits in three fields and a
        // 20-character offset, so 96 bytes hold it with its terminator.
        char text[96];
        std::snprintf(text, sizeof text, " {ctrl 0x%x, dst %td, size 0x%x, pitch 0x%x}", q.ctrl, q.dst, q.size,
                      q.pitch);
        s += text;
    }
    return s;
}

TEST(OutputDma, CopiesQueueTheDescriptorsOfTheirGeometry) {
    constexpr std::uint32_t k2D = host::kDmaType2D, kBypass = 0x10000000;
    struct Case {
        const char *what;
        const char *sig;
        fx::TensorArg src;
        Dims full, start;
        bool bypass;
        std::vector<Queued> want;
    };
    // An empty start marks a whole "*Output" case. The two pitch cases sit on either side of the
    // 16-bit limit: 2048 x 32 = 65536 needs one linear copy per row, and 13107 x 5 = 65535 still
    // fits one 2-D descriptor.
    const Case cases[] = {
        {"a whole flat result: one linear copy",
         "*Output@fB.s4*2.",
         with_bytes("fB", {1, 3, 5, 8}),
         {1, 3, 5, 8},
         {},
         false,
         {{120, 0, 0, 0}}},
        {"the graph asks for cache bypass",
         "*Output@fh.s4*2.",
         with_bytes("fh", {1, 3, 5, 8}),
         {1, 3, 5, 8},
         {},
         true,
         {{240 | kBypass, 0, 0, 0}}},
        {"slice rows fill the destination's: one linear copy per batch",
         "*OutputSlice@fB.s4*3.",
         with_bytes("fB", {2, 3, 4, 8}),
         {2, 6, 4, 8},
         {0, 3, 0, 0},
         false,
         {{96, 96, 0, 0}, {96, 288, 0, 0}}},
        {"narrower slice rows: one 2-D copy",
         "*OutputSlice@fB.s4*3.",
         with_bytes("fB", {1, 3, 2, 8}),
         {1, 3, 4, 8},
         {0, 0, 2, 0},
         false,
         {{k2D, 16, 3u << 16 | 16, 32u << 16 | 16}}},
        {"bypass on the 2-D copy",
         "*OutputSlice@fB.s4*3.",
         with_bytes("fB", {1, 3, 2, 8}),
         {1, 3, 4, 8},
         {0, 0, 2, 0},
         true,
         {{k2D | kBypass, 16, 3u << 16 | 16, 32u << 16 | 16}}},
        // A destination pitch of 65536 does not fit the descriptor's 16-bit field: the rows go one by one.
        {"a 65536-byte destination pitch",
         "*OutputSlice@fB.s4*3.",
         with_bytes("fB", {1, 2, 1, 32}),
         {1, 2, 2048, 32},
         {0, 0, 0, 0},
         false,
         {{32, 0, 0, 0}, {32, 65536, 0, 0}}},
        {"a 65535-byte destination pitch still takes one descriptor",
         "*OutputSlice@fB.s4*3.",
         with_bytes("fB", {1, 2, 1, 5}),
         {1, 2, 13107, 5},
         {0, 0, 0, 0},
         false,
         {{k2D, 0, 2u << 16 | 5, 65535u << 16 | 5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fx::TensorArg out("f" + std::string(1, c.src.code().back()), c.full);
        // Without a start the output equals the source. Besides the descriptors, the bytes are
        // checked too, so a case fails when the right words are queued but the data is wrong.
        out.bytes(c.start.empty() ? c.src.raw() : placed(c.src, c.full, c.start, 0xEE));
        fx::OpTester t(c.sig);
        t.input(c.src).param(shape4(c.full));
        // The start operand belongs to the slice signatures, which end in "s4*3."; "*Output" has
        // "s4*2." and goes straight on to the selector.
        if (!c.start.empty()) t.param(shape4(c.start));
        t.param(selector(0, 0)).graph_output(out, std::nullopt, 0xEE);
        // Set before the execution, since the flag has to be in the graph when the operator builds
        // its descriptors. With it on, each expected control word gains the kBypass bit.
        t.before_execution([&](Graph &g) { g.output_dma_bypass = c.bypass ? 1 : 0; });
        t.check_graph([&](Graph &g, const Op &) {
            // The execution's own set-up may queue a copy before the operator runs: the operator's are the last.
            const std::vector<Queued> all = queued(g, 0);
            // Takes as many descriptors from the end as are expected. The min keeps the iterator
            // from moving in front of the beginning when fewer were queued; got is then shorter
            // than want and the comparison fails with both lists printed.
            const std::vector<Queued> got(all.end() - std::ptrdiff_t(std::min(all.size(), c.want.size())), all.end());
            if (got == c.want) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "queued" << describe(got) << "; expected" << describe(c.want);
        });
        EXPECT_TRUE(t.run());
    }
}

// Up to 0xffff00 bytes take one descriptor; one byte more is a chain of at most 0xffff00 bytes each.
TEST(OutputDma, LongCopiesAreChained) {
    // The first length is the largest that fits one descriptor. The second leaves 0xFFFF01 -
    // 0xFFFF00 = 1 byte for a second descriptor, whose destination starts at offset 0xFFFF00.
    for (const std::uint32_t n : {0xFFFF00u, 0xFFFF01u}) {
        SCOPED_TRACE(n);
        fx::TensorArg src("fB", {1, 1, 1, n});
        src.bytes(std::vector<std::uint8_t>(n, 7));
        fx::OpTester t("*Output@fB.s4*2.");
        t.input(src).param(shape4({1, 1, 1, n})).param(selector(0, 0)).graph_output(fx::TensorArg("fB", {1, 1, 1, n}));
        t.check_graph([&](Graph &g, const Op &) {
            const std::vector<Queued> all = queued(g, 0);
            std::vector<Queued> want = {{0xFFFF00u, 0, 0, 0}};
            if (n > 0xFFFF00u) want.push_back({n - 0xFFFF00u, 0xFFFF00, 0, 0});
            // The size test has to come first: with fewer descriptors than expected, the start of
            // the tail would lie before the vector's beginning.
            if (all.size() >= want.size() &&
                std::equal(want.begin(), want.end(), all.end() - std::ptrdiff_t(want.size())))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "queued" << describe(all) << "; expected" << describe(want);
        });
        EXPECT_TRUE(t.run());
    }
}

TEST(OutputOperators, FlagWordsOfTheirClasses) {
    struct Case {
        // Held by value, so each case owns a complete tester. The array is not const because
        // check_graph and run are called on its elements.
        fx::OpTester tester;
        unsigned flags;
    };
    const Dims d = {1, 1, 2, 32};
    // The plain auto return type makes these helpers return the tester by value, so a case does
    // not refer to the local t after the call ends.
    auto whole = [&](const char *code) {
        fx::OpTester t("*Output");
        source(t, with_bytes(code, d)).param(shape4(d)).param(selector(0, 0));
        return t.graph_output(fx::TensorArg("fB", d));
    };
    auto slice = [&](const char *code) {
        fx::OpTester t("*OutputSlice");
        source(t, with_bytes(code, d)).param(shape4(d)).param(shape4({0, 0, 0, 0})).param(selector(0, 0));
        return t.graph_output(fx::TensorArg("fB", d));
    };
    auto dyn = [&](const char *code) {
        fx::OpTester t("*OutputSlice_dyn");
        t.dynamic_shapes();
        source(t, with_bytes(code, d)).param(record(d, d)).param(shape4({0, 0, 0, 0})).param(selector(0, 0));
        return t.graph_output(fx::TensorArg("fB", d));
    };
    // The flag word follows the source's layout, not the operator: 0x20 for flat sources and 4 for
    // croutons in all three output families. get_dynamic_shape_dyn has 4 although its source is
    // flat.
    Case cases[] = {
        {whole("fB"), 0x20},
        {whole("cB"), 4},
        {slice("fB"), 0x20},
        {slice("cB"), 4},
        {dyn("fB"), 0x20},
        {dyn("cB"), 4},
        {fx::OpTester("get_dynamic_shape_dyn").input(with_bytes("fB", d)).output(fx::TensorArg("fi", {1, 1, 2, 4})), 4},
    };
    for (Case &c : cases) {
        // The check captures c by reference and is called during run() below, while the case is
        // still in scope. It compares the whole word, so an additional flag fails just as a
        // missing one does.
        c.tester.check_graph([&](Graph &, const Op &op) {
            if (op.get_op_flags() == c.flags) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "flag word " << op.get_op_flags() << ", expected " << c.flags;
        });
        EXPECT_TRUE(c.tester.run());
    }
}

} // namespace
