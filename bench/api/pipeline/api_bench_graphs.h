#ifndef NYRA_BENCH_API_BENCH_GRAPHS_H
#define NYRA_BENCH_API_BENCH_GRAPHS_H

// A graph of one fp32 input (id 1) and one fp32 output (id 2) made ready to execute twice over: restored by
// the engine itself (kestrel_nn_deserialize, then kestrel_nn_execute per call) and through the interface
// table (a context from a binary, NyraGraph_execute per call), so that a benchmark times the same graph on
// both roads. The output has the input's dims unless others are given. Set-up failures leave `error` set;
// the caller skips the benchmark with it. ApiBackend is the interface table's side without a context, for
// benchmarks that create contexts themselves.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/kestrel_nn.h"
#include "support/api_tensor.h"
#include "support/graph_writer.h"

namespace bench {

class EngineGraph {
public:
    // The environment the API opens for graphs of normal priority, so both roads run the same set-up.
    static constexpr const char *kApiOptions = "&kesnn_env_priority=192";
    // The same without worker threads: every operator runs on the caller's thread.
    static constexpr const char *kOneThreadOptions = "&kesnn_env_priority=192&kesnn_workers=0";

    EngineGraph(const fx::graph::WordStream &pickle, const std::vector<uint32_t> &dims)
        : EngineGraph(pickle, dims, dims, kApiOptions) {}
    EngineGraph(const fx::graph::WordStream &pickle, const std::vector<uint32_t> &inDims,
                const std::vector<uint32_t> &outDims, const char *options) {
        if (kestrel_nn_open(options, &env_) != 0) {
            error = "kestrel_nn_open failed";
            return;
        }
        if (kestrel_nn_deserialize(env_, &graph_, 0, reinterpret_cast<const uint8_t *>(pickle.char_data()),
                                   static_cast<uint32_t>(pickle.size_bytes()), nullptr, 0) != 0) {
            error = "kestrel_nn_deserialize failed";
            return;
        }
        restored_ = true;
        describe(in_, inDims);
        describe(out_, outDims);
    }
    EngineGraph(const EngineGraph &) = delete;
    EngineGraph &operator=(const EngineGraph &) = delete;
    ~EngineGraph() {
        if (restored_) kestrel_nn_delete(env_, graph_);
        if (env_ != 0) kestrel_nn_close(env_);
    }
    bool execute(const std::vector<float> &in, std::vector<float> &out) {
        in_.data = const_cast<float *>(in.data());
        out_.data = out.data();
        return kestrel_nn_execute(env_, graph_, &in_, 1, &out_, 1) == 0;
    }
    std::string error;

private:
    static void describe(kestrel_nn_tensordef &t, const std::vector<uint32_t> &dims) {
        uint64_t n = 1;
        for (uint32_t d : dims)
            n *= d;
        t.rank = static_cast<uint32_t>(dims.size());
        for (size_t k = 0; k < dims.size(); ++k)
            t.dims[k] = dims[k];
        t.data_len = static_cast<uint32_t>(n * sizeof(float));
    }

    uint64_t env_ = 0;
    uint32_t graph_ = 0;
    bool restored_ = false;
    kestrel_nn_tensordef in_{}, out_{};
};

// The first provider's interface table, a logger at the error level (as a client in production would log: the
// default channel would take a warning per call) and a backend, freed in reverse order.
class ApiBackend {
public:
    ApiBackend() {
        const NyraInterface_t **providers = nullptr;
        uint32_t n = 0;
        if (NyraInterface_getProviders(&providers, &n) != NYRA_SUCCESS || n == 0) {
            error = "no provider";
            return;
        }
        table = &providers[0]->table;
        table->logCreate(nullptr, NYRA_LOG_LEVEL_ERROR, &logger);
        if (table->backendCreate(logger, nullptr, &backend) != NYRA_SUCCESS) error = "NyraBackend_create failed";
    }
    ApiBackend(const ApiBackend &) = delete;
    ApiBackend &operator=(const ApiBackend &) = delete;
    ~ApiBackend() {
        if (table == nullptr) return;
        if (backend != nullptr) table->backendFree(backend);
        if (logger != nullptr) table->logFree(logger);
    }

    const NyraInterface_Table_t *table = nullptr;
    Nyra_LogHandle_t logger = nullptr;
    Nyra_BackendHandle_t backend = nullptr;
    std::string error;
};

class ApiGraph {
public:
    ApiGraph(const std::vector<uint8_t> &binary, const char *name, const std::vector<uint32_t> &dims)
        : ApiGraph(binary, name, dims, dims) {}
    ApiGraph(const std::vector<uint8_t> &binary, const char *name, const std::vector<uint32_t> &inDims,
             const std::vector<uint32_t> &outDims)
        : inDims_(inDims), outDims_(outDims) {
        if (!api_.error.empty()) {
            error = api_.error;
            return;
        }
        t_ = api_.table;
        if (t_->contextCreateFromBinary(api_.backend, nullptr, nullptr, binary.data(), binary.size(), &context_,
                                        nullptr) != NYRA_SUCCESS ||
            t_->graphRetrieve(context_, name, &graph_) != NYRA_SUCCESS)
            error = "the context or its graph is not there";
    }
    ApiGraph(const ApiGraph &) = delete;
    ApiGraph &operator=(const ApiGraph &) = delete;
    ~ApiGraph() {
        if (context_ != nullptr) t_->contextFree(context_, nullptr);
    }
    bool execute(std::vector<float> &in, std::vector<float> &out) {
        Nyra_Tensor_t input = support::floatTensor(1, NYRA_TENSOR_TYPE_APP_WRITE, inDims_, in);
        Nyra_Tensor_t output = support::floatTensor(2, NYRA_TENSOR_TYPE_APP_READ, outDims_, out);
        return t_->graphExecute(graph_, &input, 1, &output, 1, nullptr, nullptr) == NYRA_SUCCESS;
    }
    std::string error;

private:
    ApiBackend api_;
    const NyraInterface_Table_t *t_ = nullptr;
    Nyra_ContextHandle_t context_ = nullptr;
    Nyra_GraphHandle_t graph_ = nullptr;
    std::vector<uint32_t> inDims_, outDims_;
};

} // namespace bench

#endif
