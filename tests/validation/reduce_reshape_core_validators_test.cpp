// The reductions, Reshape, the resize operators and Shape through the core entry.

#include "shape_core_cases.h"

using namespace shapecases;
using support::OpConfigBuilder;

namespace {

// Runs tables of small operation configurations through runCases and compares each outcome with an
// expected message, where an empty string means the configuration is accepted. The builders
// reduce, dynReduce, resize and shape return closures that fill an OpConfigBuilder, so a row
// states just the dimensions and parameters it varies. Messages number the parameters that are
// present, so the order in which a closure adds them decides whether a row expects Param[0] or
// Param[1]. Where a row breaks several rules at once, its expected text also fixes which rule is
// judged first. The shortened axes buffer is tested outside the tables, on a CoreValidationRun of
// its own.
Build reduce(Dims in, std::vector<uint32_t> axes, Dims out, int keep = -1) {
    // Captures by value because the table keeps the closure after reduce has returned, when its
    // arguments are gone.
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        b.tensorU32("axes", axes);
        // The default -1 leaves keep_dims out, so such rows exercise the absent optional
        // parameter; 0 and 1 write an explicit false and true.
        if (keep >= 0) b.scalarBool("keep_dims", keep != 0);
    };
}

// The table holds what the six reduction types have in common. Reducing [2, 3, 4] over axis 1
// gives [2, 4] when the axis is dropped and [2, 1, 4] when it is kept. Rank-0 inputs and
// reductions down to nothing are left to the next test, because the types differ there.
TEST(ReduceCore, AxesKeepDimsAndOutputShape) {
    // Without keep_dims an output index counts the surviving axes, so output index 1 is compared
    // with input axis 2: a size of 5 is reported as got 5, expected 4. With keep_dims the reduced
    // position itself must hold 1. A wrong rank is reported as such: [2, 1, 4] without keep_dims
    // has rank 3 where 3 - 1 = 2 is needed.
    const std::vector<Case> common = {
        {"[2, 3, 4] over [1]", reduce({2, 3, 4}, {1}, {2, 4}), ""},
        {"[2, 3, 4] over [1] kept", reduce({2, 3, 4}, {1}, {2, 1, 4}, 1), ""},
        {"keep_dims false", reduce({2, 3, 4}, {1}, {2, 4}, 0), ""},
        {"[2, 3, 4] over [1] kept, not 1", reduce({2, 3, 4}, {1}, {2, 3, 4}, 1),
         "Out[0] has incorrect dim at index 1. Got 3 but expected 1.\n"},
        {"[2, 3, 4] over [1], wrong last", reduce({2, 3, 4}, {1}, {2, 5}),
         "Out[0] has incorrect dim at index 1. Got 5 but expected 4.\n"},
        {"over [0, 2]", reduce({2, 3, 4}, {0, 2}, {3}), ""},
        {"wrong rank", reduce({2, 3, 4}, {1}, {2, 1, 4}), "Output[0] has incorrect Rank 3.\n"},
        {"axes [1, 1]", reduce({2, 3, 4}, {1, 1}, {2, 4}), "Duplicate value in axes 1 at indices 1 and 0.\n"},
        {"axes [3]", reduce({2, 3, 4}, {3}, {2, 3}), "Param[0] has incorrect Value 3.\n"},
        {"axes of shape [4]", reduce({2, 3, 4}, {0, 1, 2, 0}, {1}),
         "Incorrect axes dimension at index 0. Expected dimension to be <= 3 but got 4. "},
        // The length is judged before the data type.
        {"axes of shape [4] and INT_32",
         [](OpConfigBuilder &b) {
             b.input(F32, {2, 3, 4});
             b.output(F32, {1});
             // The empty dimension list lets the tensor take its length from the values, here 4
             // against an input rank of 3. The value 0 also repeats, so the length rule comes
             // ahead of the duplicate rule too.
             b.tensorU32("axes", {0, 1, 2, 0}, {}, I32);
         },
         "Incorrect axes dimension at index 0. Expected dimension to be <= 3 but got 4. "},
        {"axes of INT_32",
         [](OpConfigBuilder &b) {
             b.input(F32, {2, 3, 4});
             b.output(F32, {2, 4});
             // The value 1 is in range and the length fits, so the signed type is the one reason
             // for the refusal.
             b.tensorU32("axes", {1}, {}, I32);
         },
         "Param[0] has incorrect Datatype 0x32.\n"},
        {"scalar axes",
         [](OpConfigBuilder &b) {
             b.input(F32, {2, 3, 4});
             b.output(F32, {2, 4});
             // The name matches but the kind does not, so the failure is about the kind and not
             // about a missing parameter.
             b.scalarU32("axes", 1);
         },
         "Param axes expected to be tensor but is of type 0x0.\n"},
        {"no axes",
         [](OpConfigBuilder &b) {
             b.input(F32, {2, 3, 4});
             b.output(F32, {2, 4});
             // One parameter is present, but not the mandatory one, so the message is about the
             // missing axes and not about the count.
             b.scalarBool("keep_dims", true);
         },
         "Received NULL for mandatory Param at index 0.\n"},
        {"another second parameter",
         [](OpConfigBuilder &b) {
             b.input(F32, {2, 3, 4});
             b.output(F32, {2, 4});
             b.tensorU32("axes", {1});
             // The name is not recognised, so one of the two supplied parameters is found and the
             // tally 1 against 2 fails. An unknown name is caught by this tally; the message does
             // not name it.
             b.scalarBool("keep", true);
         },
         "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
        {"keep_dims of UINT_32",
         [](OpConfigBuilder &b) {
             b.input(F32, {2, 3, 4});
             b.output(F32, {2, 4});
             b.tensorU32("axes", {1});
             // A numeric 1 does not stand in for true: the datatype is checked. The index 1 is
             // this parameter's place after axes.
             b.scalarU32("keep_dims", 1);
         },
         "Param[1] has incorrect Datatype 0x132.\n"},
        {"output type",
         [](OpConfigBuilder &b) {
             b.input(F32, {2, 3, 4});
             // The message counts inputs and outputs in one run starting at 1, so tensor 1 is the
             // input and tensor 2 the output.
             b.output(F16, {2, 4});
             b.tensorU32("axes", {1});
         },
         "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"},
    };
    // A row added to the common table has to hold for all six types; one that holds for some of
    // them belongs in a test of its own.
    for (const char *type : {"ReduceMax", "ReduceMean", "ReduceMin", "ReduceProd", "ReduceSum", "ReduceSumSquare"})
        runCases(type, common);
}

// The smallest ranks are where the types part. ReduceSum keeps an output rank of at least 1, so
// [5] over its single axis gives rank 1, while ReduceSumSquare lets the rank fall to 1 - 1 = 0.
// ReduceMax refuses a rank-0 input just as ReduceSum does.
TEST(ReduceCore, MinimumRankOfOneButForSumSquare) {
    // When the rank is held at 1 after the last axis is reduced, no surviving input axis is left
    // to compare with, so the output size 7 passes.
    runCases("ReduceSum", {
                              {"[5] over [0]: rank 1, no dimension compared", reduce({5}, {0}, {7}), ""},
                              {"[5] over [0] to rank 0", reduce({5}, {0}, {}), "Output[0] has incorrect Rank 0.\n"},
                              {"rank-0 input",
                               [](OpConfigBuilder &b) {
                                   b.input(F32, {});
                                   b.output(F32, {});
                                   // The axis 0 is not below rank 0 either, yet the refusal is
                                   // about the input rank.
                                   b.tensorU32("axes", {0});
                               },
                               "Input[0] has incorrect Rank 0.\n"},
                          });
    runCases("ReduceSumSquare",
             {
                 {"[5] over [0]: rank 0", reduce({5}, {0}, {}), ""},
                 {"[5] over [0] to rank 1", reduce({5}, {0}, {1}), "Output[0] has incorrect Rank 1.\n"},
                 // A rank-0 input skips the axes checks; its output rank is 0 - n.
                 {"rank-0 input, keep_dims",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {});
                      b.output(F32, {});
                      // For an input of higher rank the value 7 and the signed type would both be
                      // refused. With keep_dims the output rank stays at the input's 0, so nothing
                      // is left to fail.
                      b.tensorU32("axes", {7}, {}, I32);
                      b.scalarBool("keep_dims", true);
                  },
                  ""},
                 {"rank-0 input, axes of one",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {});
                      b.output(F32, {});
                      // Without keep_dims the single axis is taken off rank 0, and the output's
                      // rank of 0 does not match 0 - 1.
                      b.tensorU32("axes", {0});
                  },
                  "Output[0] has incorrect Rank 0.\n"},
             });
    runCases("ReduceMax", {{"rank-0 input",
                            [](OpConfigBuilder &b) {
                                b.input(F32, {});
                                b.output(F32, {});
                                b.tensorU32("axes", {0});
                            },
                            "Input[0] has incorrect Rank 0.\n"}});
}

