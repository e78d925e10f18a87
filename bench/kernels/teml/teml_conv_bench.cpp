// The 8-bit matrix-unit convolution entries called bare (one image, one thread) on the reference shapes,
// through the fast core (with its byte multiply where the weights allow it, and without) and the scalar
// core, beside the test model, a memory copy of the bytes the call must touch (the bandwidth bound) and,
// where installed, XNNPACK's qu8 and qs8 convolutions on the same shapes; and the vector row matmul beside
// its scalar reference, its weight stream's copy and XNNPACK's qu8 fully connected operator. Items are
// multiply-accumulates, so the rates compare directly.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "models/conv_kernel_call.h"
#include "models/conv_model.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#endif

namespace {

// One benchmark geometry, without padding and with stride 1, plus the name of the kernel entry
// that runs it. The entry has to suit the filter size, because make_spec picks the weight layout
// from the filter and not from this name.
struct Shape {
    const char *name;
    std::uint32_t in_h, in_w, din, fh, fw, dout;
    const char *entry;
    // Positions where the filter fits entirely inside the input: 58 - 3 + 1 = 56. The arithmetic
    // is unsigned, so a filter larger than the input would wrap to a huge size.
    std::uint32_t out_h() const { return in_h - fh + 1; }
    std::uint32_t out_w() const { return in_w - fw + 1; }
    // The leading double turns the whole product into floating point, so larger shapes can't
    // overflow 32 bits.
    double macs() const { return double(out_h()) * out_w() * dout * fh * fw * din; }
};

// 1x58x58x64 -> 64 by 3x3 (the 115.6 M MACs of a padded 56x56 convolution), 1x14x14x256 -> 256 by 1x1, and
// 1x7x7x512 -> 2048 by 1x1 (a small spatial extent).
const Shape kShapes[] = {
    {"56x56x64_3x3", 58, 58, 64, 3, 3, 64, "teml_v73_convbbb_stride1"},
    {"14x14x256_1x1", 14, 14, 256, 1, 1, 256, "teml_v73_convbbb1x1_stride1"},
    {"7x7x512_1x1_2048", 7, 7, 512, 1, 1, 2048, "teml_v73_convbbb1x1_stride1"},
};

// How the bare kernel runs: the fast core on weights over the whole range, on weights within +-64 (its
// byte multiply) and on those with the byte multiply refused, and the scalar core.
enum class Form { fast, fast_w64, fast_w64_no_bytes, scalar_core };

// The seed is fixed, so two calls with the same shape and w64 give identical data. The fast core,
// scalar core and model therefore work on the same full-range weights, and the two w64 forms on
// the same narrow ones.
fx::conv::KernelCallSpec make_spec(const Shape &s, bool w64 = false) {
    std::mt19937 rng(0xBE7C);
    fx::conv::KernelCallSpec spec;
    spec.input = fx::conv::Image(s.in_h, s.in_w, s.din);
    for (auto &v : spec.input.v)
        v = static_cast<std::uint8_t>(rng());
    spec.filter = fx::conv::Filter(s.fh, s.fw, s.din, s.dout);
    // rng() % 129 yields 0 to 128, so the weights cover -64 to 64 with both ends included. The
    // cast to int comes before the subtraction to keep it signed.
    for (auto &v : spec.filter.v)
        v = w64 ? static_cast<std::int8_t>(static_cast<int>(rng() % 129) - 64) : static_cast<std::int8_t>(rng());
    // The root of the number of products per output stands for how far a sum of random terms
    // spreads, so longer sums get a smaller k. For 3x3x64 it is sqrt(576) = 24, log2(9500 x 24) is
    // about 17.8, and 30 - 17.8 rounds to 12; for 1x1x256 the result is 13.
    const int k = static_cast<int>(std::lround(30.0 - std::log2(9500.0 * std::sqrt(double(s.fh) * s.fw * s.din))));
    for (std::uint32_t o = 0; o < s.dout; ++o) {
        // Packs three fields: ten random low bits, k from bit 10 up, and bit 22 set. With k = 12
        // the words run from 0x403000 to 0x4033FF. k has to stay between 0 and 4095 or it would
        // run into bit 22.
        spec.requant.scale.push_back((rng() & 1023) | static_cast<std::uint32_t>(k) << 10 | 1u << 22);
        spec.requant.bias.push_back(static_cast<std::int32_t>(rng() % 100000));
    }
    spec.out_h = s.out_h();
    spec.out_w = s.out_w();
    // Looking at the height alone is enough because the filters in kShapes are square.
    spec.layout = s.fh == 1 ? fx::conv::Layout::wb : fx::conv::Layout::pb;
    return spec;
}

void kernel(benchmark::State &state, const Shape &s, Form form) {
    using kxn::teml_core::core_form;
    const bool w64 = form == Form::fast_w64 || form == Form::fast_w64_no_bytes;
    // The spec and the call are built before the loop, so the random fill and the preparation of
    // the weights aren't timed.
    fx::conv::KernelCall call(make_spec(s, w64));
    // The core and the byte path are chosen through free functions, not through the call object,
    // so each row sets both before its loop and doesn't rely on what an earlier row chose.
    kxn::teml_core::use_core(form == Form::scalar_core ? core_form::scalar : core_form::fast);
    kxn::teml_core::allow_byte_path(form != Form::fast_w64_no_bytes);
    for (auto _ : state) {
        // Any nonzero result ends the row with an error, so a refused call is never reported as a
        // very fast one.
        if (call.run(s.entry) != 0) return state.SkipWithError("the kernel refused the call");
        benchmark::ClobberMemory();
    }
    kxn::teml_core::use_core(core_form::fast);
    kxn::teml_core::allow_byte_path(true);
    // The product is formed in double and converted last: at 115.6 M per call, the count passes 32
    // bits after 38 iterations.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.macs()));
}

// Runs on the full-range weights, the same data as Form::fast. The output object is created anew
// in each iteration, so making it is part of the measured time.
void model(benchmark::State &state, const Shape &s) {
    const fx::conv::KernelCallSpec spec = make_spec(s);
    for (auto _ : state) {
        auto out = fx::conv::model_conv(spec.input, spec.filter, spec.requant, spec.out_h, spec.out_w);
        benchmark::DoNotOptimize(out.v.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.macs()));
}

// Input, weights and output once each: no call can move less.
void bandwidth(benchmark::State &state, const Shape &s) {
    // For the 3x3 shape this is 215296 input + 36864 weight + 200704 output bytes, 452864 in all.
    // For the 2048-channel shape the weights alone are 1048576 of 1174016 bytes.
    const std::size_t bytes = std::size_t{s.in_h} * s.in_w * s.din + std::size_t{s.fh} * s.fw * s.din * s.dout +
                              std::size_t{s.out_h()} * s.out_w() * s.dout;
    std::vector<std::uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    // Counted as the convolution's multiply-accumulates, though none are done here, so the rate
    // reads as the ceiling that memory sets for the kernel rows.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.macs()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

#ifdef NYRA_BENCH_XNNPACK
// Runs a set-up operator (or says why it was not) and deletes it.
void run_xnnpack(benchmark::State &state, xnn_operator_t op, xnn_status setup, double macs) {
    // Takes over op and deletes it on both paths. After a failed create op is still null; after a
    // failed setup it exists and has to be released here.
    if (setup != xnn_status_success) {
        if (op) xnn_delete_operator(op);
        return state.SkipWithError("XNNPACK refused the operator");
    }
    for (auto _ : state) {
        // The null thread pool keeps the work on the calling thread, like the bare kernels.
        xnn_run_operator(op, nullptr);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * macs));
}

template <bool Signed> void xnnpack(benchmark::State &state, const Shape &s) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::mt19937 rng(0xBE7C);
    std::vector<std::uint8_t> in(std::size_t{s.in_h} * s.in_w * s.din), w(std::size_t{s.fh} * s.fw * s.din * s.dout),
        out(std::size_t{s.out_h()} * s.out_w() * s.dout);
    for (auto &v : in)
        v = static_cast<std::uint8_t>(rng());
    // The same random bytes serve both variants. The signed one reads them as int8 with zero point
    // 0, the unsigned one subtracts 128, so a byte of 200 is a weight of -56 in the first and 72
    // in the second.
    for (auto &v : w)
        v = static_cast<std::uint8_t>(rng());
    std::vector<std::int32_t> bias(s.dout, 1000);
    // Input and weight scales of 0.5 multiply to 0.25, so the factor from sum to output is 1 /
    // sqrt(products per output). For 3x3x64, out_scale is 0.25 x 24 = 6 and the factor 0.25 / 6 =
    // 1/24.
    const float out_scale = 0.25f * std::sqrt(float(s.fh * s.fw * s.din));
    xnn_operator_t op = nullptr;
    xnn_status st;
    if constexpr (Signed) {
        // The four leading zeros are the padding. Without it the output is exactly out_h() x
        // out_w(), the size out was allocated for.
        st = xnn_create_convolution2d_nhwc_qs8(0, 0, 0, 0, s.fh, s.fw, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 0,
                                               0.5f, 0.5f, reinterpret_cast<const std::int8_t *>(w.data()), bias.data(),
                                               0, out_scale, -128, 127, 0, &op);
        // Setup needs the operator that create made, so it is skipped after a failure, and st
        // carries the first error on to run_xnnpack.
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qs8(op, 1, s.in_h, s.in_w,
                                                  reinterpret_cast<const std::int8_t *>(in.data()),
                                                  reinterpret_cast<std::int8_t *>(out.data()), nullptr);
    } else {
        st = xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, s.fh, s.fw, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 128,
                                               0.5f, 128, 0.5f, w.data(), bias.data(), 128, out_scale, 0, 255, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qu8(op, 1, s.in_h, s.in_w, in.data(), out.data(), nullptr);
    }
    run_xnnpack(state, op, st, s.macs());
}
#endif

