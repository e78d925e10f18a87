// The core validators of the normalizations (GroupNorm, InstanceNorm, L2Norm, LayerNorm, Lrn, RmsNorm,
// Moments), the recurrent layers (Lstm, Gru), the conditional (If) and the region pools (RoiAlign,
// RoiPooling): tables of accepted configurations beside refused ones with their exact lines.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "nyra/corevalidation/CoreValidators.h"
#include "support/core_validation_run.h"

namespace cv = nyra::corevalidation;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// Status expected from every refusal in these tests, both through run.validate and from a
// validator called directly, so refusals are told apart by their level-1 lines and not by the
// status.
constexpr uint64_t kFail = 3110;
using Dims = std::vector<uint32_t>;
using Build = std::function<void(OpConfigBuilder &)>;

const auto F32 = NYRA_DATATYPE_FLOAT_32;
const auto F16 = NYRA_DATATYPE_FLOAT_16;
const auto BOOL8 = NYRA_DATATYPE_BOOL_8;
// Refusals print the data type in hexadecimal, so rows that swap types end in 0x32 for INT_32,
// 0x132 for UINT_32 and 0x108 for UINT_8.
const auto I32 = NYRA_DATATYPE_INT_32;
const auto U32 = NYRA_DATATYPE_UINT_32;
const auto U8 = NYRA_DATATYPE_UINT_8;

// One configuration through the entry: "" accepted, else the validator's own level-1 line (the entry adds
// its own after it). A level-2 count where the Part warns.
struct Case {
    // Goes into the gtest trace beside the operation's name, so a failing expectation says which
    // row it came from.
    const char *what;
    // Receives a builder that already carries the operation type and adds the operands and
    // parameters. The order of its calls matters: it fixes operand positions and the tensor IDs
    // that some expected lines quote.
    Build build;
    // Compared as a whole string, final newline included. A few validator lines end without a
    // newline, and their rows must leave it out too.
    std::string error;
    // Checked for accepted and refused rows alike, so a row that leaves the default also asserts
    // that nothing was logged at level 2.
    size_t warnings = 0;
};

// Runs each row on its own and uses non-fatal expectations, so one wrong row does not hide the
// results of the rows after it.
void runCases(const char *type, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        // A new run and a new builder per row keep logged lines, operands and tensor IDs from
        // carrying over into the next row.
        CoreValidationRun run;
        OpConfigBuilder b(type);
        c.build(b);
        const uint64_t status = run.validate(b);
        if (c.error.empty()) {
            EXPECT_EQ(status, 0u);
            // The streamed lines(1)[0] is evaluated only when the expectation fails, which is when
            // there is at least one line to index.
            EXPECT_TRUE(run.lines(1).empty()) << run.lines(1)[0];
        } else {
            EXPECT_EQ(status, kFail);
            // Comparing the whole vector pins the number and order of lines as well as their text:
            // a second complaint from the validator would fail the row even if the first one
            // matched.
            EXPECT_EQ(run.lines(1), (std::vector<std::string>{c.error, "Op specific validation failed.\n"}));
        }
        // Stands outside the branch because a refused configuration may already have warned before
        // it was refused, as several RoiAlign rows do.
        EXPECT_EQ(run.lines(2).size(), c.warnings);
    }
}

// A tensor parameter of 32-bit values; an empty one still points at a client buffer.
void axesParam(OpConfigBuilder &b, const char *name, std::vector<uint32_t> values,
               Nyra_DataType_t dataType = NYRA_DATATYPE_UINT_32) {
    // The empty third argument gives no explicit dimensions. A row that wants a particular shape
    // calls tensorU32 itself, for example with {1, 1} to make a rank-2 tensor out of one value.
    if (!values.empty()) {
        b.tensorU32(name, values, {}, dataType);
        return;
    }
    // Dimension {0} means zero elements, so the one value behind the pointer is not an axis. The
    // pointer and the byte size are still non-zero, which keeps "no axes listed" distinct from
    // "axes given without data", the case AxesWithoutTheirValuesAreMissing covers.
    Nyra_Tensor_t t = b.tensor(dataType, {0});
    t.v1.type = NYRA_TENSOR_TYPE_STATIC;
    const uint32_t unused = 0;
    b.tensorParam(name, b.withData(t, &unused, sizeof unused));
}

// Chains builders in the order given. Inputs and outputs are separate lists, so a later part can
// still append an input after an earlier part has added the outputs; the Lstm and Gru rows for the
// last optional input depend on that.
Build all(std::vector<Build> parts) {
    // Captures by value because the lambda runs later, inside runCases, when the arguments of this
    // call no longer exist. The other builder functions below do the same.
    return [=](OpConfigBuilder &b) {
        for (const Build &p : parts)
            p(b);
    };
}

// --- GroupNorm ---------------------------------------------------------------------------------------------

Build groupNorm(Dims in, std::vector<Dims> affine, uint32_t group, Dims out = {}) {
    // An empty entry in affine stands for a NULL tensor in that position, while an affine list
    // with no entries adds no operand at all. An empty out means the output takes the input's
    // shape.
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        for (const Dims &d : affine) {
            if (d.empty())
                b.input(b.nullTensor());
            else
                b.input(F32, d);
        }
        // Epsilon goes before group, and the row with group 0 is reported as Param[1].
        b.scalarF32("epsilon", 1e-5f);
        b.scalarU32("group", group);
        b.output(F32, out.empty() ? in : out);
    };
}

