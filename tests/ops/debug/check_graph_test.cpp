// The Check operator restored from a serialized graph by its type signature and run by the graph: equal
// tensors let the run end well, a difference stops it with the comparison's status.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/op_tester.h"

namespace {

fx::TensorArg floats(std::vector<float> v) {
    return fx::TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}

TEST(CheckGraph, EqualTensorsLetTheRunEndWell) {
    EXPECT_TRUE(fx::OpTester("Check")
                    .input(floats({1.5f, -2.0f, 0.25f, 8.0f}))
                    .param(floats({1.5f, -2.0f, 0.25f, 8.0f}))
                    .run());
}

TEST(CheckGraph, ADifferenceStopsTheRunWithTheComparisonStatus) {
    EXPECT_TRUE(fx::OpTester("Check")
                    .input(floats({1.5f, -2.0f, 0.5f, 8.0f}))
                    .param(floats({1.5f, -2.0f, 0.25f, 8.0f}))
                    .expect_status(3)
                    .run());
}

// 8-bit codes of a [1, h, w, d] tensor: a value that differs with every coordinate.
std::vector<std::uint8_t> codes(std::uint32_t h, std::uint32_t w, std::uint32_t d) {
    std::vector<std::uint8_t> v(h * w * d);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

TEST(CheckGraph, StatusByCase) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::uint8_t> changed = codes(8, 8, 32);
    changed[8 * 32 * 5 + 32 * 3 + 17] ^= 1;
    struct Case {
        std::string what;
        fx::TensorArg found, expected;
        int status;
    };
    const Case cases[] = {
        {"negative and positive zero are equal", floats({0.0f, 1.0f}), floats({-0.0f, 1.0f}), 0},
        {"NaN never equals itself", floats({nan, 1.0f}), floats({nan, 1.0f}), 3},
        {"quantized elements compare as real values",
         fx::TensorArg("fB", {1, 1, 1, 3}).quant(0.5f, 10).data<std::uint8_t>({12, 14, 16}),
         fx::TensorArg("fB", {1, 1, 1, 3}).quant(1.0f, 0).data<std::uint8_t>({1, 2, 3}), 0},
        {"equal codes under other scales differ",
         fx::TensorArg("fB", {1, 1, 1, 3}).quant(0.5f, 0).data<std::uint8_t>({1, 2, 3}),
         fx::TensorArg("fB", {1, 1, 1, 3}).quant(1.0f, 0).data<std::uint8_t>({1, 2, 3}), 3},
        // Structural refusals answer -1, which the interface returns as the graph's 8-bit status.
        {"element types differ", floats({1.0f}), fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({1}), -1},
        {"dims differ", floats({1.0f, 2.0f, 3.0f, 4.0f}),
         fx::TensorArg("ff", {1, 1, 2, 2}).data<float>({1.0f, 2.0f, 3.0f, 4.0f}), -1},
        {"rank five equal", fx::TensorArg("f5f", {1, 1, 1, 2, 2}).data<float>({1, 2, 3, 4}),
         fx::TensorArg("f5f", {1, 1, 1, 2, 2}).data<float>({1, 2, 3, 4}), 0},
        {"rank five mismatch", fx::TensorArg("f5f", {1, 1, 1, 2, 2}).data<float>({1, 2, 3, 4}),
         fx::TensorArg("f5f", {1, 1, 1, 2, 2}).data<float>({1, 2, 3, 5}), 3},
        // A flat input against a block-table constant: equal only if every element is where the layout
        // says, so this also holds the writer of blocked constants to the engine's addressing.
        {"flat against crouton, equal", fx::TensorArg("fB", {1, 8, 8, 32}).data(codes(8, 8, 32)),
         fx::TensorArg("cB", {1, 8, 8, 32}).data(codes(8, 8, 32)), 0},
        {"flat against crouton, one element differs", fx::TensorArg("fB", {1, 8, 8, 32}).data(codes(8, 8, 32)),
         fx::TensorArg("cB", {1, 8, 8, 32}).data(changed), 3},
        {"flat against crouton over several blocks", fx::TensorArg("fB", {1, 16, 16, 64}).data(codes(16, 16, 64)),
         fx::TensorArg("cB", {1, 16, 16, 64}).data(codes(16, 16, 64)), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(fx::OpTester("Check").input(c.found).param(c.expected).expect_status(c.status).run());
    }
}

TEST(CheckGraph, EveryVariantRunsTheCase) {
    std::vector<std::string> ran;
    EXPECT_TRUE(fx::OpTester("Check")
                    .input(floats({1.0f, 2.0f}))
                    .param(floats({1.0f, 2.5f}))
                    .expect_status(3)
                    .run_each_variant(&ran));
    EXPECT_EQ(ran, fx::registered_variants("Check"));
}

} // namespace
