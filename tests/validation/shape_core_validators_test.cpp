// ExpandDims, ExtractGlimpse, ExtractPatches, OneHot, Pack and Pad through the core entry.

#include "shape_core_cases.h"

using namespace shapecases;
using support::OpConfigBuilder;

namespace {

// The captures are copies, so the returned Build can be kept in a case table and run after the
// arguments are gone. params runs last and adds nothing but parameters, which lets a case give
// axes, axis, both or neither over the same pair of tensors.
Build expandDims(Dims in, Dims out, std::function<void(OpConfigBuilder &)> params) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        params(b);
    };
}
// Puts the insertions in as a tensor. The order of values is kept, and it matters: every value is
// a place in the shape as it stands after the insertions before it.
Build axes(Dims in, Dims out, std::vector<uint32_t> values) {
    return expandDims(in, out, [=](OpConfigBuilder &b) { b.tensorU32("axes", values); });
}
// The single-insertion form. A scalar axis on rank r may be 0 to r, since r itself appends: [3, 4]
// takes axis 2 and becomes [3, 4, 1], while 3 is refused.
Build axis(Dims in, Dims out, uint32_t value) {
    return expandDims(in, out, [=](OpConfigBuilder &b) { b.scalarU32("axis", value); });
}

// A refused row changes one thing from a fitting configuration where it can, so that the expected
// line points at one check. Shape, value, type, rank, parameter count and dynamic flags each have
// rows of their own.
TEST(ExpandDimsCore, InsertionsInOrderAndTheirRefusals) {
    // The insertions can be followed by hand. For [3, 4] with axes [0, 3], the 0 gives [1, 3, 4]
    // and the 3 then appends, giving [1, 3, 4, 1]. For [5] with [1, 0], the 1 gives [5, 1] and the
    // 0 gives [1, 5, 1], so a descending list can fit. With [2, 0] the first step already fails,
    // because rank 1 has no place 2.
    runCases(
        "ExpandDims",
        {
            {"axes [0, 3]", axes({3, 4}, {1, 3, 4, 1}, {0, 3}), ""},
            {"axes [0, 3], wrong last", axes({3, 4}, {1, 3, 4, 2}, {0, 3}),
             "Output[0] has incorrect dimension at index 3. Expected 1 but got 2.\n"},
            {"axes [1, 1]", axes({3, 4}, {3, 1, 1, 4}, {1, 1}), "Duplicate value in axes 1 at indices 1 and 0.\n"},
            {"axes [4]: r + n is 3", axes({3, 4}, {3, 4, 1}, {4}), "Param[0] has incorrect Value 4.\n"},
            {"axis 2", axis({3, 4}, {3, 4, 1}, 2), ""},
            {"axis 3", axis({3, 4}, {3, 4, 1}, 3), "Param[0] has incorrect Value 3.\n"},
            {"output rank", axis({3, 4}, {3, 4}, 0), "Output[0] has incorrect Rank 2.\n"},
            // Inserting at 3 into [3, 4] has no place: refused instead of writing past the shape.
            {"axes [3, 0] out of order", axes({3, 4}, {1, 3, 4, 1}, {3, 0}), "Param[0] has incorrect Value 3.\n"},
            {"axes [2, 0] on rank 1", axes({5}, {1, 5, 1}, {2, 0}), "Param[0] has incorrect Value 2.\n"},
            {"axes [1, 0] descending but in place", axes({5}, {1, 5, 1}, {1, 0}), ""},
            {"axes beside an axis of another type",
             expandDims({3, 4}, {1, 3, 4},
                        [](OpConfigBuilder &b) {
                            // Inserting at 0 explains the whole output [1, 3, 4]. The FLOAT_32
                            // axis beside it could not serve as an index, so the row shows what
                            // becomes of an axis once axes has given the insertions.
                            b.tensorU32("axes", {0});
                            b.scalarF32("axis", 1.5f);
                        }),
             ""},
            {"axes of INT_32",
             expandDims({3, 4}, {1, 3, 4}, [](OpConfigBuilder &b) { b.tensorU32("axes", {0}, {}, I32); }),
             "Param[0] has incorrect Datatype 0x32.\n"},
            {"axes of rank 2",
             expandDims({3, 4}, {1, 3, 4},
                        [](OpConfigBuilder &b) {
                            // The value 0 and its type are those of a fitting list; the shape {1,
                            // 1} is the sole difference, which pins the refusal to the rank of
                            // axes.
                            b.tensorU32("axes", {0}, {1, 1});
                        }),
             "Param[0] has incorrect Rank 2.\n"},
            {"no parameter at all", expandDims({3, 4}, {3, 4}, [](OpConfigBuilder &) {}),
             "Wrong number of Parameters 0.\n"},
            {"only an unknown parameter", expandDims({3, 4}, {3, 4}, [](OpConfigBuilder &b) { b.scalarU32("dim", 0); }),
             "Found incorrect number of found Parameters. Found 0 expected 1.\n"},
            {"dynamic [N, 4] with axes [0]",
             [](OpConfigBuilder &b) {
                 // The last list of dyn runs parallel to the dimensions, with 1 marking a dynamic
                 // one. Here {1, 0} marks the 8. Inserting at 0 moves that dimension to index 1,
                 // so the output flags have to be {0, 1, 0}: the new 1 is static and the moved
                 // flag follows its dimension.
                 b.input(dyn(b, F32, {8, 4}, {1, 0}));
                 b.output(dyn(b, F32, {1, 8, 4}, {0, 1, 0}));
                 b.tensorU32("axes", {0});
             },
             ""},
            {"dynamic [N, 4]: the inserted 1 flagged dynamic",
             [](OpConfigBuilder &b) {
                 b.input(dyn(b, F32, {8, 4}, {1, 0}));
                 // The moved flag at index 1 is right. The extra one at index 0 is not, because an
                 // inserted dimension is 1 by definition and cannot vary.
                 b.output(dyn(b, F32, {1, 8, 4}, {1, 1, 0}));
                 b.tensorU32("axes", {0});
             },
             "Tensor is expected to have a static dimension at index 0 but dimension is dynamic"},
            {"dynamic [N, 4]: dimension 1 static",
             [](OpConfigBuilder &b) {
                 b.input(dyn(b, F32, {8, 4}, {1, 0}));
                 // The reverse case: the inserted 1 is right, but the dynamic flag was lost on the
                 // way from input index 0 to output index 1.
                 b.output(dyn(b, F32, {1, 8, 4}, {0, 0, 0}));
                 b.tensorU32("axes", {0});
             },
             "Tensor expected to have a dynamic dimension at index 1 but dimension is static.\n"},
        });
}

