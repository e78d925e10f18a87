#ifndef KXN_GRAPH_H
#define KXN_GRAPH_H

// The engine graph: one restored, executable network, and the abstract interface through which the C
// interface and the graph registry reach it.
//
// Several layers keep members here; each block below says whose it is. The graph object itself (fields,
// constructors, destructor, options glue, VTCM set-up, queries) is graph.cpp; the restore from a serialized
// graph is graph_restore.cpp and its auxiliary data graph_aux.cpp. Run lists, their compilation and
// execution are declared in their own block and defined in runlist_setup.cpp, runlist_read.cpp,
// runlist_compile.cpp and graph_exec.cpp (the concurrent restore of segments in deser_concurrent.cpp).

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kxn/allocator.h"
#include "kxn/crate.h"
#include "kxn/deleter_with_disable.h"
#include "kxn/dlbc.h"
#include "kxn/dma_manager.h"
#include "kxn/environment.h"
#include "kxn/executable.h"
#include "kxn/far_ptr.h"
#include "kxn/graph_core.h"
#include "kxn/graph_options.h"
#include "kxn/graph_perf.h"
#include "kxn/op_package.h"
#include "kxn/runlists.h"
#include "kxn/status.h"
#include "kxn/vtcm.h"
#include "kxn/wake_word.h"
#include "kxn/wide_iovec.h"

class Interface;
class Op;
class Tensor;
class PmuSampler;
struct OutputDef;
// Records of the profiling queries; their layouts live with the profiling code.
struct KestimateOutput;
enum class KestrelNNFileType : int;
struct perfevent;
struct traceevent;
struct opinfo;
namespace fa {
class RuntimeAllocator;
} // namespace fa

namespace kxn {

class Deserz;
class Deserializer;
class SimpleOpBase;

// State that several graphs restored from one context share: the arena they restore into when they do
// not own one, and the aligned allocations made on their behalf (aligned address -> owned raw block).
struct GraphSharedContext {
    Crate crate;
    TrackedAllocationMap tracked_allocations;
};

// The engine hands out the ring's address only; the records have no meaning here.
struct AuxTraceRecord {
    std::uint64_t words[66];
};
static_assert(sizeof(AuxTraceRecord) == 528);

// One operator found by its execute address (the address field is pointer-wide on this host).
struct OpIdAndAddr {
    std::uint64_t op_id = 0;
    std::uintptr_t exec_addr = 0;
    std::uint32_t attr_word = 0;
};

} // namespace kxn

// A producer of an operator input: node id and output index.
struct InputDef {
    std::uint32_t id;
    std::uint32_t idx;
};

// optionpair, the option given when a graph is made, is a record of the C interface (nyra/kestrel_nn.h).

// The engine graph as the C interface sees it: its virtual operations in slot order. Graph, the one
// implementation, overrides every operation it answers; the bodies here are the neutral answers of a graph
// that does not (Graph keeps those of removed_method, the two unsupported queries and reserved_zero).
class KestrelNNGraph {
public:
    KestrelNNGraph() = default;
    KestrelNNGraph(const KestrelNNGraph &) = delete;
    KestrelNNGraph &operator=(const KestrelNNGraph &) = delete;
    virtual ~KestrelNNGraph() = default;