TEST(GroupNormCore, GammaBetaGroupsAndOutput) {
    // The channel count is the last dimension, and the group number must divide it: 8 channels in
    // 4 groups pass, 6 over 4 leave a remainder of 2 and are refused, and 6 over 3 pass that
    // check, so that row gets as far as its output shape. There the input has ID 1 and the output
    // ID 2, since the two scalar parameters take no tensor ID, hence "Tensor 2 and 1".
    runCases("GroupNorm",
             {
                 {"gamma and beta over 8 channels in 4 groups", groupNorm({1, 4, 4, 8}, {{8}, {8}}, 4), ""},
                 {"a NULL-typed gamma is skipped", groupNorm({1, 4, 4, 8}, {{}}, 2), ""},
                 {"a NULL gamma leaves beta at index 1", groupNorm({1, 4, 4, 8}, {{}, {7}}, 2),
                  "Input[2] (Beta) has incorrect shape. Expected 8 but got 7.\n"},
                 {"gamma of another length", groupNorm({1, 4, 4, 8}, {{6}}, 2),
                  "Input[1] (Gamma) has incorrect shape. Expected 8 but got 6.\n"},
                 {"gamma of rank 2", groupNorm({1, 4, 4, 8}, {{1, 8}}, 2), "Input[1] has incorrect Rank 2.\n"},
                 {"group 0", groupNorm({1, 4, 4, 8}, {}, 0), "Param[1] has incorrect Value 0.\n"},
                 {"6 channels over 4 groups", groupNorm({1, 2, 2, 6}, {}, 4),
                  "Input[0] channel dimension 6 at idx 3 is not divisible by groups 4.\n"},
                 {"output of another shape", groupNorm({1, 2, 2, 6}, {}, 3, {1, 2, 3, 6}),
                  "Tensor 2 and 1 have mismatching dimension at index 2. 3 != 2.\n"},
                 {"rank 0 input",
                  [](OpConfigBuilder &b) {
                      // A rank-0 tensor has no last dimension to read a channel count from, so the
                      // refusal has to be about the rank.
                      b.input(F32, {});
                      b.scalarF32("epsilon", 1e-5f);
                      b.scalarU32("group", 1);
                      b.output(F32, {});
                  },
                  "Input[0] has incorrect Rank 0.\n"},
                 {"epsilon missing",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {1, 4});
                      b.scalarU32("group", 1);
                      // An unrelated second name keeps the parameter count at two, as in
                      // groupNorm(), and the expected line is still the one for the missing
                      // epsilon rather than one about a count.
                      b.scalarU32("other", 1);
                      b.output(F32, {1, 4});
                  },
                  "Received NULL for mandatory Param at index 0.\n"},
             });
}

// --- InstanceNorm ------------------------------------------------------------------------------------------

Build instanceNorm(Dims in, Dims gamma, std::function<void(OpConfigBuilder &)> params = nullptr, Dims beta = {}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.input(F32, gamma);
        // Without dimensions beta is not added at all. This differs from groupNorm(), where an
        // empty shape puts a NULL tensor in the operand's place.
        if (!beta.empty()) b.input(F32, beta);
        // An empty std::function tests false; calling it would throw std::bad_function_call.
        if (params) params(b);
        b.output(F32, in);
    };
}

TEST(InstanceNormCore, ChannelsModesAndRegions) {
    // With 3 channels, gamma may have length 1 or 3, and 2 matches neither. The last count row
    // shows how unknown names surface: the client passed one parameter and the validator
    // recognised none, hence "Found 0 expected 1".
    runCases("InstanceNorm",
             {
                 {"gamma [1]", instanceNorm({1, 4, 4, 3}, {1}), ""},
                 {"gamma [C] and beta [C]", instanceNorm({1, 4, 4, 3}, {3}, nullptr, {3}), ""},
                 {"gamma [2] for 3 channels", instanceNorm({1, 4, 4, 3}, {2}),
                  "Channel does not match between in[0] and in[1].\n"},
                 {"beta [2] for 3 channels", instanceNorm({1, 4, 4, 3}, {3}, nullptr, {2}),
                  "Channel does not match between in[0] and in[2].\n"},
                 {"rank 2 input", instanceNorm({4, 3}, {3}), "Input[0] has incorrect Rank 2.\n"},
                 {"mode 2", instanceNorm({1, 4, 4, 3}, {3}, [](OpConfigBuilder &b) { b.scalarU32("mode", 2); }),
                  "Param[0] has incorrect Value 2.\n"},
                 {"region 2 after mode and epsilon",
                  instanceNorm({1, 4, 4, 3}, {3},
                               [](OpConfigBuilder &b) {
                                   // Region is passed first on purpose: the row shows that the
                                   // client's order of parameters does not matter.
                                   b.scalarU32("region", 2);
                                   b.scalarU32("mode", 1);
                                   b.scalarF32("epsilon", 0.001f);
                                   b.scalarBool("normalize_variance", true);
                               }),
                  ""},
                 {"region 3 at the index after the three before it",
                  instanceNorm({1, 4, 4, 3}, {3},
                               [](OpConfigBuilder &b) {
                                   // The client passes region first, yet the refusal names
                                   // Param[3]. The index counts the parameters the validator has
                                   // already found in its own order, here the three other ones,
                                   // and not the client's position, which would be 0.
                                   b.scalarU32("region", 3);
                                   b.scalarU32("mode", 1);
                                   b.scalarF32("epsilon", 0.001f);
                                   b.scalarBool("normalize_variance", true);
                               }),
                  "Param[3] has incorrect Value 3.\n"},
                 {"an unknown name alone",
                  instanceNorm({1, 4, 4, 3}, {3}, [](OpConfigBuilder &b) { b.scalarU32("size", 1); }),
                  "Found incorrect number of found Parameters. Found 0 expected 1.\n"},
                 {"a NULL gamma is mandatory",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {1, 4, 4, 3});
                      // The ID is given explicitly so that the expected line can quote it. Gamma
                      // is mandatory here, whereas GroupNorm accepts a NULL one.
                      b.input(b.nullTensor(9));
                      b.output(F32, {1, 4, 4, 3});
                  },
                  "Input[1] of ID 9 was NULL but is mandatory.\n"},
             });
}

// --- LayerNorm ---------------------------------------------------------------------------------------------

Build layerNorm(Dims in, std::vector<uint32_t> axes, std::vector<Dims> affine = {}, Dims out = {}) {
    // An empty entry in affine is a real tensor of rank 0 here, not a NULL one as in groupNorm().
    // That is what the row with empty axes needs, since gamma's rank must equal the number of
    // axes, zero.
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        for (const Dims &d : affine)
            b.input(F32, d);
        // The axes tensor is created between the affine inputs and the output and takes an ID of
        // its own. With gamma and beta present the IDs run 1 for the input, 2 and 3 for gamma and
        // beta, 4 for axes and 5 for the output.
        axesParam(b, "axes", axes);
        b.output(F32, out.empty() ? in : out);
    };
}

