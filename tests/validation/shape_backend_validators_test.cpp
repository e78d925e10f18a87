// The backend validators of ExpandDims, ExtractGlimpse, ExtractPatches, OneHot, Pack, Pad, Split, UnPack,
// TopK, SpaceToBatch and SpaceToDepth through the validator map: their rows under the SoC models, their rank,
// kind, dynamic-axis and quantization rules in the order each op runs them, and their parameter rules.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/shape_backend_cases.h"

namespace {

using namespace support::shape_cases;
using namespace support::backend_lines;
using support::BackendValidationRun;
using support::OpConfigBuilder;

// Builds the exact text of the verbose line that names an op and its tensor types. Callers supply
// the tail of each enum name with its number, so {"UINT_8: 6"} becomes
// [[<NyraDatatype.NYRA_DATATYPE_UINT_8: 6>]]. The spelling "datayptes" and the final newline
// belong to the expected text, so tidying them here would change what the tests look for.
std::string announcement(const std::string &op, std::initializer_list<const char *> inputs,
                         std::initializer_list<const char *> outputs) {
    const auto list = [](std::initializer_list<const char *> items) {
        std::string s;
        // The separator is empty before the first item and ", " before later ones. It is wrapped
        // in std::string because adding two character pointers does not compile.
        for (const char *i : items)
            s += std::string(s.empty() ? "" : ", ") + "[<NyraDatatype.NYRA_DATATYPE_" + i + ">]";
        return s;
    };
    // The outer brackets enclose the whole list while list() brackets each entry. One type
    // therefore shows doubled brackets, and two types read [[<...>], [<...>]].
    return " <V> Checking input and output constraints for " + op + " with input datayptes = [" + list(inputs) +
           "] and output datayptes = [" + list(outputs) + "]\n";
}

// ExpandDims

TEST(ExpandDimsValidator, Rows) {
    // The table pairs each accepted type with the label its row logs. The shapes only have to stay
    // inside the rank limits, because this test is about types; ranks are covered by the next one.
    expectPairs(
        "ExpandDims", plainPair({2, 3}, {1, 2, 3}),
        sameTypes({{kF32, "FP16"}, {kF16, "FP16"}, {kUq16, "INT16"}, {kU8, "INT8"}, {kSq8, "INT8"}, {kUq8, "INT8"}}));
    // No SoC model is set because this is an integer row. A float row goes through the FP16 check,
    // which the ExtractGlimpse test shows refusing model 0.
    BackendValidationRun run;
    OpConfigBuilder b("ExpandDims");
    b.input(NYRA_DATATYPE_UINT_8, {2});
    b.output(NYRA_DATATYPE_UINT_8, {2, 1});
    EXPECT_EQ(viaMap(run, b), 0u);
    EXPECT_EQ(count(run.lines(), announcement("ExpandDims", {"UINT_8: 6"}, {"UINT_8: 6"})), 1u);
}

// The UFIXED_POINT_16 row has its own rule for dynamic axes: the last two input axes and the last
// three output axes may be dynamic. The U8 and F32 cases are refused for any flagged axis with the
// static-dimensions line instead. The rank-6 pair fixes the order on the input: a flag on axis 0
// gives the dynamic-axes line, and with all flags zero the rank line appears.
TEST(ExpandDimsValidator, RanksKindsAndTheDynamicAxesOfTheSixteenBitForm) {
    // An empty flag list means the tensor is never passed through b.dynamic, which differs from a
    // list of zeros that goes through it with no axis marked. A list that is given has one entry
    // per axis of its tensor.
    const auto tensors = [](uint32_t type, std::vector<uint32_t> in, std::vector<uint32_t> out,
                            std::vector<uint8_t> inFlags = {}, std::vector<uint8_t> outFlags = {}) {
        // The capture is by copy because the returned closure outlives this call's vectors.
        // Capturing by reference would leave it reading destroyed parameters when the case is run.
        return [=](OpConfigBuilder &b) {
            Nyra_Tensor_t i = b.tensor(dt(type), in), o = b.tensor(dt(type), out);
            b.input(inFlags.empty() ? i : b.dynamic(i, inFlags));
            b.output(outFlags.empty() ? o : b.dynamic(o, outFlags));
        };
    };
    // These shapes sit around the limits under test: input rank 4 and output rank 5 are the
    // largest accepted, so r5 as an input and r6 as an output are each one too many.
    const std::vector<uint32_t> r4 = {1, 2, 3, 4}, r5 = {1, 2, 3, 4, 1}, r6 = {1, 1, 2, 3, 4, 1};
    runCases(
        "ExpandDims",
        {
            {"input 4, output 5", tensors(kF32, r4, r5), 0, {}},
            {"input 5", tensors(kF32, r5, r5), kFail, {rankLine(5)}},
            {"output 6", tensors(kF32, r4, r6), kFail, {rankLine(6)}},
            {"input rank 0 passes", tensors(kUq8, {}, {1}), 0, {}},
            {"U16: the last two input axes may be dynamic", tensors(kUq16, r4, r5, {0, 0, 1, 1}), 0, {}},
            {"U16: input axis 1", tensors(kUq16, r4, r5, {0, 1, 0, 0}), kFail, {kDynamicAxesLine}},
            {"U16: input axis 0", tensors(kUq16, r4, r5, {1, 0, 0, 0}), kFail, {kDynamicAxesLine}},
            {"U16: rank 1 may be dynamic", tensors(kUq16, {3}, {1, 3}, {1}), 0, {}},
            {"U16: rank 6 flagged on axis 0: the axes before the rank",
             tensors(kUq16, r6, r5, {1, 0, 0, 0, 0, 0}),
             kFail,
             {kDynamicAxesLine}},
            {"U16: rank 6 without flags", tensors(kUq16, r6, r5, {0, 0, 0, 0, 0, 0}), kFail, {rankLine(6)}},
            {"U16: the last three output axes may be dynamic", tensors(kUq16, r4, r5, {}, {0, 0, 1, 1, 1}), 0, {}},
            {"U16: output axis 1", tensors(kUq16, r4, r5, {}, {0, 1, 0, 0, 0}), kFail, {kDynamicAxesLine}},
            {"U16: an updateable input",
             [&](OpConfigBuilder &b) {
                 // The dimensions stay valid and no axis is dynamic, so the tensor kind is the one
                 // thing left that can cause the refusal. The capture by reference is fine here
                 // because r4 and r5 live until the end of the test.
                 b.input(kind(b.tensor(dt(kUq16), r4), NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE));
                 b.output(dt(kUq16), r5);
             },
             kFail,
             {kUpdateable}},
            {"U16: an updateable output",
             [&](OpConfigBuilder &b) {
                 b.input(dt(kUq16), r4);
                 b.output(kind(b.tensor(dt(kUq16), r5), NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ));
             },
             kFail,
             {kUpdateable}},
            {"U8: any dynamic axis is refused as not static", tensors(kUq8, r4, r5, {0, 0, 0, 1}), kFail, {kStatic}},
            {"F32: any dynamic output axis", tensors(kF32, r4, r5, {}, {0, 0, 0, 0, 1}), kFail, {kStatic}},
            {"parameters change nothing",
             [&](OpConfigBuilder &b) {
                 // The inner builder is created and called at once to lay down a valid pair, then
                 // parameters are added. Axis 9 lies outside either tensor, so a status of 0 shows
                 // that the validator does not judge the parameter.
                 tensors(kUq8, r4, r5)(b);
                 b.scalarI32("axis", 9);
                 b.tensorU32("anything", {1, 2});
             },
             0,
             {}},
        });
}

// Checks the full sequence of lines, not just the error lines, because an expected error alone
// cannot show whether it came before or after the output stage.
TEST(ExpandDimsValidator, OrderOfTheSixteenBitChecks) {
    BackendValidationRun run;
    // The first config would not need this model, but the second uses a FLOAT_16 row, which must
    // get past the SoC check to reach its output rank.
    run.setModel(nv::kSocModelFp16Exempt);
    // An output axis outside the last three is refused before the output stage's line.
    OpConfigBuilder b("ExpandDims");
    b.input(dt(kUq16), {2, 3});
    // With rank 5 the last three axes are 2, 3 and 4, so the flag on axis 1 falls just outside
    // them. The input is static and of rank 2, which leaves the output as the sole cause.
    b.output(b.dynamic(b.tensor(dt(kUq16), {1, 1, 2, 3, 1}), {0, 1, 0, 0, 0}));
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), std::vector<std::string>{kDynamicAxesLine});
    // A rank-6 output of a float row: its rank line comes after that line.
    OpConfigBuilder f("ExpandDims");
    // Input rank 2 is fine, so the validator goes on to the output. The stage line in front of
    // rankLine(6) is the proof that the output rank is examined later here than the U16 axis rule
    // above.
    f.input(dt(kF16), {2, 3});
    f.output(dt(kF16), {1, 1, 1, 1, 2, 3});
    EXPECT_EQ(viaMap(run, f), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, rankLine(6)}));
}

