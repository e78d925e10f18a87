// The shape, layout, reduction and resize configurations through the interface table: after the client's log
// and a backend are made through the table, the registry's validation of each configuration answers as the
// direct entry does, line for line, the core stage's lines first; where the core stage passes, the backend
// stage is the validator map's answer and lines. This suite runs in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/interface_log.h"
#include "support/native_op_configs.h"
#include "support/op_config_builder.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;

namespace {

// Short names for the types used in the table. Where a row needs UINT_8 it is written in full, as
// the type that is meant to stand out.
constexpr Nyra_DataType_t kUq8 = NYRA_DATATYPE_UFIXED_POINT_8, kI32 = NYRA_DATATYPE_INT_32,
                          kU32 = NYRA_DATATYPE_UINT_32, kF32 = NYRA_DATATYPE_FLOAT_32,
                          kSq8 = NYRA_DATATYPE_SFIXED_POINT_8;

// Hands over the lines logged since the last call and leaves the log empty. Calling it after every
// validation is what ties a set of lines to one call; a skipped call would mix the lines of two.
std::vector<std::string> taken() {
    return support::InterfaceLog::taken();
}

// type names the operation given to the builder. what appears in the failure trace and nowhere
// else, so no expectation depends on a row being called accepted. build adds the tensors and
// parameters to a builder made for that run.
struct Config {
    const char *type;
    const char *what;
    std::function<void(OpConfigBuilder &)> build;
};

// The scale is fixed at 0.5, so two tensors made here can differ in their offset but not in their
// scale. That keeps the "another offset" rows about one property.
Nyra_Tensor_t quantized(OpConfigBuilder &b, Nyra_DataType_t type, std::vector<uint32_t> dims, int32_t offset = 0) {
    return b.scaleOffset(b.tensor(type, dims), 0.5f, offset);
}

// An accepted and a refused configuration of every backend validator of the family, and Shape, which has
// none.
std::vector<Config> configs() {
    // The first row has to stay one that validates with 0: the test takes it from the front of
    // this table to set the logger up and expects success. Other rows may be moved freely, as each
    // is judged on its own.
    std::vector<Config> c = {
        {"ExpandDims", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {3, 4});
             b.tensorU32("axes", {0, 3});
             b.output(kUq8, {1, 3, 4, 1});
         }},
        {"ExpandDims", "output rank 6",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {3, 4});
             // Four insertions at the front turn [3, 4] into [1, 1, 1, 1, 3, 4]. The shapes agree
             // with the axes, so the rank of 6 is what sets this row apart.
             b.tensorU32("axes", {0, 1, 2, 3});
             b.output(kUq8, {1, 1, 1, 1, 3, 4});
         }},
        {"ExtractGlimpse", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {2, 32, 32, 3});
             b.input(kF32, {2, 2});
             b.tensorU32("size", {8, 6});
             b.output(kUq8, {2, 8, 6, 3});
         }},
        {"ExtractGlimpse", "updateable offsets",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {2, 32, 32, 3});
             Nyra_Tensor_t o = b.tensor(kF32, {2, 2});
             // The offsets keep their shape and FLOAT_32 type; the changed tensor type is the
             // difference from the row above.
             o.v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
             b.input(o);
             b.tensorU32("size", {8, 6});
             b.output(kUq8, {2, 8, 6, 3});
         }},
        {"ExtractPatches", "accepted", support::validOpConfigs().at("ExtractPatches")},
        {"ExtractPatches", "FLOAT_32 on model 0",
         [](OpConfigBuilder &b) {
             // The sizes follow from a 3 by 3 patch with stride 2 and no padding: (10 - 3) / 2 + 1
             // = 4 each way and a depth of 3 * 3 * 3 = 27. The shapes agree, which leaves the data
             // type as the point of the row.
             b.input(kF32, {1, 10, 10, 3});
             b.tensorU32("size", {3, 3});
             b.tensorU32("stride", {2, 2});
             b.tensorU32("rate", {1, 1});
             b.scalarU32("padding", 0);
             b.output(kF32, {1, 4, 4, 27});
         }},
        {"OneHot", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kI32, {2, 3});
             b.scalarU32("depth", 5);
             b.output(kUq8, {2, 3, 5});
         }},
        {"OneHot", "a UINT_8 off_value for a FLOAT_32 output",
         [](OpConfigBuilder &b) {
             b.input(kI32, {2, 3});
             b.scalarU32("depth", 5);
             // The braces zero the scalar, so its value is 0 and the type set on the next line is
             // what differs from the FLOAT_32 output.
             Nyra_Scalar_t s{};
             s.dataType = NYRA_DATATYPE_UINT_8;
             b.scalar("off_value", s);
             b.output(kF32, {2, 3, 5});
         }},
        {"Pack", "accepted",
         [](OpConfigBuilder &b) {
             // Three inputs, as the output dimension at axis 1 is 3.
             for (int i = 0; i < 3; ++i)
                 b.input(kUq8, {4, 5});
             b.scalarU32("axis", 1);
             b.output(kUq8, {4, 3, 5});
         }},
        {"Pack", "output of the input's rank",
         [](OpConfigBuilder &b) {
             // One [4, 5] packed on axis 1 would give [4, 1, 5]; the output leaves the new
             // dimension out.
             b.input(kUq8, {4, 5});
             b.scalarU32("axis", 1);
             b.output(kUq8, {4, 5});
         }},
        {"Pad", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {1, 4});
             b.tensorU32("pad_amount", {0, 0, 1, 2}, {2, 2});
             b.output(kUq8, {1, 7});
         }},
        {"Pad", "a UINT_8 constant value on SFIXED_POINT_8",
         [](OpConfigBuilder &b) {
             b.input(kSq8, {1, 4});
             b.tensorU32("pad_amount", {0, 0, 1, 2}, {2, 2});
             // A zeroed scalar again, whose UINT_8 type differs from the SFIXED_POINT_8 of the
             // tensors it would fill.
             Nyra_Scalar_t s{};
             s.dataType = NYRA_DATATYPE_UINT_8;
             b.scalar("pad_constant_value", s);
             b.output(kSq8, {1, 7});
         }},
        {"Reshape", "accepted",
         [](OpConfigBuilder &b) {
             // Both shapes hold 24 elements, 2 * 3 * 4 and 6 * 4, which is what a reshape has to
             // keep.
             b.input(kUq8, {2, 3, 4});
             b.output(kUq8, {6, 4});
         }},
        {"Reshape", "a UINT_32 shape input on FLOAT_32",
         [](OpConfigBuilder &b) {
             b.input(kF32, {2, 3, 4});
             // The second input has two elements, one for each output dimension, so its length
             // agrees with the rank of [6, 4].
             b.input(kU32, {2});
             b.output(kF32, {6, 4});
         }},
        {"SpaceToBatch", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {1, 4, 4, 3});
             b.tensorU32("block_size", {2, 2});
             // Height is 4 + 1 + 1 = 6, and over a block of 2 that is 3. Width is 4 with no
             // padding, giving 2. The batch grows by the block area, 1 * 2 * 2 = 4, and the depth
             // stays 3.
             b.tensorU32("pad_amount", {1, 1, 0, 0}, {2, 2});
             b.output(kUq8, {4, 3, 2, 3});
         }},
        {"SpaceToBatch", "another offset",
         [](OpConfigBuilder &b) {
             // Shapes and parameters repeat the accepted row; input offset 1 against output offset
             // 2 is the difference.
             b.input(quantized(b, kUq8, {1, 4, 4, 3}, 1));
             b.tensorU32("block_size", {2, 2});
             b.tensorU32("pad_amount", {1, 1, 0, 0}, {2, 2});
             b.output(quantized(b, kUq8, {4, 3, 2, 3}, 2));
         }},
        {"SpaceToDepth", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {1, 4, 6, 3});
             // Height 4 / 2 = 2 and width 6 / 3 = 2, while the depth takes up the block: 3 * 2 * 3
             // = 18. Unequal block sides would show a swap of height and width.
             b.tensorU32("block_size", {2, 3});
             b.output(kUq8, {1, 2, 2, 18});
         }},
        {"SpaceToDepth", "an INT_32 mode on SFIXED_POINT_8",
         [](OpConfigBuilder &b) {
             b.input(kSq8, {1, 4, 6, 3});
             b.tensorU32("block_size", {2, 3});
             b.scalarI32("mode", 0);
             b.output(kSq8, {1, 2, 2, 18});
         }},
        {"Split", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {4, 6});
             b.scalarU32("axis", 1);
             // One index makes two pieces: 0 to 3 and 3 to 6 along axis 1, each 3 wide. Outputs
             // are therefore one more than the indices.
             b.tensorU32("split_index", {3});
             b.output(kUq8, {4, 3});
             b.output(kUq8, {4, 3});
         }},
        {"Split", "an updateable output 0",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {4, 6});
             b.scalarU32("axis", 1);
             b.tensorU32("split_index", {3});
             Nyra_Tensor_t o = b.tensor(kUq8, {4, 3});
             o.v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
             b.output(o);
             b.output(kUq8, {4, 3});
         }},
        {"Squeeze", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {1, 3, 1, 5});
             b.output(kUq8, {3, 5});
         }},
        {"Squeeze", "a dynamic input",
         [](OpConfigBuilder &b) {
             // The dynamic flag is on the 3, a dimension that Squeeze keeps, and not on one of the
             // 1s it removes.
             b.input(b.dynamic(b.tensor(kUq8, {1, 3, 1, 5}), {0, 1, 0, 0}));
             b.output(kUq8, {3, 5});
         }},
        {"StridedSlice", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {5});
             // A range is begin, end and stride. The -2 is stored as its unsigned bit pattern and
             // read as signed through the INT_32 type. It counts from the end of 5, so it means 3,
             // and the range takes elements 3 and 4, hence an output of 2.
             b.tensorU32("ranges", {static_cast<uint32_t>(-2), 5, 1}, {1, 3}, NYRA_DATATYPE_INT_32);
             b.output(kUq8, {2});
         }},
        {"StridedSlice", "an updateable input of another offset",
         [](OpConfigBuilder &b) {
             Nyra_Tensor_t in = quantized(b, kUq8, {5}, 1);
             // This row departs from the accepted one in two ways, the tensor type and the unequal
             // offsets, so it also bears on which of them is reported.
             in.v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
             b.input(in);
             b.tensorU32("ranges", {0, 5, 1}, {1, 3}, NYRA_DATATYPE_INT_32);
             b.output(quantized(b, kUq8, {5}, 2));
         }},
        {"Tile", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {2, 3});
             // A multiple of 0 is on purpose: 2 * 2 = 4 and 3 * 0 = 0, so the output has an empty
             // dimension.
             b.tensorU32("multiples", {2, 0});
             b.output(kUq8, {4, 0});
         }},
        {"Tile", "another offset",
         [](OpConfigBuilder &b) {
             b.input(quantized(b, kUq8, {2, 3}, 1));
             b.tensorU32("multiples", {2, 1});
             b.output(quantized(b, kUq8, {4, 3}, 2));
         }},
        {"TopK", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {5, 7});
             // k replaces the last dimension, 7 becoming 3. Values and indices share that shape,
             // but the values keep the input's type and the indices are integers.
             b.scalarU32("k", 3);
             b.output(kUq8, {5, 3});
             b.output(kU32, {5, 3});
         }},
        {"TopK", "an updateable index output",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {5, 7});
             b.scalarU32("k", 3);
             b.output(kUq8, {5, 3});
             Nyra_Tensor_t o = b.tensor(kI32, {5, 3});
             o.v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
             b.output(o);
         }},
        {"Transpose", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {2, 3, 4});
             // Output dimension i is input dimension perm[i], so [2, 3, 4] becomes [3, 2, 4].
             b.tensorU32("perm", {1, 0, 2});
             b.output(kUq8, {3, 2, 4});
         }},
        {"Transpose", "a 5-D INT_32 input",
         [](OpConfigBuilder &b) {
             b.input(kI32, {1, 1, 2, 3, 4});
             b.tensorU32("perm", {0, 1, 2, 4, 3});
             b.output(kI32, {1, 1, 2, 4, 3});
         }},
        {"UnPack", "accepted",
         [](OpConfigBuilder &b) {
             b.input(kUq8, {3, 4, 5});
             b.scalarU32("axis", 1);
             // Axis 1 is 4 long and disappears, so there are four outputs of [3, 5].
             for (int i = 0; i < 4; ++i)
                 b.output(kUq8, {3, 5});
         }},
        {"UnPack", "output 3 of another offset",
         [](OpConfigBuilder &b) {
             b.input(quantized(b, kUq8, {3, 4, 5}, 1));
             b.scalarU32("axis", 1);
             // Outputs 0 to 2 carry the input's offset of 1 and the last one carries 2, so a check
             // that stopped at the first output would miss it.
             for (int i = 0; i < 4; ++i)
                 b.output(quantized(b, kUq8, {3, 5}, i == 3 ? 2 : 1));
         }},
        {"Shape", "no backend validator",
         [](OpConfigBuilder &b) {
             // The output has one element for each dimension of the input, which is 3.
             b.input(kUq8, {2, 3, 4});
             b.output(kI32, {3});
         }},
    };
    // The builders do not depend on the operation, so the lambdas capture nothing and the name
    // travels in Config. That pointer stays valid after the loop because it points to a string
    // literal. Reducing axis 1 of [2, 3, 4] drops the 3 and leaves [2, 4].
    for (const char *reduce : {"ReduceMax", "ReduceMean", "ReduceMin", "ReduceSum"}) {
        c.push_back({reduce, "accepted", [](OpConfigBuilder &b) {
                         b.input(kUq8, {2, 3, 4});
                         b.tensorU32("axes", {1});
                         b.output(kUq8, {2, 4});
                     }});
        c.push_back({reduce, "FLOAT_32 on model 0", [](OpConfigBuilder &b) {
                         b.input(kF32, {2, 3, 4});
                         b.tensorU32("axes", {1});
                         b.output(kF32, {2, 4});
                     }});
    }
    // No parameters are added, so these rows leave every option of the three operations at its
    // default. Height and width double from 4 to 8; batch and depth stay.
    for (const char *resize : {"Resize", "ResizeBilinear", "ResizeNearestNeighbor"}) {
        c.push_back({resize, "accepted", [](OpConfigBuilder &b) {
                         b.input(kUq8, {1, 4, 4, 3});
                         b.output(kUq8, {1, 8, 8, 3});
                     }});
        c.push_back({resize, "FLOAT_32 on model 0", [](OpConfigBuilder &b) {
                         b.input(kF32, {1, 4, 4, 3});
                         b.output(kF32, {1, 8, 8, 3});
                     }});
    }
    return c;
}

