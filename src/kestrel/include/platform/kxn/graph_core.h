#ifndef KXN_GRAPH_CORE_H
#define KXN_GRAPH_CORE_H

// The graph as the layers below the graph layer see it: the state they read and write while a graph is
// restored and run (record arenas, allocator, DMA manager, VTCM window, option copies, per-operator
// records), and the few calls they make back into the graph, as virtual functions that Graph overrides.
//
// Graph, in the graph layer, derives from GraphCore and owns the objects that live in the upper layers (the
// arenas, the allocator, the shared context); GraphCore holds plain pointers to them, which Graph sets.
// Fields that operators read on their hot paths (vtcm_base, dma, allocator) are direct members.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kxn/dma_manager.h"
#include "kxn/mailbox.h"
#include "kxn/minimap.h"
#include "kxn/tracked_block.h"

class Interface;
class KestrelNNEnv;
namespace fa {
struct PoolDesc;
}
class Op;
class Tensor;

namespace kxn {

class Allocator;
class Crate;
class SimpleOpBase;

// What the graph knows of an operator apart from its class: words 0-4 of its run-list attribute record
// and the fields compilation adds.
struct OpExtraInfo {
    unsigned long long op_id = 0;
    std::pair<int, int> checkpoints{-1, -1}; // (wait, signal); -1 when none is set
    std::uint32_t registry_word = 0;
    std::uint16_t attr_masked_field = 0; // the record's masked field, low 10 bits cleared
    std::uint16_t attr_copied_field = 0; // the record's copied field
    std::uint16_t unused_half = 0;       // 0, read by nothing
    std::uint8_t unused_byte = 0;        // 0, read by nothing
};

// An owning pointer that keeps a plain pointer elsewhere (a GraphCore field) equal to the object it owns,
// through every change of owner: construction, assignment, reset, release and destruction. Used like a
// std::unique_ptr<T>.
template <typename T> class synced_owner {
public:
    explicit synced_owner(T *&view) noexcept : view_(view) { view_ = nullptr; }
    synced_owner(const synced_owner &) = delete;
    synced_owner &operator=(const synced_owner &) = delete;
    ~synced_owner() { reset(); }

    template <typename U> synced_owner &operator=(std::unique_ptr<U> &&p) noexcept {
        reset(p.release());
        return *this;
    }
    synced_owner &operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    // The view shows p before the previous object is destroyed.
    void reset(T *p = nullptr) noexcept {
        view_ = p;
        owner_.reset(p);
    }
    T *release() noexcept {
        view_ = nullptr;
        return owner_.release();
    }

    T *get() const noexcept { return owner_.get(); }
    T &operator*() const { return *owner_; }
    T *operator->() const noexcept { return owner_.get(); }
    explicit operator bool() const noexcept { return owner_ != nullptr; }
    friend bool operator==(const synced_owner &o, std::nullptr_t) noexcept { return o.owner_ == nullptr; }

private:
    std::unique_ptr<T> owner_;
    T *&view_;
};

class GraphCore {
public:
    GraphCore() = default;
    GraphCore(const GraphCore &) = delete;
    GraphCore &operator=(const GraphCore &) = delete;
    virtual ~GraphCore() = default;