// ExtractGlimpse

TEST(ExtractGlimpseValidator, RowsByTheDataAndOffsetTypes) {
    // The key is the pair of data type and offsets type, since both select the row. Quantized data
    // goes with FLOAT_32 offsets, while FLOAT_16 and FLOAT_32 data need offsets of their own type:
    // {F16, F32} is absent and so must be refused.
    const std::map<std::pair<uint32_t, uint32_t>, std::string> accepted = {
        {{kUq8, kF32}, "INT8"}, {{kUq16, kF32}, "INT16"}, {{kF16, kF16}, "FP16"}, {{kF32, kF32}, "FP16"}};
    BackendValidationRun run;
    // Both models are tried because the verdict of the FP16 rows depends on them, whereas the INT8
    // and INT16 rows must pass under either.
    for (uint32_t model : {nv::kSocModelFp16Exempt, 0u}) {
        run.setModel(model);
        for (uint32_t data : kAllTypes) {
            for (uint32_t offsets : kAllTypes) {
                // The second output type is a deliberate mismatch. No accepted pair has UINT_32
                // data, so a UINT_32 output must be refused for every pair in the loop.
                for (uint32_t output : {data, kU32}) {
                    SCOPED_TRACE(testing::Message() << std::hex << data << " " << offsets << " -> " << output);
                    OpConfigBuilder b("ExtractGlimpse");
                    b.input(dt(data), {1, 8, 8, 3});
                    b.input(dt(offsets), {1, 2});
                    b.output(dt(output), {1, 4, 4, 3});
                    const auto it = accepted.find({data, offsets});
                    const uint64_t st = viaMap(run, b);
                    // A combination that matches no row is refused without any error line, hence
                    // the check that level 1 is empty. The continue keeps such combinations away
                    // from it->second, which would dereference the end iterator for an unknown
                    // pair.
                    if (it == accepted.end() || output != data) {
                        EXPECT_EQ(st, kFail);
                        EXPECT_TRUE(run.lines(1).empty());
                        continue;
                    }
                    // The FP16 rows fail under model 0, and the banner count of 0 shows that this
                    // happens before the row prints its banner. The count of 1 in the other cases
                    // relies on run.lines() covering just the latest call, as run is reused
                    // throughout the loops.
                    const bool refused = it->second == "FP16" && model == 0;
                    EXPECT_EQ(st, refused ? kFail : 0u);
                    EXPECT_EQ(count(run.lines(), banner(it->second)), refused ? 0u : 1u);
                }
            }
        }
    }
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("ExtractGlimpse");
    b.input(dt(kF32), {1, 8, 8, 3});
    b.input(dt(kF32), {1, 2});
    b.output(dt(kF32), {1, 4, 4, 3});
    EXPECT_EQ(viaMap(run, b), 0u);
    // Both inputs have to appear in the announcement in config order, separated by a comma, which
    // exercises the separator branch of announcement().
    EXPECT_EQ(count(run.lines(), announcement("ExtractGlimpse", {"FLOAT_32: 11", "FLOAT_32: 11"}, {"FLOAT_32: 11"})),
              1u);
}

// Ranks 1 and 7 both pass, so this validator sets no rank limit within that span. The offsets
// tensor is still checked for its kind and for dynamic axes, just as a data tensor would be.
TEST(ExtractGlimpseValidator, NoRanksAndTheKindsOfBothInputs) {
    const auto glimpse = [](std::vector<uint32_t> dims, Nyra_TensorType_t offsetsKind = NYRA_TENSOR_TYPE_NATIVE,
                            std::vector<uint8_t> offsetFlags = {}) {
        // The data is UFIXED_POINT_8 and the offsets FLOAT_32, the pair of the INT8 row, so the
        // cases do not depend on the SoC model. The same dims serve input 0 and the output because
        // no rule ties the two shapes together.
        return [=](OpConfigBuilder &b) {
            b.input(dt(kUq8), dims);
            Nyra_Tensor_t o = kind(b.tensor(dt(kF32), {1, 2}), offsetsKind);
            b.input(offsetFlags.empty() ? o : b.dynamic(o, offsetFlags));
            b.output(dt(kUq8), dims);
        };
    };
    runCases(
        "ExtractGlimpse",
        {
            {"rank 1", glimpse({4}), 0, {}},
            {"rank 7", glimpse({1, 1, 1, 1, 2, 2, 3}), 0, {}},
            {"an updateable offsets input", glimpse({4}, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC), kFail, {kUpdateable}},
            {"a dynamic offsets input", glimpse({4}, NYRA_TENSOR_TYPE_NATIVE, {0, 1}), kFail, {kStatic}},
            {"a single input matches no row",
             [](OpConfigBuilder &b) {
                 // Rows are matched on two inputs. With one missing, the config fails in the
                 // matching step, so the expected error list is empty.
                 b.input(dt(kUq8), {4});
                 b.output(dt(kUq8), {4});
             },
             kFail,
             {}},
        });
}

// ExtractPatches

TEST(ExtractPatchesValidator, RowsAndTheExactRank) {
    expectPairs("ExtractPatches", plainPair({1, 10, 10, 3}, {1, 4, 4, 27}),
                sameTypes({{kUq8, "INT8"}, {kF32, "FP16"}, {kF16, "FP16"}}));
    // Lets a case vary ranks and input kind while the type stays UFIXED_POINT_8, an accepted row,
    // so a refusal can be put down to the rank or the kind.
    const auto patches = [](std::vector<uint32_t> in, std::vector<uint32_t> out,
                            Nyra_TensorType_t inKind = NYRA_TENSOR_TYPE_NATIVE) {
        return [=](OpConfigBuilder &b) {
            b.input(kind(b.tensor(dt(kUq8), in), inKind));
            b.output(dt(kUq8), out);
        };
    };
    // The rank must be exactly 4: input ranks 3 and 5 are both refused, and each error line
    // carries the rank that was found. In the case with two faults, rank 3 and an updateable
    // input, just the rank line appears because validation stops at the first failure.
    runCases("ExtractPatches", {
                                   {"rank 4 and 4", patches({1, 2, 2, 3}, {1, 1, 1, 12}), 0, {}},
                                   {"input rank 3", patches({2, 2, 3}, {1, 1, 1, 12}), kFail, {rankLine(3)}},
                                   {"input rank 5", patches({1, 1, 2, 2, 3}, {1, 1, 1, 12}), kFail, {rankLine(5)}},
                                   {"the rank before the kind",
                                    patches({2, 2, 3}, {1, 1, 1, 12}, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC),
                                    kFail,
                                    {rankLine(3)}},
                                   {"output rank 5", patches({1, 2, 2, 3}, {1, 1, 1, 1, 12}), kFail, {rankLine(5)}},
                               });
    BackendValidationRun run;
    OpConfigBuilder b("ExtractPatches");
    patches({1, 2, 2, 3}, {1, 1, 1, 1, 12})(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    // The output rank is examined after the output stage line. Pad does this the other way round,
    // so the two orders must not be merged into one shared expectation.
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, rankLine(5)}));
}

