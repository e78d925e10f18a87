// Throughput of layout conversion by tiles: flat to crouton and crouton to flat with raw_copy_by_tiles, for
// 1-, 2- and 4-byte elements, beside plain memcpy of the same bytes and an element-by-element copy through
// the tensors' addressing (what a layout-independent loop would do without tiles). Rates are bytes of
// tensor data moved per second.
//
// Shapes: a depth of 128 (whole channel runs, the extract path) and a depth of 45 with odd height and width
// (partial tiles at every edge and short runs).
//
// BM_Kernel_* time the tile kernels alone on one 2048-byte tile in cache, the fast form beside its scalar
// reference (ref:1) and BM_Kernel_memcpy, a memcpy of the same 2048 bytes.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_targets.h"
#include "bench_tensor.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/tile_access.h"
#include "vmem/tile.h"

namespace {

// Hands out page-aligned blocks, touched once, freed with the allocator.
class BenchAllocator : public kxn::Allocator {
public:
    explicit BenchAllocator(Graph &g) : kxn::Allocator(0, g) {}
    ~BenchAllocator() override {
        for (void *p : blocks_)
            std::free(p);
    }
    int allocate_n(void **out, unsigned n, unsigned size, unsigned align, MemoryClass, unsigned, DType) override {
        const std::size_t a = align < 4096 ? 4096 : align;
        for (unsigned i = 0; i < n; ++i) {
            void *p = std::aligned_alloc(a, (size + a - 1) / a * a);
            if (p == nullptr) throw std::bad_alloc();
            std::memset(p, int(i & 0x7F), size);
            blocks_.push_back(p);
            out[i] = p;
        }
        return 0;
    }

private:
    std::vector<void *> blocks_;
};

std::unique_ptr<Tensor> make(Graph &g, const char *name, const std::array<unsigned, 4> &dims) {
    return bench_tensor(g, name, dims);
}

const char *flat_type(unsigned s) {
    return s == 1 ? "QuantUint8" : s == 2 ? "QuantUint16" : "Int32";
}
const char *crouton_type(unsigned s) {
    return s == 1 ? "QUint8Crouton" : s == 2 ? "QUint16Crouton" : "Int32Crouton";
}

std::array<unsigned, 4> shape_of(const benchmark::State &state) {
    return {1, unsigned(state.range(0)), unsigned(state.range(1)), unsigned(state.range(2))};
}

// A flat and a crouton tensor of the same dims, with storage.
struct Pair {
    Pair(unsigned s, const std::array<unsigned, 4> &dims)
        : alloc(g), flat(make(g, flat_type(s), dims)), crt(make(g, crouton_type(s), dims)) {
        flat->allocate_func(alloc, 0);
        crt->allocate_func(alloc, 0);
        bytes = std::uint64_t(flat->valid_storage_bytes());
    }
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Tensor> flat, crt;
    std::uint64_t bytes;
};

int copy_by_tiles(unsigned s, Tensor &dst, const Tensor &src) {
    if (s == 1) return tileExt::raw_copy_by_tiles<1>(dst, src, 0);
    if (s == 2) return tileExt::raw_copy_by_tiles<2>(dst, src, 0);
    return tileExt::raw_copy_by_tiles<4>(dst, src, 0);
}

template <unsigned S> void BM_FlatToCrouton(benchmark::State &state) {
    Pair p(S, shape_of(state));
    for (auto _ : state) {
        copy_by_tiles(S, *p.crt, *p.flat);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * p.bytes));
}

template <unsigned S> void BM_CroutonToFlat(benchmark::State &state) {
    Pair p(S, shape_of(state));
    for (auto _ : state) {
        copy_by_tiles(S, *p.flat, *p.crt);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * p.bytes));
}

// The same conversion one element at a time through the tensors' own element addresses.
template <unsigned S> void BM_FlatToCroutonByElement(benchmark::State &state) {
    Pair p(S, shape_of(state));
    const auto dims = shape_of(state);
    for (auto _ : state) {
        long c[4];
        for (c[0] = 0; c[0] < long(dims[0]); ++c[0])
            for (c[1] = 0; c[1] < long(dims[1]); ++c[1])
                for (c[2] = 0; c[2] < long(dims[2]); ++c[2])
                    for (c[3] = 0; c[3] < long(dims[3]); ++c[3])
                        std::memcpy(p.crt->element_addr(4, c, nullptr), p.flat->element_addr(4, c, nullptr), S);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * p.bytes));
}

// Plain memcpy of as many bytes, between page-aligned buffers.
void BM_Memcpy(benchmark::State &state) {
    const std::size_t n = std::size_t(state.range(0)) * state.range(1) * state.range(2) * state.range(3);
    const std::size_t alloc = (n + 4095) / 4096 * 4096;
    auto *src = static_cast<unsigned char *>(std::aligned_alloc(4096, alloc));
    auto *dst = static_cast<unsigned char *>(std::aligned_alloc(4096, alloc));
    std::memset(src, 1, n);
    std::memset(dst, 2, n);
    for (auto _ : state) {
        std::memcpy(dst, src, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n));
    std::free(src);
    std::free(dst);
}

