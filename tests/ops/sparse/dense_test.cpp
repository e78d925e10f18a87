// Dense: points scattered into a rank-5 grid whose other cells hold real 0, checked against a grid built
// cell by cell from the points' real values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

using Dims = std::vector<std::uint32_t>;

struct Point {
    std::int32_t b, i0, i1, i2;
    std::vector<std::uint8_t> codes; // or float values for the float forms, see below
    std::vector<float> values;
};

TensorArg indices_of(const std::vector<Point> &pts, std::uint32_t width = 4) {
    std::vector<std::int32_t> v;
    for (const Point &p : pts) {
        const std::int32_t row[4] = {p.b, p.i0, p.i1, p.i2};
        v.insert(v.end(), row, row + width);
    }
    return TensorArg("fi", {1, 1, std::uint32_t(pts.size()), width}).data(v);
}

TensorArg ints(Dims dims, std::vector<std::int32_t> v) {
    return TensorArg("fi", std::move(dims)).data(v);
}

// Round half to even, on doubles: the value the grid's code must hold.
std::uint8_t code_of(double real, double out_scale, int out_offset) {
    const double q = std::nearbyint(real / out_scale + out_offset);
    return static_cast<std::uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
}

// The 8-bit grid: out scale 0.5 and offset 3, features scale 0.25 and offset 2; a cell holds the last
// point's features, every other cell the code of 0.
TEST(Dense, ScattersEightBitPointsInOrderOverTheZeroCode) {
    const Dims grid = {2, 3, 2, 4, 2};
    const std::vector<Point> pts = {
        {0, 0, 0, 0, {10, 2}, {}},   // real 2.0 and 0: codes 7 and 3
        {1, 2, 1, 3, {255, 0}, {}},  // 63.25 → 129.5 → 130 (ties to even); -0.5 → 2
        {0, 1, 1, 2, {40, 41}, {}},  // 9.5 → 22, 9.75 → 22.5 → 22 (ties to even)
        {0, 0, 0, 0, {14, 12}, {}},  // the same cell again: the later point wins
        {2, 0, 0, 0, {99, 99}, {}},  // batch 2 of 2: outside, skipped
        {0, -1, 0, 0, {99, 99}, {}}, // a negative coordinate: skipped
        {1, 0, 2, 0, {99, 99}, {}},  // i1 = 2 of 2: skipped
    };
    std::vector<std::uint8_t> feat;
    for (const Point &p : pts)
        feat.insert(feat.end(), p.codes.begin(), p.codes.end());
    std::vector<std::uint8_t> want(2 * 3 * 2 * 4 * 2, 3);
    for (const Point &p : pts) {
        if (p.b < 0 || p.b >= 2 || p.i0 < 0 || p.i0 >= 3 || p.i1 < 0 || p.i1 >= 2 || p.i2 < 0 || p.i2 >= 4) continue;
        for (int c = 0; c < 2; ++c)
            want[(((p.b * 3 + p.i0) * 2 + p.i1) * 4 + p.i2) * 2 + c] = code_of((p.codes[c] - 2) * 0.25, 0.5, 3);
    }
    EXPECT_EQ(want[0], 9); // 14 → real 3.0 → code 9
    EXPECT_EQ(want[((1 * 3 + 2) * 2 + 1) * 4 * 2 + 3 * 2], 130);
    EXPECT_TRUE(OpTester("Dense")
                    .input(TensorArg("fB", {1, 1, std::uint32_t(pts.size()), 2}).quant(0.25f, 2).data(feat))
                    .input(indices_of(pts))
                    .input(ints({1, 1, 1, 3}, {3, 2, 4}))
                    .input(ints({1, 1, 1, 1}, {2}))
                    .output(TensorArg("f5B", grid).quant(0.5f, 3).data(want))
                    .run());
}

