// Op packages and graph building through the interface table. The package module
// (tests/fakelibs/modules/pkg_api_twice.cpp) binds to the engine and backend of the test build, so the table
// is taken from it too: registration, the supported-operations list, a context binary that runs the package's
// operator, the CPU target, the unload at the last backend's free; then a graph built through the table, whose
// nodes this engine build refuses.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "fakelibs/modules/pkg_api_knobs.h"
#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "support/api_tensor.h"
#include "support/quant_add_graph.h"

namespace {

std::string modulePath() {
    const char *dir = std::getenv("NYRA_TEST_FAKELIB_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/libpkg_api_twice.so";
}

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void clientLog(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(g_linesMutex);
    g_lines.emplace_back(text);
}

bool logged(const std::string &line) {
    std::lock_guard lock(g_linesMutex);
    return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end();
}

bool loggedPart(const std::string &part) {
    std::lock_guard lock(g_linesMutex);
    return std::any_of(g_lines.begin(), g_lines.end(),
                       [&](const std::string &l) { return l.find(part) != std::string::npos; });
}

void clearLines() {
    std::lock_guard lock(g_linesMutex);
    g_lines.clear();
}

class ApiPackages : public ::testing::Test {
protected:
    void SetUp() override {
        const NyraInterface_t **list = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(NyraInterface_getProviders(&list, &n), NYRA_SUCCESS);
        ASSERT_EQ(n, 1u);
        t_ = &list[0]->table;
        module_ = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        auto reset = reinterpret_cast<TestPackageResetFn>(dlsym(module_, "tpkg_reset"));
        knobs_ = static_cast<TestPackageKnobs *>(dlsym(module_, "tpkg_knobs"));
        ASSERT_NE(reset, nullptr);
        ASSERT_NE(knobs_, nullptr);
        reset();
        clearLines();
        ASSERT_EQ(t_->logCreate(&clientLog, NYRA_LOG_LEVEL_DEBUG, &log_), NYRA_SUCCESS);
    }
    void TearDown() override {
        if (t_ != nullptr && log_ != nullptr) {
            EXPECT_EQ(t_->logFree(log_), NYRA_SUCCESS);
        }
        if (module_ != nullptr) dlclose(module_);
    }

    std::vector<std::array<std::string, 3>> supported(Nyra_BackendHandle_t backend) {
        uint32_t n = 0;
        const NyraBackend_OperationName_t *ops = nullptr;
        EXPECT_EQ(t_->backendGetSupportedOperations(backend, &n, &ops), NYRA_SUCCESS);
        std::vector<std::array<std::string, 3>> out;
        for (uint32_t i = 0; i < n; ++i)
            out.push_back({ops[i].name, ops[i].packageName, ops[i].typeName});
        return out;
    }

    const NyraInterface_Table_t *t_ = nullptr;
    void *module_ = nullptr;
    TestPackageKnobs *knobs_ = nullptr;
    Nyra_LogHandle_t log_ = nullptr;
};

TEST_F(ApiPackages, ARegisteredPackageIsListedAndItsOperatorRuns) {
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t_->backendCreate(log_, nullptr, &backend), NYRA_SUCCESS);
    const std::string path = modulePath();
    ASSERT_EQ(t_->backendRegisterOpPackage(backend, path.c_str(), "tpkgInterfaceProvider", "LUMO"), NYRA_SUCCESS);
    // The package's validator is filed under its name.
    EXPECT_TRUE(logged(" <V> OpValidatorRegistry::registerOpValidator tpkg\n\n"));
    EXPECT_EQ(knobs_->initCalls, 1);

    auto ops = supported(backend);
    ASSERT_EQ(ops.size(), 120u);
    // Records in the router's order of its three texts: package, operation, backend; the package's name sorts
    // before the default package's.
    EXPECT_EQ(ops.front(), (std::array<std::string, 3>{"tpkg", "AddTwice", "LUMO"}));
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const auto &r) { return r[0] == "vosk.corvex"; }), 119);

    // A prepared model whose graph runs the package's operator: out = a + 2 b with b the stored constant.
    const std::vector<uint32_t> dims{1, 2, 3, 4};
    std::vector<float> constant(24), in(24), out(24, -1.0f);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = 0.25f * static_cast<float>(i) - 3.0f;
        constant[i] = 1.5f - 0.125f * static_cast<float>(i);
    }
    support::SerializedGraph g{"twice", support::binaryOpPickle(dims, "AddTwice@ff*3", constant), dims};
    const std::vector<uint8_t> binary = support::contextBinaryOf({g});
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t_->contextCreateFromBinary(backend, nullptr, nullptr, binary.data(), binary.size(), &context, nullptr),
              NYRA_SUCCESS);
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t_->graphRetrieve(context, "twice", &graph), NYRA_SUCCESS);
    std::vector<uint32_t> inDims = dims, outDims = dims;
    Nyra_Tensor_t input = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, in);
    Nyra_Tensor_t output = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out);
    ASSERT_EQ(t_->graphExecute(graph, &input, 1, &output, 1, nullptr, nullptr), NYRA_SUCCESS);
    // Every value is a multiple of 1/8 well inside float's range: the sums are exact.
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i], in[i] + 2 * constant[i]) << "element " << i;
    ASSERT_EQ(t_->contextFree(context, nullptr), NYRA_SUCCESS);

    // Once more on this backend: the backend has it already. On a second backend: the package answers that it
    // was initialised, which is success without a name, so no second validator is filed.
    clearLines();
    EXPECT_EQ(t_->backendRegisterOpPackage(backend, path.c_str(), "tpkgInterfaceProvider", "LUMO"),
              NYRA_BACKEND_ERROR_OP_PACKAGE_DUPLICATE);
    EXPECT_TRUE(logged(" <E> This op package packagePath " + path +
                       ", interfaceProvider tpkgInterfaceProvider was previously registered\n"));
    Nyra_BackendHandle_t second = nullptr;
    ASSERT_EQ(t_->backendCreate(log_, nullptr, &second), NYRA_SUCCESS);
    clearLines();
    EXPECT_EQ(t_->backendRegisterOpPackage(second, path.c_str(), "tpkgInterfaceProvider", "LUMO"), NYRA_SUCCESS);
    EXPECT_TRUE(logged(" <W> op package " + path + " has already been registered\n"));
    EXPECT_FALSE(loggedPart("registerOpValidator"));
    EXPECT_EQ(supported(second).size(), 120u);
    ASSERT_EQ(t_->backendFree(second), NYRA_SUCCESS);
    // Not the last backend: the package stays.
    EXPECT_EQ(supported(backend).size(), 120u);

    // The CPU target is refused before the package is looked at.
    EXPECT_EQ(t_->backendRegisterOpPackage(backend, path.c_str(), "tpkgInterfaceProvider", "CPU"),
              NYRA_BACKEND_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(logged(" <E> RouterKestrel Op pacakge target CPU is unsupported on this platform\n"));
    EXPECT_EQ(knobs_->initCalls, 3);

    // The last backend's free unloads the package: a new backend lists the default package alone.
    ASSERT_EQ(t_->backendFree(backend), NYRA_SUCCESS);
    ASSERT_EQ(t_->backendCreate(log_, nullptr, &backend), NYRA_SUCCESS);
    EXPECT_EQ(supported(backend).size(), 119u);
    ASSERT_EQ(t_->backendFree(backend), NYRA_SUCCESS);
}

