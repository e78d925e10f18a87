// The quantized instance, group and batch normalizations on 1x56x56x256 crouton codes: the 8-bit and 16-bit
// instance-norm chains (partial sums per block row, their reduction, the parameters, the apply step) and the
// 8-bit integer batch norm, single thread and split by block rows over the environment's vector workers,
// each beside its scalar references on one thread and the memory-bandwidth bound (a memcpy moving the bytes
// the chain must: the input read twice and the output written once for instance norm, read and written once
// for batch norm); the group collection of 256 channels' partial sums into 32 groups and the float
// references ("InstanceNorm@t*4.ff", "Batchnorm@t*4") as operators on the same shape. XNNPACK has no
// instance, group or batch normalization to compare with. Rates are elements per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_workers.h"
#include "instnorm/instnorm.h"

namespace {

constexpr unsigned kH = 56, kW = 56, kC = 256, kG = kC / 32, kRB = (kH + 7) / 8;
constexpr std::size_t kElems = std::size_t(kH) * kW * kC;

// The kernels of one form: the fast ones or the scalar references.
struct Kernels {
    decltype(&instnorm_sums_u8) sums8;
    decltype(&instnorm_sums_u16) sums16;
    decltype(&instnorm_param_lanes) params;
    decltype(&instnorm_apply_u8_block) apply8;
    decltype(&instnorm_apply_u16_block) apply16;
    decltype(&batchnorm_b_w1x1x1xd) bn8;
};
constexpr Kernels kFast{&instnorm_sums_u8,        &instnorm_sums_u16,        &instnorm_param_lanes,
                        &instnorm_apply_u8_block, &instnorm_apply_u16_block, &batchnorm_b_w1x1x1xd};
constexpr Kernels kRef{&kxn::ref::instnorm_sums_u8,         &kxn::ref::instnorm_sums_u16,
                       &kxn::ref::instnorm_param_lanes,     &kxn::ref::instnorm_apply_u8_block,
                       &kxn::ref::instnorm_apply_u16_block, &kxn::ref::batchnorm_b_w1x1x1xd};

// Blocks in crouton table order (row block, column block, channel group), 4096-aligned as the engine's.
template <typename E> struct Image {
    static constexpr unsigned BW = sizeof(E) == 1 ? 8 : 4, kCB = (kW + BW - 1) / BW;
    static constexpr std::size_t kBlocks = std::size_t(kRB) * kCB * kG, kRowStride = std::size_t(kCB) * kG;
    struct Free {
        void operator()(E *p) const { std::free(p); }
    };
    std::unique_ptr<E[], Free> data;
    std::vector<E *> table;
    explicit Image(std::mt19937 &rng) : data(static_cast<E *>(std::aligned_alloc(4096, kBlocks * 2048))) {
        for (std::size_t i = 0; i < kBlocks * 2048 / sizeof(E); ++i)
            data[i] = static_cast<E>(rng() % (sizeof(E) == 1 ? 256 : 65536));
        for (std::size_t k = 0; k < kBlocks; ++k)
            table.push_back(data.get() + k * (2048 / sizeof(E)));
    }
};

template <typename E> struct Chain {
    using I = Image<E>;
    std::mt19937 rng{7};
    I x{rng}, y{rng};
    std::uint64_t s1[kRB][kC] = {}, s2[kRB][kC] = {};
    float gamma[kC], beta[kC], a[kC], b[kC];
    const kxn::InstNormParams k = kxn::instnorm_params(1, std::uint64_t(kH) * kW, 1e-5f, 0.05f, 0.02f, 100);
    std::int16_t w[2 * kC];
    std::int32_t bias[kC];
    Chain() {
        for (unsigned c = 0; c < kC; ++c) {
            gamma[c] = 0.5f + 0.001f * float(c);
            beta[c] = 0.25f;
            w[2 * c] = w[2 * c + 1] = static_cast<std::int16_t>(int(rng() % 200) - 100);
            bias[c] = std::int32_t(rng() % 20000) - 10000;
        }
    }
    // Block row rb's partial sums of every channel group.
    void sums(const Kernels &kn, unsigned rb) {
        for (unsigned g = 0; g < kG; ++g) {
            const E *const *first = x.table.data() + rb * I::kRowStride + g;
            const std::uint32_t h = std::min(8u, kH - 8 * rb);
            if constexpr (sizeof(E) == 1)
                kn.sums8(first, I::kRowStride, kG, h, kW, s1[rb] + 32 * g, s2[rb] + 32 * g);
            else
                kn.sums16(first, I::kRowStride, kG, h, kW, s1[rb] + 32 * g, s2[rb] + 32 * g);
        }
    }
    // The block rows' sums added (the tile reduction) and the parameters of every channel.
    void params(const Kernels &kn) {
        std::uint64_t t1[kC], t2[kC];
        for (unsigned c = 0; c < kC; ++c) {
            t1[c] = t2[c] = 0;
            for (unsigned rb = 0; rb < kRB; ++rb) {
                t1[c] += s1[rb][c];
                t2[c] += s2[rb][c];
            }
            t1[c] = std::min<std::uint64_t>(t1[c] & 0xFFFFFFFFu, 0xFFFFFFFFu);
        }
        kn.params(a, b, t1, t2, gamma, beta, kC, &k);
    }
    void apply(const Kernels &kn, unsigned rb) {
        for (std::size_t i = rb * I::kRowStride; i < (rb + 1) * I::kRowStride; ++i) {
            const unsigned g = i % kG;
            if constexpr (sizeof(E) == 1)
                kn.apply8(y.table[i], x.table[i], a + 32 * g, b + 32 * g);
            else
                kn.apply16(y.table[i], x.table[i], a + 32 * g, b + 32 * g);
        }
    }
    std::vector<void *> vx{x.table.begin(), x.table.end()}, vy{y.table.begin(), y.table.end()};
    // Block row rb as the kernel's batch: the descriptors from its first block, its rows.
    void batchnorm(const Kernels &kn, unsigned rb) {
        const std::uint32_t h = std::min(8u, kH - 8 * rb);
        const kxn::BatchNormDesc dx{vx.data() + rb * I::kRowStride, kG, std::uint32_t(I::kRowStride), kW, h, kC},
            dy{vy.data() + rb * I::kRowStride, kG, std::uint32_t(I::kRowStride), kW, h, kC};
        kn.bn8(&dy, &dx, 8, kxn::batchnorm_scale_word(0.0333f), w, bias);
    }
};

template <typename E> Chain<E> &chain() {
    static Chain<E> c;
    return c;
}

void finish(benchmark::State &state, std::size_t bytes_per_element, unsigned passes) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(passes * kElems * bytes_per_element));
}

