// The elementwise kernels on a 1x256x56x56 activation, single thread: u8 add of two tensors (flat, the
// same-shape crouton form, and the crouton 111d form against a depth vector), the u8 minimum/maximum (flat),
// u16 add and multiply (flat and crouton), each beside its scalar reference and beside a memcpy that moves the same
// bytes (the memory-bandwidth bound: the bytes read and written per element). The quantized crouton add operator runs
// the same shape on crouton tensors: its per-run path (parameters derived, then the block kernel) beside
// the kernel alone and the reference operator it falls back to. Where XNNPACK is installed, its quantized add and
// multiply run the same shape in the same run, and its f32 add, multiply and clamp beside ours (their own block
// below). Rates are elements per second; the label names the dispatch target.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_allocator.h"
#include "bench_tensor.h"
#include "dispatch/dispatch.h"
#include "eltwise/eltwise.h"
#include "eltwise/eltwise_f32.h"
#include "eltwise/eltwise_minimax.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/tensor_types.h"
#include "ops/activation/clamp.h"
#include "ops/eltwise/elementwise.h"
#include "ops/eltwise/elementwise_f32.h"
#include "ops/eltwise/elementwise_vexa.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#endif

namespace {

using PlainF32 = ConcreteTensor<Tdefs::PlainFloat>;
constexpr std::size_t kB = 1, kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = kB * kH * kW * kD;

// Page-aligned, touched once so that no page fault lands in a measured loop.
struct Buffer {
    explicit Buffer(std::size_t bytes, std::uint32_t seed)
        : size(bytes), p(static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))) {
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(rng());
    }
    ~Buffer() { std::free(p); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    template <class T> T *as() const { return reinterpret_cast<T *>(p); }
    // The buffer cut into 2048-byte blocks, as a crouton tensor's block table lists them.
    template <class T> std::vector<T *> blocks() const {
        std::vector<T *> t;
        for (std::size_t o = 0; o + kxn::kEltBlockBytes <= size; o += kxn::kEltBlockBytes)
            t.push_back(reinterpret_cast<T *>(p + o));
        return t;
    }
    std::size_t size;
    std::uint8_t *p;
};

// The u8 add parameters of ratios 0.6 and 0.45 (shift 5 leaves the multipliers their headroom), zero points
// 128, 120 and 125.
constexpr std::int32_t kMa = 4915, kMb = 3686, kShift = 5;
constexpr std::int32_t kOffset = (125 << kShift) - ((kMa * 128 + kMb * 120 + 128) >> 8);

void finish(benchmark::State &state, bool dispatched, std::size_t bytes_moved) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes_moved));
}

template <bool Fast> void BM_add_flat_u8(benchmark::State &state) {
    Buffer a(kElems, 1), b(kElems, 2), out(kElems, 3);
    for (auto _ : state) {
        if (Fast)
            elementwise_add_flat_u8(out.p, a.p, b.p, kElems, kMa, kMb, kShift, kOffset);
        else
            kxn::ref::elementwise_add_flat_u8(out.p, a.p, b.p, kElems, kMa, kMb, kShift, kOffset);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 3 * kElems);
}

// The u8 maximum of inputs brought to the output's quantization (ratios 0.6 and 0.45 as Q15 multipliers,
// each input's rounding shift 1).
template <bool Fast> void BM_minimax_flat_u8(benchmark::State &state) {
    Buffer a(kElems, 1), b(kElems, 2), out(kElems, 3);
    const kxn::MinimaxU8Params p{{1, 1, -128, 19661, 250}, {1, 1, -120, 14746, 250}, 0};
    for (auto _ : state) {
        if (Fast)
            elementwise_minimax_u8(out.p, a.p, b.p, kElems, &p);
        else
            kxn::ref::elementwise_minimax_u8(out.p, a.p, b.p, kElems, &p);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 3 * kElems);
}

