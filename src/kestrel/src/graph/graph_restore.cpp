// Restoring a graph from a serialized graph: header checks, VTCM request, auxiliary data, memory pools,
// the graph's input and output tensors, then the run lists with every operator, and compilation.
//
// A failure sets the graph state and returns at once; whatever was restored stays in the graph and goes
// with it. Counted failures inside (the reader's over-reads, the run lists' accounting) throw; the
// restoring constructor turns an exception into kGraphStateFailed.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "host/mc_shm.h"
#include "host/ostra.h"
#include "kxn/aux_records.h"
#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/graph_directory.h"
#include "kxn/graph_flarcd.h"
#include "kxn/graph_registry.h"
#include "kxn/log.h"
#include "kxn/mc_metadata.h"
#include "kxn/os_services.h"
#include "kxn/pickle_header.h"
#include "kxn/status.h"
#include "kxn/tensor.h"

namespace {

constexpr const char *kFile = "graph";
constexpr std::uint32_t kSecondSectionMark = 0xFA0000FE;
// The engine's build identifier, compared with the one a serialized graph was prepared for.
constexpr std::string_view kBuildVersion = "kestrel-nn 73.2.14 host build 20241227";
static_assert(kBuildVersion.size() == 38);
// The raw arena size a stream announces was computed for the DSP's object sizes, so it is only a hint:
// the arena grows when objects do not fit. It is capped so that a corrupt size cannot demand gigabytes.
constexpr std::uint64_t kRawArenaBytesPerStreamByte = 16;

std::uint64_t cycles_now() {
    return ostra_get_pcycles();
}

// Microseconds of the platform's 19.2 MHz timer.
std::uint64_t time_us_now() {
    return ostra_timer_get_ticks() * 10 / 192;
}

// A core of a multi-core graph reaches the mailbox of every core the metadata describes; its own is its
// doorbell array. A graph without metadata has none.
bool register_mailboxes(Graph &g, KestrelNNEnv &env, const kxn::McEntries &entries) {
    const std::size_t cores = kxn::mc_metadata_num_cores(entries);
    if (cores == 0) return true;
    const std::uint32_t core = env.get_core_id();
    if (cores <= host::kMaxMcIds && g.mailbox.attach_shared(core, static_cast<std::uint32_t>(cores))) return true;
    NN_LOG_ERROR("%s:3141::ERROR:no mailboxes for core %u of %zu cores\n", kFile, static_cast<unsigned>(core), cores);
    return false;
}

// The init worker of one restore; it is finished (everything queued compiled) before it goes, also when
// the restore leaves by an exception, since its jobs work on the graph.
struct InitWorker {
    std::unique_ptr<kxn::OSInitWorkerThread> worker;
    ~InitWorker() {
        if (worker) worker->sync();
    }
};

// Keeps the graph's crate switched to its I/O arena while the graph's own tensors are read.
class IoCrateScope {
public:
    IoCrateScope(Graph &g, kxn::Deserz &d) : g_(g), d_(d) { set(true); }
    ~IoCrateScope() { set(false); }
    IoCrateScope(const IoCrateScope &) = delete;
    IoCrateScope &operator=(const IoCrateScope &) = delete;

private:
    void set(bool on) {
        g_.io_crate_active = on;
        d_.crate = kxn::graph_crate(g_);
        d_.storage_bound_later = on;
    }
    Graph &g_;
    kxn::Deserz &d_;
};

// n tensor records. Every record takes at least one word, so a count the rest of the stream cannot hold
// is refused before anything is reserved for it.
void read_tensors(kxn::Deserz &d, std::vector<Graph::TensorPtr> &out, std::uint32_t n) {
    if (std::uint64_t(n) * 4 > d.remaining_bytes()) kxn::Deserz::throw_underflow();
    out.reserve(out.size() + n);
    for (std::uint32_t i = 0; i < n; ++i)
        out.push_back(kxn::deserialize_tensor(d));
}

bool init_abort_requested(const Graph &g) {
    return kxn::graph_directory().init_abort_triggered(g.graph_id);
}

} // namespace

// --- restoring constructor ---

