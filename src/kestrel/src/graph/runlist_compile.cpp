// Compiling a graph's run lists into the exec lists that the executors walk.

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_exec.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/runlists.h"
#include "kxn/status.h"

namespace {

// Ends the main list: the run is complete once the last checkpoint word is 0.
int end_entry_fn(void const *, kxn::OpGraph *core, kxn::OsS) {
    Graph *const graph = static_cast<Graph *>(core);
    // The release store makes everything written before it visible to a thread that sees the flag
    // through an acquire load.
    __atomic_store_n(&graph->exec_flags, kxn::kExecFlagDone, __ATOMIC_RELEASE);
    graph->run_lists.lists[GraphData::kMainList].next = 0;
    return 0;
}

// Behind every list's last entry; only an executor entered past a list's end runs it.
int sentinel_entry_fn(void const *, kxn::OpGraph *, kxn::OsS) {
    NN_LOG(3, "%s:718:Shouldn't get here!\n", "graph");
    return kxn::kStatusFailed;
}

// Asked separately by compile_init, compile_exec_list and compile_finish, so both options must
// keep their values for a whole compile. Were debugging switched on after compile_init, the hook
// records would not have been reserved for it.
bool debugging(const Graph &g) {
    return g.options.op_debug != 0 || g.options.op_delay_seed != 0;
}

} // namespace

namespace kxn {

Executable::ExecuteFn end_entry_function() {
    return &end_entry_fn;
}
Executable::ExecuteFn sentinel_entry_function() {
    return &sentinel_entry_fn;
}

int RunLists::compile_init(KestrelNNEnv &env, Graph &g, std::uint32_t tags, std::uint32_t n_main, std::uint32_t n_vec,
                           std::uint32_t n_mtx, std::uint32_t n_elt) {
    // The table only grows; a graph that needs fewer tags keeps the larger one.
    if (g.chkpt_tag_table.size() < tags) g.chkpt_tag_table.resize(tags);
    compile_error.clear();
    debug_hooks.clear();
    // The entries are made anew: the trace's map from entry addresses to operators no longer holds.
    g.perf.optrace_decoder.clear();
    if (debugging(g)) debug_hooks.reserve(std::size_t{n_main} + n_vec + n_mtx + n_elt + 2);
    // Room for the closing entries that compile_finish appends: an end entry and a sentinel on the
    // main list, and on the others one sentinel per thread with one slot to spare. A main list of
    // 100 operators thus reserves 102 entries.
    const std::size_t extra[GraphData::kNumLists] = {2, std::size_t{env.get_num_vexa_threads()} + 1,
                                                     std::size_t{env.get_num_teml_threads()} + 1,
                                                     std::size_t{env.get_num_sarn_threads()} + 1};
    const std::uint32_t n[GraphData::kNumLists] = {n_main, n_vec, n_mtx, n_elt};
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        sets[l].exec.clear();
        sets[l].exec.reserve(n[l] + extra[l]);
    }
    return 0;
}

// Compiles each list in full on the calling thread, so an exception from an operator goes straight
// to the caller instead of into compile_error.
int RunLists::compile_lists(Graph &g) {
    for (unsigned l = 0; l < GraphData::kNumLists; ++l)
        compile_exec_list(g, static_cast<GraphData::ListType>(l), 0, static_cast<int>(sets[l].ops.size()));
    return 0;
}