TEST(LayerNormCore, AxesValuesThenGammaAndBetaAtTheirOwnIndices) {
    // Dimension i of gamma or beta is compared with the input's dimension at axes[i]. For input
    // {2, 4, 8} and axes [1, 2] the shape wanted is {4, 8}, so {4, 7} fails at index 1, which is
    // axis 2. The row with four axes also repeats axis 0, but the expected line is about the
    // number: it is checked against the rank before the values are compared with each other.
    // Duplicates name the later index first.
    runCases("LayerNorm",
             {
                 {"axes [2] with gamma and beta", layerNorm({2, 4, 8}, {2}, {{8}, {8}}), ""},
                 {"axes [1, 2]", layerNorm({2, 4, 8}, {1, 2}, {{4, 8}}), ""},
                 {"axes [1, 1]", layerNorm({2, 4, 8}, {1, 1}), "Duplicate value in axes 1 at indices 1 and 0.\n"},
                 {"axes [3] on rank 3", layerNorm({2, 4, 8}, {3}), "Param[0] has incorrect Value 3.\n"},
                 {"four axes on rank 3", layerNorm({2, 4, 8}, {0, 1, 2, 0}), "Param[0] has incorrect Rank 4.\n"},
                 {"empty axes and a rank-0 gamma", layerNorm({2, 4, 8}, {}, {{}}), ""},
                 {"gamma rank not the axes' number", layerNorm({2, 4, 8}, {2}, {{4, 8}}),
                  "Input[0] has incorrect Rank 2.\n"},
                 {"gamma against the axis' dimension", layerNorm({2, 4, 8}, {1, 2}, {{4, 7}}),
                  "Gamma parameter shape 7 at index 1 does not match input shape 8 at axis 2"},
                 {"beta at index 1", layerNorm({2, 4, 8}, {2}, {{8}, {4}}),
                  "Beta parameter shape 4 at index 0 does not match input shape 8 at axis 2"},
                 {"output of another rank", layerNorm({2, 4, 8}, {2}, {}, {8, 8}), "Output[0] has incorrect Rank 2.\n"},
                 {"axes of INT_32",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 4});
                      b.tensorU32("axes", {1}, {}, I32);
                      b.output(F32, {2, 4});
                  },
                  "Param[0] has incorrect Datatype 0x32.\n"},
                 {"axes of rank 2 before its data type",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 4});
                      // One value shaped {1, 1}, wrong in both rank and type. Only the rank line
                      // is expected, which pins the order of the two checks.
                      b.tensorU32("axes", {1}, {1, 1}, I32);
                      b.output(F32, {2, 4});
                  },
                  "Param[0] has incorrect Rank 2.\n"},
                 {"no axes",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 4});
                      // The epsilon that is present does not move the index: the missing axes are
                      // still reported at index 0.
                      b.scalarF32("epsilon", 0.1f);
                      b.output(F32, {2, 4});
                  },
                  "Received NULL for mandatory Param at index 0.\n"},
             });
}

TEST(LayerNormCore, GammaReportedAtIndexZeroOfASecondInputSection) {
    CoreValidationRun run(4);
    OpConfigBuilder b("LayerNorm");
    layerNorm({2, 4, 8}, {2}, {{8}, {8}})(b);
    // Fatal on purpose: a refused run would stop before the output section, and the last eight
    // lines taken below would then be meaningless or not there.
    ASSERT_EQ(run.validate(b), 0u);
    const auto lines = run.lines(4);
    // Only the end of the log is compared, which leaves the earlier sections free. The iterator
    // arithmetic needs at least eight lines.
    const std::vector<std::string> tail(lines.end() - 8, lines.end());
    // Gamma and beta are operands 1 and 2 of the configuration (IDs 2 and 3) but are logged as
    // Input[0] and Input[1], because their section starts counting again. The refusals in the
    // table above that name Input[0] for a bad gamma follow from the same count.
    EXPECT_EQ(tail, (std::vector<std::string>{"Validating Inputs.\n", "Validating Input[0] of ID 2.\n",
                                              "Validating Input[1] of ID 3.\n", "Validating Outputs.\n",
                                              "Validating Output[0] of ID 5.\n",
                                              "Validating tensor 5 and 1 have the same Datatype.\n",
                                              "Validating tensor 5 and 1 have the same Shape.\n",
                                              "Validating tensor 5 and 1 have the same Rank.\n"}));
}

// Called directly (the entry refuses these before): values the client did not give are never read.
TEST(LayerNormCore, AxesWithoutTheirValuesAreMissing) {
    // Two 32-bit axes need 8 bytes. With 0 bytes there is no value, with 4 only the first one, and
    // both sizes must count as a missing parameter rather than as a shorter list of axes.
    for (uint32_t bytes : {0u, 4u}) {
        CoreValidationRun run;
        OpConfigBuilder b("LayerNorm");
        b.input(F32, {2, 4, 8});
        // Keeps the parameter's index, which shortenBuffer needs to find the buffer it cuts down.
        const size_t p = b.tensorU32("axes", {1, 2});
        b.shortenBuffer(p, bytes);
        b.output(F32, {2, 4, 8});
        // Bypassing the entry also removes the entry's closing line, so a single level-1 line is
        // expected here where runCases wants two.
        EXPECT_EQ(run.call(cv::coreValidateLayerNorm, b), kFail);
        EXPECT_EQ(run.lines(1), (std::vector<std::string>{"Received NULL for mandatory Param at index 0.\n"}));
    }
}

// --- L2Norm ------------------------------------------------------------------------------------------------

Build l2Norm(std::function<void(OpConfigBuilder &)> params) {
    // The shape is fixed at rank 3, so valid axes are 0 to 2 and the rows vary nothing but the
    // parameters.
    return [=](OpConfigBuilder &b) {
        b.input(F32, {2, 4, 8});
        params(b);
        b.output(F32, {2, 4, 8});
    };
}

