// Throughput of the graph output copies, single thread: crouton blocks to flat rows by the conversion
// kernels (fast form, and its scalar reference with ref:1), by the tile path the output operators take when
// the valid region is off a block boundary (tile reads into a tile-store window), the flat output copy as
// the graph's DMA manager runs it, and plain memcpy of the same bytes. Rates are bytes of tensor data moved
// per second. BM_CroutonToFlatAfterWorkers times the 8-bit conversion on the workers after five cores wrote
// its blocks, with and without the caller's read of the result.
//
// Shapes (H, W, D): in cache (256 KiB of 1-byte data), beyond the fast cache levels (4 MiB), and odd edges
// with a partial depth block (1 MiB).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_allocator.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "common/block_stream.h"
#include "crouton/crouton.h"
#include "hwy/cache_control.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/tile_access.h"

namespace {

std::unique_ptr<Tensor> make_crouton(Graph &g, unsigned s, const std::array<unsigned, 4> &dims) {
    const char *name = s == 1 ? "QUint8Crouton" : s == 2 ? "QUint16Crouton" : "Int32Crouton";
    return bench_tensor(g, name, dims);
}

struct Buffer {
    explicit Buffer(std::size_t n) : bytes(n), p(static_cast<unsigned char *>(std::aligned_alloc(4096, round(n)))) {
        std::memset(p, 3, n);
    }
    ~Buffer() { std::free(p); }
    static std::size_t round(std::size_t n) { return (n + 4095) / 4096 * 4096; }
    std::size_t bytes;
    unsigned char *p;
};

// A crouton source with storage and a flat destination of its valid bytes.
struct Case {
    Case(unsigned s, const benchmark::State &state)
        : dims{1, unsigned(state.range(0)), unsigned(state.range(1)), unsigned(state.range(2))}, alloc(g, 0x5A),
          src(make_crouton(g, s, dims)), dst(std::size_t(dims[1]) * dims[2] * dims[3] * s) {
        src->allocate_func(alloc, 0);
    }
    std::array<unsigned, 4> dims;
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Tensor> src;
    Buffer dst;
};

template <unsigned S> void BM_CroutonToFlatKernel(benchmark::State &state) {
    static_assert(S == 1 || S == 2);
    Case c(S, state);
    using L = LayoutTensor<std::conditional_t<S == 1, Ldefs::Crouton_8, Ldefs::Crouton_16>>;
    const auto &t = static_cast<const L &>(*c.src);
    const unsigned *P = t.shape_ptr->padded_dims;
    constexpr unsigned bw = S == 1 ? 8 : 4;
    const kxn::crouton_desc desc{t.storage, P[3] / 32, (P[2] / bw) * (P[3] / 32), c.dims[2], c.dims[1], c.dims[3]};
    const auto pitch = static_cast<std::int32_t>(c.dims[2] * c.dims[3]);
    const bool ref = state.range(3) != 0;
    for (auto _ : state) {
        if constexpr (S == 1)
            (ref ? kxn::ref::convert_from_crouton_b : ::convert_from_crouton_b)(c.dst.p, &desc, 8, pitch);
        else
            (ref ? kxn::ref::convert_from_crouton_h : ::convert_from_crouton_h)(c.dst.p, &desc, pitch);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.dst.bytes));
}

// The operators' tile path: one tile read per block, written through a window over the destination.
template <unsigned S> void BM_CroutonToFlatTiles(benchmark::State &state) {
    Case c(S, state);
    tileExt::TileStoreWindow<S, 4> win;
    win.base = win.origin = c.dst.p;
    win.elem_bytes = S;
    for (unsigned i = 0; i < 4; ++i)
        win.full_dims[i] = win.dims[i] = c.dims[i];
    win.strides[3] = S;
    win.strides[2] = c.dims[3] * win.strides[3];
    win.strides[1] = c.dims[2] * win.strides[2];
    win.strides[0] = c.dims[1] * win.strides[1];
    alignas(128) unsigned char buf[S == 4 ? 8192 : 2048];
    const int H = int(c.dims[1]), W = int(c.dims[2]), D = int(c.dims[3]);
    for (auto _ : state) {
        for (int h = 0; h < H; h += 8) {
            const unsigned rows = std::min(unsigned(H - h), 8u);
            for (int w = 0; w < W; w += int(8 / S))
                for (int d = 0; d < D; d += 32)
                    win.write_tile(rows, c.src->read_tile(rows, buf, 0, h, w, d), 0, h, w, d);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.dst.bytes));
}

