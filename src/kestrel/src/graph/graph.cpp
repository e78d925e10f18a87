// The graph object: construction and teardown, option glue, the VTCM request, and the small queries of
// the graph interface. The restore from a serialized graph is graph_restore.cpp.

#include "kxn/graph.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "kxn/environment.h"
#include "kxn/graph_exec.h"
#include "kxn/graph_flarcd.h"
#include "kxn/log.h"
#include "kxn/op_package.h"
#include "kxn/op_registry.h"
#include "kxn/os_services.h"
#include "kxn/os_sync.h"
#include "kxn/runtime_allocator.h"
#include "kxn/simple_op.h"
#include "kxn/status.h"
#include "kxn/teml_power.h"
#include "kxn/tensor.h"

namespace {

// Builds and tears down a graph, applies its options, sets up its VTCM window and answers queries
// about its tensors. The constructors share one base routine; with an environment it stores the
// options, checks them against that environment and then copies the switches into plain graph
// fields. The VTCM setup reads the same options, so they have to be in place before it runs. Runs
// and background workers meet the graph through atomics: a flag word that asks for a yield and a
// count of active workers, which teardown waits on. The output list holds the ordinary outputs
// first and the persistent state tensors at its tail, and the output queries rely on that layout.
constexpr const char *kFile = "graph";
constexpr std::int64_t kMiB = 1 << 20;
// Capacities of the run-trace and yield-statistics rings (records of 144 and 104 bytes).
constexpr std::int32_t kMaxRunTraceRecords = 65536;
constexpr std::int32_t kMaxYieldStatsRecords = 65536;

// The first of the three sizes that is given: a value of -1 counts as not given.
std::int64_t option_bytes(std::int32_t bytes, std::int32_t kib, std::int32_t mib) {
    if (bytes != -1) return bytes;
    if (kib != -1) return std::int64_t(kib) * 1024;
    return std::int64_t(mib) * kMiB;
}

} // namespace

// Logs the call and returns a fixed status; no graph state is touched.
int KestrelNNGraph::removed_method() {
    NN_LOG_ERROR("%s:27::ERROR:method removed\n", "kestrel_nn_graph");
    return kxn::kStatusRemovedMethod;
}

// --- construction and teardown ---

Graph::Graph() {
    construct_base(nullptr, 0, kNoAllocator, nullptr, 0);
}

// The shared context is stored by the member initializer because the base routine tests it to set
// the shared arena pointers. The graph is marked as not owning its crate before that routine runs.
Graph::Graph(kxn::GraphSharedContext *shared_ctx) : shared(shared_ctx) {
    owns_crate = false;
    construct_base(nullptr, 0, kNoAllocator, nullptr, 0);
}

Graph::Graph(KestrelNNEnv &env, unsigned long id, alloc_sel sel, const optionpair *opts, unsigned n_opts) {
    construct_base(&env, id, sel, opts, n_opts);
}

// Common part of the constructors, in an order that matters: the arena pointers and id come first,
// then the allocator, then whatever needs an environment. The allocator is made even without an
// environment if the selector asks for one, since the early return comes after it.
void Graph::construct_base(KestrelNNEnv *env, unsigned long id, alloc_sel sel, const optionpair *opts,
                           unsigned n_opts) {
    // The view's pointers to the arenas and tracked allocations this graph owns or shares.
    own_crate_ptr = &own_crate;
    io_crate_ptr = &io_crate;
    if (shared != nullptr) {
        shared_crate = &shared->crate;
        shared_tracked_allocations = &shared->tracked_allocations;
    }
    graph_id = static_cast<std::uint32_t>(id);
    if (sel == kAllocatorRestore || sel == kAllocatorOptions)
        allocator = fa::RuntimeAllocator::make_allocator(*this, sel == kAllocatorOptions);
    // A bare graph (no environment) is the lower layers' test object: its option copies stay cleared.
    if (env == nullptr) return;

    vtcm_wrapper.set_core_id(env->get_core_id());
    // The options have to be stored before the next call, which reads perf_hysteresis from them.
    // The result is not returned from here: a refused thread count shows up later through the
    // graph state.
    set_init_options(*env, opts, n_opts);
    nn_os_init_perf_hysteresis(options.perf_hysteresis != 0, this);
    ceng_handle = ceng_open();
    // A negative handle means there is none. A handle whose version check fails is closed at once
    // and set back to -1, so later code has one test for both cases.
    if (ceng_handle >= 0 && !ceng_check_version(ceng_handle)) {
        ceng_close(ceng_handle);
        ceng_handle = -1;
    }
}

