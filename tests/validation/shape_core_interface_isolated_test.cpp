// The shape, layout and reduction types through the interface table on the process-wide provider: the
// registry's road gives the direct entry's statuses and lines with the core lines first, Shape (which has no
// backend validator) passes its core stage and is refused by the map, and graph nodes of Transpose and
// Reshape meet the engine build's refusals. This suite runs in a process of its own.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/interface_log.h"
#include "support/op_config_builder.h"

namespace nv = nyra::validation;
using support::has;
using support::OpConfigBuilder;

namespace {

std::vector<std::string> taken() {
    return support::InterfaceLog::taken();
}

const auto F32 = NYRA_DATATYPE_FLOAT_32;
const auto U32 = NYRA_DATATYPE_UINT_32;

struct Config {
    const char *type;
    std::function<void(OpConfigBuilder &)> build;
    bool coreAccepts;
};

// One configuration the core stage accepts and one it refuses for each type.
std::vector<Config> configs() {
    const auto io = [](std::vector<uint32_t> in, std::vector<uint32_t> out, std::function<void(OpConfigBuilder &)> p) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, in);
            b.output(F32, out);
            p(b);
        };
    };
    const auto axes = [](std::vector<uint32_t> v) { return [=](OpConfigBuilder &b) { b.tensorU32("axes", v); }; };
    std::vector<Config> list = {
        {"ExpandDims", io({3, 4}, {1, 3, 4, 1}, axes({0, 3})), true},
        {"ExpandDims", io({3, 4}, {3, 1, 1, 4}, axes({1, 1})), false},
        {"Squeeze", io({1, 3, 1, 5}, {3, 5}, [](OpConfigBuilder &) {}), true},
        {"Squeeze", io({1, 3, 1, 5}, {3, 1, 5}, [](OpConfigBuilder &) {}), false},
        {"Tile",
         io({2, 3}, {4, 0},
            [](OpConfigBuilder &b) {
                b.tensorU32("multiples", {2, 0});
            }),
         true},
        {"Tile",
         io({2, 3}, {4, 3},
            [](OpConfigBuilder &b) {
                b.tensorU32("multiples", {2, 0});
            }),
         false},
        {"Transpose",
         io({2, 3, 4}, {3, 2, 4},
            [](OpConfigBuilder &b) {
                b.tensorU32("perm", {1, 0, 2});
            }),
         true},
        {"Transpose",
         io({2, 3, 4}, {3, 3, 2},
            [](OpConfigBuilder &b) {
                b.tensorU32("perm", {1, 1, 0});
            }),
         false},
        {"Reshape", io({2, 3, 4}, {6, 4}, [](OpConfigBuilder &) {}), true},
        {"Reshape", io({2, 3, 4}, {5, 5}, [](OpConfigBuilder &) {}), false},
        {"SpaceToDepth",
         io({1, 4, 6, 3}, {1, 2, 2, 18},
            [](OpConfigBuilder &b) {
                b.tensorU32("block_size", {2, 3});
            }),
         true},
        {"SpaceToDepth", io({1, 4, 6, 3}, {1, 2, 2, 18}, [](OpConfigBuilder &b) { b.tensorU32("block_size", {2}); }),
         false},
    };
    for (const char *type : {"ReduceMax", "ReduceMean", "ReduceMin", "ReduceProd", "ReduceSum", "ReduceSumSquare"}) {
        list.push_back({type, io({2, 3, 4}, {2, 4}, axes({1})), true});
        list.push_back({type, io({2, 3, 4}, {2, 4}, axes({3})), false});
    }
    list.push_back({"Shape",
                    [](OpConfigBuilder &b) {
                        b.input(F32, {2, 3, 4, 5});
                        b.output(U32, {4});
                    },
                    true});
    list.push_back({"Shape",
                    [](OpConfigBuilder &b) {
                        b.input(F32, {2, 3, 4, 5});
                        b.output(U32, {3});
                    },
                    false});
    return list;
}

// Core lines carry no level prefix; the entry's own begin with " <".
bool coreLinesFirst(const std::vector<std::string> &lines) {
    bool backend = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const bool core = lines[i].rfind(" <", 0) != 0;
        if (core && backend) return false;
        backend = backend || !core;
    }
    return true;
}

} // namespace