// The run is opened with 5 and read back with lines(5), as the sentence looked for is logged at
// that level. The other single runs here take the default and read lines(1).
TEST(ExpandDimsCore, NoAxesLogsItsDebugLineBeforeTheCount) {
    support::CoreValidationRun run(5);
    OpConfigBuilder b("ExpandDims");
    b.input(F32, {3, 4});
    b.output(F32, {3, 4});
    // A parameter under an unknown name is needed here. With none at all the validator stops at
    // "Wrong number of Parameters 0." and the lookup of axis and axes is not what refuses the
    // configuration.
    b.scalarU32("dim", 0);
    EXPECT_EQ(run.validate(b), kFail);
    const auto debug = run.lines(5);
    // The search covers the whole list, since the position of the sentence among the lines of this
    // level is not fixed. The match is on the full text, which has no newline at its end, unlike
    // most messages in this suite.
    EXPECT_NE(std::find(debug.begin(), debug.end(),
                        "At least one of either axis (scalar) or axes (tensor) must be specified."),
              debug.end());
}

// Covers a parameter that is present, with the right name, type and rank, but whose buffer is too
// small for its dimensions.
TEST(ExpandDimsCore, ShortAxesBufferIsMissingData) {
    support::CoreValidationRun run;
    OpConfigBuilder b("ExpandDims");
    b.input(F32, {3, 4});
    b.output(F32, {1, 3, 4, 1});
    // The returned index is what shortenBuffer uses to find the parameter again. Two 32-bit values
    // take 8 bytes, and after the call there is room for one, while the dimensions still promise
    // two.
    const size_t p = b.tensorU32("axes", {0, 3});
    b.shortenBuffer(p, 4);
    EXPECT_EQ(run.validate(b), kFail);
    // The short buffer is reported in the same words as an absent parameter. Comparing the first
    // line requires this to come ahead of any other complaint, such as one about the output shape.
    EXPECT_EQ(run.lines(1).front(), "Received NULL for mandatory Param at index 0.\n");
}