// Waits for the worker count to reach zero before touching anything, then shuts down the services
// tied to this graph, then clears the arenas and lists. The allocator goes after the arenas,
// because their clear calls take the graph and may still need it.
Graph::~Graph() {
    // Background workers of the last run may still be on their way out (retained VTCM ends a run before
    // they have left); their last touch of the graph is the count they drop.
    while (std::atomic_ref<std::uint32_t>(active_workers).load(std::memory_order_acquire) != 0)
        nn_os_cpu_powernap();
    os_deinit(this);
    nn_os_deinit_perf_hysteresis(this);
    dma.reset();
    kxn::dlbc_finalize(*this);
    kxn::flarcd_teardown_hardware(*this);
    // Record destructors run with the graph while its allocator, DMA ring and options still exist.
    io_crate.clear(this);
    own_crate.clear(this);
    graph_inputs.clear();
    graph_outputs.clear();
    shared_objects.clear();
    op_extra_info.clear();
    simple_ops.reset();
    dma.reset();
    allocator.reset();
    // Last: every object that runs a package's code is gone now.
    op_package_uses.release();
}

GraphPrepare::~GraphPrepare() = default;

// --- simple ops and subgraphs ---

namespace {
// Deleter stored with the simple_ops pointer. It takes the raw head back into a unique_ptr so that
// release_chain can take over the whole chain, not just its first operator.
void delete_simple_op_chain(kxn::SimpleOpBase *head) {
    std::unique_ptr<kxn::SimpleOpBase> h(head);
    kxn::SimpleOpBase::release_chain(h);
}
} // namespace

// Pushes the operator at the front of the chain: retaining A and then B leaves B -> A. A null
// operator is ignored. The lock is static, so it also serializes calls made on different graphs.
void Graph::simpleop_retain(std::unique_ptr<kxn::SimpleOpBase> &&op) {
    if (op == nullptr) return;
    // Segment workers restore operators side by side.
    static std::mutex chain_mutex;
    const std::lock_guard<std::mutex> lock(chain_mutex);
    // The old head is released from simple_ops before it is linked behind the new one. Each
    // operator thus has one owner at a time, and the assignment below finds an empty pointer with
    // nothing to delete.
    op->next.reset(simple_ops.release());
    simple_ops = {op.release(), &delete_simple_op_chain};
}

void Graph::enqueue_subgraph(std::uint32_t id_offset, std::uint32_t pass) {
    run_lists.subgraph_stack.push_back({id_offset, pass});
}

// --- background workers and the release callback ---

int Graph::request_yield_callback(unsigned /*context_id*/, void *graph) {
    if (!graph) return 0;
    Graph *g = static_cast<Graph *>(graph);
    // The flag is set before the wake-up, so a sleeper that wakes finds it already there. The
    // atomic OR keeps the other bits of the word intact.
    std::atomic_ref<std::uint32_t>(g->exec_flags).fetch_or(kxn::kExecFlagYield, std::memory_order_seq_cst);
    kxn::wake_sleepers(g->checkpoint_wake);
    return 0;
}

// Raises the environment's yield flag, wakes workers that sleep on a checkpoint, and blocks until
// the active count is zero.
void Graph::sync_bkgrnd_workers(KestrelNNEnv &env) {
    std::atomic_ref<std::uint32_t> stop(*env.get_yield_flag());
    stop.store(1, std::memory_order_seq_cst);
    // Workers asleep on a checkpoint see the stop now; the caller then sleeps until the last one is out.
    kxn::wake_sleepers(checkpoint_wake);
    std::atomic_ref<std::uint32_t> active(active_workers);
    kxn::wait_until(*env.get_worker_wake(), [&] { return active.load(std::memory_order_seq_cst) == 0; });
    // Cleared only after the count has reached zero. Clearing it sooner could let a worker that
    // had not yet looked at the flag carry on.
    stop.store(0, std::memory_order_release);
}