    virtual unsigned long get_graph_id() const = 0;
    virtual int append_node(const std::string &name, unsigned long id, const InputDef *inputs, unsigned n_in,
                            const OutputDef *outputs, unsigned n_out) = 0;
    virtual int append_const_node(unsigned long id, const OutputDef &def, const unsigned char *data, unsigned len) = 0;
    virtual int prepare(KestrelNNEnv &env) = 0;
    virtual int execute(KestrelNNEnv & /*env*/) { return kxn::kStatusFailed; }
    virtual int get_kestimate_output(KestimateOutput & /*out*/) { return 0; }
    virtual int set_file_io(std::shared_ptr<std::iostream> /*stream*/, KestrelNNFileType /*type*/) {
        return kxn::kStatusFailed;
    }
    virtual void trigger_abort() {}
    virtual int trigger_cached_acquire_cancel() { return kxn::kCApiFailure; }
    virtual int get_status() = 0;
    virtual unsigned input_count() const = 0;
    virtual unsigned output_count() const = 0;
    virtual int get_defs_for_inputs(std::vector<OutputDef> &defs) const = 0;
    virtual int get_defs_for_outputs(std::vector<OutputDef> &defs) const = 0;
    virtual bool is_opname_registered(const std::string &name) const = 0;
    virtual int fixup_axis_const_node(unsigned long a, unsigned long b, unsigned long c) = 0;
    virtual int removed_method();
    virtual int fixup_node_shape(InputDef input, const unsigned *dims, unsigned long rank) = 0;
    virtual std::uint64_t get_yield_time_us() const = 0;
    virtual std::uint64_t get_main_time_us() const = 0;
    virtual int unsupported_query_a() { return kxn::kStatusUnsupportedQuery; }
    virtual int unsupported_query_b() { return kxn::kStatusUnsupportedQuery; }
    virtual int set_option_item(KestrelNNEnv &env, const char *name, const std::string &value) = 0;
    virtual int get_option_item(const char *name, std::string &out) const = 0;
    virtual int set_shared_spillfill(kxn::far_vm_ptr_tmpl_t<unsigned long> addr, unsigned size) = 0;
    virtual int set_mc_shared_buffer(const kxn::far_vm_ptr_tmpl_t<unsigned long> &addr, unsigned size) = 0;
    virtual bool set_teml_implicit_pwr_ctrl(bool /*on*/) { return false; }
    virtual void set_retention_mode(std::uint8_t mode) = 0;
    virtual std::uint8_t get_retention_mode() const = 0;
    virtual int explicit_cached_release(KestrelNNEnv & /*env*/) { return kxn::kStatusFailed; }
    virtual int check_yield_cached_release(KestrelNNEnv & /*env*/) { return 0; }
    virtual std::uint64_t get_active_event() const { return 0; }
    virtual void set_active_event(unsigned long /*code*/) {}
    virtual int set_perfinfo(bool /*use_64bit*/, perfevent * /*events*/, unsigned /*n*/) { return kxn::kStatusFailed; }
    virtual int get_perfinfo(perfevent * /*out*/, unsigned /*n*/) { return kxn::kStatusFailed; }
    virtual std::uint32_t optrace_size() const { return 0; }
    virtual std::uint32_t optrace_get(traceevent * /*out*/, unsigned /*n*/) { return 0; }
    virtual std::uint32_t get_exec_tid() const = 0;
    virtual kxn::OpIdAndAddr get_op_id_and_addr(const void * /*addr*/) { return {}; }
    virtual std::uint32_t get_num_opinfos() const { return 0; }
    virtual std::uint32_t get_opinfo_data(opinfo * /*out*/, unsigned /*n*/) { return 0; }
    virtual const void *get_run_trace() const = 0;
    virtual const void *get_yield_stats() const = 0;
    virtual PmuSampler *pmu_sampler() const { return nullptr; }
    virtual const void *get_aux_trace() const = 0;
    virtual Tensor *get_input_output_tensor(int i, bool input) = 0;
    virtual int reserved_zero() { return 0; }
};

class alignas(128) Graph : public kxn::GraphCore, public KestrelNNGraph {
public:
    enum alloc_sel : int { kNoAllocator = 0, kAllocatorRestore = 1, kAllocatorOptions = 2 };
    enum deser_runlist_mode : unsigned { kRunlistPlain = 0, kRunlistRaw = 1, kRunlistSegment = 2 };
    using TensorPtr = std::unique_ptr<Tensor, kxn::DeleterWithDisable<Tensor>>;

