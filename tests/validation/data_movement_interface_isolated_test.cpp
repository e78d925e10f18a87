// The data-movement, conversion, sparse, gather and scatter operators through the interface table on the
// process-wide provider: the op validation the backend registers for its default op package answers as the
// direct entry does, with the core lines first, and a Gather added to a graph made through the table reaches
// the engine's refusal of its axis constant. This suite runs in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/api_tensor.h"
#include "support/data_movement_cases.h"
#include "support/interface_log.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;
using support::data_movement::Outcome;

namespace {

using support::has;

std::vector<std::string> taken() {
    return support::InterfaceLog::taken();
}

// No core line (they carry no " <" prefix) after the backend's own lines have begun.
bool coreLinesFirst(const std::vector<std::string> &lines) {
    bool backendSeen = false;
    for (const auto &l : lines) {
        const bool backend = l.rfind(" <", 0) == 0;
        // The entry's first line names the node before the core stage runs.
        if (backend && l.rfind(" <V> Validating Native Op ", 0) == 0) continue;
        if (backend) backendSeen = true;
        if (!backend && backendSeen) return false;
    }
    return true;
}

} // namespace

TEST(DataMovementThroughTheInterface, RegistryAnswersAsTheEntry) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    ASSERT_EQ(registry.count("vosk.corvex"), 1u);
    // The backend's validate call creates the core logger with the handle's callback and level.
    OpConfigBuilder any("Cast");
    any.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
    any.output(NYRA_DATATYPE_INT_32, {2});
    EXPECT_EQ(t.backendValidateOpConfig(backend, any.config()), 0u);
    ASSERT_TRUE(nv::NativeOpValidatorRegistry::instance().logCreated);
    taken();

    nv::nativeOpValidatorSocModel().store(nv::kSocModelFp16Exempt);
    for (const auto &c : support::data_movement::nativeCases()) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.what);
        OpConfigBuilder b(c.type);
        c.build(b);
        const uint64_t expected = c.outcome == Outcome::kAccepted ? 0u : 3110u;
        EXPECT_EQ(registry.validate(b.config()), expected);
        const auto viaRegistry = taken();
        EXPECT_EQ(nv::validateNativeOps(b.config()), expected);
        const auto direct = taken();
        // The registry's own lookup and result lines stand around the entry's, which it passes on whole.
        EXPECT_NE(std::search(viaRegistry.begin(), viaRegistry.end(), direct.begin(), direct.end()), viaRegistry.end());
        ASSERT_FALSE(direct.empty());
        EXPECT_EQ(direct.back(), support::data_movement::finalLine(c));
        EXPECT_GT(support::coreLines(direct), 0u);
        EXPECT_TRUE(coreLinesFirst(direct));
        if (c.outcome == Outcome::kNoBackendValidator) {
            EXPECT_TRUE(has(direct, " <E> OpValidator not found op0.\n"));
        }
    }
    nv::nativeOpValidatorSocModel().store(0);
    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}

TEST(DataMovementThroughTheInterface, AGatherNodeReachesTheEngineRefusalOfItsAxis) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t.contextCreate(backend, nullptr, nullptr, &context), 0u);
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t.graphCreate(context, "gather", nullptr, &graph), 0u);

    std::vector<uint32_t> dataDims{4, 5, 6}, indexDims{2, 3}, outDims{4, 2, 3, 6};
    std::vector<float> none;
    Nyra_Tensor_t data = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, dataDims, none);
    Nyra_Tensor_t indices = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_WRITE, indexDims, none);
    Nyra_Tensor_t out = support::floatTensor(3, NYRA_TENSOR_TYPE_APP_READ, outDims, none);
    data.v1.name = "data";
    indices.v1.name = "indices";
    indices.v1.dataType = NYRA_DATATYPE_INT_32;
    out.v1.name = "out";
    for (Nyra_Tensor_t *g : {&data, &indices, &out}) {
        g->v1.clientBuf = {};
        ASSERT_EQ(t.tensorCreateGraphTensor(graph, g), 0u);
    }
    Nyra_Tensor_t inputs[] = {data, indices};
    Nyra_Param_t axis{};
    axis.paramType = NYRA_PARAMTYPE_SCALAR;
    axis.name = "axis";
    axis.scalarParam.dataType = NYRA_DATATYPE_INT_32;
    axis.scalarParam.int32Value = 1;
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1.name = "gather";
    op.v1.packageName = "vosk.corvex";
    op.v1.typeName = "Gather";
    op.v1.numOfParams = 1;
    op.v1.params = &axis;
    op.v1.numOfInputs = 2;
    op.v1.inputTensors = inputs;
    op.v1.numOfOutputs = 1;
    op.v1.outputTensors = &out;
    taken();
    EXPECT_EQ(t.graphAddNode(graph, op), uint64_t{NYRA_COMMON_ERROR_GENERAL});
    const auto lines = taken();
    EXPECT_TRUE(has(lines, " <V> AppendInputParams_Gather begin\n"));
    EXPECT_TRUE(has(lines, " <V> Op Gather adding mandatory param axis\n"));
    EXPECT_TRUE(has(lines, " <E> Unable to add scalar param axis\n"));
    // No node was recorded: finalize stops before the engine.
    EXPECT_EQ(t.graphFinalize(graph, nullptr, nullptr), uint64_t{NYRA_GRAPH_ERROR_FINALIZE_FAILED});
    EXPECT_TRUE(has(taken(), " <E> Graph has zero node. Unable to finalize\n"));
    EXPECT_EQ(t.contextFree(context, nullptr), 0u);
    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}