// --- options ---

int Graph::set_init_options(KestrelNNEnv &env, const optionpair *opts, unsigned n) {
    for (unsigned i = 0; opts != nullptr && i < n; ++i) {
        // A pair without texts names no option.
        if (opts[i].name == nullptr || opts[i].value == nullptr) continue;
        (void)options.set_option(opts[i].name, std::string(opts[i].value));
    }
    const int r = set_option_finalize(env);
    refresh_option_copies();
    return r;
}

// Sets one option on an existing graph. If the option itself is rejected, its code is returned and
// nothing is finalized. Otherwise the copies are refreshed even when finalizing fails, so they
// match the stored options either way.
int Graph::set_option_item(KestrelNNEnv &env, const char *name, const std::string &value) {
    if (name == nullptr) return -1;
    const int r = options.set_option(name, value);
    if (r != 0) return r;
    const int f = set_option_finalize(env);
    refresh_option_copies();
    return f;
}

// Carries the stored options over to the environment and the statistics rings. It runs again after
// each single option change, so it has to cope with values that were applied before. Returns 0, or
// -1 at the first refusal, which leaves the later steps undone.
int Graph::set_option_finalize(KestrelNNEnv &env) {
    // A refused thread count fails the whole graph through its state, while a ring size above its
    // cap returns -1 and leaves the state alone.
    auto refused = [this]() {
        state = kxn::kGraphStateFailed;
        return -1;
    };
    if (options.vexa_threads > 0 && !env.set_num_vexa_threads(static_cast<unsigned>(options.vexa_threads)))
        return refused();
    if (options.sarn_threads > 0 && !env.set_num_sarn_threads(static_cast<unsigned>(options.sarn_threads)))
        return refused();
    // Zero is a real request here, unlike for the two counts above, where zero leaves the
    // environment as it is. Only a negative value means no request.
    if (options.teml_bg_threads >= 0 && !env.set_num_teml_threads(static_cast<unsigned>(options.teml_bg_threads)))
        return refused();
    // Read back, so the option shows the count the environment really uses, also when none was
    // requested.
    options.teml_bg_threads = static_cast<std::int32_t>(env.get_num_teml_threads());
    kxn::make_op_delay_gen(*this);

    // The rings are allocated whole when the option is set: sizes above the caps are refused.
    if (options.run_trace_size > kMaxRunTraceRecords) {
        NN_LOG_ERROR("%s:607::ERROR:run_trace_size %d is above the maximum of %d records\n", kFile,
                     options.run_trace_size, kMaxRunTraceRecords);
        // The option goes back to the capacity the ring has now. Otherwise the refused size would
        // stay stored and make the next finalize fail as well.
        options.run_trace_size = static_cast<decltype(options.run_trace_size)>(run_lists.run_trace.records.size());
        return -1;
    }
    if (options.yield_stats_size > kMaxYieldStatsRecords) {
        NN_LOG_ERROR("%s:613::ERROR:yield_stats_size %d is above the maximum of %d records\n", kFile,
                     options.yield_stats_size, kMaxYieldStatsRecords);
        options.yield_stats_size =
            static_cast<decltype(options.yield_stats_size)>(run_lists.yield_stats.records.size());
        return -1;
    }
    kxn::RecordRing<kxn::RunTraceRecord> &rt = run_lists.run_trace;
    // Rings only grow. With 1024 records in place, a request for 512 changes nothing, while 4096
    // replaces the ring with a new one. Repeating a finalize with the same size therefore keeps
    // the ring and its contents.
    if (options.run_trace_size > 0 && static_cast<std::size_t>(options.run_trace_size) > rt.records.size()) {
        rt = kxn::RecordRing<kxn::RunTraceRecord>(static_cast<std::size_t>(options.run_trace_size));
        NN_LOG(3, "%s:609:New run trace capacity: %zu\n", kFile, rt.records.size());
    }
    kxn::RecordRing<kxn::YieldStatsRecord> &ys = run_lists.yield_stats;
    if (options.yield_stats_size > 0 && static_cast<std::size_t>(options.yield_stats_size) > ys.records.size()) {
        ys = kxn::RecordRing<kxn::YieldStatsRecord>(static_cast<std::size_t>(options.yield_stats_size));
        NN_LOG(3, "%s:615:New yield stats capacity: %zu\n", kFile, ys.records.size());
    }
    return 0;
}

