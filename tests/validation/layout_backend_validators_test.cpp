// The backend validators of the resize ops, StridedSlice, the four reductions, Reshape, Squeeze, Tile and
// Transpose through the validator map, and the reshape agreement of dynamic shapes.

#include <gtest/gtest.h>

#include "nyra/validation/ShapeRules.h"
#include "support/shape_backend_cases.h"

namespace {

using namespace support::shape_cases;
using namespace support::backend_lines;
using support::BackendValidationRun;
using support::OpConfigBuilder;

std::string datatypeLine(const char *hex) {
    return std::string(" <E> [4294967295] has incorrect Datatype ") + hex + ".\n";
}
const std::string kShapeLine = " <E> Reshape in/out dim configuration is not supported\n";

// Input 0 and output 0 of one type, each with its quantization, kind and dynamic flags.
struct Side {
    std::vector<uint32_t> dims;
    float scale = 1.0f;
    int32_t offset = 0;
    Nyra_TensorType_t kind = NYRA_TENSOR_TYPE_NATIVE;
    std::vector<uint8_t> flags = {};
};
Nyra_Tensor_t make(OpConfigBuilder &b, uint32_t type, const Side &s) {
    Nyra_Tensor_t t = kind(b.scaleOffset(b.tensor(dt(type), s.dims), s.scale, s.offset), s.kind);
    return s.flags.empty() ? t : b.dynamic(t, s.flags);
}
Build pair(uint32_t type, Side in, Side out) {
    return [=](OpConfigBuilder &b) {
        b.input(make(b, type, in));
        b.output(make(b, type, out));
    };
}

const std::vector<uint32_t> kR4 = {1, 2, 3, 4}, kR5 = {1, 1, 2, 3, 4}, kR6 = {1, 1, 1, 2, 3, 4};

// Resize, ResizeBilinear, ResizeNearestNeighbor

TEST(ResizeValidators, Rows) {
    const PairTable common =
        sameTypes({{kF16, "FP16"}, {kF32, "FP16"}, {kUq16, "INT16"}, {kUq8, "INT8"}, {kSq8, "INT8"}});
    PairTable bilinear = common;
    bilinear[{kSq16, kSq16}] = "INT16";
    expectPairs("Resize", plainPair({1, 4, 4, 3}, {1, 8, 8, 3}), common);
    expectPairs("ResizeNearestNeighbor", plainPair({1, 4, 4, 3}, {1, 8, 8, 3}), common);
    expectPairs("ResizeBilinear", plainPair({1, 4, 4, 3}, {1, 8, 8, 3}), bilinear);
}

TEST(ResizeValidators, RanksAndTheUpdateableDifferences) {
    struct Case {
        const char *what;
        Build build;
        std::vector<std::string> resize, bilinear, nearest; // error lines; none means accepted
    };
    const Side updateableIn{kR4, 0.25f, 7, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC};
    const Case cases[] = {
        {"rank 6", pair(kUq8, {kR6}, {kR4}), {rankLine(6)}, {}, {}},
        {"rank 6 output", pair(kUq8, {kR4}, {kR6}), {rankLine(6)}, {}, {}},
        {"rank 5", pair(kUq8, {kR5}, {kR5}), {}, {}, {}},
        {"U16, an updateable input of the output's quantization",
         pair(kUq16, updateableIn, {kR4, 0.5f, 7}),
         {},
         {kUpdateable},
         {}},
        {"U16, an updateable input of another offset",
         pair(kUq16, {kR4, 0.25f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC}, {kR4, 0.5f, 32768}),
         {valueLine(0, 32768)},
         {kUpdateable},
         {valueLine(0, 32768)}},
        {"U16, an updateable input of another whole scale",
         pair(kUq16, {kR4, 2.5f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC}, {kR4, 1.5f, 0}),
         {valueLine(2, 1)},
         {kUpdateable},
         {valueLine(2, 1)}},
        {"U16, a plain input of another quantization", pair(kUq16, {kR4, 9.0f, 1}, {kR4, 1.0f, 2}), {}, {}, {}},
        {"U16, an updateable output",
         pair(kUq16, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE}),
         {},
         {kUpdateable},
         {}},
        {"U8, an updateable output",
         pair(kUq8, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE}),
         {kUpdateable},
         {kUpdateable},
         {kUpdateable}},
        {"kind 10 passes", pair(kSq8, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE}, {kR4}), {}, {}, {}},
        {"static flags", pair(kUq16, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 0, 0, 0}}, {kR4}), {}, {}, {}},
        {"U16, a dynamic input",
         pair(kUq16, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 1, 0, 0}}, {kR4}),
         {kStatic},
         {kStatic},
         {kStatic}},
        {"U16, a dynamic output",
         pair(kUq16, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 0, 0, 1}}),
         {kStatic},
         {kStatic},
         {kStatic}},
    };
    for (const Case &c : cases) {
        const std::pair<const char *, const std::vector<std::string> *> ops[] = {
            {"Resize", &c.resize}, {"ResizeBilinear", &c.bilinear}, {"ResizeNearestNeighbor", &c.nearest}};
        for (const auto &[op, errors] : ops)
            runCases(op, {{c.what, c.build, errors->empty() ? 0u : kFail, *errors}});
    }
}

