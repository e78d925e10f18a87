// Nearest-neighbour x2 upsampling of a 1x40x40x128 crouton tensor to 1x80x80x128, 8-bit codes and fp16:
// - through the tiled slice operators, as the preparation splits it (slices of 8 output rows by 32 columns,
//   each reading the whole input and writing its block-aligned part of one output);
// - through the fixed-ratio form (ResizeNear_slice.tcm_special) on the whole tensor, and in bands of 8 output
//   rows (each band's output a view of its block row);
// single thread and with the slices or bands spread over the environment's vector workers; beside the scalar
// references (the slice body's, the block kernels'), the memory-bandwidth bounds (memcpy moving the output's
// bytes and memcpy of the output's bytes, on as many threads; memset of the output) and, where installed, XNNPACK's
// nearest equivalent: it has no nearest resize, so its strided channel copy (copy_nc_x8 / x16) writes each input row
// into the even pixels and then the odd pixels of its even output row, and one row copy repeats that row below. Rates
// are output elements per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_targets.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "bench_xnn.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/resize/resize_near.h"
#include "ops/resize/resize_tiles.h"
#include "resize/resize.h"
#include "resize/resize_shuffle.h"
#include "support/resize_slices.h"

namespace {

using U8 = ConcreteTensor<Tdefs::QUint8Crouton>;
using F16 = ConcreteTensor<Tdefs::F16Crouton>;
using Words = ConcreteTensor<Tdefs::Int32>;
constexpr unsigned kIn = 40, kOut = 80, kD = 128;

template <typename T> struct NearCase {
    static constexpr bool is8 = std::is_same_v<T, U8>;
    static constexpr unsigned BW = is8 ? 8 : 4;
    const char *name = is8 ? "QUint8Crouton" : "F16Crouton";

    NearCase() : alloc(g, 0x5A) {
        const unsigned idims[4] = {1, kIn, kIn, kD}, odims[4] = {1, kOut, kOut, kD};
        in.reset(static_cast<T *>(bench_tensor(g, name, idims, 0.1f, 10, &alloc).release()));
        out.reset(static_cast<T *>(bench_tensor(g, name, odims, 0.1f, 10, &alloc).release()));
        std::mt19937 rng(7);
        for (unsigned k = 0; k < in->blocktab_len(); ++k) {
            auto *b = static_cast<std::uint8_t *>(in->storage[k]);
            for (unsigned j = 0; j < 2048; ++j)
                b[j] = static_cast<std::uint8_t>(rng() & 0x3F); // fp16 patterns of small normal values
        }
        const fx::resize::AxisMap m = fx::resize::axis_map(kIn, kOut, false, false);
        const unsigned out_row = (out->shape_ptr->padded_dims[2] / BW) * (kD / 32);
        for (const fx::resize::Slice &s : fx::resize::split(m, m, 8, 32, is8 ? 128 : 96, true)) {
            Slice sl;
            sl.h = s.h;
            sl.w = s.w;
            const unsigned sd[4] = {1, s.h.count, s.w.count, kD};
            sl.out.reset(static_cast<T *>(bench_tensor(g, name, sd, 0.1f, 10).release()));
            sl.out->storage = out->storage + (s.h.first / 8) * out_row + (s.w.first / BW) * (kD / 32);
            slices.push_back(std::move(sl));
        }
    }
    // A descriptor tensor holding words.
    std::unique_ptr<Words> words(const std::vector<std::int32_t> &w) {
        const unsigned d[4] = {1, 1, 1, unsigned(w.size())};
        std::unique_ptr<Words> t(static_cast<Words *>(bench_tensor(g, "Int32", d, 1.0f, 0, &alloc).release()));
        std::memcpy(t->raw_data(), w.data(), 4 * w.size());
        return t;
    }
    // The fixed-ratio form's descriptors and its bands of 8 output rows.
    void make_bands() {
        const fx::resize::AxisMap m = fx::resize::nearest_axis_map(kIn, kOut, false, false);
        const fx::resize::SliceAxis whole = fx::resize::slice_axis(m, 0, kOut, true);
        hd = words(whole.words());
        wd = words(whole.words());
        const unsigned out_row = (out->shape_ptr->padded_dims[2] / BW) * (kD / 32);
        for (const fx::resize::SliceAxis &b : fx::resize::fixed_ratio_bands(m, 8)) {
            Band band;
            const unsigned bd[4] = {1, b.count, kOut, kD};
            band.out.reset(static_cast<T *>(bench_tensor(g, name, bd, 0.1f, 10).release()));
            band.out->storage = out->storage + (b.first / 8) * out_row;
            band.hd = words(b.words());
            bands.push_back(std::move(band));
        }
    }
    int run_special(unsigned k) {
        constexpr unsigned E = is8 ? 1 : 2;
        if (k == ~0u) return kxn::resize_near::special<E>("bench", *out, *in, *hd, *wd, {});
        return kxn::resize_near::special<E>("bench", *bands[k].out, *in, *bands[k].hd, *wd, {});
    }
    int run_slice(unsigned k) {
        const Slice &s = slices[k];
        const kxn::ops::ResizeAxis ab{1, 0, 0, 1}, ah{s.h.count, s.h.step, s.h.start, s.h.needed},
            aw{s.w.count, s.w.step, s.w.start, s.w.needed};
        return kxn::resize_near::tiled(is8 ? 1 : 2, *s.out, *in, ab, ah, aw, {});
    }

    struct Slice {
        fx::resize::SliceAxis h, w;
        std::unique_ptr<T> out;
    };
    struct Band {
        std::unique_ptr<T> out;
        std::unique_ptr<Words> hd;
    };
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<T> in, out;
    std::vector<Slice> slices;
    std::unique_ptr<Words> hd, wd;
    std::vector<Band> bands;
};

void finish(benchmark::State &state, bool dispatched) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kOut * kOut * kD);
}