// OneHot

TEST(OneHotValidator, Rows) {
    // Input and output types differ in OneHot, so sameTypes cannot describe its table. The loops
    // fill in two index types times four output types, eight pairs, all under the OTHERS label.
    PairTable rows;
    for (uint32_t i : {kU32, kI32})
        for (uint32_t o : {kUq8, kSq8, kUq16, kF32})
            rows[{i, o}] = "OTHERS";
    expectPairs("OneHot", plainPair({2, 3}, {2, 3, 5}), rows);
}

// Covers the rank limits, 2 for the input and 3 for the output, and the rule that on_value and
// off_value carry the output's type. A mismatch makes the row pass the config on. That is silent
// for the UINT_32 to UFIXED_POINT_8 row, while the INT_32 to FLOAT_32 row, last in the table, ends
// with the no-combination line.
TEST(OneHotValidator, RanksAndTheValueTypes) {
    const auto onehot = [](uint32_t in, uint32_t out, std::vector<uint32_t> inDims = {2, 3},
                           std::vector<uint32_t> outDims = {2, 3, 5}) {
        return [=](OpConfigBuilder &b) {
            b.input(dt(in), inDims);
            b.output(dt(out), outDims);
        };
    };
    // Runs the tensor layout first and the parameters second, so cases with and without parameters
    // share the same tensors. Both functions are copied into the closure because they are gone
    // once with() returns.
    const auto with = [](Build base, std::function<void(OpConfigBuilder &)> params) {
        return [=](OpConfigBuilder &b) {
            base(b);
            params(b);
        };
    };
    runCases(
        "OneHot",
        {
            {"UINT_32 rank 2 to UFIXED_POINT_8 rank 3", onehot(kU32, kUq8), 0, {}},
            {"input rank 3", onehot(kU32, kUq8, {1, 2, 3}), kFail, {rankLine(3)}},
            {"output rank 4", onehot(kU32, kUq8, {2, 3}, {1, 2, 3, 5}), kFail, {rankLine(4)}},
            {"values of the output's type",
             with(onehot(kU32, kUq8),
                  [](OpConfigBuilder &b) {
                      // The values are tagged with the output's own datatype. In the next case the
                      // byte has the same C++ type but off_value is tagged UINT_8 instead of
                      // UFIXED_POINT_8, and that tag alone turns the result into a refusal.
                      scalarOf<uint8_t>(b, "on_value", kUq8, 1);
                      scalarOf<uint8_t>(b, "off_value", kUq8, 0);
                  }),
             0,
             {}},
            {"a UINT_8 off_value: silent in a row that passes on",
             with(onehot(kU32, kUq8),
                  [](OpConfigBuilder &b) {
                      scalarOf<uint8_t>(b, "on_value", kUq8, 1);
                      scalarOf<uint8_t>(b, "off_value", kU8, 0);
                  }),
             kFail,
             {}},
            {"the same off_value in the table's last row: the no-combination line",
             with(onehot(kI32, kF32),
                  [](OpConfigBuilder &b) {
                      // on_value is right here, so the refusal proves that off_value is compared
                      // as well. The row is the last one to try, which is why this mismatch is
                      // logged while the one above is silent.
                      b.scalarF32("on_value", 1.0f);
                      scalarOf<uint8_t>(b, "off_value", kU8, 0);
                  }),
             kFail,
             {kNoCombination}},
            {"a wrong on_value decides before off_value is looked at",
             with(onehot(kI32, kF32), [](OpConfigBuilder &b) { b.scalarI32("on_value", 1); }),
             kFail,
             {kNoCombination}},
            {"FLOAT_32 values for a FLOAT_32 output",
             with(onehot(kI32, kF32),
                  [](OpConfigBuilder &b) {
                      b.scalarF32("on_value", 1.0f);
                      b.scalarF32("off_value", 0.0f);
                  }),
             0,
             {}},
            {"only the first of two on_value parameters counts",
             with(onehot(kI32, kF32),
                  [](OpConfigBuilder &b) {
                      // The order of these two calls is the point of the case. The FLOAT_32 value
                      // comes first and matches the output, and the INT_32 duplicate is never
                      // compared; the next case swaps them and fails.
                      b.scalarF32("on_value", 1.0f);
                      b.scalarI32("on_value", 1);
                  }),
             0,
             {}},
            {"the first of two on_value parameters is the wrong one",
             with(onehot(kI32, kF32),
                  [](OpConfigBuilder &b) {
                      b.scalarI32("on_value", 1);
                      b.scalarF32("on_value", 1.0f);
                  }),
             kFail,
             {kNoCombination}},
            {"a tensor on_value compares its tensor's type",
             with(onehot(kI32, kUq16), [](OpConfigBuilder &b) { b.tensorParam("on_value", b.tensor(dt(kUq16), {1})); }),
             0,
             {}},
            {"a tensor on_value of another type",
             with(onehot(kU32, kUq16), [](OpConfigBuilder &b) { b.tensorParam("on_value", b.tensor(dt(kU32), {1})); }),
             kFail,
             {}},
            {"a parameter of another kind fits any type",
             with(onehot(kI32, kF32),
                  [](OpConfigBuilder &b) {
                      b.scalarI32("on_value", 1);
                      // The value stays INT_32 against a FLOAT_32 output, which would fail for an
                      // ordinary scalar. Changing the parameter kind takes it out of the type
                      // comparison. Index 0 is on_value because it is the one parameter added;
                      // adding another before it would alter the wrong entry.
                      b.paramAt(0).paramType = static_cast<Nyra_ParamType_t>(2);
                  }),
             0,
             {}},
            {"other parameters are not examined",
             with(onehot(kI32, kF32),
                  [](OpConfigBuilder &b) {
                      b.scalarI32("depth", 5);
                      b.scalarU32("axis", 2);
                  }),
             0,
             {}},
        },
        0); // no row asks about FP16
}

// The INT_8 off_value does not match the SFIXED_POINT_8 output, so the row gives up and later rows
// are tried. One banner shows that none of those rows matched these types, and the parameter stage
// as the last line shows that the mismatch itself logged nothing.
TEST(OneHotValidator, APassedOnRowLogsItsLinesOnce) {
    BackendValidationRun run;
    OpConfigBuilder b("OneHot");
    b.input(dt(kU32), {2});
    b.output(dt(kSq8), {2, 4});
    scalarOf<int8_t>(b, "off_value", NYRA_DATATYPE_INT_8, 0);
    EXPECT_EQ(viaMap(run, b), kFail);
    const auto lines = run.lines();
    EXPECT_EQ(count(lines, banner("OTHERS")), 1u);
    EXPECT_EQ(lines.back(), kParamStage);
}

// Pack

