// The block-zap kernel against its byte-at-a-time scalar reference and a memcpy of as many bytes (the
// memory-bandwidth bound), over block lists from a few blocks to a whole VTCM-sized region, with and
// without the second-half fill. Bytes are the bytes written (one half-row per row and block, two with the
// second half).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blockzap/blockzap.h"

namespace {

constexpr std::size_t kBlock = 2048;

struct Setup {
    explicit Setup(std::size_t blocks) : bytes(blocks * kBlock), offsets(blocks) {
        mem = static_cast<unsigned char *>(std::aligned_alloc(128, bytes));
        for (std::size_t i = 0; i < bytes; ++i)
            mem[i] = static_cast<unsigned char>(i);
        for (std::size_t b = 0; b < blocks; ++b)
            offsets[b] = static_cast<std::uint32_t>(b * kBlock);
        for (unsigned i = 0; i < 128; ++i) {
            // The lane table of the zapper: group bits and the alternating-lane bit.
            pattern[i] = static_cast<unsigned char>((i < 32 ? 2 : 0) | (i < 64 ? 4 : 0) | (i < 96 ? 8 : 0) |
                                                    ((i & 3) < 2 ? 16 : 0));
            fill[i] = static_cast<unsigned char>(0xC0 | i);
        }
    }
    ~Setup() { std::free(mem); }
    Setup(const Setup &) = delete;
    Setup &operator=(const Setup &) = delete;

    std::size_t bytes;
    unsigned char *mem;
    std::vector<std::uint32_t> offsets;
    unsigned char pattern[128];
    unsigned char fill[128];
};

template <bool Kernel> void BM_blockzap(benchmark::State &state) {
    const auto blocks = static_cast<std::size_t>(state.range(0));
    const bool other = state.range(1) != 0;
    Setup s(blocks);
    const std::uint32_t select = 0x08080808; // three lane groups
    const auto n = static_cast<std::uint32_t>(blocks);
    for (auto _ : state) {
        if constexpr (Kernel)
            blockzap_normal_inplace_LR(s.offsets.data(), n, select, s.mem, other ? s.mem + 128 : nullptr, s.pattern,
                                       s.fill);
        else
            kxn::ref::blockzap_normal_inplace_LR(s.offsets.data(), n, select, s.mem, other ? s.mem + 128 : nullptr,
                                                 s.pattern, s.fill);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(blocks) * 8 * 128 * (other ? 2 : 1));
}

// A contiguous copy of the bytes the kernel writes.
void BM_blockzap_memcpy_bound(benchmark::State &state) {
    const auto blocks = static_cast<std::size_t>(state.range(0));
    const std::size_t bytes = blocks * 8 * 128 * (state.range(1) != 0 ? 2 : 1);
    Setup src(blocks), dst(blocks);
    for (auto _ : state) {
        std::memcpy(dst.mem, src.mem, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void args(benchmark::internal::Benchmark *b) {
    for (std::int64_t blocks : {4, 64, 1024})
        for (std::int64_t other : {0, 1})
            b->Args({blocks, other});
    b->ArgNames({"blocks", "other_half"});
}

BENCHMARK(BM_blockzap<true>)->Name("BM_blockzap_kernel")->Apply(args);
BENCHMARK(BM_blockzap<false>)->Name("BM_blockzap_scalar")->Apply(args);
BENCHMARK(BM_blockzap_memcpy_bound)->Apply(args);

} // namespace

BENCHMARK_MAIN();
