// What the API adds to one execution: the smallest graph (its fp32 input copied to its output) executed
// through the interface table's NyraGraph_execute against the same graph executed with kestrel_nn_execute
// directly, per call.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/kestrel_nn.h"
#include "support/api_tensor.h"
#include "support/quant_add_graph.h"

namespace {

const std::vector<uint32_t> kDims{1, 1, 1, 16};

void engineExecute(benchmark::State &state) {
    uint64_t env = 0;
    // The environment the API opens for graphs of normal priority, so both sides run the same engine set-up.
    if (kestrel_nn_open("&kesnn_env_priority=192", &env) != 0) {
        state.SkipWithError("kestrel_nn_open failed");
        return;
    }
    const fx::graph::WordStream pickle = support::copyPickle(kDims);
    uint32_t graph = 0;
    if (kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const uint8_t *>(pickle.char_data()),
                               static_cast<uint32_t>(pickle.size_bytes()), nullptr, 0) != 0) {
        state.SkipWithError("kestrel_nn_deserialize failed");
        kestrel_nn_close(env);
        return;
    }
    std::vector<float> in(16, 1.5f), out(16);
    kestrel_nn_tensordef tin{}, tout{};
    for (kestrel_nn_tensordef *t : {&tin, &tout}) {
        t->rank = 4;
        for (unsigned k = 0; k < 4; ++k)
            t->dims[k] = kDims[k];
        t->data_len = 64;
    }
    tin.data = in.data();
    tout.data = out.data();
    for (auto _ : state) {
        if (kestrel_nn_execute(env, graph, &tin, 1, &tout, 1) != 0) {
            state.SkipWithError("kestrel_nn_execute failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
}
BENCHMARK(engineExecute);

void apiExecute(benchmark::State &state) {
    const NyraInterface_t **providers = nullptr;
    uint32_t n = 0;
    if (NyraInterface_getProviders(&providers, &n) != NYRA_SUCCESS || n == 0) {
        state.SkipWithError("no provider");
        return;
    }
    const NyraInterface_Table_t &t = providers[0]->table;
    // Errors only, as a client in production would log: the default channel would take a warning per call.
    Nyra_LogHandle_t logger = nullptr;
    t.logCreate(nullptr, NYRA_LOG_LEVEL_ERROR, &logger);
    Nyra_BackendHandle_t backend = nullptr;
    Nyra_ContextHandle_t context = nullptr;
    Nyra_GraphHandle_t graph = nullptr;
    const std::vector<uint8_t> binary = support::contextBinaryOf({{"copy", support::copyPickle(kDims), kDims}});
    if (t.backendCreate(logger, nullptr, &backend) != NYRA_SUCCESS) {
        state.SkipWithError("NyraBackend_create failed");
        return;
    }
    if (t.contextCreateFromBinary(backend, nullptr, nullptr, binary.data(), binary.size(), &context, nullptr) !=
            NYRA_SUCCESS ||
        t.graphRetrieve(context, "copy", &graph) != NYRA_SUCCESS) {
        state.SkipWithError("the context or its graph is not there");
        t.backendFree(backend);
        return;
    }
    std::vector<float> in(16, 1.5f), out(16);
    std::vector<uint32_t> inDims = kDims, outDims = kDims;
    Nyra_Tensor_t input = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims, in);
    Nyra_Tensor_t output = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims, out);
    for (auto _ : state) {
        if (t.graphExecute(graph, &input, 1, &output, 1, nullptr, nullptr) != NYRA_SUCCESS) {
            state.SkipWithError("NyraGraph_execute failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    t.contextFree(context, nullptr);
    t.backendFree(backend);
    t.logFree(logger);
}
BENCHMARK(apiExecute);

} // namespace

BENCHMARK_MAIN();