TEST(ResizeValidators, NearestModeAgainstTransformationMode) {
    const auto modes = [](std::function<void(OpConfigBuilder &)> params) {
        return [=](OpConfigBuilder &b) {
            b.input(dt(kUq8), {1, 4, 4, 3});
            b.output(dt(kUq8), {1, 8, 8, 3});
            params(b);
        };
    };
    const auto both = [&](uint32_t tm, uint32_t nm) {
        return modes([=](OpConfigBuilder &b) {
            b.scalarU32("transformation_mode", tm);
            b.scalarU32("nearest_mode", nm);
        });
    };
    runCases("Resize",
             {
                 {"2 needs 1: 0", both(2, 0), kFail, {valueLine(0, 1)}},
                 {"2 needs 1: 1", both(2, 1), 0, {}},
                 {"3 needs 2", both(3, 1), kFail, {valueLine(1, 2)}},
                 {"0 needs 2", both(0, 2), 0, {}},
                 {"1 needs 2", both(1, 0), kFail, {valueLine(0, 2)}},
                 {"4 is free", both(4, 9), 0, {}},
                 {"no nearest_mode", modes([](OpConfigBuilder &b) { b.scalarU32("transformation_mode", 2); }), 0, {}},
                 {"2.7 truncates to 2",
                  modes([](OpConfigBuilder &b) {
                      b.scalarU32("transformation_mode", 0);
                      b.scalarF32("nearest_mode", 2.7f);
                  }),
                  0,
                  {}},
                 {"an unconvertible nearest_mode reads 0",
                  modes([](OpConfigBuilder &b) {
                      b.scalarU32("transformation_mode", 0);
                      scalarOf<uint64_t>(b, "nearest_mode", NYRA_DATATYPE_UINT_64, 2);
                  }),
                  kFail,
                  {valueLine(0, 2)}},
                 {"a tensor nearest_mode reads 0",
                  modes([](OpConfigBuilder &b) {
                      b.scalarU32("transformation_mode", 2);
                      b.tensorU32("nearest_mode", {1});
                  }),
                  kFail,
                  {valueLine(0, 1)}},
                 {"INT_8 -1 converts to 4294967295: free",
                  modes([](OpConfigBuilder &b) {
                      scalarOf<int8_t>(b, "transformation_mode", NYRA_DATATYPE_INT_8, -1);
                      b.scalarU32("nearest_mode", 0);
                  }),
                  0,
                  {}},
                 {"an unconvertible transformation_mode needs 2",
                  modes([](OpConfigBuilder &b) {
                      scalarOf<uint16_t>(b, "transformation_mode", kF16, 0x4000);
                      b.scalarU32("nearest_mode", 1);
                  }),
                  kFail,
                  {valueLine(1, 2)}},
                 {"a tensor transformation_mode needs 2",
                  modes([](OpConfigBuilder &b) {
                      b.tensorU32("transformation_mode", {2});
                      b.scalarU32("nearest_mode", 2);
                  }),
                  0,
                  {}},
                 {"a missing transformation_mode needs 2: 2",
                  modes([](OpConfigBuilder &b) { b.scalarU32("nearest_mode", 2); }),
                  0,
                  {}},
                 {"a missing transformation_mode needs 2: 1",
                  modes([](OpConfigBuilder &b) { b.scalarU32("nearest_mode", 1); }),
                  kFail,
                  {valueLine(1, 2)}},
                 {"a nearest_mode of 4294967295 prints -1", both(0, 4294967295u), kFail, {valueLine(-1, 2)}},
             });
    for (const char *op : {"ResizeBilinear", "ResizeNearestNeighbor"})
        runCases(op, {{"no parameter rule", both(2, 0), 0, {}}});
}

// StridedSlice

TEST(StridedSliceValidator, Rows) {
    expectPairs("StridedSlice", plainPair({5, 4}, {2, 4}),
                sameTypes({{kF16, "FP16"},
                           {kF32, "FP16"},
                           {kUq16, "INT16"},
                           {kSq16, "INT16"},
                           {kUq8, "INT8"},
                           {kSq8, "INT8"},
                           {kU8, "INT8"},
                           {kI32, "OTHERS"}}));
}