// Builds a reduction with a flag for each input dimension, nonzero marking it as dynamic. Unlike
// in reduce, keep_dims is written in every case, also when it is false.
Build dynReduce(Dims in, std::vector<uint8_t> inFlags, std::vector<uint32_t> axes, Dims out,
                std::vector<uint8_t> outFlags, bool keep) {
    return [=](OpConfigBuilder &b) {
        b.input(dyn(b, F32, in, inFlags));
        // Empty flags give a plain version 1 tensor, which is not the same as a flag array of
        // zeros: the rows below expect a different message for each.
        b.output(outFlags.empty() ? b.tensor(F32, out) : dyn(b, F32, out, outFlags));
        b.tensorU32("axes", axes);
        b.scalarBool("keep_dims", keep);
    };
}

// A dynamic input dimension that survives the reduction needs a dynamic output dimension, looked
// up at its shifted index when an earlier axis is dropped. A reduced axis has the known size 1
// however the input was flagged, so when kept it must be static and hold 1.
TEST(ReduceCore, DynamicDimensions) {
    // Worked example: [8, 3, 4] with index 0 dynamic, reduced over axis 1, gives [8, 4]. Output
    // index 0 comes from the dynamic axis and must be flagged; output index 1 comes from static
    // axis 2 and is compared by its size 4.
    runCases(
        "ReduceSum",
        {
            {"dynamic 0 kept", dynReduce({8, 3, 4}, {1, 0, 0}, {1}, {8, 4}, {1, 0}, false), ""},
            {"dynamic 0, output version 1", dynReduce({8, 3, 4}, {1, 0, 0}, {1}, {8, 4}, {}, false),
             "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
            {"dynamic 0, output flags clear", dynReduce({8, 3, 4}, {1, 0, 0}, {1}, {8, 4}, {0, 0}, false),
             "Tensor expected to have a dynamic dimension at index 0 but dimension is static.\n"},
            {"reduced dynamic 1 kept: static 1", dynReduce({2, 9, 4}, {0, 1, 0}, {1}, {2, 1, 4}, {0, 0, 0}, true), ""},
            {"reduced dynamic 1 kept but flagged", dynReduce({2, 9, 4}, {0, 1, 0}, {1}, {2, 1, 4}, {0, 1, 0}, true),
             "Tensor is expected to have a static dimension at index 1 but dimension is dynamic"},
            {"reduced dynamic 1 kept, not 1", dynReduce({2, 9, 4}, {0, 1, 0}, {1}, {2, 9, 4}, {0, 0, 0}, true),
             "Out[0] has incorrect dim at index 1. Got 9 but expected 1.\n"},
            {"reduced dynamic 1 dropped", dynReduce({2, 9, 4}, {0, 1, 0}, {1}, {2, 4}, {0, 0}, false), ""},
            // Static dimensions are compared by size whatever the output's flags say.
            {"static dimension flagged in the output", dynReduce({8, 3, 4}, {1, 0, 0}, {1}, {8, 4}, {1, 1}, false), ""},
        });
}

// A buffer smaller than its declared shape is treated like one without data: the parameter is
// reported as missing.
TEST(ReduceCore, ShortAxesBufferIsMissingData) {
    support::CoreValidationRun run;
    OpConfigBuilder b("ReduceMean");
    b.input(F32, {2, 3, 4});
    b.output(F32, {2});
    // Two uint32_t values take 8 bytes, so 4 bytes leave room for the first alone. The value
    // returned by tensorU32 tells shortenBuffer which parameter to cut.
    b.shortenBuffer(b.tensorU32("axes", {1, 2}), 4);
    EXPECT_EQ(run.validate(b), kFail);
    // Takes the first error and not the last, because the full entry can add a general line after
    // the specific one, as the short-buffer test for pooling shows.
    EXPECT_EQ(run.lines(1).front(), "Received NULL for mandatory Param at index 0.\n");
}

// A static output is judged by its element count: 2 * 3 * 4 = 24 equals 6 * 4 but not 5 * 5. A
// dynamic output has no fixed count, so it needs in[1], an INT_32 tensor of rank 1 whose length
// equals the output's rank.
TEST(ReshapeCore, ElementsOrTheShapeInput) {
    // Adds in[1], so it has to be called after the data input has been added.
    const auto shapeInput = [](OpConfigBuilder &b, Nyra_DataType_t type, Dims dims) { b.input(type, dims); };
    runCases("Reshape", {
                            {"[2, 3, 4] to [6, 4]",
                             [](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 b.output(F32, {6, 4});
                             },
                             ""},
                            {"[2, 3, 4] to [5, 5]",
                             [](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 b.output(F32, {5, 5});
                             },
                             "Number of input elements 24 does not match number of output elements 25.\n"},
                            {"dynamic output without in[1]",
                             [](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 b.output(dyn(b, F32, {6, 4}, {1, 0}));
                             },
                             "Dynamically shaped output requires presence of in[1]\n"},
                            {"dynamic output with an INT_32 shape input",
                             [=](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 shapeInput(b, I32, {2});
                                 // 7 * 4 = 28 differs from the input's 24 elements and still
                                 // passes, so the counts are not compared once the output is
                                 // dynamic.
                                 b.output(dyn(b, F32, {7, 4}, {1, 0}));
                             },
                             ""},
                            {"dynamic output with a UINT_32 shape input",
                             [=](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 // The datatype in the expected text is that of this shape tensor;
                                 // the line nevertheless carries the Output[0] prefix.
                                 shapeInput(b, U32, {2});
                                 b.output(dyn(b, F32, {7, 4}, {1, 0}));
                             },
                             "Output[0] has incorrect Datatype 0x132.\n"},
                            {"dynamic output with a rank-2 shape input",
                             [=](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 shapeInput(b, I32, {2, 1});
                                 b.output(dyn(b, F32, {7, 4}, {1, 0}));
                             },
                             "Output[0] has incorrect Rank 2.\n"},
                            {"shape input of another length",
                             [=](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 // Three entries would describe a rank-3 result, which does not
                                 // fit the output's rank of 2. No contents are supplied; the
                                 // length alone decides.
                                 shapeInput(b, I32, {3});
                                 b.output(dyn(b, F32, {7, 4}, {1, 0}));
                             },
                             "out[0] rank 2 must match number of elements in in[1] 3.\n"},
                            {"dynamic input, static output",
                             [](OpConfigBuilder &b) {
                                 b.input(dyn(b, F32, {2, 3, 4}, {1, 0, 0}));
                                 // Both sides could hold 24 elements, but a dynamic input also
                                 // calls for a dynamic dimension in the output.
                                 b.output(F32, {6, 4});
                             },
                             "Tensor does not have any dynamic dimensions. \n"},
                            {"NULL-typed in[1] counts as absent",
                             [](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 // With in[1] regarded as absent, the row falls back on the
                                 // element count, 24 against 24.
                                 b.input(b.nullTensor());
                                 b.output(F32, {24});
                             },
                             ""},
                            {"a parameter",
                             [](OpConfigBuilder &b) {
                                 b.input(F32, {2, 3, 4});
                                 b.output(F32, {24});
                                 // A count of 1 is already too many for Reshape, whatever the
                                 // parameter is called.
                                 b.scalarU32("shape", 1);
                             },
                             "Wrong number of Parameters 1.\n"},
                        });
}

// The params step adds the optional parameters; its default adds none, so a row that omits it
// tests the bare input and output.
Build resize(
    Dims in, Dims out, std::function<void(OpConfigBuilder &)> params = [](OpConfigBuilder &) {}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        params(b);
    };
}

