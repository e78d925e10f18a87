// Depth-to-space, batch-to-space and their short-depth and padding forms from restored graphs, every
// registration of a name over the element types it holds, against models of the mappings written here
// from their definitions (flat row-major indices, nothing shared with the engine).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

// Builds expected outputs of the depth-to-space and batch-to-space mappings from plain index
// arithmetic and holds the registered operators to them. The index function gives the input
// element behind an output element, and the model applies it over a whole output. Both work on
// flat data, so one model serves flat and crouton tensors alike. The broad test runs tables of
// shapes through a shared case runner, which draws the input, derives the output from it and hands
// both to the tester. The narrower tests pin log lines, refusals, requantizing and padding, and
// read the captured log to tell a kernel run from a reference run.
std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
// Row-major index with depth running fastest: in dims 1x2x3x4, element (0, 1, 2, 3) is ((0 * 2 +
// 1) * 3 + 2) * 4 + 3 = 23. Coordinates are not checked, so a channel beyond the depth silently
// lands in the next pixel.
std::size_t at(const U4 &d, std::size_t b, std::size_t h, std::size_t w, std::size_t c) {
    return ((b * d[1] + h) * d[2] + w) * d[3] + c;
}

// The three orders share the block position of a pixel and differ in where it goes: dcr makes it
// the slow part of the input channel, crd the fast part, and b2s the slow part of the input batch.
enum class Map { dcr, crd, b2s };

// Output element index -> input element index of the mapping (the definitions of the operators).
std::size_t source(Map m, const U4 &in, const U4 &out, std::size_t b, std::size_t y, std::size_t x, std::size_t c,
                   unsigned bh, unsigned bw) {
    // The position inside the block, from 0 to bh * bw - 1, counted along the width first. With a
    // 2x3 block, pixel (3, 4) gives (3 % 2) * 3 + 4 % 3 = 4.
    const std::size_t k = (y % bh) * bw + x % bw;
    switch (m) {
    case Map::dcr:
        // The step between block positions is the output depth. For a 2x2 block with output depth
        // 3, k = 2 and c = 1 read input channel 2 * 3 + 1 = 7.
        return at(in, b, y / bh, x / bw, k * out[3] + c);
    case Map::crd:
        // Here the step between output channels is the block area, so the same k = 2 and c = 1
        // with a 2x2 block read input channel 1 * 4 + 2 = 6.
        return at(in, b, y / bh, x / bw, c * bh * bw + k);
    case Map::b2s:
        // The channel passes through unchanged and the output batch count is the step: with two
        // output batches, k = 2 and b = 1 read input batch 2 * 2 + 1 = 5.
        return at(in, k * out[0] + b, y / bh, x / bw, c);
    }
    // The switch returns for each enumerator, so this only gives the function a value on the
    // remaining path.
    return 0;
}
// Walks the output rather than the input, so a cropped output simply leaves the surplus input
// elements unread. The lookup in v is unchecked: the output may be smaller than the input times
// the block, but not larger.
template <typename E>
std::vector<E> model(Map m, const U4 &in, const U4 &out, const std::vector<E> &v, unsigned bh, unsigned bw) {
    std::vector<E> r(count(out));
    for (std::size_t b = 0; b < out[0]; ++b)
        for (std::size_t y = 0; y < out[1]; ++y)
            for (std::size_t x = 0; x < out[2]; ++x)
                for (std::size_t c = 0; c < out[3]; ++c)
                    r[at(out, b, y, x, c)] = v[source(m, in, out, b, y, x, c, bh, bw)];
    return r;
}

