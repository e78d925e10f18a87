// The fp16 convolution through its operator, on one thread and spread over the vector workers of an engine
// environment, beside the kernel's scalar core and XNNPACK's f16 convolution of the same shapes and threads:
// 58x58x64 -> 64 3x3 (also grouped, g = 8), 14x14x256 -> 256 1x1, and the first layer 224x224x3 -> 32 3x3 stride 2 as
// its im2col and the 1x1 convolution after it. And the weight and bias preparation of the 3x3 layer per run beside a
// copy of the same bytes and their scalar references.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench_operator.h"
#include "bench_workers.h"
#include "kxn/float16.h"
#include "models/f16_fused_activations.h"
#include "support/op_tester.h"
#include "teml/teml_f16.h"
#include "wprep/wprep.h"
#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

using fx::TensorArg;

// A convolution without padding: the output sizes follow from the input and the window, so the 3x3
// layer gives (58 - 3) / 1 + 1 = 56 rows and the strided one (224 - 3) / 2 + 1 = 111, the division
// dropping the odd last row. The sizes are unsigned, so a window larger than the input would wrap
// around.
struct Layer {
    const char *name;
    unsigned h, w, din, dout, f, stride;
    unsigned oh() const { return (h - f) / stride + 1; }
    unsigned ow() const { return (w - f) / stride + 1; }
};
const Layer k3x3{"58x58x64_64_3x3", 58, 58, 64, 64, 3, 1};
const Layer k1x1{"14x14x256_256_1x1", 14, 14, 256, 256, 1, 1};
// This layer reaches the operators in two steps: BM_im2col turns it into a 111x111x32 tensor and
// kFirstConv describes the convolution over that, while BM_xnnpack runs it whole.
const Layer kFirst{"224x224x3_32_3x3_s2", 224, 224, 3, 32, 3, 2};
// The first layer's convolution after its im2col: a 1x1 over the 27 channels of each window.
const Layer kFirstConv{"224x224x3_32_3x3_s2", 111, 111, 32, 32, 1, 1};

// Draws n fp16 bit patterns from a generator seeded anew at each call, so equal arguments give
// equal data. BM_operator and BM_xnnpack both use seed 1 and scale 2.0 for the input and seed 2
// and scale 0.1 for the weights, so their 3x3 and 1x1 rows work on the same drawn values.
std::vector<std::uint16_t> halves(std::size_t n, unsigned seed, float scale) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<std::uint16_t> v(n);
    for (auto &h : v)
        h = Float16(d(g)).bits;
    return v;
}

// The operator of a layer: its input, weights of its stored taps (any order serves the timing), compact bias.
fx::OpTester conv_tester(const Layer &l) {
    // The weights are stored in whole blocks of 32 channels in both depths, so both counts are
    // rounded up: 27 would become 32, while 64 and 256 stay as they are. The input and output
    // tensors keep the layer's own depths.
    const unsigned I = (l.din + 31) / 32 * 32, O = (l.dout + 31) / 32 * 32;
    fx::OpTester t("ConvLayer.fp16.s1.tcm@Ce*2.Xwe.Fi.t");
    // A bias word carries an fp16 value in its upper half, the form BM_bias_reference builds:
    // 0x3C000000 is 1.0 over a zero lower half, matching the 0x3C00 per output channel in
    // BM_xnnpack.
    t.param(TensorArg("Ce", {1, l.h, l.w, l.din}).data(halves(std::size_t{l.h} * l.w * l.din, 1, 2.0f)))
        .param(TensorArg("Xwe", {l.f, l.f, I, O}).data(halves(std::size_t{l.f} * l.f * I * O, 2, 0.1f)))
        .param(TensorArg("Fi", {1, 1, 1, O}).data(std::vector<std::int32_t>(O, 0x3C000000)))
        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.0f}))
        .output(TensorArg("Ce", {1, l.oh(), l.ow(), l.dout}));
    // The output is timed, not compared.
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) { outs[0].raw().clear(); });
    return t;
}

