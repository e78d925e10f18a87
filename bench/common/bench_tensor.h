#ifndef NYRA_BENCH_BENCH_TENSOR_H
#define NYRA_BENCH_BENCH_TENSOR_H

// Benchmark tensors by type name: the type of that name, and a tensor of it (rank 4 unless said otherwise)
// with the given dimensions and quantization, its storage allocated by `alloc` where one is given.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "kxn/allocator.h"
#include "kxn/graph.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

inline const kxn::TensorTypeDesc &bench_tensor_type(const char *name) {
    for (const auto &t : kxn::tensor_type_table())
        if (std::string(name) == t.name) return t;
    throw std::invalid_argument(name);
}

// Of any rank the type takes (rank 5 for the 5-D types).
inline std::unique_ptr<Tensor> bench_tensor_of_rank(Graph &g, const char *name, std::span<const unsigned> dims,
                                                    float scale = 1.0f, std::int32_t offset = 0,
                                                    kxn::Allocator *alloc = nullptr) {
    const kxn::TensorTypeDesc &t = bench_tensor_type(name);
    OutputDef def{};
    def.rank = static_cast<unsigned>(dims.size());
    def.dtype = t.dtype;
    def.scale = scale;
    def.offset = offset;
    for (unsigned i = 0; i < def.rank; ++i)
        def.dims[i] = dims[i];
    std::unique_ptr<Tensor> p = t.make(nullptr, def, g);
    if (alloc != nullptr) p->allocate_func(*alloc, 0);
    return p;
}

inline std::unique_ptr<Tensor> bench_tensor(Graph &g, const char *name, std::span<const unsigned, 4> dims,
                                            float scale = 1.0f, std::int32_t offset = 0,
                                            kxn::Allocator *alloc = nullptr) {
    return bench_tensor_of_rank(g, name, dims, scale, offset, alloc);
}

namespace kxn {
int input_copy(Tensor &out, const TensorShape<4> &selector, OpGraph &graph);
} // namespace kxn

// The graph input operators' whole-input copy of graph input 0 of g into dst, once per iteration.
inline void time_input_copy(benchmark::State &state, Graph &g, Tensor &dst) {
    OutputDef sel{};
    sel.rank = 4;
    const TensorShape<4> selector(nullptr, sel, g);
    for (auto _ : state) {
        if (kxn::input_copy(dst, selector, g) != 0) return state.SkipWithError("input copy failed");
        benchmark::ClobberMemory();
    }
}

#endif
