// SpaceToBatch, SpaceToDepth, Split, Squeeze, UnPack, Tile, TopK, Transpose and SparseToDense through the
// core entry.

#include "shape_core_cases.h"

using namespace shapecases;
using support::OpConfigBuilder;

namespace {

Build toBatch(Dims in, std::vector<uint32_t> block, std::vector<uint32_t> pads, Dims out) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        b.tensorU32("block_size", block);
        if (!pads.empty()) b.tensorU32("pad_amount", pads, {2, 2});
    };
}

TEST(SpaceToBatchCore, BlocksPadsAndOutput) {
    runCases(
        "SpaceToBatch",
        {
            {"block [1, 1], no pads", toBatch({2, 5, 7, 3}, {1, 1}, {}, {2, 5, 7, 3}), ""},
            {"[1, 4, 4, 3] by [2, 2] padded [[1, 1], [0, 0]]",
             toBatch({1, 4, 4, 3}, {2, 2}, {1, 1, 0, 0}, {4, 3, 2, 3}), ""},
            {"wrong batch", toBatch({1, 4, 4, 3}, {2, 2}, {1, 1, 0, 0}, {2, 3, 2, 3}),
             "Output dimension at index 0 is incorrect. Expected 4 but got 2.\n"},
            {"padded height 5", toBatch({1, 4, 4, 3}, {2, 2}, {1, 0, 1, 0}, {4, 2, 2, 3}),
             "Padded height 5 is not divisible by block_height 2.\n"},
            {"padded width 5", toBatch({1, 4, 4, 3}, {2, 2}, {0, 0, 1, 0}, {4, 2, 2, 3}),
             "Padded width 5 is not divisible by block_width 2.\n"},
            // Refused among the parameters, before any division by it.
            {"block value 0", toBatch({1, 4, 4, 3}, {2, 0}, {}, {4, 2, 2, 3}), "Param[0] has incorrect Value 0.\n"},
            {"block of one value", toBatch({1, 4, 4, 3}, {2}, {}, {4, 2, 2, 3}), "Param[0] has incorrect Rank 1.\n"},
            {"pads of shape [1, 2]",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 4, 4, 3});
                 b.output(F32, {4, 2, 2, 3});
                 b.tensorU32("block_size", {2, 2});
                 b.tensorU32("pad_amount", {0, 0}, {1, 2});
             },
             "Param[1] has incorrect Rank 2.\n"},
            {"second parameter of another name",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 4, 4, 3});
                 b.output(F32, {4, 2, 2, 3});
                 b.tensorU32("block_size", {2, 2});
                 b.tensorU32("crops", {0, 0, 0, 0}, {2, 2});
             },
             "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
            {"NULL-typed pads",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 4, 4, 3});
                 b.output(F32, {4, 2, 2, 3});
                 b.tensorU32("block_size", {2, 2});
                 const uint32_t word = 0;
                 b.tensorParam("pad_amount", b.withData(b.nullTensor(), &word, sizeof word));
             },
             "Param 1 is null but is mandatory.\n"},
            {"output type",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 4, 4, 3});
                 b.output(F16, {4, 2, 2, 3});
                 b.tensorU32("block_size", {2, 2});
             },
             "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"},
        });
}

TEST(SpaceToBatchCore, ShortBuffersAreMissingData) {
    for (int which = 0; which < 2; ++which) {
        support::CoreValidationRun run;
        OpConfigBuilder b("SpaceToBatch");
        b.input(F32, {1, 4, 4, 3});
        b.output(F32, {4, 3, 2, 3});
        const size_t block = b.tensorU32("block_size", {2, 2});
        const size_t pads = b.tensorU32("pad_amount", {1, 1, 0, 0}, {2, 2});
        b.shortenBuffer(which == 0 ? block : pads, which == 0 ? 4 : 12);
        EXPECT_EQ(run.validate(b), kFail);
        EXPECT_EQ(run.lines(1).front(), "Received NULL for mandatory Param at index " + std::to_string(which) + ".\n");
    }
}

Build toDepth(Dims in, std::vector<uint32_t> block, Dims out, int mode = -1) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        b.tensorU32("block_size", block);
        if (mode >= 0) b.scalarU32("mode", static_cast<uint32_t>(mode));
    };
}