void BM_operator(benchmark::State &state, const Layer &l, bool workers, bool scalar) {
    // The selected core stays in force after this call, so it is chosen before the timed run and
    // set back to fast after it. BM_grouped and BM_v73_activation select no core themselves and
    // rely on finding the fast one.
    kxn::teml_f16_use_core(scalar ? kxn::teml_f16_core::scalar : kxn::teml_f16_core::fast);
    fx::OpTester t = conv_tester(l);
    time_operator(state, t, workers);
    kxn::teml_f16_use_core(kxn::teml_f16_core::fast);
    // The value is one iteration's multiply-adds; the flag scales it by the iterations and divides
    // by the time. The 3x3 layer has 56 * 56 * 64 * 9 * 64 = 115,605,504. kFirstConv counts 32
    // input channels per output where the XNNPACK row of that layer counts 3 * 3 * 3 = 27, so
    // compare those two by time and not by this rate.
    state.counters["MAC/s"] = benchmark::Counter(double(l.oh()) * l.ow() * l.dout * l.f * l.f * l.din,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// The 3x3 layer as a grouped convolution of g = 8: its weights compacted to each group's 8 input channels (one
// output block per input block), which the kernel reads as the block-diagonal filter they stand for.
void BM_grouped(benchmark::State &state, bool workers) {
    const Layer &l = k3x3;
    constexpr unsigned g = 8;
    fx::OpTester t("ConvLayer.fp16.s1.tcm@Ce*2.Xpe.Fi.t");
    // Each output channel stores taps for 8 input channels instead of 64, which makes 3 * 3 * 8 *
    // 64 = 4,608 weights, an eighth of the dense layer's. The ff parameter, 0 in conv_tester,
    // carries the group width here: 8 << 8, passed as the float 2048.
    t.param(TensorArg("Ce", {1, l.h, l.w, l.din}).data(halves(std::size_t{l.h} * l.w * l.din, 1, 2.0f)))
        .param(TensorArg("Xpe", {l.f, l.f, g, l.dout}).data(halves(std::size_t{l.f} * l.f * g * l.dout, 2, 0.1f)))
        .param(TensorArg("Fi", {1, 1, 1, l.dout}).data(std::vector<std::int32_t>(l.dout, 0x3C000000)))
        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{float(g << 8)}))
        .output(TensorArg("Ce", {1, l.oh(), l.ow(), l.dout}));
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) { outs[0].raw().clear(); });
    time_operator(state, t, workers);
    // Counts g input channels per output and not din, 56 * 56 * 64 * 9 * 8 = 14,450,688 per run,
    // so the zeros of the block-diagonal filter do not inflate the rate.
    state.counters["MAC/s"] = benchmark::Counter(double(l.oh()) * l.ow() * l.dout * l.f * l.f * g,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_im2col(benchmark::State &state, bool workers) {
    const Layer &l = kFirst;
    fx::OpTester t("ConvLayer.opt.inconv_im2col.tcm@Ce.Fe.s4.t");
    // The window and the stride travel as the dimensions of two s4 tensors, which get no data.
    // Each output position gathers 3 * 3 * 3 = 27 values, and the output depth rounds that up to a
    // block of 32, the shape kFirstConv takes as input. There are no multiply-adds to count here.
    t.param(TensorArg("Fe", {1, l.h, l.w, l.din}).data(halves(std::size_t{l.h} * l.w * l.din, 3, 2.0f)))
        .param(TensorArg("s4", {1, l.f, l.f, l.din}))
        .param(TensorArg("s4", {1, l.stride, l.stride, 1}))
        .output(TensorArg("Ce", {1, l.oh(), l.ow(), 32}));
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) { outs[0].raw().clear(); });
    time_operator(state, t, workers);
}