// Element codes of a base type: bytes and halfwords at random, fp16 finite positive values, integral floats.
TensorArg with_data(const std::string &code, const U4 &dims, const TensorArg *src_for, Map m, const U4 &in_dims,
                    unsigned bh, unsigned bw, support::Rng &rng, std::vector<std::uint8_t> *keep) {
    // Serves both ends of a case. With a null src_for it draws input values and leaves their raw
    // bytes in keep; with a non-null one it reads keep back and returns the mapped output. Only
    // whether src_for is null matters, its tensor is not read, so the input call has to come first
    // with the same code and the same keep.
    TensorArg t(code, dims);
    // Input and output get the same scale and offset, so a form that requantizes and one that
    // copies codes should both reproduce the model's codes.
    if (t.facts().quantized) t.quant(0.25f, 3);
    const std::size_t n = count(dims);
    if (code == "fB") {
        std::vector<std::uint8_t> v(n);
        if (src_for) {
            // In this branch the output's dims are dims while the kept bytes have the shape
            // in_dims; swapping the two would read the input with the wrong strides.
            std::vector<std::uint8_t> s(keep->begin(), keep->end());
            v = model(m, in_dims, dims, s, bh, bw);
        } else {
            for (auto &e : v)
                e = std::uint8_t(rng.uniform(0, 255));
            *keep = v;
        }
        return t.data(v);
    }
    if (code == "ff") {
        std::vector<float> v(n);
        if (src_for) {
            // The kept data is a byte vector, so the element count is its size over 4, and memcpy
            // rebuilds the floats without reading them through a pointer of another type.
            std::vector<float> s(keep->size() / 4);
            std::memcpy(s.data(), keep->data(), keep->size());
            v = model(m, in_dims, dims, s, bh, bw);
        } else {
            // Integral values of this size are exact in a float, so moving them leaves nothing to
            // round.
            for (auto &e : v)
                e = float(rng.uniform(-1000, 1000));
            // memcpy does not grow its target, so keep, which run_case hands over empty, must be
            // sized in bytes first.
            keep->resize(n * 4);
            std::memcpy(keep->data(), v.data(), n * 4);
        }
        return t.data(v);
    }
    // Both remaining codes of the test, fH and fe, are two bytes wide and are carried as raw
    // 16-bit codes. A further code of another width would need its own branch above.
    std::vector<std::uint16_t> v(n);
    if (src_for) {
        std::vector<std::uint16_t> s(keep->size() / 2);
        std::memcpy(s.data(), keep->data(), keep->size());
        v = model(m, in_dims, dims, s, bh, bw);
    } else {
        // As fp16, 0x3bff is the largest value below 1.0. Infinities and NaNs, whose codes start
        // at 0x7c00, stay out, so values survive a conversion and compare equal.
        for (auto &e : v)
            e = std::uint16_t(code == "fe" ? rng.uniform(0, 0x3bff) : rng.uniform(0, 65535));
        // Two bytes an element here, matching the division by 2 in the branch that reads keep
        // back.
        keep->resize(n * 2);
        std::memcpy(keep->data(), v.data(), n * 2);
    }
    return t.data(v);
}

// One shape with its block. In a depth case the input depth is the output depth times bh * bw; the
// output height and width may be smaller than the input's times the block, never larger, since the
// model reads the input unchecked.
struct Case {
    const char *what;
    Map map;
    U4 in, out;
    unsigned bh, bw;
};