TEST(PackValidator, RowsAndTheRankOneAbove) {
    // The output has one axis more than the input, as every accepted Pack config must; equal ranks
    // would fail each row regardless of its types.
    expectPairs("Pack", plainPair({2, 3}, {2, 2, 3}),
                sameTypes({{kF16, "FP16"}, {kF32, "FP16"}, {kSq8, "INT8"}, {kUq8, "INT8"}, {kUq16, "INT16"}}));
    const auto pack = [](std::vector<uint32_t> in, std::vector<uint32_t> out,
                         Nyra_TensorType_t inKind = NYRA_TENSOR_TYPE_NATIVE) {
        return [=](OpConfigBuilder &b) {
            b.input(kind(b.tensor(dt(kUq8), in), inKind));
            b.output(dt(kUq8), out);
        };
    };
    // The output rank must be the input rank plus one, and the input rank must lie between 1 and
    // 4. For input rank 2, outputs of rank 2 and 4 both fail and the line prints the output's
    // rank. Rank 0 with a rank-1 output keeps the plus-one relation and still fails, on the
    // input's lower bound.
    runCases("Pack", {
                         {"ranks 2 and 3", pack({4, 5}, {4, 3, 5}), 0, {}},
                         {"ranks 2 and 2", pack({4, 5}, {4, 5}), kFail, {rankLine(2)}},
                         {"ranks 2 and 4", pack({4, 5}, {1, 4, 3, 5}), kFail, {rankLine(4)}},
                         {"ranks 4 and 5", pack({1, 2, 4, 5}, {1, 2, 4, 3, 5}), 0, {}},
                         {"input rank 5", pack({1, 1, 2, 4, 5}, {1, 1, 1, 2, 4, 5}), kFail, {rankLine(5)}},
                         {"input rank 0", pack({}, {3}), kFail, {rankLine(0)}},
                         {"an updateable rank-5 input: the rank line",
                          pack({1, 1, 2, 4, 5}, {1, 1, 1, 2, 4, 5}, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC),
                          kFail,
                          {rankLine(5)}},
                         {"an updateable rank-2 input",
                          pack({4, 5}, {4, 3, 5}, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC),
                          kFail,
                          {kUpdateable}},
                         {"only input 0 is examined",
                          [](OpConfigBuilder &b) {
                              b.input(dt(kUq8), {4, 5});
                              // This second input breaks everything a check could catch: another
                              // datatype, rank 6 and an updateable kind. The config still passes,
                              // so a change that starts reading further inputs will show up here.
                              b.input(kind(b.tensor(dt(kF32), {1, 1, 1, 1, 1, 1}), NYRA_TENSOR_TYPE_UPDATEABLE_STATIC));
                              b.output(dt(kUq8), {4, 2, 5});
                          },
                          0,
                          {}},
                     });
    // Equal ranks fail on the output side, so the output stage line has to come first. The table
    // above compares error lines alone and cannot show that.
    BackendValidationRun run;
    OpConfigBuilder b("Pack");
    pack({4, 5}, {4, 5})(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, rankLine(2)}));
}

// Pad

TEST(PadValidator, Rows) {
    expectPairs(
        "Pad",
        [](OpConfigBuilder &b, uint32_t i, uint32_t o) {
            // The scheme is set for every type pair because the FLOAT_32 row fails with the null
            // line when it is missing. The value 0 lies inside the accepted range 0 to 3, so the
            // other rows are unaffected.
            b.input(dt(i), {1, 4});
            b.output(dt(o), {1, 7});
            b.scalarU32("scheme", 0);
        },
        sameTypes({{kUq8, "INT8"}, {kSq8, "INT8"}, {kUq16, "INT16"}, {kF16, "FP16"}, {kF32, "FP16"}}));
}

// One Pad config with its expected outcome. It exists beside the shared case type because the
// number of rows tried also matters: two announcements mean that the first matching row turned the
// constant down and a second one was consulted.
struct PadCase {
    const char *what;
    uint32_t type;
    std::function<void(OpConfigBuilder &)> params;
    uint64_t status;
    std::vector<std::string> errors;
    size_t rowsRun; // announcements logged
};

// Quantized types have two rows each, the first taking an INT_32 constant and the second a
// FLOAT_32 one. A FLOAT_32 constant on U8 therefore succeeds with two announcements. A UINT_8
// constant fails both rows, silently for U8 but with the no-combination line for S8 and U16. The
// float rows have one announcement each and look at the scheme.
TEST(PadValidator, ConstantValueAndScheme) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The scheme is read as a signed 32-bit number and must be 0 to 3, so 2^31 is reported as
    // -2147483648. The expectation spells that as -2147483647 - 1 because 2147483648 does not fit
    // in an int. FLOAT_32 -2.5 is taken as 0 and passes, NaN is reported as -1, and INT_64,
    // FLOAT_16 and tensor schemes count as 0 whatever they hold.
    const std::vector<PadCase> cases = {
        {"U8 without parameters", kUq8, [](OpConfigBuilder &) {}, 0, {}, 1},
        {"U8, an INT_32 constant", kUq8, [](OpConfigBuilder &b) { b.scalarI32("pad_constant_value", -7); }, 0, {}, 1},
        {"U8, a FLOAT_32 constant: the second row",
         kUq8,
         [](OpConfigBuilder &b) { b.scalarF32("pad_constant_value", 2.5f); },
         0,
         {},
         2},
        {"U8, a UINT_8 constant: both rows, silent",
         kUq8,
         [](OpConfigBuilder &b) { scalarOf<uint8_t>(b, "pad_constant_value", kU8, 3); },
         kFail,
         {},
         2},
        {"S8, a UINT_8 constant",
         kSq8,
         [](OpConfigBuilder &b) { scalarOf<uint8_t>(b, "pad_constant_value", kU8, 3); },
         kFail,
         {kNoCombination},
         2},
        {"U16, a UINT_8 constant",
         kUq16,
         [](OpConfigBuilder &b) { scalarOf<uint8_t>(b, "pad_constant_value", kU8, 3); },
         kFail,
         {kNoCombination},
         2},
        {"S8, a tensor FLOAT_32 constant",
         kSq8,
         [](OpConfigBuilder &b) { b.tensorParam("pad_constant_value", b.tensor(dt(kF32), {1})); },
         0,
         {},
         2},
        {"F16, scheme UINT_32 3", kF16, [](OpConfigBuilder &b) { b.scalarU32("scheme", 3); }, 0, {}, 1},
        {"F16, scheme UINT_32 4",
         kF16,
         [](OpConfigBuilder &b) { b.scalarU32("scheme", 4); },
         kFail,
         {rangeLine(4, 0, 3)},
         1},
        {"F16, scheme INT_8 -1 prints -1",
         kF16,
         [](OpConfigBuilder &b) { scalarOf<int8_t>(b, "scheme", NYRA_DATATYPE_INT_8, -1); },
         kFail,
         {rangeLine(-1, 0, 3)},
         1},
        {"F16, scheme UINT_32 2^31 prints negative",
         kF16,
         [](OpConfigBuilder &b) { b.scalarU32("scheme", 0x80000000u); },
         kFail,
         {rangeLine(-2147483647 - 1, 0, 3)},
         1},
        {"F16, scheme FLOAT_32 -2.5 reads as 0",
         kF16,
         [](OpConfigBuilder &b) { b.scalarF32("scheme", -2.5f); },
         0,
         {},
         1},
        {"F16, scheme FLOAT_32 NaN",
         kF16,
         [=](OpConfigBuilder &b) { b.scalarF32("scheme", nan); },
         kFail,
         {rangeLine(-1, 0, 3)},
         1},
        {"F16, scheme INT_64 reads as 0",
         kF16,
         [](OpConfigBuilder &b) { scalarOf<int64_t>(b, "scheme", NYRA_DATATYPE_INT_64, 99); },
         0,
         {},
         1},
        {"F16, scheme FLOAT_16 reads as 0",
         kF16,
         [](OpConfigBuilder &b) { scalarOf<uint16_t>(b, "scheme", kF16, 0x7C00); },
         0,
         {},
         1},
        {"F16, a tensor scheme reads as 0", kF16, [](OpConfigBuilder &b) { b.tensorU32("scheme", {9}); }, 0, {}, 1},
        {"F32 without scheme", kF32, [](OpConfigBuilder &) {}, kFail, {kNull}, 1},
        {"F32 with other parameters only",
         kF32,
         [](OpConfigBuilder &b) {
             // A parameter is present, so this is not the empty-list case again: the null line
             // depends on scheme itself being absent, not on the number of parameters.
             b.tensorU32("pad_amount", {0, 0, 1, 2});
         },
         kFail,
         {kNull},
         1},
        {"F32 ignores a constant of any type",
         kF32,
         [](OpConfigBuilder &b) {
             // This UINT_8 constant makes both quantized rows fail in the cases above. The
             // FLOAT_32 row accepts it because it checks just the scheme, which is valid here.
             scalarOf<uint8_t>(b, "pad_constant_value", kU8, 3);
             b.scalarU32("scheme", 1);
         },
         0,
         {},
         1},
    };
    for (const PadCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh run for every case keeps one case's model and logged lines out of the next. The
        // exempt model is set for all of them so that the float cases reach their scheme check.
        BackendValidationRun run;
        run.setModel(nv::kSocModelFp16Exempt);
        OpConfigBuilder b("Pad");
        b.input(dt(c.type), {1, 4});
        b.output(dt(c.type), {1, 7});
        c.params(b);
        EXPECT_EQ(viaMap(run, b), c.status);
        // The whole list is compared, so an extra error line fails the case as surely as a missing
        // one.
        EXPECT_EQ(run.lines(1), c.errors);
        size_t announcements = 0;
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. The comparison yields 0 or 1 and is added directly. Matching on the prefix leaves
        // the type lists out of it, so one count serves every datatype.
        for (const auto &l : run.lines())
            announcements += l.rfind(" <V> Checking input and output constraints for Pad", 0) == 0;
        EXPECT_EQ(announcements, c.rowsRun);
    }
}

