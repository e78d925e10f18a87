// Restore rate of graphs whose constants dominate: a context binary of one small graph carrying 1, 5 or 20 MiB
// of constants, restored through the interface table (contextCreateFromBinary) and through the engine's C
// interface (kestrel_nn_deserialize), beside memcpy of the same bytes into fresh pages (mapped for the copy,
// so every page is touched first by it) and into warm pages (written before). Rates count constant bytes.
// Freeing the context or the graph is outside the timed part. A restore runs warm (second argument 0: the
// memory the last one freed may come back) or cold (1: what was freed goes back to the system before the next
// restore, as for the first restore of a process).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "api_bench_graphs.h"
#include "nyra/NyraInterface.h"
#include "nyra/kestrel_nn.h"
#include "support/quant_add_graph.h"

namespace {

const std::vector<uint32_t> kDims{1, 1, 1, 16};

std::vector<uint8_t> constantOf(std::size_t bytes) {
    std::vector<uint8_t> v(bytes);
    std::mt19937 gen(7);
    for (uint8_t &b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}

struct Model {
    std::vector<uint8_t> constant;
    fx::graph::WordStream pickle;
    std::vector<uint8_t> binary;
};

const Model &modelOf(std::size_t mib) {
    static std::map<std::size_t, Model> models;
    auto it = models.find(mib);
    if (it == models.end()) {
        Model m;
        m.constant = constantOf(mib << 20);
        m.pickle = support::copyPickleWithConstant(kDims, m.constant);
        m.binary = support::contextBinaryOf({{"weights", m.pickle, kDims}});
        it = models.emplace(mib, std::move(m)).first;
    }
    return it->second;
}

// Outside the timed part: hands what the heap holds free back to the system for a cold restore.
void afterFree(const benchmark::State &state) {
    if (state.range(1) != 0) malloc_trim(0);
}

void setRate(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_RestoreInterfaceTable(benchmark::State &state) {
    const Model &m = modelOf(static_cast<std::size_t>(state.range(0)));
    const bench::ApiBackend api;
    if (!api.error.empty()) {
        state.SkipWithError(api.error.c_str());
        return;
    }
    const NyraInterface_Table_t &t = *api.table;
    for (auto _ : state) {
        Nyra_ContextHandle_t context = nullptr;
        if (t.contextCreateFromBinary(api.backend, nullptr, nullptr, m.binary.data(), m.binary.size(), &context,
                                      nullptr) != NYRA_SUCCESS) {
            state.SkipWithError("NyraContext_createFromBinary failed");
            break;
        }
        state.PauseTiming();
        t.contextFree(context, nullptr);
        afterFree(state);
        state.ResumeTiming();
    }
    setRate(state, m.constant.size());
}

void BM_RestoreKestrelNN(benchmark::State &state) {
    const Model &m = modelOf(static_cast<std::size_t>(state.range(0)));
    uint64_t env = 0;
    if (kestrel_nn_open("&kesnn_env_priority=192", &env) != 0) {
        state.SkipWithError("kestrel_nn_open failed");
        return;
    }
    for (auto _ : state) {
        uint32_t graph = 0;
        if (kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const uint8_t *>(m.pickle.char_data()),
                                   static_cast<uint32_t>(m.pickle.size_bytes()), nullptr, 0) != 0) {
            state.SkipWithError("kestrel_nn_deserialize failed");
            break;
        }
        state.PauseTiming();
        kestrel_nn_delete(env, graph);
        afterFree(state);
        state.ResumeTiming();
    }
    setRate(state, m.constant.size());
    kestrel_nn_close(env);
}

void BM_MemcpyFreshPages(benchmark::State &state) {
    const Model &m = modelOf(static_cast<std::size_t>(state.range(0)));
    const std::size_t bytes = m.constant.size();
    for (auto _ : state) {
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        std::memcpy(p, m.constant.data(), bytes);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        state.PauseTiming();
        munmap(p, bytes);
        state.ResumeTiming();
    }
    setRate(state, bytes);
}

void BM_MemcpyWarmPages(benchmark::State &state) {
    const Model &m = modelOf(static_cast<std::size_t>(state.range(0)));
    const std::size_t bytes = m.constant.size();
    std::vector<uint8_t> dst(bytes, 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), m.constant.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setRate(state, bytes);
}

// Interleaved by size, so that the four rates of one size are taken under the same load.
void registerAll() {
    for (int64_t mib : {1, 5, 20}) {
        benchmark::RegisterBenchmark("BM_MemcpyFreshPages", BM_MemcpyFreshPages)
            ->Arg(mib)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_MemcpyWarmPages", BM_MemcpyWarmPages)
            ->Arg(mib)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        for (int64_t cold : {0, 1}) {
            benchmark::RegisterBenchmark("BM_RestoreInterfaceTable", BM_RestoreInterfaceTable)
                ->Args({mib, cold})
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BM_RestoreKestrelNN", BM_RestoreKestrelNN)
                ->Args({mib, cold})
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