// Shapes that reach every path: 2x2 on whole depth blocks and short depths, other blocks, odd extents,
// outputs cropped at the bottom and right, several batches.
const Case kDepthCases[] = {
    {"2x2, out_d 64", Map::dcr, {1, 3, 5, 256}, {1, 6, 10, 64}, 2, 2},
    {"2x2, out_d 32, two batches, odd extent", Map::dcr, {2, 5, 3, 128}, {2, 10, 6, 32}, 2, 2},
    {"2x2, out_d 8", Map::dcr, {1, 4, 9, 32}, {1, 8, 18, 8}, 2, 2},
    {"2x2, out_d 16", Map::dcr, {1, 2, 3, 64}, {1, 4, 6, 16}, 2, 2},
    {"2x2, out_d 3", Map::dcr, {1, 5, 7, 12}, {1, 10, 14, 3}, 2, 2},
    {"3x3, out_d 2", Map::dcr, {1, 3, 4, 18}, {1, 9, 12, 2}, 3, 3},
    {"4x4, out_d 2", Map::dcr, {1, 2, 3, 32}, {1, 8, 12, 2}, 4, 4},
    {"2x3 on depth 12", Map::dcr, {1, 2, 2, 12}, {1, 4, 6, 2}, 2, 3},
    {"2x2 cropped", Map::dcr, {1, 3, 3, 128}, {1, 5, 4, 32}, 2, 2},
    {"5x5, out_d 1", Map::dcr, {1, 2, 2, 25}, {1, 10, 10, 1}, 5, 5},
};
// Depth stays the same and the input batch is the output batch times bh * bw, as 6 = 1 * 3 * 2 in
// the 3x2 row. The cropped row asks for 5x4 out of the 6x6 that 3x3 input pixels would fill.
const Case kBatchCases[] = {
    {"2x2", Map::b2s, {4, 3, 5, 64}, {1, 6, 10, 64}, 2, 2},
    {"2x2, out_b 2 (batch 1 from 1, 3, 5, 7)", Map::b2s, {8, 2, 3, 32}, {2, 4, 6, 32}, 2, 2},
    {"3x2", Map::b2s, {6, 3, 4, 40}, {1, 9, 8, 40}, 3, 2},
    {"1x1", Map::b2s, {2, 3, 3, 32}, {2, 3, 3, 32}, 1, 1},
    {"2x1", Map::b2s, {2, 3, 9, 32}, {1, 6, 9, 32}, 2, 1},
    {"2x3", Map::b2s, {6, 3, 5, 32}, {1, 6, 15, 32}, 2, 3},
    {"1x4", Map::b2s, {4, 2, 3, 64}, {1, 2, 12, 64}, 1, 4},
    {"1x5", Map::b2s, {5, 2, 3, 32}, {1, 2, 15, 32}, 1, 5},
    {"1x8", Map::b2s, {8, 2, 2, 32}, {1, 2, 16, 32}, 1, 8},
    {"2x2 cropped", Map::b2s, {4, 3, 3, 32}, {1, 5, 4, 32}, 2, 2},
};

// Ties a registered name to the order it must follow and to a table of shapes. The table is
// borrowed through a pointer and a count, so it has to outlive the entry; the tables used here are
// namespace constants.
struct Op {
    const char *name;
    Map map;
    const Case *cases;
    std::size_t n;
    int mode; // x2s_opt's mode, -1: no mode operand
};

::testing::AssertionResult run_case(const Op &op, const Case &c, const std::string &base, support::Rng &rng) {
    // Carries the input's bytes from the first with_data call to the second. The input must be
    // built before the output, because the output is computed from what that call leaves here.
    std::vector<std::uint8_t> keep;
    TensorArg in = with_data(base, c.in, nullptr, c.map, c.in, c.bh, c.bw, rng, &keep);
    // The address of the input only marks this as the output call. The fourth and fifth arguments
    // still describe the mapping and the input shape, not the output.
    TensorArg out = with_data(base, c.out, &in, c.map, c.in, c.bh, c.bw, rng, &keep);
    fx::OpTester t(op.name);
    t.param(in).param(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({int(c.bh), int(c.bw)}));
    // Mode 1 is sent as 1.0, while mode 0 is sent as 0 + 0.5 * 1 = 0.5, so the depth-to-space rows
    // also show that a fraction below 1 selects that mode. Mode -1 adds no operand.
    if (op.mode >= 0) t.param(TensorArg("ff", {1, 1, 1, 1}).data<float>({float(op.mode) + 0.5f * (op.mode == 0)}));
    t.output(out);
    return t.run_each_variant();
}

TEST(SpaceMoves, EveryRegistrationFollowsItsMapping) {
    // One generator feeds all the cases in turn, so the data of a case depends on those before it:
    // adding or moving a row changes the values drawn by later rows.
    support::Rng rng(53);
    support::LogCapture quiet(0);
    // The map named here decides the model. x2s_opt stands twice because its mode operand switches
    // it between two mappings, each with its own table of shapes.
    const Op ops[] = {
        {"DepthToSpace", Map::dcr, kDepthCases, std::size(kDepthCases), -1},
        {"DepthToSpace_crd", Map::crd, kDepthCases, std::size(kDepthCases), -1},
        {"d2s_crd_opt", Map::crd, kDepthCases, std::size(kDepthCases), -1},
        {"d2s.shortD", Map::dcr, kDepthCases, std::size(kDepthCases), -1},
        {"x2s_opt", Map::dcr, kDepthCases, std::size(kDepthCases), 0},
        {"x2s_opt", Map::b2s, kBatchCases, std::size(kBatchCases), 1},
        {"BatchToSpace", Map::b2s, kBatchCases, std::size(kBatchCases), -1},
    };
    for (const Op &op : ops)
        for (std::size_t k = 0; k < op.n; ++k)
            for (const char *base : {"fB", "fH", "fe", "ff"}) {
                const Case &c = op.cases[k];
                // A CRD name borrows the DCR shapes, as both orders turn the same input shape into
                // the same output shape. Another mismatch would pair a name with shapes its
                // mapping cannot have; the present tables contain none.
                if (op.map != c.map && !(op.map == Map::crd && c.map == Map::dcr)) continue;
                // run_case takes the mapping from the case and not from the operator, and the
                // tables are constant and shared. Without the changed copy the CRD names would be
                // compared with the DCR order.
                Case cc = c;
                cc.map = op.map;
                SCOPED_TRACE(std::string(op.name) + " mode " + std::to_string(op.mode) + ": " + c.what + " " + base);
                EXPECT_TRUE(run_case(op, cc, base, rng));
            }
}

} // namespace