// a in crouton blocks (7 x 7 spatial blocks x 8 channel chunks), b one block per chunk.
template <bool Fast> void BM_add111d_crouton_u8(benchmark::State &state) {
    Buffer a(kElems, 1), b(kD / 32 * kxn::kEltBlockBytes, 2), out(kElems, 3);
    const auto at = a.blocks<const std::uint8_t>(), bt = b.blocks<const std::uint8_t>();
    const auto ot = out.blocks<std::uint8_t>();
    const auto [lo, hi] = kxn::add_u8_split_words(kMa, kMb);
    const auto n_blocks = static_cast<std::uint32_t>(ot.size());
    for (auto _ : state) {
        if (Fast)
            elementwise_add111d_crouton_u8(ot.data(), at.data(), bt.data(), n_blocks, kD / 32, kOffset, kShift, lo, hi,
                                           16);
        else
            kxn::ref::elementwise_add111d_crouton_u8(ot.data(), at.data(), bt.data(), n_blocks, kD / 32, kOffset,
                                                     kShift, lo, hi, 16);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 2 * kElems);
}

template <bool Fast> void BM_addsub_crouton_u16(benchmark::State &state) {
    Buffer a(2 * kElems, 1), b(2 * kElems, 2), out(2 * kElems, 3);
    const auto at = a.blocks<const std::uint16_t>(), bt = b.blocks<const std::uint16_t>();
    const auto ot = out.blocks<std::uint16_t>();
    const auto n_blocks = static_cast<std::uint32_t>(ot.size());
    for (auto _ : state) {
        if (Fast)
            elementwise_addsub_crouton_u16(ot.data(), at.data(), bt.data(), n_blocks, 19660, 14745, 15, -1000, 0, 16);
        else
            kxn::ref::elementwise_addsub_crouton_u16(ot.data(), at.data(), bt.data(), n_blocks, 19660, 14745, 15, -1000,
                                                     0, 16);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 6 * kElems);
}

// u16 multiply: zero points 30000 and 33000, Q31 multiplier about 0.3 x 2^-13.
constexpr std::uint32_t kZa = 30000, kZb = 33000;
constexpr std::int32_t kM = 78643, kC = static_cast<std::int32_t>(kZa * kZb), kMulOffset = 32768 << 3;

template <bool Fast> void BM_mul_flat_u16(benchmark::State &state) {
    Buffer a(2 * kElems, 1), b(2 * kElems, 2), out(2 * kElems, 3);
    for (auto _ : state) {
        if (Fast)
            elementwise_mul_flat_u16(out.as<std::uint16_t>(), a.as<const std::uint16_t>(), b.as<const std::uint16_t>(),
                                     kElems, kM, kZa, kZb, kC, kMulOffset);
        else
            kxn::ref::elementwise_mul_flat_u16(out.as<std::uint16_t>(), a.as<const std::uint16_t>(),
                                               b.as<const std::uint16_t>(), kElems, kM, kZa, kZb, kC, kMulOffset);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 6 * kElems);
}

template <bool Fast> void BM_mul_crouton_u16(benchmark::State &state) {
    Buffer a(2 * kElems, 1), b(2 * kElems, 2), out(2 * kElems, 3);
    const auto at = a.blocks<const std::uint16_t>(), bt = b.blocks<const std::uint16_t>();
    const auto ot = out.blocks<std::uint16_t>();
    const auto n_blocks = static_cast<std::uint32_t>(ot.size());
    for (auto _ : state) {
        if (Fast)
            elementwise_mul_crouton_u16(ot.data(), at.data(), bt.data(), n_blocks, kM, kZa, kZb, kC, kMulOffset, 16);
        else
            kxn::ref::elementwise_mul_crouton_u16(ot.data(), at.data(), bt.data(), n_blocks, kM, kZa, kZb, kC,
                                                  kMulOffset, 16);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 6 * kElems);
}

// The same-shape crouton add kernel over the 392 blocks of the activation.
template <bool Fast> void BM_add_crouton_u8(benchmark::State &state) {
    Buffer a(kElems, 1), b(kElems, 2), out(kElems, 3);
    const auto at = a.blocks<const std::uint8_t>(), bt = b.blocks<const std::uint8_t>();
    const auto ot = out.blocks<std::uint8_t>();
    const auto n_blocks = static_cast<std::uint32_t>(ot.size());
    for (auto _ : state) {
        if (Fast)
            elementwise_add_crouton_u8(ot.data(), at.data(), bt.data(), n_blocks, kMa, kMb, kShift, kOffset, kH);
        else
            kxn::ref::elementwise_add_crouton_u8(ot.data(), at.data(), bt.data(), n_blocks, kMa, kMb, kShift, kOffset,
                                                 kH);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 3 * kElems);
}

