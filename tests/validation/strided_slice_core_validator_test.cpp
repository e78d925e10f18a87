// StridedSlice through the core entry: the row rules with their masks, new axes, shrunk rows and dynamic
// dimensions.

#include <climits>

#include "shape_core_cases.h"

using namespace shapecases;
using support::OpConfigBuilder;

namespace {

struct Masks {
    int64_t newAxes = -1, begin = -1, end = -1, shrink = -1; // -1: parameter absent
};

Build slice(Nyra_Tensor_t (*input)(OpConfigBuilder &), std::vector<std::vector<int32_t>> rows, Dims out, Masks m = {},
            std::vector<uint8_t> outFlags = {}) {
    return [=](OpConfigBuilder &b) {
        b.input(input(b));
        b.output(outFlags.empty() ? b.tensor(F32, out) : dyn(b, F32, out, outFlags));
        if (m.newAxes >= 0) b.scalarU32("new_axes_mask", static_cast<uint32_t>(m.newAxes));
        std::vector<uint32_t> words;
        for (const auto &row : rows)
            for (int32_t v : row)
                words.push_back(static_cast<uint32_t>(v));
        b.tensorU32("ranges", words, {static_cast<uint32_t>(rows.size()), 3}, I32);
        if (m.begin >= 0) b.scalarU32("begin_mask", static_cast<uint32_t>(m.begin));
        if (m.end >= 0) b.scalarU32("end_mask", static_cast<uint32_t>(m.end));
        if (m.shrink >= 0) b.scalarU32("shrink_axes", static_cast<uint32_t>(m.shrink));
    };
}
Nyra_Tensor_t five(OpConfigBuilder &b) {
    return b.tensor(F32, {5});
}
Nyra_Tensor_t fourBySix(OpConfigBuilder &b) {
    return b.tensor(F32, {4, 6});
}
Nyra_Tensor_t four(OpConfigBuilder &b) {
    return b.tensor(F32, {4});
}
Nyra_Tensor_t dynamicEight(OpConfigBuilder &b) {
    return dyn(b, F32, {8}, {1});
}

TEST(StridedSliceCore, RowRules) {
    runCases("StridedSlice",
             {
                 {"[-2, 5, 1] on 5", slice(five, {{-2, 5, 1}}, {2}), ""},
                 {"[4, -1, -1] on 5", slice(five, {{4, -1, -1}}, {5}), ""},
                 {"[4, -1, -1] with the end mask", slice(five, {{4, -1, -1}}, {5}, {.end = 1}), ""},
                 {"[1, 4, 2] on 5: ceil(3 / 2)", slice(five, {{1, 4, 2}}, {2}), ""},
                 {"[0, 3, 1] with the begin and end masks", slice(five, {{3, 3, 1}}, {5}, {.begin = 1, .end = 1}), ""},
                 {"[3, 1, 1] on 5", slice(five, {{3, 1, 1}}, {1}),
                  "Begin 3, End 1, and Stride 1 values are invalid at index 0.\n"},
                 {"[0, 5, 0] on 5", slice(five, {{0, 5, 0}}, {5}), "Stride is zero at index 0.\n"},
                 {"wrong size", slice(five, {{0, 5, 2}}, {2}),
                  "Out[0] has incorrect dimension at index 0. Expected 3 but got 2.\n"},
                 {"wrong rank", slice(five, {{0, 5, 1}}, {5, 1}), "Output[0] has incorrect Rank 2.\n"},
                 {"two rows for rank 1", slice(five, {{0, 5, 1}, {0, 1, 1}}, {5}),
                  "Ranges has invalid dimension at index 0. Expected 1 but got 2.\n"},
                 // Worked through by hand: a new axis, then rows over 4 and 6.
                 {"new axis then [1, 4, 1] and [0, 6, 2]",
                  slice(fourBySix, {{0, 0, 1}, {1, 4, 1}, {0, 6, 2}}, {1, 3, 3}, {.newAxes = 1}), ""},
                 {"new_axes_mask 0 is counted", slice(five, {{0, 5, 1}}, {5}, {.newAxes = 0}), ""},
                 {"new_axes_mask 4 on rank 1", slice(five, {{0, 5, 1}, {0, 1, 1}}, {5, 1}, {.newAxes = 4}),
                  "Invalid new_axes_mask. Expected <= 1 number of unset bits before the most significant bit but got "
                  "2.\n"},
                 {"new_axes_mask 4 on rank 2",
                  slice(fourBySix, {{0, 4, 1}, {0, 6, 1}, {0, 0, 1}}, {4, 6, 1}, {.newAxes = 4}), ""},
                 {"shrunk row 0", slice(fourBySix, {{1, 2, 1}, {0, 6, 1}}, {6}, {.shrink = 1}), ""},
                 {"shrunk begin 4 on 4", slice(four, {{4, 5, 1}}, {1}, {.shrink = 1}),
                  "Begin value 4 is out of the range of shrinked dimension 4 at index 0.\n"},
                 // Kept as specified: -dim < nb, so a begin of -7 on 4 (nb = -3) passes.
                 {"shrunk begin -7 on 4", slice(fourBySix, {{-7, 0, 1}, {0, 6, 1}}, {6}, {.shrink = 1}), ""},
                 {"shrunk begin -8 on 4", slice(fourBySix, {{-8, 0, 1}, {0, 6, 1}}, {6}, {.shrink = 1}),
                  "Begin value -4 is out of the range of shrinked dimension 4 at index 0.\n"},
                 {"ranges of UINT_32",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {5});
                      b.output(F32, {5});
                      b.tensorU32("ranges", {0, 5, 1}, {1, 3});
                  },
                  "Param[0] has incorrect Datatype 0x132.\n"},
                 {"ranges of two columns",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {5});
                      b.output(F32, {5});
                      b.tensorU32("ranges", {0, 5}, {1, 2}, I32);
                  },
                  "Ranges has invalid dimension at index 1. Expected 3 but got 2.\n"},
                 {"output type",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {5});
                      b.output(F16, {5});
                      b.tensorU32("ranges", {0, 5, 1}, {1, 3}, I32);
                  },
                  "Tensor 2 and 1 have mismatching datatypes. 0x216 != 0x232.\n"},
             });
}