namespace {

TensorArg block_fi(int bh, int bw) {
    return TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({bh, bw});
}
// Each element holds its own flat index, so an output value names the input element it came from.
// Floats keep such integers exact up to 2^24, far above the sizes used here.
TensorArg iota_ff(const U4 &d) {
    std::vector<float> v(count(d));
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = float(k);
    return TensorArg("ff", d).data(v);
}

// Pixel (0, 1) of a 1x1x1x16 input: pixel (0, 1) channel c is input channel 4 + c (DCR) or 4c + 1
// (CRD); input channel i holds the value i.
TEST(SpaceMoves, OnePixelOrders) {
    // The expected channels of pixel (0, 1) are written out by hand, so the order is pinned apart
    // from the formulas of the model.
    struct Row {
        const char *op;
        std::vector<float> pixel01;
    } rows[] = {{"DepthToSpace", {4, 5, 6, 7}},
                {"DepthToSpace_crd", {1, 5, 9, 13}},
                {"d2s_crd_opt", {1, 5, 9, 13}},
                {"d2s_dcr_opt@t*2.fi", {1, 5, 9, 13}}}; // the generic DCR key runs the CRD order
    for (const Row &r : rows) {
        SCOPED_TRACE(r.op);
        support::LogCapture quiet(0);
        std::vector<float> got(16, -1.0f);
        fx::OpTester t(r.op);
        // A name containing opt takes its block as integers, the two plain names take it as
        // floats; the search of the name decides which operand is built.
        t.param(iota_ff({1, 1, 1, 16}))
            .param(std::string(r.op).find("opt") != std::string::npos
                       ? block_fi(2, 2)
                       : TensorArg("ff", {1, 1, 1, 2}).data<float>({2.0f, 2.0f}))
            .output(TensorArg("ff", {1, 2, 2, 4}))
            .reference([&](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
                // Only pixel (0, 1) is fixed by the row; the rest follows the same order.
                const bool dcr = r.pixel01[1] == 5 && r.pixel01[0] == 4;
                // Fills all four pixels in the order the row implies. For pixel (0, 1) and channel
                // 2, DCR gives 1 * 4 + 2 = 6 and CRD gives 2 * 4 + 1 = 9.
                for (unsigned y = 0; y < 2; ++y)
                    for (unsigned x = 0; x < 2; ++x)
                        for (unsigned c = 0; c < 4; ++c)
                            out[0].set<float>((y * 2 + x) * 4 + c,
                                              float(dcr ? (y * 2 + x) * 4 + c : c * 4 + y * 2 + x));
                // Holds the filled reference to the hand-written row before it serves as the
                // expected output; pixel (0, 1) starts at element 4 because the output depth is 4.
                for (unsigned c = 0; c < 4; ++c)
                    EXPECT_EQ(out[0].get<float>(4 + c), r.pixel01[c]);
            });
        EXPECT_TRUE(t.run());
    }
}

// Failures and warnings of the references and the checks before the kernels: status and the exact line.
TEST(SpaceMoves, RefusalsAndWarnings) {
    // The last two members have defaults, so rows of operators without a mode operand can end at
    // the log line. The mode value is read only when with_mode is set.
    struct Row {
        const char *what, *op;
        TensorArg in, block;
        U4 out;
        int status;
        std::string line;
        bool with_mode = false;
        float mode = 0;
    };
    // The tags that open the log lines. The lines are matched as literal text, so the number after
    // the tag, the severity and the closing newline all count.
    const std::string d2s = "depth_to_space", b2s = "batch_to_space", opt = "batch_to_space_opt";
    // The values sit just past a limit: depth 10 or batch 6 over a 2x2 block leaves a remainder of
    // 2, height 3 is one more than the 1 * 2 rows available, and output depth 2 is more than the 4
    // / 4 = 1 that input depth 4 yields.
    Row rows[] = {
        {"depth 10 is not a multiple of 2x2",
         "DepthToSpace",
         iota_ff({1, 1, 1, 10}),
         block_fi(2, 2),
         {1, 2, 2, 2},
         -1,
         d2s + ":42::ERROR:The depth size of the input tensor 10 must be divisible by block_size 2 * block_size 2\n"},
        {"depth 10, CRD",
         "DepthToSpace_crd",
         iota_ff({1, 1, 1, 10}),
         block_fi(2, 2),
         {1, 2, 2, 2},
         -1,
         d2s + ":80::ERROR:The depth size of the input tensor 10 must be divisible by block_size 2 * block_size 2\n"},
        {"block 0.9 truncates to 0",
         "DepthToSpace",
         iota_ff({1, 1, 1, 4}),
         TensorArg("ff", {1, 1, 1, 2}).data<float>({0.9f, 2.0f}),
         {1, 1, 1, 4},
         -1,
         d2s + ":37::ERROR:Block size must be greater than or equal to 1.\n"},
        {"block NaN counts as -1",
         "DepthToSpace_crd",
         iota_ff({1, 1, 1, 4}),
         TensorArg("ff", {1, 1, 1, 2}).data<float>({2.0f, std::nanf("")}),
         {1, 1, 1, 4},
         -1,
         d2s + ":75::ERROR:Block size must be greater than or equal to 1.\n"},
        {"batch 0 warns and succeeds",
         "DepthToSpace",
         iota_ff({0, 1, 1, 4}),
         block_fi(2, 2),
         {0, 2, 2, 1},
         0,
         d2s + ":33:WARNING:Depth to space using reference code! in(b x h x w x d)=0x1x1x4, out(b x h x w x "
               "d)=0x2x2x1\n"},
        {"an output beyond what the input gives",
         "DepthToSpace",
         iota_ff({1, 1, 1, 8}),
         block_fi(2, 2),
         {1, 3, 2, 2},
         -1,
         d2s + ":90::ERROR:Depth to space output 1x3x2x2 exceeds what the input gives\n"},
        {"in_b 6 with 2x2",
         "BatchToSpace",
         iota_ff({6, 1, 1, 2}),
         block_fi(2, 2),
         {1, 2, 2, 2},
         -1,
         b2s + ":34::ERROR:The batch size of the input tensor 6 must be divisible by block_size 2 * block_size 2\n"},
        {"batch-to-space block 0",
         "BatchToSpace",
         iota_ff({4, 1, 1, 2}),
         block_fi(0, 2),
         {1, 2, 2, 2},
         -1,
         b2s + ":32::ERROR:Block size must be greater than or equal to 1.\n"},
        {"batch-to-space warns",
         "BatchToSpace",
         iota_ff({4, 1, 1, 2}),
         block_fi(2, 2),
         {1, 2, 2, 2},
         0,
         b2s + ":37:WARNING:BatchToSpace use reference codes\n"},
        {"a block tensor of one element",
         "BatchToSpace",
         iota_ff({4, 1, 1, 2}),
         TensorArg("ff", {1, 1, 1, 1}).data<float>({2.0f}),
         {1, 2, 2, 2},
         -1,
         b2s + ":30::ERROR:The block tensor must hold the block height and width\n"},
        {"an output shallower than the input",
         "BatchToSpace",
         iota_ff({4, 1, 1, 2}),
         block_fi(2, 2),
         {1, 2, 2, 1},
         -1,
         b2s + ":40::ERROR:BatchToSpace output 1x2x2x1 cannot hold input depth 2\n"},
        {"x2s batch mode checks divisibility",
         "x2s_opt",
         iota_ff({6, 1, 1, 2}),
         block_fi(2, 2),
         {1, 2, 2, 2},
         -1,
         opt + ":34::ERROR:The batch size of the input tensor 6 must be divisible by block_size 2 * block_size 2\n",
         true,
         1.0f},
        {"x2s mode 0.5 is depth-to-space",
         "x2s_opt",
         iota_ff({1, 1, 1, 10}),
         block_fi(2, 2),
         {1, 2, 2, 2},
         -1,
         opt + ":42::ERROR:The depth size of the input tensor 10 must be divisible by block_size 2 * block_size 2\n",
         true,
         0.5f},
        {"the CRD flat-output reference refuses block 0",
         "d2s_crd.shortD.flatout@t*2.fi",
         iota_ff({1, 1, 1, 4}),
         block_fi(2, 0),
         {1, 2, 2, 1},
         -1,
         d2s + ":75::ERROR:Block size must be greater than or equal to 1.\n"},
        {"the flat-output reference refuses an output it cannot fill",
         "d2s.shortD.flatout@t*2.fi",
         iota_ff({1, 1, 1, 4}),
         block_fi(2, 2),
         {1, 2, 2, 2},
         -1,
         opt + ":90::ERROR:Depth to space output 1x2x2x2 exceeds what the input gives\n"},
        {"crouton DCR on 16 bits without its kernel's block",
         "d2s_dcr_opt",
         TensorArg("cH", {1, 2, 2, 12}).quant(1, 0).data(std::vector<std::uint16_t>(48, 7)),
         block_fi(2, 3),
         {1, 4, 6, 2},
         -1,
         ""},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Made anew for each row, so a line logged by an earlier row cannot satisfy this one.
        support::LogCapture log(2);
        fx::OpTester t(r.op);
        // Operands are positional: the input, the block, then the mode where the operator has one.
        t.param(r.in).param(r.block);
        if (r.with_mode) t.param(TensorArg("ff", {1, 1, 1, 1}).data<float>({r.mode}));
        // The output takes the element code of the input. The quantized row has scale 1 and offset
        // 0 on its input, and the output repeats them.
        TensorArg out(r.in.code(), r.out);
        if (out.facts().quantized) out.quant(1, 0);
        t.output(out).expect_status(r.status);
        // Rows that succeed get a reference that empties the expected bytes. What they pin is the
        // status and the log line; the element mapping is checked by
        // EveryRegistrationFollowsItsMapping.
        if (r.status == 0)
            t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &o) { o[0].raw().clear(); });
        EXPECT_TRUE(t.run());
        // Only the 16-bit crouton row has no line, and it is held to its status alone.
        if (!r.line.empty()) {
            EXPECT_TRUE(log.contains(r.line)) << log.all();
        }
    }
}