// The rank limit depends on the row: 5 for U8 and 4 for F16. The U16 row accepts an updateable
// input that the U8 row refuses, yet it refuses a dynamic output axis, so kind and dynamic
// dimensions have to be treated as separate rules.
TEST(PadValidator, RanksAndKinds) {
    const auto pad = [](uint32_t type, std::vector<uint32_t> dims, Nyra_TensorType_t inKind = NYRA_TENSOR_TYPE_NATIVE,
                        std::vector<uint8_t> outFlags = {}) {
        return [=](OpConfigBuilder &b) {
            b.input(kind(b.tensor(dt(type), dims), inKind));
            Nyra_Tensor_t o = b.tensor(dt(type), dims);
            // Input and output share dims, so when a rank is too large both tensors break the
            // limit. The flags go on the output alone, leaving the input static.
            b.output(outFlags.empty() ? o : b.dynamic(o, outFlags));
            b.scalarU32("scheme", 0);
        };
    };
    const std::vector<uint32_t> r5 = {1, 1, 2, 2, 3}, r6 = {1, 1, 1, 2, 2, 3};
    runCases("Pad", {
                        {"U8 rank 5", pad(kUq8, r5), 0, {}},
                        {"U8 rank 6", pad(kUq8, r6), kFail, {rankLine(6)}},
                        {"F16 rank 5", pad(kF16, r5), kFail, {rankLine(5)}},
                        {"F16 rank 4", pad(kF16, {1, 2, 2, 3}), 0, {}},
                        {"U16 takes an updateable input", pad(kUq16, r5, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC), 0, {}},
                        {"U8 refuses it", pad(kUq8, r5, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC), kFail, {kUpdateable}},
                        {"U16 still wants static dimensions",
                         pad(kUq16, r5, NYRA_TENSOR_TYPE_NATIVE, {0, 0, 0, 0, 1}),
                         kFail,
                         {kStatic}},
                    });
    // The output's rank before the output stage's line, its kind after it.
    BackendValidationRun run;
    OpConfigBuilder b("Pad");
    b.input(dt(kUq8), r5);
    // The input keeps rank 5, the largest allowed, so the failure belongs to the output. No stage
    // line precedes it, whereas the updateable output below fails after that line: the two output
    // checks lie on either side of it.
    b.output(dt(kUq8), r6);
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), std::vector<std::string>{rankLine(6)});
    OpConfigBuilder k("Pad");
    k.input(dt(kUq8), r5);
    k.output(kind(k.tensor(dt(kUq8), r5), NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE));
    EXPECT_EQ(viaMap(run, k), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, kUpdateable}));
}

// Split and UnPack

TEST(SplitUnPackValidators, Rows) {
    // Both ops get two outputs of the same type, so a mismatch between input and output type is
    // visible on output 0, the one these rows are matched by.
    const auto layout = [](OpConfigBuilder &b, uint32_t i, uint32_t o) {
        b.input(dt(i), {4, 6});
        b.output(dt(o), {4, 3});
        b.output(dt(o), {4, 3});
    };
    PairTable unpack = sameTypes({{kF16, "FP16"}, {kF32, "FP16"}, {kUq16, "INT16"}, {kUq8, "INT8"}, {kSq8, "INT8"}});
    PairTable split = unpack;
    // Split accepts INT_32, SFIXED_POINT_32 and BOOL_8 on top of the shared types. They are
    // inserted into a copy, so the UnPack table stays without them and expects those types to be
    // refused.
    split.insert({{{kI32, kI32}, "OTHERS"}, {{kSq32, kSq32}, "OTHERS"}, {{kB8, kB8}, "OTHERS"}});
    expectPairs("Split", layout, split);
    expectPairs("UnPack", layout, unpack);
}

// The two validators share their input rules, which is why the first group runs for both names.
// They part ways on outputs: Split limits output 0 to rank 5 in the rows tried here, while UnPack
// limits float outputs to rank 4 and lets a quantized output of rank 7 through.
TEST(SplitUnPackValidators, RanksAndTheOutputsRead) {
    const auto tensors = [](uint32_t type, std::vector<uint32_t> in, std::vector<uint32_t> out) {
        return [=](OpConfigBuilder &b) {
            b.input(dt(type), in);
            b.output(dt(type), out);
        };
    };
    const std::vector<uint32_t> r5 = {1, 1, 2, 2, 3}, r6 = {1, 1, 1, 2, 2, 3};
    for (const char *op : {"Split", "UnPack"}) {
        runCases(op, {
                         {"input rank 5", tensors(kF16, r5, {2}), 0, {}},
                         {"input rank 6", tensors(kF16, r6, {2}), kFail, {rankLine(6)}},
                         {"BOOL_8 to UINT_8",
                          [](OpConfigBuilder &b) {
                              // The types differ between input and output, so no row matches and
                              // nothing is logged as an error, for Split as well, although it
                              // accepts BOOL_8 on both sides.
                              b.input(dt(kB8), {2});
                              b.output(dt(kU8), {2});
                          },
                          kFail,
                          {}},
                         {"a dynamic output",
                          [](OpConfigBuilder &b) {
                              b.input(dt(kUq8), {2, 2});
                              b.output(b.dynamic(b.tensor(dt(kUq8), {2, 2}), {0, 1}));
                          },
                          kFail,
                          {kStatic}},
                     });
    }
    runCases("Split", {
                          {"output 1 is not read",
                           [r6](OpConfigBuilder &b) {
                               b.input(dt(kF16), {2, 2});
                               b.output(dt(kF16), {2, 1});
                               // Output 1 has a foreign type, rank 6 and an updateable kind, each
                               // of which would matter on output 0. Passing shows that Split
                               // validates its first output alone.
                               b.output(kind(b.tensor(dt(kI32), r6), NYRA_TENSOR_TYPE_UPDATEABLE_STATIC));
                           },
                           0,
                           {}},
                          {"output rank 5 in a float row", tensors(kF16, r5, r5), 0, {}},
                          {"output rank 6", tensors(kUq8, r5, r6), kFail, {rankLine(6)}},
                          {"no parameters, or a FLOAT_32 axis",
                           [&](OpConfigBuilder &b) {
                               // The BOOL_8 tensors use one of Split's OTHERS rows. A FLOAT_32
                               // axis passes, so the row does not check the type of that
                               // parameter.
                               tensors(kB8, {2, 2}, {2, 1})(b);
                               b.scalarF32("axis", 1.0f);
                           },
                           0,
                           {}},
                      });
    runCases("UnPack", {
                           {"float output rank 5", tensors(kF16, r5, r5), kFail, {rankLine(5)}},
                           {"float output rank 4", tensors(kF32, r5, {1, 2, 2, 3}), 0, {}},
                           {"quantized output of any rank", tensors(kUq8, r5, {1, 1, 1, 1, 1, 1, 1}), 0, {}},
                       });
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("UnPack");
    // Input rank 5 is allowed but output rank 5 is not, so the float row gets through its input
    // checks and fails in the output stage.
    tensors(kF16, r5, r5)(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, rankLine(5)}));
}

