// The background workers of a run, the yield that gives VTCM and matrix unit away and takes them back,
// abort, and the random operator delays of debugging runs.

#include <algorithm>
#include <exception>

#include "host/cpu.h"
#include "host/ostra.h"
#include "host/timer.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_exec.h"
#include "kxn/log.h"
#include "kxn/op_failure.h"
#include "kxn/status.h"
#include "kxn/teml_power.h"
#include "kxn/vtcm.h"
#include "kxn/wake_word.h"

namespace {

constexpr const char *kFile = "graph";

using GraphData::ListType;

bool teml_in_background(const Graph &g) {
    return g.options.teml_type.text() == "bg";
}

bool failed(int status) {
    return (status & 0xFF) != 0;
}

unsigned user_context() {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(kxn::thread_token()));
}

std::uint32_t tag_base(ListType list) {
    switch (list) {
    case GraphData::kVectorList:
        return kxn::kVectorTagBase;
    case GraphData::kMatrixList:
        return kxn::kMatrixTagBase;
    default:
        return kxn::kEltwiseTagBase;
    }
}

// The worker's number in its log lines; its tag is its list's base plus this.
unsigned worker_number(kxn::OsS oss) {
    return static_cast<unsigned>(oss >> 16) * 2;
}

// A list with no entry left to run in this execution (or after this yield): its workers would only log and
// count themselves out, so they stay asleep.
bool has_entries(const Graph &g, ListType list) {
    const kxn::ExecList &l = g.run_lists.lists[list];
    return l.next < l.count;
}

// The lines the workers of a list left asleep would have written, written by the caller's thread.
void log_idle_workers(ListType list, unsigned count) {
    if (GetLogPriorityLevel() <= 2) return;
    for (unsigned k = 0; k < count; ++k) {
        // As the worker would see it: the pool hands workers the packed word without its marker bit.
        const unsigned n = worker_number(kxn::pack_worker_index(k, count) >> 1);
        NN_LOG(3, "%s:1950:Thread[%d]: %x:  Starting single-graph %s kernel (high priority)\n", kFile, n,
               tag_base(list) + n, list == GraphData::kVectorList ? "vector" : "eltwise");
        NN_LOG(3, "%s:2076:Thread: {%x}:  Done\n", kFile, user_context());
    }
}

// Runs one background list; an exception from an operator ends the list with kStatusException on this thread, where
// nothing else could catch it.
int run_list(Graph *g, KestrelNNEnv &env, ListType list, std::uint32_t tag, bool in_order) {
    kxn::RunLists &rl = g->run_lists;
    kxn::ExecList &l = rl.lists[list];
    const std::uint32_t *stop = env.get_yield_flag();
    return kxn::run_caught([&]() -> int {
        if (in_order) {
            if (l.count == 0 || l.count <= l.next) return 0;
            std::uint64_t waited = 0;
            return kxn::continue_execution_fast(g, rl.trace_buffers[list], l.entries, l.count, &l.next, stop, &waited,
                                                tag);
        }
        return kxn::continue_execution_bkgrnd_thread(g, rl.trace_buffers[list], l.entries, l.count, &l.next, stop, tag);
    });
}

} // namespace