// The crouton paths take the reference only where they must: out_d 48 in depth-to-space mode and a
// 2x2 block on 16-bit DCR without the kernel's depth; the kernels run silently otherwise.
TEST(SpaceMoves, CroutonPathsAnnounceTheReference) {
    // The pads are in the order batch, height, width, depth and belong to the input. The two flags
    // state whether each warning must appear, and they are checked for absence as well as
    // presence.
    struct Row {
        const char *what;
        U4 in, out;
        bool reference;
        std::vector<std::uint32_t> pad;
        int bh, bw;
        bool interleave_warning;
    } rows[] = {
        {"out_d 48", {1, 2, 2, 192}, {1, 4, 4, 48}, true, {0, 0, 0, 0}, 2, 2, false},
        {"out_d 64", {1, 2, 2, 256}, {1, 4, 4, 64}, false, {0, 0, 0, 0}, 2, 2, false},
        {"bh 3, bw 2: no warning", {1, 2, 3, 192}, {1, 6, 6, 32}, false, {0, 0, 0, 0}, 3, 2, false},
        {"left pad 2 warns", {1, 2, 3, 128}, {1, 4, 6, 32}, false, {0, 0, 2, 0}, 2, 2, true},
        {"top pad 2, bw 3", {1, 2, 3, 192}, {1, 4, 9, 32}, false, {0, 2, 0, 0}, 2, 3, false},
        {"bw 5 on a top pad 8 takes the reference", {1, 2, 3, 320}, {1, 4, 15, 32}, true, {0, 8, 0, 0}, 2, 5, false},
    };
    const std::string opt = "batch_to_space_opt";
    support::Rng rng(530);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(2);
        std::vector<std::uint8_t> v(count(r.in));
        for (auto &e : v)
            e = std::uint8_t(rng.uniform(0, 255));
        // The expected data does not depend on the pads or on the path taken: a kernel and the
        // reference must give the same output, and the flags change only what the log should hold.
        const std::vector<std::uint8_t> want = model(Map::dcr, r.in, r.out, v, unsigned(r.bh), unsigned(r.bw));
        // The full signature pins a single registration, so the crouton form runs and no flat one
        // can answer for it.
        fx::OpTester t("x2s_opt@cB*2.fi.t");
        t.param(TensorArg("cB", r.in).quant(1, 0).data(v).pad_before(r.pad))
            .param(block_fi(r.bh, r.bw))
            .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}))
            .output(TensorArg("cB", r.out).quant(1, 0).data(want));
        EXPECT_TRUE(t.run());
        // Searches for the middle of the message, as the text around it carries a number and the
        // dims of the row. Correct output alone cannot show which path ran.
        EXPECT_EQ(log.all().find("WARNING:Depth to space using reference code!") != std::string::npos, r.reference)
            << log.all();
        EXPECT_EQ(log.contains(opt + ":499:WARNING:FIXME: x2s has start!=0\n"), r.interleave_warning) << log.all();
    }
}

