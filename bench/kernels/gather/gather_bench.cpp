// Gathers of token-streaming graphs: 256 rows of 1024 bytes from an 8192 x 512 16-bit table (the row copy
// of the main-memory gather), a byte element gather of 128 indices along the depth of a 1x56x56x256 8-bit
// TCM tensor, and 256 fp16 rows of 1024 bytes queued on a graph DMA manager (the graph input row gather),
// single thread and split over the environment's vector workers (by rows or slabs), beside the kernels'
// scalar references and a memcpy of the same bytes. Rates are output bytes per second. XNNPACK has no
// gather operator to run beside them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_memcpy.h"
#include "bench_workers.h"
#include "gather/gather.h"
#include "kxn/dma_manager.h"

namespace {

namespace kg = kxn::gather;

constexpr std::uint32_t kTableRows = 8192, kRowBytes = 1024, kPicked = 256;
constexpr std::uint32_t kSlabs = 56 * 56, kDepth = 256, kDepthPicked = 128;
constexpr unsigned kParts = 64;

struct Buffer {
    explicit Buffer(std::size_t bytes) : p(static_cast<std::uint8_t *>(std::aligned_alloc(4096, round(bytes)))) {
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    ~Buffer() { std::free(p); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    static std::size_t round(std::size_t n) { return (n + 4095) / 4096 * 4096; }
    std::uint8_t *p;
};

// Indices spread over the axis the way token ids are: no order, no locality.
std::vector<std::int32_t> spread(std::uint32_t n, std::uint32_t d) {
    std::vector<std::int32_t> v(n);
    std::uint32_t x = 12345;
    for (auto &i : v) {
        x = x * 1103515245u + 12345u;
        i = static_cast<std::int32_t>((x >> 8) % d);
    }
    return v;
}

void finish(benchmark::State &state, std::size_t out_bytes, bool split) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out_bytes));
    if (split) state.counters["workers"] = bench_workers();
}

using CopyKernel = void (*)(const unsigned char *, unsigned char *, const std::int32_t *, const kg::gather_params &);

// Rows: the index list cut into parts, each part its own gather into its place of the output.
template <CopyKernel K> void BM_rows(benchmark::State &state, bool split) {
    Buffer table(std::size_t(kTableRows) * kRowBytes), out(std::size_t(kPicked) * kRowBytes);
    const std::vector<std::int32_t> idx = spread(kPicked, kTableRows);
    const unsigned parts = split ? 16 : 1, per = kPicked / parts;
    BenchSplit sp;
    sp.items = parts;
    sp.item = [&](unsigned k) {
        K(table.p, out.p + std::size_t(k) * per * kRowBytes, idx.data() + k * per,
          kg::gather_params{per, kRowBytes, 1, kTableRows * kRowBytes});
    };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            sp.item(0);
        benchmark::ClobberMemory();
    }
    finish(state, std::size_t(kPicked) * kRowBytes, split);
}

// Depth bytes: slabs cut into parts.
template <CopyKernel K> void BM_depth_bytes(benchmark::State &state, bool split) {
    Buffer in(std::size_t(kSlabs) * kDepth), out(std::size_t(kSlabs) * kDepthPicked);
    const std::vector<std::int32_t> idx = spread(kDepthPicked, kDepth);
    const unsigned parts = split ? kParts : 1;
    const std::uint32_t per = kSlabs / kParts * (split ? 1 : kParts);
    BenchSplit sp;
    sp.items = parts;
    sp.item = [&](unsigned k) {
        K(in.p + std::size_t(k) * per * kDepth, out.p + std::size_t(k) * per * kDepthPicked, idx.data(),
          kg::gather_params{kDepthPicked, 1, per, kDepth});
    };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            sp.item(0);
        benchmark::ClobberMemory();
    }
    finish(state, std::size_t(kSlabs) * kDepthPicked, split);
}

// One descriptor per row on a graph's manager, then the wait the graph makes before the execution ends.
void BM_row_dma(benchmark::State &state) {
    Buffer table(std::size_t(kTableRows) * kRowBytes), out(std::size_t(kPicked) * kRowBytes);
    const std::vector<std::int32_t> idx = spread(kPicked, kTableRows);
    auto dma = std::make_unique<kxn::DMA_Manager>(nullptr);
    for (auto _ : state) {
        for (std::uint32_t k = 0; k < kPicked; ++k)
            dma->do_memcpy(out.p + std::size_t(k) * kRowBytes, table.p + std::size_t(idx[k]) * kRowBytes, kRowBytes, 0);
        benchmark::DoNotOptimize(dma->wait_all());
        benchmark::ClobberMemory();
    }
    finish(state, std::size_t(kPicked) * kRowBytes, false);
}

void BM_memcpy(benchmark::State &state, std::size_t out_bytes, bool split) {
    bench_memcpy_bound(state, 2 * out_bytes, split);
    finish(state, out_bytes, split);
}

void BM_rows_fast(benchmark::State &state, bool split) {
    BM_rows<&kg::gather_copy_rows>(state, split);
}
void BM_rows_ref(benchmark::State &state, bool split) {
    BM_rows<&kg::ref::gather_copy_rows>(state, split);
}
void BM_depth_fast(benchmark::State &state, bool split) {
    BM_depth_bytes<&kg::gather_vgather_bytes>(state, split);
}
// The element loop the targets without a byte shuffle run.
void BM_depth_loops(benchmark::State &state, bool split) {
    BM_depth_bytes<&kg::loops::gather_vgather_bytes>(state, split);
}
void BM_depth_ref(benchmark::State &state, bool split) {
    BM_depth_bytes<&kg::ref::gather_vgather_bytes>(state, split);
}