// The quantized rows compare the input's scale and offset with those of every output, whereas the
// tensor kind is checked on output 0 but not on output 1. Scales are compared as whole numbers:
// 0.5 and 0.25 both count as 0, 1.0 and 1.5 both count as 1, but 1.0 and 2.0 give valueLine(1, 2).
TEST(SplitUnPackValidators, UnPackKeepsTheQuantizationOnEveryOutput) {
    struct Q {
        float scale;
        int32_t offset;
        // The default lets most cases write just scale and offset, as in {0.25f, 0}, and get an
        // ordinary native tensor.
        Nyra_TensorType_t type = NYRA_TENSOR_TYPE_NATIVE;
    };
    const auto unpack = [](uint32_t type, Q in, std::vector<Q> outs) {
        return [=](OpConfigBuilder &b) {
            b.input(kind(b.scaleOffset(b.tensor(dt(type), {3, 4, 5}), in.scale, in.offset), in.type));
            // The outputs are added in list order, so a case can place a differing one at a chosen
            // index. With an offset of 0 on output 2 and matching outputs before it, the failure
            // shows that the comparison reaches past the first two.
            for (const Q &o : outs)
                b.output(kind(b.scaleOffset(b.tensor(dt(type), {3, 5}), o.scale, o.offset), o.type));
        };
    };
    // The scales differ but truncate to the same whole number, and the offsets are equal, so this
    // pair passes. A case that needs a mismatch changes the offset or uses scales of 1 and more.
    const Q half{0.5f, -128}, quarter{0.25f, -128};
    runCases("UnPack",
             {
                 {"scales below 1 compare equal", unpack(kUq8, half, {quarter, quarter, quarter}), 0, {}},
                 {"output 2's offset", unpack(kUq8, half, {quarter, quarter, {0.25f, 0}}), kFail, {valueLine(-128, 0)}},
                 {"whole scales", unpack(kUq8, {1.0f, 0}, {{2.0f, 0}}), kFail, {valueLine(1, 2)}},
                 {"an updateable output 1 with the same quantization",
                  unpack(kUq16, {1.0f, 5}, {{1.0f, 5}, {1.5f, 5, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE}}),
                  0,
                  {}},
                 {"an updateable output 0",
                  unpack(kUq16, {1.0f, 5}, {{1.0f, 5, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE}}),
                  kFail,
                  {kUpdateable}},
                 {"an updateable input before any comparison",
                  unpack(kSq8, {1.0f, 5, NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE}, {{7.0f, 0}}),
                  kFail,
                  {kUpdateable}},
                 {"float rows compare nothing", unpack(kF32, {1.0f, 5}, {{7.0f, 0}}), 0, {}},
             });
    // The comparison comes before the output stage's line.
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("UnPack");
    unpack(kUq8, half, {quarter, {0.25f, 0}})(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    // No stage line comes before the mismatch, so the outputs are compared before the output stage
    // begins. The message puts the input's offset first and the output's second.
    EXPECT_EQ(afterAnnouncement(run.lines()), std::vector<std::string>{valueLine(-128, 0)});
}

// TopK

TEST(TopKValidator, RowsAndTheIndexOutput) {
    expectPairs(
        "TopK",
        [](OpConfigBuilder &b, uint32_t i, uint32_t o) {
            // Every row needs a second output for the indices and a parameter named k. Both are
            // fixed to valid values here so that the data type alone decides.
            b.input(dt(i), {5, 7});
            b.output(dt(o), {5, 3});
            b.output(dt(kI32), {5, 3});
            b.scalarU32("k", 3);
        },
        sameTypes(
            {{kSq8, "INT8"}, {kUq8, "INT8"}, {kUq16, "INT16"}, {kI32, "OTHERS"}, {kF16, "FP16"}, {kF32, "FP16"}}));
    // Varies the index output alone. With present set to false it is left out entirely, and then
    // no row matches even though type holds an accepted value.
    const auto indices = [](uint32_t type, bool present = true) {
        return [=](OpConfigBuilder &b) {
            b.input(dt(kF32), {5, 7});
            b.output(dt(kF32), {5, 3});
            if (present) b.output(dt(type), {5, 3});
            b.scalarU32("k", 3);
        };
    };
    // The index type takes part in choosing the row: UINT_32 and INT_32 are accepted, and anything
    // else fails in matching, without an error line, not in a later check.
    runCases("TopK", {
                         {"UINT_32 indices", indices(kU32), 0, {}},
                         {"INT_32 indices", indices(kI32), 0, {}},
                         {"INT_64 indices", indices(NYRA_DATATYPE_INT_64), kFail, {}},
                         {"FLOAT_32 indices", indices(kF32), kFail, {}},
                         {"no output 1 matches no row", indices(kU32, false), kFail, {}},
                     });
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("TopK");
    indices(kU32)(b);
    EXPECT_EQ(viaMap(run, b), 0u);
    EXPECT_EQ(count(run.lines(), announcement("TopK", {"FLOAT_32: 11"}, {"FLOAT_32: 11", "UINT_32: 8"})), 1u);
}

// For UFIXED_POINT_8 the index type decides which of two rows runs, and they behave differently.
// Row 3, with INT_32 indices, checks output 0's rank first and skips the comparison for a NULL
// output or an undefined encoding. Row 4, with UINT_32 indices, compares first and does so even
// for those outputs.
TEST(TopKValidator, RanksKindsQuantizationAndK) {
    struct Q {
        float scale;
        int32_t offset;
    };
    // The index output has rank 5 in all these cases, one more than output 0 may have, so each
    // passing case also confirms that the limit does not apply to it.
    const auto topk = [](uint32_t type, uint32_t idx, Q in, Q out, std::vector<uint32_t> outDims = {5, 3},
                         std::function<void(Nyra_Tensor_t &)> changeOut = nullptr) {
        return [=](OpConfigBuilder &b) {
            b.input(b.scaleOffset(b.tensor(dt(type), {5, 7}), in.scale, in.offset));
            Nyra_Tensor_t o = b.scaleOffset(b.tensor(dt(type), outDims), out.scale, out.offset);
            // An empty std::function tests false, so cases without a change skip this. The change
            // has to come after scaleOffset, which would otherwise set the encoding again, and
            // before the tensor is handed to the builder.
            if (changeOut) changeOut(o);
            b.output(o);
            b.output(dt(idx), {1, 1, 1, 5, 3});
            b.scalarU32("k", 3);
        };
    };
    // Just the kind changes; the scale and offset stay in the tensor. That is how row 4 can still
    // report 128 against 0 for this output.
    const auto nullOut = [](Nyra_Tensor_t &t) { t.v1.type = NYRA_TENSOR_TYPE_NULL; };
    const auto undefinedOut = [](Nyra_Tensor_t &t) {
        t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    };
    const std::vector<uint32_t> r5 = {1, 1, 1, 5, 3};
    // Most quantization cases use whole-number scales or differing offsets, because scales below 1
    // compare as 0. For example 1.5 against 2.5 is reported as 1 and 2, while 0.5 against 0.25
    // passes. The same unequal offsets in an integer row pass, as no comparison is made there.
    runCases("TopK",
             {
                 {"output 1 of rank 5", topk(kSq8, kI32, {1, 0}, {1, 0}), 0, {}},
                 {"input rank 5",
                  [](OpConfigBuilder &b) {
                      b.input(dt(kI32), {1, 1, 1, 5, 7});
                      b.output(dt(kI32), {5, 3});
                      b.output(dt(kI32), {5, 3});
                      b.scalarU32("k", 3);
                  },
                  kFail,
                  {rankLine(5)}},
                 {"output 0 rank 5", topk(kI32, kI32, {1, 0}, {1, 0}, r5), kFail, {rankLine(5)}},
                 {"scales below 1 compare equal", topk(kSq8, kI32, {0.5f, 3}, {0.25f, 3}), 0, {}},
                 {"whole scales", topk(kUq16, kU32, {1.5f, 3}, {2.5f, 3}), kFail, {valueLine(1, 2)}},
                 {"offsets", topk(kUq8, kI32, {1.0f, 128}, {1.0f, 0}), kFail, {valueLine(128, 0)}},
                 {"row 3 skips a NULL output", topk(kUq8, kI32, {1.0f, 128}, {1.0f, 0}, {5, 3}, nullOut), 0, {}},
                 {"row 3 skips an undefined encoding",
                  topk(kUq8, kI32, {1.0f, 128}, {1.0f, 0}, {5, 3}, undefinedOut),
                  0,
                  {}},
                 {"row 4 compares a NULL output",
                  topk(kUq8, kU32, {1.0f, 128}, {1.0f, 0}, {5, 3}, nullOut),
                  kFail,
                  {valueLine(128, 0)}},
                 {"row 4 compares an undefined encoding",
                  topk(kUq8, kU32, {1.0f, 128}, {1.0f, 0}, {5, 3}, undefinedOut),
                  kFail,
                  {valueLine(128, 0)}},
                 {"row 4: the comparison before output 0's rank",
                  topk(kUq8, kU32, {1.0f, 128}, {1.0f, 0}, r5),
                  kFail,
                  {valueLine(128, 0)}},
                 {"row 3: the rank before the comparison",
                  topk(kUq8, kI32, {1.0f, 128}, {1.0f, 0}, r5),
                  kFail,
                  {rankLine(5)}},
                 {"integer rows compare nothing", topk(kI32, kU32, {1.0f, 128}, {1.0f, 0}), 0, {}},
                 {"an updateable output 1",
                  [](OpConfigBuilder &b) {
                      b.input(dt(kI32), {5, 7});
                      b.output(dt(kI32), {5, 3});
                      // Datatype and rank are valid and k is present, leaving the kind as the one
                      // fault. Unlike the rank limit, the kind rule does cover the index output.
                      b.output(kind(b.tensor(dt(kI32), {5, 3}), NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE));
                      b.scalarU32("k", 3);
                  },
                  kFail,
                  {kUpdateable}},
             });
    // The tensors form a valid INT_32 row with no quantization to compare, so the outcome rests on
    // the parameters alone.
    const auto withK = [](std::function<void(OpConfigBuilder &)> params) {
        return [=](OpConfigBuilder &b) {
            b.input(dt(kI32), {5, 7});
            b.output(dt(kI32), {5, 3});
            b.output(dt(kI32), {5, 3});
            params(b);
        };
    };
    // What counts is that a parameter named exactly "k" exists. Its type and value are not judged,
    // as the tensor holding 0 and the FLOAT_32 -1 both pass, while "K" and "k " with a trailing
    // space are treated as absent.
    runCases("TopK", {
                         {"k as a tensor", withK([](OpConfigBuilder &b) { b.tensorU32("k", {0}); }), 0, {}},
                         {"k as a FLOAT_32", withK([](OpConfigBuilder &b) { b.scalarF32("k", -1.0f); }), 0, {}},
                         {"only K", withK([](OpConfigBuilder &b) { b.scalarU32("K", 3); }), kFail, {kNull}},
                         {"only \"k \"", withK([](OpConfigBuilder &b) { b.scalarU32("k ", 3); }), kFail, {kNull}},
                         {"no parameters", withK([](OpConfigBuilder &) {}), kFail, {kNull}},
                         {"a null parameter array",
                          withK([](OpConfigBuilder &b) {
                              b.scalarU32("k", 3);
                              // This must follow scalarU32: the case is about a config that was
                              // given a k but whose parameter array is null, and it expects the
                              // same null line as a missing k.
                              b.nullParamArray();
                          }),
                          kFail,
                          {kNull}},
                     });
}

// On success the two UFIXED_POINT_8 rows log the same four stage lines although they compare at
// different moments, since a comparison that passes prints nothing. The difference shows only in
// failures.
TEST(TopKValidator, OrderOfItsLines) {
    const auto build = [](OpConfigBuilder &b, uint32_t idx) {
        // Input and output 0 carry the same scale and offset, so the comparison passes in either
        // row and the stages run through to the parameters.
        b.input(b.scaleOffset(b.tensor(dt(kUq8), {5, 7}), 1.0f, 0));
        b.output(b.scaleOffset(b.tensor(dt(kUq8), {5, 3}), 1.0f, 0));
        b.output(dt(idx), {5, 3});
        b.scalarU32("k", 3);
    };
    BackendValidationRun run;
    OpConfigBuilder late("TopK");
    build(late, kI32);
    EXPECT_EQ(viaMap(run, late), 0u);
    EXPECT_EQ(afterAnnouncement(run.lines()),
              (std::vector<std::string>{kOutputStage, kOutputStage, kQuantStage, kParamStage}));
    OpConfigBuilder early("TopK");
    build(early, kU32);
    EXPECT_EQ(viaMap(run, early), 0u);
    EXPECT_EQ(afterAnnouncement(run.lines()),
              (std::vector<std::string>{kOutputStage, kOutputStage, kQuantStage, kParamStage}));
    // An output 0 of rank 5 in the early row: the comparison passed, then the rank after the first line.
    OpConfigBuilder rank("TopK");
    rank.input(rank.scaleOffset(rank.tensor(dt(kUq8), {5, 7}), 1.0f, 0));
    // The encoding equals the input's on purpose. With a mismatch the early row would stop at the
    // comparison and never reach the rank of output 0.
    rank.output(rank.scaleOffset(rank.tensor(dt(kUq8), {1, 1, 1, 5, 3}), 1.0f, 0));
    rank.output(dt(kU32), {5, 3});
    rank.scalarU32("k", 3);
    EXPECT_EQ(viaMap(run, rank), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, rankLine(5)}));
}

