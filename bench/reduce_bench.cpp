// The quantized reduce-sum kernels on one thread: the Mean over height and width of a 1x56x56x256 8-bit
// crouton (reduced set 6) and the rows Sum over depth of the same codes laid flat, each beside its scalar
// reference, a memcpy of the input bytes (the bandwidth bound) and, where installed, XNNPACK's quantized
// global average pooling of the same shape (batch 1, width 3136, 256 channels, the same quantizations).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "reduce/reduce.h"

#if defined(NYRA_BENCH_XNNPACK)
#include <xnnpack.h>
#endif

namespace {

// Times two reductions over one shared set of random codes held in two layouts: flat rows with
// depth innermost, and 2048-byte blocks reached through a pointer table. The mean kernels read the
// blocks and write through a second block view, while the depth sums, the copy and the pooling
// operator read the flat array. The data is built on first use and kept for the whole run.
// Throughput is counted in input bytes everywhere, so all rows compare directly with the copy.
constexpr unsigned kH = 56, kW = 56, kD = 256;
constexpr float kInScale = 0.05f, kOutScale = 0.04f;
constexpr std::int32_t kInOff = 120, kOutOff = 130;

// The tables point into this object's own vectors and the views point at the tables, so a copy
// would still refer to the original's storage, and resizing a vector afterwards would leave
// pointers dangling.
struct Input {
    std::vector<std::uint8_t> flat, blocks;
    std::vector<void *> table, out_table;
    std::vector<std::uint8_t> out_blocks;
    kxn::CroutonView in{}, out{};
    Input() : flat(std::size_t(kH) * kW * kD), blocks(std::size_t(kH) * kW * kD + 128) {
        std::mt19937 rng(7);
        for (auto &c : flat)
            c = static_cast<std::uint8_t>(rng());
        // Rounds up to a 128-byte boundary; the 128 spare bytes in the allocation cover the shift
        // of at most 127.
        auto base = (reinterpret_cast<std::uintptr_t>(blocks.data()) + 127) & ~std::uintptr_t(127);
        const unsigned hb = kH / 8, wb = kW / 8, db = kD / 32;
        // 7 x 7 x 8 = 392 blocks of 2048 bytes hold exactly the 802816 codes, since each dimension
        // divides evenly and no block is partly filled.
        for (unsigned i = 0; i < hb * wb * db; ++i)
            table.push_back(reinterpret_cast<void *>(base + std::size_t(i) * 2048));
        // Block order is height, width, depth, and so is the order inside a block. For h=9, w=10,
        // d=40 the block is (1*7+1)*8+1 = 65 and the offset 256+2*32+8 = 328, taken from flat
        // index 131624.
        for (unsigned h = 0; h < kH; ++h)
            for (unsigned w = 0; w < kW; ++w)
                for (unsigned d = 0; d < kD; ++d)
                    static_cast<std::uint8_t *>(
                        table[((h / 8) * wb + w / 8) * db + d / 32])[(h % 8) * 256 + (w % 8) * 32 + d % 32] =
                        flat[(std::size_t(h) * kW + w) * kD + d];
        in = {table.data(), db, wb * db, kW, kH, kD};
        out_blocks.resize(db * 2048 + 128);
        auto ob = (reinterpret_cast<std::uintptr_t>(out_blocks.data()) + 127) & ~std::uintptr_t(127);
        for (unsigned i = 0; i < db; ++i)
            out_table.push_back(reinterpret_cast<void *>(ob + std::size_t(i) * 2048));
        // Taken only after the table is complete, because push_back may move its storage. The
        // 1x1x256 result still needs a whole block for each 32 channels, eight in all.
        out = {out_table.data(), db, db, 1, 1, kD};
    }
};
// Google Benchmark may call a benchmark function several times to settle its iteration count; the
// static object spares rebuilding the layouts each time.
Input &input() {
    static Input in;
    return in;
}

template <auto Kernel> void BM_MeanHW(benchmark::State &state) {
    Input &in = input();
    const std::uint32_t n = kH * kW;
    // The division by the 3136 summed positions is folded into the scale, so the kernel needs no
    // separate averaging step. A channel filled with code 140 has mean (140-120)*0.05 = 1.0, which
    // becomes 1.0/0.04+130 = 155.
    const std::uint32_t sw = kxn::reduce_scale_word((kInScale / float(n)) * (1.0f / kOutScale), n, false);
    const std::uint32_t ow = kxn::reduce_offset_word(kInOff, kOutOff);
    for (auto _ : state) {
        Kernel(&in.out, &in.in, 1, kD / 32, (kH / 8) * (kW / 8) * (kD / 32), ow, sw);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(in.flat.size()));
}
BENCHMARK(BM_MeanHW<vexa_reduce_sum_u8_case_6>)->Name("mean_hw_crouton/fast");
BENCHMARK(BM_MeanHW<kxn::ref::vexa_reduce_sum_u8_case_6>)->Name("mean_hw_crouton/ref");

template <auto Kernel> void BM_SumDepthRows(benchmark::State &state) {
    Input &in = input();
    std::vector<std::uint8_t> out(std::size_t(kH) * kW);
    // The output scale is widened by the depth to 0.04*256 = 10.24, so a row sum fits 8 bits. A
    // row of 140s sums to 256.0, and 256/10.24+130 = 155.
    const std::uint32_t sw = kxn::reduce_scale_word(kInScale * (1.0f / (kOutScale * kD)), kD, false);
    const std::uint32_t ow = kxn::reduce_offset_word(kInOff, kOutOff);
    for (auto _ : state) {
        // Each of the 3136 positions is one row of 256 codes and yields one output byte.
        Kernel(out.data(), in.flat.data(), kH * kW, 1, 1, kD, ow, sw);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(in.flat.size()));
}
BENCHMARK(BM_SumDepthRows<vexa_reduce_sum_rows_u8>)->Name("sum_depth_rows/fast");
BENCHMARK(BM_SumDepthRows<kxn::ref::vexa_reduce_sum_rows_u8>)->Name("sum_depth_rows/ref");

void BM_Memcpy(benchmark::State &state) {
    Input &in = input();
    std::vector<std::uint8_t> dst(in.flat.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), in.flat.data(), in.flat.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(in.flat.size()));
}
BENCHMARK(BM_Memcpy)->Name("memcpy_input");

#if defined(NYRA_BENCH_XNNPACK)
void BM_XnnGlobalAveragePool(benchmark::State &state) {
    Input &in = input();
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    xnn_operator_t op = nullptr;
    if (xnn_create_global_average_pooling_nwc_qu8(kD, kD, kD, kInOff, kInScale, kOutOff, kOutScale, 0, 255, 0, &op) !=
        xnn_status_success)
        return state.SkipWithError("xnn_create_global_average_pooling_nwc_qu8 failed");
    std::vector<std::uint8_t> out(kD);
    // Height and width are passed as a single width of 3136 pixels, which leaves the average per
    // channel unchanged because the flat layout stores them contiguously.
    if (xnn_setup_global_average_pooling_nwc_qu8(op, 1, std::size_t(kH) * kW, in.flat.data(), out.data(), nullptr) !=
        xnn_status_success)
        return state.SkipWithError("xnn_setup_global_average_pooling_nwc_qu8 failed");
    for (auto _ : state) {
        xnn_run_operator(op, nullptr);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.SetBytesProcessed(state.iterations() * std::int64_t(in.flat.size()));
}
BENCHMARK(BM_XnnGlobalAveragePool)->Name("xnnpack_global_average_pooling_qu8");
#endif

} // namespace

BENCHMARK_MAIN();