TEST(SpaceToDepthCore, BlocksAndOutput) {
    runCases(
        "SpaceToDepth",
        {
            {"[1, 4, 6, 3] by [2, 3]", toDepth({1, 4, 6, 3}, {2, 3}, {1, 2, 2, 18}), ""},
            {"mode 1", toDepth({1, 4, 6, 3}, {2, 3}, {1, 2, 2, 18}, 1), ""},
            {"mode 2", toDepth({1, 4, 6, 3}, {2, 3}, {1, 2, 2, 18}, 2), "Param[1] has incorrect Value 2.\n"},
            // The height is judged before "mode" is looked at.
            {"height 5 and mode 2", toDepth({1, 5, 6, 3}, {2, 3}, {1, 2, 2, 18}, 2),
             "Height 5 is not divisible by block_height 2.\n"},
            {"width 7", toDepth({1, 4, 7, 3}, {2, 3}, {1, 2, 2, 18}), "Width 7 is not divisible by block_width 3.\n"},
            {"depth", toDepth({1, 4, 6, 3}, {2, 3}, {1, 2, 2, 6}),
             "Output dimension at index 3 is incorrect. Expected 18 but got 6.\n"},
            {"block value 0", toDepth({1, 4, 6, 3}, {0, 3}, {1, 2, 2, 18}), "Param[0] has incorrect Value 0.\n"},
            {"block of three values", toDepth({1, 4, 6, 3}, {2, 3, 1}, {1, 2, 2, 18}),
             "Param[0] has incorrect Rank 1.\n"},
            {"block of INT_32",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 4, 6, 3});
                 b.output(F32, {1, 2, 2, 18});
                 b.tensorU32("block_size", {2, 3}, {}, I32);
             },
             "Param[0] has incorrect Datatype 0x32.\n"},
            {"tensor mode",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 4, 6, 3});
                 b.output(F32, {1, 2, 2, 18});
                 b.tensorU32("block_size", {2, 3});
                 b.tensorU32("mode", {0});
             },
             "Param mode expected to be scalar but is of type 0x1.\n"},
        });
}

Build split(Dims in, uint32_t axis, std::vector<uint32_t> index, std::vector<Dims> outs) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        for (const Dims &o : outs)
            b.output(F32, o);
        b.scalarU32("axis", axis);
        b.tensorU32("split_index", index);
    };
}

TEST(SplitCore, IndicesAndOutputs) {
    runCases("Split", {
                          {"three of [4, 2]", split({4, 6}, 1, {2, 4}, {{4, 2}, {4, 2}, {4, 2}}), ""},
                          {"two of [4, 3]: only the sum counts", split({4, 6}, 1, {2, 4}, {{4, 3}, {4, 3}}), ""},
                          {"empty split_index",
                           [](OpConfigBuilder &b) {
                               b.input(F32, {4, 6});
                               b.output(F32, {4, 3});
                               b.output(F32, {4, 3});
                               b.scalarU32("axis", 1);
                               b.tensorU32("split_index", {0}, {0});
                           },
                           ""},
                          {"[2, 2]", split({4, 6}, 1, {2, 2}, {{4, 3}, {4, 3}}), "Param[1] has incorrect Value 2.\n"},
                          {"[0]", split({4, 6}, 1, {0}, {{4, 3}, {4, 3}}), "Param[1] has incorrect Value 0.\n"},
                          {"[6] on 6", split({4, 6}, 1, {6}, {{4, 3}, {4, 3}}), "Param[1] has incorrect Value 6.\n"},
                          {"seven indices on 6", split({4, 6}, 1, {1, 2, 3, 4, 5, 6, 7}, {{4, 3}, {4, 3}}),
                           "Number of split indices 7 exceeds dimensions along in[0] at axis 6.\n"},
                          {"axis 2", split({4, 6}, 2, {2}, {{4, 3}, {4, 3}}), "Param[0] has incorrect Value 2.\n"},
                          {"one output", split({4, 6}, 1, {2}, {{4, 6}}), "Number of outputs needs to be >= 2.\n"},
                          {"sum 5", split({4, 6}, 1, {2}, {{4, 3}, {4, 2}}),
                           "Total dimensions along axis 1 in outputs, 5, does not match dimensions in input 6.\n"},
                          {"other dimension", split({4, 6}, 1, {2}, {{4, 3}, {5, 3}}),
                           "Output 1 has incorrect dimension at index 0. Expected 4 but got 5.\n"},
                          {"output rank", split({4, 6}, 1, {2}, {{4, 3}, {4, 3, 1}}),
                           "Tensor 1 and 3 have mismatching rank. 2 != 3"},
                      });
}