constexpr std::size_t kRowsOut = std::size_t(kPicked) * kRowBytes, kDepthOut = std::size_t(kSlabs) * kDepthPicked;

BENCHMARK_CAPTURE(BM_rows_fast, fast_1t, false);
BENCHMARK_CAPTURE(BM_rows_ref, ref_1t, false);
BENCHMARK_CAPTURE(BM_memcpy, rows_1t, kRowsOut, false);
BENCHMARK_CAPTURE(BM_rows_fast, fast_workers, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_memcpy, rows_workers, kRowsOut, true)->UseRealTime();
BENCHMARK(BM_row_dma);
BENCHMARK_CAPTURE(BM_depth_fast, fast_1t, false);
BENCHMARK_CAPTURE(BM_depth_loops, loops_1t, false);
BENCHMARK_CAPTURE(BM_depth_ref, ref_1t, false);
BENCHMARK_CAPTURE(BM_memcpy, depth_1t, kDepthOut, false);
BENCHMARK_CAPTURE(BM_depth_fast, fast_workers, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_memcpy, depth_workers, kDepthOut, true)->UseRealTime();

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the same bytes, over `bytes` bytes
// of output: the slice copies gather slices of their own size (64 bytes where any size serves) from a
// 256-slice axis by random indices, the depth lookup fills rows of 256 bytes from rows of 256, the index
// check scans bytes / 4 indices. A kernel is called by the names of its arguments in the list. Bytes are
// output bytes (index bytes for the check).

#include <algorithm>
#include <string_view>
#include <vector>

#include "bench_list.h"

namespace {

namespace kg = kxn::gather;

// The slice size a copy kernel is made for; 64 for one that takes any.
std::uint32_t listed_chunk(std::string_view name) {
    if (name == "gather_vgather_chunk8") return 8;
    if (name == "gather_vgather_chunk16") return 16;
    if (name == "gather_vgather_chunk32") return 32;
    if (name == "gather_vgather_bytes") return 1;
    if (name == "gather_vgather_halves") return 2;
    return 64;
}

// Every argument name of the list, for `bytes` bytes of output.
struct GatherArgs : ListArgs {
    static constexpr std::uint32_t kAxis = 256, kDepth = 256;
    GatherArgs(std::size_t bytes, std::size_t, std::string_view name)
        : in(std::max<std::size_t>(bytes, kAxis * 64), 1), out(bytes, 2), indices(bytes), table_codes(kDepth) {
        const std::uint32_t chunk = listed_chunk(name);
        p = {static_cast<std::uint32_t>(bytes / chunk), chunk, 1, kAxis * chunk};
        std::mt19937 rng(7);
        for (auto &i : indices)
            i = static_cast<std::int32_t>(rng() % kAxis);
        for (auto &t : table_codes)
            t = static_cast<std::uint16_t>(rng() % 257);
        n = static_cast<std::uint32_t>(name == "gather_check_indices" ? bytes / 4 : kDepth);
        rows = bytes / kDepth;
        // Gather-nd: one-component sets naming 64-byte rows of the 256-row table; groups of 64 two-component
        // offsets; 32-deep columns of a crouton of 16 columns per block row.
        plan.in_dims[0] = plan.in_dims[1] = plan.sets[0] = plan.sets[1] = 1;
        plan.in_dims[2] = kAxis;
        plan.in_dims[3] = 64;
        plan.sets[2] = static_cast<std::uint32_t>(bytes / 64);
        plan.depth = 1;
        plan.src[2] = 3;
        plan.slice_elems = 64;
        g = {indices.data(), 64, 64, 2, 0, 0, 0, {64, 1, 0, 0}};
        col.blocks = in.blocks.data();
        col.h_blocks = 1;
        col.w_blocks = static_cast<std::uint32_t>(in.blocks.size());
        col.d_blocks = 1;
        col.depth = 32;
        count = bytes / 128;
        for (std::size_t r = 0; r < count; ++r)
            record_words.insert(record_words.end(), {0, static_cast<std::int32_t>(r % 8),
                                                     static_cast<std::int32_t>(r % (2 * col.w_blocks)), 0});
        records = record_words.data();
        // Gather-elements: count positions along a 256-deep axis.
        ge.out_dims[0] = ge.out_dims[1] = ge.out_dims[2] = 1;
        ge.out_dims[3] = static_cast<std::uint32_t>(count);
        ge.in_dims[0] = ge.in_dims[1] = ge.in_dims[2] = 1;
        ge.in_dims[3] = kAxis;
        ge.axis = 3;
        ge.in_bytes = kAxis;
        unit_buf.resize(count);
        units = unit_buf.data();
    }
    ListOperand in, out;
    std::vector<std::int32_t> indices;
    std::vector<std::uint16_t> table_codes;
    kg::gather_params p{};
    const std::int32_t *idx = indices.data();
    const std::uint16_t *table = table_codes.data();
    std::uint32_t n = 0, axis_dim = kAxis, depth = kDepth;
    std::size_t out_pitch = kDepth, in_pitch = kDepth, rows = 0;
    kg::gather_nd_plan plan;
    std::uint64_t first = 0, count = 0;
    std::int32_t coords[4] = {};
    kg::gather_nd_group g;
    std::uint32_t offsets[64] = {};
    kg::crouton_columns col;
    const kg::crouton_columns &c = col;
    std::vector<std::int32_t> record_words;
    const std::int32_t *records = nullptr;
    kg::gather_elements_geom ge;
    std::vector<std::uint16_t> unit_buf;
    std::uint16_t *units = nullptr;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kg::, kg::ref::, name, types, args, GatherArgs)
#include "gather/gather_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_gather_output");
}();

} // namespace

BENCHMARK_MAIN();