// The flat output copy: one linear transfer queued on the graph's DMA manager and waited for.
void BM_FlatOutputDma(benchmark::State &state) {
    const std::size_t n = std::size_t(state.range(0)) * state.range(1) * state.range(2) * state.range(3);
    Buffer src(n), dst(n);
    Graph g;
    for (auto _ : state) {
        g.dma.do_memcpy(dst.p, src.p, static_cast<std::uint32_t>(n), 0);
        if (!g.dma.wait_all()) state.SkipWithError("DMA error");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

void BM_Memcpy(benchmark::State &state) {
    const std::size_t n = std::size_t(state.range(0)) * state.range(1) * state.range(2) * state.range(3);
    Buffer src(n), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.p, src.p, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

void KernelShapes(benchmark::internal::Benchmark *b) {
    for (int ref : {0, 1})
        b->Args({64, 64, 64, ref})->Args({256, 256, 64, ref})->Args({61, 379, 45, ref});
}
void Shapes(benchmark::internal::Benchmark *b) {
    b->Args({64, 64, 64})->Args({256, 256, 64})->Args({61, 379, 45});
}
// (H, W, D, element size).
void ByteShapes(benchmark::internal::Benchmark *b) {
    for (int s : {1, 2, 4})
        b->Args({64, 64, 64, s})->Args({256, 256, 64, s})->Args({61, 379, 45, s});
}

BENCHMARK(BM_CroutonToFlatKernel<1>)->Apply(KernelShapes)->ArgNames({"h", "w", "d", "ref"});
BENCHMARK(BM_CroutonToFlatKernel<2>)->Apply(KernelShapes)->ArgNames({"h", "w", "d", "ref"});
BENCHMARK(BM_CroutonToFlatTiles<1>)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_CroutonToFlatTiles<2>)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_CroutonToFlatTiles<4>)->Apply(Shapes)->ArgNames({"h", "w", "d"});
BENCHMARK(BM_FlatOutputDma)->Apply(ByteShapes)->ArgNames({"h", "w", "d", "es"});
BENCHMARK(BM_Memcpy)->Apply(ByteShapes)->ArgNames({"h", "w", "d", "es"});

// The 1x1 convolution graph's output on the workers: 14x14x256 crouton blocks just written by five cores in
// fifteen runs of whole blocks (as the convolution's shares leave them), converted into a flat destination,
// then (read:1) summed on the calling thread as a graph's user reads its result. Only the conversion and the
// read are timed; read_ns is the read alone. form 0: two block-row shares, plain stores; 1: the same with
// the worker's rows stored past the caches (the operator's choice); 2: both shares past the caches; 3: the
// calling thread alone, plain stores; 4: the floor of any conversion on the calling thread, one read of
// every line of the blocks. fill:1 has the five cores store their blocks past the caches instead, as a
// convolution that streams its output would leave them.
void BM_CroutonToFlatAfterWorkers(benchmark::State &state) {
    constexpr std::uint32_t H = 14, W = 14, D = 256, WB = 2, DB = 8, N = 2 * WB * DB;
    KestrelNNEnv &env = bench_env();
    auto *blocks = static_cast<unsigned char *>(std::aligned_alloc(2048, N * 2048));
    std::vector<void *> table(N);
    for (std::uint32_t i = 0; i < N; ++i)
        table[i] = blocks + i * 2048;
    Buffer dst(std::size_t{H} * W * D);
    const kxn::crouton_desc desc{table.data(), DB, WB * DB, W, H, D};
    static thread_local char token;
    struct Job {
        const kxn::crouton_desc *desc;
        unsigned char *blocks, *dst;
        long form;
        const void *caller;
        unsigned char fill;
        bool stream_fill;
    } job{&desc, blocks, dst.p, state.range(0), &token, 0, state.range(2) != 0};
    const bool read = state.range(1) != 0;
    std::uint64_t sum = 0;
    double read_ns = 0;
    for (auto _ : state) {
        ++job.fill;
        env.run_shares(
            15,
            [](void *a, std::uint32_t k) {
                const Job &j = *static_cast<const Job *>(a);
                const std::uint32_t b0 = k * N / 15, b1 = (k + 1) * N / 15;
                if (!j.stream_fill) {
                    std::memset(j.blocks + std::size_t{b0} * 2048, j.fill, std::size_t{b1 - b0} * 2048);
                    return;
                }
                alignas(64) unsigned char block[2048];
                std::memset(block, j.fill, sizeof block);
                for (std::uint32_t b = b0; b < b1; ++b)
                    kxn::stream::stream_copy(j.blocks + std::size_t{b} * 2048, block, sizeof block);
                hwy::FlushStream();
            },
            &job);
        const auto t0 = std::chrono::steady_clock::now();
        if (job.form == 3) {
            ::convert_from_crouton_b(dst.p, &desc, 8, W * D);
        } else if (job.form == 4) {
            std::uint64_t lines = 0;
            for (std::size_t i = 0; i < std::size_t{N} * 2048; i += 64)
                lines += blocks[i];
            benchmark::DoNotOptimize(lines);
        } else {
            env.run_shares(
                2,
                [](void *a, std::uint32_t k) {
                    const Job &j = *static_cast<const Job *>(a);
                    kxn::crouton_desc part = *j.desc;
                    part.blocktab += std::size_t{k} * part.row_blocks;
                    part.height = (k == 0 ? 8 : H) - 8 * k;
                    unsigned char *to = j.dst + std::size_t{8} * k * W * D;
                    if (j.form == 2 || (j.form == 1 && &token != j.caller))
                        kxn::convert_from_crouton_b_runs(to, part, W * D, true);
                    else
                        ::convert_from_crouton_b(to, &part, 8, W * D);
                },
                &job);
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (read)
            for (std::size_t i = 0; i < dst.bytes; i += 8) {
                std::uint64_t v;
                std::memcpy(&v, dst.p + i, 8);
                sum += v;
            }
        const auto t2 = std::chrono::steady_clock::now();
        read_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    benchmark::DoNotOptimize(sum);
    std::free(blocks);
    state.counters["read_ns"] = read_ns / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CroutonToFlatAfterWorkers)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"form", "read", "fill"})
    ->MinTime(0.1)
    ->UseManualTime();

} // namespace

BENCHMARK_MAIN();