TEST(L2NormCore, AxesOrAxisAndEpsilon) {
    runCases("L2Norm", {
                           {"epsilon -0.0", l2Norm([](OpConfigBuilder &b) {
                                b.scalarU32("axis", 2);
                                // Negative zero compares equal to zero, so it passes a test for
                                // negative values although its sign bit is set.
                                b.scalarF32("epsilon", -0.0f);
                            }),
                            ""},
                           {"epsilon -0.5", l2Norm([](OpConfigBuilder &b) {
                                b.scalarU32("axis", 2);
                                // The line prints epsilon as an integer, truncated toward zero:
                                // -0.5 shows as 0 and -3.7 as -3.
                                b.scalarF32("epsilon", -0.5f);
                            }),
                            "Epsilon has negative value 0.\n"},
                           {"epsilon -3.7", l2Norm([](OpConfigBuilder &b) { b.scalarF32("epsilon", -3.7f); }),
                            "Epsilon has negative value -3.\n"},
                           {"epsilon NaN", l2Norm([](OpConfigBuilder &b) {
                                // NaN is refused with the same line as a negative value. Every
                                // ordered comparison with NaN is false, so a check written as
                                // epsilon < 0 would let it through; the condition has to be of the
                                // form "not (epsilon >= 0)".
                                b.scalarF32("epsilon", std::numeric_limits<float>::quiet_NaN());
                            }),
                            "Epsilon has negative value 0.\n"},
                           {"axes with an axis out of range not examined", l2Norm([](OpConfigBuilder &b) {
                                b.tensorU32("axes", {1, 2});
                                // 99 is far beyond rank 3 and is still accepted, because the
                                // scalar's value is not examined once the axes tensor is present.
                                // Without axes, a value of 3 is already refused in a row below.
                                b.scalarU32("axis", 99);
                            }),
                            ""},
                           {"axes repeated", l2Norm([](OpConfigBuilder &b) {
                                // The repeated values are not neighbours, so a check that compared
                                // only adjacent entries would miss them.
                                b.tensorU32("axes", {2, 0, 2});
                            }),
                            "Duplicate value in axes 2 at indices 2 and 0.\n"},
                           {"axis at the rank", l2Norm([](OpConfigBuilder &b) { b.scalarU32("axis", 3); }),
                            "Param[0] has incorrect Value 3.\n"},
                           {"axis of INT_32", l2Norm([](OpConfigBuilder &b) { b.scalarI32("axis", 1); }),
                            "Param[0] has incorrect Datatype 0x32.\n"},
                           {"an unknown third", l2Norm([](OpConfigBuilder &b) {
                                b.scalarU32("axis", 1);
                                // The validator recognises axis but not this name, so it finds 1
                                // of the 2 parameters passed.
                                b.scalarU32("foo", 1);
                            }),
                            "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
                       });
}

TEST(L2NormCore, NeitherAxisNorAxesIsANoteOnly) {
    CoreValidationRun run;
    OpConfigBuilder b("L2Norm");
    // Epsilon is the only parameter, so neither way of naming the axes is used. The configuration
    // still has to be accepted.
    l2Norm([](OpConfigBuilder &o) { o.scalarF32("epsilon", 0.5f); })(b);
    EXPECT_EQ(run.validate(b), 0u);
    const auto notes = run.lines(5);
    // Searches all level-5 lines, since the note's position among them is not part of what is
    // tested. The text must match exactly, and it has no final newline.
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "At least one of either axis (scalar) or axes (tensor) must be specified."),
              notes.end());
}

// --- Lrn ---------------------------------------------------------------------------------------------------

Build lrn(Dims in, std::function<void(OpConfigBuilder &)> params) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        params(b);
        // The output type differs from the F32 input in every row built here, so each accepted row
        // also shows that the two types are not compared.
        b.output(U8, in);
    };
}

TEST(LrnCore, RadiusRegionAndRank) {
    // Radius must be INT_32; the UINT_32 row fails although its value is the same. With radius
    // given, region is reported as Param[1]. Region accepts 0 and 1, and only 1 demands an input
    // of rank 4.
    runCases("Lrn", {
                        {"radius alone, output type not compared",
                         lrn({1, 8, 8, 4}, [](OpConfigBuilder &b) { b.scalarI32("radius", 2); }), ""},
                        {"region 1 on rank 3",
                         lrn({8, 8, 4},
                             [](OpConfigBuilder &b) {
                                 b.scalarI32("radius", 2);
                                 // The same input {8, 8, 4} passes with region 0 in the next row,
                                 // so the refusal comes from the pairing of region 1 with rank 3
                                 // and not from the rank alone.
                                 b.scalarU32("region", 1);
                             }),
                         "In[0] does not have rank 4 for within channel LRN. Rank was 3.\n"},
                        {"region 0 on rank 3",
                         lrn({8, 8, 4},
                             [](OpConfigBuilder &b) {
                                 b.scalarI32("radius", 2);
                                 b.scalarU32("region", 0);
                             }),
                         ""},
                        {"region 2",
                         lrn({1, 8, 8, 4},
                             [](OpConfigBuilder &b) {
                                 b.scalarI32("radius", 2);
                                 b.scalarU32("region", 2);
                             }),
                         "Param[1] has incorrect Value 2.\n"},
                        {"radius missing after two optional ones",
                         lrn({1, 8, 8, 4},
                             [](OpConfigBuilder &b) {
                                 // Each optional parameter found moves the index on by one, so
                                 // with these two the missing radius is reported at index 2.
                                 // Alone, radius has index 0.
                                 b.scalarF32("bias", 1.0f);
                                 b.scalarF32("alpha", 1e-4f);
                             }),
                         "Received NULL for mandatory Param at index 2.\n"},
                        {"radius of UINT_32", lrn({1, 8, 8, 4}, [](OpConfigBuilder &b) { b.scalarU32("radius", 2); }),
                         "Param[0] has incorrect Datatype 0x132.\n"},
                    });
}

// --- RmsNorm -----------------------------------------------------------------------------------------------

Build rmsNorm(Dims in, std::vector<uint32_t> axes, std::vector<Dims> affine = {}, bool epsilon = true) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        for (const Dims &d : affine) {
            // The shape {0} is this helper's mark for a NULL tensor and does not reach the builder
            // as a dimension. An empty shape goes through the other branch and gives a tensor of
            // rank 0.
            if (d.size() == 1 && d[0] == 0)
                b.input(b.nullTensor());
            else
                b.input(F32, d);
        }
        // Epsilon is added before axes. When it is present, axes are Param[1], as in the row with
        // more axes than the rank.
        if (epsilon) b.scalarF32("epsilon", 1e-6f);
        axesParam(b, "axes", axes);
        b.output(F32, in);
    };
}