// Whether `part` stands in `all` as one run of consecutive lines.
bool containsRun(const std::vector<std::string> &all, const std::vector<std::string> &part) {
    // The lines must be adjacent and in order, so a foreign line in between makes this false. An
    // empty part is found at the start of any list that has lines, but an empty list contains
    // nothing, not even an empty part.
    return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

} // namespace

// Each configuration is validated up to three ways, through the registry, through the direct entry
// and through the validator map alone, and the log is emptied after each. Return codes are
// compared for equality, while lines are compared by containment, as an outer path adds lines of
// its own.
TEST(ShapeValidationThroughTheInterface, RegistryAnswersAsTheEntryWithTheMapsBackendStage) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    // The level has to be VERBOSE: several lines expected below are marked <V>. The creation steps
    // use ASSERT because the later calls need the handles.
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    // The backend's own call sets the core logger up with the client's callback and level.
    {
        // This is a copy because configs() returns a temporary vector; a reference to its front
        // element would dangle after this statement.
        const Config first = configs().front();
        OpConfigBuilder b(first.type);
        first.build(b);
        EXPECT_EQ(t.backendValidateOpConfig(backend, b.config()), 0u);
    }
    // Without the logger the comparisons of lines below would mean nothing, so the test stops
    // here.
    ASSERT_TRUE(nv::NativeOpValidatorRegistry::instance().logCreated);
    // The rows called "FLOAT_32 on model 0" rest on this value.
    EXPECT_EQ(nv::nativeOpValidatorSocModel().load(), 0u) << "the validators keep model 0";
    // Drops the lines of the setup so that the first configuration starts with an empty log.
    taken();

    size_t backendStages = 0;
    for (const Config &c : configs()) {
        SCOPED_TRACE(testing::Message() << c.type << ": " << c.what);
        OpConfigBuilder b(c.type);
        c.build(b);
        // The builder has to live as long as the configuration is in use, which is through all the
        // calls of this pass.
        const Nyra_OpConfig_t &config = b.config();
        const uint64_t viaRegistry = registry.validate(config);
        const auto registryLines = taken();
        const uint64_t direct = nv::validateNativeOps(config);
        const auto directLines = taken();
        EXPECT_EQ(viaRegistry, direct);
        // The registry's own lines stand around the entry's.
        EXPECT_TRUE(containsRun(registryLines, directLines));
        // An empty list would make front() below undefined, so this one stops the test.
        ASSERT_FALSE(directLines.empty());
        EXPECT_EQ(directLines.front(), std::string(" <V> Validating Native Op op0:vosk.corvex:") + c.type + "\n");

        // The text ends before the rest of the line, which the test leaves open, so it is compared
        // as a prefix. rfind with position 0 matches at the start of a line or not at all.
        const std::string coreFailed =
            std::string(" <E> validateNativeOps master op validator op0:vosk.corvex:") + c.type + " failed ";
        const bool coreRefused = std::any_of(directLines.begin(), directLines.end(),
                                             [&](const std::string &l) { return l.rfind(coreFailed, 0) == 0; });
        // A core refusal ends validation before the backend stage, so there is no map answer to
        // compare with. The code still has to be nonzero, and the pass is not counted.
        if (coreRefused) {
            EXPECT_NE(direct, 0u);
            continue;
        }
        // Past the core stage: the map's answer and its lines, after every core line.
        ++backendStages;
        // The same configuration goes straight to the map, skipping the core stage. Since the core
        // stage passed, the direct entry has to return this very code.
        const uint64_t map =
            nv::validateOpConfigWithValidatorMap(&nv::NativeOpValidatorRegistry::instance().validatorMap, &config);
        const auto mapLines = taken();
        EXPECT_EQ(direct, map);
        EXPECT_TRUE(containsRun(directLines, mapLines));
        const auto mapStart = std::find(directLines.begin(), directLines.end(), " <V> Validating Op Config op0.\n");
        // If the marker were missing, the range below would be empty and its count of 0 would pass
        // without having looked at anything.
        ASSERT_NE(mapStart, directLines.end());
        EXPECT_EQ(support::coreLines({mapStart, directLines.end()}), 0u) << "the core lines come first";
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address. Shape gets this far when its core stage passes, and then finds no
        // entry in the map.
        if (std::string(c.type) == "Shape") {
            EXPECT_EQ(direct, 3110u);
            EXPECT_TRUE(support::has(directLines, " <E> OpValidator not found op0.\n"));
        }
        // Checks both directions: the success line has to be there for a code of 0 and absent for
        // any other.
        EXPECT_EQ(support::has(directLines, " <V> validateNativeOps supplement op validator success.\n"), direct == 0);
    }
    // How many reach the backend stage depends on the core validators this build has; none is required here.
    RecordProperty("backend_stages", static_cast<int>(backendStages));

    // The backend was created with the log handle, so it is freed first.
    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}