// The row matmul at K = 1024 over 32 column blocks: one activation row against 1024 x 1024 packed weights.
constexpr std::uint32_t kMatmulK = 1024, kMatmulBlocks = 32;
// 1024 x 32 x 32 = 1048576 multiply-accumulates per call, one for each weight byte.
constexpr double kMatmulMacs = double(kMatmulK) * kMatmulBlocks * 32;

template <bool Reference> void matmul_row(benchmark::State &state) {
    std::mt19937 rng(0xBE7D);
    std::vector<std::uint8_t> a(kMatmulK);
    std::vector<std::int8_t> b(std::size_t{kMatmulK} * kMatmulBlocks * 32);
    std::vector<std::int32_t> init(kMatmulBlocks * 32), out(kMatmulBlocks * 32);
    for (auto &v : a)
        v = static_cast<std::uint8_t>(rng());
    for (auto &v : b)
        v = static_cast<std::int8_t>(rng());
    // The activations are counted in groups of four: 1024 / 4 = 256, passed as 8 full runs of 32
    // and a remainder of 0. A K that isn't a multiple of 4 would lose its last activations in this
    // division.
    const std::uint32_t groups = kMatmulK / 4;
    for (auto _ : state) {
        if constexpr (Reference)
            kxn::ref::matmul_qu8xqi8_32(out.data(), a.data(), b.data(), init.data(), kMatmulBlocks, groups >> 5,
                                        groups & 31, 1, 0, 0);
        else
            matmul_qu8xqi8_32(out.data(), a.data(), b.data(), init.data(), kMatmulBlocks, groups >> 5, groups & 31, 1,
                              0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMatmulMacs));
}

