// One execution of a restored graph: VTCM and matrix unit around the run, the environment setup, the graph
// stack of subgraphs, yields, and the checks at the end.

#include "kxn/graph_exec.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "host/cpu.h"
#include "host/ostra.h"
#include "host/timer.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_directory.h"
#include "kxn/graph_env_setup.h"
#include "kxn/graph_perf.h"
#include "kxn/log.h"
#include "kxn/op_failure.h"
#include "kxn/os_services.h"
#include "kxn/runtime_allocator.h"
#include "kxn/status.h"
#include "kxn/teml_power.h"
#include "kxn/vtcm.h"
#include "kxn/wake_word.h"

namespace {

constexpr const char *kFile = "graph";

using GraphData::kMainList;
using GraphData::kVectorList;
using kxn::RunTraceRecord;

// One reading of the cycle counter gives both words of a moment: the timer runs on the same counter. The
// moments of a record lie far apart on this thread, so the read need not wait for the instructions before it.
struct Moment {
    std::uint64_t cycles = host::cycles();
    std::uint64_t ticks = host::timer_ticks_at(cycles);
};

// A moment of the run record by its cycle count alone: its timer word follows from the count when the
// execution returns (finish_moments), through one line for all of them, so that each moment costs a
// counter read and not a conversion as well.
void store_moment(kxn::RunLists &rl, RunTraceRecord::Moment m, std::uint64_t cycles) {
    if (rl.run_trace.last < 0) return;
    rl.run_trace.records[static_cast<std::size_t>(rl.run_trace.last)].cycles[m] = cycles;
    rl.run_moments_pending |= 1u << m;
}
void store_moment(kxn::RunLists &rl, RunTraceRecord::Moment m) {
    if (rl.run_trace.last >= 0) store_moment(rl, m, host::cycles());
}

// The time checks of the setup and of the end of a run, also converted as the execution returns.
constexpr std::uint32_t kSetupCheckPending = 1u << RunTraceRecord::kMoments;
constexpr std::uint32_t kEndCheckPending = 2u << RunTraceRecord::kMoments;

void record_time_check(kxn::Event &ev, std::uint64_t c, std::uint64_t us) {
    ev = kxn::Event{
        static_cast<std::uint32_t>(c >> 32), static_cast<std::uint32_t>(us), static_cast<std::uint32_t>(c), 0, 0, 0};
}
void record_time_check(kxn::Event &ev, const Moment &at) {
    record_time_check(ev, at.cycles, at.ticks * 10 / 192);
}
// A time check of the top graph's run: its microsecond word follows when the execution returns.
void defer_time_check(kxn::RunLists &rl, kxn::Event &ev, std::uint32_t pending, std::uint64_t c) {
    record_time_check(ev, c, 0);
    rl.run_moments_pending |= pending;
}

void finish_moments(kxn::RunLists &rl) {
    std::uint32_t pending = rl.run_moments_pending;
    rl.run_moments_pending = 0;
    if (rl.run_trace.last < 0) pending &= kSetupCheckPending | kEndCheckPending;
    if (pending == 0) return;
    RunTraceRecord *r =
        rl.run_trace.last >= 0 ? &rl.run_trace.records[static_cast<std::size_t>(rl.run_trace.last)] : nullptr;
    kxn::Event *const checks[2] = {&rl.setup_event, &rl.end_event};
    const auto check_count = [](const kxn::Event &ev) { return std::uint64_t{ev.start_cycles} << 32 | ev.end_cycles; };
    std::uint64_t counts[RunTraceRecord::kMoments + 2], ticks[RunTraceRecord::kMoments + 2];
    unsigned n = 0;
    for (unsigned m = 0; m < RunTraceRecord::kMoments; ++m)
        if (pending & (1u << m)) counts[n++] = r->cycles[m];
    for (unsigned k = 0; k < 2; ++k)
        if (pending & (kSetupCheckPending << k)) counts[n++] = check_count(*checks[k]);
    host::timer_ticks_at(counts, ticks, n);
    n = 0;
    for (unsigned m = 0; m < RunTraceRecord::kMoments; ++m)
        if (pending & (1u << m)) r->timer[m] = ticks[n++];
    for (unsigned k = 0; k < 2; ++k)
        if (pending & (kSetupCheckPending << k)) checks[k]->tag = static_cast<std::uint32_t>(ticks[n++] * 10 / 192);
}

bool teml_in_background(const Graph &g) {
    return g.options.teml_type.text() == "bg";
}

bool failed(int status) {
    return (status & 0xFF) != 0;
}

bool toggle_teml_power(Graph &g, bool on) {
    if (g.run_lists.teml_implicit_power == 0) return true;
    if (on) {
        NN_LOG(11, "%s:1472:Turn on teml unit\n", kFile);
        return nn_os_teml_power_on(&g) == 0;
    }
    NN_LOG(11, "%s:1477:Turn off teml unit\n", kFile);
    return nn_os_teml_power_off(&g) == 0;
}

bool update_thread_priority(Graph &g) {
    NN_LOG(3, "%s:3481:%d: Setting execution priority %d\n", kFile, static_cast<int>(g.get_graph_id()),
           g.options.execution_priority);
    if (nn_os_set_current_thread_priority(g.options.execution_priority) != 0) {
        NN_LOG_ERROR("%s:3483::ERROR:Failed to set execution thread priority, aborting execute\n", kFile);
        return false;
    }
    return true;
}

bool checkpoints_clear(const kxn::RunLists &rl) {
    for (std::size_t i = 0; i < rl.live_checkpoints.size(); ++i) {
        const std::uint32_t v = __atomic_load_n(&rl.live_checkpoints[i], __ATOMIC_ACQUIRE);
        if (v != 0) {
            NN_LOG_ERROR("%s:36::ERROR:Checkpoint %d is nonzero (%lu) after inference!\n", "checkpoint",
                         static_cast<int>(i), static_cast<unsigned long>(v));
            return false;
        }
    }
    NN_LOG(3, "%s:40:Confirmed: All checkpoints are zero.\n", "checkpoint");
    return true;
}

bool no_ops(const kxn::RunLists &rl) {
    return rl.sets[kMainList].ops.empty() && rl.sets[kVectorList].ops.empty();
}

// Microseconds between two cycle counts on the platform timer, each reading rounded down as TimePoint
// rounds it: the main list's time without the fenced clock reads.
std::uint64_t usec_between(std::uint64_t c0, std::uint64_t c1) {
    const std::uint64_t counts[2] = {c0, c1};
    std::uint64_t ticks[2];
    host::timer_ticks_at(counts, ticks, 2);
    const std::uint64_t a = ticks[0] * 10 / 192, b = ticks[1] * 10 / 192;
    return b > a ? b - a : 0;
}

// t0: the cycle count the main list's time starts from; *end: the executor's last reading.
int do_continue(Graph &g, std::uint64_t t0, std::uint64_t *end) {
    kxn::RunLists &rl = g.run_lists;
    NN_LOG(3, "%s:2315:Thread[%d]: %x:  Starting %s kernel\n", kFile, 0, 256u, "main");
    kxn::ExecList &main = rl.lists[kMainList];
    // The executor's last reading ends the list's time, and t0 is its first entry's start unless the lines
    // logged since then took their time: what lies between is a few tests otherwise.
    const std::uint64_t first = GetLogPriorityLevel() > 2 ? host::cycles() : t0;
    std::uint64_t t1 = first;
    const int r =
        kxn::continue_execution_fast_from(&g, rl.trace_buffers[kMainList], main.entries, main.count, &main.next,
                                          &g.exec_flags, &rl.wait_cycles, kxn::kMainThreadTag, first, &t1);
    const int outcome = kxn::main_list_outcome(r, __atomic_load_n(&g.exec_flags, __ATOMIC_ACQUIRE));
    if (outcome == r) rl.main_time_us = usec_between(t0, t1);
    *end = t1;
    return outcome;
}

// *end: the cycle count at which the main list's last run ended.
int do_execute_inner(Graph &g, KestrelNNEnv &env, std::uint64_t t0, std::uint64_t *end) {
    kxn::RunLists &rl = g.run_lists;
    NN_LOG(3, "%s:2333:%lu: Starting do_execute_inner\n", kFile, g.get_graph_id());
    rl.yield_time_us = 0;
    int status = do_continue(g, t0, end);
    while (status == kxn::kStatusYield) {
        NN_LOG(3, "%s:2338:%lu: Yielding!\n", kFile, g.get_graph_id());
        const TimePoint t0;
        const int y = kxn::do_yield(g, env);
        rl.yield_time_us += TimePoint().usec_after(t0);
        if (failed(y)) {
            NN_LOG_ERROR("%s:2343::ERROR:Graph did not yield and re-aquire resource successfully. Graph execution "
                         "failure.\n",
                         kFile);
            return y;
        }
        status = do_continue(g, host::cycles(), end);
    }
    (void)g.dma.wait_all();
    if (failed(status)) __atomic_store_n(&g.exec_flags, kxn::kExecFlagErrorStop, __ATOMIC_RELEASE);
    NN_LOG(3, "%s:2354:%lu: Exiting do_execute_inner\n", kFile, g.get_graph_id());
    return status;
}

int do_graph_env_setup(Graph &g, KestrelNNEnv &env, const Graph *parent);

// A subgraph runs on its parent's VTCM instance for as long as this lives.
class CacheInstanceLoan {
public:
    CacheInstanceLoan(Graph &sub, VtcmCacheInstance *instance) : sub_(sub) { sub_.cache_instance = instance; }
    ~CacheInstanceLoan() { sub_.cache_instance = nullptr; }
    CacheInstanceLoan(const CacheInstanceLoan &) = delete;
    CacheInstanceLoan &operator=(const CacheInstanceLoan &) = delete;

private:
    Graph &sub_;
};

// The active counter when it counts cycles is the cycle counter itself: one reading at the stack's start
// serves it, the run record's moment before the stack and the main list's start.
std::uint64_t active_counter_at(const Graph &g, std::uint64_t now) {
    return g.perf.active_event == kxn::kEventCycles ? now : g.read_active_counter();
}

int do_execute_graph_stack(Graph &g, KestrelNNEnv &env, bool top, std::uint64_t now) {
    kxn::RunLists &rl = g.run_lists;
    const std::uint64_t stack_start = active_counter_at(g, now);
    std::uint64_t list_end = now;
    int status = do_execute_inner(g, env, now, &list_end);
    if (failed(status)) {
        NN_LOG_ERROR("%s:2458::ERROR:do_execute_inner() failed: %u\n", kFile, static_cast<unsigned>(status));
        return status;
    }
    // Without subgraphs to run, nothing but the transfers' wait (done as they are queued here) and the log
    // lines lies between the main list's end and the stack's: the executor's last reading serves both.
    const bool ends_with_list =
        rl.subgraph_stack.empty() && g.perf.active_event == kxn::kEventCycles && GetLogPriorityLevel() <= 2;
    if (!(top && rl.subgraph_stack.empty())) g.sync_bkgrnd_workers(env);
    unsigned markers = 0;
    while (!rl.subgraph_stack.empty()) {
        rl.subgraph_fresh = 0;
        const kxn::SubGraphInfo info = rl.subgraph_stack.back();
        if (info.pass == 1) {
            std::string value;
            if (g.get_option_item("enable_lumocore_optrace", value) != 0) {
                NN_LOG_ERROR("%s:2479::ERROR:get_option_item 'enable_lumocore_optrace' failed\n", kFile);
                return kxn::kStatusFailed;
            }
            kxn::OpTraceBuffer &buf = rl.trace_buffers[kMainList];
            const std::size_t at = std::size_t{rl.lists[kMainList].count} + markers;
            if (value == "1" && buf.first != nullptr) {
                if (at < buf.size()) {
                    const std::uint64_t c = host::cycles();
                    buf.first[at] = kxn::Event{static_cast<std::uint32_t>(c),
                                               0,
                                               static_cast<std::uint32_t>(c + 1),
                                               2,
                                               static_cast<std::uint32_t>(g.get_graph_id() + info.id_offset),
                                               0};
                }
                ++markers;
            }
        }
        // Offsets wrap like the 32-bit ids they are added to: a negative offset names a lower id.
        const std::shared_ptr<Graph> sub =
            kxn::graph_directory().find_graph(static_cast<std::uint32_t>(g.get_graph_id() + info.id_offset));
        if (sub == nullptr) {
            NN_LOG_ERROR("%s:2491::ERROR:Invalid subgraph pointer in execution stack. Aborting\n", kFile);
            return kxn::kStatusFailed;
        }
        // The instance lives on the caller's stack: the subgraph lets go of it however its run ends.
        const CacheInstanceLoan loan(*sub, g.cache_instance);
        const int setup = do_graph_env_setup(*sub, env, &g);
        if (failed(setup)) return setup;
        rl.subgraph_stack.pop_back();
        // A stop left in the subgraph's word by an earlier failed run would end this one after its first
        // entry, reported as success.
        __atomic_store_n(&sub->exec_flags, 0u, __ATOMIC_RELEASE);
        kxn::start_bkgrnd_workers(*sub, env);
        status = do_execute_graph_stack(*sub, env, false, host::cycles());
        if (failed(status)) {
            NN_LOG_ERROR("%s:2500::ERROR:Failure executing conditional subgraph %lu. Aborting\n", kFile,
                         sub->get_graph_id());
            return status;
        }
    }
    rl.stack_count = (ends_with_list && top ? list_end : g.read_active_counter()) - stack_start;
    return 0;
}

int do_execute_outer(Graph &g, KestrelNNEnv &env) {
    g.update_start_perfinfo();
    kxn::start_bkgrnd_workers(g, env);
    const std::uint64_t now = host::cycles();
    store_moment(g.run_lists, RunTraceRecord::eb, now);
    const int status = do_execute_graph_stack(g, env, true, now);
    // A worker may still be in an entry that nothing the main list waited on depends on: it is stopped and
    // gone before the run returns, also where the VTCM is kept and no release stops it.
    g.sync_bkgrnd_workers(env);
    store_moment(g.run_lists, RunTraceRecord::ee);
    g.update_stop_perfinfo();
    return status;
}

int do_graph_env_setup(Graph &g, KestrelNNEnv &env, const Graph *parent) {
    kxn::RunLists &rl = g.run_lists;
    g.run_env = &env;
    g.dma.reset();
    // Lists compiled while the restore was still reading may predate the last tag the operators raised.
    if (g.chkpt_tag_table.size() < g.chkpt_tag_table_required) g.chkpt_tag_table.resize(g.chkpt_tag_table_required);
    // Reload the live checkpoint words from their initial values while the rest is set up.
    // The exec entries point into the live words: they are never reallocated here.
    const std::size_t n = std::min(rl.initial_checkpoints.size(), rl.live_checkpoints.size());
    rl.checkpoint_reload_id = kxn::DMA_Manager::kNoId;
    if (n != 0)
        rl.checkpoint_reload_id = g.dma.do_memcpy(rl.live_checkpoints.data(), rl.initial_checkpoints.data(),
                                                  static_cast<std::uint32_t>(n * 4), 0);
    if (g.state != kxn::kGraphStatePrepared) {
        NN_LOG_ERROR("%s:2372::ERROR:execute() when not in PREPARED state. state = %d\n", kFile,
                     static_cast<int>(g.state));
        return kxn::kStatusNotPrepared;
    }
    // The host environment does not offer to run graphs without operators.
    if (no_ops(rl)) {
        NN_LOG(1, "%s:2382:WARNING:No ops to execute?\n", kFile);
        return kxn::kStatusNothingToRun;
    }
    // The setup's time check and the power-on moment follow each other with nothing between: one reading
    // serves both.
    VtcmCacheInstance *inst = g.cache_instance;
    if (parent == nullptr) {
        const std::uint64_t setup_start = host::cycles();
        defer_time_check(rl, rl.setup_event, kSetupCheckPending, setup_start);
        store_moment(rl, RunTraceRecord::rpob, setup_start);
        if (!toggle_teml_power(g, true)) return kxn::kStatusTemlPowerFailed;
        rl.teml_ctx = inst != nullptr && inst->window != nullptr ? inst->window->context_id : 0;
        if (!teml_in_background(g)) {
            const int lock = kxn::do_teml_lock(rl.teml_ctx);
            if (lock != 0) {
                (void)toggle_teml_power(g, false);
                return lock;
            }
        }
        store_moment(rl, RunTraceRecord::rpoe);
    } else {
        record_time_check(rl.setup_event, Moment{});
        rl.teml_ctx = inst != nullptr && inst->window != nullptr ? inst->window->context_id : 0;
    }
    g.vtcm_base = inst != nullptr && inst->window != nullptr ? inst->window->address : 0;
    // What the run may address from vtcm_base: operators that copy out of the VTCM check against it.
    g.vtcm_held_bytes = g.vtcm_base != 0 ? inst->window->size : 0;
    kxn::copy_memory_layout(g);
    const int dlbc = kxn::dlbc_env_setup(g);
    if (failed(dlbc)) {
        // The run does not start: the matrix unit locked and powered for it above goes back.
        if (parent == nullptr) {
            if (!teml_in_background(g)) (void)kxn::do_teml_unlock(rl.teml_ctx);
            (void)toggle_teml_power(g, false);
        }
        return dlbc;
    }
    rl.bkgrnd_error = 0;
    for (kxn::ExecList &l : rl.lists)
        l.next = 0;
    if (rl.checkpoint_reload_id != kxn::DMA_Manager::kNoId) (void)g.dma.wait_for(rl.checkpoint_reload_id);
    if (rl.l2_preload.rows != 0)
        NN_LOG(11, "%s:53:L2 preload:  %u x %u x %u @ %p\n", "chunk_preload", rl.l2_preload.rows, 512u, 512u,
               reinterpret_cast<void *>(rl.l2_preload.address));
    if (g.options.op_delay_seed != 0) kxn::reseed_op_delay(g);
    return 0;
}

int do_execute(Graph &g, KestrelNNEnv &env) {
    kxn::RunLists &rl = g.run_lists;
    if (g.options.init_cache_clean != 0) os_cleang();
    if (!update_thread_priority(g)) return kxn::kStatusPriorityRefused;
    store_moment(rl, RunTraceRecord::vab);
    NN_LOG(11, "%s:1674:mode %d state %d vtcm cache acquire\n", kFile, rl.retention_mode, g.cache_held ? 1 : 0);
    VtcmCacheInstance instance(g.vtcm_wrapper, env, &g, rl.retention_mode != 0);
    if (instance.error != 0) {
        NN_LOG_ERROR("%s:1678::ERROR:failed to vtcm acquire, cannot execute: %d\n", kFile, instance.error);
        return kxn::kStatusVtcmUnavailable;
    }
    g.cache_instance = &instance;
    store_moment(rl, RunTraceRecord::vae);
    const bool teml_bg = teml_in_background(g);
    if (!teml_bg) rl.teml_mutex = kxn::thread_token();
    const int setup = do_graph_env_setup(g, env, nullptr);
    if (setup != 0) {
        NN_LOG_ERROR("%s:1693::ERROR:Failed to setup graph execution environment!\n", kFile);
        g.cache_instance = nullptr;
        rl.teml_mutex = nullptr;
        return setup;
    }
    NN_LOG(3, "%s:1704:c%d g%lu: Start execution\n", kFile, static_cast<int>(env.get_core_id()), g.get_graph_id());
    int status;
    try {
        status = do_execute_outer(g, env);
    } catch (...) {
        // The workers stop, and the matrix unit and its power go back, even when an operator threw; the
        // instance gives the VTCM back as it goes out of scope.
        g.sync_bkgrnd_workers(env);
        g.cache_instance = nullptr;
        if (!teml_bg) (void)kxn::do_teml_unlock(rl.teml_ctx);
        rl.teml_mutex = nullptr;
        (void)toggle_teml_power(g, false);
        throw;
    }
    NN_LOG(3, "%s:1706:c%d g%lu: Finish execution\n", kFile, static_cast<int>(env.get_core_id()), g.get_graph_id());
    g.cache_instance = nullptr;
    if (__atomic_load_n(&g.exec_flags, __ATOMIC_ACQUIRE) & kxn::kExecFlagAbort)
        __atomic_fetch_and(&g.exec_flags, ~kxn::kExecFlagAbort, __ATOMIC_ACQ_REL);
    defer_time_check(rl, rl.end_event, kEndCheckPending, host::cycles());
    if (status != kxn::kStatusVtcmUnavailable && !teml_bg) {
        const int u = kxn::do_teml_unlock(rl.teml_ctx);
        if (!failed(status)) status = u;
    }
    rl.teml_mutex = nullptr;
    const bool powered_off = toggle_teml_power(g, false);
    store_moment(rl, RunTraceRecord::e);
    rl.run_count += 1;
    if (g.options.chkpt_check != 0 && !checkpoints_clear(rl)) return kxn::kStatusFailed;
    if (!powered_off && status == kxn::kStatusOk) status = kxn::kStatusTemlPowerFailed;
    if (status == kxn::kStatusOk) {
        if (rl.retention_mode != 0) {
            NN_LOG(3, "%s:1770:mode %d state %d vtcm cache release delayed\n", kFile, 1, g.cache_held ? 1 : 0);
        } else {
            status = instance.release();
        }
    }
    if (rl.bkgrnd_error != 0) status = rl.bkgrnd_error;
    return status;
}

} // namespace

