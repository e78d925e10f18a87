#ifndef NYRA_BENCH_BENCH_XNN_NET_H
#define NYRA_BENCH_BENCH_XNN_NET_H

// A network as a list of XNNPACK operators over buffers set up once: `run` executes them in order on the
// net's thread pool (none for one thread). A refused creation or set-up leaves `error` set. Include only
// under NYRA_BENCH_XNNPACK.

#include <xnnpack.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_net.h"
#include "bench_steps.h"
#include "bench_xnn.h"
#include "host/cpu.h"

namespace bench {

class XnnNet {
public:
    explicit XnnNet(unsigned threads) : pool_(threads), threads_(pool_.pool != nullptr ? threads : 1) {
        if (xnn_initialize(nullptr) != xnn_status_success) error = "xnn_initialize failed";
        if (threads > 1 && pool_.pool == nullptr) error = "no thread pool";
    }
    XnnNet(const XnnNet &) = delete;
    XnnNet &operator=(const XnnNet &) = delete;
    ~XnnNet() {
        for (xnn_operator_t op : ops_)
            xnn_delete_operator(op);
    }
    void run() {
        for (xnn_operator_t op : ops_)
            xnn_run_operator(op, pool_.pool);
    }
    // One run, each operator's cycles (host::cycles) kept as the least so far in `least` (one per operator, in
    // run order): the per-operator peer of the engine's op trace.
    void runSteps(std::vector<std::uint64_t> &least) {
        least.resize(ops_.size(), UINT64_MAX);
        for (std::size_t i = 0; i < ops_.size(); ++i) {
            const std::uint64_t t0 = host::cycles();
            xnn_run_operator(ops_[i], pool_.pool);
            least[i] = std::min(least[i], host::cycles() - t0);
        }
    }
    unsigned threads() const { return threads_; }
    std::string error;

protected:
    // The first refusal names the layer.
    void check(xnn_status s, const char *layer) {
        if (s != xnn_status_success && error.empty()) error = std::string("XNNPACK refused the ") + layer;
    }
    // A created operator joins the run; a null one (its creation refused) is left out.
    xnn_operator_t keep(xnn_operator_t op) {
        if (op != nullptr) ops_.push_back(op);
        return op;
    }
    pthreadpool_t pool() const { return pool_.pool; }
    static std::uint8_t zp(std::int32_t offset) { return static_cast<std::uint8_t>(offset); }

private:
    XnnPool pool_;
    unsigned threads_;
    std::vector<xnn_operator_t> ops_;
};

// The net (its output `out`) run once and checked against the model, then timed.
template <class Net>
void timeXnn(benchmark::State &state, Net &net, const std::vector<float> &model, double tolerance) {
    if (!net.error.empty()) return state.SkipWithError(net.error.c_str());
    net.run();
    if (!agrees(state, net.out, model, {}, tolerance)) return;
    for (auto _ : state) {
        net.run();
        benchmark::DoNotOptimize(net.out.data());
    }
    state.counters["threads"] = static_cast<double>(net.threads());
}

// Each operator's least time in microseconds as counters in run order (bench_steps.h), beside the engine's
// steps of the same network.
template <class Net> void timeXnnSteps(benchmark::State &state, Net &net) {
    if (!net.error.empty()) return state.SkipWithError(net.error.c_str());
    std::vector<std::uint64_t> least;
    const CycleRate rate;
    for (auto _ : state)
        net.runSteps(least);
    reportSteps(state, least, rate.per_us());
}

} // namespace bench

#endif