    // A bare graph for the lower layers' tests: kGraphStateCreated, no environment and no allocator; its options are
    // at their defaults while the plain option copies in kxn::GraphCore stay cleared.
    Graph();
    explicit Graph(kxn::GraphSharedContext *shared);
    // The base constructor: sel 1 or 2 makes the runtime allocator; the option pairs are applied.
    Graph(KestrelNNEnv &env, unsigned long id, alloc_sel sel, const optionpair *opts, unsigned n_opts);
    // The base constructor with the allocator of graphs made from options.
    Graph(KestrelNNEnv &env, unsigned long id, const optionpair *opts, unsigned n_opts)
        : Graph(env, id, kAllocatorOptions, opts, n_opts) {}
    // Restores the graph from d; the outcome is get_status() and d's pending error.
    Graph(KestrelNNEnv &env, unsigned long id, kxn::Deserializer &d, const kxn::McEntries &mc_entries,
          const optionpair *opts, unsigned n_opts, const kxn::far_vm_ptr_tmpl_t<unsigned long> &params_weights,
          unsigned params_weights_size, const kestrel_nn_wide_iovec_t &weights, bool single_buf,
          const unsigned long long *weight_names, const unsigned long long *weight_bufs, unsigned n_weight_bufs,
          const kestrel_nn_wide_iovec_t &vtcm_backup, std::vector<const kestrel_nn_wide_iovec_t *> *weight_iovecs);
    ~Graph() override;

    // --- interface operations (graph.cpp) ---
    unsigned long get_graph_id() const override { return graph_id; }
    int append_node(const std::string &name, unsigned long id, const InputDef *inputs, unsigned n_in,
                    const OutputDef *outputs, unsigned n_out) override;
    int append_const_node(unsigned long id, const OutputDef &def, const unsigned char *data, unsigned len) override;
    int prepare(KestrelNNEnv &env) override;
    // Maps the state to a status (kxn/status.h lists the status of each state); others kStatusStateFailed.
    int get_status() override;
    unsigned input_count() const override { return static_cast<unsigned>(graph_inputs.size()); }
    unsigned output_count() const override;
    int get_defs_for_inputs(std::vector<OutputDef> &defs) const override;
    int get_defs_for_outputs(std::vector<OutputDef> &defs) const override;
    bool is_opname_registered(const std::string &name) const override;
    int fixup_axis_const_node(unsigned long a, unsigned long b, unsigned long c) override;
    int fixup_node_shape(InputDef input, const unsigned *dims, unsigned long rank) override;
    std::uint64_t get_yield_time_us() const override { return run_lists.yield_time_us; }
    std::uint64_t get_main_time_us() const override { return run_lists.main_time_us; }
    // -1 when no option has the name; otherwise the result of applying the options that act at once.
    int set_option_item(KestrelNNEnv &env, const char *name, const std::string &value) override;
    int get_option_item(const char *name, std::string &out) const override { return options.get_option(name, out); }
    int set_shared_spillfill(kxn::far_vm_ptr_tmpl_t<unsigned long> addr, unsigned size) override;
    int set_mc_shared_buffer(const kxn::far_vm_ptr_tmpl_t<unsigned long> &addr, unsigned size) override;
    void set_retention_mode(std::uint8_t mode) override { run_lists.retention_mode = mode; }
    std::uint8_t get_retention_mode() const override { return run_lists.retention_mode; }
    std::uint32_t get_exec_tid() const override { return run_lists.exec_tid; }
    const void *get_run_trace() const override { return &run_lists.run_trace; }
    const void *get_yield_stats() const override { return &run_lists.yield_stats; }
    const void *get_aux_trace() const override { return &aux_trace; }
    // Element i of the inputs or outputs; null for an index out of range.
    Tensor *get_input_output_tensor(int i, bool input) override;
    // Always std::runtime_error("get_full_allocator").
    virtual kxn::Allocator *get_full_allocator() const;
    virtual void empty_hook() {}
    virtual void pre_runlist_hook() {}