namespace kxn {

const void *thread_token() {
    static thread_local char token;
    return &token;
}

int do_teml_lock(std::uint32_t &ctx) {
    if (!os_teml_lock(&ctx)) {
        NN_LOG_ERROR("%s:1560::ERROR:failed to teml acquire, cannot execute\n", kFile);
        return kStatusTemlLockFailed;
    }
    NN_LOG(3, "%s:1563:Thread: %x: Successfully got Teml lock (context 0x%x).\n", kFile,
           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(thread_token())), ctx);
    return 0;
}

int do_teml_unlock(std::uint32_t ctx) {
    NN_LOG(3, "%s:1569:Thread: %x: Unlocking Teml (context 0x%x).\n", kFile,
           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(thread_token())), ctx);
    if (!os_teml_unlock(ctx)) {
        NN_LOG_ERROR("%s:1571::ERROR:failed to teml release\n", kFile);
        return kStatusTemlUnlockFailed;
    }
    return 0;
}

int status_of_state(std::uint32_t state) {
    static constexpr int kStatus[kGraphStateLast + 1] = {
        kStatusStateFailed,     kStatusOk,          kStatusOk,           kStatusOk,
        kStatusStateFailed,     kStatusStateFailed, kStatusVtcmTooSmall, kStatusReservedState7,
        kStatusVtcmUnavailable, kStatusMalformed,   kStatusAborted};
    return state <= kGraphStateLast ? kStatus[state] : kStatusStateFailed;
}

} // namespace kxn

