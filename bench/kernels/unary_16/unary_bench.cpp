// The float unary tile kernels over 4096 full tiles (8 MiB in, 8 MiB out), single thread: the vector bit
// kernels of abs and neg beside the scalar per-element loop of the same functor and beside a memcpy of the
// same bytes; then the libm-bound functions (exp, sigmoid, log) through their scalar kernels. Rates are
// floats per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "bench_targets.h"
#include "fixed_16/fixed_16.h"
#include "ops/unary/unary_functions.h"
#include "unary_16/unary_16.h"

namespace {

constexpr std::size_t kTiles = 4096, kTileFloats = 512;

struct Buffers {
    std::vector<float> in, out;
    Buffers() : in(kTiles * kTileFloats), out(kTiles * kTileFloats) {
        std::mt19937 g(7);
        std::uniform_real_distribution<float> d(-8.0f, 8.0f);
        for (auto &x : in)
            x = d(g);
    }
};

void run_kernel(benchmark::State &st, kxn::unary::unary_tile32_kernel k) {
    Buffers b;
    for (auto _ : st) {
        for (std::size_t t = 0; t < kTiles; ++t)
            k(b.out.data() + t * kTileFloats, b.in.data() + t * kTileFloats, 8, 2u << 16 | 32u);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * kTiles * kTileFloats);
}

void BM_AbsVector(benchmark::State &st) {
    run_kernel(st, kxn::unary::tile_kernel_of<abs_operation<float>>());
}
void BM_AbsScalar(benchmark::State &st) {
    run_kernel(st, &kxn::unary::scalar_tile_kernel<abs_operation<float>>);
}
void BM_NegVector(benchmark::State &st) {
    run_kernel(st, kxn::unary::tile_kernel_of<neg_operation<float>>());
}
void BM_Exp(benchmark::State &st) {
    run_kernel(st, kxn::unary::tile_kernel_of<exp_operation<float>>());
}
void BM_Sigmoid(benchmark::State &st) {
    run_kernel(st, kxn::unary::tile_kernel_of<sigmoid_operation<float>>());
}
void BM_Log(benchmark::State &st) {
    run_kernel(st, kxn::unary::tile_kernel_of<log_operation<float>>());
}
void BM_Memcpy(benchmark::State &st) {
    Buffers b;
    for (auto _ : st) {
        std::memcpy(b.out.data(), b.in.data(), b.in.size() * sizeof(float));
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * kTiles * kTileFloats);
}

BENCHMARK(BM_AbsVector);
BENCHMARK(BM_AbsScalar);
BENCHMARK(BM_NegVector);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Exp);
BENCHMARK(BM_Sigmoid);
BENCHMARK(BM_Log);

// The 16-bit fixed-point exponential over a 1x256x56x56 tensor of codes: the kernel beside the per-code rule
// it is made of, called one code at a time behind an optimisation barrier, and a memcpy of the same bytes.
struct Codes16 {
    std::vector<std::uint16_t> in, out;
    kxn::fixed16::ExpParams p = kxn::fixed16::exp_q16_params(1.0f / 4096, 1.0f / 64);
    Codes16() : in(256 * 56 * 56), out(256 * 56 * 56) {
        std::mt19937 g(11);
        for (auto &x : in)
            x = static_cast<std::uint16_t>(g());
    }
};

void BM_ExpQ16Kernel(benchmark::State &st) {
    Codes16 c;
    for (auto _ : st) {
        exp_q16_kernel(c.out.data(), c.in.data(), static_cast<std::uint32_t>(c.in.size()), 32768, 0, c.p.mant_a,
                       c.p.mant_b, c.p.shift_a, c.p.shift_b);
        benchmark::DoNotOptimize(c.out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(c.in.size()));
}
void BM_ExpQ16PerCode(benchmark::State &st) {
    Codes16 c;
    for (auto _ : st) {
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            std::uint16_t q = c.in[i];
            benchmark::DoNotOptimize(q);
            c.out[i] = kxn::fixed16::exp_lane(q, 32768, c.p, 0);
        }
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(c.in.size()));
}
void BM_MemcpyQ16(benchmark::State &st) {
    Codes16 c;
    for (auto _ : st) {
        std::memcpy(c.out.data(), c.in.data(), c.in.size() * sizeof(std::uint16_t));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(c.in.size()));
}
BENCHMARK(BM_ExpQ16Kernel);
BENCHMARK(BM_ExpQ16PerCode);
BENCHMARK(BM_MemcpyQ16);

// The 16-bit unary kernels of the family's list on each dispatch target, beside their scalar references and a
// memcpy of the same codes (the memory-bandwidth bound), in the first-level cache and far past the last one.
// Rates are codes per second.
namespace unary16_list {

namespace u = kxn::unary16;

struct Data {
    std::vector<std::uint16_t> in, out, table;
    explicit Data(std::size_t n) : in(n), out(n), table(65536) {
        std::mt19937 g(13);
        for (auto &x : in)
            x = static_cast<std::uint16_t>(g());
        for (auto &x : table)
            x = static_cast<std::uint16_t>(g());
    }
};

// One kernel of the list over n codes, with the parameters of a symmetric 16-bit quantization.
template <auto F> void BM_listed(benchmark::State &st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    Data d(n);
    benchmark::DoNotOptimize(d.out.data()); // the output escapes, so the stores of an inlined kernel stay
    constexpr float in_scale = 1.0f / 4096, out_scale = 1.0f / 16384;
    const auto run = [&](const auto &p) {
        for (auto _ : st) {
            F(d.out.data(), d.in.data(), n, p);
            benchmark::ClobberMemory();
        }
    };
    using Fn = decltype(F);
    using C = const std::uint16_t *;
    if constexpr (std::is_invocable_v<Fn, std::uint16_t *, C, std::size_t, const u::AbsParams &>)
        run(u::abs_params(in_scale, 32768, 1.0f / out_scale, 32768));
    else if constexpr (std::is_invocable_v<Fn, std::uint16_t *, C, std::size_t, const u::CeilParams &>)
        run(u::ceil_params(in_scale, 32768, 1.0f / out_scale, 32768));
    else if constexpr (std::is_invocable_v<Fn, std::uint16_t *, C, std::size_t, const u::TrigParams &>)
        run(u::trig_params(in_scale, 32768, 1.0f / out_scale, 32768));
    else if constexpr (std::is_invocable_v<Fn, std::uint16_t *, C, std::size_t, const u::CosSinParams &>)
        run(u::cos_sin_params(true, in_scale, 32768, out_scale, 32768, false));
    else
        run(d.table.data());
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
}

void BM_memcpy_codes(benchmark::State &st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    Data d(n);
    benchmark::DoNotOptimize(d.out.data());
    for (auto _ : st) {
        std::memcpy(d.out.data(), d.in.data(), n * sizeof(std::uint16_t));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
}

void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"codes"})->Arg(8 << 10)->Arg(256 * 56 * 56);
}

[[maybe_unused]] const bool registered = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_" #name, BM_listed<&u::name>, sizes);                                                  \
    sizes(benchmark::RegisterBenchmark("BM_" #name "_ref", BM_listed<&u::ref::name>));
#include "unary_16/unary_16_kernels.inc"
#undef KXN_KERNEL
    sizes(benchmark::RegisterBenchmark("BM_unary16_memcpy", BM_memcpy_codes));
    return true;
}();

} // namespace unary16_list

} // namespace

BENCHMARK_MAIN();
