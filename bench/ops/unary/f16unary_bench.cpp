// The fp16 unary family: every kernel of its list on each target beside its scalar reference and a memcpy
// of the same bytes; the operators' tile walk (abs, round, the vector reciprocal, log, sin, sqrt and exp) over a
// 1x56x56x256 fp16 crouton tensor, single thread (a tensor that large maps its codes through a table of the
// kernel's 65536 results), and by block rows of 8 (1x8x56x256 each, below the table's threshold, so every code
// goes through the kernel) in turn on one thread and split over the environment's vector workers, beside a
// memcpy of the same bytes on one thread and over the workers; Greater, floor division and power (block and
// tile forms) through the engine as a graph runs them, over two such tensors; the general select over two such
// tensors under an 8-bit mask; and the conversions fp16 -> float32 (x s) of a 1x56x56x64 tensor and the
// float32 -> fp16 fold of a 1x56x56x64 tensor beside, where installed, XNNPACK's convert_nc_f16_f32 and
// convert_nc_f32_f16 on the same element count. XNNPACK has none of the arithmetic, comparison or selection
// operators in fp16: those rows stand beside the memcpy and the references only. The scaled conversions'
// kernels (asm/scale_f16/) stand beside their references at the list's sizes, and the two conversion rows
// beside their element loops' references on the same operands.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_allocator.h"
#include "bench_list.h"
#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/compare_select/select16_walk.h"
#include "ops/eltwise/fp16_scale_offset.h"
#include "ops/unary/fp16_unary_ops.h"
#include "scale_f16/scale_f16.h"
#include "unary_f16/unary_f16.h"

#ifdef NYRA_BENCH_XNNPACK
#include <pthreadpool.h>
#include <xnnpack.h>
#endif