// Mirrors integer options into bool fields of the graph, any nonzero value counting as true. The
// copies do not follow the options by themselves, so code that changes an option has to call this
// afterwards.
void Graph::refresh_option_copies() {
    deser_share_spill_fill = options.deser_share_spill_fill != 0;
    deser_write_to_const = options.deser_write_to_const != 0;
    deser_force_non_copyless = options.deser_force_non_copyless != 0;
    combine_weight_spill_fill_dlbc_apertures = options.combine_weight_spill_fill_dlbc_apertures != 0;
    slc_alloc_all_spills = options.slc_alloc_all_spills != 0;
    slc_disable_spillfill_caching = options.slc_disable_spillfill_caching != 0;
    prepare_only = options.prepare_only != 0;
    disable_wide_croutons = options.disable_wide_croutons != 0;
    disable_tall_croutons = options.disable_tall_croutons != 0;
    dynamic_graph_input = options.dynamic_graph_input != 0;
    quant_is_updateable = options.quant_is_updateable != 0;
}

// --- VTCM ---

std::uint32_t Graph::get_vtcm_option_size() const {
    return static_cast<std::uint32_t>(option_bytes(options.vtcm_size, options.vtcm_kb, options.vtcm_mb));
}

// Works out total size, page size and offset in bytes, checks them against what the graph uses,
// and passes them to the wrapper. Returns false if a check or the wrapper fails.
bool Graph::setup_vtcm(KestrelNNEnv &env, unsigned used, const kxn::McEntries &mc_entries,
                       const kestrel_nn_wide_iovec_t &backup) {
    // Sizes from options are signed: a negative one fails the checks below instead of wrapping.
    std::int64_t total = options.vtcm_total_size;
    if (total == -1)
        total = options.vtcm_total_kb != -1 ? std::int64_t(options.vtcm_total_kb) * 1024
                                            : std::int64_t(options.vtcm_total_mb) * kMiB;
    // A total of zero means just as much as the graph uses, which then passes the check below.
    if (total == 0) total = used;
    if (total < std::int64_t(used)) {
        NN_LOG_ERROR("%s:667::ERROR:Total VTCM size (%zu) must be greater than or equal to the amount used by the "
                     "graph (%zu).\n",
                     kFile, static_cast<std::size_t>(total), static_cast<std::size_t>(used));
        return false;
    }
    std::int64_t page = 0;
    // A page size of zero makes no demand and skips the check. Otherwise the graph has to fit in
    // one page: 4 MB requested with 5 MB used is refused.
    if (options.vtcm_page_mb != 0) {
        page = std::int64_t(options.vtcm_page_mb) * kMiB;
        if (page < std::int64_t(used)) {
            NN_LOG_ERROR("%s:675::ERROR:Requesting VTCM page size %dMB smaller than used space %dMB is not "
                         "supported\n",
                         kFile, options.vtcm_page_mb, static_cast<int>(used >> 20));
            return false;
        }
    }
    std::int64_t offset = option_bytes(options.vtcm_offset, options.vtcm_off_kb, options.vtcm_off_mb);
    const std::string &whence = options.vtcm_off_whence;
    if (whence == "end") {
        // Measured from the end, the offset is the gap left behind the graph's block. With a total
        // of 8 MiB, 2 MiB used and an offset of 1 MiB, the block starts at 8 - (1 + 2) = 5 MiB.
        offset = total - (offset + std::int64_t(used));
    } else if (!whence.empty() && whence != "begin") {
        // An unknown word only draws a warning; the offset then counts from the beginning.
        NN_LOG(1, "%s:688:WARNING:Unknown VTCM whence option %s.  Expected 'begin' or 'end'.\n", kFile, whence.c_str());
    }
    const int r = vtcm_wrapper.init(env, static_cast<std::size_t>(total), used, static_cast<std::size_t>(offset),
                                    static_cast<std::size_t>(page), options.vtcm_clear_on_release != 0, mc_entries,
                                    &Graph::request_yield_callback, this, backup);
    // A timeout outside this range is ignored and the window keeps the value it had after init.
    if (options.vtcm_request_timeout >= 1 && options.vtcm_request_timeout <= 9999999)
        vtcm_wrapper.window.timeout_us = static_cast<std::uint32_t>(options.vtcm_request_timeout);
    return r == 0;
}

