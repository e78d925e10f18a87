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

// Widening the first extent makes the whole product run in std::size_t instead of 32 bits.
std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
// Row-major with the channel varying fastest: for extents {1, 6, 10, 64}, element (0, 1, 2, 3) is
// (1 * 10 + 2) * 64 + 3 = 771. Indices aren't range-checked, so callers must keep each one below
// its extent.
std::size_t at(const U4 &d, std::size_t b, std::size_t h, std::size_t w, std::size_t c) {
    return ((b * d[1] + h) * d[2] + w) * d[3] + c;
}

enum class Map { dcr, crd, b2s };

// Output element index -> input element index of the mapping (the definitions of the operators).
std::size_t source(Map m, const U4 &in, const U4 &out, std::size_t b, std::size_t y, std::size_t x, std::size_t c,
                   unsigned bh, unsigned bw) {
    // Row-major position inside the block, shared by the three mappings: with a 2x3 block, y = 3
    // and x = 4 give 1 * 3 + 1 = 4.
    const std::size_t k = (y % bh) * bw + x % bw;
    switch (m) {
    // The block position is the coarse part of the input channel: k = 2, c = 1 and output depth 3
    // read channel 7.
    case Map::dcr: return at(in, b, y / bh, x / bw, k * out[3] + c);
    // Here the block position is the fine part: k = 2, c = 1 and a 2x2 block read channel 1 * 4 +
    // 2 = 6.
    case Map::crd: return at(in, b, y / bh, x / bw, c * bh * bw + k);
    // Channels stay put and the block position selects a group of out[0] batches: k = 3, b = 0
    // with two output batches reads input batch 6.
    case Map::b2s: return at(in, k * out[0] + b, y / bh, x / bw, c);
    }
    return 0;
}
// Walking the output rather than the input writes each result element once and makes cropping fall
// out naturally: with a 2x2 block, width 3 and an output width of 4, x / 2 stops at 1 and input
// column 2 is never read. The input extents must cover every index source() yields.
template <typename E> std::vector<E> model(Map m, const U4 &in, const U4 &out, const std::vector<E> &v, unsigned bh,
                                           unsigned bw) {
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
    TensorArg t(code, dims);
    // Input and output get the same scale and offset, so the expected codes are the input codes
    // moved without any rescaling.
    if (t.facts().quantized) t.quant(0.25f, 3);
    const std::size_t n = count(dims);
    if (code == "fB") {
        std::vector<std::uint8_t> v(n);
        // src_for only selects the branch; the source values come from keep, which an earlier call
        // for the input must have filled.
        if (src_for) {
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
            // keep holds raw bytes whatever the element type, hence the division by the element
            // size and the memcpy.
            std::vector<float> s(keep->size() / 4);
            std::memcpy(s.data(), keep->data(), keep->size());
            v = model(m, in_dims, dims, s, bh, bw);
        } else {
            for (auto &e : v)
                e = float(rng.uniform(-1000, 1000));
            keep->resize(n * 4);
            std::memcpy(keep->data(), v.data(), n * 4);
        }
        return t.data(v);
    }
    // Every code other than fB and ff is handled as 16-bit elements.
    std::vector<std::uint16_t> v(n);
    if (src_for) {
        std::vector<std::uint16_t> s(keep->size() / 2);
        std::memcpy(s.data(), keep->data(), keep->size());
        v = model(m, in_dims, dims, s, bh, bw);
    } else {
        // The fe bound 0x3bff is the fp16 pattern just below 1.0, so no infinity or NaN pattern is
        // drawn.
        for (auto &e : v)
            e = std::uint16_t(code == "fe" ? rng.uniform(0, 0x3bff) : rng.uniform(0, 65535));
        keep->resize(n * 2);
        std::memcpy(keep->data(), v.data(), n * 2);
    }
    return t.data(v);
}

// Shapes must agree with the block: depth rows need in[3] = out[3] * bh * bw, batch rows in[0] =
// out[0] * bh * bw. Output height and width may be smaller than in[1] * bh and in[2] * bw, but not
// larger.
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

// Points at one of the static tables above without owning it; n is that table's length.
struct Op {
    const char *name;
    Map map;
    const Case *cases;
    std::size_t n;
    int mode; // x2s_opt's mode, -1: no mode operand
};

::testing::AssertionResult run_case(const Op &op, const Case &c, const std::string &base, support::Rng &rng) {
    // The input must be built first: that call fills keep, and the output call derives its
    // expected values from it.
    std::vector<std::uint8_t> keep;
    TensorArg in = with_data(base, c.in, nullptr, c.map, c.in, c.bh, c.bw, rng, &keep);
    TensorArg out = with_data(base, c.out, &in, c.map, c.in, c.bh, c.bw, rng, &keep);
    fx::OpTester t(op.name);
    t.param(in).param(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({int(c.bh), int(c.bw)}));
    // Mode 0 is passed as 0.5 and mode 1 as 1.0, so the depth mapping is expected from a
    // fractional operand.
    if (op.mode >= 0) t.param(TensorArg("ff", {1, 1, 1, 1}).data<float>({float(op.mode) + 0.5f * (op.mode == 0)}));
    t.output(out);
    return t.run_each_variant();
}

TEST(SpaceMoves, EveryRegistrationFollowsItsMapping) {
    // One generator serves all the loops, so adding or reordering rows changes the data that later
    // cases receive.
    support::Rng rng(53);
    support::LogCapture quiet(0);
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
                // CRD operators borrow the DCR rows because both orders need the same shapes; only
                // the channel order differs.
                if (op.map != c.map && !(op.map == Map::crd && c.map == Map::dcr)) continue;
                Case cc = c;
                // run_case models the expected output from the case's map, so a borrowed row must
                // carry the operator's own map. The copy leaves the shared const table untouched.
                cc.map = op.map;
                SCOPED_TRACE(std::string(op.name) + " mode " + std::to_string(op.mode) + ": " + c.what + " " + base);
                EXPECT_TRUE(run_case(op, cc, base, rng));
            }
}

} // namespace