// Flat outputs of another scale: the kernels copy codes (2x2, 3x3, 4x4), the 5x5 reference requantizes
// after its warning. Codes are even and the output scale twice the input's with the same offset, so the
// requantized code is (q - 10) / 2 + 10 exactly.
TEST(SpaceMoves, FlatOutputsCopyCodesOrRequantize) {
    for (int b : {2, 3, 4, 5}) {
        SCOPED_TRACE(b);
        // Output depths are 5, 2, 2 and 1 for blocks 2 to 5, which makes the input depths 20, 18,
        // 32 and 25.
        const unsigned od = b == 5 ? 1 : (b == 2 ? 5 : 2);
        const U4 in{2, 3, 2, unsigned(b * b) * od}, out{2, 3 * unsigned(b), 2 * unsigned(b), od};
        std::vector<std::uint8_t> v(count(in));
        // Codes run from 10 to 10 + 2 * 99 = 208, so they fit a byte and never fall below the
        // offset; halving the distance to the offset is then exact and cannot saturate.
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = std::uint8_t(10 + 2 * (k % 100));
        std::vector<std::uint8_t> want = model(Map::dcr, in, out, v, unsigned(b), unsigned(b));
        // Code 208 stands for (208 - 10) * 0.5 = 99, which at scale 1 is code 109, the same as
        // (208 - 10) / 2 + 10. The other blocks keep 208, as their kernels move codes without
        // regard to the scales.
        if (b == 5) {
            for (auto &e : want)
                e = std::uint8_t((e - 10) / 2 + 10);
        }
        support::LogCapture log(2);
        fx::OpTester t("d2s.shortD.flatout@fB.cB.fi");
        t.param(TensorArg("cB", in).quant(0.5f, 10).data(v))
            .param(block_fi(b, b))
            .output(TensorArg("fB", out).quant(1.0f, 10).data(want));
        EXPECT_TRUE(t.run());
        EXPECT_EQ(log.contains("batch_to_space_opt:1291:WARNING:d2s.shortD.flatout using reference codes\n"), b == 5);
    }
}