TEST(StridedSliceCore, DynamicDimensions) {
    runCases("StridedSlice",
             {
                 {"[0, -1, 1]: dynamic", slice(dynamicEight, {{0, -1, 1}}, {7}, {}, {1}), ""},
                 {"[0, -1, 1], output static", slice(dynamicEight, {{0, -1, 1}}, {7}, {}, {0}),
                  "Tensor expected to have a dynamic dimension at index 0 but dimension is static.\n"},
                 {"[0, -1, 1], output version 1", slice(dynamicEight, {{0, -1, 1}}, {7}),
                  "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
                 {"[0, 2, 1]: static 2", slice(dynamicEight, {{0, 2, 1}}, {2}, {}, {0}), ""},
                 {"[0, 2, 1], output dynamic", slice(dynamicEight, {{0, 2, 1}}, {2}, {}, {1}),
                  "Tensor is expected to have a static dimension at index 0 but dimension is dynamic"},
                 {"[0, 2, 1] with the end mask: dynamic", slice(dynamicEight, {{0, 2, 1}}, {8}, {.end = 1}, {1}), ""},
                 {"[5, 0, -1]", slice(dynamicEight, {{5, 0, -1}}, {5}, {}, {0}),
                  "Negative strides at ranges[0][2] (4294967295) is not supported for dynamic dimensions.\n"},
             });
}

// Rows of the full 32-bit range: the sums and the sign test are exact, never wrapped.
TEST(StridedSliceCore, ExtremeRowValues) {
    runCases("StridedSlice", {
                                 {"begin INT32_MIN", slice(five, {{INT32_MIN, 5, 1}}, {5}), ""},
                                 {"stride INT32_MIN downwards", slice(five, {{4, -1, INT32_MIN}}, {1}), ""},
                                 {"stride INT32_MIN upwards", slice(five, {{0, 5, INT32_MIN}}, {1}),
                                  "Begin 0, End 5, and Stride -2147483648 values are invalid at index 0.\n"},
                                 {"stride INT32_MAX", slice(five, {{0, INT32_MAX, INT32_MAX}}, {1}), ""},
                                 {"end INT32_MIN", slice(five, {{0, INT32_MIN, 1}}, {1}),
                                  "Begin 0, End -2147483648, and Stride 1 values are invalid at index 0.\n"},
                             });
}

// Row 32 has no bit in a 32-bit mask: it is read as clear, not as bit 0 again.
TEST(StridedSliceCore, RowsPastTheMasksBits) {
    const auto rank33 = [](OpConfigBuilder &b) {
        b.input(F32, Dims(33, 1));
        b.output(F32, Dims(33, 1));
        std::vector<uint32_t> words;
        for (int i = 0; i < 33; ++i)
            words.insert(words.end(), {0, i == 32 ? 0u : 1u, 1});
        b.tensorU32("ranges", words, {33, 3}, I32);
        b.scalarU32("end_mask", 0xFFFFFFFFu);
    };
    runCases("StridedSlice", {{"row 32 without its end mask", rank33,
                               "Begin 0, End 0, and Stride 1 values are invalid at index 32.\n"}});
}

TEST(StridedSliceCore, RangesWithoutDataFailInTheOutputSection) {
    support::CoreValidationRun run;
    OpConfigBuilder b("StridedSlice");
    b.input(F32, {5});
    b.output(F32, {5});
    b.shortenBuffer(b.tensorU32("ranges", {0, 5, 1}, {1, 3}, I32), 8);
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(run.lines(1).front(), "Received NULL for mandatory Output at index 0.\n");
}

} // namespace