template <typename T> void BM_op(benchmark::State &state) {
    NearCase<T> c;
    time_slices(state, c);
    finish(state, true);
}

template <typename T> void BM_op_workers(benchmark::State &state) {
    NearCase<T> c;
    time_slices_on_workers(state, c);
    finish(state, true);
}

// The fixed-ratio form on the whole tensor, or band by band over the workers.
template <typename T> void BM_special(benchmark::State &state) {
    NearCase<T> c;
    c.make_bands();
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.run_special(~0u));
        benchmark::ClobberMemory();
    }
    finish(state, true);
}

template <typename T> void BM_special_workers(benchmark::State &state) {
    NearCase<T> c;
    c.make_bands();
    time_on_workers(state, c.bands.size(), [&c](unsigned k) { c.run_special(k); });
    finish(state, true);
}

// The block kernel's scalar reference on the whole tensor.
template <typename T> void BM_special_ref(benchmark::State &state) {
    NearCase<T> c;
    constexpr unsigned BW = NearCase<T>::BW;
    const unsigned *PO = c.out->shape_ptr->padded_dims, *PI = c.in->shape_ptr->padded_dims;
    const kxn::crouton_desc o{c.out->storage, PO[3] / 32, (PO[2] / BW) * (PO[3] / 32), kOut, kOut, kD};
    const kxn::crouton_desc i{c.in->storage, PI[3] / 32, (PI[2] / BW) * (PI[3] / 32), kIn, kIn, kD};
    for (auto _ : state) {
        if constexpr (NearCase<T>::is8)
            kxn::ref::resizenear_b_x2(&o, &i, 0);
        else
            kxn::ref::resizenear_h_x2(&o, &i, 0);
        benchmark::ClobberMemory();
    }
    finish(state, false);
}

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's nearest equivalent on NHWC buffers of the same shape, one thread: per input row two strided
// channel copies into the pixels of its even output row, one copy of that row into the odd one.
template <typename T> void BM_xnn_copy(benchmark::State &state) {
    constexpr bool is8 = NearCase<T>::is8;
    constexpr std::size_t es = is8 ? 1 : 2;
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    auto create = is8 ? xnn_create_copy_nc_x8 : xnn_create_copy_nc_x16;
    auto setup = is8 ? xnn_setup_copy_nc_x8 : xnn_setup_copy_nc_x16;
    xnn_operator_t pixels = nullptr, row = nullptr;
    if (create(kD, kD, 2 * kD, 0, &pixels) != xnn_status_success ||
        create(std::size_t(kOut) * kD, std::size_t(kOut) * kD, std::size_t(kOut) * kD, 0, &row) != xnn_status_success)
        return state.SkipWithError("xnn_create_copy_nc failed");
    std::vector<std::uint8_t> in(std::size_t(kIn) * kIn * kD * es, 3), out(std::size_t(kOut) * kOut * kD * es);
    const std::size_t in_row = std::size_t(kIn) * kD * es, out_row = std::size_t(kOut) * kD * es;
    bool ok = true;
    for (auto _ : state) {
        for (unsigned r = 0; r < kIn && ok; ++r) {
            const std::uint8_t *src = in.data() + r * in_row;
            std::uint8_t *even = out.data() + 2 * r * out_row;
            ok = setup(pixels, kIn, src, even, nullptr) == xnn_status_success &&
                 xnn_run_operator(pixels, nullptr) == xnn_status_success &&
                 setup(pixels, kIn, src, even + kD * es, nullptr) == xnn_status_success &&
                 xnn_run_operator(pixels, nullptr) == xnn_status_success &&
                 setup(row, 1, even, even + out_row, nullptr) == xnn_status_success &&
                 xnn_run_operator(row, nullptr) == xnn_status_success;
        }
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(pixels);
    xnn_delete_operator(row);
    if (!ok) return state.SkipWithError("xnn copy failed");
    finish(state, false);
}
#endif

// The body's scalar reference on the same slices (tiles through the same tensors).
template <typename T> void BM_body_ref(benchmark::State &state) {
    NearCase<T> c;
    std::vector<std::unique_ptr<kxn::ops::TensorResizeTiles>> io;
    std::vector<kxn::ResizeNearArgs> args;
    for (auto &s : c.slices) {
        io.push_back(std::make_unique<kxn::ops::TensorResizeTiles>(*c.in, *s.out));
        kxn::ResizeNearArgs a;
        a.in = a.out = io.back().get();
        a.in_b = a.out_b = 1;
        a.in_h = a.in_w = kIn;
        a.depth = kD;
        a.out_h = s.h.count;
        a.out_w = s.w.count;
        a.h_start = s.h.start;
        a.h_step = s.h.step;
        a.w_start = s.w.start;
        a.w_step = s.w.step;
        a.in_cols = unsigned(kxn::resize_columns_needed(a.w_start, a.w_step, a.out_w, kIn));
        args.push_back(a);
    }
    for (auto _ : state) {
        for (const kxn::ResizeNearArgs &a : args) {
            if constexpr (NearCase<T>::is8)
                kxn::ref::resize_near_slice_u8(&a);
            else
                kxn::ref::resize_near_slice_u16(&a);
        }
        benchmark::ClobberMemory();
    }
    finish(state, false);
}

// The bandwidth bounds, on one thread or in 64 pieces over the vector workers: a copy moving as many bytes
// as the output holds (half of them read, half written), and a copy of the output's bytes (what an
// upsampling that reads a quarter of them and writes all of them moves less than).
template <typename T> void BM_memcpy(benchmark::State &state) {
    const std::size_t bytes = std::size_t(kOut) * kOut * kD * (NearCase<T>::is8 ? 1 : 2);
    bench_memcpy_bound(state, state.range(1) != 0 ? 2 * bytes : bytes, state.range(0) != 0);
    finish(state, false);
}
// The store floor: the output's bytes written by memset, one thread.
template <typename T> void BM_memset(benchmark::State &state) {
    const std::size_t bytes = std::size_t(kOut) * kOut * kD * (NearCase<T>::is8 ? 1 : 2);
    auto *p = static_cast<std::uint8_t *>(std::aligned_alloc(4096, bytes));
    std::memset(p, 1, bytes);
    for (auto _ : state) {
        std::memset(p, 2, bytes);
        benchmark::ClobberMemory();
    }
    std::free(p);
    finish(state, false);
}

// Every kernel of the fixed-ratio list (resize_shuffle_kernels.inc) on each dispatch target beside its
// reference, each from an input of 80 / factor pixels a side to the same 1x80x80x128 output; memcpy_output
// above is their bound.
struct ListedBlocks {
    std::vector<std::uint8_t> bytes;
    std::vector<void *> tab;
    kxn::crouton_desc desc;
    ListedBlocks(unsigned side, unsigned bw) {
        const unsigned rb = (side + 7) / 8, cb = (side + bw - 1) / bw, groups = kD / 32;
        bytes.resize(std::size_t(rb) * cb * groups * 2048);
        std::mt19937 rng(3);
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(rng() & 0x3F);
        for (std::size_t k = 0; k < bytes.size(); k += 2048)
            tab.push_back(bytes.data() + k);
        desc = {tab.data(), groups, cb * groups, side, side, kD};
    }
};
template <auto F, class T> void BM_listed_shuffle(benchmark::State &state, unsigned factor) {
    constexpr unsigned bw = sizeof(T) == 1 ? 8 : 4;
    ListedBlocks in(kOut / factor, bw), out(kOut, bw);
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<decltype(F), const kxn::crouton_desc *, const kxn::crouton_desc *,
                                          std::int32_t, std::int32_t>)
            F(&out.desc, &in.desc, 0, 0);
        else
            F(&out.desc, &in.desc, 0);
        benchmark::ClobberMemory();
    }
    finish(state, false);
}
[[maybe_unused]] const bool listed_registered = [] {
    const auto plain = [](benchmark::internal::Benchmark *b) { b->UseRealTime(); };
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {                                                                                                                  \
        const unsigned factor = static_cast<unsigned>(#name[sizeof(#name) - 2] - '0');                                 \
        register_on_each_target(                                                                                       \
            "BM_listed_" #name,                                                                                        \
            [factor](benchmark::State &s) { BM_listed_shuffle<&::name, KXN_KERNEL_OUT types>(s, factor); }, plain);    \
        plain(benchmark::RegisterBenchmark("BM_listed_" #name "_ref", [factor](benchmark::State &s) {                  \
            BM_listed_shuffle<&kxn::ref::name, KXN_KERNEL_OUT types>(s, factor);                                       \
        }));                                                                                                           \
    }
#include "resize/resize_shuffle_kernels.inc"
#undef KXN_KERNEL
    return true;
}();

} // namespace