// CRD into flat rows: the 16-bit kernel serves out_d 2..8, out_d 1 and a 3x3 block take the reference;
// both give the mapping.
TEST(SpaceMoves, CrdFlatOutputs) {
    // The signature fixes the element width, and the block is square with side b, so the input
    // depth is b * b * od: 20 for the first row, 18 for the last.
    struct Row {
        const char *sig;
        unsigned od;
        int b;
        bool reference;
    } rows[] = {{"d2s_crd.shortD.flatout@fH.cH.fi", 5, 2, false},
                {"d2s_crd.shortD.flatout@fH.cH.fi", 1, 2, true},
                {"d2s_crd.shortD.flatout@fB.cB.fi", 1, 2, false},
                {"d2s_crd.shortD.flatout@fB.cB.fi", 8, 2, false},
                {"d2s_crd.shortD.flatout@fB.cB.fi", 2, 3, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.sig) + " out_d " + std::to_string(r.od));
        // The width is read from the signature's flat output code, which keeps the data type in
        // step with the registration under test.
        const bool wide = std::string(r.sig).find("fH") != std::string::npos;
        const U4 in{1, 3, 5, unsigned(r.b * r.b) * r.od}, out{1, 3 * unsigned(r.b), 5 * unsigned(r.b), r.od};
        support::LogCapture log(2);
        fx::OpTester t(r.sig);
        if (wide) {
            std::vector<std::uint16_t> v(count(in));
            // The multiplier is odd, so the codes are all different for the first 65536 elements
            // even though they wrap. At most 300 are needed here, and an element taken from the
            // wrong place cannot match by chance.
            for (std::size_t k = 0; k < v.size(); ++k)
                v[k] = std::uint16_t(k * 977 + 5);
            t.param(TensorArg("cH", in).quant(1, 0).data(v))
                .output(TensorArg("fH", out).quant(1, 0).data(model(Map::crd, in, out, v, r.b, r.b)));
        } else {
            std::vector<std::uint8_t> v(count(in));
            // Byte codes repeat after 256 elements, yet the 32 or fewer channels of one pixel all
            // differ, so a wrong channel order shows.
            for (std::size_t k = 0; k < v.size(); ++k)
                v[k] = std::uint8_t(k * 37 + 5);
            t.param(TensorArg("cB", in).quant(1, 0).data(v))
                .output(TensorArg("fB", out).quant(1, 0).data(model(Map::crd, in, out, v, r.b, r.b)));
        }
        // The block is added after the output has been set, but it still follows the input among
        // the parameters, which is the order the signature asks for.
        t.param(block_fi(r.b, r.b)).guard_buffers();
        EXPECT_TRUE(t.run());
        EXPECT_EQ(log.contains("depth_to_space:289:WARNING:d2s_crd.shortD.flatout using reference codes\n"),
                  r.reference);
    }
}