// Three QUint8Crouton tensors of the activation's shape with the kernel benchmarks' quantization (ratios
// 0.6 and 0.45), blocks placed back to back by the benchmark allocator.
struct CroutonAddCase {
    CroutonAddCase() : alloc(g, 0x5A) {
        a = make(0.6f, 128);
        b = make(0.45f, 120);
        out = make(1.0f, 125);
        std::mt19937 rng(7);
        for (auto *t : {a.get(), b.get()})
            for (unsigned k = 0; k < t->blocktab_len(); ++k)
                for (unsigned j = 0; j < kxn::kEltBlockBytes; ++j)
                    static_cast<std::uint8_t *>(t->storage[k])[j] = static_cast<std::uint8_t>(rng());
    }
    std::unique_ptr<kxn::elementwise::Crouton8> make(float scale, std::int32_t offset) {
        const unsigned dims[4] = {kB, kH, kW, kD};
        return std::unique_ptr<kxn::elementwise::Crouton8>(static_cast<kxn::elementwise::Crouton8 *>(
            bench_tensor(g, "QUint8Crouton", dims, scale, offset, &alloc).release()));
    }
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<kxn::elementwise::Crouton8> a, b, out;
};

// The operator's per-run path (Fast), or the reference operator the too-large scales fall back to.
template <bool Fast> void BM_crouton_add_op(benchmark::State &state) {
    CroutonAddCase c;
    for (auto _ : state) {
        if (Fast)
            kxn::elementwise::vexa_add(*c.out, *c.a, *c.b);
        else
            elementwise_impl<kxn::elementwise::Crouton8, add_operation<float>>(*c.out, *c.a, *c.b);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 3 * kElems);
}

