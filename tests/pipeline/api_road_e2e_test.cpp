// The API's main road as a client walks it: the library loaded with dlopen, every call through the provider's
// interface table. A context binary of two quantized-add graphs of one priority becomes a context; both graphs
// are retrieved by name, one runs on the caller's tensors (once per batch, and for three batches at once) and
// agrees with the float model of its arithmetic; freeing the context takes every handle with it, and the
// handles are given out again afterwards.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "nyra/NyraInterface.h"
#include "support/api_tensor.h"
#include "support/context_blob_writer.h"
#include "support/quant_add_graph.h"

namespace {

const NyraInterface_Table_t *loadTable() {
    // Never unmapped: the library keeps process-lifetime singletons.
    void *lib = dlopen(NYRA_LUMO_LIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    if (get == nullptr || get(&list, &n) != NYRA_SUCCESS || n != 1) {
        ADD_FAILURE() << "no provider";
        return nullptr;
    }
    return &list[0]->table;
}

class ApiRoad : public ::testing::Test {
protected:
    void SetUp() override {
        t_ = loadTable();
        ASSERT_NE(t_, nullptr);
        ASSERT_EQ(t_->backendCreate(nullptr, nullptr, &backend_), NYRA_SUCCESS);
        ASSERT_EQ(t_->deviceCreate(nullptr, nullptr, &device_), NYRA_SUCCESS);
        second_.dims = {1, 3, 5, 33};
        second_.output = {1.0f / 8, 100};
        second_.addendForm = support::ConstForm::Depth; // one graph per form of the constant
        binary_ = support::quantAddContextBinary({{"alpha", first_}, {"beta", second_}});
    }
    void TearDown() override {
        if (t_ == nullptr) return;
        EXPECT_EQ(t_->deviceFree(device_), NYRA_SUCCESS);
        EXPECT_EQ(t_->backendFree(backend_), NYRA_SUCCESS);
    }

    Nyra_ErrorHandle_t createContext(Nyra_ContextHandle_t *context) {
        return t_->contextCreateFromBinary(backend_, device_, nullptr, binary_.data(), binary_.size(), context,
                                           nullptr);
    }

    // Runs `graph` of `spec` on `batches` batches of random input and compares every output with the model.
    void executeAndCompare(Nyra_GraphHandle_t graph, const support::QuantAddSpec &spec, uint32_t batches) {
        SCOPED_TRACE("batches " + std::to_string(batches));
        const uint64_t perBatch = support::elementCount(spec.dims);
        std::vector<float> in(perBatch * batches), out(perBatch * batches, -99.0f);
        std::mt19937 rng(batches * 7919u);
        std::uniform_real_distribution<float> dist(-3.5f, 3.5f);
        for (float &x : in)
            x = dist(rng);
        std::vector<uint32_t> inDims = spec.dims, outDims = spec.dims;
        inDims[0] *= batches;
        outDims[0] *= batches;
        Nyra_Tensor_t input = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, in);
        Nyra_Tensor_t output = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out);
        ASSERT_EQ(t_->graphExecute(graph, &input, 1, &output, 1, nullptr, nullptr), NYRA_SUCCESS);
        const std::vector<float> model = support::quantAddModel(spec, in);
        const std::vector<uint8_t> codes = support::addendCodes(spec);
        for (uint64_t i = 0; i < in.size(); ++i) {
            const float addend = spec.addend.scale *
                                 (static_cast<float>(codes[i % codes.size()]) - static_cast<float>(spec.addend.offset));
            ASSERT_LE(std::fabs(out[i] - (in[i] + addend)), support::quantAddBound(spec))
                << "element " << i << " of input " << in[i];
            ASSERT_LE(std::fabs(out[i] - model[i]), spec.output.scale + 1e-6f) << "element " << i;
        }
    }

    const NyraInterface_Table_t *t_ = nullptr;
    Nyra_BackendHandle_t backend_ = nullptr;
    Nyra_DeviceHandle_t device_ = nullptr;
    support::QuantAddSpec first_, second_;
    std::vector<uint8_t> binary_;
};

} // namespace