// The v73 form of the 3x3 layer with a fused activation: its pass words in the kernels' blocks and controls
// {P, 0...}, so that the time beside Relu's one pass is the extra pass's.
void BM_v73_activation(benchmark::State &state, const fx::f16act::Activation &a, bool workers) {
    const Layer &l = k3x3;
    // m is 1.0 (0x3C00 in fp16) and n is 0 for each output channel; blocks combines them with the
    // activation and 64 drawn halves into the pass words.
    fx::f16act::Params prm;
    prm.m.assign(l.dout, 0x3C00);
    prm.n.assign(l.dout, 0x0000);
    const std::vector<std::uint32_t> words = fx::f16act::blocks(a, prm, halves(l.dout, 5, 1.0f));
    // The pass count comes first, followed by one zero per pass: two passes give {2, 0, 0}. The
    // dimensions of Fi and fi are taken from the two vectors, so they follow the activation's
    // number of passes.
    std::vector<std::int32_t> controls(a.passes + 1, 0);
    controls[0] = static_cast<std::int32_t>(a.passes);
    fx::OpTester t("ConvLayer.fp16.s1.tcm@Ce*2.Xwe.Fi.t.fi");
    t.param(TensorArg("Ce", {1, l.h, l.w, l.din}).data(halves(std::size_t{l.h} * l.w * l.din, 1, 2.0f)))
        .param(
            TensorArg("Xwe", {l.f, l.f, l.din, l.dout}).data(halves(std::size_t{l.f} * l.f * l.din * l.dout, 2, 0.1f)))
        .param(TensorArg("Fi", {1, 1, 1, static_cast<unsigned>(words.size())})
                   .data(std::vector<std::int32_t>(words.begin(), words.end())))
        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.0f}))
        .param(TensorArg("fi", {1, 1, 1, static_cast<unsigned>(controls.size())}).data(controls))
        .output(TensorArg("Ce", {1, l.oh(), l.ow(), l.dout}));
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) { outs[0].raw().clear(); });
    time_operator(state, t, workers);
    // The activation is left out of the count, so extra passes show up as a lower rate over the
    // same multiply-adds.
    state.counters["MAC/s"] = benchmark::Counter(double(l.oh()) * l.ow() * l.dout * l.f * l.f * l.din,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef NYRA_BENCH_XNNPACK
// Creates and sets up the operator once before the loop, so an iteration times xnn_run_operator
// alone. lo and hi clamp the output: infinite bounds leave it unchanged, and 0 and 6 give the
// clamped row registered next to the fused activations.
void BM_xnnpack(benchmark::State &state, const Layer &l, bool workers, float lo, float hi) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = workers ? bench_workers() : 1;
    XnnPool p(threads);
    const std::vector<std::uint16_t> in = halves(std::size_t{l.h} * l.w * l.din, 1, 2.0f);
    const std::vector<std::uint16_t> w = halves(std::size_t{l.dout} * l.f * l.f * l.din, 2, 0.1f);
    const std::vector<std::uint16_t> bias(l.dout, 0x3C00);
    std::vector<std::uint16_t> out(std::size_t{l.oh()} * l.ow() * l.dout);
    xnn_operator_t op = nullptr;
    // No padding, dilation 1 and one group. The second din and dout are the channel strides of
    // densely packed NHWC tensors.
    xnn_status st = xnn_create_convolution2d_nhwc_f16(0, 0, 0, 0, l.f, l.f, l.stride, l.stride, 1, 1, 1, l.din, l.dout,
                                                      l.din, l.dout, w.data(), bias.data(), lo, hi, 0, &op);
    // Setup binds the operator to the input and output buffers, so both have to outlive the loop
    // below.
    if (st == xnn_status_success) st = xnn_setup_convolution2d_nhwc_f16(op, 1, l.h, l.w, in.data(), out.data(), p.pool);
    if (st != xnn_status_success) {
        // Creation may have succeeded before setup failed, so an operator that exists is released
        // before the row is skipped.
        if (op != nullptr) xnn_delete_operator(op);
        return state.SkipWithError("xnn f16 convolution setup failed");
    }
    for (auto _ : state) {
        xnn_run_operator(op, p.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["MAC/s"] = benchmark::Counter(double(l.oh()) * l.ow() * l.dout * l.f * l.f * l.din,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
#endif

// --- weight and bias preparation of the 3x3 layer ---

void BM_pack_weights(benchmark::State &state) {
    const Layer &l = k3x3;
    fx::OpTester t("pack_fp16_weights.tcm@Xwe.Fe.t");
    t.param(TensorArg("Fe", {l.f, l.f, l.din, l.dout}).data(halves(std::size_t{l.f} * l.f * l.din * l.dout, 4, 1.0f)))
        .param(TensorArg("s4", {1, 1, 1, 1}))
        .output(TensorArg("Xwe", {l.f, l.f, l.din, l.dout}));
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) { outs[0].raw().clear(); });
    time_operator(state, t, false);
    // Counts the read and the write of each two-byte weight: 2 * 2 * 36,864 = 147,456 bytes per
    // run. The scalar reference and BM_memcpy count the same way, which makes the three rates
    // comparable.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * 2 * l.f * l.f * l.din * l.dout);
}

void BM_pack_weights_reference(benchmark::State &state) {
    const Layer &l = k3x3;
    const std::vector<std::uint16_t> src = halves(std::size_t{l.f} * l.f * l.din * l.dout, 4, 1.0f);
    // The buffer takes its size from the packed layout, while the byte count below uses the
    // layer's dimensions.
    std::vector<std::uint16_t> dst(kxn::weights_f16_elements(false, l.f, l.f, l.din, l.dout));
    for (auto _ : state) {
        kxn::ref::w2h_rearrange_weights_f16(src.data(), dst.data(), l.f, l.f, l.din, l.dout, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * 2 * l.f * l.f * l.din * l.dout);
}

// bytes is the size of one buffer, and the rate counts it twice, for the load and the store. A
// caller therefore passes half of the traffic it wants to compare with.
void BM_memcpy(benchmark::State &state, std::size_t bytes) {
    std::vector<std::uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * std::int64_t(bytes));
}

void BM_bias(benchmark::State &state) {
    const unsigned C = k3x3.dout;
    fx::OpTester t("fp16_biasscale_to_int32@fi.fe.t");
    t.param(TensorArg("fe", {1, 1, 1, C}).data(halves(C, 5, 2.0f)))
        .param(TensorArg("ff", {1, 1, 1, C}).data(std::vector<float>(C, 0.7f)))
        .output(TensorArg("fi", {1, 1, 1, C}));
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) { outs[0].raw().clear(); });
    time_operator(state, t, false);
    // Per channel, 2 bytes of fp16 bias and 4 of float scale are read and a 4-byte word is
    // written, so 64 channels make 640 bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (2 + 4 + 4) * C);
}