template <typename E, bool Fast> void BM_instnorm_chain(benchmark::State &state) {
    Chain<E> &c = chain<E>();
    const Kernels &k = Fast ? kFast : kRef;
    for (auto _ : state) {
        for (unsigned rb = 0; rb < kRB; ++rb)
            c.sums(k, rb);
        c.params(k);
        for (unsigned rb = 0; rb < kRB; ++rb)
            c.apply(k, rb);
        benchmark::ClobberMemory();
    }
    finish(state, sizeof(E), 3);
}

template <typename E> void BM_instnorm_chain_workers(benchmark::State &state) {
    Chain<E> &c = chain<E>();
    BenchSplit sums, apply;
    sums.items = apply.items = kRB;
    sums.item = [&c](unsigned rb) { c.sums(kFast, rb); };
    apply.item = [&c](unsigned rb) { c.apply(kFast, rb); };
    for (auto _ : state) {
        sums.run();
        c.params(kFast);
        apply.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, sizeof(E), 3);
}

template <bool Fast> void BM_batchnorm_int8(benchmark::State &state) {
    Chain<std::uint8_t> &c = chain<std::uint8_t>();
    for (auto _ : state) {
        for (unsigned rb = 0; rb < kRB; ++rb)
            c.batchnorm(Fast ? kFast : kRef, rb);
        benchmark::ClobberMemory();
    }
    finish(state, 1, 2);
}

void BM_batchnorm_int8_workers(benchmark::State &state) {
    Chain<std::uint8_t> &c = chain<std::uint8_t>();
    BenchSplit s;
    s.items = kRB;
    s.item = [&c](unsigned rb) { c.batchnorm(kFast, rb); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, 1, 2);
}

