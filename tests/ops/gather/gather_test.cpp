// Gather by parameter block on every path, the rank-5 reference gather and the depth gather, against the
// gather's meaning in element coordinates: out[o..., i, e...] = in[o..., index[i], e...], or zero where
// index[i] lies outside the axis.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/gather_param_writer.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

// Multiplies the dims in the half-open range from..to in 64 bits. An empty range gives 1, which is
// what a gather along the last axis needs for its inner size and one along axis 0 for its outer
// size.
std::uint64_t product(const Dims &d, std::size_t from, std::size_t to) {
    std::uint64_t p = 1;
    for (std::size_t i = from; i < to; ++i)
        p *= d[i];
    return p;
}

// Element codes that name their position, so that a misplaced slice shows.
TensorArg numbered(const std::string &code, const Dims &dims) {
    // Byte i is i * 7 + i / es / 251 + 1, cut to eight bits. The middle term steps once per 251
    // elements, so the pattern does not simply repeat every 256 bytes: with one-byte elements,
    // byte 0 holds 1 and byte 256 holds 2.
    TensorArg t(code, dims);
    const unsigned es = t.facts().element_bytes;
    std::vector<std::uint8_t> b(t.storage_bytes());
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + i / es / 251 + 1);
    return t.bytes(std::move(b));
}

// The output of the gather, from coordinates: for outer position o, index i and inner element e.
TensorArg expected(const std::string &code, const TensorArg &in, unsigned axis, const std::vector<std::int32_t> &idx) {
    const Dims &d = in.dims();
    Dims od = d;
    // The output keeps every input dim but the gathered one, which becomes the number of indices.
    od[axis] = static_cast<std::uint32_t>(idx.size());
    TensorArg out(code, od);
    const unsigned es = in.facts().element_bytes;
    const std::uint64_t outer = product(d, 0, axis), inner = product(d, axis + 1, d.size()), D = d[axis];
    // The buffer starts as zeros, so an index that is skipped below leaves its slice at the
    // expected zero.
    std::vector<std::uint8_t> b(out.storage_bytes(), 0);
    for (std::uint64_t o = 0; o < outer; ++o)
        for (std::uint64_t i = 0; i < idx.size(); ++i) {
            // Tested before the input is read, so neither a negative index nor one at or past D
            // reaches raw(). With D = 0 every index is skipped.
            if (idx[i] < 0 || static_cast<std::uint64_t>(idx[i]) >= D) continue;
            // Copies one slice byte by byte. For dims {1, 2, 5, 3} and axis 2, inner is 3 and D is
            // 5; with 33 indices, o = 1, i = 1 and idx[1] = 3, the slice goes from input element
            // (5 + 3) * 3 = 24 to output element (33 + 1) * 3 = 102.
            for (std::uint64_t e = 0; e < inner; ++e)
                for (unsigned k = 0; k < es; ++k)
                    b[((o * idx.size() + i) * inner + e) * es + k] =
                        in.raw()[((o * D + static_cast<std::uint64_t>(idx[i])) * inner + e) * es + k];
        }
    return out.bytes(std::move(b));
}

// The list is built as "fi"; a test whose signature wants another code for the indices recodes the
// result.
TensorArg index_list(const std::vector<std::int32_t> &idx) {
    return TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(idx.size())}).data<std::int32_t>(idx);
}
TensorArg axis_of(std::int32_t a) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({a});
}

// In-range indices in a scattered order, with the first and last entries pinned to the two ends of
// the axis so that both limits are gathered. Needs n and d of at least 1. For n = 5 and d = 6 the
// result is {0, 2, 1, 0, 5}.
std::vector<std::int32_t> spread(std::uint32_t n, std::uint32_t d) {
    std::vector<std::int32_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int32_t>((i * 5 + 3) % d);
    v[0] = 0;
    v[n - 1] = static_cast<std::int32_t>(d - 1);
    return v;
}

// One row of the path table: a signature, the input dims and the flags to put in the parameter
// block. The output dims are not stored, since expected() derives them from the dims, the axis and
// the index count.
struct PathCase {
    const char *path;
    const char *codes; // after "Gather@"
    Dims dims;
    unsigned axis;
    // Handed to the parameter block as they stand, not worked out from the dims, so a row can pair
    // a flag with a slice size or a signature of its choosing.
    bool vector_copy, vgather;
};

