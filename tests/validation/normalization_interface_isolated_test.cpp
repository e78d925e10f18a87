// The normalization, recurrent, softmax and pooling validators through the interface table: the registry's
// validation of a client's configuration gives what the direct entry gives, core lines first; the types
// without a backend validator are refused after their core stage; a LogSoftmax node added to a graph made
// through the table reaches its translator. This suite runs in a process of its own.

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
#include "support/native_op_configs.h"
#include "support/op_config_builder.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;

namespace {

using support::coreLines;
using support::has;
using Build = std::function<void(OpConfigBuilder &)>;
using Dims = std::vector<uint32_t>;

std::vector<std::string> taken() {
    return support::InterfaceLog::taken();
}

constexpr auto U8 = NYRA_DATATYPE_UFIXED_POINT_8, S8 = NYRA_DATATYPE_SFIXED_POINT_8, F16 = NYRA_DATATYPE_FLOAT_16,
               F32 = NYRA_DATATYPE_FLOAT_32, S16 = NYRA_DATATYPE_SFIXED_POINT_16, S32 = NYRA_DATATYPE_SFIXED_POINT_32;

Build unary(Nyra_DataType_t t, Dims dims, Build params) {
    return [=](OpConfigBuilder &b) {
        b.input(t, dims);
        params(b);
        b.output(t, dims);
    };
}
Build pool(const char *type, Nyra_DataType_t t) {
    const bool threeD = std::string(type) == "PoolAvg3d";
    return [=](OpConfigBuilder &b) {
        b.input(t, threeD ? Dims{1, 4, 4, 4, 2} : Dims{1, 4, 4, 2});
        b.tensorU32("filter_size", threeD ? Dims{2, 2, 2} : Dims{2, 2});
        b.tensorU32("stride", threeD ? Dims{2, 2, 2} : Dims{2, 2});
        b.tensorU32("pad_amount", threeD ? Dims{0, 0, 0, 0, 0, 0} : Dims{0, 0, 0, 0}, threeD ? Dims{3, 2} : Dims{2, 2});
        b.output(t, threeD ? Dims{1, 2, 2, 2, 2} : Dims{1, 2, 2, 2});
    };
}
Build lstm(Nyra_DataType_t data) {
    return [=](OpConfigBuilder &b) {
        b.input(data, {2, 8});
        for (int i = 1; i <= 3; ++i)
            b.input(data == U8 ? U8 : data, {16, 8});
        for (int i = 4; i <= 6; ++i)
            b.input(data == U8 ? U8 : data, {16, 4});
        for (int i = 7; i <= 9; ++i)
            b.input(data == U8 ? S32 : data, {16});
        b.output(data, {2, 4});
        b.output(data == U8 ? S16 : data, {2, 16});
        b.output(data, {2, 4});
    };
}
Build gru(Nyra_DataType_t t) {
    return [=](OpConfigBuilder &b) {
        b.input(t, {5, 2, 8});
        for (int k = 0; k < 3; ++k)
            b.input(t, {6, 8});
        for (int k = 0; k < 3; ++k)
            b.input(t, {6, 6});
        b.output(t, {5, 2, 6});
        b.output(t, {1, 2, 6});
    };
}

struct Config {
    const char *type;
    Build build;
    uint64_t status;
};

} // namespace