TEST(StridedSliceValidator, DynamicAxisUpdateableRowsAndRanks) {
    const auto flagged = [](uint32_t type, std::vector<uint32_t> dims, std::vector<uint8_t> flags) {
        return pair(type, {dims, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, flags}, {dims});
    };
    std::vector<Case> cases = {
        {"rank 5", pair(kI32, {kR5}, {kR5}), 0, {}},
        {"rank 6", pair(kI32, {kR6}, {kR5}), kFail, {rankLine(6)}},
        {"output rank 6", pair(kU8, {kR5}, {kR6}), kFail, {rankLine(6)}},
        {"row 3: axis rank-2 may be dynamic", flagged(kUq16, kR4, {0, 0, 1, 0}), 0, {}},
        {"row 3: axis rank-1", flagged(kUq16, kR4, {0, 0, 0, 1}), kFail, {kDynamicAxesLine}},
        {"row 3: rank 1 flagged", flagged(kUq16, {4}, {1}), kFail, {kDynamicAxesLine}},
        {"row 3: rank 2, axis 0", flagged(kUq16, {4, 4}, {1, 0}), 0, {}},
        {"row 3: rank 7 flagged on axis 6: the axes first",
         flagged(kUq16, {1, 1, 1, 1, 1, 2, 2}, {0, 0, 0, 0, 0, 0, 1}),
         kFail,
         {kDynamicAxesLine}},
        {"row 3: rank 7 without flags",
         flagged(kUq16, {1, 1, 1, 1, 1, 2, 2}, {0, 0, 0, 0, 0, 0, 0}),
         kFail,
         {rankLine(7)}},
        {"row 4: the output's axes",
         pair(kSq16, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {1, 0, 0, 0}}),
         kFail,
         {kDynamicAxesLine}},
        {"row 5 has no allowance", flagged(kUq8, kR4, {0, 0, 1, 0}), kFail, {kStatic}},
        {"row 6 has no allowance", flagged(kSq8, kR4, {0, 0, 1, 0}), kFail, {kStatic}},
        {"any parameters",
         [](OpConfigBuilder &b) {
             pair(kU8, {kR4}, {kR4})(b);
             b.tensorU32("ranges", {0, 1, 1});
             b.scalarF32("begin_mask", -3.0f);
             b.scalarI32("shrink_axes", 7);
         },
         0,
         {}},
    };
    for (uint32_t type : {kUq16, kSq16, kUq8}) {
        const Nyra_TensorType_t u = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
        cases.push_back(
            {"updateable input, scales below 1", pair(type, {kR4, 0.5f, 128, u}, {kR4, 0.75f, 128}), 0, {}});
        cases.push_back(
            {"updateable input, offsets", pair(type, {kR4, 0.5f, 128, u}, {kR4, 0.5f, 0}), kFail, {valueLine(128, 0)}});
        cases.push_back({"updateable input, whole scales",
                         pair(type, {kR4, 3.5f, 1, u}, {kR4, 2.0f, 1}),
                         kFail,
                         {valueLine(3, 2)}});
        cases.push_back({"a plain input is not compared", pair(type, {kR4, 3.5f, 1}, {kR4, 2.0f, 0}), 0, {}});
        cases.push_back(
            {"updateable output", pair(type, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC}), 0, {}});
    }
    for (uint32_t type : {kF16, kF32, kSq8, kU8, kI32}) {
        cases.push_back({"updateable input refused",
                         pair(type, {kR4, 0.5f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE}, {kR4, 0.5f, 0}),
                         kFail,
                         {kUpdateable}});
        cases.push_back({"updateable output refused",
                         pair(type, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC}),
                         kFail,
                         {kUpdateable}});
    }
    runCases("StridedSlice", cases);
    // Rows 3 and 4 test the output's axes before the output stage's line, its rank after it.
    BackendValidationRun run;
    OpConfigBuilder b("StridedSlice");
    pair(kUq16, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {1, 0, 0, 0}})(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), std::vector<std::string>{kDynamicAxesLine});
    OpConfigBuilder r("StridedSlice");
    pair(kUq16, {kR4}, {kR6})(r);
    EXPECT_EQ(viaMap(run, r), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, rankLine(6)}));
}

// The reductions

TEST(ReductionValidators, Rows) {
    const PairTable common =
        sameTypes({{kF16, "FP16"}, {kF32, "FP16"}, {kUq16, "INT16"}, {kUq8, "INT8"}, {kSq8, "INT8"}});
    const auto layout = [](OpConfigBuilder &b, uint32_t i, uint32_t o) {
        b.input(dt(i), {2, 3, 4});
        b.output(dt(o), {2, 4});
        b.tensorU32("axes", {1});
    };
    PairTable max = common, min = common, mean = common, sum = common;
    min[{kI32, kI32}] = "OTHERS";
    mean[{kSq16, kSq16}] = "INT16";
    sum[{kSq16, kSq16}] = "INT16";
    sum[{kI32, kI32}] = "OTHERS";
    expectPairs("ReduceMax", layout, max);
    expectPairs("ReduceMin", layout, min);
    expectPairs("ReduceMean", layout, mean);
    expectPairs("ReduceSum", layout, sum);
}