TEST_F(ApiRoad, ContextFromBinaryRunsItsGraphsAndFreesEveryHandle) {
    Nyra_ContextHandle_t context = nullptr;
    const Nyra_ErrorHandle_t created = createContext(&context);
    if (created == NYRA_COMMON_ERROR_NOT_SUPPORTED) GTEST_SKIP() << "contexts from binaries are not offered yet";
    ASSERT_EQ(created, NYRA_SUCCESS);
    ASSERT_NE(context, nullptr);

    Nyra_GraphHandle_t alpha = nullptr, beta = nullptr, missing = nullptr;
    const Nyra_ErrorHandle_t retrieved = t_->graphRetrieve(context, "alpha", &alpha);
    if (retrieved == NYRA_COMMON_ERROR_NOT_SUPPORTED) {
        EXPECT_EQ(t_->contextFree(context, nullptr), NYRA_SUCCESS);
        GTEST_SKIP() << "graph retrieval is not offered yet";
    }
    ASSERT_EQ(retrieved, NYRA_SUCCESS);
    ASSERT_EQ(t_->graphRetrieve(context, "beta", &beta), NYRA_SUCCESS);
    EXPECT_NE(alpha, nullptr);
    EXPECT_NE(alpha, beta);
    EXPECT_NE(t_->graphRetrieve(context, "gamma", &missing), NYRA_SUCCESS);

    executeAndCompare(alpha, first_, 1);
    executeAndCompare(beta, second_, 1);
    executeAndCompare(alpha, first_, 3);

    ASSERT_EQ(t_->contextFree(context, nullptr), NYRA_SUCCESS);
    // Every handle went with the context.
    std::vector<float> in(support::elementCount(first_.dims)), out(in.size());
    std::vector<uint32_t> dims = first_.dims, outDims = first_.dims;
    Nyra_Tensor_t input = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, dims, in);
    Nyra_Tensor_t output = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out);
    EXPECT_NE(t_->graphExecute(alpha, &input, 1, &output, 1, nullptr, nullptr), NYRA_SUCCESS);
    EXPECT_NE(t_->graphRetrieve(context, "alpha", &missing), NYRA_SUCCESS);
    EXPECT_NE(t_->contextFree(context, nullptr), NYRA_SUCCESS);

    // The freed handles are the next ones given out, and the new graphs run.
    Nyra_ContextHandle_t again = nullptr;
    ASSERT_EQ(createContext(&again), NYRA_SUCCESS);
    EXPECT_EQ(again, context);
    Nyra_GraphHandle_t alphaAgain = nullptr;
    ASSERT_EQ(t_->graphRetrieve(again, "alpha", &alphaAgain), NYRA_SUCCESS);
    EXPECT_TRUE(alphaAgain == alpha || alphaAgain == beta) << "a recycled graph handle";
    executeAndCompare(alphaAgain, first_, 1);
    EXPECT_EQ(t_->contextFree(again, nullptr), NYRA_SUCCESS);
}

// A tagged graph record whose input names a data type outside the enumeration: the context is made, yet its
// input is of no known type, so no execution hands the caller's buffer to the engine as some other type. The
// same record with the float type runs; a caller's tensor of another type than the record's is refused too.
TEST_F(ApiRoad, TaggedRecordOfAnUnknownDataTypeRunsNothing) {
    struct Case {
        const char *what;
        uint32_t recordType; // of the graph input in the record
        Nyra_DataType_t callerType;
        Nyra_ErrorHandle_t status;
    };
    const Case cases[] = {
        {"float record, float caller", NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_32, NYRA_SUCCESS},
        {"float record, 8-bit caller", NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_UFIXED_POINT_8,
         NYRA_GRAPH_ERROR_INVALID_TENSOR},
        {"unknown record, float caller", 0xf8000232u, NYRA_DATATYPE_FLOAT_32, NYRA_GRAPH_ERROR_INVALID_TENSOR},
        {"unknown record, undefined caller", 0xf8000232u, NYRA_DATATYPE_UNDEFINED, NYRA_GRAPH_ERROR_INVALID_TENSOR},
        {"float record, caller word outside the enumeration", NYRA_DATATYPE_FLOAT_32,
         static_cast<Nyra_DataType_t>(0x7ffffffe), NYRA_GRAPH_ERROR_INVALID_TENSOR},
    };
    const fx::graph::WordStream pickle = support::quantAddPickle(first_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto g =
            support::makeGraph("tagged", support::Bytes(pickle.char_data(), pickle.char_data() + pickle.size_bytes()));
        g->input({.id = 1,
                  .name = "input",
                  .type = NYRA_TENSOR_TYPE_APP_WRITE,
                  .dataType = c.recordType,
                  .dims = first_.dims});
        g->output({.id = 2,
                   .name = "output",
                   .type = NYRA_TENSOR_TYPE_APP_READ,
                   .dataType = NYRA_DATATYPE_FLOAT_32,
                   .dims = first_.dims});
        const support::Bytes binary =
            support::composeContextBinary(support::composeTaggedBlob({{g.get(), 7, 100, 4, {}}}));
        Nyra_ContextHandle_t context = nullptr;
        ASSERT_EQ(
            t_->contextCreateFromBinary(backend_, device_, nullptr, binary.data(), binary.size(), &context, nullptr),
            NYRA_SUCCESS);
        Nyra_GraphHandle_t graph = nullptr;
        ASSERT_EQ(t_->graphRetrieve(context, "tagged", &graph), NYRA_SUCCESS);
        std::vector<float> in(support::elementCount(first_.dims), 1.0f), out(in.size(), -99.0f);
        std::vector<uint32_t> inDims = first_.dims, outDims = first_.dims;
        Nyra_Tensor_t input = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, in);
        input.v1.dataType = c.callerType;
        Nyra_Tensor_t output = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out);
        EXPECT_EQ(t_->graphExecute(graph, &input, 1, &output, 1, nullptr, nullptr), c.status);
        if (c.status == NYRA_SUCCESS) {
            const std::vector<float> model = support::quantAddModel(first_, in);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], model[i], first_.output.scale + 1e-6f) << "element " << i;
        } else {
            EXPECT_EQ(out, std::vector<float>(in.size(), -99.0f)) << "a refused execution wrote outputs";
        }
        EXPECT_EQ(t_->contextFree(context, nullptr), NYRA_SUCCESS);
    }
}