Graph::Graph(KestrelNNEnv &env, unsigned long id, kxn::Deserializer &d, const kxn::McEntries &mc_entries,
             const optionpair *opts, unsigned n_opts, const kxn::far_vm_ptr_tmpl_t<unsigned long> &params_weights,
             unsigned params_weights_size, const kestrel_nn_wide_iovec_t &weights, bool single_buf,
             const unsigned long long *weight_names, const unsigned long long *weight_bufs, unsigned n_weight_bufs,
             const kestrel_nn_wide_iovec_t &vtcm_backup, std::vector<const kestrel_nn_wide_iovec_t *> *weight_iovecs)
    : Graph(env, id, kAllocatorRestore, opts, n_opts) {
    d.set_graph(*this);
    const std::uint64_t start_cycles = cycles_now();
    const std::uint64_t start_us = time_us_now();
    try {
        if (weight_names != nullptr) {
            if (params_weights.addr != 0 || single_buf) {
                NN_LOG_ERROR("%s:264::ERROR:Forbidden combination: can't combine single- and multi-const_extent "
                             "loading. Check inputs to Graph\n",
                             kFile);
                d.set_pending_error("exception");
                state = kxn::kGraphStateFailed;
                return;
            }
            d.store_named_weight_bufs(weight_names, weight_bufs, n_weight_bufs);
        } else if (weight_iovecs != nullptr) {
            d.store_named_weight_bufs(*weight_iovecs);
        }
        create_optimized_graph(env, d, mc_entries, params_weights, params_weights_size, weights, single_buf,
                               vtcm_backup);
        shared_objects = std::move(d.shared_objects);
        d.shared_objects.clear();
        shared_object_kinds = std::move(d.shared_object_kinds);
        d.shared_object_kinds.clear();
        const std::uint64_t us = time_us_now() - start_us;
        NN_LOG(2, "%s:293:STAT: %s=%lld\n", kFile, "deserialize_ms",
               static_cast<long long>(static_cast<float>(us) / 1000.0f));
        NN_LOG(2, "%s:294:STAT: %s=%lld\n", kFile, "deserialize_cyc",
               static_cast<long long>(cycles_now() - start_cycles));
        if (state == kxn::kGraphStatePrepared) {
            kxn::dlbc_setup(*this);
            (void)kxn::flarcd_setup_hardware(*this); // the messages are the only trace of a refusal
        }
    } catch (const std::exception &e) {
        NN_LOG_ERROR("%s:280::ERROR:Exception during Deserialize Graph with %s\n", kFile, e.what());
        d.set_pending_error("exception");
        state = kxn::kGraphStateFailed;
    }
    hold_op_packages(d);
}

void Graph::hold_op_packages(const kxn::Deserializer &d) {
    // Also after a failed restore: the operators made so far are destroyed with the graph, in their
    // package's code.
    if (!kxn::graph_registry_open()) return;
    try {
        op_package_uses.take(kxn::graph_id_registry().op_packages(), d.op_types);
    } catch (const std::exception &e) {
        NN_LOG_ERROR("%s:281::ERROR:Exception during Deserialize Graph with %s\n", kFile, e.what());
        state = kxn::kGraphStateFailed;
    }
}

// --- the restore ---

void Graph::set_init_aborted_state() {
    NN_LOG(3, "%s:3544:[InitAbort] Init abort triggered\n", kFile);
    state = kxn::kGraphStateInitAborted;
}

bool Graph::set_teml_type_during_deser(KestrelNNEnv &env, unsigned n_matrix_ops) {
    if (n_matrix_ops == 0) {
        options.teml_type = kxn::option_choice_lookup("fg");
        return true;
    }
    if (env.get_num_teml_threads() != 0) {
        options.teml_type = kxn::option_choice_lookup("bg");
        return true;
    }
    NN_LOG_ERROR("%s:3411::ERROR:Can't run Teml in bg\n", kFile);
    state = kxn::kGraphStateMalformed;
    return false;
}

bool Graph::map_persistent_state(void *mem, std::size_t bytes) {
    const std::size_t n = persistent_state_count;
    const std::size_t m = graph_outputs.size();
    if (mem == nullptr || n > m) return false;
    std::memset(mem, 0, bytes);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Tensor *t = graph_outputs[m - n + i].get();
        if (t == nullptr) return false;
        Tensor::tensor_blockinfo info{};
        t->clone_util(nullptr, nullptr, &info);
        const std::uint64_t size = std::uint64_t(info.n_blocks) * info.block_bytes;
        // Every state tensor must lie inside the memory it is mapped to.
        if (offset > bytes || size > bytes - offset) {
            NN_LOG_ERROR("%s:3240::ERROR:Graph persistent state tensor %zu does not fit its memory.\n", kFile, i);
            return false;
        }
        void *p = static_cast<unsigned char *>(mem) + offset;
        t->set_raw_data_despite_danger(p);
        NN_LOG(11, "%s:3243:mapping state tensor %d to DDR mem %p\n\n", kFile, static_cast<int>(i), p);
        offset += (size + 255) & ~std::uint64_t(255);
    }
    return true;
}