TEST(NormalizationThroughTheInterface, RegistryValidationMatchesTheDirectEntry) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    // The backend's own call sets the core logger up with the client's callback and level.
    OpConfigBuilder setUp("Softmax");
    unary(S8, {1, 4}, [](OpConfigBuilder &) {})(setUp);
    EXPECT_EQ(t.backendValidateOpConfig(backend, setUp.config()), 0u);
    taken();
    nv::nativeOpValidatorSocModel().store(0);

    const auto axes3 = [](OpConfigBuilder &b) { b.tensorU32("axes", {3}); };
    const Config configs[] = {
        // Accepted (rows that need neither FP16 nor an architecture under the model 0).
        {"GroupNorm",
         unary(U8, {1, 2, 2, 4},
               [](OpConfigBuilder &b) {
                   b.scalarF32("epsilon", 1e-5f);
                   b.scalarU32("group", 2);
               }),
         0},
        {"InstanceNorm",
         [](OpConfigBuilder &b) {
             b.input(U8, {1, 2, 2, 4});
             b.input(U8, {4});
             b.output(U8, {1, 2, 2, 4});
         },
         0},
        {"L2Norm", unary(U8, {1, 2, 2, 4}, [](OpConfigBuilder &b) { b.scalarU32("axis", 3); }), 0},
        {"LayerNorm", unary(U8, {1, 2, 2, 4}, axes3), 0},
        {"Lrn", unary(U8, {1, 2, 2, 4}, [](OpConfigBuilder &b) { b.scalarI32("radius", 2); }), 0},
        {"RmsNorm", unary(U8, {1, 2, 2, 4}, axes3), 0},
        {"Lstm", lstm(U8), 0},
        {"Softmax", unary(S8, {1, 2, 2, 4}, [](OpConfigBuilder &b) { b.scalarU32("axis", 3); }), 0},
        {"LogSoftmax", unary(U8, {1, 2, 2, 4}, [](OpConfigBuilder &b) { b.scalarU32("axis", 3); }), 0},
        {"PoolAvg2d", pool("PoolAvg2d", U8), 0},
        {"PoolAvg3d", pool("PoolAvg3d", U8), 0},
        {"PoolMax2d", pool("PoolMax2d", S16), 0},
        // Refused by the backend after an accepting core stage.
        {"GroupNorm",
         unary(F16, {1, 2, 2, 4},
               [](OpConfigBuilder &b) {
                   b.scalarF32("epsilon", 1e-5f);
                   b.scalarU32("group", 2);
               }),
         3110},
        {"InstanceNorm",
         [](OpConfigBuilder &b) {
             b.input(U8, {1, 2, 2, 4});
             b.input(U8, {4});
             b.scalarU32("mode", 1);
             b.output(U8, {1, 2, 2, 4});
         },
         3110},
        {"L2Norm", unary(S8, {1, 1, 1, 2, 4}, [](OpConfigBuilder &b) { b.scalarU32("axis", 3); }), 3110},
        {"LayerNorm", unary(U8, {1, 2, 2, 4}, [](OpConfigBuilder &b) { b.tensorU32("axes", {1}); }), 3110},
        {"Lrn", unary(F32, {1, 2, 2, 4}, [](OpConfigBuilder &b) { b.scalarI32("radius", 2); }), 3110},
        {"RmsNorm", unary(U8, {1, 2, 2, 4}, [](OpConfigBuilder &b) { b.tensorU32("axes", {2}); }), 3110},
        {"Lstm",
         [](OpConfigBuilder &b) {
             lstm(U8)(b);
             b.scalarU32("direction", 1);
         },
         3110},
        {"Gru", gru(F32), 3110},
        {"Softmax", unary(F32, {1, 2, 2, 4}, [](OpConfigBuilder &) {}), 3110},
        {"LogSoftmax", unary(U8, {1, 2, 2, 4}, [](OpConfigBuilder &b) { b.scalarU32("axis", 2); }), 3110},
        {"PoolAvg2d", pool("PoolAvg2d", S16), 3110},
        {"PoolAvg3d", pool("PoolAvg3d", F16), 3110},
        {"PoolMax2d", pool("PoolMax2d", F32), 3110},
    };
    for (const Config &c : configs) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.status));
        OpConfigBuilder b(c.type);
        c.build(b);
        EXPECT_EQ(registry.validate(b.config()), c.status);
        auto viaRegistry = taken();
        // The registry's own look-up line comes first and, on a refusal, its verdict line last; between them
        // stand the entry's lines.
        ASSERT_FALSE(viaRegistry.empty());
        EXPECT_EQ(viaRegistry.front().rfind(" <V> key found in multimap: vosk.corvex", 0), 0u);
        viaRegistry.erase(viaRegistry.begin());
        if (c.status != 0) {
            ASSERT_FALSE(viaRegistry.empty());
            EXPECT_EQ(viaRegistry.back(), " <V> registered validator failed => 3110\n");
            viaRegistry.pop_back();
        }
        EXPECT_EQ(nv::validateNativeOps(b.config()), c.status);
        const auto direct = taken();
        EXPECT_EQ(viaRegistry, direct);
        // The core stage ran and passed before the backend's frame began.
        EXPECT_GT(coreLines(direct), 0u);
        const auto frameStart = std::find(direct.begin(), direct.end(), " <V> check for mandatory input\n");
        ASSERT_NE(frameStart, direct.end());
        EXPECT_EQ(coreLines(std::vector<std::string>(frameStart, direct.end())), 0u);
    }

    // Types with a core validator and no backend one.
    const Config unvalidated[] = {
        {"Moments", support::validOpConfigs().at("Moments"), 3110},
        {"RoiPooling", support::validOpConfigs().at("RoiPooling"), 3110},
        {"If", support::validOpConfigs().at("If"), 3110},
    };
    for (const Config &c : unvalidated) {
        SCOPED_TRACE(c.type);
        OpConfigBuilder b(c.type);
        c.build(b);
        EXPECT_EQ(registry.validate(b.config()), c.status);
        const auto lines = taken();
        EXPECT_TRUE(has(lines, " <E> OpValidator not found op0.\n"));
        EXPECT_FALSE(has(lines, "Op specific validation failed.\n"));
    }

    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}