namespace {

namespace ku = kxn::f16unary;
using F16 = ConcreteTensor<Tdefs::F16Crouton>;

// A tensor of the named type with finite positive halves (or floats), allocated in its own graph.
struct BenchOperand {
    Graph g;
    BenchAllocator alloc{g, 0x3C};
    std::unique_ptr<Tensor> t;
    BenchOperand(const char *type, const unsigned (&d)[4], std::uint32_t seed) {
        t = bench_tensor(g, type, d, 1.0f, 0, &alloc);
        std::mt19937 rng(seed);
        const auto half = [&rng] { return static_cast<std::uint16_t>(0x2000 + rng() % 0x3000); };
        const std::string_view name(type);
        if (name == "F16Crouton" || name == "QUint8Crouton") {
            void *const *tab = name == "F16Crouton"
                                   ? static_cast<ConcreteTensor<Tdefs::F16Crouton> &>(*t).blocktab_ptr()
                                   : static_cast<ConcreteTensor<Tdefs::QUint8Crouton> &>(*t).blocktab_ptr();
            const unsigned n = name == "F16Crouton"
                                   ? static_cast<ConcreteTensor<Tdefs::F16Crouton> &>(*t).blocktab_len()
                                   : static_cast<ConcreteTensor<Tdefs::QUint8Crouton> &>(*t).blocktab_len();
            for (unsigned k = 0; k < n; ++k) {
                auto *b = static_cast<std::uint16_t *>(tab[k]);
                for (unsigned i = 0; i < 1024; ++i)
                    b[i] = half();
            }
        } else {
            auto *p = static_cast<unsigned char *>(t->raw_data());
            const unsigned bytes = t->total_storage_bytes();
            for (unsigned i = 0; i + 1 < bytes; i += 2) {
                const std::uint16_t h = half();
                p[i] = std::uint8_t(h);
                p[i + 1] = std::uint8_t(h >> 8);
            }
        }
    }
};

constexpr unsigned kCrouton[4] = {1, 56, 56, 256};
constexpr unsigned kConv[4] = {1, 56, 56, 64};

template <void (*K)(std::uint16_t *, const std::uint16_t *, std::size_t)> void BM_walk(benchmark::State &state) {
    BenchOperand in("F16Crouton", kCrouton, 1), out("F16Crouton", kCrouton, 2);
    const auto &I = static_cast<const F16 &>(*in.t);
    auto &O = static_cast<F16 &>(*out.t);
    for (auto _ : state) {
        if (kxn::fp16unary_ops::unary_by_tiles<K, false>(O, I, "bench") != 0) return state.SkipWithError("refused");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 56 * 56 * 256 * 4);
}
BENCHMARK(BM_walk<ku::abs_fp16>)->Name("BM_f16unary_op/abs")->UseRealTime();
BENCHMARK(BM_walk<ku::round_fp16>)->Name("BM_f16unary_op/round")->UseRealTime();
BENCHMARK(BM_walk<ku::recip_fp16>)->Name("BM_f16unary_op/recip")->UseRealTime();
BENCHMARK(BM_walk<ku::log_fp16>)->Name("BM_f16unary_op/log")->UseRealTime();
BENCHMARK(BM_walk<ku::sin_fp16>)->Name("BM_f16unary_op/sin")->UseRealTime();
BENCHMARK(BM_walk<ku::sqrt_fp16>)->Name("BM_f16unary_op/sqrt")->UseRealTime();
BENCHMARK(BM_walk<ku::exp_fp16>)->Name("BM_f16unary_op/exp")->UseRealTime();

// The walk's operands by block rows: per row of 8, a pair of tensors over that row's blocks of the whole
// tensors, as a run list split by rows hands an operator to its workers.
struct WalkBands {
    static constexpr unsigned kBlocksPerBand = (kCrouton[2] / 4) * (kCrouton[3] / 32);
    struct Band {
        std::unique_ptr<Tensor> in, out;
    };
    BenchOperand in{"F16Crouton", kCrouton, 1}, out{"F16Crouton", kCrouton, 2};
    Graph g;
    std::vector<Band> slices;
    int (*walk)(F16 &, const F16 &, const char *);
    explicit WalkBands(int (*w)(F16 &, const F16 &, const char *)) : walk(w) {
        const unsigned band[4] = {kCrouton[0], 8, kCrouton[2], kCrouton[3]};
        for (unsigned r = 0; r < kCrouton[1] / 8; ++r) {
            Band b{bench_tensor(g, "F16Crouton", band), bench_tensor(g, "F16Crouton", band)};
            static_cast<F16 &>(*b.in).storage = static_cast<F16 &>(*in.t).storage + r * kBlocksPerBand;
            static_cast<F16 &>(*b.out).storage = static_cast<F16 &>(*out.t).storage + r * kBlocksPerBand;
            slices.push_back(std::move(b));
        }
    }
    int run_slice(unsigned k) {
        return walk(static_cast<F16 &>(*slices[k].out), static_cast<const F16 &>(*slices[k].in), "bench");
    }
};
template <void (*K)(std::uint16_t *, const std::uint16_t *, std::size_t)>
int walk_of(F16 &out, const F16 &in, const char *file) {
    return kxn::fp16unary_ops::unary_by_tiles<K, false>(out, in, file);
}
// range(0): 1 every block row in turn on this thread, 0 one block row per item over the vector workers.
template <void (*K)(std::uint16_t *, const std::uint16_t *, std::size_t)> void BM_walk_bands(benchmark::State &state) {
    WalkBands c(&walk_of<K>);
    if (c.run_slice(0) != 0) return state.SkipWithError("refused");
    if (state.range(0) != 0)
        time_slices(state, c);
    else
        time_slices_on_workers(state, c);
    state.SetLabel(kxn::dispatch::target_name());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 56 * 56 * 256 * 4);
}
#define KXN_WALK_BANDS(kernel, name)                                                                                   \
    BENCHMARK(BM_walk_bands<ku::kernel>)->Name("BM_f16unary_op/" name "/bands")->Arg(1)->Arg(0)->UseRealTime();
KXN_WALK_BANDS(abs_fp16, "abs")
KXN_WALK_BANDS(round_fp16, "round")
KXN_WALK_BANDS(recip_fp16, "recip")
KXN_WALK_BANDS(log_fp16, "log")
KXN_WALK_BANDS(sin_fp16, "sin")
KXN_WALK_BANDS(sqrt_fp16, "sqrt")
KXN_WALK_BANDS(exp_fp16, "exp")
#undef KXN_WALK_BANDS
// The bytes the walk reads and writes, copied on one thread (range(0) 1) or over the vector workers (0).
void BM_walk_bound(benchmark::State &state) {
    bench_memcpy_bound(state, std::size_t(56) * 56 * 256 * 4, state.range(0) == 0);
}
BENCHMARK(BM_walk_bound)->Name("BM_f16unary_op/memcpy_bound")->Arg(1)->Arg(0)->UseRealTime();