// nearest_mode and cubic_coeff depend on interpolation_mode. If the mode is present it has to be
// the matching one, 0 for nearest_mode and 2 for cubic_coeff in these rows; if it is absent, both
// are accepted, even together.
TEST(ResizeCore, ModesAndTheirDependencies) {
    // A negative argument leaves its parameter out, which lets a row tell an absent mode from mode
    // 0.
    const auto modes = [](int interpolation, int nearest, bool cubic) {
        return [=](OpConfigBuilder &b) {
            if (interpolation >= 0) b.scalarU32("interpolation_mode", static_cast<uint32_t>(interpolation));
            if (nearest >= 0) b.scalarU32("nearest_mode", static_cast<uint32_t>(nearest));
            if (cubic) b.scalarF32("cubic_coeff", -0.75f);
        };
    };
    // Batch and last dimension must stay as they are, while the sizes between them are free, as 10
    // to 20. The channel index follows the rank: 3 for rank 4 and 2 for rank 3.
    runCases("Resize",
             {
                 {"[1, 10, 10, 3] to [1, 20, 20, 3]", resize({1, 10, 10, 3}, {1, 20, 20, 3}), ""},
                 {"batch", resize({1, 10, 10, 3}, {2, 20, 20, 3}),
                  "Incorrect batch output dimension at index 0. Expected 1 but got 2"},
                 {"channels", resize({1, 10, 10, 3}, {1, 20, 20, 4}),
                  "Incorrect output channel dimension at index 3. Expected 3 but got 4"},
                 {"rank 3 channels", resize({1, 10, 3}, {1, 20, 5}),
                  "Incorrect output channel dimension at index 2. Expected 3 but got 5"},
                 {"rank", resize({1, 10, 10, 3}, {1, 20, 3}), "Output[0] has incorrect Rank 3.\n"},
                 {"nearest mode with nearest", resize({1, 4, 4, 3}, {1, 8, 8, 3}, modes(0, 1, false)), ""},
                 {"nearest mode with linear", resize({1, 4, 4, 3}, {1, 8, 8, 3}, modes(1, 0, false)),
                  "Param nearest_mode was provided when interpolation_mode is not set to Nearest"},
                 {"cubic coefficient with cubic", resize({1, 4, 4, 3}, {1, 8, 8, 3}, modes(2, -1, true)), ""},
                 {"cubic coefficient with nearest", resize({1, 4, 4, 3}, {1, 8, 8, 3}, modes(0, -1, true)),
                  "Param cubic_coeff was provided when interpolation_mode is not set to Cubic"},
                 {"both without interpolation mode", resize({1, 4, 4, 3}, {1, 8, 8, 3}, modes(-1, 3, true)), ""},
                 {"interpolation mode 3", resize({1, 4, 4, 3}, {1, 8, 8, 3}, modes(3, -1, false)),
                  "Param[0] has incorrect Value 3.\n"},
                 {"transformation mode 4",
                  resize({1, 4, 4, 3}, {1, 8, 8, 3}, [](OpConfigBuilder &b) { b.scalarU32("transformation_mode", 4); }),
                  "Param[0] has incorrect Value 4.\n"},
                 {"exclude_outside of UINT_32",
                  resize({1, 4, 4, 3}, {1, 8, 8, 3}, [](OpConfigBuilder &b) { b.scalarU32("exclude_outside", 1); }),
                  "Param[0] has incorrect Datatype 0x132.\n"},
                 {"five with an unknown one",
                  resize({1, 4, 4, 3}, {1, 8, 8, 3},
                         [](OpConfigBuilder &b) {
                             b.scalarBool("exclude_outside", false);
                             b.scalarU32("transformation_mode", 1);
                             b.scalarU32("nearest_mode", 1);
                             b.scalarF32("cubic_coeff", -0.5f);
                             // Not a name that Resize recognises, so four of the five are found,
                             // although ResizeBilinear accepts an antialias parameter. The other
                             // four raise no complaint because interpolation_mode is absent.
                             b.scalarU32("antialias", 1);
                         }),
                  "Found incorrect number of found Parameters. Found 4 expected 5.\n"},
                 {"six",
                  resize({1, 4, 4, 3}, {1, 8, 8, 3},
                         [](OpConfigBuilder &b) {
                             // Six is over the limit on the count, so the message gives the count
                             // and not a tally of recognised names, as it does for five.
                             for (const char *n : {"a", "b", "c", "d", "e", "f"})
                                 b.scalarU32(n, 0);
                         }),
                  "Wrong number of Parameters 6.\n"},
             });
}