// The size goes in as INT_32, which the validator demands, although the values are written as
// unsigned. It is added before anything from more, so it is Param[0] and the first optional
// parameter is Param[1] in the expected lines, whichever one that is. The default more adds
// nothing.
Build glimpse(
    Dims images, Dims offsets, std::vector<uint32_t> size, Dims out,
    std::function<void(OpConfigBuilder &)> more = [](OpConfigBuilder &) {}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, images);
        b.input(F32, offsets);
        b.output(F32, out);
        b.tensorU32("size", size, {}, I32);
        more(b);
    };
}

// The output takes its batch and depth from the images and its height and width from size: [2, 32,
// 32, 3] with [8, 6] gives [2, 8, 6, 3]. The offsets need one pair for each image, hence [2, 2].
// For noise the rows hold both ends of the range, with 2 inside and 3 and -1 outside.
TEST(ExtractGlimpseCore, WindowAndParameters) {
    runCases(
        "ExtractGlimpse",
        {
            {"size [8, 6]", glimpse({2, 32, 32, 3}, {2, 2}, {8, 6}, {2, 8, 6, 3}), ""},
            {"width differs", glimpse({2, 32, 32, 3}, {2, 2}, {8, 6}, {2, 8, 7, 3}),
             "Incorrect out[0] dimension at index 2. Expected 6 but got 7.\n"},
            {"offsets of batch 1", glimpse({2, 32, 32, 3}, {1, 2}, {8, 6}, {2, 8, 6, 3}),
             "Batch mismatch between in[0] and in[1]. 2 != 1.\n"},
            {"offsets of rank 1", glimpse({2, 32, 32, 3}, {2}, {8, 6}, {2, 8, 6, 3}),
             "Input[1] has incorrect Rank 1.\n"},
            {"noise 2",
             glimpse({2, 32, 32, 3}, {2, 2}, {8, 6}, {2, 8, 6, 3}, [](OpConfigBuilder &b) { b.scalarI32("noise", 2); }),
             ""},
            {"noise 3",
             glimpse({2, 32, 32, 3}, {2, 2}, {8, 6}, {2, 8, 6, 3}, [](OpConfigBuilder &b) { b.scalarI32("noise", 3); }),
             "Param[1] has incorrect Value 3.\n"},
            {"noise -1",
             glimpse({2, 32, 32, 3}, {2, 2}, {8, 6}, {2, 8, 6, 3},
                     [](OpConfigBuilder &b) { b.scalarI32("noise", -1); }),
             "Param[1] has incorrect Value -1.\n"},
            {"all four",
             glimpse({2, 32, 32, 3}, {2, 2}, {8, 6}, {2, 8, 6, 3},
                     [](OpConfigBuilder &b) {
                         // With size these make up all four parameters, so the count of found
                         // parameters has to reach its highest value here.
                         b.scalarBool("centered", true);
                         b.scalarBool("normalized", false);
                         b.scalarI32("noise", 0);
                     }),
             ""},
            {"centered of UINT_32",
             glimpse({2, 32, 32, 3}, {2, 2}, {8, 6}, {2, 8, 6, 3},
                     [](OpConfigBuilder &b) { b.scalarU32("centered", 1); }),
             "Param[1] has incorrect Datatype 0x132.\n"},
            {"size of UINT_32",
             [](OpConfigBuilder &b) {
                 // Built by hand because glimpse fixes size to INT_32. Leaving out the type
                 // argument gives UINT_32, shown as 0x132 in the message, where INT_32 would be
                 // 0x32.
                 b.input(F32, {2, 32, 32, 3});
                 b.input(F32, {2, 2});
                 b.output(F32, {2, 8, 6, 3});
                 b.tensorU32("size", {8, 6});
             },
             "Param[0] has incorrect Datatype 0x132.\n"},
            // Height and width are two values: a one-value size is refused, never read past.
            {"size of one value", glimpse({2, 32, 32, 3}, {2, 2}, {8}, {2, 8, 8, 3}),
             "Param[0] has incorrect Value 1.\n"},
            {"unknown parameter",
             glimpse({2, 32, 32, 3}, {2, 2}, {8, 6}, {2, 8, 6, 3},
                     [](OpConfigBuilder &b) { b.scalarU32("offset", 1); }),
             "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
            {"output type",
             [](OpConfigBuilder &b) {
                 // The message counts tensors from 1 across inputs and then outputs, so the images
                 // are tensor 1, the offsets 2 and the output 3. The offsets keep a fitting type
                 // and do not appear in it.
                 b.input(F32, {2, 32, 32, 3});
                 b.input(F32, {2, 2});
                 b.output(F16, {2, 8, 6, 3});
                 b.tensorU32("size", {8, 6}, {}, I32);
             },
             "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"},
        });
}

TEST(ExtractGlimpseCore, ShortSizeBufferIsMissingData) {
    support::CoreValidationRun run;
    OpConfigBuilder b("ExtractGlimpse");
    b.input(F32, {2, 32, 32, 3});
    b.input(F32, {2, 2});
    b.output(F32, {2, 8, 6, 3});
    // The inner call returns the parameter's index and has to run first. What remains holds one of
    // the two values, so height would be present and width would not.
    b.shortenBuffer(b.tensorU32("size", {8, 6}, {}, I32), 4);
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(run.lines(1).front(), "Received NULL for mandatory Param at index 0.\n");
}

// The parameters are added in a fixed order, which the expected lines rely on: size is Param[0],
// stride Param[1], rate Param[2] and padding Param[3]. The three tensors each hold height, then
// width. Padding 0 counts whole patches inside the input, and 1 lets the patches run over its
// edge.
Build patches(Dims in, std::vector<uint32_t> size, std::vector<uint32_t> stride, std::vector<uint32_t> rate,
              uint32_t padding, Dims out) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        b.tensorU32("size", size);
        b.tensorU32("stride", stride);
        b.tensorU32("rate", rate);
        b.scalarU32("padding", padding);
    };
}

