// The convolutions, matrix products and their relatives through the interface table on the process-wide
// provider: the registry's validation gives what a direct validateNativeOps call gives (core lines first),
// the types without a backend validator pass their core stage and are then not found, the backend's own
// validate call runs no validator, and a graph built through the table gets its Conv2d refused by this
// engine build (at its first parameter constant) or by the translation (a missing stride). This suite runs in
// a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/api_tensor.h"
#include "support/interface_log.h"
#include "support/op_config_builder.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;

namespace {

using Dims = std::vector<uint32_t>;
const auto F32 = NYRA_DATATYPE_FLOAT_32;

// Hands over the lines gathered in the shared log. The tests call it straight after the call they
// examine, and elsewhere drop its result to discard lines they do not want, so an extra call in
// between would take away lines that a later check needs.
std::vector<std::string> taken() {
    return support::InterfaceLog::taken();
}

// An op configuration as a type name and the function that fills it in. build does not set the
// type, so the caller first makes the builder with type and then runs build on it.
struct Config {
    const char *type;
    std::function<void(OpConfigBuilder &)> build;
};

// The order of the calls fixes the operand indices: in becomes in[0] and w in[1], the numbers that
// the core lines quote. Configurations with one or three inputs add theirs by hand.
void operands(OpConfigBuilder &b, Dims in, Dims w, Dims out) {
    b.input(F32, in);
    b.input(F32, w);
    b.output(F32, out);
}

// Configurations the core stage accepts, of the types the backend has no validator for.
const Config kWithoutBackendValidator[] = {
    {"Conv1d",
     [](OpConfigBuilder &b) {
         // Length 10 padded by 1 + 1 is 12, and a filter of 3 at stride 2 gives (12 - 3) / 2 + 1 =
         // 5 after rounding down, the output length here.
         operands(b, {1, 10, 4}, {3, 4, 6}, {1, 5, 6});
         b.scalarU32("stride", 2);
         b.tensorU32("pad_amount", {1, 1});
     }},
    {"Col2Im",
     [](OpConfigBuilder &b) {
         // A 2x2 kernel at stride 2 fits 2 x 2 = 4 times into the 4x4 image, and each patch holds
         // 2 * 2 * 3 = 12 values, hence the input {1, 12, 4}.
         b.input(F32, {1, 12, 4});
         b.output(F32, {1, 4, 4, 3});
         b.tensorU32("kernel_size", {2, 2});
         b.tensorU32("stride", {2, 2});
         b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
     }},
    {"Correlation1D",
     [](OpConfigBuilder &b) {
         // The output depth has to be 2 * displacement + 1, so 9 for a displacement of 4.
         operands(b, {1, 4, 4, 8}, {1, 4, 4, 8}, {1, 4, 4, 9});
         b.scalarU32("displacement", 4);
         b.scalarI32("shift", 0);
     }},
    {"DepthWiseConv1d",
     [](OpConfigBuilder &b) {
         operands(b, {1, 8, 2}, {3, 1, 4}, {1, 6, 4});
         b.scalarU32("stride", 1);
         b.tensorU32("pad_amount", {0, 0});
     }},
    {"TransposeConv1d",
     [](OpConfigBuilder &b) {
         // The output length is 2 * (5 - 1) + 3 - 1 - 1 + 1 = 10: stride times the gaps, plus the
         // filter, less the padding on both sides, plus the output padding.
         operands(b, {1, 5, 4}, {3, 4, 6}, {1, 10, 6});
         b.scalarU32("stride", 2);
         b.tensorU32("pad_amount", {1, 1});
         b.scalarU32("output_padding", 1);
     }},
};

// One configuration per type that its core stage refuses, with the core line that refuses it.
struct Refused {
    Config config;
    // Holds the whole line, because indexOf compares for equality. The MatMul and TransposeConv3d
    // entries end without a newline, and adding one would make their checks fail.
    const char *coreLine;
};
const Refused kCoreRefused[] = {
    {{"Conv1d",
      [](OpConfigBuilder &b) {
          operands(b, {1, 10, 4}, {3, 4, 6}, {1, 5, 6});
          // The operands are those of the accepted Conv1d, so the zero stride is the one
          // difference between the accepted and the refused configuration.
          b.scalarU32("stride", 0);
          b.tensorU32("pad_amount", {1, 1});
      }},
     "Param[0] has incorrect Value 0.\n"},
    {{"Conv2d",
      [](OpConfigBuilder &b) {
          // A 5x5 filter on a 3x3 input without padding: 5 is greater than 3 on the first spatial
          // axis, which is index 1.
          operands(b, {1, 3, 3, 3}, {5, 5, 3, 8}, {1, 1, 1, 8});
          b.tensorU32("stride", {1, 1});
          b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
      }},
     "Invalid filter length at output index 1, filter is larger than padded output.\n"},
    {{"Conv3d",
      [](OpConfigBuilder &b) {
          // The shapes agree (4 - 3 + 1 = 2 on each spatial axis), so the refusal comes from the
          // parameters: three are given, and the core line counts 2 found.
          operands(b, {1, 4, 4, 4, 2}, {3, 3, 3, 2, 6}, {1, 2, 2, 2, 6});
          b.tensorU32("stride", {1, 1, 1});
          b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {3, 2});
          b.scalarBool("reuse_sparse_indices", true);
      }},
     "Found incorrect number of found Parameters. Found 2 expected 3.\n"},
    {{"Col2Im",
      [](OpConfigBuilder &b) {
          // The last dimension should be the 2 * 2 = 4 kernel positions; 5 breaks that while the
          // 12 values per patch still fit.
          b.input(F32, {1, 12, 5});
          b.output(F32, {1, 4, 4, 3});
          b.tensorU32("kernel_size", {2, 2});
          b.tensorU32("stride", {2, 2});
          b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
      }},
     "Input dimension at index 2 is incorrect. Expected 4 but got 5.\n"},
    {{"Correlation1D",
      [](OpConfigBuilder &b) {
          operands(b, {1, 4, 4, 8}, {1, 4, 4, 8}, {1, 4, 4, 8});
          b.scalarU32("displacement", 4);
          b.scalarI32("shift", 0);
      }},
     "Incorrect output depth. Expected (2 * 4 + 1) but got 8.\n"},
    {{"DepthWiseConv1d",
      [](OpConfigBuilder &b) {
          // A depth of 0 reaches the multiple-of rule. An integer remainder by 0 is undefined in
          // C++, so this entry pins down a reported refusal for that divisor.
          operands(b, {1, 8, 0}, {3, 1, 4}, {1, 6, 4});
          b.scalarU32("stride", 1);
          b.tensorU32("pad_amount", {0, 0});
      }},
     "Channel_out is not a multiple of channel_in. 4 % 0 != 0.\n"},
    {{"DepthWiseConv2d",
      [](OpConfigBuilder &b) {
          operands(b, {1, 5, 5, 4}, {3, 3, 2, 8}, {1, 3, 3, 8});
          b.tensorU32("stride", {1, 1});
          b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
      }},
     "Filter dimensions are not 1 at index 2. Got 2.\n"},
    {{"FullyConnected",
      [](OpConfigBuilder &b) {
          // The 2 * 3 * 7 = 42 activations cannot be cut into rows of 8, the second weight
          // dimension, since 42 leaves a remainder of 2.
          operands(b, {2, 3, 7}, {16, 8}, {6, 16});
      }},
     "In[0] was not reshapable to [batch, n]. Expected total activation dims 42 to be a multiple of n 8.\n"},
    {{"MatMul",
      [](OpConfigBuilder &b) {
          // The matrix part fits (3x4 times 4x6 gives 3x6). Only the batches clash: 2 and 5 differ
          // and neither is 1.
          operands(b, {2, 3, 4}, {5, 4, 6}, {5, 3, 6});
      }},
     "Batch dimension at index 0 cannot be broadcast between in[0] (2) and in[1] (5)."},
    {{"TransposeConv1d",
      [](OpConfigBuilder &b) {
          operands(b, {1, 5, 4}, {3, 4, 6}, {1, 10, 6});
          b.scalarU32("stride", 2);
          b.tensorU32("pad_amount", {1, 1});
          // The accepted TransposeConv1d has an output padding of 1 at the same stride; here it
          // equals the stride of 2 and is refused.
          b.scalarU32("output_padding", 2);
      }},
     "Param[2] has incorrect Value 2.\n"},
    {{"TransposeConv2d",
      [](OpConfigBuilder &b) {
          // Without padding each spatial axis comes to 2 * (4 - 1) + 3 = 9. The width is right and
          // the height is 8, so the line names index 1.
          operands(b, {1, 4, 4, 8}, {3, 3, 8, 16}, {1, 8, 9, 16});
          b.tensorU32("stride", {2, 2});
          b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
      }},
     "Incorrect output dimension at index 1. Expected 9 but got 8.\n"},
    {{"TransposeConv3d",
      [](OpConfigBuilder &b) {
          b.input(F32, {1, 4, 4, 4, 8});
          b.input(F32, {3, 3, 3, 8, 16});
          // A third input of length 2 where 16, the output depth, or 1 is needed. The spatial
          // sizes are right: 2 * (4 - 1) + 3 = 9.
          b.input(F32, {2});
          b.output(F32, {1, 9, 9, 9, 16});
          b.tensorU32("stride", {2, 2, 2});
          b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {3, 2});
      }},
     "in[2] dimension 2 at index 0 is not equal to channel_out 16 or 1"},
};