// (H, W, D): whole runs in cache (32 KiB of 1-byte data), whole runs beyond the caches' fast levels
// (1 MiB), then odd edges and short runs (1 MiB).
void Shapes(benchmark::internal::Benchmark *b) {
    b->Args({16, 32, 64})->Args({64, 128, 128})->Args({61, 379, 45});
}
// Memcpy of the same byte counts: (H, W, D, element size).
void MemcpyShapes(benchmark::internal::Benchmark *b) {
    for (int s : {1, 2, 4})
        b->Args({16, 32, 64, s})->Args({64, 128, 128, s})->Args({61, 379, 45, s});
}

// A flat source of depth 64 and width 16, so that a tile's columns and rows are strided; tiles in cache.
struct KernelBuffers {
    alignas(64) unsigned char src[16 * 16 * 64 * 4];
    alignas(64) unsigned char tile[kxn::tileExt_priv::kTileBytes];
    alignas(64) unsigned char blocks[4][kxn::tileExt_priv::kTileBytes];
    KernelBuffers() {
        for (std::size_t i = 0; i < sizeof src; ++i)
            src[i] = static_cast<unsigned char>(i * 7);
        std::memset(tile, 1, sizeof tile);
        for (auto &b : blocks)
            std::memset(b, 2, sizeof b);
    }
};

template <unsigned S, bool Interleaved> void BM_Kernel_extract(benchmark::State &state) {
    auto b = std::make_unique<KernelBuffers>();
    const std::ptrdiff_t cp = 64 * S, rp = 16 * cp;
    const unsigned cols = Interleaved ? 4u | 0x10000u : 8u / S;
    using Extract = void (*)(void *, const void *, std::ptrdiff_t, std::ptrdiff_t, int, unsigned);
    const Extract fast = S == 1 ? extract_tile_vmemu_u8 : S == 2 ? extract_tile_vmemu_u16 : extract_tile_vmemu_u32;
    const Extract ref = S == 1   ? kxn::ref::extract_tile_vmemu_u8
                        : S == 2 ? kxn::ref::extract_tile_vmemu_u16
                                 : kxn::ref::extract_tile_vmemu_u32;
    const Extract f = state.range(0) != 0 ? ref : fast;
    for (auto _ : state) {
        f(b->tile, b->src, rp, cp, 8, cols);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kxn::tileExt_priv::kTileBytes);
}

// Rows of four 2-byte blocks with a channel split, into an interleaved tile.
void BM_Kernel_gather_u16(benchmark::State &state) {
    auto b = std::make_unique<KernelBuffers>();
    const auto f =
        state.range(0) != 0 ? kxn::tileExt_priv::ref::gather_tile_rows_u16 : kxn::tileExt_priv::gather_tile_rows_u16;
    for (auto _ : state) {
        f(b->blocks[0], b->blocks[1], b->blocks[2], b->blocks[3], b->tile, 8, 5u | 1u << 16, false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kxn::tileExt_priv::kTileBytes);
}

// The 2-byte order changes, in place; the label names the dispatched target.
template <bool ToInterleaved> void BM_Kernel_order_u16(benchmark::State &state) {
    auto b = std::make_unique<KernelBuffers>();
    namespace tp = kxn::tileExt_priv;
    const bool ref = state.range(0) != 0;
    const auto f = ToInterleaved ? (ref ? tp::ref::tile_rows_to_interleaved_u16 : tp::tile_rows_to_interleaved_u16)
                                 : (ref ? tp::ref::tile_rows_to_plain_u16 : tp::tile_rows_to_plain_u16);
    for (auto _ : state) {
        f(b->tile, 8);
        benchmark::ClobberMemory();
    }
    if (!ref) state.SetLabel(kxn::dispatch::target_name());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * tp::kTileBytes);
}

