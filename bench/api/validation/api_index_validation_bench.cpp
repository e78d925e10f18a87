// The core validation of operators whose index tensors a client hands in with their data: a Gather with
// static INT_32 indices (one range pass), a ScatterNd with K = 2 tuples and no reduction (a range pass and a
// sorted duplicate search) and a BatchPermutation (a sorted duplicate search), at 10^6 and 10^7 indices,
// beside one plain pass over the same bytes. Time per element should stay flat for the Gather and grow as
// log n for the two duplicate searches.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "nyra/corevalidation/CoreOpConfigValidator.h"
#include "support/op_config_builder.h"

namespace {

namespace cv = nyra::corevalidation;
using support::OpConfigBuilder;

Nyra_Tensor_t withWords(OpConfigBuilder &b, Nyra_DataType_t type, std::vector<uint32_t> dims,
                        const std::vector<uint32_t> &values) {
    return b.withData(b.tensor(type, dims), values.data(), values.size() * 4);
}

void validateLoop(benchmark::State &state, OpConfigBuilder &b, uint64_t elements) {
    cv::CoreValidatorSlot slot;
    cv::createCoreValidator(&slot);
    const Nyra_OpConfig_t &c = b.config();
    for (auto _ : state) {
        const uint64_t st = cv::coreValidateOpConfig(&slot, &c);
        if (st != 0) state.SkipWithError("the configuration was refused");
        benchmark::DoNotOptimize(st);
    }
    cv::destroyCoreValidator(&slot);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elements));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * elements * 4));
}

std::vector<uint32_t> randomWords(uint64_t n, uint32_t bound, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (auto &x : v)
        x = rng() % bound;
    return v;
}

void BM_GatherIndices(benchmark::State &state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    OpConfigBuilder b("Gather");
    b.input(NYRA_DATATYPE_FLOAT_32, {1000, 8});
    b.input(withWords(b, NYRA_DATATYPE_INT_32, {n}, randomWords(n, 1000, 1)));
    b.scalarI32("axis", 0);
    b.output(NYRA_DATATYPE_FLOAT_32, {n, 8});
    validateLoop(state, b, n);
}

void BM_ScatterNdTuples(benchmark::State &state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    OpConfigBuilder b("ScatterNd");
    b.input(NYRA_DATATYPE_FLOAT_32, {4096, 4096, 2});
    b.input(withWords(b, NYRA_DATATYPE_INT_32, {n, 2}, randomWords(2ull * n, 4096, 2)));
    b.input(NYRA_DATATYPE_FLOAT_32, {n, 2});
    b.output(NYRA_DATATYPE_FLOAT_32, {4096, 4096, 2});
    validateLoop(state, b, 2ull * n);
}

void BM_BatchPermutation(benchmark::State &state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    std::shuffle(perm.begin(), perm.end(), std::mt19937(3));
    OpConfigBuilder b("BatchPermutation");
    b.input(NYRA_DATATYPE_FLOAT_32, {n, 2});
    b.input(withWords(b, NYRA_DATATYPE_UINT_32, {n}, perm));
    b.output(NYRA_DATATYPE_FLOAT_32, {n, 2});
    validateLoop(state, b, n);
}

// One pass over as many words: the floor a range scan can reach.
void BM_OnePass(benchmark::State &state) {
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    const std::vector<uint32_t> words = randomWords(n, 1000, 4);
    for (auto _ : state) {
        uint32_t hi = 0;
        for (uint32_t w : words)
            hi = std::max(hi, w);
        benchmark::DoNotOptimize(hi);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 4));
}

BENCHMARK(BM_GatherIndices)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScatterNdTuples)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchPermutation)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePass)->Arg(1000000)->Arg(10000000)->Arg(20000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