TEST_F(ApiPackages, AFailedRegistrationReportsTheManagersStatus) {
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t_->backendCreate(log_, nullptr, &backend), NYRA_SUCCESS);
    knobs_->version[2] = 1;
    EXPECT_EQ(t_->backendRegisterOpPackage(backend, modulePath().c_str(), "tpkgInterfaceProvider", "LUMO"),
              NYRA_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION);
    EXPECT_TRUE(logged(" <E> RouterKestrel registerOpPackage failed, err = 4008\n"));
    EXPECT_EQ(supported(backend).size(), 119u);
    ASSERT_EQ(t_->backendFree(backend), NYRA_SUCCESS);
}

// A named graph tensor: with data for a static one, without a buffer for the others.
Nyra_Tensor_t graphTensor(uint32_t id, const char *name, Nyra_TensorType_t type, std::vector<uint32_t> &dims,
                          std::vector<float> *data) {
    std::vector<float> none;
    Nyra_Tensor_t t = support::floatTensor(id, type, dims, data != nullptr ? *data : none);
    t.v1.name = name;
    if (data == nullptr) t.v1.clientBuf = {};
    return t;
}

TEST_F(ApiPackages, AGraphBuiltThroughTheTableReachesTheEngineWhichRefusesItsNodes) {
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t_->backendCreate(log_, nullptr, &backend), NYRA_SUCCESS);
    Nyra_ContextHandle_t context = nullptr;
    ASSERT_EQ(t_->contextCreate(backend, nullptr, nullptr, &context), NYRA_SUCCESS);
    Nyra_GraphHandle_t graph = nullptr;
    ASSERT_EQ(t_->graphCreate(context, "built", nullptr, &graph), NYRA_SUCCESS);
    EXPECT_FALSE(loggedPart("SoC model name not found"));

    std::vector<uint32_t> dims{1, 2, 2, 3}, dims2 = dims, dims3 = dims, dims4 = dims;
    Nyra_Tensor_t a = graphTensor(1, "a", NYRA_TENSOR_TYPE_APP_WRITE, dims, nullptr);
    Nyra_Tensor_t b = graphTensor(2, "b", NYRA_TENSOR_TYPE_APP_WRITE, dims2, nullptr);
    Nyra_Tensor_t sum = graphTensor(3, "sum", NYRA_TENSOR_TYPE_APP_READ, dims3, nullptr);
    ASSERT_EQ(t_->tensorCreateGraphTensor(graph, &a), NYRA_SUCCESS);
    ASSERT_EQ(t_->tensorCreateGraphTensor(graph, &b), NYRA_SUCCESS);
    ASSERT_EQ(t_->tensorCreateGraphTensor(graph, &sum), NYRA_SUCCESS);

    // A static tensor is a constant node, which this engine build refuses.
    std::vector<float> weights(12, 0.5f);
    Nyra_Tensor_t stat = graphTensor(4, "weights", NYRA_TENSOR_TYPE_STATIC, dims4, &weights);
    clearLines();
    EXPECT_EQ(t_->tensorCreateGraphTensor(graph, &stat), NYRA_COMMON_ERROR_GENERAL);
    EXPECT_TRUE(loggedPart("Oops, append_const_node() is called in execute mode.\n"));

    Nyra_Tensor_t inputs[] = {a, b};
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1.name = "add";
    op.v1.packageName = "vosk.corvex";
    op.v1.typeName = "ElementWiseAdd";
    op.v1.numOfInputs = 2;
    op.v1.inputTensors = inputs;
    op.v1.numOfOutputs = 1;
    op.v1.outputTensors = &sum;
    clearLines();
    EXPECT_EQ(t_->graphAddNode(graph, op), NYRA_GRAPH_ERROR_UNCONNECTED_NODE);
    // The translation ran, the engine's refusal reached the client's log, and the node failed with its line.
    EXPECT_TRUE(loggedPart("Oops, append_node() is called in execute mode.\n"));
    EXPECT_TRUE(logged(" <V> TypicalOp vosk.corvex::ElementWiseAdd being built with 2 in, 0 params, 1 out\n"));
    EXPECT_TRUE(logged(" <E> Failed to append node vosk.corvex::NYRA_ElementWiseAdd\n"));

    // A node with parameters: they become constants first, and the engine refuses the first of them.
    Nyra_Param_t params[2] = {};
    params[0].paramType = NYRA_PARAMTYPE_SCALAR;
    params[0].name = "axis";
    params[0].scalarParam.dataType = NYRA_DATATYPE_UINT_32;
    params[0].scalarParam.uint32Value = 3;
    params[1].paramType = NYRA_PARAMTYPE_SCALAR;
    params[1].name = "beta";
    params[1].scalarParam.dataType = NYRA_DATATYPE_FLOAT_32;
    params[1].scalarParam.floatValue = 0.5f;
    Nyra_OpConfig_t softmax = op;
    softmax.v1.name = "softmax";
    softmax.v1.typeName = "Softmax";
    softmax.v1.numOfInputs = 1;
    softmax.v1.numOfParams = 2;
    softmax.v1.params = params;
    clearLines();
    EXPECT_EQ(t_->graphAddNode(graph, softmax), NYRA_COMMON_ERROR_GENERAL);
    EXPECT_TRUE(logged(" <V> Op Softmax adding scalar param beta\n"));
    EXPECT_TRUE(loggedPart("Oops, append_const_node() is called in execute mode.\n"));
    EXPECT_TRUE(logged(" <E> Unable to add scalar param beta\n"));
    EXPECT_TRUE(logged(" <E> Failed to set the params for the op: Softmax\n"));

    // No node was recorded, so finalize stops before the router (which would answer 1000).
    clearLines();
    EXPECT_EQ(t_->graphFinalize(graph, nullptr, nullptr), NYRA_GRAPH_ERROR_FINALIZE_FAILED);
    EXPECT_TRUE(logged(" <E> Graph has zero node. Unable to finalize\n"));
    EXPECT_EQ(t_->contextFree(context, nullptr), NYRA_SUCCESS);
    EXPECT_EQ(t_->backendFree(backend), NYRA_SUCCESS);
}

} // namespace
