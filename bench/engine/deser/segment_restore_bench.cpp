// Restore time of a large segmented graph: on the calling thread (no concurrent restore), in the
// single-thread segment order (option -1) and by 1, 2, 4 and 8 segment workers; and what starting and
// joining that many worker threads costs by itself.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/crm.h"
#include "host/ostra.h"
#include "host/settings.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_registry.h"
#include "kxn/os_sync.h"
#include "kxn/status.h"
#include "support/segment_specs.h"

namespace {

constexpr std::uint32_t kGraphId = 313;
constexpr std::uint32_t kSegments = 64;
constexpr std::uint32_t kChecksPerSegment = 400;

fx::op::TensorSpec flat(bool define) {
    return fx::segments::flat_tensor(2, 0, define);
}

// Every segment restores one tensor of its own and checks it many times against tensor 1 of segment 0.
const fx::graph::WordStream &large_pickle() {
    static const fx::graph::WordStream s = [] {
        fx::segments::SegmentedSpec spec;
        fx::pickle::PickleSpec &p = spec.base;
        p.pools.pools.push_back(fx::segments::const_pool(256, 1));
        fx::segments::check_classes(p, {"fB"});
        fx::segments::SegmentSpec first;
        first.records = {fx::pickle::const_record(10, flat(true))};
        first.shared_objects = 2;
        spec.segments.push_back(first);
        std::uint64_t id = 100;
        for (std::uint32_t k = 1; k < kSegments; ++k) {
            fx::segments::SegmentSpec seg;
            seg.records.push_back(fx::pickle::const_record(id++, flat(false)));
            for (std::uint32_t c = 0; c < kChecksPerSegment; ++c)
                seg.records.push_back(fx::segments::check_record(id++, 1 + k, 1, c % 64 == 0));
            // Within the arena the host grants a stream of this size.
            seg.arena_bytes = 128 * static_cast<std::uint32_t>(seg.records.size());
            spec.segments.push_back(seg);
        }
        return fx::segments::segmented_pickle(spec);
    }();
    return s;
}

// range(0): 0 restores on the calling thread, else the concurrent_deserialize_enable value; 1 (the
// default count, vector units + 2) is run with no vector unit, which gives one worker.
void BM_SegmentedRestore(benchmark::State &state) {
    host::crm_reset();
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(false, 0));
    kxn::graph_id_registry().set_default_init_status(kGraphId);
    const fx::graph::ExactBuffer buf(large_pickle());
    const std::string mode = std::to_string(state.range(0));
    std::vector<optionpair> opts;
    if (state.range(0) != 0) opts.push_back({"concurrent_deserialize_enable", mode.c_str()});
    const unsigned units = host::settings().vexa_units;
    if (state.range(0) == 1) host::settings().vexa_units = 0;
    for (auto _ : state) {
        kxn::Deserializer d(buf.data(), buf.length(), nullptr);
        Graph g = fx::segments::restored_graph(*env, kGraphId, d, opts.data(), static_cast<unsigned>(opts.size()));
        if (g.state != kxn::kGraphStatePrepared) state.SkipWithError("restore failed");
        benchmark::DoNotOptimize(g.run_lists.sets[0].exec.data());
    }
    host::settings().vexa_units = units;
    state.counters["ops"] = double(kSegments - 1) * (kChecksPerSegment + 1);
    env.reset();
    host::crm_reset();
}
BENCHMARK(BM_SegmentedRestore)
    ->Arg(0)
    ->Arg(-1)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void worker_that_returns(void *) {}

// Starting range(0) threads as the segment workers are started (the engine's thread creation, minimum
// stack) and joining them: the fixed cost a concurrent restore pays before its first job.
void BM_WorkerStartAndJoin(benchmark::State &state) {
    const auto n = static_cast<unsigned>(state.range(0));
    std::vector<std::unique_ptr<unsigned char[]>> stacks(n);
    std::vector<OstraThread> ids(n);
    for (auto &s : stacks)
        s.reset(new unsigned char[kOstraMinStackSize]);
    for (auto _ : state) {
        for (unsigned i = 0; i < n; ++i) {
            OstraThreadAttr attr;
            ostra_thread_attr_init(&attr);
            ostra_thread_attr_set_stack(&attr, stacks[i].get(), kOstraMinStackSize);
            if (nn_os_thread_create(&ids[i], &attr, &worker_that_returns, nullptr) != 0) ids[i] = 0;
        }
        for (unsigned i = n; i-- > 0;) {
            int status = 0;
            if (ids[i] != 0) ostra_thread_join(ids[i], &status);
        }
    }
}
BENCHMARK(BM_WorkerStartAndJoin)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