int Graph::execute(KestrelNNEnv &env) {
    // The hooks close on every way out, also when an exception other than a standard one passes.
    struct Hooks {
        Graph &g;
        const void *user_context = kxn::thread_token();
        bool entered = kxn::exec_region_enter(user_context);
        explicit Hooks(Graph &graph) : g(graph) {
            kxn::exec_begin_hook();
            g.start_pmu_sampler();
        }
        ~Hooks() {
            g.stop_pmu_sampler();
            kxn::exec_end_hook();
            if (entered) kxn::exec_region_leave(user_context);
        }
        Hooks(const Hooks &) = delete;
        Hooks &operator=(const Hooks &) = delete;
    } hooks(*this);
    kxn::RunLists &rl = run_lists;
    // The record's timer words are complete on every way out.
    struct Moments {
        kxn::RunLists &rl;
        ~Moments() { finish_moments(rl); }
    } moments{rl};
    rl.exec_tid = kxn::kMainThreadTag;
    rl.run_moments_pending = 0;
    RunTraceRecord &rec = rl.run_trace.take_slot();
    rec.num_yields = 0;
    rec.num_run = 0;
    rec.num_reschds = 0;
    store_moment(rl, RunTraceRecord::b);
    __atomic_store_n(&exec_flags, 0u, __ATOMIC_RELEASE);
    // An operator that throws on the main list fails the run and leaves the graph failed.
    return kxn::run_caught([&] { return do_execute(*this, env); }, [&] { state = kxn::kGraphStateFailed; });
}

