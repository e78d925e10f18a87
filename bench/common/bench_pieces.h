#ifndef NYRA_BENCH_BENCH_PIECES_H
#define NYRA_BENCH_BENCH_PIECES_H

// A crouton cut into pieces an operator runs on alone, as a prepared graph's slices are: each piece a
// tensor of its own dims and block table over some of the whole tensor's blocks (no copy); an operator timed
// on the whole tensors or on its pieces over the vector workers.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/allocator.h"
#include "kxn/graph.h"
#include "kxn/tensor.h"

template <typename T> struct CroutonPiece {
    std::unique_ptr<T> in, out;
    std::vector<void *> in_table, out_table;
};

// A tensor of type `type` and dims over the blocks [first + j * stride, first + j * stride + count) of
// whole, j = 0, 1, ..., as many as the tensor has.
template <typename T>
std::unique_ptr<T> crouton_over(Graph &g, const char *type, const T &whole, const unsigned (&dims)[4],
                                std::size_t first, std::size_t count, std::size_t stride, std::vector<void *> &table) {
    float scale = 1.0f;
    std::int32_t offset = 0;
    if constexpr (requires { whole.interface_scale(); }) {
        scale = whole.interface_scale();
        offset = whole.interface_offset();
    }
    std::unique_ptr<T> t(static_cast<T *>(bench_tensor(g, type, dims, scale, offset).release()));
    for (std::size_t b = first; b < whole.blocktab_len() && table.size() < t->blocktab_len(); b += stride)
        for (std::size_t k = 0; k < count && table.size() < t->blocktab_len(); ++k)
            table.push_back(whole.blocktab_ptr()[b + k]);
    t->storage = table.data();
    return t;
}

// Piece of an operator from `in` to `out`: the input blocks from in_first, the output blocks from out_first,
// `count` of each run of `stride`.
template <typename T>
CroutonPiece<T> crouton_piece(Graph &g, const char *type, const T &in, const T &out, const unsigned (&in_dims)[4],
                              const unsigned (&out_dims)[4], std::size_t in_first, std::size_t out_first,
                              std::size_t count, std::size_t stride) {
    CroutonPiece<T> p;
    p.in = crouton_over(g, type, in, in_dims, in_first, count, stride, p.in_table);
    p.out = crouton_over(g, type, out, out_dims, out_first, count, stride, p.out_table);
    return p;
}

// whole() (the operator on the whole tensors, 0 when it ran) in state's loop; rates are `bytes` a run.
template <typename Whole> void time_operator_alone(benchmark::State &state, Whole whole, std::int64_t bytes) {
    for (auto _ : state) {
        if (whole() != 0) return state.SkipWithError("the operator refused");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

// Argument 0 of state: as time_operator_alone; 1: piece(k) for the pieces 0 to pieces - 1 over the vector
// workers.
template <typename Whole, typename PieceRun>
void time_operator_pieces(benchmark::State &state, Whole whole, PieceRun piece, unsigned pieces, std::int64_t bytes) {
    if (state.range(0) == 0) return time_operator_alone(state, whole, bytes);
    // Dealt as the environment deals a split operator's shares: each thread keeps its pieces from run to run, so
    // that their bytes stay in its caches.
    time_on_shares(state, pieces, [&](unsigned k) { piece(k); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

#endif
