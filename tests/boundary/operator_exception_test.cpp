// An operator that throws inside its execute fails that execution, never the process: through the engine's
// C interface (on the main list and on a vector worker) the execution answers the exception status with one
// log line naming what was thrown, and through the API's interface table the graph's execution answers an
// error; the engine goes on running graphs afterwards. The operator runs through the shared implementation
// wrapper that every typed operator uses.

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "impl_op.h"
#include "kxn/op_registration.h"
#include "kxn/status.h"
#include "nyra/NyraInterface.h"
#include "support/api_tensor.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/quant_add_graph.h"

namespace {

enum class Throws { Nothing, Standard, OutOfMemory, Other };
std::atomic<Throws> g_throws{Throws::Nothing};

// out = a + 2 b, unless the test asked for a throw.
int throwing_add_twice(Tensor &out, const Tensor &a, const Tensor &b) {
    switch (g_throws.load()) {
    case Throws::Standard:
        throw std::length_error("operator under test threw");
    case Throws::OutOfMemory:
        throw std::bad_alloc();
    case Throws::Other:
        throw 7;
    case Throws::Nothing:
        break;
    }
    auto *o = static_cast<float *>(out.raw_data());
    const auto *x = static_cast<const float *>(const_cast<Tensor &>(a).raw_data());
    const auto *y = static_cast<const float *>(const_cast<Tensor &>(b).raw_data());
    const std::size_t n = out.total_storage_elements();
    for (std::size_t i = 0; i < n; ++i)
        o[i] = x[i] + 2.0f * y[i];
    return 0;
}

constexpr kxn::OpImplDef kThrowingOps[] = {
    kxn::op_entry<kxn::ops::ImplOp<&throwing_add_twice, Tensor, Tensor, Tensor>>("v::BdThrow", "BdThrow@ff*3"),
};

} // namespace

KXN_OP_FILE("test/boundary_operator_exception", kThrowingOps)

namespace {

std::size_t holding(const support::LogCapture &log, const std::string &part) {
    std::size_t n = 0;
    for (const std::string &l : log.lines())
        n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
}

void registerThrowingOps() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/boundary_operator_exception">};
    static const bool once = (kxn::register_op_files(files), true);
    (void)once;
}

struct ThrowCase {
    const char *what;
    Throws throws;
    const char *line; // the log line's end
};
const ThrowCase kThrowCases[] = {
    {"a standard exception", Throws::Standard, "Exception during execution with operator under test threw\n"},
    {"exhausted memory", Throws::OutOfMemory, "Exception during execution with std::bad_alloc\n"},
    {"an exception of no standard type", Throws::Other, "Exception during execution with unknown exception\n"},
};

class OperatorException : public ::testing::Test {
protected:
    void SetUp() override {
        registerThrowingOps();
        g_throws = Throws::Nothing;
    }
    void TearDown() override { g_throws = Throws::Nothing; }
};

TEST_F(OperatorException, ThroughTheEngineInterfaceTheExecutionFails) {
    const fx::Dims d{1, 2, 3, 4};
    std::vector<float> a(24), b(24), want(24);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = 0.5f * static_cast<float>(i);
        b[i] = 3.0f - 0.25f * static_cast<float>(i);
        want[i] = a[i] + 2.0f * b[i];
    }
    for (const bool worker : {false, true})
        for (const ThrowCase &c : kThrowCases) {
            SCOPED_TRACE(std::string(c.what) + (worker ? " on a vector worker" : " on the main list"));
            g_throws = c.throws;
            support::LogCapture log;
            fx::OpTester t("BdThrow@ff*3");
            t.input(fx::TensorArg("ff", d).data(a)).param(fx::TensorArg("ff", d).data(b));
            t.output(fx::TensorArg("ff", d)).on_vector_worker(worker).expect_status(kxn::kStatusException);
            EXPECT_TRUE(t.run());
            EXPECT_EQ(holding(log, c.line), 1u) << log.all();

            // The same operator runs again in the next graph.
            g_throws = Throws::Nothing;
            fx::OpTester again("BdThrow@ff*3");
            again.input(fx::TensorArg("ff", d).data(a)).param(fx::TensorArg("ff", d).data(b));
            again.output(fx::TensorArg("ff", d).data(want)).on_vector_worker(worker);
            EXPECT_TRUE(again.run());
        }
}

TEST_F(OperatorException, ThroughTheInterfaceTableTheGraphsExecutionFails) {
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(NyraInterface_getProviders(&list, &n), NYRA_SUCCESS);
    ASSERT_EQ(n, 1u);
    const NyraInterface_Table_t &t = list[0]->table;
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(nullptr, nullptr, &backend), NYRA_SUCCESS);

    const std::vector<uint32_t> dims{1, 2, 3, 4};
    std::vector<float> constant(24), in(24);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = 0.25f * static_cast<float>(i) - 3.0f;
        constant[i] = 1.5f - 0.125f * static_cast<float>(i);
    }
    const support::SerializedGraph g{"thrower", support::binaryOpPickle(dims, "BdThrow@ff*3", constant), dims};
    const std::vector<uint8_t> binary = support::contextBinaryOf({g});
    // A context of the binary, its graph run once on in with the operator throwing as asked (out := the
    // output), the context freed; the graph's execution status.
    const auto runInNewContext = [&](std::vector<float> &out, Throws throws) -> Nyra_ErrorHandle_t {
        Nyra_ContextHandle_t context = nullptr;
        if (t.contextCreateFromBinary(backend, nullptr, nullptr, binary.data(), binary.size(), &context, nullptr) !=
            NYRA_SUCCESS) {
            ADD_FAILURE() << "no context";
            return NYRA_SUCCESS;
        }
        Nyra_GraphHandle_t graph = nullptr;
        EXPECT_EQ(t.graphRetrieve(context, "thrower", &graph), NYRA_SUCCESS);
        std::vector<uint32_t> inDims = dims, outDims = dims;
        out.assign(24, -1.0f);
        Nyra_Tensor_t input = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, in);
        Nyra_Tensor_t output = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out);
        g_throws = throws;
        const Nyra_ErrorHandle_t st = t.graphExecute(graph, &input, 1, &output, 1, nullptr, nullptr);
        g_throws = Throws::Nothing;
        EXPECT_EQ(t.contextFree(context, nullptr), NYRA_SUCCESS);
        return st;
    };
    std::vector<float> out;
    for (const ThrowCase &c : kThrowCases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_NE(runInNewContext(out, c.throws), NYRA_SUCCESS);
        EXPECT_TRUE(log.mentions(c.line)) << log.all();
    }

    // A new context of the same binary runs its graph.
    ASSERT_EQ(runInNewContext(out, Throws::Nothing), NYRA_SUCCESS);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i], in[i] + 2 * constant[i]) << "element " << i;
    EXPECT_EQ(t.backendFree(backend), NYRA_SUCCESS);
}

} // namespace