TEST(ShapeTypesThroughTheInterface, RegistryRoadAndGraphNodes) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    ASSERT_EQ(registry.count("vosk.corvex"), 1u);
    // The backend's own call runs the log set-up that gives the core validation its logger.
    {
        OpConfigBuilder any("Shape");
        EXPECT_EQ(t.backendValidateOpConfig(backend, any.config()), 0u);
        ASSERT_TRUE(nv::NativeOpValidatorRegistry::instance().logCreated);
    }
    nv::nativeOpValidatorSocModel().store(0);
    taken();

    for (const Config &c : configs()) {
        SCOPED_TRACE(std::string(c.type) + (c.coreAccepts ? " accepted" : " refused"));
        OpConfigBuilder b(c.type);
        c.build(b);
        const uint64_t viaRegistry = registry.validate(b.config());
        // The registry's own lookup and failure lines around the entry's.
        auto registryLines = taken();
        std::erase_if(registryLines, [](const std::string &l) {
            return l.rfind(" <V> key found in multimap: ", 0) == 0 ||
                   l.rfind(" <V> registered validator failed", 0) == 0;
        });
        const uint64_t direct = nv::validateNativeOps(b.config());
        const auto directLines = taken();
        EXPECT_EQ(viaRegistry, direct);
        EXPECT_EQ(registryLines, directLines);
        EXPECT_TRUE(coreLinesFirst(directLines));
        ASSERT_FALSE(directLines.empty());
        EXPECT_EQ(directLines.front(), std::string(" <V> Validating Native Op op0:vosk.corvex:") + c.type + "\n");
        const std::string coreFailed =
            std::string(" <E> validateNativeOps master op validator op0:vosk.corvex:") + c.type + " failed 3110\n";
        EXPECT_EQ(has(directLines, coreFailed), !c.coreAccepts);
        if (!c.coreAccepts) {
            EXPECT_EQ(direct, 3110u);
            EXPECT_TRUE(has(directLines, "Op specific validation failed.\n"));
        }
        EXPECT_GT(support::coreLines(directLines), 0u);
    }

    // Shape has a core validator only: accepted there, then refused by the backend's map.
    {
        OpConfigBuilder b("Shape");
        b.input(F32, {2, 3, 4, 5});
        b.output(U32, {4});
        EXPECT_EQ(registry.validate(b.config()), 3110u);
        const auto lines = taken();
        EXPECT_TRUE(has(lines, " <E> OpValidator not found op0.\n"));
        EXPECT_FALSE(has(lines, "Op specific validation failed.\n"));
    }

    // Graph nodes: the engine build refuses constants and nodes alike.
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t.contextCreate(backend, nullptr, nullptr, &context), 0u);
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t.graphCreate(context, "shapes", nullptr, &graph), 0u);
    OpConfigBuilder tensors("Transpose", "transpose");
    Nyra_Tensor_t in = tensors.tensor(F32, {2, 3, 4}, 1);
    in.v1.type = NYRA_TENSOR_TYPE_APP_WRITE;
    in.v1.name = "in";
    Nyra_Tensor_t out = tensors.tensor(F32, {3, 2, 4}, 2);
    out.v1.type = NYRA_TENSOR_TYPE_APP_READ;
    out.v1.name = "out";
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &in), 0u);
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &out), 0u);

    Nyra_Param_t perm{};
    perm.paramType = NYRA_PARAMTYPE_SCALAR;
    perm.name = "perm";
    perm.scalarParam.dataType = NYRA_DATATYPE_UINT_32;
    perm.scalarParam.uint32Value = 1;
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1.name = "transpose";
    op.v1.packageName = "vosk.corvex";
    op.v1.typeName = "Transpose";
    op.v1.numOfInputs = 1;
    op.v1.inputTensors = &in;
    op.v1.numOfOutputs = 1;
    op.v1.outputTensors = &out;
    op.v1.numOfParams = 1;
    op.v1.params = &perm;
    taken();
    EXPECT_EQ(t.graphAddNode(graph, op), 1100u);
    auto lines = taken();
    EXPECT_TRUE(has(lines, " <V> AppendInputParams_Transpose begin\n"));
    EXPECT_TRUE(has(lines, " <V> Op Transpose adding mandatory param perm\n"));
    EXPECT_FALSE(has(lines, " <V> Op Transpose shim added for param perm\n"));
    EXPECT_TRUE(has(lines, " <E> Failed to set the params for the op: Transpose\n"));

    Nyra_OpConfig_t reshape = op;
    reshape.v1.name = "reshape";
    reshape.v1.typeName = "Reshape";
    reshape.v1.numOfParams = 0;
    reshape.v1.params = nullptr;
    EXPECT_EQ(t.graphAddNode(graph, reshape), 6007u);
    lines = taken();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        return l.find("Oops, append_node() is called in execute mode.\n") != std::string::npos;
    }));
    EXPECT_TRUE(has(lines, " <E> Failed to append node vosk.corvex::NYRA_Reshape\n"));

    // Neither node was recorded.
    EXPECT_EQ(t.graphFinalize(graph, nullptr, nullptr), NYRA_GRAPH_ERROR_FINALIZE_FAILED);
    EXPECT_TRUE(has(taken(), " <E> Graph has zero node. Unable to finalize\n"));
    EXPECT_EQ(t.contextFree(context, nullptr), 0u);
    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}