// Appends the entries for operators [from, to) to the list's exec vector. Stretches of one list
// must therefore arrive in ascending order without overlap, or the entries would run out of order
// or twice.
void RunLists::compile_exec_list(Graph &g, GraphData::ListType type, int from, int to) {
    GraphData::RunListSet &set = sets[type];
    const bool debug = debugging(g);
    // Out-of-range bounds are clamped rather than rejected, and a range that ends up empty
    // compiles nothing.
    if (from < 0) from = 0;
    if (to > static_cast<int>(set.ops.size())) to = static_cast<int>(set.ops.size());
    for (int i = from; i < to; ++i) {
        Op *op = set.ops[static_cast<std::size_t>(i)];
        const GraphData::RunListAttr &a = set.attrs.at(static_cast<std::size_t>(i));
        Executable::ExecType e = op->compile(g);
        e.wait_word = checkpoint_word(a.wait);
        e.signal_word = checkpoint_word(a.signal);
        // A no-op gets no entry, so exec can be shorter than ops and an index into one does not
        // fit the other: five operators with one no-op give four entries.
        if (e.func == &Executable::no_op_function) continue;
        if (debug) {
            // The records were reserved for every operator: appending never moves the ones entries point at.
            if (debug_hooks.size() == debug_hooks.capacity()) throw std::length_error("debug hook records");
            // The operator's own function and data are saved in the record before the entry is
            // redirected to the hook, which receives the record as its data.
            debug_hooks.push_back({e.func, e.data, op, static_cast<std::uint8_t>(type)});
            e.func = kxn::debug_op_hook_function();
            e.data = &debug_hooks.back();
            OpExtraInfo info;
            // Joins the halves of the id: id_hi 1 and id_lo 2 give 0x100000002.
            // Graph::compile(env) splits it again the same way.
            info.op_id = std::uint64_t{a.id_hi} << 32 | a.id_lo;
            info.checkpoints = {a.wait, a.signal};
            info.registry_word = a.registry_word;
            // Clears the low ten bits: 0x1C05 becomes 0x1C00.
            info.attr_masked_field = static_cast<std::uint16_t>(a.masked_field & ~0x3FFu);
            info.attr_copied_field = a.copied_field;
            g.set_extra_info(op, info);
        }
        set.exec.push_back(e);
    }
}

void RunLists::finish_compile_bkgrnd_list(GraphData::RunListSet &set, std::uint32_t n, const std::uint32_t *wait,
                                          ExecList &out) {
    // The test is on operators, not entries: a list whose operators were all no-ops still gets its
    // sentinels, with a count of 0. Without operators, out is left as it was.
    if (set.ops.empty()) return;
    if (live_checkpoints.size() < 2) throw std::out_of_range("vector");
    // Taken before the sentinels go in, so they are not counted: 40 entries and 4 threads give a
    // count of 40 with 44 stored.
    out.count = static_cast<std::uint32_t>(set.exec.size());
    for (std::uint32_t k = 0; k < n; ++k)
        set.exec.push_back({&sentinel_entry_fn, nullptr, wait, &live_checkpoints[1]});
    // Read last, because appending may move the storage.
    out.entries = set.exec.data();
}

// Closes the lists once all operators are compiled: fusion, counts, closing entries and trace
// buffers, in that order. The entries keep addresses of checkpoint words, so live_checkpoints must
// not be reallocated afterwards.
int RunLists::compile_finish(KestrelNNEnv &env, Graph &g) {
    // A slice the init worker could not compile fails the restore here, on the restoring thread.
    if (!compile_error.empty()) throw std::out_of_range(compile_error);
    if (live_checkpoints.empty()) throw std::out_of_range("vector");
    std::uint32_t *last = &live_checkpoints.back();
    GraphData::RunListSet &main = sets[GraphData::kMainList];
    // With debugging on, the entries call the hook instead of the operators' functions; copies are
    // not fused, and fusions left from before are dropped.
    if (debugging(g)) {
        input_fusions.clear();
        output_fusions.clear();
    } else {
        fuse_io_copies(g);
    }
    // Excludes both closing entries: with 10 compiled entries the count is 10, the end entry sits
    // at index 10 and the sentinel at 11.
    lists[GraphData::kMainList].count = static_cast<std::uint32_t>(main.exec.size());
    main.exec.push_back({&end_entry_fn, nullptr, last, &live_checkpoints[0]});
    main.exec.push_back({&sentinel_entry_fn, nullptr, last, &live_checkpoints[0]});
    lists[GraphData::kMainList].entries = main.exec.data();
    finish_compile_bkgrnd_list(sets[GraphData::kVectorList], env.get_num_vexa_threads(), last,
                               lists[GraphData::kVectorList]);
    finish_compile_bkgrnd_list(sets[GraphData::kMatrixList], env.get_num_teml_threads(), last,
                               lists[GraphData::kMatrixList]);
    finish_compile_bkgrnd_list(sets[GraphData::kEltwiseList], env.get_num_sarn_threads(), last,
                               lists[GraphData::kEltwiseList]);
    // Must follow the appends above, so that each sentinel and the end entry also have a trace
    // slot.
    resize_optraces();
    // Stays 1 only if all three background lists are without entries; sentinels count as entries
    // here.
    main_signals_local = 1;
    for (unsigned l = 0; l < GraphData::kNumLists; ++l)
        if (l != GraphData::kMainList && !sets[l].exec.empty()) main_signals_local = 0;
    return 0;
}