// The compact words by the rule, channel by channel.
void BM_bias_reference(benchmark::State &state) {
    const unsigned C = k3x3.dout;
    const std::vector<std::uint16_t> bias = halves(C, 5, 2.0f);
    const std::vector<float> scale(C, 0.7f);
    std::vector<std::uint32_t> out(C);
    for (auto _ : state) {
        // The lower half is decided once, from the first channel's scale, and shared by all the
        // words. With a scale of 0.7 the distance to 4/3 is about 0.63, well above 0.001, so it is
        // 0 here.
        const std::uint32_t low = std::fabs(double(scale[0]) - 4.0 / 3.0) < 0.001 ? 0x0380u : 0u;
        // The product is taken in float and converted back to fp16; its bits are widened to 32
        // before the shift so that they land in the upper half.
        for (unsigned c = 0; c < C; ++c)
            out[c] =
                std::uint32_t{Float16(static_cast<float>(Float16::from_bits(bias[c])) * scale[c]).bits} << 16 | low;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (2 + 4 + 4) * C);
}

// Registers at run time because the rows take layers, activations and flags as arguments and build
// their names from them. The convolution rows use wall-clock time, since the calling thread's CPU
// time would miss what the workers do. The preparation rows run without workers and keep the
// default CPU time.
void register_all() {
    for (const Layer *l : {&k3x3, &k1x1})
        for (const bool workers : {false, true}) {
            const std::string tail = std::string("/") + l->name + (workers ? "/workers" : "/1thread");
            benchmark::RegisterBenchmark(("BM_conv_f16/operator" + tail).c_str(), BM_operator, *l, workers, false)
                ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
            benchmark::RegisterBenchmark(("BM_conv_f16/xnnpack_f16" + tail).c_str(), BM_xnnpack, *l, workers, -INFINITY,
                                         INFINITY)
                ->UseRealTime();
#endif
        }
    for (const bool workers : {false, true}) {
        // This is k3x3 again, named by its 56x56 output instead of its 58x58 input, so a benchmark
        // filter on 58x58x64 does not select these rows.
        const std::string tail = std::string("/56x56x64_64_3x3") + (workers ? "/workers" : "/1thread");
        for (const auto &a : fx::f16act::kActivations)
            if (a.fn == fx::f16act::Fn::relu || a.fn == fx::f16act::Fn::relu_min_max ||
                a.fn == fx::f16act::Fn::hard_swish)
                benchmark::RegisterBenchmark((std::string("BM_conv_f16/v73_") + a.name + tail).c_str(),
                                             BM_v73_activation, a, workers)
                    ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
        benchmark::RegisterBenchmark(("BM_conv_f16/xnnpack_f16_clamp_0_6" + tail).c_str(), BM_xnnpack, k3x3, workers,
                                     0.0f, 6.0f)
            ->UseRealTime();
#endif
    }
    for (const bool workers : {false, true})
        benchmark::RegisterBenchmark(
            (std::string("BM_conv_f16/grouped_g8/") + k3x3.name + (workers ? "/workers" : "/1thread")).c_str(),
            BM_grouped, workers)
            ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_conv_f16/scalar_core/") + k3x3.name + "/1thread").c_str(),
                                 BM_operator, k3x3, false, true)
        ->UseRealTime();
    // The im2col and conv rows are the two steps of one layer: add their times before comparing
    // with the XNNPACK row, which does the whole layer.
    for (const bool workers : {false, true}) {
        const std::string tail = std::string("/") + kFirst.name + (workers ? "/workers" : "/1thread");
        benchmark::RegisterBenchmark(("BM_conv_f16/first_layer_im2col" + tail).c_str(), BM_im2col, workers)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_conv_f16/first_layer_conv" + tail).c_str(), BM_operator, kFirstConv, workers,
                                     false)
            ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
        benchmark::RegisterBenchmark(("BM_conv_f16/xnnpack_f16" + tail).c_str(), BM_xnnpack, kFirst, workers, -INFINITY,
                                     INFINITY)
            ->UseRealTime();