// The bandwidth bound: a copy of half the bytes moved (it reads and writes each), per element of the shape.
void BM_memcpy_bound(benchmark::State &state) {
    const auto bytes_per_elem = static_cast<std::size_t>(state.range(0));
    const std::size_t half = bytes_per_elem * kElems / 2;
    Buffer src(half, 1), dst(half, 2);
    for (auto _ : state) {
        std::memcpy(dst.p, src.p, half);
        benchmark::ClobberMemory();
    }
    finish(state, false, bytes_per_elem * kElems);
}

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack_add_qu8(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    Buffer a(kElems, 1), b(kElems, 2), out(kElems, 3);
    xnn_operator_t op = nullptr;
    if (xnn_create_add_nd_qu8(128, 0.6f, 120, 0.45f, 125, 1.0f, 0, 255, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_add_nd_qu8 failed");
    const std::size_t shape[4] = {kB, kH, kW, kD};
    if (xnn_setup_add_nd_qu8(op, 4, shape, 4, shape, a.p, b.p, out.p, nullptr) != xnn_status_success)
        return state.SkipWithError("xnn_setup_add_nd_qu8 failed");
    for (auto _ : state) {
        xnn_run_operator(op, nullptr);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    finish(state, false, 3 * kElems);
}
BENCHMARK(BM_xnnpack_add_qu8)->Name("BM_add_flat_u8/xnnpack");
BENCHMARK(BM_xnnpack_add_qu8)->Name("BM_minimax_flat_u8/xnnpack_add");
#endif

BENCHMARK(BM_add_flat_u8<true>)->Name("BM_add_flat_u8");
BENCHMARK(BM_add_flat_u8<false>)->Name("BM_add_flat_u8/ref");
BENCHMARK(BM_memcpy_bound)->Name("BM_add_flat_u8/memcpy_bound")->Arg(3);
BENCHMARK(BM_minimax_flat_u8<true>)->Name("BM_minimax_flat_u8");
BENCHMARK(BM_minimax_flat_u8<false>)->Name("BM_minimax_flat_u8/ref");
BENCHMARK(BM_memcpy_bound)->Name("BM_minimax_flat_u8/memcpy_bound")->Arg(3);
BENCHMARK(BM_add_crouton_u8<true>)->Name("BM_add_crouton_u8");
BENCHMARK(BM_add_crouton_u8<false>)->Name("BM_add_crouton_u8/ref");
BENCHMARK(BM_crouton_add_op<true>)->Name("BM_add_crouton_u8/operator");
BENCHMARK(BM_crouton_add_op<false>)->Name("BM_add_crouton_u8/reference_operator");
BENCHMARK(BM_add111d_crouton_u8<true>)->Name("BM_add111d_crouton_u8");
BENCHMARK(BM_add111d_crouton_u8<false>)->Name("BM_add111d_crouton_u8/ref");
BENCHMARK(BM_memcpy_bound)->Name("BM_add111d_crouton_u8/memcpy_bound")->Arg(2);
BENCHMARK(BM_addsub_crouton_u16<true>)->Name("BM_addsub_crouton_u16");
BENCHMARK(BM_addsub_crouton_u16<false>)->Name("BM_addsub_crouton_u16/ref");
BENCHMARK(BM_mul_flat_u16<true>)->Name("BM_mul_flat_u16");
BENCHMARK(BM_mul_flat_u16<false>)->Name("BM_mul_flat_u16/ref");
BENCHMARK(BM_mul_crouton_u16<true>)->Name("BM_mul_crouton_u16");
BENCHMARK(BM_mul_crouton_u16<false>)->Name("BM_mul_crouton_u16/ref");
BENCHMARK(BM_memcpy_bound)->Name("BM_u16/memcpy_bound")->Arg(6);

// --- f32 add, multiply and clamp on the activation (1x56x56x256 floats) ---
// Each as its kernel, the kernel's scalar reference, the flat float operator (the kernel over the span) and
// the element walk the operator ran before (elementwise_impl; for the clamp its walk, which an output one
// channel wider sends it to), beside a memcpy of the same bytes and XNNPACK's f32 operator, one thread.

struct FloatCase {
    explicit FloatCase(unsigned out_depth = kD) : alloc(g, 0x5A) {
        a = make(kD);
        b = make(kD);
        lo = make_scalar(0.0f);
        hi = make_scalar(6.0f);
        out = make(out_depth);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> u(-8.0f, 8.0f);
        for (auto *t : {a.get(), b.get()})
            for (std::size_t i = 0; i < kElems; ++i)
                static_cast<float *>(t->storage)[i] = u(rng);
    }
    std::unique_ptr<PlainF32> make(unsigned depth) {
        const unsigned dims[4] = {kB, kH, kW, depth};
        return std::unique_ptr<PlainF32>(
            static_cast<PlainF32 *>(bench_tensor(g, "PlainFloat", dims, 1.0f, 0, &alloc).release()));
    }
    std::unique_ptr<PlainF32> make_scalar(float v) {
        const unsigned dims[4] = {1, 1, 1, 1};
        auto t = std::unique_ptr<PlainF32>(
            static_cast<PlainF32 *>(bench_tensor(g, "PlainFloat", dims, 1.0f, 0, &alloc).release()));
        *static_cast<float *>(t->storage) = v;
        return t;
    }
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<PlainF32> a, b, lo, hi, out;
};

enum class F32Form { Kernel, Ref, Operator, Walk };

template <typename Func, auto Kernel, auto Ref, F32Form Form> void BM_binary_f32(benchmark::State &state) {
    FloatCase c;
    auto *o = static_cast<float *>(c.out->storage);
    const auto *a = static_cast<const float *>(c.a->storage), *b = static_cast<const float *>(c.b->storage);
    for (auto _ : state) {
        if constexpr (Form == F32Form::Kernel)
            Kernel(o, a, b, kElems);
        else if constexpr (Form == F32Form::Ref)
            Ref(o, a, b, kElems);
        else if constexpr (Form == F32Form::Operator)
            kxn::elementwise::elementwise_float_impl<Func>(*c.out, *c.a, *c.b);
        else
            elementwise_impl<PlainF32, Func, PlainF32, PlainF32>(*c.out, *c.a, *c.b);
        benchmark::ClobberMemory();
    }
    finish(state, Form == F32Form::Kernel || Form == F32Form::Operator, 12 * kElems);
}

template <F32Form Form> void BM_clamp_f32(benchmark::State &state) {
    FloatCase c(Form == F32Form::Walk ? kD + 1 : kD);
    auto *o = static_cast<float *>(c.out->storage);
    const auto *in = static_cast<const float *>(c.a->storage);
    for (auto _ : state) {
        if constexpr (Form == F32Form::Kernel)
            kxn::clamp_flat_f32(o, in, kElems, 0.0f, 6.0f);
        else if constexpr (Form == F32Form::Ref)
            kxn::ref::clamp_flat_f32(o, in, kElems, 0.0f, 6.0f);
        else
            clamp_impl<PlainF32, clamp_operation<float>>(*c.out, *c.a, *c.lo, *c.hi);
        benchmark::ClobberMemory();
    }
    finish(state, Form == F32Form::Kernel || Form == F32Form::Operator, 8 * kElems);
}

#define KXN_BINARY_F32_ROWS(label, Func, op)                                                                           \
    BENCHMARK(BM_binary_f32<Func<float>, &kxn::elementwise_##op##_flat_f32, &kxn::ref::elementwise_##op##_flat_f32,    \
                            F32Form::Kernel>)                                                                          \
        ->Name("BM_" label "_f32");                                                                                    \
    BENCHMARK(BM_binary_f32<Func<float>, &kxn::elementwise_##op##_flat_f32, &kxn::ref::elementwise_##op##_flat_f32,    \
                            F32Form::Ref>)                                                                             \
        ->Name("BM_" label "_f32/ref");                                                                                \
    BENCHMARK(BM_binary_f32<Func<float>, &kxn::elementwise_##op##_flat_f32, &kxn::ref::elementwise_##op##_flat_f32,    \
                            F32Form::Operator>)                                                                        \
        ->Name("BM_" label "_f32/operator");                                                                           \
    BENCHMARK(BM_binary_f32<Func<float>, &kxn::elementwise_##op##_flat_f32, &kxn::ref::elementwise_##op##_flat_f32,    \
                            F32Form::Walk>)                                                                            \
        ->Name("BM_" label "_f32/walk");                                                                               \
    BENCHMARK(BM_memcpy_bound)->Name("BM_" label "_f32/memcpy_bound")->Arg(12);
KXN_BINARY_F32_ROWS("add", add_operation, add)
KXN_BINARY_F32_ROWS("multiply", mul_operation, mul)
#undef KXN_BINARY_F32_ROWS
BENCHMARK(BM_clamp_f32<F32Form::Kernel>)->Name("BM_clamp_f32");
BENCHMARK(BM_clamp_f32<F32Form::Ref>)->Name("BM_clamp_f32/ref");
BENCHMARK(BM_clamp_f32<F32Form::Operator>)->Name("BM_clamp_f32/operator");
BENCHMARK(BM_clamp_f32<F32Form::Walk>)->Name("BM_clamp_f32/walk");
BENCHMARK(BM_memcpy_bound)->Name("BM_clamp_f32/memcpy_bound")->Arg(8);

#ifdef NYRA_BENCH_XNNPACK
enum class XnnF32 { Add, Multiply, Clamp };
template <XnnF32 Kind> void BM_xnnpack_f32(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    Buffer a(4 * kElems, 1), b(4 * kElems, 2), out(4 * kElems, 3);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-8.0f, 8.0f);
    for (std::size_t i = 0; i < kElems; ++i) {
        a.as<float>()[i] = u(rng);
        b.as<float>()[i] = u(rng);
    }
    const float inf = std::numeric_limits<float>::infinity();
    const std::size_t shape[4] = {kB, kH, kW, kD};
    xnn_operator_t op = nullptr;
    xnn_status st = xnn_status_success;
    if constexpr (Kind == XnnF32::Add) {
        st = xnn_create_add_nd_f32(-inf, inf, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_add_nd_f32(op, 4, shape, 4, shape, a.as<float>(), b.as<float>(), out.as<float>(), nullptr);
    } else if constexpr (Kind == XnnF32::Multiply) {
        st = xnn_create_multiply_nd_f32(-inf, inf, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_multiply_nd_f32(op, 4, shape, 4, shape, a.as<float>(), b.as<float>(), out.as<float>(),
                                           nullptr);
    } else {
        st = xnn_create_clamp_nc_f32(kD, kD, kD, 0.0f, 6.0f, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_clamp_nc_f32(op, kB * kH * kW, a.as<float>(), out.as<float>(), nullptr);
    }
    if (st != xnn_status_success) {
        if (op != nullptr) xnn_delete_operator(op);
        return state.SkipWithError("xnnpack f32 operator failed");
    }
    for (auto _ : state) {
        xnn_run_operator(op, nullptr);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    finish(state, false, (Kind == XnnF32::Clamp ? 8 : 12) * kElems);
}
BENCHMARK(BM_xnnpack_f32<XnnF32::Add>)->Name("BM_add_f32/xnnpack");
BENCHMARK(BM_xnnpack_f32<XnnF32::Multiply>)->Name("BM_multiply_f32/xnnpack");
BENCHMARK(BM_xnnpack_f32<XnnF32::Clamp>)->Name("BM_clamp_f32/xnnpack");
#endif

} // namespace

// --- every kernel of the family's lists ---
//
// Each kernel of the three lists on each target, its reference and a memcpy of the same bytes, over `bytes`
// bytes of each operand: flat forms over its elements, crouton forms over its 2048-byte blocks (all 16
// vectors, one depth chunk, broadcast operands read from the first block or the first 32 codes). A kernel is
// called by the names of its arguments in the list, each bound below to one value that every kernel taking
// it accepts. Bytes are the bytes of one operand.

#include "bench_list.h"

namespace {

struct EltMinimaxParams {
    kxn::MinimaxU8Params u8{{64, 6, 0, 16384, 0}, {48, 6, 0, 12288, 0}, 1};
    kxn::MinimaxU16Params u16{16384, 0, 12288, 0, 16384, 12288, 0};
    operator const kxn::MinimaxU8Params *() const { return &u8; }
    operator const kxn::MinimaxU16Params *() const { return &u16; }
};

// Every argument name of the lists, for `bytes` bytes of operands of `element`-byte elements.
struct EltArgs : ListArgs {
    EltArgs(std::size_t bytes, std::size_t element, std::string_view)
        : out(bytes, 3), a(bytes, 1), b(bytes, 2), in(bytes, 1), n(static_cast<std::uint32_t>(bytes / element)),
          n_blocks(static_cast<std::uint32_t>(bytes / kxn::kEltBlockBytes)), n_groups(n_blocks), n_spatial(n_blocks) {}
    ListOperand out, a, b, in;
    std::uint32_t n, n_blocks, n_groups, n_spatial;
    std::int32_t n_dchunks = 1, vectors_per_block = kxn::kEltVectorsPerBlock, rows_per_block = 8;
    std::uint32_t out_height = 8, height = 8, width = 8;
    std::int32_t ma = 4915, mb = 3686, offset = 1000, m = 0x4000, c = 0, m15 = 0x4000;
    std::int32_t in_offset = 128, out_offset = 100, ma_even = 0x2000, ma_odd = 0x2000, mb_even = 0x1800,
                 mb_odd = 0x1800;
    std::uint32_t shift = 5, a_mask = 0, b_mask = 0, bmask = 0, b_code = 1000, za = 32768, zb = 30000,
                  zero_points = 128u | 120u << 8;
    std::uint32_t lo_mult = kxn::add_u8_split_words(4915, 3686).lo, hi_mult = kxn::add_u8_split_words(4915, 3686).hi;
    std::uint32_t lo_pair = lo_mult, hi_pair = hi_mult;
    EltMinimaxParams p;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(::, kxn::ref::, name, types, args, EltArgs)
#include "eltwise/eltwise_kernels.inc"
#include "eltwise/eltwise_minimax_kernels.inc"
#undef KXN_KERNEL
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kxn::, kxn::ref::, name, types, args, EltArgs)
#include "eltwise/eltwise_loop_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_eltwise_operand");
}();

} // namespace

BENCHMARK_MAIN();