Build squeeze(Nyra_Tensor_t (*make)(OpConfigBuilder &), Dims out, std::vector<uint32_t> axes = {},
              bool withAxes = false) {
    return [=](OpConfigBuilder &b) {
        b.input(make(b));
        b.output(F32, out);
        if (withAxes) b.tensorU32("axes", axes);
    };
}
Nyra_Tensor_t s1315(OpConfigBuilder &b) {
    return b.tensor(F32, {1, 3, 1, 5});
}

TEST(SqueezeCore, SqueezedDimensions) {
    runCases(
        "Squeeze",
        {
            {"[1, 3, 1, 5] without axes", squeeze(s1315, {3, 5}), ""},
            {"[1, 3, 1, 5] axes [2]", squeeze(s1315, {1, 3, 5}, {2}, true), ""},
            {"[1, 3, 1, 5] axes [1]", squeeze(s1315, {1, 3, 5}, {1}, true),
             "Input[0] has incorrect dimension at index 1. Expected 1 but got 3.\n"},
            {"[1, 3, 1, 5] axes [0, 0]", squeeze(s1315, {3, 1, 5}, {0, 0}, true),
             "Duplicate value in axes 0 at indices 1 and 0.\n"},
            {"[1, 3, 1, 5] axes [4]", squeeze(s1315, {3, 5}, {4}, true), "Param[0] has incorrect Value 4.\n"},
            {"[1, 1] to [1]",
             squeeze(
                 [](OpConfigBuilder &b) {
                     return b.tensor(F32, {1, 1});
                 },
                 {1}),
             ""},
            {"wrong rank", squeeze(s1315, {3, 1, 5}), "Incorrect rank for Output[0]. Expected 2 but got 3."},
            {"wrong size", squeeze(s1315, {3, 4}), "Incorrect dimension for Output[0] at idx 1. Expected 5 but got 4."},
            {"output above the input's rank", squeeze(s1315, {1, 3, 1, 5, 1}), "Output[0] has incorrect Rank 5.\n"},
            {"rank-1 input", squeeze([](OpConfigBuilder &b) { return b.tensor(F32, {1}); }, {1}),
             "Input[0] has incorrect Rank 1.\n"},
            {"dynamic [1, 4] keeps its dynamic 1",
             [](OpConfigBuilder &b) {
                 b.input(dyn(b, F32, {1, 4}, {1, 0}));
                 b.output(dyn(b, F32, {1, 4}, {1, 0}));
             },
             ""},
            {"dynamic [1, 4], output dimension 0 static",
             [](OpConfigBuilder &b) {
                 b.input(dyn(b, F32, {1, 4}, {1, 0}));
                 b.output(dyn(b, F32, {1, 4}, {0, 0}));
             },
             "Tensor expected to have a dynamic dimension at index 0 but dimension is static.\n"},
            {"dynamic [1, 4], output dimension 1 dynamic",
             [](OpConfigBuilder &b) {
                 b.input(dyn(b, F32, {1, 4}, {1, 0}));
                 b.output(dyn(b, F32, {1, 4}, {1, 1}));
             },
             "Tensor is expected to have a static dimension at index 1 but dimension is dynamic"},
            {"dynamic [3, 4] squeezed by axes [0]",
             [](OpConfigBuilder &b) {
                 b.input(dyn(b, F32, {3, 4}, {1, 0}));
                 b.output(F32, {4});
                 b.tensorU32("axes", {0});
             },
             ""},
        });
}

Build unpack(Dims in, uint32_t axis, std::vector<Dims> outs) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        for (const Dims &o : outs)
            b.output(F32, o);
        b.scalarU32("axis", axis);
    };
}