TEST(ReductionValidators, RanksKindsAndTheAxesOfMaxAndMin) {
    for (const char *op : {"ReduceMax", "ReduceMean", "ReduceMin", "ReduceSum"}) {
        runCases(
            op,
            {
                {"rank 6", pair(kUq8, {kR6}, {kR4}), kFail, {rankLine(6)}},
                {"output rank 6", pair(kSq8, {kR4}, {kR6}), kFail, {rankLine(6)}},
                {"ranks 5 and 5", pair(kSq8, {kR5}, {kR5}), 0, {}},
                {"kind 10 passes", pair(kSq8, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE}, {kR4}), 0, {}},
                {"a dynamic output",
                 pair(kUq8, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 1, 0, 0}}),
                 kFail,
                 {kStatic}},
                {"U8 asks for no parameter", pair(kUq8, {kR4}, {kR4}), 0, {}},
            });
    }
    const Side updateable{kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE};
    runCases("ReduceMean", {
                               {"an updateable U8 input", pair(kUq8, updateable, {kR4}), 0, {}},
                               {"an updateable U16 output", pair(kUq16, {kR4}, updateable), 0, {}},
                               {"an updateable S8 input", pair(kSq8, updateable, {kR4}), kFail, {kUpdateable}},
                               {"F16 without parameters", pair(kF16, {kR4}, {kR4}), 0, {}},
                           });
    runCases("ReduceSum", {{"an updateable U8 input", pair(kUq8, updateable, {kR4}), kFail, {kUpdateable}}});
    const auto withAxes = [](uint32_t type, std::vector<uint32_t> dims, std::function<void(OpConfigBuilder &)> params) {
        return [=](OpConfigBuilder &b) {
            b.input(dt(type), dims);
            b.output(dt(type), {1});
            params(b);
        };
    };
    const auto threeAxes = [](OpConfigBuilder &b) { b.tensorU32("axes", {0, 1, 2}); };
    for (const char *op : {"ReduceMax", "ReduceMin"}) {
        runCases(op, {
                         {"F16 without parameters", withAxes(kF16, kR4, [](OpConfigBuilder &) {}), kFail, {kNull}},
                         {"F32 without axes",
                          withAxes(kF32, kR4, [](OpConfigBuilder &b) { b.scalarU32("keep_dims", 1); }),
                          kFail,
                          {kNull}},
                         {"three axes on a 4-D input", withAxes(kF16, kR4, threeAxes), 0, {}},
                         {"three axes on a 5-D input", withAxes(kF16, kR5, threeAxes), kFail, {valueLine(12, 4)}},
                         {"one axis on a 5-D input",
                          withAxes(kF32, kR5, [](OpConfigBuilder &b) { b.tensorU32("axes", {4}); }),
                          0,
                          {}},
                         {"5-D axes in a memory handle",
                          withAxes(kF32, kR5, [](OpConfigBuilder &b) { b.memHandleParam("axes", {1}); }),
                          kFail,
                          {valueLine(0, 4)}},
                         {"a scalar axes on a 5-D input has no buffer",
                          withAxes(kF32, kR5, [](OpConfigBuilder &b) { b.scalarU32("axes", 4); }),
                          kFail,
                          {valueLine(0, 4)}},
                         {"a scalar axes is no tensor, whatever its record's later bytes hold",
                          withAxes(kF32, kR5,
                                   [](OpConfigBuilder &b) {
                                       Nyra_Param_t &p = b.paramAt(b.scalarU32("axes", 4));
                                       p.tensorParam.v1.memType = NYRA_TENSORMEMTYPE_RAW;
                                       p.tensorParam.v1.clientBuf.dataSize = 4;
                                       p.paramType = NYRA_PARAMTYPE_SCALAR;
                                   }),
                          kFail,
                          {valueLine(0, 4)}},
                         {"a scalar axes on a 4-D input",
                          withAxes(kF32, kR4, [](OpConfigBuilder &b) { b.scalarU32("axes", 4); }),
                          0,
                          {}},
                         {"the first of two axes counts",
                          withAxes(kF32, kR5,
                                   [](OpConfigBuilder &b) {
                                       b.tensorU32("axes", {4});
                                       b.tensorU32("axes", {0, 1});
                                   }),
                          0,
                          {}},
                     });
    }
    // The output's rank before the output stage's line.
    BackendValidationRun run;
    OpConfigBuilder b("ReduceSum");
    pair(kSq8, {kR4}, {kR6})(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), std::vector<std::string>{rankLine(6)});
}

// Reshape and its shape agreement