// Every path of every path set: row copy, aligned and unaligned vector copy, chunk gathers of 8, 16 and 32
// bytes, byte and halfword element gathers; the same case under the restricted name takes path set A.
const PathCase kPaths[] = {
    {"A row copy", "fB*2.fi*3", {1, 2, 5, 3}, 2, false, false},
    {"A vector copy", "fB*2.fi*3", {1, 2, 5, 200}, 2, true, false},
    {"A element flag without TCM", "fB*2.fi*3", {1, 1, 2, 40}, 3, false, true},
    {"A 8-bit from main memory into TCM", "FB.fB.fi.Fi.fi", {1, 2, 4, 16}, 2, false, true},
    {"A 16-bit", "fH*2.fi*3", {2, 3, 4, 5}, 1, true, false},
    {"B8 byte gather", "FB*2.fi*3", {1, 1, 3, 40}, 3, false, true},
    {"B8 byte gather, TCM indices", "FB*2.fi.Fi.fi", {1, 1, 2, 300}, 3, false, true},
    {"B8 chunk 8", "FB*2.fi*3", {1, 2, 6, 8}, 2, false, false},
    {"B8 chunk 16", "FB*2.fi*3", {1, 2, 4, 16}, 2, false, false},
    {"B8 chunk 32", "FB*2.fi*3", {1, 2, 4, 32}, 2, false, false},
    {"B8 aligned vector copy", "FB*2.fi*3", {1, 2, 3, 256}, 2, true, false},
    {"B8 unaligned vector copy", "FB*2.fi*3", {1, 2, 3, 200}, 2, true, false},
    {"B8 element flag on wide slices", "FB*2.fi*3", {1, 2, 4, 16}, 2, false, true},
    {"B16 halfword gather", "FH*2.fi*3", {1, 1, 2, 70}, 3, false, true},
    {"B16 chunk 16", "FH*2.fi*3", {1, 2, 5, 8}, 2, false, false},
    {"B16 row copy", "FH*2.fi.Fi.fi", {1, 2, 5, 3}, 2, false, false},
    {"A 16-bit from main memory", "FH.fH.fi.Fi.fi", {1, 2, 5, 8}, 2, false, true},
    {"C chunk 32", "Fi*2.fi*3", {1, 2, 4, 8}, 2, false, false},
    {"C element flag", "Fi*2.fi.Fi.fi", {1, 1, 3, 9}, 3, true, true},
    {"A 32-bit", "fi*5", {2, 3, 4, 5}, 1, false, false},
    {"A 32-bit, TCM output", "Fi.fi*2.Fi.fi", {2, 3, 4, 5}, 0, false, false},
    {"A 32-bit, TCM indices", "fi*3.Fi.fi", {1, 3, 4, 8}, 1, true, false},
};

// Runs each row under both names with the same input, indices and expected bytes, so the result
// may not depend on which path or name handled it.
TEST(Gather, EveryPathGivesTheSameSlices) {
    for (const PathCase &c : kPaths)
        for (const char *name : {"Gather", "Gather.non.tcm"}) {
            const std::string codes = c.codes;
            SCOPED_TRACE(std::string(name) + " " + c.path + " " + codes);
            // The expanded signature lists the output first and then the inputs in parameter
            // order: "FB.fB.fi.Fi.fi" is output FB, input fB, axis fi, indices Fi, block fi. That
            // is why the codes below are taken from positions 0, 1 and 3.
            const auto sig = fx::signature_codes(std::string("Gather@") + codes);
            // ASSERT leaves the test here on a signature that does not parse, before the optional
            // is dereferenced.
            ASSERT_TRUE(sig.has_value());
            const std::string out_code = (*sig)[0], in_code = (*sig)[1], idx_code = (*sig)[3];
            const TensorArg in = numbered(in_code, c.dims);
            const std::uint32_t d = c.dims[c.axis];
            // 65 indices make one full group of 64 and a tail of one. Only the rows with an axis
            // of 70 or 300 are long enough to take it; the others use 33.
            const std::uint32_t n = c.dims[c.axis] > 60 ? 65 : 33;
            const std::vector<std::int32_t> idx = spread(n, d);
            const fx::op::GatherSpec g{c.dims, c.axis, n, in.facts().element_bytes, c.vector_copy, c.vgather};
            // The param() calls must follow the signature's order: input, axis, indices, block.
            EXPECT_TRUE(OpTester(std::string(name) + "@" + codes)
                            .param(in)
                            .param(axis_of(static_cast<std::int32_t>(c.axis)))
                            .param(index_list(idx).recode(idx_code))
                            .param(fx::op::gather_params(g).tensor())
                            .output(expected(out_code, in, c.axis, idx))
                            .run());
        }
}