#endif
    }
    // The 36,864 two-byte weights take 73,728 bytes, which BM_memcpy doubles to the 147,456 that
    // the packing rows report.
    const std::size_t wbytes = 2 * std::size_t{k3x3.f} * k3x3.f * k3x3.din * k3x3.dout;
    benchmark::RegisterBenchmark("BM_fp16_prep/pack_fp16_weights/3x3x64x64", BM_pack_weights);
    benchmark::RegisterBenchmark("BM_fp16_prep/pack_fp16_weights_reference/3x3x64x64", BM_pack_weights_reference);
    benchmark::RegisterBenchmark("BM_fp16_prep/memcpy/3x3x64x64", BM_memcpy, wbytes);
    benchmark::RegisterBenchmark("BM_fp16_prep/fp16_biasscale_to_int32/64", BM_bias);
    benchmark::RegisterBenchmark("BM_fp16_prep/fp16_biasscale_to_int32_reference/64", BM_bias_reference);
    // Half of the 640 bytes that the bias rows count: 320 are copied and reported twice.
    benchmark::RegisterBenchmark("BM_fp16_prep/memcpy/64", BM_memcpy, std::size_t{(2 + 4 + 4) * 64 / 2});
}

} // namespace

// Initialize takes the library's own flags out of argv, and registration has to come before
// RunSpecifiedBenchmarks, which runs the rows known by then.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