    // Sixteen far-address table entries; dump() logs them at level 11.
    struct far_address_translator_t {
        std::uintptr_t table[16] = {};
        void dump() const;
    };

    // Output m - N + i of the N persistent-state outputs; null (logged) outside 0..N-1.
    Tensor *get_persistent_state_tensor(int i) override;
    Tensor *get_input(int k) override;
    // Entry i of the output table; null (logged) when i is not below its size.
    Tensor *get_output(int i) override;
    std::size_t output_entry_count() const override { return graph_outputs.size(); }
    void enroll_for_recompile(Op &op) override;

    // --- graph object (graph.cpp) ---
    // The high word is next_id (then incremented), the low word the low 32 bits of hint.
    std::uint64_t new_id(unsigned long long hint);
    // Keeps a simple op alive for the graph's lifetime: the newest heads the graph's chain.
    void simpleop_retain(std::unique_ptr<kxn::SimpleOpBase> &&op) override;
    // Pushes {id_offset, pass} on the subgraph stack.
    void enqueue_subgraph(std::uint32_t id_offset, std::uint32_t pass) override;
    // Registers the default operator package name once per process unless skip is set.
    static void init_once(bool skip);
    int set_init_options(KestrelNNEnv &env, const optionpair *opts, unsigned n);
    // Applies the options that take effect at once (thread counts, trace and statistics capacities);
    // 0, or -1: with kGraphStateFailed when the environment refused a thread count, with the state left as
    // it was (and the size put back) when a trace or statistics size is above its cap.
    virtual int set_option_finalize(KestrelNNEnv &env);
    std::uint32_t get_vtcm_option_size() const;
    std::uint32_t get_vtcm_size() const { return vtcm_needed; }
    bool setup_vtcm(KestrelNNEnv &env, unsigned used, const kxn::McEntries &mc_entries,
                    const kestrel_nn_wide_iovec_t &backup);

    // --- restore (graph_restore.cpp) ---
    void create_optimized_graph(KestrelNNEnv &env, kxn::Deserializer &d, const kxn::McEntries &mc_entries,
                                kxn::far_vm_ptr_tmpl_t<unsigned long> params_weights, unsigned params_weights_size,
                                const kestrel_nn_wide_iovec_t &weights, bool single_buf,
                                const kestrel_nn_wide_iovec_t &vtcm_backup);
    bool set_teml_type_during_deser(KestrelNNEnv &env, unsigned n_matrix_ops);
    // False, with the message, when a compiled list holds a wait that no signal of the running lists reaches,
    // or signals that count a checkpoint word below 0.
    bool checkpoints_sound(KestrelNNEnv &env) const;
    // The restore's last steps after the run lists: bypass flags, state 3 and the timing line.
    void finish_restore(std::uint64_t t_start, std::uint64_t t_upper, std::uint64_t t_inner, unsigned n_ops);
    // The run lists of a segmented graph by the concurrent restore (deser_concurrent.cpp).
    void restore_segments_concurrently(KestrelNNEnv &env, kxn::Deserializer &d, std::uint64_t t_start);
    void set_init_aborted_state();
    // Takes a use of each loaded op package that d's operator types came from.
    void hold_op_packages(const kxn::Deserializer &d);
    // Points the persistent-state outputs at consecutive 256-byte aligned parts of mem; false (logged)
    // when the outputs do not fit in bytes.
    bool map_persistent_state(void *mem, std::size_t bytes);

    // --- auxiliary data (graph_aux.cpp) ---
    // Reads one section from first_word (already read) up to end_marker; 0, or a failure status.
    int handle_auxdata_deser(kxn::Deserializer &d, unsigned first_word, unsigned end_marker);
    // The "Mo" record: word 0 becomes aux_modes, the rest is skipped.
    void decode_auxdata_modes(kxn::Deserializer &d, unsigned tag, unsigned n_words);