// Greater, floor division and power through the engine on two 1x56x56x256 crouton operands, single thread
// (the operators do not split their work), with the same operand values as the walk.
std::vector<std::uint16_t> bench_halves(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> v(std::size_t(56) * 56 * 256);
    for (auto &h : v)
        h = static_cast<std::uint16_t>(0x2000 + rng() % 0x3000);
    return v;
}
void BM_binary_op(benchmark::State &state, const char *sig, bool word) {
    const std::vector<std::uint32_t> d{1, 56, 56, 256};
    const std::string out_code = fx::signature_codes(sig)->at(0);
    fx::OpTester t(sig);
    const std::string in_code = fx::signature_codes(sig)->at(1);
    t.param(fx::TensorArg(in_code, d).data(bench_halves(1))).param(fx::TensorArg(in_code, d).data(bench_halves(2)));
    if (word) t.param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}));
    t.output(fx::TensorArg(out_code, d));
    if (!time_operator(state, t, false)) return;
    state.SetLabel(kxn::dispatch::target_name());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 56 * 56 * 256 * (out_code == "cB" ? 5 : 6));
}
BENCHMARK_CAPTURE(BM_binary_op, greater, "Greater.fp16@cB.ce*2.fi", true)
    ->Name("BM_f16unary_op/greater")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_binary_op, floor_div, "ElementwiseFloorDiv.fp16@ce*3", false)
    ->Name("BM_f16unary_op/floor_div")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_binary_op, pow_blocks, "Pow.fp16@ce*3", false)->Name("BM_f16unary_op/pow_blocks")->UseRealTime();
BENCHMARK_CAPTURE(BM_binary_op, pow_tiles, "Pow.fp16.tcm.tile@Ce*3", false)
    ->Name("BM_f16unary_op/pow_tiles")
    ->UseRealTime();

void BM_select(benchmark::State &state) {
    BenchOperand a("F16Crouton", kCrouton, 1), b("F16Crouton", kCrouton, 2), out("F16Crouton", kCrouton, 3),
        mask("QUint8Crouton", kCrouton, 4);
    const auto &A = static_cast<const F16 &>(*a.t), &B = static_cast<const F16 &>(*b.t);
    auto &O = static_cast<F16 &>(*out.t);
    const auto &M = static_cast<const ConcreteTensor<Tdefs::QUint8Crouton> &>(*mask.t);
    for (auto _ : state) {
        kxn::ops::select16_tiles(O, M, A, B);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 56 * 56 * 256 * 7);
}
BENCHMARK(BM_select)->Name("BM_f16unary_op/select")->UseRealTime();

void BM_to_float(benchmark::State &state) {
    BenchOperand x("PlainFloat16", kConv, 1), out("PlainFloat", kConv, 2), s("PlainFloat16", {1, 1, 1, 1}, 3);
    using H = ConcreteTensor<Tdefs::PlainFloat16>;
    using Fl = ConcreteTensor<Tdefs::PlainFloat>;
    for (auto _ : state) {
        if (kxn::fp16conv::fp16_flat_output_scalar_fm<Tdefs::PlainFloat, Tdefs::PlainFloat16, Tdefs::PlainFloat16>(
                static_cast<Fl &>(*out.t), static_cast<const H &>(*x.t), static_cast<const H &>(*s.t)) != 0)
            return state.SkipWithError("refused");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 56 * 56 * 64 * 6);
}
BENCHMARK(BM_to_float)->Name("BM_f16_convert/flat_output_scalar_fm")->UseRealTime();

void BM_fold(benchmark::State &state) {
    BenchOperand x("PlainFloat", kConv, 1), out("PlainFloat16", kConv, 2), s("PlainFloat", {1, 1, 1, 1}, 3),
        c("PlainFloat", {1, 1, 1, 1}, 4), fill("Int32", {1, 1, 1, 1}, 5);
    Graph g;
    OutputDef def{};
    def.rank = 4;
    for (unsigned i = 0; i < 4; ++i)
        def.dims[i] = 1;
    const TensorShape<4> P(nullptr, def, g), Q(nullptr, def, g);
    def.dims[0] = 56, def.dims[1] = 56, def.dims[2] = 64;
    const TensorShape<4> R(nullptr, def, g);
    using H = ConcreteTensor<Tdefs::PlainFloat16>;
    using Fl = ConcreteTensor<Tdefs::PlainFloat>;
    for (auto _ : state) {
        if (kxn::fp16conv::fp16_flat_input_scalar_fma<Tdefs::PlainFloat16, Tdefs::PlainFloat, Tdefs::PlainFloat>(
                static_cast<H &>(*out.t), static_cast<const Fl &>(*x.t), static_cast<const Fl &>(*s.t),
                static_cast<const Fl &>(*c.t), P, Q, R,
                static_cast<const ConcreteTensor<Tdefs::Int32> &>(*fill.t)) != 0)
            return state.SkipWithError("refused");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 56 * 56 * 64 * 6);
}
BENCHMARK(BM_fold)->Name("BM_f16_convert/fold")->UseRealTime();

