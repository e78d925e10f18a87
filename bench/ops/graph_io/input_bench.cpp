// Throughput of the whole-input copy of the graph input operators, single thread: a caller's flat buffer
// bound as graph input 0 brought into a flat graph tensor, for equal element types and quantization (codes
// copied as they are) and for float into 8- and 16-bit codes and fp16 (the direct conversion loops), beside
// the element-by-element copy those replace and plain memcpy of the caller's bytes. Rates are bytes of the
// caller's buffer per second.
//
// Shapes (H, W, D) of 32-bit elements: in cache (256 KiB), beyond the fast cache levels (4 MiB), and an odd
// shape whose rows are short (about 1 MiB).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_allocator.h"
#include "bench_tensor.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_registry.h"
#include "kxn/tile_access.h"

namespace {

Graph::TensorPtr make_flat(Graph &g, const char *name, const std::array<unsigned, 4> &dims, float scale,
                           std::int32_t offset) {
    try {
        return Graph::TensorPtr(bench_tensor(g, name, dims, scale, offset).release());
    } catch (const std::invalid_argument &) {
        return nullptr; // the caller skips the run
    }
}

std::array<unsigned, 4> dims_of(const benchmark::State &state) {
    return {1, unsigned(state.range(0)), unsigned(state.range(1)), unsigned(state.range(2))};
}

// Graph input 0 of type `in` copied into a graph tensor of type `out` by the input operator's copy, or with
// `element_path` by the element-by-element copy through the interfaces.
void run_input(benchmark::State &state, const char *in, const char *out, float out_scale, bool element_path = false) {
    const std::array<unsigned, 4> dims = dims_of(state);
    Graph g;
    BenchAllocator alloc{g, 0x21};
    Graph::TensorPtr src = make_flat(g, in, dims, 1.0f, 0), dst = make_flat(g, out, dims, out_scale, 0);
    if (!src || !dst) return state.SkipWithError("unknown tensor type");
    src->allocate_func(alloc, 0);
    dst->allocate_func(alloc, 0);
    const unsigned bytes = src->total_storage_bytes();
    if (std::string(in) == "PlainFloat") {
        // Reals within the 8-bit range of the output, so that quantizing does real work on every element.
        auto *f = static_cast<float *>(src->raw_data());
        for (unsigned i = 0; i < bytes / 4; ++i)
            f[i] = static_cast<float>(i % 200) * 0.37f;
    }
    if (element_path) {
        for (auto _ : state) {
            kxn::tensor_copy_4d(*dst, *src);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
        return;
    }
    g.graph_inputs.push_back(std::move(src));
    time_input_copy(state, g, *dst);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

void BM_InputEqualTypesInt32(benchmark::State &state) {
    run_input(state, "Int32", "Int32", 1.0f);
}
void BM_InputFloatToQuantUint8(benchmark::State &state) {
    run_input(state, "PlainFloat", "QuantUint8", 0.5f);
}
void BM_InputFloatToQuantInt8(benchmark::State &state) {
    run_input(state, "PlainFloat", "QuantInt8", 0.5f);
}
void BM_InputFloatToQuantUint16(benchmark::State &state) {
    run_input(state, "PlainFloat", "QuantUint16", 0.01f);
}
void BM_InputFloatToQuantInt16(benchmark::State &state) {
    run_input(state, "PlainFloat", "QuantInt16", 0.01f);
}
void BM_InputFloatToFloat16(benchmark::State &state) {
    run_input(state, "PlainFloat", "PlainFloat16", 1.0f);
}
// The element-by-element copy the direct loops replace.
void BM_ElementPathFloatToQuantUint8(benchmark::State &state) {
    run_input(state, "PlainFloat", "QuantUint8", 0.5f, true);
}
void BM_ElementPathFloatToFloat16(benchmark::State &state) {
    run_input(state, "PlainFloat", "PlainFloat16", 1.0f, true);
}

// memcpy of the caller's bytes (32-bit elements of the same shape).
void BM_Memcpy(benchmark::State &state) {
    const std::array<unsigned, 4> d = dims_of(state);
    const std::size_t n = std::size_t(d[1]) * d[2] * d[3] * 4;
    const std::size_t alloc = (n + 4095) / 4096 * 4096;
    std::unique_ptr<unsigned char, decltype(&std::free)> src(
        static_cast<unsigned char *>(std::aligned_alloc(4096, alloc)), &std::free),
        dst(static_cast<unsigned char *>(std::aligned_alloc(4096, alloc)), &std::free);
    if (!src || !dst) return state.SkipWithError("no memory");
    std::memset(src.get(), 3, n);
    std::memset(dst.get(), 0, n);
    for (auto _ : state) {
        std::memcpy(dst.get(), src.get(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

void Shapes(benchmark::internal::Benchmark *b) {
    b->Args({64, 64, 16})->Args({256, 256, 16})->Args({61, 379, 11});
}

BENCHMARK(BM_InputEqualTypesInt32)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_InputFloatToQuantUint8)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_InputFloatToQuantInt8)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_InputFloatToQuantUint16)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_InputFloatToQuantInt16)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_InputFloatToFloat16)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_ElementPathFloatToQuantUint8)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_ElementPathFloatToFloat16)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_Memcpy)->Apply(Shapes)->ArgNames({"h", "w", "d"});

} // namespace

BENCHMARK_MAIN();