namespace kxn {

int exec_bkgrnd_worker(KestrelNNEnv &env, Graph *graph, GraphData::ListType list, OsS oss) {
    const void *uc = thread_token();
    const bool entered = exec_region_enter(uc);
    const unsigned n = worker_number(oss);
    int status = 0;
    if (graph == nullptr) {
        if (entered) exec_region_leave(uc);
        return 0;
    }
    const std::uint32_t tag = tag_base(list) + n;
    RunLists &rl = graph->run_lists;
    if (list == GraphData::kVectorList || list == GraphData::kEltwiseList) {
        NN_LOG(3, "%s:1950:Thread[%d]: %x:  Starting single-graph %s kernel (high priority)\n", kFile, n, tag,
               list == GraphData::kVectorList ? "vector" : "eltwise");
        status = run_list(graph, env, list, tag, false);
    } else if (list == GraphData::kMatrixList) {
        std::uint32_t ctx = rl.teml_ctx;
        rl.teml_mutex = thread_token();
        status = do_teml_lock(ctx);
        if (status == 0) {
            NN_LOG(3, "%s:2044:Starting matrix list exec.\n", kFile);
            NN_LOG(3, "%s:1950:Thread[%d]: %x:  Starting single-graph %s kernel (high priority)\n", kFile, n, tag,
                   "matrix");
            const int r = run_list(graph, env, list, tag, env.get_num_teml_threads() == 1);
            NN_LOG(3, "%s:2048:Matrix list err: %d\n", kFile, r);
            const int u = do_teml_unlock(ctx);
            rl.teml_mutex = nullptr;
            status = failed(r) ? r : u;
        } else {
            rl.teml_mutex = nullptr;
        }
    } else if (list == GraphData::kMainList) {
        status = kStatusNothingToRun;
    }
    if (failed(status)) {
        NN_LOG_ERROR("%s:2071::ERROR:Thread: %x:  Got error %d\n", kFile, user_context(), status);
        handle_bkgrnd_error(graph, status);
    }
    NN_LOG(3, "%s:2076:Thread: {%x}:  Done\n", kFile, user_context());
    // The graph may be gone once the count reaches 0: the wake goes to the environment's word.
    if (__atomic_sub_fetch(&graph->active_workers, 1u, __ATOMIC_SEQ_CST) == 0) wake_sleepers(*env.get_worker_wake());
    if (entered) exec_region_leave(uc);
    return status;
}

int exec_vec_worker(void *env, void *graph, std::uintptr_t oss) {
    return exec_bkgrnd_worker(*static_cast<KestrelNNEnv *>(env), static_cast<Graph *>(graph), GraphData::kVectorList,
                              oss);
}
int exec_mtx_worker(void *env, void *graph, std::uintptr_t oss) {
    return exec_bkgrnd_worker(*static_cast<KestrelNNEnv *>(env), static_cast<Graph *>(graph), GraphData::kMatrixList,
                              oss);
}
int exec_elt_worker(void *env, void *graph, std::uintptr_t oss) {
    return exec_bkgrnd_worker(*static_cast<KestrelNNEnv *>(env), static_cast<Graph *>(graph), GraphData::kEltwiseList,
                              oss);
}
int exec_vec_worker_rest(void *env, void *graph, std::uintptr_t oss) {
    static_cast<KestrelNNEnv *>(env)->run_on_remaining_vexa_workers(&exec_vec_worker, graph);
    return exec_vec_worker(env, graph, oss);
}

void handle_bkgrnd_error(Graph *graph, int status) {
    if (graph == nullptr) return;
    graph->run_lists.bkgrnd_error = static_cast<std::uint8_t>(status);
    __atomic_store_n(&graph->exec_flags, kExecFlagErrorStop, __ATOMIC_SEQ_CST);
    wake_sleepers(graph->checkpoint_wake);
}

void start_bkgrnd_workers(Graph &g, KestrelNNEnv &env) {
    nn_mutex *m = env.get_worker_mutex();
    nn_mutex_lock(m);
    g.sync_bkgrnd_workers(env);
    env.set_active_graph(&g);
    NN_LOG(3, "%s:2163:%lu: Starting vec workers.\n", kFile, g.get_graph_id());
    const unsigned n_vec = env.get_num_vexa_threads();
    if (has_entries(g, GraphData::kVectorList)) {
        // Compared as unsigned: a negative option starts them all from here.
        const unsigned first = std::max(1u, std::min(static_cast<unsigned>(g.options.start_main_vec_threads), n_vec));
        if (n_vec > first) {
            // The worker at index `first` queues the rest itself, so that the main list starts sooner.
            env.set_first_remaining_vexa_worker(first + 1);
            env.run_on_vexa_workers(&exec_vec_worker_rest, &g, first, 1);
        }
        env.run_on_vexa_workers(&exec_vec_worker, &g, 0, first);
        __atomic_fetch_add(&g.active_workers, n_vec, __ATOMIC_ACQ_REL);
    } else {
        log_idle_workers(GraphData::kVectorList, n_vec);
    }
    // The matrix worker also locks and unlocks the matrix unit, which a caller sees: it runs whenever the
    // list is driven from the background.
    const unsigned n_mtx = teml_in_background(g) ? env.run_on_all_teml_workers(&exec_mtx_worker, &g) : 0;
    // No matrix worker started: nothing to count in, and the locked add would only cost its fence.
    if (n_mtx != 0) __atomic_fetch_add(&g.active_workers, n_mtx, __ATOMIC_ACQ_REL);
    unsigned n_elt = 0;
    if (has_entries(g, GraphData::kEltwiseList)) {
        n_elt = env.run_on_all_sarn_workers(&exec_elt_worker, &g);
        __atomic_fetch_add(&g.active_workers, n_elt, __ATOMIC_ACQ_REL);
    } else if (kxn::hw_thread_maxima().sarn != 0) {
        n_elt = env.get_num_sarn_threads();
        log_idle_workers(GraphData::kEltwiseList, n_elt);
    }
    NN_LOG(3, "%s:2200:%lu: Started %d vec workers, %d matrix workers, %d eltwise workers\n", kFile, g.get_graph_id(),
           n_vec, n_mtx, n_elt);
    g.wait_on_pmu_sampler();
    nn_mutex_unlock(m);
}

bool update_bkgrnd_worker_counts(Graph &g, KestrelNNEnv &env) {
    if (g.options.vexa_threads > 0 && !env.set_num_vexa_threads(static_cast<unsigned>(g.options.vexa_threads)))
        return false;
    if (g.options.sarn_threads > 0 && !env.set_num_sarn_threads(static_cast<unsigned>(g.options.sarn_threads)))
        return false;
    if (g.options.teml_bg_threads >= 0 && !env.set_num_teml_threads(static_cast<unsigned>(g.options.teml_bg_threads)))
        return false;
    return true;
}

namespace {

void take_moment(YieldStatsRecord &r, YieldStatsRecord::Moment m) {
    const std::uint64_t c = host::cycles();
    r.timer[m] = host::timer_ticks_at(c);
    r.cycles[m] = c;
}

} // namespace

int do_yield(Graph &g, KestrelNNEnv &env) {
    RunLists &rl = g.run_lists;
    YieldStatsRecord y{};
    take_moment(y, YieldStatsRecord::b);
    NN_LOG(3, "%s:2246:%lu: Yield initiated.\n", kFile, g.get_graph_id());
    g.sync_bkgrnd_workers(env);
    __atomic_fetch_and(&g.exec_flags, ~kExecFlagYield, __ATOMIC_ACQ_REL);
    (void)g.dma.wait_all();
    if (!g.vtcm_wrapper.release_requested()) {
        NN_LOG(3, "%s:2258:%lu: Looks like we don't need to yield.\n", kFile, g.get_graph_id());
        start_bkgrnd_workers(g, env);
        return 0;
    }
    take_moment(y, YieldStatsRecord::sync);
    NN_LOG(1, "%s:2265:WARNING:Releasing VTCM\n", kFile);
    (void)g.vtcm_wrapper.syncToDDR(g.dma);
    const bool teml_bg = teml_in_background(g);
    if (!teml_bg && !os_teml_unlock(rl.teml_ctx)) {
        NN_LOG_ERROR("%s:2271::ERROR:failed to teml release in yield\n", kFile);
        return kStatusTemlUnlockFailed;
    }
    take_moment(y, YieldStatsRecord::vs);
    NN_LOG(1, "%s:2277:WARNING:Releasing and Re-Acquiring VTCM\n", kFile);
    VtcmCacheInstance *inst = g.cache_instance;
    if (inst != nullptr) (void)inst->release_and_reacquire();
    if (inst == nullptr || inst->error != 0) {
        NN_LOG_ERROR("%s:2280::ERROR:VTCM cached release & re-acquire failed\n", kFile);
        return kStatusVtcmReacquireFailed;
    }
    if (!teml_bg && !os_teml_lock(&rl.teml_ctx)) {
        NN_LOG_ERROR("%s:2286::ERROR:failed to teml acquire after yield, cannot execute\n", kFile);
        return kStatusTemlLockFailed;
    }
    take_moment(y, YieldStatsRecord::va);
    (void)g.vtcm_wrapper.syncFromDDR(g.dma);
    take_moment(y, YieldStatsRecord::vr);
    y.diffs[0] = y.cycles[YieldStatsRecord::vs] - y.cycles[YieldStatsRecord::b];
    y.diffs[1] = y.cycles[YieldStatsRecord::va] - y.cycles[YieldStatsRecord::vs];
    y.diffs[2] = y.cycles[YieldStatsRecord::vr] - y.cycles[YieldStatsRecord::va];
    rl.yield_stats.take_slot() = y;
    std::uint32_t yields = 0;
    if (rl.run_trace.last >= 0) yields = ++rl.run_trace.records[static_cast<std::size_t>(rl.run_trace.last)].num_yields;
    start_bkgrnd_workers(g, env);
    NN_LOG(3, "%s:2305:%lu: yield stats: %zu, %lu\n", kFile, g.get_graph_id(), rl.yield_stats.used(),
           static_cast<unsigned long>(yields));
    return 0;
}

void make_op_delay_gen(Graph &g) {
    if (g.options.op_delay_seed != 0 && !g.run_lists.op_delay_gen)
        g.run_lists.op_delay_gen = std::make_unique<OpDelayGen>(static_cast<std::uint32_t>(g.options.op_delay_seed));
}

void reseed_op_delay(Graph &g) {
    make_op_delay_gen(g);
    OpDelayGen *gen = g.run_lists.op_delay_gen.get();
    if (gen == nullptr) return;
    nn_mutex_lock(&gen->mutex);
    NN_LOG(3, "%s:104:New op delay seed: %u\n", "op_delay", gen->seed);
    gen->gen_b.seed(gen->seed);
    gen->seed = static_cast<std::uint32_t>(gen->gen_a());
    nn_mutex_unlock(&gen->mutex);
}

void do_random_op_delay(Graph &g) {
    OpDelayGen *gen = g.run_lists.op_delay_gen.get();
    if (gen == nullptr) return;
    nn_mutex_lock(&gen->mutex);
    std::uint32_t d;
    do {
        d = static_cast<std::uint32_t>(gen->gen_b()) & 0x7Fu;
    } while (d > 100);
    nn_mutex_unlock(&gen->mutex);
    NN_LOG(11, "%s:119:op delay: %d\n", "op_delay", static_cast<int>(d));
    for (std::uint32_t k = 0; k < d; ++k)
        host::cpu_relax();
}

void request_bkgrnd_yield(Graph &g, KestrelNNEnv &env) {
    __atomic_store_n(env.get_yield_flag(), 1u, __ATOMIC_SEQ_CST);
    wake_sleepers(g.checkpoint_wake);
    NN_LOG(3, "%s:3503:%lu: Background yield requested.\n", kFile, g.get_graph_id());
}

} // namespace kxn