// Both types insist on rank 4, whereas Resize lets a rank-3 input through to its channel check.
TEST(ResizeCore, BilinearAndNearestRunTheSharedRoutine) {
    for (const char *type : {"ResizeBilinear", "ResizeNearestNeighbor"}) {
        runCases(type, {
                           {"4-D", resize({1, 4, 4, 3}, {1, 8, 8, 3}), ""},
                           {"rank 3", resize({4, 4, 3}, {8, 8, 3}), "Input[0] has incorrect Rank 3.\n"},
                           {"channels", resize({1, 4, 4, 3}, {1, 8, 8, 2}),
                            "Incorrect output channel dimension at index 3. Expected 3 but got 2"},
                       });
    }
}

// A negative start or end leaves that parameter out; the window then begins at 0 or ends at the
// input's rank.
Build shape(Dims in, Dims out, Nyra_DataType_t outType, int start, int end) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(outType, out);
        if (start >= 0) b.scalarU32("start", static_cast<uint32_t>(start));
        // Without start, end is the first parameter, which is why its errors read Param[0] in one
        // row and Param[1] in another.
        if (end >= 0) b.scalarU32("end", static_cast<uint32_t>(end));
    };
}

// The output must be a rank-1 UINT_32 tensor whose length is end - start. For an input of rank 4,
// the window 1 to 3 gives 2, from 2 gives 4 - 2 = 2, and to 1 gives 1 - 0 = 1.
TEST(ShapeCore, StartAndEndWindow) {
    // Empty windows are refused by value: start 4 at rank 4, and end 2 with start 2. Both rows
    // give an output length of 0, which would fit such a window, so the length is not what fails.
    runCases("Shape",
             {
                 {"whole rank 4", shape({2, 3, 4, 5}, {4}, U32, -1, -1), ""},
                 {"1 to 3", shape({2, 3, 4, 5}, {2}, U32, 1, 3), ""},
                 {"from 2", shape({2, 3, 4, 5}, {2}, U32, 2, -1), ""},
                 {"to 1", shape({2, 3, 4, 5}, {1}, U32, -1, 1), ""},
                 {"end equal to start", shape({2, 3, 4, 5}, {0}, U32, 2, 2), "Param[1] has incorrect Value 2.\n"},
                 {"end past the rank", shape({2, 3, 4, 5}, {5}, U32, -1, 5), "Param[0] has incorrect Value 5.\n"},
                 {"start at the rank", shape({2, 3, 4, 5}, {0}, U32, 4, -1), "Param[0] has incorrect Value 4.\n"},
                 {"wrong length", shape({2, 3, 4, 5}, {3}, U32, -1, -1),
                  "Incorrect output shape at idx 0. Expected 4 but got 3"},
                 {"INT_32 output", shape({2, 3, 4, 5}, {4}, I32, -1, -1), "Output[0] has incorrect Datatype 0x32.\n"},
                 {"rank-2 output", shape({2, 3, 4, 5}, {4, 1}, U32, -1, -1), "Output[0] has incorrect Rank 2.\n"},
             });
}

} // namespace