// SpaceToBatch and SpaceToDepth

TEST(SpaceValidators, Rows) {
    expectPairs("SpaceToBatch", plainPair({1, 4, 4, 3}, {4, 3, 2, 3}),
                sameTypes({{kUq16, "INT16"}, {kF32, "FP16"}, {kSq8, "INT8"}, {kUq8, "INT8"}, {kF16, "FP16"}}));
    expectPairs("SpaceToDepth", plainPair({1, 4, 6, 3}, {1, 2, 2, 18}),
                sameTypes({{kF16, "FP16"}, {kF32, "FP16"}, {kUq16, "INT16"}, {kUq8, "INT8"}, {kSq8, "INT8"}}));
}

// The quantized rows compare scale and offset between input and output but skip the check when the
// output is NULL or its encoding is undefined. Scales are compared as whole numbers, so 0.02 and
// 0.5 both become 0 and pass, while 3.0 and 1.5 are reported as 3 and 1.
TEST(SpaceValidators, SpaceToBatchKeepsTheQuantization) {
    const auto s2b = [](uint32_t type, float inScale, int32_t inOffset, float outScale, int32_t outOffset,
                        std::function<void(Nyra_Tensor_t &)> changeOut = nullptr) {
        return [=](OpConfigBuilder &b) {
            b.input(b.scaleOffset(b.tensor(dt(type), {1, 4, 4, 3}), inScale, inOffset));
            Nyra_Tensor_t o = b.scaleOffset(b.tensor(dt(type), {4, 3, 2, 3}), outScale, outOffset);
            // Applied after the differing scale and offset are set, so the skipped cases still
            // hold values that would fail if they were compared.
            if (changeOut) changeOut(o);
            b.output(o);
        };
    };
    runCases("SpaceToBatch",
             {
                 {"scales below 1 compare equal", s2b(kUq8, 0.02f, 128, 0.5f, 128), 0, {}},
                 {"offsets", s2b(kUq8, 0.02f, 128, 0.5f, 0), kFail, {valueLine(128, 0)}},
                 {"whole scales", s2b(kUq8, 3.0f, 128, 1.5f, 128), kFail, {valueLine(3, 1)}},
                 {"an undefined encoding is not compared",
                  s2b(kSq8, 3.0f, 1, 1.5f, 2,
                      [](Nyra_Tensor_t &t) {
                          t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
                      }),
                  0,
                  {}},
                 {"a NULL output is not compared",
                  s2b(kSq8, 3.0f, 1, 1.5f, 2, [](Nyra_Tensor_t &t) { t.v1.type = NYRA_TENSOR_TYPE_NULL; }),
                  0,
                  {}},
                 {"float rows compare nothing", s2b(kF16, 3.0f, 1, 1.5f, 2), 0, {}},
                 {"rank 7 and any parameters",
                  [](OpConfigBuilder &b) {
                      // Seven axes, an unchanged shape and odd parameters all pass at once: in
                      // this row the validator neither limits the rank nor relates the shapes, and
                      // it does not examine block_size or pad_amount.
                      b.input(dt(kUq16), {1, 1, 1, 1, 4, 4, 3});
                      b.output(dt(kUq16), {1, 1, 1, 1, 4, 4, 3});
                      b.scalarF32("block_size", 2.0f);
                      b.scalarI32("pad_amount", -1);
                  },
                  0,
                  {}},
             });
}