void RunLists::resize_optraces() {
    for (unsigned l = 0; l < GraphData::kNumLists; ++l)
        trace_buffers[l].resize(sets[l].exec.size());
}

// Compiles operators [o0, o1) into the existing entries [e0, e1). It writes in place and never
// appends, so exec must already have its final size, and each segment must keep to its own range.
int RunLists::compile_segment_slice(Graph &g, GraphData::ListType type, unsigned segment, std::uint32_t o0,
                                    std::uint32_t o1, std::uint32_t e0, std::uint32_t e1) {
    if (e1 <= e0) return 0;
    GraphData::RunListSet &set = sets[type];
    // The order of the tests matters: o1 <= o0 is ruled out first, so the unsigned subtraction
    // after it cannot wrap.
    if (o1 <= o0 || e1 - e0 > o1 - o0 || o1 > set.ops.size() || e1 > set.exec.size()) {
        NN_LOG_ERROR("%s:430::ERROR:Bad op/execlist sizes, seg %d list %d\n", "deser_concurrent", segment,
                     static_cast<int>(type));
        return kxn::kStatusFailed;
    }
    // The number of no-ops this segment must contain: operators 10 to 18 and entries 8 to 14 give
    // 8 - 6 = 2.
    std::uint32_t drops = (o1 - o0) - (e1 - e0);
    std::uint32_t e = e0;
    for (std::uint32_t k = o0; k < o1; ++k) {
        Executable::ExecType x = set.ops[k]->compile(g);
        if (x.func == &Executable::no_op_function) {
            if (drops == 0) {
                NN_LOG_ERROR("%s:444::ERROR:too many ops dropped in segment %d\n", "deser_concurrent", segment);
                return kxn::kStatusFailed;
            }
            --drops;
            continue;
        }
        // Reaching this with full entries means drops is above 0, since operators seen equal
        // entries written plus no-ops dropped. With 8 operators, 6 entries and a single no-op, the
        // eighth operator stops here with one drop left.
        if (e >= e1) break; // the entries are full: the drops left over are reported below
        x.wait_word = checkpoint_word(set.attrs.at(k).wait);
        x.signal_word = checkpoint_word(set.attrs.at(k).signal);
        set.exec[e++] = x;
    }
    if (drops != 0) {
        // Operators were left out, or would have been written into the next segment's entries: the
        // segment has not compiled.
        NN_LOG_ERROR("%s:459::ERROR:Mismatch in dropped ops, segment %d\n", "deser_concurrent", segment);
        return kxn::kStatusFailed;
    }
    return 0;
}

