// The 8-bit table lookups of the family's list on each dispatch target, beside their scalar references and
// a memcpy of the same bytes (the memory-bandwidth bound). Crouton forms take the bytes as a row of 2048-byte
// blocks (8 rows, 8 columns, 32 channels each). Bytes are code bytes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "bench_list.h"
#include "lut/lut.h"

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// The same bytes as a flat run and as a row of blocks, with a table.
struct LutData {
    explicit LutData(std::size_t n) : in(n, 1), out(n, 2), table(256, 3) {
        for (std::size_t b = 0; b < n / 2048; ++b) {
            in_blocks.push_back(in.p + b * 2048);
            out_blocks.push_back(out.p + b * 2048);
        }
        const auto blocks = static_cast<u32>(in_blocks.size());
        in_desc = {reinterpret_cast<void *const *>(in_blocks.data()), 1, blocks, 8 * blocks, 8, 32};
        out_desc = {reinterpret_cast<void *const *>(out_blocks.data()), 1, blocks, 8 * blocks, 8, 32};
    }
    ListBytes in, out, table;
    std::vector<u8 *> in_blocks, out_blocks;
    kxn::lut_crouton_desc in_desc{}, out_desc{};
};

template <auto F> void BM_listed_lut(benchmark::State &state) {
    LutData d(static_cast<std::size_t>(state.range(0)));
    const auto blocks = static_cast<u32>(d.in_blocks.size());
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<decltype(F), u8 *, const u8 *, const u8 *, u32>)
            F(d.out.p, d.in.p, d.table.p, static_cast<u32>(d.in.n));
        else if constexpr (std::is_invocable_v<decltype(F), u8 *, const u8 *, const u8 *, std::size_t>)
            F(d.out.p, d.in.p, d.table.p, d.in.n);
        else if constexpr (std::is_invocable_v<decltype(F), const kxn::lut_crouton_desc *,
                                               const kxn::lut_crouton_desc *, const u8 *, u32, u32>)
            F(&d.out_desc, &d.in_desc, d.table.p, 0, 0);
        else
            F(d.out_blocks.data(), const_cast<const u8 *const *>(d.in_blocks.data()), blocks, d.table.p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.in.n));
}

// Each kernel of the family's list on each target, and its reference.
[[maybe_unused]] const bool registered = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_listed(#name, &BM_listed_lut<&kxn::name>, &BM_listed_lut<&kxn::ref::name>, bench_list_sizes);
#include "lut/lut_kernels.inc"
#undef KXN_KERNEL
    bench_list_sizes(benchmark::RegisterBenchmark("BM_memcpy", bench_list_memcpy));
    return true;
}();

} // namespace

BENCHMARK_MAIN();
