// The low-bit and dilated convolutions through their operators, on one thread and spread over the vector
// workers of an engine environment, beside XNNPACK's qu8 and qs8 convolutions of the same shapes (8-bit
// weights: XNNPACK has no 4-bit convolution) on the same threads:
//
//   bnb 1x1:          1x14x14x256 -> 256, u8 activations, 4-bit weights (the per-call decode included)
//   hnh 3x3:          1x58x58x64 -> 1x56x56x64, u16 activations, 4-bit weights
//   dilated 3x3 d 2:  1x60x60x64 -> 1x56x56x64, u8 activations
//
// and the packer of the bnb row's weights per run beside memcpy of the same bytes and its scalar reference.
// Each convolution reports MAC/s; compare them within one run, pinned.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_workers.h"
#include "conv_bench_common.h"
#include "kxn/executable.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "lowbit/lowbit.h"
#include "models/conv_model.h"
#include "models/conv_model16.h"
#include "support/op_tester.h"
#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn_conv.h"
#endif

namespace {

using conv_bench::spread_threads;

// Shape of one valid, stride-1 convolution. With dilation d an f-wide filter spans (f - 1) * d + 1
// inputs, so each output side shrinks by (f - 1) * d: 58 - 2 * 1 and 60 - 2 * 2 both give 56, and
// a 1x1 filter keeps 14.
struct Row {
    const char *name;
    unsigned h, w, din, dout, f, dilation;
    bool sixteen, four_bit;
    unsigned out_h() const { return h - (f - 1) * dilation; }
    unsigned out_w() const { return w - (f - 1) * dilation; }
    // The leading cast makes the whole product double. The hnh row gives 56 * 56 * 64 * 3 * 3 * 64
    // = 115605504.
    double macs() const { return double(out_h()) * out_w() * dout * f * f * din; }
};

constexpr Row kRows[] = {
    {"bnb_1x1/14x14x256", 14, 14, 256, 256, 1, 1, false, true},
    {"hnh_3x3/56x56x64", 58, 58, 64, 64, 3, 1, true, true},
    {"dilated_u8_3x3_d2/60x60x64", 60, 60, 64, 64, 3, 2, false, false},
};

// The weight tensor's elements that put `image` into its packed layout's storage.
std::vector<std::uint8_t> elements_of(const std::vector<std::uint8_t> &image, const fx::conv::Filter &f) {
    // One byte per weight in height, width, input, output order, even when the packed image holds
    // fewer bytes than that.
    std::vector<std::uint8_t> e(std::size_t{f.fh} * f.fw * f.din * f.dout, 0);
    for (unsigned h = 0; h < f.fh; ++h)
        for (unsigned t = 0; t < f.fw; ++t)
            for (unsigned i = 0; i < f.din; ++i)
                for (unsigned o = 0; o < f.dout; ++o) {
                    // The width index is mirrored: tap t takes its place from column fw - 1 - t,
                    // so with fw = 3 tap 0 maps to column 2. The 8-bit branch of case_of mirrors
                    // the same way, and the two must agree.
                    const std::size_t at = fx::conv::weight_offset(fx::conv::Layout::pb, f, 0, h, f.fw - 1 - t, i, o);
                    // Offsets beyond the end of a shorter image become zero elements instead of
                    // reads past the vector.
                    e[((std::size_t{h} * f.fw + t) * f.din + i) * f.dout + o] = at < image.size() ? image[at] : 0;
                }
    return e;
}

// Builds the operator call for a row: input, weights, bias and scale blocks, the dilation pair for
// a dilated row, flag word, controls, then output. The params are positional, so their order has
// to follow the signature string.
fx::OpTester case_of(const Row &r) {
    // The fixed seed gives the one-thread and the worker run of a row identical activations and
    // weights.
    std::mt19937 g(11);
    const char *act = r.sixteen ? "CH" : "CB";
    fx::TensorArg in(act, {1, r.h, r.w, r.din});
    const std::size_t n = std::size_t{r.h} * r.w * r.din;
    if (r.sixteen) {
        std::vector<std::uint16_t> codes(n);
        for (auto &c : codes)
            c = static_cast<std::uint16_t>(g());
        in.quant(1.0f, 0).data(codes);
    } else {
        std::vector<std::uint8_t> codes(n);
        for (auto &c : codes)
            c = static_cast<std::uint8_t>(g());
        in.quant(1.0f, 0).data(codes);
    }
    fx::conv::Filter f(r.f, r.f, r.din, r.dout);
    // 4-bit weights fall in -8..7 and 8-bit ones in -127..127, so -128 is not drawn. The cast to
    // int comes before the subtraction because the generator's result is unsigned: a draw of 3
    // must become -5, not wrap.
    for (auto &v : f.v)
        v = static_cast<std::int8_t>(r.four_bit ? int(g() % 16) - 8 : int(g() % 255) - 127);
    fx::TensorArg w("Xpb", {r.f, r.f, r.din, r.dout});
    if (r.four_bit) {
        // The packed form follows the activation width: pairs4 for u16 activations, groups4 for
        // u8.
        const auto form = r.sixteen ? fx::conv::LowBit::pairs4 : fx::conv::LowBit::groups4;
        w.quant(1.0f, 0).data(elements_of(fx::conv::place_low_bit_weights(f, fx::conv::Layout::pb, form), f));
    } else {
        std::vector<std::int8_t> e(f.v.size());
        for (unsigned h = 0; h < r.f; ++h)
            for (unsigned t = 0; t < r.f; ++t)
                for (unsigned i = 0; i < r.din; ++i)
                    for (unsigned o = 0; o < r.dout; ++o)
                        e[((std::size_t{h} * r.f + t) * r.din + i) * r.dout + o] = f.at(h, r.f - 1 - t, i, o);
        w.quant(1.0f, 0).data(e);
    }
    // Output channels rounded up to blocks of 32: 64 outputs take 2 blocks, 256 take 8.
    const unsigned groups = (r.dout + 31) / 32;
    // The dilated operator has one more t operand than the plain one, which carries the dilation
    // pair added below.
    const std::string sig = r.dilation > 1 ? std::string("DilatedConvLayer_s1.opt@") + act + "*2.Xpb.Fi.t*2.fi"
                                           : std::string("ConvLayer_s1.opt@") + act + "*2.Xpb.Fi.t.fi";
    fx::OpTester t(sig);
    t.param(in).param(w);
    if (r.sixteen) {
        fx::conv16::Requant16 q;
        // Requantisation is per output channel, so pair and bias each need exactly dout entries;
        // here all channels share the same values.
        for (unsigned o = 0; o < r.dout; ++o) {
            q.pair.push_back({6u << 10, 0});
            q.bias.push_back(0);
        }
        t.param(fx::TensorArg("Fi", {1, groups, 1, 128}).data(fx::conv16::parity_blocks(q, 1)));
    } else {
        const std::vector<std::uint32_t> scale(r.dout, 14u << 10);
        const std::vector<std::int32_t> bias(r.dout, 0);
        t.param(fx::TensorArg("Fi", {1, groups, 1, 64}).data(fx::conv::bias_scale_blocks(scale, bias)));
    }
    if (r.dilation > 1) t.param(fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({float(r.dilation), float(r.dilation)}));
    // The flag word: 4-bit weights.
    if (r.dilation > 1)
        t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({r.four_bit ? 16.0f : 0.0f}));
    else
        t.param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({r.four_bit ? 0x10 : 0}));
    if (r.sixteen)
        t.param(fx::TensorArg("fi", {1, 1, 1, 3}).data<std::int32_t>({1, 0, 0}));
    else
        t.param(fx::TensorArg("fi", {1, 1, 1, 2}).data(fx::conv::controls({0})));
    t.output(fx::TensorArg(act, {1, r.out_h(), r.out_w(), r.dout}).quant(1.0f, 0));
    return t;
}