TEST(ReshapeDimsCompatible, RegroupingWalk) {
    struct Case {
        std::vector<uint32_t> a, b;
        bool compatible;
    };
    const Case cases[] = {
        {{2, 3}, {6}, true},
        {{6}, {2, 3}, true},
        {{2, 3, 4}, {6, 4}, true},
        {{1, 6}, {2, 1, 3}, true},
        {{2, 3}, {3, 2}, false},
        {{4, 6}, {2, 12}, false},
        {{2, 3}, {6, 5}, true}, // the walk ends when the input list is used up; totals are never compared
        {{}, {3, 2}, true},
        {{3, 2}, {}, true},
        {{1, 1}, {5}, true},
        {{2, 6}, {4, 3}, false},
        {{2, 3, 5}, {6, 5}, true},
        {{5, 2, 3}, {5, 6}, true},
        {{12}, {2, 2, 3}, true},
        {{2, 2, 3}, {12}, true},
        {{4, 4}, {2, 8}, false},
        // Running products past 32 bits: 65536 x 65536 is no group of 65537 (a 32-bit product wraps
        // to 0 and keeps growing toward it), 65536 x 65535 is one of 4294901760.
        {{65536, 65536, 7}, {65537, 9}, false},
        {{65536, 65535, 7}, {4294901760u, 7}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.size() << " -> " << c.b.size());
        EXPECT_EQ(nyra::validation::frame::reshapeDimsCompatible(
                      c.a.data(), c.b.data(), static_cast<uint32_t>(c.a.size()), static_cast<uint32_t>(c.b.size())),
                  c.compatible);
    }
    // A null list of a non-zero length never agrees; of length 0 it is an empty list.
    const uint32_t six[] = {6};
    EXPECT_FALSE(nyra::validation::frame::reshapeDimsCompatible(nullptr, six, 2, 1));
    EXPECT_FALSE(nyra::validation::frame::reshapeDimsCompatible(six, nullptr, 1, 2));
    EXPECT_TRUE(nyra::validation::frame::reshapeDimsCompatible(nullptr, six, 0, 1));
}

TEST(ReshapeValidator, RowsAndTheParameterCount) {
    PairTable rows = sameTypes({{kF16, "FP16"},
                                {kUq16, "INT16"},
                                {kSq16, "INT16"},
                                {kU8, "INT8"},
                                {kUq8, "INT8"},
                                {kSq8, "INT8"},
                                {kB8, "OTHERS"},
                                {kU32, "OTHERS"},
                                {kI32, "OTHERS"},
                                {kF32, "OTHERS"}});
    rows[{kSq8, kUq8}] = "INT8";
    rows[{kF32, kUq8}] = "OTHERS";
    rows[{kF32, kSq8}] = "OTHERS";
    expectPairs("Reshape", plainPair({2, 3}, {6}), rows);

    BackendValidationRun run;
    OpConfigBuilder b("Reshape");
    b.input(dt(kUq8), {2, 3});
    b.output(dt(kUq8), {6});
    b.tensorU32("shape", {6});
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(run.lines(),
              (std::vector<std::string>{" <V> Validating Op Config op0.\n",
                                        " <E> Reshape doesn`t support any parameters, found 1 parameters\n"}));
    OpConfigBuilder a("Reshape");
    a.input(dt(kF16), {2, 3});
    a.input(dt(kI32), {1});
    a.output(dt(kF16), {6});
    run.setModel(nv::kSocModelFp16Exempt);
    EXPECT_EQ(viaMap(run, a), 0u);
    EXPECT_EQ(count(run.lines(),
                    " <V> Checking input and output constraints for Reshape with input datayptes = "
                    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_INT_32: 4>]] and "
                    "output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]]\n"),
              1u);
}

TEST(ReshapeValidator, TheShapeInputCondition) {
    struct Row {
        uint32_t in, out;
        bool refuses; // the no-combination line
    };
    const Row rows[] = {{kF16, kF16, true},  {kUq16, kUq16, false}, {kSq16, kSq16, true}, {kU8, kU8, false},
                        {kUq8, kUq8, false}, {kSq8, kUq8, false},   {kSq8, kSq8, true},   {kB8, kB8, false},
                        {kU32, kU32, false}, {kI32, kI32, false},   {kF32, kUq8, false},  {kF32, kSq8, false},
                        {kF32, kF32, true}};
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.in << " -> " << r.out);
        OpConfigBuilder b("Reshape");
        b.input(dt(r.in), {2, 3});
        b.input(dt(kU32), {1});
        b.output(dt(r.out), {6});
        EXPECT_EQ(viaMap(run, b), kFail);
        EXPECT_EQ(run.lines(1), r.refuses ? std::vector<std::string>{kNoCombination} : std::vector<std::string>{});
        if (!r.refuses) {
            EXPECT_EQ(run.lines().back(), " <V> check non-mandatory input\n");
        }
        // A NULL shape input of any type, and no shape input, pass the condition.
        OpConfigBuilder n("Reshape");
        n.input(dt(r.in), {2, 3});
        Nyra_Tensor_t shape = n.tensor(dt(kF16), {1});
        shape.v1.type = NYRA_TENSOR_TYPE_NULL;
        n.input(shape);
        n.output(dt(r.out), {6});
        EXPECT_EQ(viaMap(run, n), 0u);
    }
}

