// Elu, hard sigmoid, hard swish and softplus of 16-bit codes over a 1x56x56x256 tensor, single thread: each
// kernel beside its scalar reference, the table of all results that large tensors go through, and a memcpy
// of the same codes (the memory-bandwidth bound). XNNPACK has these functions on floats only: where it is
// installed its f32 elu and hard swish run on the same element count, for scale. Rates are codes per second.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "act_16/act_16.h"
#include "unary_16/unary_16.h"
#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

namespace a = kxn::act16;
constexpr std::size_t kCodes = 56 * 56 * 256;

struct Data {
    std::vector<std::uint16_t> in, out, table;
    Data() : in(kCodes), out(kCodes), table(65536) {
        std::mt19937 g(17);
        for (auto &x : in)
            x = static_cast<std::uint16_t>(g());
        for (auto &x : table)
            x = static_cast<std::uint16_t>(g());
    }
};

template <typename P>
void run(benchmark::State &st, void (*k)(std::uint16_t *, const std::uint16_t *, std::size_t, const P &), const P &p) {
    Data d;
    benchmark::DoNotOptimize(d.out.data());
    for (auto _ : st) {
        k(d.out.data(), d.in.data(), kCodes, p);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(kCodes));
}

constexpr float kIn = 1.0f / 4096, kOutRecip = 8192.0f;
const a::EluParams kElu = a::elu_params(kIn, 32768, kOutRecip, 32768, 1.0f);
const a::HardSigmoidParams kHsig = a::hardsigmoid_params(kIn, 32768, 1.0f / 6, 0.5f);
const a::HardSwishWords kHswW = a::hardswish_words(kIn, kOutRecip);
const a::HardSwishParams kHsw = a::hardswish_params(32768, 32768, kHswW.A, kHswW.B);
const a::SoftplusParams kSp = a::softplus_params(kIn, 32768, kOutRecip, 0, 1.0f, 20.0f);

void BM_elu_u16(benchmark::State &st) {
    run(st, &a::elu_u16, kElu);
}
void BM_elu_u16_ref(benchmark::State &st) {
    run(st, &a::ref::elu_u16, kElu);
}
void BM_hardsigmoid_u16(benchmark::State &st) {
    run(st, &a::hardsigmoid_u16, kHsig);
}
void BM_hardsigmoid_u16_ref(benchmark::State &st) {
    run(st, &a::ref::hardsigmoid_u16, kHsig);
}
void BM_hardswish_u16(benchmark::State &st) {
    run(st, &a::hardswish_u16, kHsw);
}
void BM_hardswish_u16_ref(benchmark::State &st) {
    run(st, &a::ref::hardswish_u16, kHsw);
}
void BM_softplus_u16(benchmark::State &st) {
    run(st, &a::softplus_u16, kSp);
}
void BM_softplus_u16_ref(benchmark::State &st) {
    run(st, &a::ref::softplus_u16, kSp);
}
void BM_table_map_u16(benchmark::State &st) {
    Data d;
    benchmark::DoNotOptimize(d.out.data());
    for (auto _ : st) {
        kxn::unary16::map_u16(d.out.data(), d.in.data(), kCodes, d.table.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(kCodes));
}
void BM_memcpy_codes(benchmark::State &st) {
    Data d;
    benchmark::DoNotOptimize(d.out.data());
    for (auto _ : st) {
        std::memcpy(d.out.data(), d.in.data(), kCodes * sizeof(std::uint16_t));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(kCodes));
}

BENCHMARK(BM_elu_u16);
BENCHMARK(BM_elu_u16_ref);
BENCHMARK(BM_hardsigmoid_u16);
BENCHMARK(BM_hardsigmoid_u16_ref);
BENCHMARK(BM_hardswish_u16);
BENCHMARK(BM_hardswish_u16_ref);
BENCHMARK(BM_softplus_u16);
BENCHMARK(BM_softplus_u16_ref);
BENCHMARK(BM_table_map_u16);
BENCHMARK(BM_memcpy_codes);

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's f32 elu (elu = true) or hard swish over the same element count, one thread.
void BM_xnn_f32(benchmark::State &st, bool elu) {
    if (xnn_initialize(nullptr) != xnn_status_success) return st.SkipWithError("xnn_initialize failed");
    std::vector<float> in(kCodes), out(kCodes);
    std::mt19937 g(19);
    std::uniform_real_distribution<float> x(-8.0f, 8.0f);
    for (auto &v : in)
        v = x(g);
    xnn_operator_t op = nullptr;
    const xnn_status made =
        elu ? xnn_create_elu_nc_f32(256, 256, 256, 1.0f, 0, &op) : xnn_create_hardswish_nc_f32(256, 256, 256, 0, &op);
    if (made != xnn_status_success) return st.SkipWithError("create failed");
    const xnn_status set = elu ? xnn_setup_elu_nc_f32(op, kCodes / 256, in.data(), out.data(), nullptr)
                               : xnn_setup_hardswish_nc_f32(op, kCodes / 256, in.data(), out.data(), nullptr);
    if (set != xnn_status_success) {
        xnn_delete_operator(op);
        return st.SkipWithError("setup failed");
    }
    for (auto _ : st) {
        xnn_run_operator(op, nullptr);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(kCodes));
}
BENCHMARK_CAPTURE(BM_xnn_f32, elu, true);
BENCHMARK_CAPTURE(BM_xnn_f32, hardswish, false);
#endif

} // namespace

BENCHMARK_MAIN();