// The direct call's lines appear, in order and together, among the registry's (which adds its own around them).
bool within(const std::vector<std::string> &viaRegistry, const std::vector<std::string> &direct) {
    // std::search finds an empty sequence at the start of any range, so without this test a direct
    // call that logged nothing would count as a match.
    return !direct.empty() &&
           std::search(viaRegistry.begin(), viaRegistry.end(), direct.begin(), direct.end()) != viaRegistry.end();
}

// Gives all.size() when the line is absent. A check that a comes before b therefore fails if a is
// missing but passes if b is missing, so b needs a presence check of its own.
size_t indexOf(const std::vector<std::string> &all, const std::string &line) {
    return static_cast<size_t>(std::find(all.begin(), all.end(), line) - all.begin());
}

class ConvThroughTheInterface : public ::testing::Test {
protected:
    // The backend is created with the log handle, so the log comes first here and is freed last in
    // TearDown. The closing taken() drops the creation lines, so a test starts with an empty log.
    void SetUp() override {
        ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
        ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
        taken();
    }
    void TearDown() override {
        EXPECT_EQ(t.backendFree(backend), 0u);
        EXPECT_EQ(t.logFree(log), 0u);
        taken();
    }
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    Nyra_BackendHandle_t backend = nullptr;
};

TEST_F(ConvThroughTheInterface, TheRegistryAnswersAsTheDirectCall) {
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    // With a single validator registered for the package, the registry's answer for these ops
    // comes from that one alone.
    ASSERT_EQ(registry.count("vosk.corvex"), 1u);
    // The backend's own call sets the core logger up and validates nothing.
    {
        OpConfigBuilder b("Conv1d");
        kWithoutBackendValidator[0].build(b);
        // The backend's call answers 0 for the same Conv1d configuration that the registry refuses
        // with 3110 further down. The absence of core lines shows that the core stage was not
        // entered.
        EXPECT_EQ(t.backendValidateOpConfig(backend, b.config()), 0u);
        const auto all = taken();
        EXPECT_TRUE(support::has(all, " <V> RouterKestrel validateOpConfig Disabled\n"));
        EXPECT_EQ(support::coreLines(all), 0u);
        ASSERT_TRUE(nv::NativeOpValidatorRegistry::instance().logCreated);
    }
    // This value belongs to the process and not to the fixture. It is stored before the loops so
    // that the registry route and the direct route run under the same model.
    nv::nativeOpValidatorSocModel().store(0);

    // Accepted by the core stage; no backend validator follows.
    for (const Config &c : kWithoutBackendValidator) {
        SCOPED_TRACE(c.type);
        OpConfigBuilder b(c.type);
        c.build(b);
        const std::string master = std::string(" <V> Validating Native Op op0:vosk.corvex:") + c.type + "\n";
        // Passing the core stage still ends in 3110, the status a core refusal gives too. The two
        // outcomes can be told apart by their log lines alone, which the loop below checks.
        EXPECT_EQ(registry.validate(b.config()), 3110u);
        const auto viaRegistry = taken();
        EXPECT_EQ(nv::validateNativeOps(b.config()), 3110u);
        const auto direct = taken();
        for (const auto *lines : {&viaRegistry, &direct}) {
            EXPECT_TRUE(support::has(*lines, master));
            EXPECT_TRUE(support::has(*lines, " <E> OpValidator not found op0.\n"));
            // This line marks a refusal by the core stage, so it must be absent here, just as the
            // "not found" line must be absent in the second loop.
            EXPECT_FALSE(
                support::has(*lines, std::string(" <E> validateNativeOps master op validator op0:vosk.corvex:") +
                                         c.type + " failed 3110\n"));
            EXPECT_GT(support::coreLines(*lines), 0u) << "the core stage's progress lines";
            const std::string coreFirst = std::string("Validating Op Type ") + c.type + " == " + c.type + ".\n";
            // Together with the next check this fixes the order: master line, core stage, then the
            // failed lookup. If coreFirst were missing, its index would be the line count and the
            // next check would fail.
            EXPECT_LT(indexOf(*lines, master), indexOf(*lines, coreFirst));
            EXPECT_LT(indexOf(*lines, coreFirst), indexOf(*lines, " <E> OpValidator not found op0.\n"));
        }
        EXPECT_TRUE(within(viaRegistry, direct));
    }

    // Refused by the core stage, its lines before the registry's.
    for (const Refused &r : kCoreRefused) {
        SCOPED_TRACE(r.config.type);
        OpConfigBuilder b(r.config.type);
        r.config.build(b);
        const std::string failed = std::string(" <E> validateNativeOps master op validator op0:vosk.corvex:") +
                                   r.config.type + " failed 3110\n";
        EXPECT_EQ(registry.validate(b.config()), 3110u);
        const auto viaRegistry = taken();
        EXPECT_EQ(nv::validateNativeOps(b.config()), 3110u);
        const auto direct = taken();
        for (const auto *lines : {&viaRegistry, &direct}) {
            // Presence is asserted before the order is compared, since indexOf alone does not tell
            // a missing line from one past the end.
            ASSERT_TRUE(support::has(*lines, r.coreLine));
            EXPECT_TRUE(support::has(*lines, failed));
            EXPECT_LT(indexOf(*lines, r.coreLine), indexOf(*lines, failed));
            EXPECT_FALSE(support::has(*lines, " <E> OpValidator not found op0.\n"));
        }
        EXPECT_TRUE(within(viaRegistry, direct));
        // The backend's call still validates nothing.
        EXPECT_EQ(t.backendValidateOpConfig(backend, b.config()), 0u);
        EXPECT_TRUE(support::has(taken(), " <V> RouterKestrel validateOpConfig Disabled\n"));
    }
}