// The operator's compiled run-list entry, called as the run list calls it.
void BM_operator(benchmark::State &state, const Row &r, bool workers) {
    // Drawing the data and packing the weights happen here, outside the timed loop.
    fx::OpTester t = case_of(r);
    // Set only when the callback reaches its end with a zero result, which tells a graph that
    // never called it from a completed run.
    bool ran = false;
    const ::testing::AssertionResult res =
        t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
             // Compiled once before timing, so the loop measures only the entry's calls.
             const kxn::Executable::ExecType e = op.compile(g);
             if (e.data == nullptr) return ::testing::AssertionFailure() << "not compiled to an entry";
             // The graph's own environment is put back after the loop, before the tester carries
             // on with the graph. The early return above leaves it untouched.
             KestrelNNEnv *const was = g.run_env;
             g.run_env = workers ? &bench_env() : nullptr;
             // Results are ORed together, so a single refused call fails the whole benchmark
             // without a branch in the timed loop.
             int rc = 0;
             for (auto _ : state) {
                 rc |= e.func(e.data, &g, 0);
                 benchmark::ClobberMemory();
             }
             g.run_env = was;
             ran = rc == 0;
             return rc == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the kernel refused";
         }).run();
    // A failed check reports its own message; a passed check without a completed run gets the
    // fixed text. Either way no counters are set.
    if (!res || !ran) return state.SkipWithError(res ? "the graph did not run" : res.message());
    state.counters["threads"] = workers ? spread_threads() : 1;
    state.counters["MAC/s"] = benchmark::Counter(r.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

#ifdef NYRA_BENCH_XNNPACK
template <bool Signed> void BM_xnn(benchmark::State &state, const Row &r, bool workers) {
    // The trailing 1 is the stride; dilation is set separately below.
    XnnConvLayer l{r.h, r.w, r.din, r.dout, r.f, 1};
    l.dilation = r.dilation;
    // The rate is reported only if the run succeeds. The worker variant takes its thread count
    // from the same environment the operator spreads over.
    if (run_xnn_conv<Signed>(state, l, workers ? bench_env().share_threads() : 1))
        state.counters["MAC/s"] =
            benchmark::Counter(r.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}
#endif

// The bnb row's weights: 256 x 256 8-bit weights of the packed layout into 4-bit output-group pairs, per run.
enum class Pack { fast, reference, copy };
void BM_pack(benchmark::State &state, Pack how) {
    // 64 vectors of 128 bytes make a run of 8192 bytes per 32-output group, and 256 outputs make 8
    // groups. The source is thus 65536 bytes and the destination half that.
    const std::size_t vectors = 256 / 4, run = vectors * 128, groups = 256 / 32;
    std::vector<std::uint8_t> src(groups * run), dst(groups / 2 * run);
    std::mt19937 g(5);
    for (auto &v : src)
        v = static_cast<std::uint8_t>(g());
    for (auto _ : state) {
        for (std::size_t p = 0; p < groups / 2; ++p) {
            // Groups 2p and 2p + 1 merge into output run p: for p = 1 the sources start at 16384
            // and 24576, the destination at 8192.
            const std::uint8_t *e = src.data() + 2 * p * run, *o = e + run;
            if (how == Pack::fast)
                kxn::pack_weights_4bit_groups(dst.data() + p * run, e, o, vectors);
            else if (how == Pack::reference)
                kxn::ref::pack_weights_4bit_groups(dst.data() + p * run, e, o, vectors);
        }
        if (how == Pack::copy) std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (src.size() + dst.size())));
}

// The initialiser runs before main, so the benchmarks are registered by the time BENCHMARK_MAIN
// looks for them. The returned bool exists only to give the lambda a variable to initialise.
const bool registered = [] {
    const auto reg = [](const std::string &name, auto fn, auto... args) {
        // Wall time matters for the worker variants: the calling thread's CPU time would leave out
        // the work done on other threads and inflate the MAC/s rate.
        benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    for (const Row &r : kRows)
        for (const bool workers : {false, true}) {
            // The operator and XNNPACK entries share this suffix, for example
            // /bnb_1x1/14x14x256/workers, so a name filter can pick out one row across all of
            // them.
            const std::string n = std::string("/") + r.name + (workers ? "/workers" : "/1thread");
            reg("BM_conv_lowbit/operator" + n, BM_operator, r, workers);
#ifdef NYRA_BENCH_XNNPACK
            reg("BM_conv_lowbit/xnnpack_qu8" + n, BM_xnn<false>, r, workers);
            reg("BM_conv_lowbit/xnnpack_qs8" + n, BM_xnn<true>, r, workers);
#endif
        }
    // Registered directly and not through reg, so the packer rows keep the library's default time
    // unit and CPU time.
    benchmark::RegisterBenchmark("BM_lowbit_pack/bnb_256x256/fast", BM_pack, Pack::fast);
    benchmark::RegisterBenchmark("BM_lowbit_pack/bnb_256x256/reference", BM_pack, Pack::reference);
    benchmark::RegisterBenchmark("BM_lowbit_pack/bnb_256x256/memcpy", BM_pack, Pack::copy);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