// For padding 0 a side is (in - effective) / stride + 1, rounded down, where effective is size +
// (size - 1) * (rate - 1). So 10 with size 3 and stride 2 gives 7 / 2 + 1 = 4, and rate 2 makes
// the patch 5 wide and the side 3. For padding 1 it is in / stride rounded up: 10 over 2 is 5, and
// 7 over 3 is 3.
TEST(ExtractPatchesCore, OutputSizes) {
    // The output depth is patch height * patch width * input depth, or 3 * 3 * 3 = 27. A patch of
    // height 12 over an input of height 10 fits nowhere, so that side is 0 rather than negative,
    // while the depth is still 12 * 3 * 3 = 108.
    runCases("ExtractPatches",
             {
                 {"valid padding", patches({1, 10, 10, 3}, {3, 3}, {2, 2}, {1, 1}, 0, {1, 4, 4, 27}), ""},
                 {"same padding", patches({1, 10, 10, 3}, {3, 3}, {2, 2}, {1, 1}, 1, {1, 5, 5, 27}), ""},
                 {"rate 2: effective 5", patches({1, 10, 10, 3}, {3, 3}, {2, 2}, {2, 2}, 0, {1, 3, 3, 27}), ""},
                 {"patch above the input", patches({1, 10, 10, 3}, {12, 3}, {2, 2}, {1, 1}, 0, {1, 0, 4, 108}), ""},
                 {"same padding, 7 over 3", patches({1, 7, 10, 1}, {3, 3}, {3, 3}, {1, 1}, 1, {1, 3, 4, 9}), ""},
                 {"depth differs", patches({1, 10, 10, 3}, {3, 3}, {2, 2}, {1, 1}, 0, {1, 4, 4, 9}),
                  "Incorrect out[0] dimension at index 3. Expected 27 but got 9.\n"},
                 {"height differs", patches({1, 10, 10, 3}, {3, 3}, {2, 2}, {1, 1}, 0, {1, 5, 4, 27}),
                  "Incorrect out[0] dimension at index 1. Expected 4 but got 5.\n"},
                 // The zero stride is refused with the parameters, before any size is worked out.
                 {"stride 0", patches({1, 10, 10, 3}, {3, 3}, {2, 0}, {1, 1}, 0, {1, 1, 1, 1}),
                  "Param[1] has incorrect Value 0.\n"},
                 {"size of three", patches({1, 10, 10, 3}, {3, 3, 3}, {2, 2}, {1, 1}, 0, {1, 4, 4, 27}),
                  "Size param has incorrect dimension at index 0. Expected 2 but got 3.\n"},
                 {"stride of one", patches({1, 10, 10, 3}, {3, 3}, {2}, {1, 1}, 0, {1, 4, 4, 27}),
                  "Stride param has incorrect dimension at index 0. Expected 2 but got 1.\n"},
                 {"rate of one", patches({1, 10, 10, 3}, {3, 3}, {2, 2}, {1}, 0, {1, 4, 4, 27}),
                  "Rate param has incorrect dimension at index 0. Expected 2 but got 1.\n"},
                 {"padding 2", patches({1, 10, 10, 3}, {3, 3}, {2, 2}, {1, 1}, 2, {1, 4, 4, 27}),
                  "Param[3] has incorrect Value 2.\n"},
                 {"rank 3 input", patches({10, 10, 3}, {3, 3}, {2, 2}, {1, 1}, 0, {1, 4, 4, 27}),
                  "Input[0] has incorrect Rank 3.\n"},
             });
}