bool Graph::checkpoints_sound(KestrelNNEnv &env) const {
    // The lists that this environment's workers run, and the executors that store 0 instead of counting down.
    const bool matrix = options.teml_type.text() == "bg" && env.get_num_teml_threads() != 0;
    const bool runs[GraphData::kNumLists] = {true, env.get_num_vexa_threads() != 0, matrix,
                                             env.get_num_sarn_threads() != 0};
    const bool stores[GraphData::kNumLists] = {true, false, env.get_num_teml_threads() == 1, false};
    if (const std::optional<kxn::UnreachableWait> stuck = kxn::find_unreachable_wait(run_lists, runs, stores)) {
        NN_LOG_ERROR("%s:3412::ERROR:checkpoint %u, waited on by entry %u of run list %u, is never signalled\n", kFile,
                     stuck->checkpoint, stuck->entry, stuck->list);
        return false;
    }
    if (const std::optional<kxn::CheckpointUse> over = kxn::find_signal_below_zero(run_lists, runs, stores)) {
        const std::uint32_t c = over->checkpoint;
        NN_LOG_ERROR("%s:3413::ERROR:checkpoint %u, signalled by entry %u of run list %u, is counted below its "
                     "initial value %u\n",
                     kFile, c, over->entry, over->list,
                     c < run_lists.initial_checkpoints.size() ? run_lists.initial_checkpoints[c] : 0u);
        return false;
    }
    return true;
}