// The mode must be tagged UINT_32 if it is present at all; its value is not checked, so 77 passes,
// and a config without a mode passes too. A tensor mode is judged by its tensor's datatype. Of the
// refused rows, F16 and U8 hand the config on silently, while F32, U16 and S8 end with the
// no-combination line.
TEST(SpaceValidators, SpaceToDepthMode) {
    const auto s2d = [](uint32_t type, std::function<void(OpConfigBuilder &)> params) {
        return [=](OpConfigBuilder &b) {
            b.input(dt(type), {1, 4, 6, 3});
            b.output(dt(type), {1, 2, 2, 18});
            params(b);
        };
    };
    // The value 0 is harmless; the INT_32 tag is what every row must refuse. Sharing one builder
    // keeps the five row cases identical apart from the tensor type.
    const auto int32Mode = [](OpConfigBuilder &b) { b.scalarI32("mode", 0); };
    std::vector<Case> cases = {
        {"F32, an INT_32 mode", s2d(kF32, int32Mode), kFail, {kNoCombination}},
        {"U16, an INT_32 mode", s2d(kUq16, int32Mode), kFail, {kNoCombination}},
        {"S8, an INT_32 mode", s2d(kSq8, int32Mode), kFail, {kNoCombination}},
        {"F16, an INT_32 mode: passes on, silent", s2d(kF16, int32Mode), kFail, {}},
        {"U8, an INT_32 mode: passes on, silent", s2d(kUq8, int32Mode), kFail, {}},
        {"a UINT_32 mode of any value", s2d(kSq8, [](OpConfigBuilder &b) { b.scalarU32("mode", 77); }), 0, {}},
        {"a tensor UINT_32 mode", s2d(kF32, [](OpConfigBuilder &b) { b.tensorU32("mode", {1}); }), 0, {}},
        {"a tensor INT_32 mode",
         s2d(kF32, [](OpConfigBuilder &b) { b.tensorU32("mode", {1}, {}, NYRA_DATATYPE_INT_32); }),
         kFail,
         {kNoCombination}},
        {"no mode", s2d(kF32, [](OpConfigBuilder &b) { b.scalarI32("block_size", 2); }), 0, {}},
        {"only the first of two modes counts",
         s2d(kF32,
             [](OpConfigBuilder &b) {
                 // The valid UINT_32 mode is added first, so the INT_32 duplicate after it is
                 // ignored. Swapping the two calls would make the lookup find the wrong type.
                 b.scalarU32("mode", 1);
                 b.scalarI32("mode", 1);
             }),
         0,
         {}},
        {"an output of kind 9",
         [](OpConfigBuilder &b) {
             b.input(dt(kUq8), {1, 4, 6, 3});
             // The updateable kinds are not treated alike: APP_READ is refused here, while
             // APP_READWRITE in the next case passes. A check written as a single range over these
             // kinds has to stop before the latter.
             b.output(kind(b.tensor(dt(kUq8), {1, 2, 2, 18}), NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ));
         },
         kFail,
         {kUpdateable}},
        {"an output of kind 10",
         [](OpConfigBuilder &b) {
             b.input(dt(kUq8), {1, 4, 6, 3});
             b.output(kind(b.tensor(dt(kUq8), {1, 2, 2, 18}), NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE));
         },
         0,
         {}},
        {"rank 7",
         [](OpConfigBuilder &b) {
             b.input(dt(kSq8), {1, 1, 1, 1, 4, 6, 3});
             b.output(dt(kSq8), {1, 1, 1, 1, 2, 2, 18});
         },
         0,
         {}},
    };
    runCases("SpaceToDepth", cases);
    // The mode is looked at after every tensor check: a refused tensor decides first.
    BackendValidationRun run;
    OpConfigBuilder b("SpaceToDepth");
    b.input(dt(kF32), {1, 4, 6, 3});
    // This config has two faults, a refused output kind and an INT_32 mode. Expecting the kind's
    // line alone shows that validation ended before the mode was read.
    b.output(kind(b.tensor(dt(kF32), {1, 2, 2, 18}), NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ));
    b.scalarI32("mode", 0);
    run.setModel(nv::kSocModelFp16Exempt);
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kUpdateable});
    OpConfigBuilder m("SpaceToDepth");
    // With valid tensors the same mode is reached, and its error comes after the output,
    // quantization and parameter stage lines.
    s2d(kF32, int32Mode)(m);
    EXPECT_EQ(viaMap(run, m), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()),
              (std::vector<std::string>{kOutputStage, kQuantStage, kParamStage, kNoCombination}));
}

} // namespace