TEST(NormalizationThroughTheInterface, ALogSoftmaxNodeReachesItsTranslator) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t.contextCreate(backend, nullptr, nullptr, &context), 0u);
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t.graphCreate(context, "logsoftmax", nullptr, &graph), 0u);

    std::vector<uint32_t> inDims{1, 2, 4}, outDims{1, 2, 4};
    std::vector<float> none;
    Nyra_Tensor_t in = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, none);
    in.v1.name = "x";
    in.v1.clientBuf = {};
    Nyra_Tensor_t out = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, none);
    out.v1.name = "y";
    out.v1.clientBuf = {};
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &in), 0u);
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &out), 0u);

    Nyra_Param_t axis{};
    axis.paramType = NYRA_PARAMTYPE_SCALAR;
    axis.name = "axis";
    axis.scalarParam.dataType = NYRA_DATATYPE_UINT_32;
    axis.scalarParam.uint32Value = 2;
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1.name = "lsm";
    op.v1.packageName = "vosk.corvex";
    op.v1.typeName = "LogSoftmax";
    op.v1.numOfInputs = 1;
    op.v1.inputTensors = &in;
    op.v1.numOfOutputs = 1;
    op.v1.outputTensors = &out;
    op.v1.numOfParams = 1;
    op.v1.params = &axis;
    taken();
    // The engine of this build refuses the axis constant.
    EXPECT_EQ(t.graphAddNode(graph, op), uint64_t{NYRA_COMMON_ERROR_GENERAL});
    auto lines = taken();
    EXPECT_TRUE(has(lines, " <V> AppendInputParams_LogSoftmax begin\n"));
    EXPECT_TRUE(has(lines, " <V> Op LogSoftmax adding mandatory param axis\n"));

    // Without "axis" the translation refuses before the engine is asked.
    op.v1.numOfParams = 0;
    op.v1.params = nullptr;
    EXPECT_EQ(t.graphAddNode(graph, op), uint64_t{NYRA_GRAPH_ERROR_INVALID_ARGUMENT});
    lines = taken();
    EXPECT_TRUE(has(lines, " <V> Op lsm:LogSoftmax has 0 params: axis not found\n"));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.find("execute mode") != std::string::npos; }));

    // No node was recorded.
    EXPECT_EQ(t.graphFinalize(graph, nullptr, nullptr), uint64_t{NYRA_GRAPH_ERROR_FINALIZE_FAILED});
    EXPECT_TRUE(has(taken(), " <E> Graph has zero node. Unable to finalize\n"));
    EXPECT_EQ(t.contextFree(context, nullptr), 0u);
    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}