// Runs one thread per recompile list. What compile returns is discarded, so the exec entries stay
// as they are and only the operators' own effects count.
int RunLists::compile_only_marked_for_recompile(Graph &g) {
    std::thread threads[6];
    std::exception_ptr failure;
    unsigned started = 0;
    for (; started < 6; ++started) {
        try {
            // The index is captured by value, because started moves on while the thread runs.
            threads[started] = std::thread([this, &g, i = started] {
                for (RecompileNode *n = recompile_lists[i]; n != nullptr; n = n->next)
                    if (n->op->check_constraint_for_recompile(g)) (void)n->op->compile(g);
            });
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    // Threads already running are joined before a failure to start another leaves: a joinable thread
    // destroyed here would end the program.
    for (unsigned i = 0; i < started; ++i)
        threads[i].join();
    if (failure) std::rethrow_exception(failure);
    return 0;
}

void RunLists::purge_recompile_list() {
    recompiling = 0;
    for (unsigned i = 0; i < 6; ++i) {
        recompile_tails[i] = nullptr;
        while (recompile_lists[i] != nullptr) {
            // The successor is read before its node is deleted. Only nodes are freed here, not the
            // operators they point to.
            RecompileNode *n = recompile_lists[i]->next;
            delete recompile_lists[i];
            recompile_lists[i] = n;
        }
    }
}

} // namespace kxn

void Graph::enroll_for_recompile(Op &op) {
    kxn::RunLists &r = run_lists;
    if (r.recompile_suppressed) return;
    // Allocated before the mutex is taken, so a failed allocation cannot leave it locked.
    auto node = std::make_unique<kxn::RecompileNode>();
    node->op = &op;
    nn_mutex_lock(&r.recompile_mutex);
    const std::uint32_t i = r.recompile_next;
    // An empty head decides where the node goes, so the tail is followed only when the list has a
    // node.
    kxn::RecompileNode *n = node.release();
    (r.recompile_lists[i] == nullptr ? r.recompile_lists[i] : r.recompile_tails[i]->next) = n;
    r.recompile_tails[i] = n;
    // Deals operators out in turn to even the threads' work: the seventh enrolment after index 0
    // lands on list 0 again.
    r.recompile_next = (r.recompile_next + 1) % 6;
    nn_mutex_unlock(&r.recompile_mutex);
}

void Graph::compile(int list, int from, int to) {
    // Only the low byte selects the list: 258 means list 2, while -1 becomes 255 and is ignored
    // without an error.
    const unsigned l = static_cast<unsigned>(list) & 0xFFu;
    if (l > 3) return;
    // Runs on the init worker: a failure is kept for the restoring thread, never thrown on this one.
    try {
        run_lists.compile_exec_list(*this, static_cast<GraphData::ListType>(l), from, to);
    } catch (const std::exception &e) {
        // Only the first failure is kept; compile_finish later throws it as std::out_of_range.
        if (run_lists.compile_error.empty()) run_lists.compile_error = e.what();
    } catch (...) {
        if (run_lists.compile_error.empty()) run_lists.compile_error = "compile";
    }
}

int Graph::compile(KestrelNNEnv &env, kxn::RunLists &lists) {
    kxn::RunLists &rl = lists;
    rl.compile_init(env, *this, chkpt_tag_table_required,
                    static_cast<std::uint32_t>(rl.sets[GraphData::kMainList].ops.size()),
                    static_cast<std::uint32_t>(rl.sets[GraphData::kVectorList].ops.size()),
                    static_cast<std::uint32_t>(rl.sets[GraphData::kMatrixList].ops.size()),
                    static_cast<std::uint32_t>(rl.sets[GraphData::kEltwiseList].ops.size()));
    // Done before the operators compile; purging afterwards would delete any enrolment made while
    // they do.
    rl.purge_recompile_list();
    rl.compile_lists(*this);
    rl.compile_finish(env, *this);
    return 0;
}

int Graph::compile(KestrelNNEnv &env) {
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        GraphData::RunListSet &set = run_lists.sets[l];
        // compile_exec_list looks attributes up by operator index, so both vectors need the same
        // length.
        set.attrs.resize(set.ops.size());
        for (std::size_t i = 0; i < set.ops.size(); ++i) {
            const auto it = op_extra_info.find(set.ops[i]);
            // An operator without recorded info stops the compile before any entry is rebuilt.
            if (it == op_extra_info.end()) throw std::out_of_range("minimap::at");
            GraphData::RunListAttr a;
            a.id_lo = static_cast<std::uint32_t>(it->second.op_id);
            a.id_hi = static_cast<std::uint32_t>(it->second.op_id >> 32);
            a.wait = it->second.checkpoints.first;
            a.signal = it->second.checkpoints.second;
            a.registry_word = it->second.registry_word;
            set.attrs[i] = a;
        }
    }
    return compile(env, run_lists);
}