    // --- run lists (kxn/runlists.h), compilation and execution (runlist_*.cpp, graph_exec.cpp) ---
    // Reads the run-list size words A, B and C, gives in M and S the sizes the matrix and elementwise lists
    // already have, and sizes the lists; main_size, or 0 with state set.
    unsigned setup_runlists(KestrelNNEnv &env, kxn::Deserializer &d, unsigned &main_size, unsigned &A, unsigned &B,
                            unsigned &C, unsigned &M, unsigned &S);
    // Reads n_records operator records into the run lists: modes 0 (no raw arena) and 1 (raw arena) on
    // the restoring thread, handing slices to worker when there is one; mode 2 for one segment.
    template <int Mode>
    void deserialize_runlist(kxn::Deserz &d, kxn::OSInitWorkerThread *worker, unsigned long n_records,
                             unsigned long n_listless, const kxn::SegmentSlices *slices = nullptr);
    // Restores one segment of a segmented graph with the segment reader of worker (kxn/deser_concurrent.h);
    // 0 or 255.
    int segmentjob_deserialize_ops(kxn::Deserializer &d, unsigned segment, unsigned worker);
    int compile(KestrelNNEnv &env, kxn::RunLists &lists);
    int compile(KestrelNNEnv &env);
    // The init worker's job: compile operators from..to-1 of one run list.
    void compile(int list, int from, int to) override;
    int execute(KestrelNNEnv &env) override;
    void trigger_abort() override;
    void request_yield();
    int trigger_cached_acquire_cancel() override;
    int explicit_cached_release(KestrelNNEnv &env) override;
    int check_yield_cached_release(KestrelNNEnv &env) override;
    bool set_teml_implicit_pwr_ctrl(bool on) override;

    // --- performance information, op trace and op info (graph_perf.cpp) ---
    std::uint32_t optrace_size() const override;
    // Writes at most n records (the setup event first, the end event last); 0 when n is below 2.
    std::uint32_t optrace_get(traceevent *out, unsigned n) override;
    void copy_trace_info_item(traceevent &out, const kxn::Event &e);
    Op *locate_op(const void *addr);
    kxn::OpIdAndAddr get_op_id_and_addr(const void *addr) override;
    // The checked access to the extra-info map (std::out_of_range "minimap::at").
    const kxn::OpExtraInfo &get_extra_info_checked(const Op *op) const;
    void update_extra_info_map();
    void update_optrace_decoder(const kxn::Executable::ExecType *entries, std::uint32_t count,
                                const std::vector<Op *> &ops);
    static std::uint32_t get_opinfo_size(const std::vector<Op *> &ops);
    std::uint32_t get_num_opinfos() const override;
    // Records written (at most n).
    std::uint32_t get_opinfo_data(opinfo *out, unsigned n) override;
    void set_active_event(unsigned long code) override;
    std::uint64_t get_active_event() const override;
    std::uint64_t get_perfinfo_event(std::uint32_t code, std::int32_t counter, bool active) override;
    std::uint64_t get_perfinfo_event(const kxn::PerfInfo &p) { return get_perfinfo_event(p.code, p.counter, false); }
    // The reading of the active event's counter that a graph run is measured with.
    std::uint64_t read_active_counter() const;
    int set_perfinfo(bool use_64bit, perfevent *events, unsigned n) override;
    void update_start_perfinfo();
    void update_stop_perfinfo();
    int get_perfinfo(perfevent *out, unsigned n) override;
    std::uint64_t get_compression_enable() const;
    std::uint64_t get_compression_stat(unsigned select);
    void clear_compression_stats();
    PmuSampler *pmu_sampler() const override { return perf.sampler.get(); }
    void start_pmu_sampler();
    void stop_pmu_sampler();
    void wait_on_pmu_sampler();
    bool check_valid_pmu_sampler_event();
    void update_sched_info(std::uint32_t num_reschds, std::uint32_t num_run);
    int set_file_io(std::shared_ptr<std::iostream> stream, KestrelNNFileType type) override;
    int get_kestimate_output(KestimateOutput &out) override;