// The scalar references of the two rows' element loops on the same operands.
void BM_to_float_ref(benchmark::State &state) {
    BenchOperand x("PlainFloat16", kConv, 1), out("PlainFloat", kConv, 2);
    const auto *src = static_cast<const std::uint16_t *>(x.t->raw_data());
    auto *dst = static_cast<float *>(out.t->raw_data());
    for (auto _ : state) {
        kxn::f16scale::ref::widen_scale_f16(dst, src, 56 * 56 * 64, 0.75f);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 56 * 56 * 64 * 6);
}
BENCHMARK(BM_to_float_ref)->Name("BM_f16_convert/flat_output_scalar_fm_ref")->UseRealTime();

void BM_fold_ref(benchmark::State &state) {
    BenchOperand x("PlainFloat", kConv, 1), out("PlainFloat16", kConv, 2);
    const auto *src = static_cast<const float *>(x.t->raw_data());
    auto *dst = static_cast<std::uint16_t *>(out.t->raw_data());
    for (auto _ : state) {
        kxn::f16scale::ref::narrow_scale_add_f16(dst, src, 56 * 56 * 64, 0.75f, 0.25f);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 56 * 56 * 64 * 6);
}
BENCHMARK(BM_fold_ref)->Name("BM_f16_convert/fold_ref")->UseRealTime();

void BM_convert_bound(benchmark::State &state) {
    bench_memcpy_bound(state, 56 * 56 * 64 * 6, true);
}
BENCHMARK(BM_convert_bound)->Name("BM_f16_convert/memcpy_bound")->UseRealTime();

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's conversions on the same element count, single thread, over operands allocated and filled as the
// operators' rows allocate and fill theirs.
template <bool ToFloat> void BM_xnn_convert(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t n = 56 * 56 * 64;
    BenchOperand half_operand("PlainFloat16", kConv, ToFloat ? 1 : 2),
        float_operand("PlainFloat", kConv, ToFloat ? 2 : 1);
    auto *h = static_cast<std::uint16_t *>(half_operand.t->raw_data());
    auto *f = static_cast<float *>(float_operand.t->raw_data());
    xnn_operator_t op = nullptr;
    xnn_status st =
        ToFloat ? xnn_create_convert_nc_f16_f32(1, 1, 1, 0, &op) : xnn_create_convert_nc_f32_f16(1, 1, 1, 0, &op);
    if (st == xnn_status_success)
        st = ToFloat ? xnn_setup_convert_nc_f16_f32(op, n, h, f, nullptr)
                     : xnn_setup_convert_nc_f32_f16(op, n, f, h, nullptr);
    if (st != xnn_status_success) {
        state.SkipWithError("xnn setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, nullptr);
            benchmark::ClobberMemory();
        }
    }
    if (op) xnn_delete_operator(op);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n) * 6);
}
BENCHMARK(BM_xnn_convert<true>)->Name("BM_f16_convert/xnnpack_f16_f32")->UseRealTime();
BENCHMARK(BM_xnn_convert<false>)->Name("BM_f16_convert/xnnpack_f32_f16")->UseRealTime();
#endif

// --- every kernel of the family's list ---

struct HalfOperand : ListOperand {
    HalfOperand(std::size_t n, std::uint32_t seed) : ListOperand(n, seed) {
        // Positive and below 16, subnormals included: no infinity, no NaN.
        for (std::size_t i = 0; i < n / 2; ++i)
            bytes.as<std::uint16_t>()[i] %= 0x4C00u;
    }
};
struct F16unaryArgs : ListArgs {
    F16unaryArgs(std::size_t bytes, std::size_t, std::string_view)
        : out(bytes, 3), in(bytes, 1), a(bytes, 1), b(bytes, 2), base(bytes, 1), exponent(bytes, 2), n(bytes / 2),
          rows(unsigned(bytes / 256)) {}
    HalfOperand out, in, a, b, base, exponent;
    std::size_t n;
    unsigned rows;
    ku::CompareRel rel = ku::CompareRel::gt;
    bool positive = true, negative = true;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(ku::, ku::ref::, name, types, args, F16unaryArgs)
#include "unary_f16/unary_f16_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_f16unary_operand");
}();

// The scaled conversions' list: operands of the given bytes (output twice as large, for the widening forms).
struct F16scaleArgs : ListArgs {
    F16scaleArgs(std::size_t bytes, std::size_t element, std::string_view)
        : out(2 * bytes, 3), x(bytes, 1), v(bytes, 2), x0(bytes, 1), x1(bytes, 4), n(bytes / element) {}
    ListOperand out, x, v, x0, x1;
    std::size_t n;
    float s = 0.75f, c = 0.25f, m = -2.0f;
};

[[maybe_unused]] const bool listed_scale = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kxn::f16scale::, kxn::f16scale::ref::, name, types, args, F16scaleArgs)
#include "scale_f16/scale_f16_kernels.inc"
#undef KXN_KERNEL
    return true;
}();

} // namespace

BENCHMARK_MAIN();