// The weight stream read once: the row matmul can move no less.
void matmul_bandwidth(benchmark::State &state) {
    // Counts the weights alone, 1 MiB. The activation row and the 32-bit outputs are left out,
    // which keeps this a lower bound on what the call moves.
    const std::size_t bytes = std::size_t{kMatmulK} * kMatmulBlocks * 32;
    std::vector<std::uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMatmulMacs));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

#ifdef NYRA_BENCH_XNNPACK
void xnnpack_fully_connected(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    // 32 blocks of 32 columns make 1024 outputs, the same amount of work as matmul_row. The
    // results differ in kind, though: this operator scales down to 8-bit outputs, while the row
    // matmul leaves 32-bit sums.
    const std::size_t n = std::size_t{kMatmulBlocks} * 32;
    std::mt19937 rng(0xBE7D);
    std::vector<std::uint8_t> in(kMatmulK), w(n * kMatmulK), out(n);
    for (auto &v : in)
        v = static_cast<std::uint8_t>(rng());
    for (auto &v : w)
        v = static_cast<std::uint8_t>(rng());
    std::vector<std::int32_t> bias(n, 1000);
    xnn_operator_t op = nullptr;
    // The output scale is 0.25 x sqrt(1024) = 8, by the same rule as for the convolutions.
    xnn_status st =
        xnn_create_fully_connected_nc_qu8(kMatmulK, n, kMatmulK, n, 128, 0.5f, 128, 0.5f, w.data(), bias.data(), 128,
                                          0.25f * std::sqrt(float(kMatmulK)), 0, 255, 0, &op);
    if (st == xnn_status_success) st = xnn_setup_fully_connected_nc_qu8(op, 1, in.data(), out.data(), nullptr);
    run_xnnpack(state, op, st, kMatmulMacs);
}
#endif

// The initializer runs before main, so the rows are already registered when the benchmark runner
// looks for them. The value itself carries no information. A new entry in kShapes gets its full
// set of rows from this loop.
const bool registered = [] {
    for (const Shape &s : kShapes) {
        const std::string n = s.name;
        benchmark::RegisterBenchmark(("teml_kernel/" + n).c_str(), kernel, s, Form::fast)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("teml_kernel_w64/" + n).c_str(), kernel, s, Form::fast_w64)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("teml_kernel_w64_no_bytes/" + n).c_str(), kernel, s, Form::fast_w64_no_bytes)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("teml_scalar_core/" + n).c_str(), kernel, s, Form::scalar_core)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("scalar_model/" + n).c_str(), model, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("bandwidth_bound/" + n).c_str(), bandwidth, s)->Unit(benchmark::kMillisecond);
#ifdef NYRA_BENCH_XNNPACK
        benchmark::RegisterBenchmark(("xnnpack_qu8/" + n).c_str(), xnnpack<false>, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("xnnpack_qs8/" + n).c_str(), xnnpack<true>, s)->Unit(benchmark::kMillisecond);
#endif
    }
    // The row matmul does about a hundredth of the 3x3 convolution's work, hence microseconds here
    // and milliseconds above.
    benchmark::RegisterBenchmark("matmul_qu8xqi8_32/K1024_32blocks", matmul_row<false>)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("matmul_reference/K1024_32blocks", matmul_row<true>)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("matmul_bandwidth_bound/K1024_32blocks", matmul_bandwidth)
        ->Unit(benchmark::kMicrosecond);
#ifdef NYRA_BENCH_XNNPACK
    benchmark::RegisterBenchmark("xnnpack_fc_qu8/K1024_N1024", xnnpack_fully_connected)->Unit(benchmark::kMicrosecond);
#endif
    return true;
}();

} // namespace

BENCHMARK_MAIN();