// The padding form: groups at 32-channel steps, the pad value elsewhere; a group count below 1 and an
// output too shallow for the last group are refused.
TEST(SpaceMoves, ConvPadSpreadsGroups) {
    // The last group starts at channel 32 * (groups - 1) and holds 12 / groups channels, so four
    // groups need 96 + 3 = 99 channels: 99 is the smallest depth accepted and 98 is refused.
    struct Row {
        float groups;
        unsigned out_d;
        int status;
    } rows[] = {{4, 128, 0}, {4, 99, 0}, {4, 98, -1}, {0, 128, -1}, {-2, 128, -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.groups) + " groups, out_d " + std::to_string(r.out_d));
        support::LogCapture quiet(0);
        const U4 in{1, 2, 3, 12}, out{1, 2, 3, r.out_d};
        // The spread layout only exists where the output holds it (the refused rows are too shallow).
        std::vector<float> want(count(out), -7.5f);
        // With three channels a group, input channel 7 goes to 32 * 2 + 1 = 65. The status test
        // guards the writes too: at depth 98, channel 11 of the last pixel would be element 5 * 98
        // + 98 = 588, one past the end.
        if (r.status == 0)
            for (std::size_t p = 0; p < 6; ++p)
                for (unsigned c = 0; c < 12; ++c)
                    want[p * r.out_d + 32 * (c / 3) + c % 3] = float(p * 12 + c);
        fx::OpTester t("D2sConvPad@t*4");
        // The input holds 0 to 71, so a pad value of -7.5 cannot be taken for a moved element.
        // Refused rows pass an output without expected data.
        t.param(iota_ff(in))
            .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({r.groups}))
            .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({-7.5f}))
            .output(r.status == 0 ? TensorArg("ff", out).data(want) : TensorArg("ff", out))
            .expect_status(r.status);
        EXPECT_TRUE(t.run());
    }
}

} // namespace