TEST(RmsNormCore, GammaAndBetaBroadcastOverTheAxes) {
    // Gamma and beta are aligned with the last of the axes, and each dimension must equal the
    // input's or be 1. Over {2, 8, 16} with axes [1, 2], gamma {16} lines up with axis 2 and
    // passes, while {4, 16} puts 4 against the 8 of axis 1. Gamma may have fewer dimensions than
    // there are axes but not more. With a NULL gamma, beta takes index 1 in the rank line, because
    // the skipped operand is not counted.
    runCases(
        "RmsNorm",
        {
            {"gamma and beta [16]", rmsNorm({2, 8, 16}, {2}, {{16}, {16}}), ""},
            {"gamma [1]", rmsNorm({2, 8, 16}, {2}, {{1}}), ""},
            {"gamma [8]", rmsNorm({2, 8, 16}, {2}, {{8}}),
             "Gamma shape does not match or is compatible with input shape. 8 != 16.\n"},
            {"axes [1, 2] and gamma [16]", rmsNorm({2, 8, 16}, {1, 2}, {{16}}), ""},
            {"axes [1, 2] and gamma [4, 16]", rmsNorm({2, 8, 16}, {1, 2}, {{4, 16}}),
             "Gamma shape does not match or is compatible with input shape. 4 != 8.\n"},
            {"gamma of rank 2 over one axis", rmsNorm({2, 8, 16}, {2}, {{1, 16}}), "Input[1] has incorrect Rank 2.\n"},
            {"NULL gamma, beta at index 1", rmsNorm({2, 8, 16}, {2}, {{0}, {1, 16}}),
             "Input[1] has incorrect Rank 2.\n"},
            {"beta of the wrong length", rmsNorm({2, 8, 16}, {2}, {{16}, {5}}),
             "Beta shape does not match or is compatible with input shape. 5 != 16.\n"},
            {"two parameters without epsilon",
             [](OpConfigBuilder &b) {
                 // Passing false leaves axes as the only known parameter, so adding foo gives two
                 // passed and one found.
                 rmsNorm({2, 8, 16}, {2}, {}, false)(b);
                 b.scalarU32("foo", 1);
             },
             "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
            {"rank 0 input", rmsNorm({}, {0}), "Input[0] has incorrect Value 0.\n"},
            {"axes repeated", rmsNorm({2, 8, 16}, {2, 2}), "Duplicate value in axes 2 at indices 1 and 0.\n"},
            {"more axes than the rank", rmsNorm({2, 8}, {0, 1, 0}), "Param[1] has incorrect Rank 3.\n"},
        });
}

Build dynamicRms(std::vector<uint8_t> gammaFlags, Dims gamma) {
    return [=](OpConfigBuilder &b) {
        // One flag per dimension: only the last, the one that axes [2] selects, is dynamic. The
        // output has the same flags.
        b.input(b.dynamic(b.tensor(F32, {2, 8, 16}), {0, 0, 1}));
        Nyra_Tensor_t g = b.tensor(F32, gamma);
        // No flags means a static gamma; otherwise there is one flag for each of gamma's
        // dimensions.
        b.input(gammaFlags.empty() ? g : b.dynamic(g, gammaFlags));
        b.tensorU32("axes", {2});
        b.output(b.dynamic(b.tensor(F32, {2, 8, 16}), {0, 0, 1}));
    };
}

TEST(RmsNormCore, DynamicDimensionsOfGamma) {
    // Against a dynamic axis gamma must be dynamic itself or have length 1, which broadcasts to
    // whatever size turns up. A static 16 is refused even though the input also records 16 there,
    // because that size is not fixed.
    runCases("RmsNorm", {
                            {"gamma [1] over a dynamic axis", dynamicRms({}, {1}), ""},
                            {"a dynamic gamma over a dynamic axis", dynamicRms({1}, {16}), ""},
                            {"a static gamma [16] over a dynamic axis", dynamicRms({}, {16}),
                             "Gamma shape is not dynamic or compatible with broadcasting at idx 0.\n"},
                            {"a dynamic gamma over a static axis",
                             [](OpConfigBuilder &b) {
                                 // The reverse pairing: the axis is fixed at 16, so a gamma whose
                                 // length may vary is refused, although the numbers agree here
                                 // too.
                                 b.input(F32, {2, 8, 16});
                                 b.input(b.dynamic(b.tensor(F32, {16}), {1}));
                                 b.tensorU32("axes", {2});
                                 b.output(F32, {2, 8, 16});
                             },
                             "Gamma incorrectly has dynamic dimensions at idx 0.\n"},
                        });
}

// --- Moments -----------------------------------------------------------------------------------------------

Build moments(std::vector<int32_t> axes, bool keep, Dims out0, Dims out1 = {}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, {2, 3, 4});
        // The conversion to unsigned keeps the bits: -1 becomes 4294967295 and, tagged as INT_32,
        // is read back as -1. That is why the expected line prints -1.
        axesParam(b, "axes", std::vector<uint32_t>(axes.begin(), axes.end()), I32);
        b.scalarBool("keep_dims", keep);
        b.output(F32, out0);
        // The second output is F16 beside an F32 first one, so the accepted rows also show that
        // the two outputs need not share a type. An empty out1 repeats the first output's shape.
        b.output(F16, out1.empty() ? out0 : out1);
    };
}

TEST(MomentsCore, AxesKeepDimsAndTheOutputs) {
    // From {2, 3, 4} with axis 1, dropping the axis leaves {2, 4} and keeping it gives {2, 1, 4}.
    // With no axes nothing is reduced and the input's shape remains. The input and axes take IDs 1
    // and 2, so the disagreeing outputs appear as tensors 3 and 4. Negative axes are refused, not
    // counted from the end.
    runCases("Moments",
             {
                 {"axes [1] removed", moments({1}, false, {2, 4}), ""},
                 {"axes [1] kept", moments({1}, true, {2, 1, 4}), ""},
                 {"empty axes", moments({}, false, {2, 3, 4}), ""},
                 {"axes [3]", moments({3}, false, {2, 3}), "Param[0] has incorrect Value 3.\n"},
                 {"axes [-1]", moments({-1}, false, {2, 3}), "Param[0] has incorrect Value -1.\n"},
                 {"repeated axes", moments({1, 1}, false, {2}), "Duplicate value in axes 1 at indices 1 and 0.\n"},
                 {"output rank", moments({1}, false, {2, 1, 4}), "Output[0] has incorrect Rank 3.\n"},
                 {"kept axis not 1", moments({1}, true, {2, 3, 4}),
                  "Out[0] has incorrect dimension at index 1. Expected 1 but got 3.\n"},
                 {"out[1] disagreeing", moments({1}, false, {2, 4}, {2, 5}),
                  "Tensor 3 and 4 have mismatching dimension at index 1. 4 != 5.\n"},
                 {"axes of UINT_32",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 3, 4});
                      b.tensorU32("axes", {1});
                      b.scalarBool("keep_dims", true);
                      b.output(F32, {2, 1, 4});
                      b.output(F32, {2, 1, 4});
                  },
                  "Param[0] has incorrect Datatype 0x132.\n"},
                 {"only axes",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 3, 4});
                      // Without keep_dims there is one parameter, and the line reports that count
                      // instead of a missing name.
                      b.tensorU32("axes", {1}, {}, I32);
                      b.output(F32, {2, 1, 4});
                      b.output(F32, {2, 1, 4});
                  },
                  "Wrong number of Parameters 1.\n"},
             });
}