    // --- graph fields ---
    std::uint32_t next_id = 4112;
    // The run lists with their checkpoints, compiled lists and the state executions keep.
    kxn::RunLists run_lists;
    kxn::RecordRing<kxn::AuxTraceRecord> aux_trace{128};
    kxn::GraphPerf perf;
    std::uint8_t restored = 0;
    std::unique_ptr<kxn::SimpleOpBase, void (*)(kxn::SimpleOpBase *)> simple_ops{nullptr, nullptr};
    std::vector<const void *> shared_objects;      // by 1-based index in the stream
    std::vector<const void *> shared_object_kinds; // parallel to shared_objects; null where not known
    std::uint32_t state = kxn::kGraphStateCreated;
    std::vector<TensorPtr> graph_inputs;
    std::vector<TensorPtr> graph_outputs;
    std::uint32_t persistent_state_count = 0;
    // The memory the persistent state tensors live in, from restore to the graph's end.
    std::vector<std::uint64_t> persistent_state_memory;
    std::uint32_t persistent_state_word = 0;
    std::uint32_t vtcm_needed = 0;
    std::uint32_t deser_cycles = 0;
    std::int32_t ceng_handle = -1;
    kxn::DlbcState dlbc;                       // compression-engine apertures (kxn/dlbc.h)
    std::vector<std::uint32_t> flarcd_handles; // compressed-format decoder handles; none on this device
    std::uint32_t weights_compressed = 0;
    std::uint32_t weights_compression_format = 0;
    std::uint8_t pf_flag = 0;
    std::uint8_t aux_si_flag = 0; // the "SI" record was present
    std::uint32_t graph_checksum = 0;

    // --- record arena (kxn::GraphCore points at them and keeps the selection flags) ---
    kxn::Crate own_crate; // the main arena: operators and their tensors
    kxn::Crate io_crate;  // the graph's input and output tensors
    kxn::GraphSharedContext *shared = nullptr;
    // The op packages whose operators the graph restored: their libraries stay loaded until the graph's
    // records are destroyed.
    kxn::OpPackageUses op_package_uses;

    // --- execution environment and VTCM ---
    VtcmWrapper vtcm_wrapper;
    VtcmCacheInstance *cache_instance = nullptr; // of the running execution
    std::uint32_t active_workers = 0;            // background workers running this graph's lists
    // Where the executors of this graph's lists sleep while an entry waits on a checkpoint word; whoever
    // completes a checkpoint or sets one of the executors' stop words wakes it.
    kxn::WakeWord checkpoint_wake;
    // The release callback handed to the compute-resource manager, with the graph as argument.
    static int request_yield_callback(unsigned context_id, void *graph);
    // Stops the graph's background workers before the VTCM is given up.
    void sync_bkgrnd_workers(KestrelNNEnv &env) override;

    // --- tensors and memory ---
    // The owner of the allocator; kxn::GraphCore::allocator follows it.
    kxn::synced_owner<kxn::Allocator> allocator{kxn::GraphCore::allocator};
    // Whether the allocator is the runtime allocator, settled once for each allocator (address and class)
    // the graph holds: each execution copies the memory layout from it (kxn::copy_memory_layout).
    struct LayoutSource {
        const kxn::Allocator *allocator = nullptr;
        const void *type = nullptr; // the allocator's std::type_info
        const fa::RuntimeAllocator *runtime = nullptr;
    } layout_source;

    // --- options ---
    // The graph's options record, built with its defaults when the graph is constructed.
    GraphOptions options;
    // Copies the options that the lower layers read as plain members of kxn::GraphCore.
    void refresh_option_copies();

private:
    void construct_base(KestrelNNEnv *env, unsigned long id, alloc_sel sel, const optionpair *opts, unsigned n_opts);
};

// The graphs the registry makes from option pairs; they differ from Graph only in their deleting
// destructor.
class GraphPrepare : public Graph {
public:
    using Graph::Graph;
    ~GraphPrepare() override;
};

#endif