void Graph::trigger_abort() {
    __atomic_fetch_or(&exec_flags, kxn::kExecFlagAbort, __ATOMIC_SEQ_CST);
    kxn::wake_sleepers(checkpoint_wake);
    NN_LOG(3, "%s:3532:%lu: Abort triggered.\n", kFile, get_graph_id());
}

void Graph::request_yield() {
    __atomic_fetch_or(&exec_flags, kxn::kExecFlagYield, __ATOMIC_SEQ_CST);
    kxn::wake_sleepers(checkpoint_wake);
}

int Graph::trigger_cached_acquire_cancel() {
    return vtcm_wrapper.cancel_acquire(0);
}

int Graph::explicit_cached_release(KestrelNNEnv &env) {
    if (run_lists.retention_mode == 0) {
        NN_LOG_ERROR("%s:1788::ERROR:Not in resource retention mode.\n", kFile);
        return kxn::kStatusVtcmUnavailable;
    }
    if (!cache_held) return 0;
    VtcmCacheInstance instance(vtcm_wrapper, env, this, true);
    return instance.release();
}

int Graph::check_yield_cached_release(KestrelNNEnv &env) {
    if (!cache_held || !(__atomic_load_n(&exec_flags, __ATOMIC_ACQUIRE) & kxn::kExecFlagYield)) return 0;
    __atomic_fetch_and(&exec_flags, ~kxn::kExecFlagYield, __ATOMIC_ACQ_REL);
    const int r = explicit_cached_release(env);
    return failed(r) ? r : kxn::kStatusYield;
}

bool Graph::set_teml_implicit_pwr_ctrl(bool on) {
    const bool previous = run_lists.teml_implicit_power != 0;
    run_lists.teml_implicit_power = on ? 1 : 0;
    NN_LOG(3, "%s:3524:Teml implicit power control: %d\n", kFile, on ? 1 : 0);
    return previous;
}

int kxn::main_list_outcome(int status, std::uint32_t flags) {
    // The entry's failure goes first: a yield or abort asked for while it ran must not turn the run into a
    // resumed one that ends in success.
    if (failed(status)) return status;
    // A yield asked for after the end entry ran finds nothing left to resume: resuming would start the
    // executor past the list's end. The Yield bit stays for the cached release after the run.
    if ((flags & kExecFlagYield) && !(flags & kExecFlagDone)) return kStatusYield;
    if (flags & kExecFlagAbort) return kStatusAborted;
    return status;
}