// depth is added first, which makes it Param[0]; what more adds is numbered from 1. Index type and
// output type are separate arguments because on_value and off_value are held to the output's type
// and not to that of the indices.
Build oneHot(
    Nyra_DataType_t indices, Dims in, Nyra_DataType_t outType, Dims out, uint32_t depth,
    std::function<void(OpConfigBuilder &)> more = [](OpConfigBuilder &) {}) {
    return [=](OpConfigBuilder &b) {
        b.input(indices, in);
        b.output(outType, out);
        b.scalarU32("depth", depth);
        more(b);
    };
}

TEST(OneHotCore, DepthInsertedAtTheAxis) {
    // The inner lambda copies a, so it stays valid after withAxis has returned and the case table
    // holds it.
    const auto withAxis = [](uint32_t a) { return [=](OpConfigBuilder &b) { b.scalarU32("axis", a); }; };
    // With indices [2, 3] and depth 5, the axis says where the 5 goes: 0 gives [5, 2, 3], 1 gives
    // [2, 5, 3], and without an axis it goes last as [2, 3, 5]. The axis is a place in the output,
    // so 2 is the highest one and 3 is refused. An off_value without an on_value is not counted as
    // found, which leaves 1 of 2.
    runCases("OneHot",
             {
                 {"last by default", oneHot(U32, {2, 3}, F32, {2, 3, 5}, 5), ""},
                 {"axis 0", oneHot(I32, {2, 3}, F32, {5, 2, 3}, 5, withAxis(0)), ""},
                 {"axis 1", oneHot(I32, {2, 3}, F32, {2, 5, 3}, 5, withAxis(1)), ""},
                 {"axis 0 but last", oneHot(U32, {2, 3}, F32, {2, 3, 5}, 5, withAxis(0)),
                  "Invalid output dimension at idx 0. Expected 5 but got 2.\n"},
                 {"axis equal to the output rank", oneHot(U32, {2, 3}, F32, {2, 3, 5}, 5, withAxis(3)),
                  "Param[1] has incorrect Value 3.\n"},
                 {"output rank", oneHot(U32, {2, 3}, F32, {2, 3}, 5), "Output[0] has incorrect Rank 2.\n"},
                 {"float indices", oneHot(F32, {2, 3}, F32, {2, 3, 5}, 5), "Input[0] has incorrect Datatype 0x232.\n"},
                 {"on_value of the output's type",
                  oneHot(U32, {2, 3}, I32, {2, 3, 5}, 5,
                         [](OpConfigBuilder &b) {
                             // Both values are INT_32 like the output, while the indices are
                             // UINT_32; a comparison with the indices' type would refuse this row.
                             b.scalarI32("on_value", 1);
                             b.scalarI32("off_value", 0);
                         }),
                  ""},
                 {"on_value FLOAT_32 for an INT_32 output",
                  oneHot(U32, {2, 3}, I32, {2, 3, 5}, 5, [](OpConfigBuilder &b) { b.scalarF32("on_value", 1.0f); }),
                  "Param[1] has incorrect Datatype 0x232.\n"},
                 {"off_value of another type than on_value",
                  oneHot(U32, {2, 3}, I32, {2, 3, 5}, 5,
                         [](OpConfigBuilder &b) {
                             // on_value fits the output, so the check gets past Param[1] and the
                             // refusal has to name Param[2].
                             b.scalarI32("on_value", 1);
                             b.scalarU32("off_value", 0);
                         }),
                  "Param[2] has incorrect Datatype 0x132.\n"},
                 {"off_value without on_value",
                  oneHot(U32, {2, 3}, I32, {2, 3, 5}, 5, [](OpConfigBuilder &b) { b.scalarI32("off_value", 0); }),
                  "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
                 {"no depth",
                  [](OpConfigBuilder &b) {
                      // The axis 2 is in range for the output of rank 3 and the shape would fit a
                      // depth of 5, so the absent depth is the one thing wrong.
                      b.input(U32, {2, 3});
                      b.output(F32, {2, 3, 5});
                      b.scalarU32("axis", 2);
                  },
                  "Received NULL for mandatory Param at index 0.\n"},
             });
}

// Adds the same shape n times, so a row can disagree with the output on the count alone. Rows that
// need unequal inputs build their configuration by hand.
Build pack(uint32_t n, Dims each, Dims out, uint32_t axisValue) {
    return [=](OpConfigBuilder &b) {
        for (uint32_t k = 0; k < n; ++k)
            b.input(F32, each);
        b.output(F32, out);
        b.scalarU32("axis", axisValue);
    };
}

// The output has one dimension more than an input, of the length n: three [4, 5] on axis 1 give
// [4, 3, 5], on axis 2 [4, 5, 3]. The axis may therefore equal the input rank, 2, and 3 is the
// first value refused.
TEST(PackCore, InputsStackedAlongTheAxis) {
    runCases("Pack", {
                         {"three on axis 1", pack(3, {4, 5}, {4, 3, 5}, 1), ""},
                         {"three on axis 2", pack(3, {4, 5}, {4, 5, 3}, 2), ""},
                         {"axis 3", pack(3, {4, 5}, {4, 5, 3}, 3), "Param[0] has incorrect Value 3.\n"},
                         {"wrong count along the axis", pack(3, {4, 5}, {4, 2, 5}, 1),
                          "Incorrect out[0] dimension at index 1. Expected 3 but got 2.\n"},
                         {"output rank", pack(3, {4, 5}, {4, 5}, 1), "Output[0] has incorrect Rank 2.\n"},
                         {"in[2] of rank 3",
                          [](OpConfigBuilder &b) {
                              // The third input is the odd one, after two that agree. The expected
                              // line gives an index one below its place, Input[1] for in[2]. The
                              // same count gives 4294967295 for in[0] in the rank-0 row, which is
                              // 0 - 1 in 32 unsigned bits.
                              b.input(F32, {4, 5});
                              b.input(F32, {4, 5});
                              b.input(F32, {4, 5, 1});
                              b.output(F32, {4, 3, 5});
                              b.scalarU32("axis", 1);
                          },
                          "Input[1] has incorrect Rank 3.\n"},
                         {"rank-0 in[0]", pack(2, {}, {2}, 0), "Input[4294967295] has incorrect Rank 0.\n"},
                         // Its dimensions would be read for the output shape: a NULL-typed in[0] is refused first.
                         {"NULL-typed in[0]",
                          [](OpConfigBuilder &b) {
                              // The NULL tensor carries ID 9, which the message repeats. Its rank
                              // is set to 2, like that of in[1], so the rank offers no reason for
                              // a refusal and the tensor's type has to be the cause.
                              Nyra_Tensor_t t = b.nullTensor(9);
                              t.v1.rank = 2;
                              b.input(t);
                              b.input(F32, {4, 5});
                              b.output(F32, {4, 2, 5});
                              b.scalarU32("axis", 1);
                          },
                          "Input[0] of ID 9 was NULL but is mandatory.\n"},
                         {"no inputs",
                          [](OpConfigBuilder &b) {
                              // With no input there is no in[0] to take a rank from, so the count
                              // has to be checked before the axis and the output.
                              b.output(F32, {4});
                              b.scalarU32("axis", 0);
                          },
                          "Wrong number of Inputs 0.\n"},
                     });
}

// amounts is the flat list, row after row, and amountDims gives it its shape of one row per input
// dimension with the amount before and the amount after. scheme comes first, so it is Param[0] and
// pad_amount is Param[1].
Build pad(
    Dims in, std::vector<uint32_t> amounts, Dims amountDims, Dims out,
    std::function<void(OpConfigBuilder &)> more = [](OpConfigBuilder &) {}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        b.scalarU32("scheme", 0);
        b.tensorU32("pad_amount", amounts, amountDims);
        more(b);
    };
}