// --- Lstm --------------------------------------------------------------------------------------------------

// Input 0 [B, I] (or [S, B, I]) with num_units U and output_size P; the nine mandatory weights and biases,
// then the optional inputs given (an empty shape: a NULL tensor).
struct LstmShape {
    // Batch 2 and input size 8 by default. A rank-3 shape selects the sequence form, whose second
    // dimension lstm() takes as the batch.
    Dims in0 = {2, 8};
    uint32_t units = 16, outSize = 4;
    // The first entry becomes input 10. The default {2, 4} is the batch by outSize.
    std::vector<Dims> optional{Dims{2, 4}};
    // Left empty, lstm() derives three outputs from the batch, units and outSize. Rows with a
    // rank-3 input give their own, because the derived first output has rank 2.
    std::vector<Dims> outputs{};
};
Build lstm(LstmShape s, std::function<void(OpConfigBuilder &)> params = nullptr) {
    return [=](OpConfigBuilder &b) {
        // The input size is the last dimension in both the rank-2 and the rank-3 form.
        const uint32_t i = s.in0.back();
        b.input(F32, s.in0);
        // Inputs 1 to 3 are units by input size, 4 to 6 units by outSize, and 7 to 9 have length
        // units. With input 0 that makes ten operands, so the optional ones start at index 10.
        for (int k = 0; k < 3; ++k)
            b.input(F32, {s.units, i});
        for (int k = 0; k < 3; ++k)
            b.input(F32, {s.units, s.outSize});
        for (int k = 0; k < 3; ++k)
            b.input(F32, {s.units});
        for (const Dims &d : s.optional)
            b.input(d.empty() ? b.nullTensor() : b.tensor(F32, d));
        if (params) params(b);
        // Takes the batch from the second dimension of a rank-3 input, which fits the time-major
        // reading only. A row that sets time_major to false has to supply its outputs itself.
        const uint32_t batch = s.in0[s.in0.size() == 3 ? 1 : 0];
        std::vector<Dims> outs = s.outputs;
        if (outs.empty()) outs = {{batch, s.outSize}, {batch, s.units}, {batch, s.outSize}};
        for (const Dims &d : outs)
            b.output(F32, d);
    };
}

TEST(LstmCore, CountsSizesAndOptionalInputs) {
    // One input fewer than the ten mandatory ones. The shapes are arbitrary, since the count must
    // be refused before any shape is looked at.
    const auto nine = [](OpConfigBuilder &b) {
        for (int k = 0; k < 9; ++k)
            b.input(F32, {4, 4});
        b.output(F32, {4, 4});
    };
    // One more than the largest accepted count: ten mandatory inputs and fifteen optional ones, 10
    // to 24, make 25. No output is added, and the expected line is still about the inputs.
    const auto manyInputs = [](OpConfigBuilder &b) {
        for (int k = 0; k < 26; ++k)
            b.input(F32, {4, 4});
    };
    LstmShape seq;
    seq.in0 = {5, 2, 8};
    seq.optional = {};
    seq.outputs = {{5, 2, 4}, {2, 16}, {2, 4}};
    // Keeps the input {5, 2, 8} but reads it as batch 5 with 2 steps, so the state outputs change
    // from {2, 16} and {2, 4} to {5, 16} and {5, 4}. Either set is refused under the wrong
    // time_major; the table checks one such mix.
    LstmShape batchFirst = seq;
    batchFirst.outputs = {{5, 2, 4}, {5, 16}, {5, 4}};
    LstmShape nullTen = {};
    // Input 10 is NULL and input 11 has batch 3 where input 0 has 2. The line about its dimension
    // calls it Input[11], its real position, unlike the rank and data type lines, which count only
    // the operands examined.
    nullTen.optional = {{}, {3, 16}};
    LstmShape nullTenBad = nullTen;
    nullTenBad.optional = {{}, {2, 15}};
    LstmShape rank1Flag = {};
    // Fourteen NULL entries fill inputs 10 to 23, so the last one lands at input 24. Its rank line
    // says Input[10], because just inputs 0 to 9 were counted before it.
    rank1Flag.optional = {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {1}};
    LstmShape outRank = seq;
    outRank.outputs = {{2, 4}, {2, 16}, {2, 4}};
    LstmShape out3 = {};
    // A fourth output must agree with output 1. Eleven inputs take IDs 1 to 11 and the outputs 12
    // to 15, so the mismatch of 16 and 17 is between tensors 13 and 15.
    out3.outputs = {{2, 4}, {2, 16}, {2, 4}, {2, 17}};
    runCases(
        "Lstm",
        {
            {"9 inputs", nine, "Wrong number of Inputs 9.\n"},
            {"26 inputs", manyInputs, "Wrong number of Inputs 26.\n"},
            {"outputs [2,4], [2,16], [2,4]", lstm({}), ""},
            {"[5,2,8] time-major: batch 2", lstm(seq), ""},
            {"[5,2,8] time_major false: batch 5",
             lstm(batchFirst, [](OpConfigBuilder &b) { b.scalarBool("time_major", false); }), ""},
            {"[5,2,8] time_major false with batch-2 states",
             lstm(seq, [](OpConfigBuilder &b) { b.scalarBool("time_major", false); }),
             "Output[1] has incorrect dimension at index 0. 2 != batch_size (5).\n"},
            {"input 1 [16, 7] for input_size 8",
             [](OpConfigBuilder &b) {
                 b.input(F32, {2, 8});
                 b.input(F32, {16, 7});
                 // Eight more inputs bring the total to ten, so the count check passes and the
                 // wrong second dimension of input 1 is what gets reported.
                 for (int k = 0; k < 8; ++k)
                     b.input(F32, {16});
                 b.output(F32, {2, 4});
             },
             "Input[1] has incorrect dimension at index 1. 7 != input_size (8).\n"},
            {"a NULL input 10 puts input 11 at index 10", lstm(nullTenBad),
             "Input[11] has incorrect dimension at index 1. 15 != num_units (16).\n"},
            {"input 11 of another batch", lstm(nullTen),
             "Input[11] has incorrect dimension at index 0. 3 != batch_size (2).\n"},
            {"input 24 of rank 1", lstm(rank1Flag), "Input[10] has incorrect Rank 1.\n"},
            {"output 0 of rank 2 under an input of rank 3", lstm(outRank), "Output[0] has incorrect Rank 2.\n"},
            {"output 3 [2, 17]", lstm(out3), "Tensor 13 and 15 have mismatching dimension at index 1. 16 != 17.\n"},
            {"direction 2", lstm({}, [](OpConfigBuilder &b) { b.scalarU32("direction", 2); }),
             "Param[0] has incorrect Value 2.\n"},
            {"hidden_state_offset of any type",
             lstm({}, [](OpConfigBuilder &b) { b.scalarI32("hidden_state_offset", -3); }), ""},
            {"a parameter foo",
             lstm({},
                  [](OpConfigBuilder &b) {
                      b.scalarU32("direction", 1);
                      // Only direction is recognised, so one of the two parameters is found.
                      b.scalarU32("foo", 1);
                  }),
             "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
            {"an eleventh parameter",
             lstm({},
                  [](OpConfigBuilder &b) {
                      // None of these names is known, yet the expected line gives the total of 11,
                      // so the upper limit on parameters is checked before any name is.
                      for (int k = 0; k < 11; ++k)
                          b.scalarF32("p" + std::to_string(k), 1.0f);
                  }),
             "Wrong number of Parameters 11.\n"},
        });
}

TEST(LstmCore, InputTwentyFourIsABooleanScalar) {
    LstmShape s;
    // Fills inputs 10 to 23 with NULL tensors, which puts the flag appended by all() at input 24.
    s.optional = std::vector<Dims>(14, Dims{});
    // Empty dimensions make a rank-0 tensor, so the two rows below differ in data type alone.
    // UINT_8 is refused even though it is as wide as BOOL_8.
    const auto flag = [](Nyra_DataType_t type) { return [=](OpConfigBuilder &b) { b.input(b.tensor(type, {})); }; };
    runCases("Lstm", {{"UINT_8 scalar", all({lstm(s), flag(U8)}), "Input[10] has incorrect Datatype 0x108.\n"},
                      {"BOOL_8 scalar", all({lstm(s), flag(BOOL8)}), ""}});
}

// The operand lines count only the operands examined: input 11 after a NULL input 10 is Input[10].
TEST(LstmCore, ANullInputShiftsTheNextOnesIndex) {
    LstmShape s;
    // Input 11 has the valid shape, batch 2 by 16 units, since the run must be accepted for the
    // log to cover it.
    s.optional = {{}, {2, 16}};
    CoreValidationRun run(4);
    OpConfigBuilder b("Lstm");
    lstm(s)(b);
    ASSERT_EQ(run.validate(b), 0u);
    const auto lines = run.lines(4);
    // The ID tells which operand the line is about: IDs follow the order of creation from 1, and
    // the NULL tensor uses one too, so input 11 has ID 12. The second expectation rules out a log
    // that also names it by its real position.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Validating Input[10] of ID 12.\n"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Validating Input[11] of ID 12.\n"), lines.end());
}

// --- Gru ---------------------------------------------------------------------------------------------------

// Input 0 [S0, S1, I] with hidden size H; then the optional inputs (empty: a NULL tensor).
Build gru(Dims in0, uint32_t h, std::vector<Dims> optional, Dims out1,
          std::function<void(OpConfigBuilder &)> params = {}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in0);
        // Inputs 1 to 3 are hidden size by input size and inputs 4 to 6 hidden size squared. With
        // input 0 that makes seven, so the optional list starts at input 7.
        for (int k = 0; k < 3; ++k)
            b.input(F32, {h, in0[2]});
        for (int k = 0; k < 3; ++k)
            b.input(F32, {h, h});
        for (const Dims &d : optional)
            b.input(d.empty() ? b.nullTensor() : b.tensor(F32, d));
        if (params) params(b);
        // The first output keeps the two leading dimensions of input 0 in either layout. Only out1
        // depends on which of them is the batch, so the rows pass it in.
        b.output(F32, {in0[0], in0[1], h});
        b.output(F32, out1);
    };
}