// --- interface operations ---

int Graph::append_node(const std::string &, unsigned long, const InputDef *, unsigned, const OutputDef *, unsigned) {
    // This and the four methods after it belong to building a graph. Here they refuse: each logs
    // the call and returns the failed status without looking at its arguments.
    NN_LOG_ERROR("%s:3589::ERROR:Oops, append_node() is called in execute mode.\n", kFile);
    return kxn::kStatusFailed;
}

int Graph::append_const_node(unsigned long, const OutputDef &, const unsigned char *, unsigned) {
    NN_LOG_ERROR("%s:3595::ERROR:Oops, append_const_node() is called in execute mode.\n", kFile);
    return kxn::kStatusFailed;
}

int Graph::prepare(KestrelNNEnv &) {
    NN_LOG_ERROR("%s:3582::ERROR:Oops, prepare() is called in execute mode.\n", kFile);
    return kxn::kStatusFailed;
}

int Graph::fixup_axis_const_node(unsigned long, unsigned long, unsigned long) {
    NN_LOG_ERROR("%s:3601::ERROR:Oops, fixup_axis_const_node() is called in execute mode.\n", kFile);
    return kxn::kStatusFailed;
}

int Graph::fixup_node_shape(InputDef, const unsigned *, unsigned long) {
    NN_LOG_ERROR("%s:3607::ERROR:Oops, fixup_node_shape() is called in execute mode.\n", kFile);
    return kxn::kStatusFailed;
}

int Graph::get_status() {
    const int s = kxn::status_of_state(state);
    NN_LOG(11, "%s:2589:graph status %d with state %d\n", kFile, s, static_cast<int>(state));
    return s;
}

// Outputs without the persistent state tensors at the tail: 5 entries with 2 state tensors give 3.
// A state count larger than the list gives 0 instead of wrapping around.
unsigned Graph::output_count() const {
    const std::size_t m = graph_outputs.size();
    return static_cast<unsigned>(persistent_state_count <= m ? m - persistent_state_count : 0);
}

namespace {

// Appends descriptions of the first n tensors and keeps what defs already holds. The caller has to
// keep n within the tensor list.
void append_defs(std::vector<OutputDef> &defs, const std::vector<Graph::TensorPtr> &tensors, std::size_t n) {
    const std::size_t base = defs.size();
    defs.resize(base + n);
    for (std::size_t i = 0; i < n; ++i) {
        OutputDef &d = defs[base + i];
        std::memset(&d, 0, sizeof d);
        const Tensor *t = tensors[i].get();
        // A missing tensor keeps its zeroed entry, so positions in the result still match tensor
        // indexes.
        if (t == nullptr) continue;
        d.rank = t->rank();
        // The maxima: a dynamic input's valid dims are those of the last run only.
        const std::span<const unsigned> dims = t->get_max_dims();
        std::copy_n(dims.begin(), std::min<std::size_t>(dims.size(), std::size(d.dims)), d.dims);
        const DTypeScaleOffset so = t->get_dtype_intfc();
        d.dtype = so.dtype;
        d.offset = so.offset;
        d.scale = so.scale;
    }
}

} // namespace