// An index equal to D, or -1: the scan's warning names the tail index or the group of 64 it lies in, the
// zero-filling gather warns once per execution, the bad slices are zero and every other slice is copied.
TEST(Gather, OutOfRangeIndicesGiveZeroSlices) {
    // A list of valid indices with some positions spoiled, and the scan warning that must result.
    struct Case {
        const char *what;
        std::uint32_t n;
        std::vector<std::pair<std::uint32_t, std::int32_t>> bad; // position, value (D: -100)
        // Compared for equality with a whole log entry, so it must include the final newline.
        std::string scan_line;
    };
    // Stands for the axis length in the table and is turned into 6 when the indices are filled in,
    // which keeps it apart from the real negative index -1.
    constexpr std::int32_t kD = -100;
    // The axis has 6 entries, hence the (0, 5) in each text. Full groups of 64 are reported by
    // group number and the remainder by index value: with 130 indices, position 70 is in group 70
    // / 64 = 1 while 129 is in the tail. In the first case the tail holds both 6 and -1, and the
    // line looked for is the one naming 6.
    const Case cases[] = {
        {"D in the tail",
         5,
         {{2, kD}, {4, -1}},
         "gather:552:WARNING:Index 6 is out of range (0, 5). Saving this index to overwrite with 0 later\n"},
        {"-1 in the tail",
         3,
         {{0, -1}},
         "gather:552:WARNING:Index -1 is out of range (0, 5). Saving this index to overwrite with 0 later\n"},
        {"-1 in the second group",
         130,
         {{70, -1}, {129, kD}},
         "gather:542:WARNING:Indice in iter 1 is out of range (0, 5). Saving this index to overwrite with 0 later\n"},
        {"D in the first group",
         64,
         {{0, kD}},
         "gather:542:WARNING:Indice in iter 0 is out of range (0, 5). Saving this index to overwrite with 0 later\n"},
    };
    const std::string zero_line = "gather:344:WARNING:\n\n\nWARNING!!! In gather_out_of_bounds - model has index "
                                  "values out of bounds - gathering 0's for all bad indices!!!\n\n\n\n";
    const Dims dims = {1, 2, 6, 3};
    for (const char *codes : {"FB*2.fi*3", "fB*2.fi*3"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + codes);
            std::vector<std::int32_t> idx = spread(c.n, 6);
            // Applied after spread(), so a bad value replaces whatever valid index stood there,
            // including the pinned first or last one.
            for (auto [at, v] : c.bad)
                idx[at] = v == kD ? 6 : v;
            // The leading std::string is needed: codes[0] + "B" alone would add a char to a
            // pointer instead of joining text.
            const TensorArg in = numbered(std::string("") + codes[0] + "B", dims);
            // Declared inside the loop and before the run, so that each case counts its own
            // warnings.
            support::LogCapture log;
            EXPECT_TRUE(OpTester(std::string("Gather@") + codes)
                            .param(in)
                            .param(axis_of(2))
                            .param(index_list(idx))
                            .param(fx::op::gather_params({dims, 2, c.n, 1, false, false}).tensor())
                            .output(expected(std::string("") + codes[0] + "B", in, 2, idx))
                            .executions(2)
                            .run());
            // Two executions must give two of each line. A warning issued once per process would
            // give one, and one issued per bad index would give more in the cases with two bad
            // indices.
            unsigned scans = 0, zeros = 0;
            for (const std::string &l : log.lines()) {
                scans += l == c.scan_line ? 1 : 0;
                zeros += l == zero_line ? 1 : 0;
            }
            EXPECT_EQ(scans, 2u) << log.all();
            EXPECT_EQ(zeros, 2u) << log.all();
        }
}