TEST(GruCore, ShapesByTheHiddenSizeAndTheBatch) {
    // For {5, 2, 8} the batch is 2 by default and 5 with time_major false, so output 1 must be {1,
    // 2, 6} or {1, 5, 6}. Dimension lines name the operand's real position, as Input 8 and 13
    // show, while rank and type lines count only the operands examined: with inputs 7 to 13 NULL,
    // input 14 appears as Input[7]. Direction is range-checked, but linear_before_reset accepts 5.
    runCases(
        "Gru",
        {
            {"7 inputs, output 1 [1, S1, H]", gru({5, 2, 8}, 6, {}, {1, 2, 6}), ""},
            {"output 1 [1, S0, H] by default", gru({5, 2, 8}, 6, {}, {1, 5, 6}),
             "Incorrect output[1] dimension at index 1. Expected 2 but got 5.\n"},
            {"time_major false",
             gru({5, 2, 8}, 6, {}, {1, 5, 6}, [](OpConfigBuilder &b) { b.scalarBool("time_major", false); }), ""},
            {"input 13 under time_major false",
             gru({5, 2, 8}, 6, {{}, {}, {}, {}, {}, {}, {1, 2, 6}}, {1, 5, 6},
                 [](OpConfigBuilder &b) { b.scalarBool("time_major", false); }),
             "Incorrect input[13] dimension at index 1. Expected 5 but got 2.\n"},
            {"NULL input 7 skipped, input 8 examined", gru({5, 2, 8}, 6, {{}, {5}}, {1, 2, 6}),
             "Incorrect input[8] dimension at index 0. Expected 6 but got 5.\n"},
            {"input 14 of rank 1", gru({5, 2, 8}, 6, {{}, {}, {}, {}, {}, {}, {}, {1}}, {1, 2, 6}),
             "Input[7] has incorrect Rank 1.\n"},
            {"input 14 a UINT_32 scalar",
             all({gru({5, 2, 8}, 6, std::vector<Dims>(7, Dims{}), {1, 2, 6}),
                  [](OpConfigBuilder &b) { b.input(b.tensor(U32, {})); }}),
             "Input[7] has incorrect Datatype 0x132.\n"},
            {"input 14 a BOOL_8 scalar",
             all({gru({5, 2, 8}, 6, std::vector<Dims>(7, Dims{}), {1, 2, 6}),
                  [](OpConfigBuilder &b) { b.input(b.tensor(BOOL8, {})); }}),
             ""},
            {"direction 2", gru({5, 2, 8}, 6, {}, {1, 2, 6}, [](OpConfigBuilder &b) { b.scalarU32("direction", 2); }),
             "Param[0] has incorrect Value 2.\n"},
            {"linear_before_reset 5",
             gru({5, 2, 8}, 6, {}, {1, 2, 6}, [](OpConfigBuilder &b) { b.scalarU32("linear_before_reset", 5); }), ""},
            {"output 1 [2, B, H]", gru({5, 2, 8}, 6, {}, {2, 2, 6}),
             "Incorrect output[1] dimension at index 0. Expected 1 but got 2.\n"},
            {"input 4 [H, I]",
             all({gru({5, 2, 8}, 6, {}, {1, 2, 6}), [](OpConfigBuilder &b) { b.inputAt(4).v1.dimensions[1] = 8; }}),
             "Incorrect input[4] dimension at index 1. Expected 6 but got 8.\n"},
            {"input 0 of rank 2",
             [](OpConfigBuilder &b) {
                 b.input(F32, {2, 8});
                 // Six more inputs reach the seven mandatory ones, so the refusal is about the
                 // rank of input 0 and not about the count.
                 for (int k = 0; k < 6; ++k)
                     b.input(F32, {6, 8});
                 b.output(F32, {2, 6});
             },
             "Input[0] has incorrect Rank 2.\n"},
        });
}