void BM_Kernel_memcpy(benchmark::State &state) {
    auto b = std::make_unique<KernelBuffers>();
    for (auto _ : state) {
        std::memcpy(b->tile, b->blocks[0], kxn::tileExt_priv::kTileBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kxn::tileExt_priv::kTileBytes);
}

void FastAndRef(benchmark::internal::Benchmark *b) {
    b->ArgNames({"ref"})->Arg(0)->Arg(1);
}

BENCHMARK(BM_Kernel_extract<1, false>)->Apply(FastAndRef);
BENCHMARK(BM_Kernel_extract<2, true>)->Apply(FastAndRef);
BENCHMARK(BM_Kernel_extract<4, false>)->Apply(FastAndRef);
BENCHMARK(BM_Kernel_gather_u16)->Apply(FastAndRef);
BENCHMARK(BM_Kernel_order_u16<true>)->Name("BM_Kernel_to_interleaved_u16")->Apply(FastAndRef);
BENCHMARK(BM_Kernel_order_u16<false>)->Name("BM_Kernel_to_plain_u16")->Apply(FastAndRef);
BENCHMARK(BM_Kernel_memcpy);

BENCHMARK(BM_FlatToCrouton<1>)->Apply(Shapes);
BENCHMARK(BM_FlatToCrouton<2>)->Apply(Shapes);
BENCHMARK(BM_FlatToCrouton<4>)->Apply(Shapes);
BENCHMARK(BM_CroutonToFlat<1>)->Apply(Shapes);
BENCHMARK(BM_CroutonToFlat<2>)->Apply(Shapes);
BENCHMARK(BM_CroutonToFlat<4>)->Apply(Shapes);
BENCHMARK(BM_FlatToCroutonByElement<1>)->Apply(Shapes);
BENCHMARK(BM_FlatToCroutonByElement<2>)->Apply(Shapes);
BENCHMARK(BM_Memcpy)->Apply(MemcpyShapes);

// Every mover of the family's lists (tile_kernels.inc, tile_vmemu_kernels.inc) on one full tile in cache, on
// each dispatch target beside its reference; BM_Kernel_memcpy above is their bound. The gathers read four
// blocks with a channel split, the extracts and scatters a full tile's columns of the strided flat source.
template <auto F, unsigned S> void BM_listed_tile(benchmark::State &state) {
    auto b = std::make_unique<KernelBuffers>();
    benchmark::DoNotOptimize(b.get()); // the buffers escape, so the stores of an inlined kernel stay
    using uc = unsigned char;
    using Fn = decltype(F);
    constexpr std::ptrdiff_t cp = 64 * 4, rp = 16 * cp;
    constexpr unsigned split = 5u | 1u << 16;
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<Fn, uc *, unsigned, int, unsigned>)
            F(b->tile, kxn::tileExt_priv::TILE_REPL_DEPTH | kxn::tileExt_priv::TILE_REPL_WIDTH, 8, 1u);
        else if constexpr (std::is_invocable_v<Fn, uc *, unsigned, int>)
            F(b->tile, kxn::tileExt_priv::TILE_REPL_DEPTH | kxn::tileExt_priv::TILE_REPL_WIDTH, 8);
        else if constexpr (std::is_invocable_v<Fn, uc *, unsigned>)
            F(b->tile, 8u);
        else if constexpr (std::is_invocable_v<Fn, const uc *, const uc *, const uc *, const uc *, uc *, unsigned,
                                               unsigned>)
            F(b->blocks[0], b->blocks[1], b->blocks[2], b->blocks[3], b->tile, 8u, split);
        else if constexpr (std::is_invocable_v<Fn, const uc *, const uc *, const uc *, const uc *, uc *, unsigned,
                                               unsigned, bool>)
            F(b->blocks[0], b->blocks[1], b->blocks[2], b->blocks[3], b->tile, 8u, split, false);
        else if constexpr (std::is_invocable_v<Fn, uc *, uc *, const uc *, unsigned, unsigned, bool>)
            F(b->blocks[0], b->blocks[1], b->tile, 8u, 2u, false);
        else if constexpr (std::is_same_v<Fn,
                                          void (*)(void *, const void *, std::ptrdiff_t, std::ptrdiff_t, int,
                                                   unsigned)>) // an extract (a scatter takes its row count unsigned)
            F(b->tile, b->src, rp, cp, 8, 8u / S);
        else
            F(b->src, b->tile, rp, cp, 32u << 16 | 8u, 8u / S);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kxn::tileExt_priv::kTileBytes);
}
[[maybe_unused]] const bool listed_registered = [] {
    const auto plain = [](benchmark::internal::Benchmark *) {};
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_listed_" #name,                                                                        \
                            BM_listed_tile<&kxn::tileExt_priv::name, sizeof(KXN_KERNEL_OUT types)>, plain);            \
    benchmark::RegisterBenchmark("BM_listed_" #name "_ref",                                                            \
                                 BM_listed_tile<&kxn::tileExt_priv::ref::name, sizeof(KXN_KERNEL_OUT types)>);
#include "vmem/tile_kernels.inc"
#undef KXN_KERNEL
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_listed_" #name, BM_listed_tile<&::name, sizeof(KXN_KERNEL_OUT types)>, plain);         \
    benchmark::RegisterBenchmark("BM_listed_" #name "_ref",                                                            \
                                 BM_listed_tile<&kxn::ref::name, sizeof(KXN_KERNEL_OUT types)>);
#include "vmem/tile_vmemu_kernels.inc"
#undef KXN_KERNEL
    return true;
}();

} // namespace

BENCHMARK_MAIN();