TEST(ReshapeValidator, TensorStepsOfEachForm) {
    const Nyra_TensorType_t u = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
    const auto withShape = [](Build base, Nyra_TensorType_t shapeKind, std::vector<uint8_t> shapeFlags = {}) {
        return [=](OpConfigBuilder &b) {
            base(b);
            Nyra_Tensor_t s = kind(b.tensor(dt(kI32), {1}), shapeKind);
            b.input(shapeFlags.empty() ? s : b.dynamic(s, shapeFlags));
        };
    };
    const auto dims = [](uint32_t type, std::vector<uint32_t> in, std::vector<uint32_t> out,
                         std::function<void(Nyra_Tensor_t &)> change = nullptr) {
        return [=](OpConfigBuilder &b) {
            Nyra_Tensor_t i = b.dynamic(b.tensor(dt(type), in), std::vector<uint8_t>(in.size(), 0));
            if (change) change(i);
            b.input(i);
            b.output(b.dynamic(b.tensor(dt(type), out), std::vector<uint8_t>(out.size(), 0)));
        };
    };
    runCases("Reshape",
             {
                 {"input rank 0", pair(kSq8, {{}}, {{1}}), kFail, {rankLine(0)}},
                 {"output rank 0", pair(kSq8, {{1}}, {{}}), kFail, {rankLine(0)}},
                 {"rank 6", pair(kSq8, {kR6}, {kR4}), kFail, {rankLine(6)}},
                 {"row 2, an updateable input, scales below 1", pair(kUq16, {kR4, 0.5f, 3, u}, {kR4, 0.25f, 3}), 0, {}},
                 {"row 2, offsets", pair(kUq16, {kR4, 0.5f, 3, u}, {kR4, 0.5f, 5}), kFail, {valueLine(3, 5)}},
                 {"row 2, whole scales", pair(kUq16, {kR4, 1.5f, 3, u}, {kR4, 2.5f, 3}), kFail, {valueLine(1, 2)}},
                 {"row 2, an updateable output", pair(kUq16, {kR4}, {kR4, 1.0f, 0, u}), 0, {}},
                 {"row 2, a dynamic input is not refused",
                  pair(kUq16, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {1, 0, 0, 0}}, {kR4}),
                  0,
                  {}},
                 {"row 3, an updateable input", pair(kSq16, {kR4, 0.5f, 3, u}, {kR4, 0.25f, 3}), kFail, {kUpdateable}},
                 {"row 5, an updateable output", pair(kUq8, {kR4}, {kR4, 1.0f, 0, u}), 0, {}},
                 {"row 5, an updateable input of another offset",
                  pair(kUq8, {kR4, 1.0f, 1, u}, {kR4, 1.0f, 2}),
                  kFail,
                  {valueLine(1, 2)}},
                 {"row 5, a dynamic output",
                  pair(kUq8, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 1, 0, 0}}),
                  kFail,
                  {kStatic}},
                 {"row 5, a dynamic shape input",
                  withShape(pair(kUq8, {kR4}, {kR4}), NYRA_TENSOR_TYPE_NATIVE, {1}),
                  kFail,
                  {kStatic}},
                 {"row 5, an updateable shape input", withShape(pair(kUq8, {kR4}, {kR4}), u), 0, {}},
                 {"row 4, an updateable output", pair(kU8, {kR4}, {kR4, 1.0f, 0, u}), kFail, {kUpdateable}},
                 {"row 4, a dynamic output of an agreeing shape",
                  pair(kU8, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 0, 0, 0}},
                       {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 1, 0, 0}}),
                  0,
                  {}},
                 {"row 4, shapes that do not regroup", dims(kU8, {2, 3}, {3, 2}), kFail, {kShapeLine}},
                 {"row 2, shapes that do not regroup", dims(kUq16, {2, 3}, {3, 2}), kFail, {kShapeLine}},
                 {"row 3 has no agreement", dims(kSq16, {2, 3}, {3, 2}), 0, {}},
                 {"row 4, totals are not compared", dims(kU8, {2, 3}, {6, 5}), 0, {}},
                 {"row 4, only one side with flags",
                  pair(kU8, {{2, 3}, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 0}}, {{3, 2}}),
                  0,
                  {}},
                 {"row 4, a null dimension array never agrees",
                  dims(kU8, {2, 3}, {6}, [](Nyra_Tensor_t &t) { t.v1.dimensions = nullptr; }),
                  kFail,
                  {kShapeLine}},
                 {"row 1, an updateable shape input", withShape(pair(kF16, {kR4}, {kR4}), u), kFail, {kUpdateable}},
                 {"row 2, an updateable shape input", withShape(pair(kUq16, {kR4}, {kR4}), u), kFail, {kUpdateable}},
             });
}

// Squeeze