// No indices or no slabs write nothing, slabs of no bytes give zero slices; a block that describes more
// than its tensors hold is refused before anything is read.
TEST(Gather, BlockWordsBoundTheWork) {
    // Along axis 2 this is 2 slabs of 4 x 8 = 32 bytes, and three indices give an output of 2 x 3
    // x 8 = 48 bytes. The cases below are measured against these sizes.
    const Dims dims = {1, 2, 4, 8};
    const std::vector<std::int32_t> idx = {3, 0, 2};
    const fx::op::GatherSpec g{dims, 2, 3, 1, false, false};
    // Each case takes the valid block for g, overwrites a single word and states the status that
    // must follow.
    struct Case {
        const char *what;
        unsigned word;
        std::uint32_t value;
        int status;
    };
    // Word 0 is the index count, 1 the slice bytes, 2 the slab count and 3 the slab bytes. Three
    // slabs need 3 x 32 = 96 bytes of a 64-byte input, and 16-byte slices need 2 x 3 x 16 = 96
    // bytes of a 48-byte output. A zero count is accepted as no work, but a zero slice size is
    // refused.
    const Case cases[] = {
        {"no indices", 0, 0, 0},
        {"no slabs", 2, 0, 0},
        {"more indices than the list holds", 0, 4, 7},
        {"slabs beyond the input", 2, 3, 7},
        {"slices beyond the output", 1, 16, 7},
        {"slices of no bytes", 1, 0, 7},
        {"slabs of no bytes: every index outside the axis, zero slices", 3, 0, 0},
    };
    for (const char *codes : {"FB*2.fi*3", "fB*2.fi*3"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + codes);
            const std::string code = std::string("") + codes[0] + "B";
            TensorArg out(code, {1, 2, 3, 8});
            // Zeros serve every accepted case, because either no slice is written or the slices
            // written are zero.
            out.bytes(std::vector<std::uint8_t>(out.storage_bytes(), 0));
            EXPECT_TRUE(OpTester(std::string("Gather@") + codes)
                            .param(numbered(code, dims))
                            .param(axis_of(2))
                            .param(index_list(idx))
                            .param(fx::op::gather_params(g).word(c.word, c.value).tensor())
                            .output(out)
                            .expect_status(c.status)
                            .run());
        }
    // The first four words are those of the valid gather above, 3 indices of 8-byte slices over 2
    // slabs of 32 bytes, so the sizes give no ground for the refusal.
    EXPECT_TRUE(OpTester("Gather@fB*2.fi*3")
                    .param(numbered("fB", dims))
                    .param(axis_of(2))
                    .param(index_list(idx))
                    .param(TensorArg("fi", {1, 1, 1, 6}).data<std::int32_t>({3, 8, 2, 32, 0, 0}))
                    .output(TensorArg("fB", {1, 2, 3, 8}))
                    .expect_status(7)
                    .run())
        << "a block of six words";
}

// Words whose product outer x N x chunk passes 2^64 and wraps to a size the output holds, over slabs of no
// bytes (every index then lies outside the axis): the block is refused before anything is written, and
// nothing past the 64-byte output changes.
TEST(Gather, BlockWordsWhoseProductWrapsAreRefused) {
    struct Case {
        const char *what;
        std::uint32_t n, chunk, outer; // stride 0
    };
    // The first two products wrap to 0. The third is 4 x (2^31 - 65535) x (2^31 + 65537) = 4 x
    // (2^62 + 1), which wraps to 4. All three wrapped sizes would pass a plain 64-bit comparison
    // with the 64-byte output.
    const Case cases[] = {
        {"4 x 2^31 x 2^31 = 2^64", 4, 0x80000000u, 0x80000000u},
        {"16 x 2^30 x 2^30 = 2^64", 16, 0x40000000u, 0x40000000u},
        {"4 x 2147418113 x 2147549185 = 2^64 + 4", 4, 2147418113u, 2147549185u},
    };
    const Dims dims = {1, 1, 4, 16};
    for (const char *codes : {"fB*2.fi*3", "FB*2.fi*3", "fi*5"})
        for (const char *name : {"Gather", "Gather.non.tcm"})
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(name) + "@" + codes + " " + c.what);
                const auto sig = *fx::signature_codes(std::string("Gather@") + codes);
                // Dividing by the element size keeps the output at 64 bytes for every signature:
                // 64 elements of one byte or 16 of four.
                TensorArg out(sig[0], {1, 1, 1, 64 / fx::tensor_type_facts(sig[0])->element_bytes});
                out.bytes(std::vector<std::uint8_t>(out.storage_bytes(), 0));
                // Only the index count survives from this spec, as words 1 to 3 are overwritten
                // below. It matches the length of the index list, so the count itself is no reason
                // to refuse.
                const fx::op::GatherSpec g{dims, 2, c.n, 1, false, false};
                support::LogCapture log;
                // The output is compared although the run is expected to fail, and the buffers are
                // guarded, so a write made before the refusal would show as well as a wrong
                // status.
                EXPECT_TRUE(OpTester(std::string(name) + "@" + codes)
                                .param(numbered(sig[1], dims))
                                .param(axis_of(2))
                                .param(index_list(std::vector<std::int32_t>(c.n, 1)).recode(sig[3]))
                                .param(fx::op::gather_params(g).word(1, c.chunk).word(2, c.outer).word(3, 0).tensor())
                                .output(out)
                                .guard_buffers()
                                .expect_status(7)
                                .compare_on_failure()
                                .run());
                // Ties status 7 to the size check: the message must repeat the block's words as
                // given, not a wrapped product.
                EXPECT_TRUE(log.contains("gather:72::ERROR:gather parameter block (" + std::to_string(c.n) +
                                         " indices, " + std::to_string(c.chunk) + "-byte slices, " +
                                         std::to_string(c.outer) + " slabs of 0 bytes) does not fit its tensors\n"))
                    << log.all();
            }
}