template <unsigned Bytes, unsigned Passes, bool Split> void BM_memcpy_bound(benchmark::State &state) {
    bench_memcpy_bound(state, std::size_t(Passes) * kElems * Bytes, Split);
    finish(state, Bytes, Passes);
}

// The group collection of 256 channels' partial sums into 32 groups of 8, as the operator runs.
void BM_group_collect(benchmark::State &state) {
    std::vector<std::int32_t> words(4 * kC);
    std::mt19937 rng(3);
    for (auto &v : words)
        v = std::int32_t(rng());
    fx::OpTester t("GroupNorm_group_collect@fi*2.ni*2");
    t.param(fx::TensorArg("fi", {1, 1, 4, kC}).data(words))
        .param(fx::TensorArg("ni", {}).data<std::int32_t>({32}))
        .param(fx::TensorArg("ni", {}).data<std::int32_t>({kC / 32}))
        .output(fx::TensorArg("fi", {1, 1, 4, kC}));
    if (!time_operator(state, t, false)) return;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kC);
}

// The float references on the 8-bit codes of the same shape.
void BM_float_reference(benchmark::State &state, bool batchnorm) {
    const std::vector<std::uint32_t> d{1, kH, kW, kC};
    std::vector<std::uint8_t> x(kElems);
    std::mt19937 rng(4);
    for (auto &v : x)
        v = static_cast<std::uint8_t>(rng());
    std::vector<float> g(kC, 0.75f), b(kC, 0.125f);
    fx::OpTester t(batchnorm ? "Batchnorm@t*4" : "InstanceNorm@t*4.ff");
    t.param(fx::TensorArg("fB", d).quant(0.05f, 128).data(x))
        .param(fx::TensorArg("ff", {1, 1, 1, kC}).data(g))
        .param(fx::TensorArg("ff", {1, 1, 1, kC}).data(b));
    if (!batchnorm) t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({1e-5f}));
    t.output(fx::TensorArg("fB", d).quant(0.03f, 100));
    if (!time_operator(state, t, false)) return;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
}

BENCHMARK(BM_instnorm_chain<std::uint8_t, true>)->Name("instnorm_u8_chain")->UseRealTime();
BENCHMARK(BM_instnorm_chain_workers<std::uint8_t>)->Name("instnorm_u8_chain_workers")->UseRealTime();
BENCHMARK(BM_instnorm_chain<std::uint8_t, false>)->Name("instnorm_u8_chain_ref")->UseRealTime();
BENCHMARK(BM_memcpy_bound<1, 3, false>)->Name("instnorm_u8_memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_bound<1, 3, true>)->Name("instnorm_u8_memcpy_bound_workers")->UseRealTime();
BENCHMARK(BM_instnorm_chain<std::uint16_t, true>)->Name("instnorm_u16_chain")->UseRealTime();
BENCHMARK(BM_instnorm_chain_workers<std::uint16_t>)->Name("instnorm_u16_chain_workers")->UseRealTime();
BENCHMARK(BM_instnorm_chain<std::uint16_t, false>)->Name("instnorm_u16_chain_ref")->UseRealTime();
BENCHMARK(BM_memcpy_bound<2, 3, false>)->Name("instnorm_u16_memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_bound<2, 3, true>)->Name("instnorm_u16_memcpy_bound_workers")->UseRealTime();
BENCHMARK(BM_group_collect)->Name("group_collect_32_groups")->UseRealTime();
BENCHMARK(BM_batchnorm_int8<true>)->Name("batchnorm_u8_int")->UseRealTime();
BENCHMARK(BM_batchnorm_int8_workers)->Name("batchnorm_u8_int_workers")->UseRealTime();
BENCHMARK(BM_batchnorm_int8<false>)->Name("batchnorm_u8_int_ref")->UseRealTime();
BENCHMARK(BM_memcpy_bound<1, 2, false>)->Name("batchnorm_u8_memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_bound<1, 2, true>)->Name("batchnorm_u8_memcpy_bound_workers")->UseRealTime();
BENCHMARK_CAPTURE(BM_float_reference, instnorm, false)->Name("instnorm_float_reference")->UseRealTime();
BENCHMARK_CAPTURE(BM_float_reference, batchnorm, true)->Name("batchnorm_float_reference")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