void Graph::create_optimized_graph(KestrelNNEnv &env, kxn::Deserializer &d, const kxn::McEntries &mc_entries,
                                   kxn::far_vm_ptr_tmpl_t<unsigned long> params_weights, unsigned params_weights_size,
                                   const kestrel_nn_wide_iovec_t &weights, bool single_buf,
                                   const kestrel_nn_wide_iovec_t &vtcm_backup) {
    auto fail = [this](std::uint32_t s) { state = s; };
    const std::uint64_t t_start = cycles_now();
    std::uint64_t weights_address = params_weights.addr;
    std::uint64_t weights_size = params_weights_size;
    if (weights_address != 0) os_dcache_inv(params_weights.ptr(), weights_size);

    if (init_abort_requested(*this)) return set_init_aborted_state();

    const std::uint64_t hw = nn_os_vtcm_get_hardware_size();
    kxn::PickleHeaderInfo header;
    const int code = decode_pickle_header(d, header);
    if (code != 0) {
        NN_LOG_ERROR("%s:3116::ERROR:bad header, code = %d\n", kFile, code);
        return fail(kxn::kGraphStateMalformed);
    }
    if (header.content_type != 1) {
        NN_LOG_ERROR("%s:3121::ERROR:Expected content type %d, got %d\n", kFile, 1,
                     static_cast<int>(header.content_type));
        return fail(kxn::kGraphStateMalformed);
    }

    d.pickle_stream_words = header.values[0];
    if (single_buf) {
        // The weights follow the stream in the same buffer; a stream length past the buffer leaves none.
        const std::uint64_t buffer_bytes = static_cast<std::uint64_t>(d.stream_end - d.stream_start);
        const std::uint64_t stream_bytes = std::min<std::uint64_t>(std::uint64_t(header.values[0]) * 4, buffer_bytes);
        weights_address = reinterpret_cast<std::uintptr_t>(d.stream_start) + stream_bytes;
        weights_size = buffer_bytes - stream_bytes;
    }

    const std::uint64_t need = std::uint64_t(header.values[1]) * 256;
    vtcm_needed = static_cast<std::uint32_t>(std::min<std::uint64_t>(need, 0xFFFFFFFFu));
    if (need > hw) {
        NN_LOG_ERROR("%s:3138::ERROR:Deserialize VTCM check failed. Hardware size %zd, pickle needs %zd\n", kFile,
                     static_cast<std::size_t>(hw), static_cast<std::size_t>(need));
        return fail(kxn::kGraphStateVtcmTooBig);
    }
    if (!setup_vtcm(env, vtcm_needed, mc_entries, vtcm_backup)) return fail(kxn::kGraphStateFailed);
    if (!register_mailboxes(*this, env, mc_entries)) return fail(kxn::kGraphStateFailed);

    if (std::string_view(header.version) != kBuildVersion)
        NN_LOG(1, "%s:3153:WARNING:Pickle and software version mismatch %s vs %s\n", kFile, header.version,
               kBuildVersion.data());

    std::uint32_t w = d.next_word();
    if (w != kxn::kAuxSectionEnd && (handle_auxdata_deser(d, w, kxn::kAuxSectionEnd) & 0xFF) != 0)
        return fail(kxn::kGraphStateMalformed);

    if (allocator == nullptr) return fail(kxn::kGraphStateFailed);
    if (vtcm_wrapper.request)
        allocator->set_tcm_pool(reinterpret_cast<void *>(vtcm_wrapper.request->vtcm_address),
                                vtcm_wrapper.request->size);
    allocator->set_largest_memory_alloc_size(options.largest_memory_alloc_size);
    refresh_option_copies();
    const int pools = allocator->deserialize(env, d, weights_address, static_cast<unsigned>(weights_size), weights);
    options.combine_weight_spill_fill_dlbc_apertures = combine_weight_spill_fill_dlbc_apertures ? 1 : 0;
    // Tensors refer to the pools: without them nothing that follows can be restored.
    if (pools != 0) {
        NN_LOG_ERROR("%s:3304::ERROR:deserialize failed: %s\n", kFile,
                     d.pending_error != nullptr ? d.pending_error : "memory pools");
        return fail(kxn::kGraphStateMalformed);
    }

    if (init_abort_requested(*this)) return set_init_aborted_state();

    w = d.next_word();
    if (w == kSecondSectionMark) {
        w = d.next_word();
        if ((handle_auxdata_deser(d, w, kxn::kAuxSectionEnd) & 0xFF) != 0) return fail(kxn::kGraphStateMalformed);
        w = d.next_word();
    }
    const std::uint32_t n_inputs = w;

    // A segmented graph announces its arena in the segment table, else the header does.
    bool raw = false;
    const std::uint32_t arena16 = header.values[5];
    const std::uint64_t segment_bytes = d.crate_size_according_to_segments();
    if (segment_bytes != 0) {
        // Host objects are larger than the sizes the table was computed for: small graphs get some room.
        const std::uint64_t cap = std::max<std::uint64_t>(
            kRawArenaBytesPerStreamByte * static_cast<std::uint64_t>(d.stream_end - d.stream_start), 4u << 20);
        if (kxn::Crate *c = kxn::graph_crate(*this)) {
            c->enable_raw_mode(static_cast<unsigned>(std::min(segment_bytes, cap)));
            raw = true;
        }
    } else if (arena16 > 0x0FFFFFFF) {
        NN_LOG(1, "%s:3200:WARNING:overflow in crate_size %u\n", kFile, arena16);
    } else if (arena16 != 0) {
        const std::uint64_t cap =
            kRawArenaBytesPerStreamByte * static_cast<std::uint64_t>(d.stream_end - d.stream_start);
        const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t(arena16) * 16, cap);
        if (kxn::Crate *c = kxn::graph_crate(*this)) {
            c->enable_raw_mode(static_cast<unsigned>(bytes));
            raw = true;
        }
    }

    {
        IoCrateScope io(*this, d);
        read_tensors(d, graph_inputs, n_inputs);
        read_tensors(d, graph_outputs, d.next_word());
    }

    if (persistent_state_count != 0) {
        // The state tensors are the last outputs: a count beyond the outputs names tensors that are not there.
        if (persistent_state_count > graph_outputs.size()) {
            NN_LOG_ERROR("%s:3226::ERROR:Graph persistent state count %u exceeds the %zu outputs.\n", kFile,
                         persistent_state_count, graph_outputs.size());
            return fail(kxn::kGraphStateMalformed);
        }
        // The runtime allocator sets no persistent-state memory aside: the graph keeps its own, each tensor
        // at a 256-byte boundary, so that state survives from one execution to the next.
        std::uint64_t bytes = 0;
        const std::size_t m = graph_outputs.size();
        for (std::size_t i = m - persistent_state_count; i < m; ++i) {
            Tensor::tensor_blockinfo info{};
            if (graph_outputs[i] != nullptr) graph_outputs[i]->clone_util(nullptr, nullptr, &info);
            bytes += (std::uint64_t(info.n_blocks) * info.block_bytes + 255) & ~std::uint64_t(255);
        }
        persistent_state_memory.assign((bytes + 256) / 8 + 1, 0);
        const std::uintptr_t at =
            (reinterpret_cast<std::uintptr_t>(persistent_state_memory.data()) + 255) & ~std::uintptr_t(255);
        if (!map_persistent_state(reinterpret_cast<void *>(at), bytes)) {
            NN_LOG_ERROR("%s:3228::ERROR:Graph persistent state memory was not allocated properly.\n", kFile);
            return fail(kxn::kGraphStateMalformed);
        }
    }

    bool concurrent = !d.segments.empty() && options.concurrent_deserialize_enable != 0 && options.op_debug == 0 &&
                      options.op_delay_seed == 0;
    if (concurrent && (options.dynamic_graph_input != 0 || options.dynamic_graph_output != 0)) {
        NN_LOG_ERROR("%s:3259::ERROR:Concurrent deserialization not supported with Dynamic Tensor.\n", kFile);
        concurrent = false;
    }
    if (concurrent) return restore_segments_concurrently(env, d, t_start);

    // Single path: the run lists are read on this thread.
    run_lists.read_checkpoints(d);
    unsigned main_size = 0, A = 0, B = 0, C = 0, M = 0, S = 0;
    if (setup_runlists(env, d, main_size, A, B, C, M, S) == 0) return;
    const std::uint64_t t_upper = cycles_now();

    {
        InitWorker init;
        if (options.op_debug == 0 && options.op_delay_seed == 0) {
            init.worker.reset(kxn::create_init_worker_thread());
            // The lists' own sizes bound what the worker compiles into their reserved exec vectors.
            if (init.worker)
                run_lists.compile_init(env, *this, B,
                                       static_cast<std::uint32_t>(run_lists.sets[GraphData::kMainList].ops.size()),
                                       static_cast<std::uint32_t>(run_lists.sets[GraphData::kVectorList].ops.size()),
                                       static_cast<std::uint32_t>(run_lists.sets[GraphData::kMatrixList].ops.size()),
                                       static_cast<std::uint32_t>(run_lists.sets[GraphData::kEltwiseList].ops.size()));
        }
        const std::uint64_t listed = std::uint64_t(B) + C + M + S;
        const unsigned long n_listless = listed < A ? static_cast<unsigned long>(A - listed) : 0;
        if (raw)
            deserialize_runlist<kRunlistRaw>(d, init.worker.get(), A, n_listless);
        else
            deserialize_runlist<kRunlistPlain>(d, init.worker.get(), A, n_listless);
        if (options.op_debug == 0 && options.op_delay_seed == 0) op_extra_info.clear();

        if (d.pending_error != nullptr) {
            NN_LOG_ERROR("%s:3304::ERROR:deserialize failed: %s\n", kFile, d.pending_error);
            if (state != kxn::kGraphStateInitAborted) state = kxn::kGraphStateMalformed;
            return;
        }
        // The owning reader makes no fixups: every reference it reads is to an object already restored.
        NN_LOG(11, "%s:3309:Deserialization successful, fixing up pointers...\n", kFile);

        w = d.next_word();
        if (w != kxn::kAuxTrailingSectionEnd && (handle_auxdata_deser(d, w, kxn::kAuxTrailingSectionEnd) & 0xFF) != 0)
            return fail(kxn::kGraphStateMalformed);

        if (init.worker)
            run_lists.compile_finish(env, *this);
        else
            compile(env, run_lists);
    }
    if (!checkpoints_sound(env)) return fail(kxn::kGraphStateMalformed);
    const std::uint64_t t_inner = cycles_now();
    finish_restore(t_start, t_upper, t_inner, A);
}

void Graph::finish_restore(std::uint64_t t_start, std::uint64_t t_upper, std::uint64_t t_inner, unsigned n_ops) {
    input_dma_bypass = (options.io_dma_bypass & 1) != 0 ? 1 : 0;
    output_dma_bypass = (aux_modes & 4u) != 0 && (options.io_dma_bypass & 2) != 0 ? 1 : 0;
    os_cleang();
    restored = 1;
    state = kxn::kGraphStatePrepared;
    const std::uint64_t t_end = cycles_now();
    deser_cycles = static_cast<std::uint32_t>(t_end - t_start);
    NN_LOG(3, "%s:3400:Deserialization: upper=%llu, inner=%llu, lower=%llu, outer=%lu, (%d ops)\n", kFile,
           static_cast<unsigned long long>(t_upper - t_start), static_cast<unsigned long long>(t_inner - t_upper),
           static_cast<unsigned long long>(t_end - t_inner), static_cast<unsigned long>(deser_cycles),
           static_cast<int>(n_ops));
}