// --- If ----------------------------------------------------------------------------------------------------

Build ifOp(Dims cond, std::vector<std::pair<const char *, Nyra_DataType_t>> params, int outputs = 0) {
    return [=](OpConfigBuilder &b) {
        b.input(BOOL8, cond);
        for (const auto &[name, type] : params) {
            // The string is set for every row and only the type tag varies, so the UINT_32 row
            // tests the tag and nothing else.
            Nyra_Scalar_t s{};
            s.dataType = type;
            s.stringValue = "branch";
            b.scalar(name, s);
        }
        // Zero by default, because the accepted form of this operation has no outputs; a single
        // one is refused.
        for (int k = 0; k < outputs; ++k)
            b.output(F32, {1});
    };
}

TEST(IfCore, ConditionBranchesAndNoOutputs) {
    const auto STR = NYRA_DATATYPE_STRING;
    // The condition must be a rank-0 tensor: even {1}, which also holds one value, is refused. A
    // lone else_graph does not make up for a missing then_graph, and that line names the parameter
    // where the other validators give an index.
    runCases("If",
             {
                 {"both branches", ifOp({}, {{"then_graph", STR}, {"else_graph", STR}}), ""},
                 {"no then_graph", ifOp({}, {{"else_graph", STR}}), "Missing mandatory parameter: then_graph"},
                 {"then_graph of UINT_32", ifOp({}, {{"then_graph", U32}}), "Param[0] has incorrect Datatype 0x132.\n"},
                 {"a condition of rank 1", ifOp({1}, {{"then_graph", STR}}), "Input[0] has incorrect Rank 1.\n"},
                 {"one output", ifOp({}, {{"then_graph", STR}}, 1), "Wrong number of Outputs 1.\n"},
             });
}

// --- RoiAlign and RoiPooling -------------------------------------------------------------------------------

Build roi(Dims regions, Dims indices, Dims out, std::function<void(OpConfigBuilder &)> more = {}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, {1, 32, 32, 8});
        b.input(F32, regions);
        b.input(I32, indices);
        const float ratio[2] = {1.0f, 1.0f};
        // A static tensor of two floats, so the 8 bytes passed with it match its shape exactly.
        Nyra_Tensor_t t = b.tensor(F32, {2});
        t.v1.type = NYRA_TENSOR_TYPE_STATIC;
        b.tensorParam("img_size_ratio", b.withData(t, ratio, sizeof ratio));
        // Extra parameters follow img_size_ratio, so a row that adds one has two parameters in
        // total.
        if (more) more(b);
        b.output(F32, out);
    };
}

TEST(RoiCore, RegionCountsAcrossOperands) {
    // The 10 regions must agree in three places: the first dimension of input 1, the length of
    // input 2 and the first dimension of the output. The output's last dimension must equal the 8
    // features of input 0. The row with regions {10, 5} expects no warning because it is refused
    // before the point where the others warn.
    const std::vector<Case> common = {
        {"the regions' agreement", roi({10, 4}, {10}, {10, 7, 7, 8}), "", 1},
        {"regions [10, 5]", roi({10, 5}, {10}, {10, 7, 7, 8}), "In[1] was 5 at dimension 1, expected 4.\n"},
        {"batch indices [9]", roi({10, 4}, {9}, {10, 7, 7, 8}),
         "Num Rois is different between in[1] and in[2]. 10 != 9.\n", 1},
        {"output [9, 7, 7, 8]", roi({10, 4}, {10}, {9, 7, 7, 8}),
         "Num Rois is different between inputs and out[0]. 10 != 9.\n", 1},
        {"output features", roi({10, 4}, {10}, {10, 7, 7, 4}),
         "Num features differs between out[0] and in[0]. 4 != 8.\n", 1},
    };
    // Both operations must give the same lines and the same number of warnings for these rows.
    runCases("RoiAlign", common);
    runCases("RoiPooling", common);
    runCases("RoiAlign",
             {{"aligned and an unknown third",
               roi({10, 4}, {10}, {10, 7, 7, 8},
                   [](OpConfigBuilder &b) {
                       b.scalarBool("aligned", true);
                       // Three parameters are passed, but the line reports 2, the ones recognised:
                       // img_size_ratio and aligned. The warning is still expected, so RoiAlign
                       // gets to this count after it has looked at the regions.
                       b.scalarU32("foo", 1);
                   }),
               "Wrong number of Parameters 2.\n", 1},
              {"samples of UINT_32",
               roi({10, 4}, {10}, {10, 7, 7, 8}, [](OpConfigBuilder &b) { b.scalarU32("num_samples_x", 2); }),
               "Param[0] has incorrect Datatype 0x132.\n", 1}});
}

TEST(RoiCore, RoiPoolingCountsItsParametersBeforeAnyInput) {
    CoreValidationRun run(4);
    OpConfigBuilder b("RoiPooling");
    // Two faults at once: regions {10, 5}, which the shared table shows being refused, and a
    // second parameter. Whichever line comes first reveals the order of the checks.
    roi({10, 5}, {10}, {10, 7, 7, 8}, [](OpConfigBuilder &o) { o.scalarBool("aligned", true); })(b);
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(run.lines(1)[0], "Wrong number of Parameters 2.\n");
    // The absence of the section's heading shows that no operand was examined before the parameter
    // count was refused, which the first level-1 line alone would not prove.
    for (const std::string &line : run.lines(4))
        EXPECT_EQ(line.find("Validating Inputs"), std::string::npos);
}

} // namespace