    // --- calls back into the graph ---
    virtual unsigned long get_graph_id() const { return graph_id; }
    // The init worker's job: compile operators from..to-1 of one run list.
    virtual void compile(int list, int from, int to) = 0;
    // Stops the graph's background workers before the VTCM is given up.
    virtual void sync_bkgrnd_workers(KestrelNNEnv &env) = 0;
    // The 64-bit value of performance event `code`, read from PMU counter `counter` where the event has
    // one; the PMU sampler calls it from its own thread with active false and keeps the low 32 bits.
    virtual std::uint64_t get_perfinfo_event(std::uint32_t /*code*/, std::int32_t /*counter*/, bool /*active*/) {
        return 0;
    }
    // Element i of the graph's inputs or outputs, bound to the caller's buffers for a run; null for an index
    // out of range. Graph input and output operators reach the caller's data through it.
    virtual Tensor *get_input_output_tensor(int i, bool input) = 0;
    // Persistent state tensor i (the last outputs of the graph); null (logged) out of range.
    virtual Tensor *get_persistent_state_tensor(int i) = 0;
    // Graph input k for an input operator: null, logged with the input count, when k (unsigned) is out of
    // range; null without a message for an entry that holds no tensor.
    virtual Tensor *get_input(int k) { return get_input_output_tensor(k, true); }
    // Entry i of the output table, persistent state included; null when the entry has no tensor, null and
    // logged when i, taken as unsigned, is not below the number of entries.
    virtual Tensor *get_output(int i) { return get_input_output_tensor(i, false); }
    // The number of entries of the output table, persistent state included.
    virtual std::size_t output_entry_count() const { return 0; }
    // Takes a package operator's simple op for the graph's lifetime (the graph's chain owns it). A graph
    // that keeps no chain refuses it (std::logic_error), so that no wrapper outlives its op.
    virtual void simpleop_retain(std::unique_ptr<SimpleOpBase> && /*op*/) {
        throw std::logic_error("graph keeps no simple ops");
    }
    // Queues the subgraph at id offset from this graph's id, to run after this graph's lists (control-flow
    // operators). A graph that runs no subgraphs ignores it.
    virtual void enqueue_subgraph(std::uint32_t /*id_offset*/, std::uint32_t /*pass*/) {}
    // Enrols op in one of the graph's recompile lists (the next in turn, under the recompile mutex), so that
    // the graph's recompile step compiles it again; nothing while the graph suppresses enrolment.
    virtual void enroll_for_recompile(Op & /*op*/) {}

    // --- execution ---
    std::uint32_t exec_flags = 0; // kExecFlag* bits (kxn/status.h)
    // The environment that runs the graph's lists, set as each execution is set up; operators spread their
    // work over its workers through it. Null for a graph that has not run.
    KestrelNNEnv *run_env = nullptr;
    std::uint32_t graph_id = 0;
    Mailbox mailbox; // this core's doorbells and the mailboxes of the other cores

    // --- graph input and output ---
    std::uint32_t aux_modes = 0; // bit 2 allows the output bypass
    std::uint8_t input_dma_bypass = 0;
    std::uint8_t output_dma_bypass = 0;
    bool dynamic_graph_input = false; // option dynamic_graph_input: inputs may arrive below their maxima
    // Option quant_is_updateable: quantization parameters may change after compile, so compile steps keep
    // nothing that depends on them.
    bool quant_is_updateable = false;

    // --- record arena ---
    // Records go to *io_crate_ptr while io_crate_active is set, else to *own_crate_ptr when owns_crate is
    // set, else to *shared_crate (null: the graph has no arena).
    bool io_crate_active = false; // while set, the graph's crate is io_crate
    bool owns_crate = true;
    Crate *own_crate_ptr = nullptr; // Graph::own_crate, the main arena: operators and their tensors
    Crate *io_crate_ptr = nullptr;  // Graph::io_crate, the graph's input and output tensors
    Crate *shared_crate = nullptr;  // the arena of the graph's shared context; null without one

    // --- DMA ---
    DMA_Manager dma{this};
    // DMA ids by checkpoint tag (spill, fill and checkpoint operators), and the size the restored operators
    // require of it (largest tag + 1, raised atomically while operators are restored).
    std::vector<std::uint32_t> chkpt_tag_table;
    std::uint32_t chkpt_tag_table_required = 0;
    std::uint64_t dma_wait_cycles = 0; // processor cycles spent in DMA waits
    // Compressed-weights pool in 256-byte units [start, end); the flag is set once its compression aperture
    // is held. Transfers whose source lies in it are read compressed and expanded on the way into VTCM.
    std::uintptr_t dlbc_weights_start_unit = 0;
    std::uintptr_t dlbc_weights_end_unit = 0;
    bool dlbc_weights_active = false;
    bool in_compressed_weights(const void *p) const {
        const std::uintptr_t u = reinterpret_cast<std::uintptr_t>(p) / 256;
        return dlbc_weights_active && dlbc_weights_start_unit <= u && u < dlbc_weights_end_unit;
    }