TEST(UnPackCore, OneOutputPerPosition) {
    runCases("UnPack",
             {
                 {"[3, 4, 5] on axis 1", unpack({3, 4, 5}, 1, {{3, 5}, {3, 5}, {3, 5}, {3, 5}}), ""},
                 {"three outputs", unpack({3, 4, 5}, 1, {{3, 5}, {3, 5}, {3, 5}}), "Wrong number of Outputs 3.\n"},
                 {"one of another shape", unpack({3, 4, 5}, 1, {{3, 5}, {3, 5}, {3, 6}, {3, 5}}),
                  "Output 2 has incorrect dimensions at index 1. Expected 5 but got 6.\n"},
                 {"one of rank 3", unpack({3, 4, 5}, 1, {{3, 5}, {3, 5, 1}, {3, 5}, {3, 5}}),
                  "Output[1] has incorrect Rank 3.\n"},
                 {"axis 3", unpack({3, 4, 5}, 3, {{3, 4}}), "Param[0] has incorrect Value 3.\n"},
                 {"size 0 along the axis, no outputs", unpack({3, 0, 5}, 1, {}), ""},
             });
}

Build tile(Dims in, std::vector<uint32_t> multiples, Dims out) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        b.tensorU32("multiples", multiples);
    };
}

TEST(TileCore, MultipliedDimensions) {
    runCases("Tile",
             {
                 {"[2, 3] by [2, 0]", tile({2, 3}, {2, 0}, {4, 0}), ""},
                 {"[2, 3] by [2, 2]", tile({2, 3}, {2, 2}, {4, 6}), ""},
                 {"wrong product", tile({2, 3}, {2, 2}, {4, 5}),
                  "Incorrect Output[0] dimension at index 1. Expected 6 but got 5.\n"},
                 {"three multiples for rank 2", tile({2, 3}, {2, 2, 2}, {4, 6}),
                  "Number of elements for parameter multiples 3 does not match rank(in[0]) 2.\n"},
                 {"output rank", tile({2, 3}, {2, 2}, {4, 6, 1}), "Tensor 1 and 2 have mismatching rank. 2 != 3"},
             });
}

TEST(TileCore, MultiplesWithoutDataFailAfterTheOutput) {
    support::CoreValidationRun run;
    OpConfigBuilder b("Tile");
    b.input(F32, {2, 3});
    b.output(F32, {4, 6});
    b.shortenBuffer(b.tensorU32("multiples", {2, 2}), 4);
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(run.lines(1).front(), "Received NULL for mandatory Output at index 0.\n");
}

Build topK(
    Dims in, uint32_t k, Dims values, Nyra_DataType_t indexType, Dims indices,
    std::function<void(OpConfigBuilder &)> more = [](OpConfigBuilder &) {}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, values);
        b.output(indexType, indices);
        b.scalarU32("k", k);
        more(b);
    };
}

TEST(TopKCore, KAndTheTwoOutputs) {
    runCases(
        "TopK",
        {
            {"k 7 on [5, 7]", topK({5, 7}, 7, {5, 7}, U32, {5, 7}), ""},
            {"k 0 on [5, 7]", topK({5, 7}, 0, {5, 0}, I32, {5, 0}), ""},
            {"k 8 on [5, 7]", topK({5, 7}, 8, {5, 8}, U32, {5, 8}), "Param[0] has incorrect Value 8.\n"},
            {"wrong values output", topK({5, 7}, 3, {5, 4}, U32, {5, 4}),
             "Incorrect output dimension at index 1. Expected 3 and got 4.\n"},
            {"FLOAT_32 indices", topK({5, 7}, 3, {5, 3}, F32, {5, 3}), "Output[1] has incorrect Datatype 0x232.\n"},
            {"indices of another shape", topK({5, 7}, 3, {5, 3}, U32, {5, 2}),
             "Tensor 2 and 3 have mismatching dimension at index 1. 3 != 2.\n"},
            {"largest", topK({5, 7}, 3, {5, 3}, U32, {5, 3}, [](OpConfigBuilder &b) { b.scalarBool("largest", true); }),
             ""},
            {"largest of UINT_32",
             topK({5, 7}, 3, {5, 3}, U32, {5, 3}, [](OpConfigBuilder &b) { b.scalarU32("largest", 1); }),
             "Param[0] has incorrect Datatype 0x132.\n"},
            {"one output",
             [](OpConfigBuilder &b) {
                 b.input(F32, {5, 7});
                 b.output(F32, {5, 3});
                 b.scalarU32("k", 3);
             },
             "Wrong number of Outputs 1.\n"},
        });
}