BENCHMARK(BM_op<U8>)->Name("BM_resize_near_u8/tiled")->UseRealTime();
BENCHMARK(BM_op_workers<U8>)->Name("BM_resize_near_u8/tiled_workers")->UseRealTime();
BENCHMARK(BM_body_ref<U8>)->Name("BM_resize_near_u8/body_ref")->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_resize_near_u8/memcpy_bound")->Args({0, 0})->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_resize_near_u8/memcpy_bound_workers")->Args({1, 0})->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_resize_near_u8/memcpy_output")->Args({0, 1})->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_resize_near_u8/memcpy_output_workers")->Args({1, 1})->UseRealTime();
BENCHMARK(BM_memset<U8>)->Name("BM_resize_near_u8/memset_output")->UseRealTime();
BENCHMARK(BM_special<U8>)->Name("BM_resize_near_u8/special")->UseRealTime();
BENCHMARK(BM_special_workers<U8>)->Name("BM_resize_near_u8/special_workers")->UseRealTime();
BENCHMARK(BM_special_ref<U8>)->Name("BM_resize_near_u8/special_ref")->UseRealTime();
BENCHMARK(BM_special<F16>)->Name("BM_resize_near_f16/special")->UseRealTime();
BENCHMARK(BM_special_workers<F16>)->Name("BM_resize_near_f16/special_workers")->UseRealTime();
BENCHMARK(BM_special_ref<F16>)->Name("BM_resize_near_f16/special_ref")->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
BENCHMARK(BM_xnn_copy<U8>)->Name("BM_resize_near_u8/xnn_copy_nc")->UseRealTime();
BENCHMARK(BM_xnn_copy<F16>)->Name("BM_resize_near_f16/xnn_copy_nc")->UseRealTime();
#endif
BENCHMARK(BM_op<F16>)->Name("BM_resize_near_f16/tiled")->UseRealTime();
BENCHMARK(BM_op_workers<F16>)->Name("BM_resize_near_f16/tiled_workers")->UseRealTime();
BENCHMARK(BM_body_ref<F16>)->Name("BM_resize_near_f16/body_ref")->UseRealTime();
BENCHMARK(BM_memcpy<F16>)->Name("BM_resize_near_f16/memcpy_bound")->Args({0, 0})->UseRealTime();
BENCHMARK(BM_memcpy<F16>)->Name("BM_resize_near_f16/memcpy_bound_workers")->Args({1, 0})->UseRealTime();
BENCHMARK(BM_memcpy<F16>)->Name("BM_resize_near_f16/memcpy_output")->Args({0, 1})->UseRealTime();
BENCHMARK(BM_memcpy<F16>)->Name("BM_resize_near_f16/memcpy_output_workers")->Args({1, 1})->UseRealTime();
BENCHMARK(BM_memset<F16>)->Name("BM_resize_near_f16/memset_output")->UseRealTime();

BENCHMARK_MAIN();