TEST(SqueezeValidator, RowsRanksAndTheDynamicAxesOfTheSixteenBitForm) {
    expectPairs(
        "Squeeze", plainPair({1, 3, 1, 5}, {3, 5}),
        sameTypes({{kF16, "FP16"}, {kF32, "FP16"}, {kUq16, "INT16"}, {kU8, "INT8"}, {kUq8, "INT8"}, {kSq8, "INT8"}}));
    const auto flagged = [](uint32_t type, std::vector<uint32_t> dims, std::vector<uint8_t> flags,
                            Nyra_TensorType_t k = NYRA_TENSOR_TYPE_NATIVE) {
        return pair(type, {dims, 1.0f, 0, k, flags}, {{3, 5}});
    };
    runCases("Squeeze", {
                            {"rank 0", pair(kU8, {{}}, {{}}), 0, {}},
                            {"rank 6", pair(kU8, {kR6}, {kR4}), kFail, {rankLine(6)}},
                            {"row 3, axis 1", flagged(kUq16, kR4, {0, 1, 0, 0}), 0, {}},
                            {"row 3, axis 2", flagged(kUq16, kR4, {0, 0, 1, 0}), 0, {}},
                            {"row 3, axis 0", flagged(kUq16, kR4, {1, 0, 0, 0}), kFail, {kDynamicAxesLine}},
                            {"row 3, axis 3", flagged(kUq16, kR4, {0, 0, 0, 1}), kFail, {kDynamicAxesLine}},
                            {"row 3, rank 2: axis 0", flagged(kUq16, {3, 5}, {1, 0}), 0, {}},
                            {"row 3, rank 2: axis 1", flagged(kUq16, {3, 5}, {0, 1}), kFail, {kDynamicAxesLine}},
                            {"row 3, the output's axes",
                             pair(kUq16, {kR4}, {{3, 5}, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 1}}),
                             kFail,
                             {kDynamicAxesLine}},
                            {"row 5, axis 1", flagged(kUq8, kR4, {0, 1, 0, 0}), kFail, {kStatic}},
                            {"row 3, an updateable input after its axes passed",
                             flagged(kUq16, kR4, {0, 1, 0, 0}, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC),
                             kFail,
                             {kUpdateable}},
                            {"row 3, an updateable output",
                             pair(kUq16, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC}),
                             kFail,
                             {kUpdateable}},
                            {"row 3, a rank-6 input flagged on axis 0: the axes first",
                             flagged(kUq16, kR6, {1, 0, 0, 0, 0, 0}),
                             kFail,
                             {kDynamicAxesLine}},
                            {"parameters are not examined",
                             [](OpConfigBuilder &b) {
                                 pair(kSq8, {kR4}, {{3, 5}})(b);
                                 b.scalarF32("axes", 1.0f);
                             },
                             0,
                             {}},
                        });
}

// Tile

TEST(TileValidator, RowsRanksAndTheQuantization) {
    expectPairs("Tile", plainPair({2, 3}, {4, 0}),
                sameTypes({{kF16, "FP16"},
                           {kF32, "FP16"},
                           {kUq16, "INT16"},
                           {kUq8, "INT8"},
                           {kSq8, "INT8"},
                           {kI32, "OTHERS"},
                           {kB8, "OTHERS"}}));
    std::vector<Case> cases = {
        {"F16 rank 5", pair(kF16, {kR5}, {kR5}), 0, {}},
        {"F16 rank 6", pair(kF16, {kR6}, {kR5}), kFail, {rankLine(6)}},
        {"INT_32 rank 5", pair(kI32, {kR5}, {kR4}), kFail, {rankLine(5)}},
        {"BOOL_8 output rank 5", pair(kB8, {kR4}, {kR5}), kFail, {rankLine(5)}},
        {"BOOL_8 rank 4", pair(kB8, {kR4}, {kR4}), 0, {}},
        {"U8, scales below 1", pair(kUq8, {kR4, 0.5f, 128}, {kR4, 0.25f, 128}), 0, {}},
        {"U8, offsets", pair(kUq8, {kR4, 0.5f, 128}, {kR4, 0.25f, 0}), kFail, {valueLine(128, 0)}},
        {"U8, whole scales", pair(kUq8, {kR4, 3.0f, 128}, {kR4, 1.0f, 128}), kFail, {valueLine(3, 1)}},
        {"U8, the output rank before the comparison",
         pair(kUq8, {kR4, 0.5f, 128}, {kR6, 0.25f, 0}),
         kFail,
         {rankLine(6)}},
        {"a NULL output is compared",
         pair(kSq8, {kR4, 1.0f, 3}, {kR4, 1.0f, 4, NYRA_TENSOR_TYPE_NULL}),
         kFail,
         {valueLine(3, 4)}},
        {"INT_32 compares nothing", pair(kI32, {kR4, 1.0f, 3}, {kR4, 7.0f, 4}), 0, {}},
        {"an updateable input",
         pair(kI32, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC}, {kR4}),
         kFail,
         {kUpdateable}},
        {"kind 10", pair(kUq16, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE}, {kR4}), 0, {}},
        {"multiples of any form",
         [](OpConfigBuilder &b) {
             pair(kF32, {kR4}, {kR4})(b);
             b.scalarF32("multiples", 2.0f);
         },
         0,
         {}},
    };
    runCases("Tile", cases);
    // The comparison comes before the output stage's line; the output's kind after it.
    BackendValidationRun run;
    OpConfigBuilder b("Tile");
    pair(kUq16, {kR4, 1.0f, 1}, {kR4, 1.0f, 2})(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), std::vector<std::string>{valueLine(1, 2)});
    OpConfigBuilder k("Tile");
    pair(kUq16, {kR4}, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC})(k);
    EXPECT_EQ(viaMap(run, k), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, kUpdateable}));
}

