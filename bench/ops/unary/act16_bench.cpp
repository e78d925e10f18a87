// The 16-bit smooth activations on a 1x56x56x256 activation of 16-bit crouton codes: gelu, tanh and swish
// through the operators' crouton implementations, single thread and split by block rows over the
// environment's vector workers, beside a memcpy of the same bytes (on as many threads) and the scalar
// reference kernels over the same blocks; then the kernels alone on each dispatch target with their
// references, and the table of 65536 results that large tensors are mapped through (its making and the
// mapping). No XNNPACK operator computes these functions on 16-bit codes. Rates are codes per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "act_16/act_16.h"
#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_targets.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/activation/act16_impls.h"
#include "unary_16/unary_16.h"

namespace {

namespace a = kxn::act16;

using Crouton16 = ConcreteTensor<Tdefs::QUint16Crouton>;
using Params = ConcreteTensor<Tdefs::Int32>;
constexpr unsigned kB = 1, kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = std::size_t(kB) * kH * kW * kD;
constexpr unsigned kBands = kH / 8;
constexpr unsigned kBlocksPerBand = (kW / 4) * (kD / 32);
constexpr std::size_t kBytes = 2 * kElems * sizeof(std::uint16_t); // read and written

// A symmetric 16-bit quantization of about +-8 in and out, as a prepared graph's words would give it.
constexpr float kInScale = 1.0f / 4096, kOutScale = 1.0f / 8192;
constexpr std::int32_t kZ = 32768;
// tanh: M / 2^S = 12288 s_in = 3; swish: M / 2^S = 6144 s_in = 1.5, m = 2^31 8 s_in / (65536 s_out),
// B = 8 z_out.
constexpr std::uint32_t kTanhWords[4] = {49152, 14, kZ, 0};
constexpr std::uint32_t kSwishWords[6] = {24576, 14, kZ, 1u << 19, 0, 8 * kZ};

a::TanhParams tanh_params() {
    return {kTanhWords[0], kTanhWords[1], kTanhWords[2], kTanhWords[3] != 0};
}
a::SwishParams swish_params() {
    return {kSwishWords[0],
            kSwishWords[1],
            kSwishWords[2],
            std::int32_t(kSwishWords[3]),
            std::int32_t(kSwishWords[4]),
            std::int32_t(kSwishWords[5])};
}
a::GeluWords gelu_words() {
    return a::gelu_words(kInScale, 1.0f / kOutScale);
}
a::GeluParams gelu_params() {
    const a::GeluWords w = gelu_words();
    return a::gelu_params(w.a, w.b, kZ, kZ);
}

template <typename T> T *as(std::unique_ptr<Tensor> p) {
    return static_cast<T *>(p.release());
}

enum class Fn { gelu, tanh, swish };

// The activation in and out, the parameter tensors, and one band per block row sharing the activation's
// block tables, as a run list split by rows hands them to its workers.
struct Case {
    Case() : alloc(g, 0x5A) {
        const unsigned dims[4] = {kB, kH, kW, kD}, band_dims[4] = {kB, 8, kW, kD};
        in.reset(as<Crouton16>(bench_tensor(g, "QUint16Crouton", dims, kInScale, kZ, &alloc)));
        out.reset(as<Crouton16>(bench_tensor(g, "QUint16Crouton", dims, kOutScale, kZ, &alloc)));
        const unsigned tdims[4] = {1, 1, 1, 4}, sdims[4] = {1, 1, 1, 6};
        tanh_w.reset(as<Params>(bench_tensor(g, "Int32", tdims, 1.0f, 0, &alloc)));
        swish_w.reset(as<Params>(bench_tensor(g, "Int32", sdims, 1.0f, 0, &alloc)));
        std::memcpy(tanh_w->raw_data(), kTanhWords, sizeof kTanhWords);
        std::memcpy(swish_w->raw_data(), kSwishWords, sizeof kSwishWords);
        std::mt19937 rng(29);
        for (unsigned k = 0; k < in->blocktab_len(); ++k)
            for (unsigned j = 0; j < 1024; ++j)
                static_cast<std::uint16_t *>(in->storage[k])[j] = static_cast<std::uint16_t>(rng());
        for (unsigned r = 0; r < kBands; ++r) {
            Band b;
            for (auto [whole, part] : {std::pair{in.get(), &b.in}, std::pair{out.get(), &b.out}}) {
                part->reset(as<Crouton16>(
                    bench_tensor(g, "QUint16Crouton", band_dims, whole->interface_scale(), whole->interface_offset())));
                (*part)->storage = whole->storage + r * kBlocksPerBand;
            }
            bands.push_back(std::move(b));
        }
    }
    struct Band {
        std::unique_ptr<Crouton16> in, out;
    };
    // The operator over the whole activation (band -1) or one band.
    int run(Fn f, int r) {
        Crouton16 &o = r < 0 ? *out : *bands[r].out;
        const Crouton16 &i = r < 0 ? *in : *bands[r].in;
        switch (f) {
        case Fn::gelu:
            return gelu_impl_crt(o, i);
        case Fn::tanh:
            return tanh_16_impl_crouton(o, i, *tanh_w);
        case Fn::swish:
            return Swish_16_impl_crouton(o, i, *swish_w);
        }
        return -1;
    }

    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Crouton16> in, out;
    std::unique_ptr<Params> tanh_w, swish_w;
    std::vector<Band> bands;
};

Case &the_case() {
    static Case c;
    return c;
}

void finish(benchmark::State &state) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

template <Fn F> void BM_op(benchmark::State &state) {
    if (the_case().run(F, -1) != 0) return state.SkipWithError("operator failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(the_case().run(F, -1));
        benchmark::ClobberMemory();
    }
    finish(state);
}

template <Fn F> void BM_op_workers(benchmark::State &state) {
    BenchSplit s;
    s.items = kBands;
    s.item = [](unsigned r) { the_case().run(F, int(r)); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state);
}

// The scalar references over every block of the activation, all rows valid.
template <Fn F> void BM_scalar(benchmark::State &state) {
    Case &c = the_case();
    const unsigned n = c.in->blocktab_len();
    void *const *o = c.out->storage;
    const void *const *i = c.in->storage;
    const a::GeluWords gw = gelu_words();
    const a::TanhParams tp = tanh_params();
    const a::SwishParams sp = swish_params();
    for (auto _ : state) {
        switch (F) {
        case Fn::gelu:
            a::ref::gelu_u16_crouton(o, i, n, 8, gw.a, gw.b, kZ, kZ);
            break;
        case Fn::tanh:
            for (unsigned k = 0; k < n; ++k)
                a::ref::tanh_sigmoid_u16(static_cast<std::uint16_t *>(o[k]), static_cast<const std::uint16_t *>(i[k]),
                                         1024, tp);
            break;
        case Fn::swish:
            a::ref::swish_u16_crouton(o, i, a::tanh_poly_coeffs, n, 8, sp.z, sp.M, sp.S, sp.A, sp.m, sp.B);
            break;
        }
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The bandwidth bound: a copy moving as many bytes, on one thread or over the workers.
template <bool Split> void BM_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, kBytes, Split);
    finish(state);
}

#define ACT16_ROWS(label, F)                                                                                           \
    BENCHMARK(BM_op<F>)->Name(label "/operator");                                                                      \
    BENCHMARK(BM_op_workers<F>)->Name(label "/operator_workers")->UseRealTime();                                       \
    BENCHMARK(BM_scalar<F>)->Name(label "/scalar_reference");
ACT16_ROWS("BM_gelu_u16_crouton_56x56x256", Fn::gelu)
ACT16_ROWS("BM_tanh_u16_crouton_56x56x256", Fn::tanh)
ACT16_ROWS("BM_swish_u16_crouton_56x56x256", Fn::swish)
#undef ACT16_ROWS
BENCHMARK(BM_memcpy<false>)->Name("BM_u16_56x56x256/memcpy");
BENCHMARK(BM_memcpy<true>)->Name("BM_u16_56x56x256/memcpy_workers")->UseRealTime();

// The flat kernels of the family's list on each target beside their references, over a tensor that stays in
// the first cache level and over the activation's count.
struct Data {
    std::vector<std::uint16_t> in, out;
    explicit Data(std::size_t n) : in(n), out(n) {
        std::mt19937 g(29);
        for (auto &x : in)
            x = static_cast<std::uint16_t>(g());
    }
};

template <auto F> void BM_listed(benchmark::State &st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    Data d(n);
    const auto run = [&](const auto &p) {
        for (auto _ : st) {
            F(d.out.data(), d.in.data(), n, p);
            benchmark::ClobberMemory();
        }
    };
    using Kernel = decltype(F);
    using C = const std::uint16_t *;
    if constexpr (std::is_invocable_v<Kernel, std::uint16_t *, C, std::size_t, const a::TanhParams &>)
        run(tanh_params());
    else if constexpr (std::is_invocable_v<Kernel, std::uint16_t *, C, std::size_t, const a::SwishParams &>)
        run(swish_params());
    else
        run(gelu_params());
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
}

// What a large tensor costs through the table: making it from the kernel, then mapping the codes.
void BM_gelu_table_make(benchmark::State &st) {
    std::vector<std::uint16_t> table(65536);
    const a::GeluParams p = gelu_params();
    for (auto _ : st) {
        a::gelu_u16(table.data(), kxn::unary16::all_codes_u16(), 65536, p);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * 65536);
}
void BM_table_map(benchmark::State &st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    Data d(n);
    std::vector<std::uint16_t> table(65536);
    a::gelu_u16(table.data(), kxn::unary16::all_codes_u16(), 65536, gelu_params());
    for (auto _ : st) {
        kxn::unary16::map_u16(d.out.data(), d.in.data(), n, table.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
}

void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"codes"})->Arg(8 << 10)->Arg(int(kElems));
}