// The path table above uses 13 different signatures, as many as are registered here. A variant
// added to the op changes this count and needs a row of its own there to be exercised.
TEST(Gather, RegisteredUnderBothNames) {
    EXPECT_EQ(fx::registered_variants("Gather").size(), 13u);
    EXPECT_EQ(fx::registered_variants("Gather.non.tcm").size(), 13u);
}

// Rank 5 along axis 0: another axis is logged and axis 0 gathered; an index outside it gives zeros.
TEST(Gather5D, GathersAxisZero) {
    // Axis 0 has 4 entries and each slice is 2 x 1 x 3 x 5 = 30 bytes.
    const Dims dims = {4, 2, 1, 3, 5};
    const TensorArg in = numbered("f5B", dims);
    struct Case {
        const char *what;
        std::int32_t axis;
        std::vector<std::int32_t> idx;
        // Empty when the case makes no demand on the log.
        std::string line;
    };
    // In the axis 1 case, index 2 is valid for axis 0 with its 4 entries but not for axis 1 with
    // its 2, so the expected bytes tell the two apart.
    const Case cases[] = {
        {"axis 0", 0, {3, 0, 3, 1}, ""},
        {"axis 1", 1, {2, 1}, "gather:734::ERROR:Axis is 1, should be 0\n"},
        {"index 4 and -1",
         0,
         {4, 1, -1},
         "gather:344:WARNING:\n\n\nWARNING!!! In gather_out_of_bounds - model has index values out of bounds - "
         "gathering 0's for all bad indices!!!\n\n\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        // No parameter block here, only input, axis and indices. The expected output is computed
        // along axis 0 whatever axis the case passes in.
        EXPECT_TRUE(OpTester("Gather_5D_ref")
                        .param(in)
                        .param(axis_of(c.axis))
                        .param(index_list(c.idx))
                        .output(expected("f5B", in, 0, c.idx))
                        .run());
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << log.all();
        }
    }
}