// dims is taken by reference and the caller keeps it alive: the test holds its four shape vectors
// as locals that outlast the graph calls.
Nyra_Tensor_t graphTensor(uint32_t id, const char *name, Nyra_TensorType_t type, Dims &dims) {
    std::vector<float> none;
    Nyra_Tensor_t t = support::floatTensor(id, type, dims, none);
    t.v1.name = name;
    // none is destroyed on return, so the client buffer is reset and the record leaves here
    // without anything that refers to that vector.
    t.v1.clientBuf = {};
    return t;
}

// This engine build prepares graphs offline: a Conv2d added through the table is refused at its first
// parameter constant, or by the translation when its stride is missing, and no node is left behind.
TEST_F(ConvThroughTheInterface, AConv2dAddedToAGraphIsRefused) {
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t.contextCreate(backend, nullptr, nullptr, &context), NYRA_SUCCESS);
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t.graphCreate(context, "conv", nullptr, &graph), NYRA_SUCCESS);
    // A 3x3 filter on 5x5 without padding gives 3x3, and the third operand has one value for each
    // of the 8 output channels, so the shapes give no ground for a refusal.
    Dims inDims{1, 5, 5, 3}, wDims{3, 3, 3, 8}, bDims{8}, outDims{1, 3, 3, 8};
    Nyra_Tensor_t inputs[] = {graphTensor(1, "x", NYRA_TENSOR_TYPE_APP_WRITE, inDims),
                              graphTensor(2, "w", NYRA_TENSOR_TYPE_APP_WRITE, wDims),
                              graphTensor(3, "b", NYRA_TENSOR_TYPE_APP_WRITE, bDims)};
    Nyra_Tensor_t output = graphTensor(4, "y", NYRA_TENSOR_TYPE_APP_READ, outDims);
    // The loop passes the address of each record and not a copy, so whatever the call writes into
    // a record is also seen by the op configuration that points at it.
    for (Nyra_Tensor_t *tensor : {&inputs[0], &inputs[1], &inputs[2], &output})
        ASSERT_EQ(t.tensorCreateGraphTensor(graph, tensor), NYRA_SUCCESS);

    // Both parameters are scalars, unlike the tensor stride {1, 1} of the refused Conv2d above.
    // The translation still gets as far as adding the stride.
    Nyra_Param_t params[2] = {};
    params[0].paramType = NYRA_PARAMTYPE_SCALAR;
    params[0].name = "stride";
    params[0].scalarParam.dataType = NYRA_DATATYPE_UINT_32;
    params[0].scalarParam.uint32Value = 1;
    params[1] = params[0];
    params[1].name = "pad_amount";
    params[1].scalarParam.uint32Value = 0;
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1.name = "conv";
    op.v1.packageName = "vosk.corvex";
    op.v1.typeName = "Conv2d";
    op.v1.numOfInputs = 3;
    op.v1.inputTensors = inputs;
    op.v1.numOfOutputs = 1;
    op.v1.outputTensors = &output;
    op.v1.numOfParams = 2;
    op.v1.params = params;
    taken();
    EXPECT_EQ(t.graphAddNode(graph, op), 1100u);
    auto lines = taken();
    EXPECT_TRUE(support::has(lines, " <V> AppendInputParams_Conv2d begin\n"));
    EXPECT_TRUE(support::has(lines, " <V> Op Conv2d adding mandatory param stride\n"));
    // The engine's message is searched for as part of a line, so text around it does not matter,
    // while the other checks name whole lines.
    const auto refusal = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
        return l.find("Oops, append_const_node() is called in execute mode.\n") != std::string::npos;
    });
    ASSERT_NE(refusal, lines.end());
    EXPECT_LT(indexOf(lines, " <V> Op Conv2d adding mandatory param stride\n"),
              static_cast<size_t>(refusal - lines.begin()));
    EXPECT_FALSE(support::has(lines, " <V> Op Conv2d adding mandatory param pad_amount\n")) << "the first constant";

    // Without a stride the translation refuses before the engine is asked.
    op.v1.params = &params[1];
    // The pointer now starts at pad_amount, the second of two entries. The count has to drop to 1
    // with it, or the configuration would reach past the array.
    op.v1.numOfParams = 1;
    // The status differs from the 1100 above, so the two refusals can be told apart by their code
    // as well as by their lines.
    EXPECT_EQ(t.graphAddNode(graph, op), 6000u);
    lines = taken();
    EXPECT_TRUE(support::has(lines, " <V> Op conv:Conv2d has 1 params: stride not found\n"));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.find("Oops, append_") != std::string::npos; }));

    // No node was recorded.
    EXPECT_EQ(t.graphFinalize(graph, nullptr, nullptr), NYRA_GRAPH_ERROR_FINALIZE_FAILED);
    // Both graphAddNode calls failed, and this line shows that neither left a node. The context is
    // then freed before TearDown frees the backend it was created on.
    EXPECT_TRUE(support::has(taken(), " <E> Graph has zero node. Unable to finalize\n"));
    EXPECT_EQ(t.contextFree(context, nullptr), NYRA_SUCCESS);
}

} // namespace
