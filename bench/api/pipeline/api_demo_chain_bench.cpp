// The demo model's chain (quantize, add, multiply, subtract, maximum, minimum, each with an 8-bit constant,
// dequantize) executed end to end, per call, at four sizes: through the interface table (NyraGraph_execute),
// through the engine (kestrel_nn_execute), and, where installed, as the same chain of XNNPACK operators on one
// thread in the same run.
//
// XNNPACK has no 8-bit maximum or minimum. Two chains stand in for them: "xnnpack" computes the same meaning
// (dequantize, fp32 maximum or minimum with the dequantized constant, quantize: three operators per step), and
// "xnnpack_add" replaces each by an 8-bit add of the same operands and quantization, which moves the same bytes
// and does the same requantizing work; it is the faster of the two and the one to beat. The first chain's
// output is compared with ours once per size, outside the timed loop ("differ" counts the elements whose
// outputs are not equal, "max_steps" the largest difference in output steps), and each with the tests' float
// model of the chain.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "api_bench_graphs.h"
#include "support/quant_add_graph.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#endif

namespace {

const std::vector<std::vector<uint32_t>> kSizes{{1, 4, 4, 32}, {1, 16, 16, 32}, {1, 64, 64, 32}, {1, 256, 256, 32}};

support::QuantAddSpec chainSpec(const std::vector<uint32_t> &dims) {
    support::QuantAddSpec spec = support::demoGraphs().front().spec;
    spec.dims = dims;
    return spec;
}

std::vector<float> chainInput(const support::QuantAddSpec &spec) {
    std::vector<float> in(support::elementCount(spec.dims));
    // A sweep over the input's range and a little past both ends, so that every step sees saturation too.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = -4.5f + 9.0f * static_cast<float>((i * 7919) % 1000) / 1000.0f;
    return in;
}

template <class G> void timeExecute(benchmark::State &state, G &graph, const support::QuantAddSpec &spec) {
    if (!graph.error.empty()) return state.SkipWithError(graph.error.c_str());
    std::vector<float> in = chainInput(spec), out(in.size());
    for (auto _ : state) {
        if (!graph.execute(in, out)) return state.SkipWithError("execute failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_chain_engine(benchmark::State &state, const std::vector<uint32_t> &dims) {
    const support::QuantAddSpec spec = chainSpec(dims);
    bench::EngineGraph graph(support::quantAddPickle(spec), spec.dims);
    timeExecute(state, graph, spec);
}

void BM_chain_api(benchmark::State &state, const std::vector<uint32_t> &dims) {
    const support::QuantAddSpec spec = chainSpec(dims);
    bench::ApiGraph graph(support::quantAddContextBinary({{"demo_chain", spec}}), "demo_chain", spec.dims);
    timeExecute(state, graph, spec);
}

#ifdef NYRA_BENCH_XNNPACK
using Op = support::FurtherStep::Op;

// The chain as XNNPACK operators over fixed buffers, set up once; `run` executes them in order.
class XnnChain {
public:
    XnnChain(const support::QuantAddSpec &spec, bool exactMinMax, const std::vector<float> &in)
        : n_(support::elementCount(spec.dims)), out(n_) {
        if (xnn_initialize(nullptr) != xnn_status_success) {
            error = "xnn_initialize failed";
            return;
        }
        for (size_t k = 0; k < spec.dims.size(); ++k)
            full_[k] = spec.dims[k];
        depth_[3] = spec.dims[3];
        a_.resize(n_);
        b_.resize(n_);
        f_.resize(n_);
        g_.resize(n_);
        uint8_t *cur = a_.data(), *next = b_.data();
        xnn_operator_t op = nullptr;
        check(xnn_create_convert_nc_f32_qu8(1, 1, 1, spec.input.scale, zp(spec.input), 0, 255, 0, &op));
        check(xnn_setup_convert_nc_f32_qu8(keep(op), n_, in.data(), cur, nullptr));

        support::QuantParams running = spec.input;
        consts_.push_back(support::addendCodes(spec));
        binary(Op::Sub, true, running, spec.addend, spec.output, spec.addendForm, cur, next);
        running = spec.output;
        std::swap(cur, next);
        for (size_t i = 0; i < spec.further.size(); ++i) {
            const support::FurtherStep &s = spec.further[i];
            consts_.push_back(support::stepCodes(spec, i));
            const bool minmax = s.op == Op::Maximum || s.op == Op::Minimum;
            binary(s.op, minmax && !exactMinMax, running, s.constant, s.output, s.form, cur, next);
            running = s.output;
            std::swap(cur, next);
        }
        check(xnn_create_convert_nc_qu8_f32(1, 1, 1, running.scale, zp(running), 0, &op));
        check(xnn_setup_convert_nc_qu8_f32(keep(op), n_, cur, out.data(), nullptr));
    }
    XnnChain(const XnnChain &) = delete;
    XnnChain &operator=(const XnnChain &) = delete;
    ~XnnChain() {
        for (xnn_operator_t op : ops_)
            xnn_delete_operator(op);
    }
    void run() {
        for (xnn_operator_t op : ops_)
            xnn_run_operator(op, nullptr);
    }
    std::string error;

private:
    static uint8_t zp(const support::QuantParams &q) { return static_cast<uint8_t>(q.offset); }
    void check(xnn_status s) {
        if (s != xnn_status_success && error.empty()) error = "an XNNPACK operator refused its parameters";
    }
    xnn_operator_t keep(xnn_operator_t op) {
        if (op != nullptr) ops_.push_back(op);
        return op;
    }
    // One step of the chain: the running value `cur` and the latest constant into `next`; `asAdd` makes the
    // step an 8-bit add whatever its operator (the chain's own add, or the stand-in for maximum and minimum).
    void binary(Op op, bool asAdd, const support::QuantParams &x, const support::QuantParams &c,
                const support::QuantParams &o, support::ConstForm form, const uint8_t *cur, uint8_t *next) {
        const std::vector<uint8_t> &k = consts_.back();
        const size_t *cshape = form == support::ConstForm::Full ? full_ : depth_;
        xnn_operator_t h = nullptr;
        if (asAdd) {
            check(xnn_create_add_nd_qu8(zp(x), x.scale, zp(c), c.scale, zp(o), o.scale, 0, 255, 0, &h));
            check(xnn_setup_add_nd_qu8(keep(h), 4, full_, 4, cshape, cur, k.data(), next, nullptr));
        } else if (op == Op::Mul) {
            check(xnn_create_multiply_nd_qu8(zp(x), x.scale, zp(c), c.scale, zp(o), o.scale, 0, 255, 0, &h));
            check(xnn_setup_multiply_nd_qu8(keep(h), 4, full_, 4, cshape, cur, k.data(), next, nullptr));
        } else if (op == Op::Sub) {
            check(xnn_create_subtract_nd_qu8(zp(x), x.scale, zp(c), c.scale, zp(o), o.scale, 0, 255, 0, &h));
            check(xnn_setup_subtract_nd_qu8(keep(h), 4, full_, 4, cshape, cur, k.data(), next, nullptr));
        } else {
            // The constant is dequantized once, at set-up; the running value on every call.
            constF_.emplace_back(k.size());
            for (size_t i = 0; i < k.size(); ++i)
                constF_.back()[i] = c.scale * static_cast<float>(static_cast<int32_t>(k[i]) - c.offset);
            check(xnn_create_convert_nc_qu8_f32(1, 1, 1, x.scale, zp(x), 0, &h));
            check(xnn_setup_convert_nc_qu8_f32(keep(h), n_, cur, f_.data(), nullptr));
            if (op == Op::Maximum) {
                check(xnn_create_maximum_nd_f32(0, &h));
                check(xnn_setup_maximum_nd_f32(keep(h), 4, full_, 4, cshape, f_.data(), constF_.back().data(),
                                               g_.data(), nullptr));
            } else {
                check(xnn_create_minimum_nd_f32(0, &h));
                check(xnn_setup_minimum_nd_f32(keep(h), 4, full_, 4, cshape, f_.data(), constF_.back().data(),
                                               g_.data(), nullptr));
            }
            check(xnn_create_convert_nc_f32_qu8(1, 1, 1, o.scale, zp(o), 0, 255, 0, &h));
            check(xnn_setup_convert_nc_f32_qu8(keep(h), n_, g_.data(), next, nullptr));
        }
    }

    size_t n_;
    size_t full_[4]{}, depth_[4]{1, 1, 1, 1};
    std::vector<uint8_t> a_, b_;
    std::vector<float> f_, g_;
    std::vector<std::vector<uint8_t>> consts_;
    std::vector<std::vector<float>> constF_;
    std::vector<xnn_operator_t> ops_;

public:
    std::vector<float> out;
};

// Ours against the same-meaning chain, once: counters on the benchmark's line.
void compareOnce(benchmark::State &state, const support::QuantAddSpec &spec, XnnChain &chain) {
    bench::EngineGraph graph(support::quantAddPickle(spec), spec.dims);
    std::vector<float> in = chainInput(spec), ours(in.size());
    if (!graph.error.empty() || !graph.execute(in, ours)) return state.SkipWithError("our chain did not run");
    chain.run();
    const std::vector<float> model = support::quantAddModel(spec, in);
    const float step = spec.further.back().output.scale;
    auto count = [&](const std::vector<float> &x, const std::vector<float> &y, const char *differ, const char *most) {
        double n = 0, steps = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double d = std::fabs(static_cast<double>(x[i]) - y[i]) / step;
            n += d != 0;
            steps = std::max(steps, d);
        }
        state.counters[differ] = n;
        state.counters[most] = steps;
    };
    count(ours, chain.out, "differ", "max_steps");
    count(ours, model, "ours_vs_model", "ours_model_steps");
    count(chain.out, model, "xnn_vs_model", "xnn_model_steps");
}

template <bool ExactMinMax> void BM_chain_xnnpack(benchmark::State &state, const std::vector<uint32_t> &dims) {
    const support::QuantAddSpec spec = chainSpec(dims);
    const std::vector<float> in = chainInput(spec);
    XnnChain chain(spec, ExactMinMax, in);
    if (!chain.error.empty()) return state.SkipWithError(chain.error.c_str());
    if (ExactMinMax) compareOnce(state, spec, chain);
    for (auto _ : state) {
        chain.run();
        benchmark::DoNotOptimize(chain.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
#endif

// The four sizes interleaved: each size's roads run one after the other.
void registerAll() {
    for (const std::vector<uint32_t> &d : kSizes) {
        const std::string shape =
            std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" + std::to_string(d[3]);
        benchmark::RegisterBenchmark(("BM_demo_chain/" + shape + "/api").c_str(), BM_chain_api, d);
        benchmark::RegisterBenchmark(("BM_demo_chain/" + shape + "/engine").c_str(), BM_chain_engine, d);
#ifdef NYRA_BENCH_XNNPACK
        benchmark::RegisterBenchmark(("BM_demo_chain/" + shape + "/xnnpack").c_str(), BM_chain_xnnpack<true>, d);
        benchmark::RegisterBenchmark(("BM_demo_chain/" + shape + "/xnnpack_add").c_str(), BM_chain_xnnpack<false>, d);
#endif
    }
}

} // namespace

int main(int argc, char **argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