// A first dim of 0 leaves the storage empty and the other dims unbounded: a slice d1 d2 d3 d4 or an output
// N x slice past 2^64 is refused with nothing written, where its 64-bit product would wrap to a slice of
// no bytes; a slice the output holds gives zero slices (every index lies outside the empty axis).
TEST(Gather5D, AnEmptyAxisBoundsItsSlicesWithoutWrapping) {
    struct Case {
        const char *what;
        Dims dims;
        std::uint32_t n;
        int status;
    };
    // The first slice wraps to 2^48, and 2^16 of those wrap again to 0. The second wraps to 0 by
    // itself. The third fits in 64 bits and only its product with the index count wraps. The last
    // needs 8 x 8 = 64 bytes, exactly what the output holds, and is accepted although the output's
    // dims are {1, 1, 1, 1, 64}.
    const Case cases[] = {
        {"slice 2^64 + 2^48, 2^16 indices", {0, 65536, 65536, 65536, 65537}, 65536, 7},
        {"slice 2^64 exactly", {0, 65536, 65536, 65536, 65536}, 4, 7},
        {"2^16 indices of 2^48-byte slices", {0, 65536, 65536, 65536, 1}, 65536, 7},
        {"8 indices of 8-byte slices", {0, 1, 1, 2, 4}, 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The input is given no bytes because its first dim of 0 leaves none to fill. Index 0 is
        // outside such an axis too.
        EXPECT_TRUE(OpTester("Gather_5D_ref")
                        .param(TensorArg("f5B", c.dims))
                        .param(axis_of(0))
                        .param(index_list(std::vector<std::int32_t>(c.n, 0)))
                        .output(TensorArg("f5B", {1, 1, 1, 1, 64}).bytes(std::vector<std::uint8_t>(64, 0)))
                        .guard_buffers()
                        .expect_status(c.status)
                        .compare_on_failure()
                        .run());
    }
}

// out[b, h, w, i] = in[b, h, w, index[i]], 0 for an index at or past the depth.
TEST(GatherFlatDepth, LooksUpAlongDepth) {
    // n indices into a depth of din. The entries in set overwrite single positions of the
    // generated list as position and value.
    struct Case {
        const char *what;
        std::uint32_t n, din;
        std::vector<std::pair<std::uint32_t, std::int32_t>> set;
    };
    // 129 is one more than 128, so the last index falls outside the full block, and its value of
    // 199 is the last element of the depth. 256 over 256 is the largest size accepted on both
    // counts.
    const Case cases[] = {
        {"129 indices: a full block and one masked byte", 129, 200, {{128, 199}, {0, 150}}},
        {"depth 200, index 150", 3, 200, {{1, 150}}},
        {"depth 100, index 130 gives 0", 3, 100, {{1, 130}, {2, 99}}},
        {"256 over 256", 256, 256, {{255, 255}, {0, 128}}},
        {"negative index takes element 0", 2, 40, {{0, -3}}},
    };
    for (const char *code : {"fB", "FB"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + code);
            const Dims dims = {1, 2, 3, c.din};
            const TensorArg in = numbered(code, dims);
            std::vector<std::int32_t> idx(c.n);
            // A stride of 37 keeps neighbouring outputs from reading neighbouring inputs. For a
            // depth of 256 it visits every element once before the set entries are applied, since
            // 37 is odd.
            for (std::uint32_t i = 0; i < c.n; ++i)
                idx[i] = static_cast<std::int32_t>((i * 37) % c.din);
            for (auto [at, v] : c.set)
                idx[at] = v;
            TensorArg out(code, {1, 2, 3, c.n});
            std::vector<std::uint8_t> want(out.storage_bytes());
            // The 6 is 1 x 2 x 3, the number of depth rows in dims, and must change with them. Row
            // r starts at r * din in the input and r * n in the output.
            for (std::uint32_t r = 0; r < 6; ++r)
                for (std::uint32_t i = 0; i < c.n; ++i) {
                    // A negative index is raised to 0 first and so reads element 0, unlike the
                    // other gathers, which give zeros. Without this step -3 would become a huge
                    // unsigned value below and yield 0.
                    const std::int32_t v = idx[i] < 0 ? 0 : idx[i];
                    // The range test comes before the read, so index 130 in a depth of 100 gives 0
                    // without touching the next row.
                    want[r * c.n + i] = static_cast<std::uint32_t>(v) < c.din ? in.raw()[r * c.din + v] : 0;
                }
            EXPECT_TRUE(OpTester(std::string("Gather_FlatDepth@") + code + "*2.fi*2")
                            .param(in)
                            .param(axis_of(3))
                            .param(index_list(idx))
                            .output(out.bytes(want))
                            .run());
        }
}

// More than the stack table's 256 indices, or a depth past its reach, is refused.
TEST(GatherFlatDepth, RefusesWhatItsTableCannotHold) {
    // Each pair goes past one limit by one and stays within the other: 257 indices, then depth
    // 257. Every index is 1, valid for both depths, so only the sizes can cause the refusal.
    for (auto [n, din] : {std::pair<std::uint32_t, std::uint32_t>{257, 40}, {3, 257}}) {
        support::LogCapture log;
        EXPECT_TRUE(OpTester("Gather_FlatDepth@fB*2.fi*2")
                        .param(numbered("fB", {1, 1, 2, din}))
                        .param(axis_of(3))
                        .param(index_list(std::vector<std::int32_t>(n, 1)))
                        .output(TensorArg("fB", {1, 1, 2, n}))
                        .expect_status(7)
                        .run());
        // The message has to name both sizes, which shows that the refusal came from this limit
        // and not from another cause of status 7.
        EXPECT_TRUE(log.contains("gather:780::ERROR:Gather_FlatDepth takes at most 256 indices and depth 256, not " +
                                 std::to_string(n) + " and " + std::to_string(din) + "\n"))
            << log.all();
    }
}

} // namespace