TEST(TopKCore, LargestHasNoLineOfItsOwn) {
    support::CoreValidationRun run(4);
    OpConfigBuilder b("TopK");
    b.input(F32, {5, 7});
    b.output(F32, {5, 3});
    b.output(U32, {5, 3});
    b.scalarU32("k", 3);
    b.scalarBool("largest", false);
    EXPECT_EQ(run.validate(b), 0u);
    const auto lines = run.lines(4);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Validating Param[0]: k.\n"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("largest") != std::string::npos; }),
              0);
}

Build transpose(Dims in, std::vector<uint32_t> perm, Dims out) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, in);
        b.output(F32, out);
        b.tensorU32("perm", perm);
    };
}

TEST(TransposeCore, Permutations) {
    runCases("Transpose",
             {
                 {"[1, 0, 2] of [2, 3, 4]", transpose({2, 3, 4}, {1, 0, 2}, {3, 2, 4}), ""},
                 {"[2, 0, 1] of [2, 3, 4]", transpose({2, 3, 4}, {2, 0, 1}, {4, 2, 3}), ""},
                 {"wrong output", transpose({2, 3, 4}, {1, 0, 2}, {2, 3, 4}),
                  "Incorrect output dimension at index 0. Expected 3 but got 2.\n"},
                 {"[1, 1, 0]", transpose({2, 3, 4}, {1, 1, 0}, {3, 3, 2}), "Perm has repeated value 1 at index 1.\n"},
                 {"[0, 3, 1]", transpose({2, 3, 4}, {0, 3, 1}, {2, 3, 3}), "Param[0] has incorrect Value 3.\n"},
                 {"two values for rank 3", transpose({2, 3, 4}, {1, 0}, {3, 2, 4}),
                  "Permute dimensions are not equal to input rank. 2 != 3.\n"},
                 {"dynamic dimension 0 moved to 1",
                  [](OpConfigBuilder &b) {
                      b.input(dyn(b, F32, {8, 3}, {1, 0}));
                      b.output(dyn(b, F32, {3, 5}, {0, 1}));
                      b.tensorU32("perm", {1, 0});
                  },
                  ""},
                 {"dynamic dimension 0, output flag clear",
                  [](OpConfigBuilder &b) {
                      b.input(dyn(b, F32, {8, 3}, {1, 0}));
                      b.output(dyn(b, F32, {3, 8}, {0, 0}));
                      b.tensorU32("perm", {1, 0});
                  },
                  "Tensor expected to have a dynamic dimension at index 1 but dimension is static.\n"},
                 {"dynamic dimension 0, size compared at 0",
                  [](OpConfigBuilder &b) {
                      b.input(dyn(b, F32, {8, 3}, {1, 0}));
                      b.output(dyn(b, F32, {4, 8}, {0, 1}));
                      b.tensorU32("perm", {1, 0});
                  },
                  "Incorrect output dimension at index 0. Expected 3 but got 4.\n"},
             });
}

TEST(SparseToDenseCore, SparseInDenseOut) {
    runCases("SparseToDense", {
                                  {"sparse to dense",
                                   [](OpConfigBuilder &b) {
                                       b.input(b.sparse(b.tensor(F32, {4, 4})));
                                       b.output(F32, {4, 4});
                                   },
                                   ""},
                                  {"version-1 input",
                                   [](OpConfigBuilder &b) {
                                       b.input(F32, {4, 4});
                                       b.output(F32, {4, 4});
                                   },
                                   "Sparse requires tensor version 2 or greater"},
                                  {"flat version-2 input",
                                   [](OpConfigBuilder &b) {
                                       b.input(dyn(b, F32, {4, 4}, {0, 0}));
                                       b.output(F32, {4, 4});
                                   },
                                   "Tensor is incorrectly not sparse\n"},
                                  {"other shape",
                                   [](OpConfigBuilder &b) {
                                       b.input(b.sparse(b.tensor(F32, {4, 4})));
                                       b.output(F32, {4, 5});
                                   },
                                   "Tensor 1 and 2 have mismatching dimension at index 1. 4 != 5.\n"},
                                  {"sparse output",
                                   [](OpConfigBuilder &b) {
                                       b.input(b.sparse(b.tensor(F32, {4, 4})));
                                       b.output(b.sparse(b.tensor(F32, {4, 4})));
                                   },
                                   "Tensor is incorrectly sparse\n"},
                              });
}

} // namespace