template <auto F, auto R> void register_flat(const std::string &name) {
    using C = const std::uint16_t *;
    using Kernel = decltype(F);
    if constexpr (std::is_invocable_v<Kernel, std::uint16_t *, C, std::size_t, const a::TanhParams &> ||
                  std::is_invocable_v<Kernel, std::uint16_t *, C, std::size_t, const a::SwishParams &> ||
                  std::is_invocable_v<Kernel, std::uint16_t *, C, std::size_t, const a::GeluParams &>) {
        register_on_each_target(name, BM_listed<F>, sizes);
        sizes(benchmark::RegisterBenchmark((name + "_ref").c_str(), BM_listed<R>));
    }
}

[[maybe_unused]] const bool registered = [] {
    register_flat<&a::tanh_sigmoid_s16, &a::ref::tanh_sigmoid_s16>("BM_tanh_sigmoid_s16");
    register_flat<&a::tanh_sigmoid_u16, &a::ref::tanh_sigmoid_u16>("BM_tanh_sigmoid_u16");
    register_flat<&a::swish_u16, &a::ref::swish_u16>("BM_swish_u16");
    register_flat<&a::gelu_u16, &a::ref::gelu_u16>("BM_gelu_u16");
    benchmark::RegisterBenchmark("BM_gelu_table_make", BM_gelu_table_make);
    sizes(benchmark::RegisterBenchmark("BM_act16_table_map", BM_table_map));
    return true;
}();

} // namespace

BENCHMARK_MAIN();