// Transpose

TEST(TransposeValidator, RowsAndTheFiveDimensionalTypes) {
    expectPairs("Transpose", plainPair({2, 3, 4}, {3, 2, 4}),
                sameTypes({{kF16, "FP16"},
                           {kUq16, "INT16"},
                           {kSq16, "INT16"},
                           {kUq8, "INT8"},
                           {kSq8, "INT8"},
                           {kB8, "OTHERS"},
                           {kU32, "OTHERS"},
                           {kI32, "OTHERS"},
                           {kF32, "OTHERS"}}));
    std::vector<Case> cases = {
        {"5-D INT_32", pair(kI32, {kR5}, {kR5}), kFail, {datatypeLine("0x32")}},
        {"5-D UINT_32", pair(kU32, {kR5}, {kR5}), kFail, {datatypeLine("0x132")}},
        {"5-D SFIXED_POINT_16", pair(kSq16, {kR5}, {kR5}), kFail, {datatypeLine("0x316")}},
        {"6-D INT_32: the rank", pair(kI32, {kR6}, {kR5}), kFail, {rankLine(6)}},
        {"the rule before the rank: 5-D INT_32 with a rank-6 output",
         pair(kI32, {kR5}, {kR6}),
         kFail,
         {datatypeLine("0x32")}},
    };
    for (uint32_t type : {kI32, kU32, kSq16})
        cases.push_back({"4-D", pair(type, {kR4}, {kR4}), 0, {}});
    for (uint32_t type : {kSq8, kUq8, kUq16, kB8, kF16, kF32})
        cases.push_back({"5-D accepted", pair(type, {kR5}, {kR5}), 0, {}});
    runCases("Transpose", cases);
}

TEST(TransposeValidator, DynamicFormsAndTheirTwoOrders) {
    const Nyra_TensorType_t u = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
    const std::vector<uint8_t> axis0 = {1, 0, 0, 0};
    runCases(
        "Transpose",
        {
            {"row 4, the last three axes",
             pair(kUq8, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 1, 1, 1}}, {kR4}),
             0,
             {}},
            {"row 4, axis 0",
             pair(kUq8, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, axis0}, {kR4}),
             kFail,
             {kDynamicAxesLine}},
            {"row 4, rank 2", pair(kUq8, {{2, 3}, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {1, 1}}, {{3, 2}}), 0, {}},
            {"row 5, any dynamic axis",
             pair(kSq8, {kR4, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {0, 0, 0, 1}}, {kR4}),
             kFail,
             {kStatic}},
            {"row 2, an updateable input, scales below 1", pair(kUq16, {kR4, 0.5f, 10, u}, {kR4, 0.25f, 10}), 0, {}},
            {"row 2, offsets", pair(kUq16, {kR4, 0.5f, 10, u}, {kR4, 0.25f, 12}), kFail, {valueLine(10, 12)}},
            {"row 5, an updateable input", pair(kSq8, {kR4, 0.5f, 10, u}, {kR4, 0.25f, 10}), kFail, {kUpdateable}},
            {"row 2, an updateable output", pair(kUq16, {kR4}, {kR4, 1.0f, 0, u}), 0, {}},
            {"row 4, an updateable output", pair(kUq8, {kR4}, {kR4, 1.0f, 0, u}), 0, {}},
            {"row 4: the output's axes before the comparison",
             pair(kUq8, {kR4, 1.0f, 10, u}, {kR4, 1.0f, 12, NYRA_TENSOR_TYPE_NATIVE, axis0}),
             kFail,
             {kDynamicAxesLine}},
            {"row 2: the comparison before the output's axes",
             pair(kUq16, {kR4, 1.0f, 10, u}, {kR4, 1.0f, 12, NYRA_TENSOR_TYPE_NATIVE, axis0}),
             kFail,
             {valueLine(10, 12)}},
            {"row 2, a rank-6 input flagged on axis 0: the axes before the rank",
             pair(kUq16, {kR6, 1.0f, 0, NYRA_TENSOR_TYPE_NATIVE, {1, 0, 0, 0, 0, 0}}, {kR4}),
             kFail,
             {kDynamicAxesLine}},
            {"row 2, a rank-6 input", pair(kUq16, {kR6}, {kR4}), kFail, {rankLine(6)}},
        });
    // The output's axes before the output stage's line, its rank after it.
    BackendValidationRun run;
    OpConfigBuilder b("Transpose");
    pair(kUq8, {kR4}, {kR6})(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    EXPECT_EQ(afterAnnouncement(run.lines()), (std::vector<std::string>{kOutputStage, rankLine(6)}));
}

} // namespace