int Graph::get_defs_for_inputs(std::vector<OutputDef> &defs) const {
    append_defs(defs, graph_inputs, graph_inputs.size());
    return 0;
}

int Graph::get_defs_for_outputs(std::vector<OutputDef> &defs) const {
    append_defs(defs, graph_outputs, output_count());
    return 0;
}

bool Graph::is_opname_registered(const std::string &name) const {
    const kxn::string_tag_t tag = kxn::string_tag_t::map_str(name);
    return kxn::get_registered_ops().count(tag) != 0;
}

// Returns -1 when there is no allocator or it is of another type, since the cast yields null in
// both cases.
int Graph::set_shared_spillfill(kxn::far_vm_ptr_tmpl_t<unsigned long> addr, unsigned size) {
    auto *a = dynamic_cast<fa::RuntimeAllocator *>(allocator.get());
    return a != nullptr ? a->set_shared_spillfill(addr, size) : -1;
}

int Graph::set_mc_shared_buffer(const kxn::far_vm_ptr_tmpl_t<unsigned long> &addr, unsigned size) {
    auto *a = dynamic_cast<fa::RuntimeAllocator *>(allocator.get());
    return a != nullptr ? a->set_mc_shared_buffer(addr, size) : -1;
}

Tensor *Graph::get_input_output_tensor(int i, bool input) {
    const std::vector<TensorPtr> &v = input ? graph_inputs : graph_outputs;
    if (i < 0 || static_cast<std::size_t>(i) >= v.size()) return nullptr;
    return v[static_cast<std::size_t>(i)].get();
}

Tensor *Graph::get_input(int k) {
    // The cast turns a negative index into a very large one, so a single comparison rejects both
    // ends.
    if (static_cast<unsigned>(k) >= graph_inputs.size()) {
        NN_LOG_ERROR("%s:731::ERROR:Graph does not have %d inputs\n", "graph.h", k + 1);
        return nullptr;
    }
    return graph_inputs[static_cast<unsigned>(k)].get();
}

// Indexes the full list, so the persistent state tensors are reachable here too, past the last
// index that output_count covers.
Tensor *Graph::get_output(int i) {
    if (static_cast<unsigned>(i) >= graph_outputs.size()) {
        NN_LOG_ERROR("%s:1417::ERROR:Graph does not have %d outputs\n", "graph.h",
                     static_cast<int>(static_cast<unsigned>(i) + 1u));
        return nullptr;
    }
    return graph_outputs[static_cast<std::size_t>(i)].get();
}

Tensor *Graph::get_persistent_state_tensor(int i) {
    const std::size_t n = persistent_state_count;
    const std::size_t m = graph_outputs.size();
    if (i < 0 || static_cast<std::size_t>(i) >= n || n > m) {
        NN_LOG_ERROR("%s:2551::ERROR:Bad index %d for graph persistent state tensor\n", kFile, i);
        return nullptr;
    }
    // State tensors fill the last n places: with 5 outputs and 2 states, index 0 is entry 3. The
    // check above also refuses n > m, which would make this subtraction wrap.
    return graph_outputs[m - n + static_cast<std::size_t>(i)].get();
}

kxn::Allocator *Graph::get_full_allocator() const {
    throw std::runtime_error("get_full_allocator");
}

// --- small operations ---

std::uint64_t Graph::new_id(unsigned long long hint) {
    const std::uint64_t hi = next_id++;
    return hi << 32 | (hint & 0xFFFFFFFFull);
}

void Graph::far_address_translator_t::dump() const {
    NN_LOG(11, "%s:3661:far_address_translator_t @ 0x%p\n", kFile, static_cast<const void *>(this));
    for (unsigned long i = 0; i < 16; ++i)
        NN_LOG(11, "%s:3663:table[%lu].ptr = 0x%lx\n", kFile, i, static_cast<unsigned long>(table[i]));
}

void Graph::init_once(bool skip) {
    static bool done = false;
    // A skipped call does not mark the work as done, so a later call without skip still registers
    // the package name.
    if (skip || done) return;
    kxn::register_pkg_name(kxn::default_pkg_name_string());
    done = true;
}