// The float forms copy the values; the single-batch form writes every point to batch 0, whatever its
// batch index, and leaves the other batches as they were.
TEST(Dense, FloatFormsCopyAndTheSingleBatchFormWritesBatchZero) {
    const std::vector<float> feat = {1.5f, -2.0f, 7.25f, 0.0f};
    const std::vector<std::int32_t> idx = {0, 1, 0, 1, /**/ 2, 0, 1, 0};
    // Batched: the second point's batch 2 is outside a grid of 2 batches.
    std::vector<float> batched(2 * 2 * 2 * 2 * 2, 0.0f);
    batched[((0 * 2 + 1) * 2 + 0) * 2 * 2 + 1 * 2 + 0] = 1.5f;
    batched[((0 * 2 + 1) * 2 + 0) * 2 * 2 + 1 * 2 + 1] = -2.0f;
    EXPECT_TRUE(OpTester("Dense")
                    .input(TensorArg("ff", {1, 1, 2, 2}).data(feat))
                    .input(ints({1, 1, 2, 4}, idx))
                    .input(ints({1, 1, 1, 3}, {2, 2, 2}))
                    .input(ints({1, 1, 1, 1}, {2}))
                    .output(TensorArg("f5f", {2, 2, 2, 2, 2}).data(batched))
                    .run());
    // Single batch: both points land in batch 0.
    std::vector<float> single(1 * 2 * 2 * 2 * 2, 0.0f);
    single[((0 * 2 + 1) * 2 + 0) * 2 * 2 + 1 * 2 + 0] = 1.5f;
    single[((0 * 2 + 1) * 2 + 0) * 2 * 2 + 1 * 2 + 1] = -2.0f;
    single[((0 * 2 + 0) * 2 + 1) * 2 * 2 + 0 * 2 + 0] = 7.25f;
    single[((0 * 2 + 0) * 2 + 1) * 2 * 2 + 0 * 2 + 1] = 0.0f;
    EXPECT_TRUE(OpTester("Dense")
                    .input(TensorArg("ff", {1, 1, 2, 2}).data(feat))
                    .input(ints({1, 1, 2, 4}, idx))
                    .input(ints({1, 1, 1, 3}, {2, 2, 2}))
                    .output(TensorArg("f5f", {1, 2, 2, 2, 2}).data(single))
                    .run());
    // No points: the grid is all zero codes.
    EXPECT_TRUE(OpTester("Dense")
                    .input(TensorArg("fB", {1, 1, 0, 3}).quant(0.1f, 0))
                    .input(ints({1, 1, 0, 4}, {}))
                    .input(ints({1, 1, 1, 3}, {1, 2, 1}))
                    .output(TensorArg("f5B", {1, 1, 2, 1, 3}).quant(0.5f, 17).data(std::vector<std::uint8_t>(6, 17)))
                    .run());
}

// Operands the grid cannot take are refused with their line and 255, the output as it was (its fill would
// be the zero code 7).
TEST(Dense, RefusesShapesAndExtentsThatDisagree) {
    struct Case {
        const char *what;
        Dims feat, idx, spatial_dims;
        std::vector<std::int32_t> spatial;
        std::int32_t batch;
        Dims grid;
        const char *line;
    };
    const Case cases[] = {
        {"features of two batches",
         {2, 1, 1, 2},
         {1, 1, 1, 4},
         {1, 1, 1, 3},
         {1, 1, 1},
         1,
         {1, 1, 1, 1, 2},
         ":49::ERROR:Dense input feature dimension check failed!"},
        {"indices three wide",
         {1, 1, 1, 2},
         {1, 1, 1, 3},
         {1, 1, 1, 3},
         {1, 1, 1},
         1,
         {1, 1, 1, 1, 2},
         ":52::ERROR:Dense input indices dimension check failed!"},
        {"indices for another point count",
         {1, 1, 1, 2},
         {1, 1, 2, 4},
         {1, 1, 1, 3},
         {1, 1, 1},
         1,
         {1, 1, 1, 1, 2},
         ":52::ERROR:Dense input indices dimension check failed!"},
        {"two spatial extents",
         {1, 1, 1, 2},
         {1, 1, 1, 4},
         {1, 1, 1, 2},
         {1, 1},
         1,
         {1, 1, 1, 1, 2},
         ":56::ERROR:Dense spatial shape dimension check failed!"},
        {"a grid deeper than the output",
         {1, 1, 1, 2},
         {1, 1, 1, 4},
         {1, 1, 1, 3},
         {4, 1, 1},
         1,
         {1, 3, 1, 1, 2},
         ":66::ERROR:Dense grid"},
        {"more batches than the output",
         {1, 1, 1, 2},
         {1, 1, 1, 4},
         {1, 1, 1, 3},
         {1, 1, 1},
         3,
         {2, 1, 1, 1, 2},
         ":66::ERROR:Dense grid"},
        {"features deeper than the grid",
         {1, 1, 1, 3},
         {1, 1, 1, 4},
         {1, 1, 1, 3},
         {1, 1, 1},
         1,
         {1, 1, 1, 1, 2},
         ":66::ERROR:Dense grid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t cells = 1;
        for (auto d : c.grid)
            cells *= d;
        std::size_t nf = 1, ni = 1, ns = 1;
        for (auto d : c.feat)
            nf *= d;
        for (auto d : c.idx)
            ni *= d;
        for (auto d : c.spatial_dims)
            ns *= d;
        std::vector<std::int32_t> spatial = c.spatial;
        spatial.resize(ns, 1);
        support::LogCapture log;
        EXPECT_TRUE(OpTester("Dense")
                        .input(TensorArg("fB", c.feat).quant(1.0f, 0).data(std::vector<std::uint8_t>(nf, 9)))
                        .input(ints(c.idx, std::vector<std::int32_t>(ni, 0)))
                        .input(ints(c.spatial_dims, spatial))
                        .input(ints({1, 1, 1, 1}, {c.batch}))
                        .output(TensorArg("f5B", c.grid).quant(1.0f, 7).data(std::vector<std::uint8_t>(cells, 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run());
        EXPECT_TRUE(log.mentions(c.line)) << log.all();
    }
}

} // namespace