    // --- VTCM ---
    bool cache_held = false;      // the graph holds the cached VTCM (VtcmCacheInstance)
    std::uintptr_t vtcm_base = 0; // VTCM the graph holds now; block offsets are added to it
    // Bytes of VTCM from vtcm_base that the graph holds now (0: none); set together with vtcm_base. Block
    // zap lists that would write beyond it are refused.
    std::size_t vtcm_held_bytes = 0;

    // --- tensors and memory ---
    // Copies of graph options that the allocator and the tensor layer read while pools and tensors are
    // restored (each on when the option's value is not 0); the graph refreshes them from its options.
    bool deser_share_spill_fill = false; // the caller hands over the spill/fill buffer later
    bool deser_write_to_const = false;
    bool deser_force_non_copyless = false;
    bool combine_weight_spill_fill_dlbc_apertures = false; // switched off by the restore without a second aperture
    bool prepare_only = false;                             // no big buffers
    bool disable_wide_croutons = false;
    bool disable_tall_croutons = false;
    bool slc_alloc_all_spills = false;          // every spilled block is transferred as cacheable
    bool slc_disable_spillfill_caching = false; // spill and fill transfers never cacheable
    // The memory layout copied before each execution: the TCM address mask, the default spill base and
    // the allocator's pool records (pool i of the stream is entry i - 1).
    std::uint32_t address_mask = 0;
    std::uint64_t default_spill_base = 0;
    const fa::PoolDesc *pool_table = nullptr;
    std::uint32_t pool_count = 0;
    // Interface records, one ordered set per scale/offset element type.
    struct Interfaces {
        std::set<const Interface *> by_type[6];
        void clear() {
            for (auto &s : by_type)
                s.clear();
        }
    };
    Interfaces interfaces;
    // Tracked allocations of a graph without a shared context; with one, shared_tracked_allocations is its
    // context's map. The allocator frees into them when it is destroyed.
    TrackedAllocationMap own_tracked_allocations;
    TrackedAllocationMap *shared_tracked_allocations = nullptr;
    // The graph's allocator (owned by Graph; null when it has none).
    Allocator *allocator = nullptr;

    // --- graph constants ---
    // The tensors the graph's constant wrappers hold, noted as each wrapper is restored (segment readers and
    // the init worker's compiles run at once, hence the lock). An operator may derive data from a constant
    // operand once, at compile, and keep it while constants_generation stays what it was then: a patch that
    // rewrites constant memory counts up the generation.
    void note_constant(const Tensor *t) {
        if (t == nullptr) return;
        const std::lock_guard<std::mutex> hold(constants_mutex_);
        constants_.insert(t);
    }
    bool is_constant(const Tensor *t) const {
        if (t == nullptr) return false;
        const std::lock_guard<std::mutex> hold(constants_mutex_);
        return constants_.count(t) != 0;
    }
    std::atomic<std::uint32_t> constants_generation{0};

    // --- operators ---
    // Stores the record for op, creating its entry when op has none; returns the entry.
    OpExtraInfo &set_extra_info(const Op *op, const OpExtraInfo &info) { return op_extra_info[op] = info; }
    // The record of op; an operator without one reads as id 0 without checkpoints.
    const OpExtraInfo &get_extra_info(const Op *op) const {
        static const OpExtraInfo none;
        const auto it = op_extra_info.find(op);
        return it != op_extra_info.end() ? it->second : none;
    }
    // The extra-info map.
    minimap<const Op *, OpExtraInfo> op_extra_info;

private:
    mutable std::mutex constants_mutex_;
    std::unordered_set<const Tensor *> constants_;
};

} // namespace kxn

#endif