// An output dimension is before + in + after. For [1, 4] with rows [0, 0] and [1, 2] this gives 0
// + 1 + 0 = 1 and 1 + 4 + 2 = 7.
TEST(PadCore, AmountsWidenEachDimension) {
    // The shape of the amounts is checked apart from their sum: the first dimension has to equal
    // the input rank, 2 here, and the second has to be 2. The rows [3, 2] and [2, 3] hold six
    // values each and break one of these rules at a time.
    runCases(
        "Pad",
        {
            {"[1, 4] by [[0, 0], [1, 2]]", pad({1, 4}, {0, 0, 1, 2}, {2, 2}, {1, 7}), ""},
            {"with a constant",
             pad({1, 4}, {0, 0, 1, 2}, {2, 2}, {1, 7},
                 [](OpConfigBuilder &b) { b.scalarF32("pad_constant_value", 1.0f); }),
             ""},
            {"a constant of any type",
             pad({1, 4}, {0, 0, 1, 2}, {2, 2}, {1, 7},
                 [](OpConfigBuilder &b) { b.scalarU32("pad_constant_value", 3); }),
             ""},
            {"wrong width", pad({1, 4}, {0, 0, 1, 2}, {2, 2}, {1, 6}),
             "Output[0] has incorrect dimensions at index 1. Got 6 but expected 7.\n"},
            {"[3, 2] amounts for rank 2", pad({1, 4}, {0, 0, 1, 2, 0, 0}, {3, 2}, {1, 7}),
             "Pad amount has incorrect dimensions at index 0. Got 3 but expected 2.\n"},
            {"[2, 3] amounts", pad({1, 4}, {0, 0, 0, 1, 2, 0}, {2, 3}, {1, 7}),
             "Pad amount has incorrect dimensions at index 1. Got 3 but expected 2.\n"},
            {"amounts of rank 1", pad({1, 4}, {0, 0, 1, 2}, {4}, {1, 7}), "Param[1] has incorrect Rank 1.\n"},
            {"scheme 4",
             [](OpConfigBuilder &b) {
                 // pad forces scheme to 0, so this row is written out. Amounts and output are
                 // those of the fitting row, leaving the value 4 as the cause.
                 b.input(F32, {1, 4});
                 b.output(F32, {1, 7});
                 b.scalarU32("scheme", 4);
                 b.tensorU32("pad_amount", {0, 0, 1, 2}, {2, 2});
             },
             "Param[0] has incorrect Value 4.\n"},
            {"scalar pad amount",
             [](OpConfigBuilder &b) {
                 // The name is found, but the parameter is of the wrong kind. This has to be
                 // noticed before its tensor dimensions are read, as a scalar has none.
                 b.input(F32, {1, 4});
                 b.output(F32, {1, 7});
                 b.scalarU32("scheme", 0);
                 b.scalarU32("pad_amount", 1);
             },
             "Param pad_amount expected to be tensor but is of type 0x0.\n"},
            {"output rank", pad({1, 4}, {0, 0, 1, 2}, {2, 2}, {7}), "Tensor 1 and 2 have mismatching rank. 2 != 1"},
            {"one parameter",
             [](OpConfigBuilder &b) {
                 // The message is about the number of parameters and not about a missing
                 // pad_amount, so the count is checked before the lookup by name.
                 b.input(F32, {1, 4});
                 b.output(F32, {1, 7});
                 b.scalarU32("scheme", 0);
             },
             "Wrong number of Parameters 1.\n"},
        });
}

TEST(PadCore, ShortAmountBufferIsMissingData) {
    support::CoreValidationRun run;
    OpConfigBuilder b("Pad");
    b.input(F32, {1, 4});
    b.output(F32, {1, 7});
    b.scalarU32("scheme", 0);
    // The four values of the [2, 2] tensor need 16 bytes, and the buffer is left with fewer.
    // pad_amount was added after scheme, hence index 1 in the line expected below.
    b.shortenBuffer(b.tensorU32("pad_amount", {0, 0, 1, 2}, {2, 2}), 12);
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(run.lines(1).front(), "Received NULL for mandatory Param at index 1.\n");
}

} // namespace
