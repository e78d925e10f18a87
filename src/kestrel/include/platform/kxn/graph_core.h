#ifndef KXN_GRAPH_CORE_H
#define KXN_GRAPH_CORE_H

// The graph as the layers below the graph layer see it: the state they read and write while a graph is
// restored and run (record arenas, allocator, DMA manager, VTCM window, option copies, per-operator
// records), and the few calls they make back into the graph, as virtual functions that Graph overrides.
// Its base, OpGraph (kxn/op_graph.h), is the part that operators see; operators never see the rest.
//
// Graph, in the graph layer, derives from GraphCore and owns the objects that live in the upper layers (the
// arenas, the allocator, the shared context); GraphCore holds plain pointers to them, which Graph sets.
// Fields that operators read on their hot paths (vtcm_base, dma, allocator) are direct members of OpGraph.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kxn/mailbox.h"
#include "kxn/minimap.h"
#include "kxn/op_graph.h"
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

class GraphCore : public OpGraph {
public:
    GraphCore() = default;
    GraphCore(const GraphCore &) = delete;
    GraphCore &operator=(const GraphCore &) = delete;
    ~GraphCore() override = default;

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
    // Takes a package operator's simple op for the graph's lifetime (the graph's chain owns it). A graph
    // that keeps no chain refuses it (std::logic_error), so that no wrapper outlives its op.
    virtual void simpleop_retain(std::unique_ptr<SimpleOpBase> && /*op*/) {
        throw std::logic_error("graph keeps no simple ops");
    }

    // --- execution ---
    std::uint32_t exec_flags = 0; // kExecFlag* bits (kxn/status.h)
    std::uint32_t graph_id = 0;
    Mailbox mailbox; // this core's doorbells and the mailboxes of the other cores

    // --- graph input and output ---
    std::uint32_t aux_modes = 0; // bit 2 allows the output bypass

    // --- record arena ---
    // Records go to *io_crate_ptr while io_crate_active is set, else to *own_crate_ptr when owns_crate is
    // set, else to *shared_crate (null: the graph has no arena).
    bool io_crate_active = false; // while set, the graph's crate is io_crate
    bool owns_crate = true;
    Crate *own_crate_ptr = nullptr; // Graph::own_crate, the main arena: operators and their tensors
    Crate *io_crate_ptr = nullptr;  // Graph::io_crate, the graph's input and output tensors
    Crate *shared_crate = nullptr;  // the arena of the graph's shared context; null without one

    // --- DMA ---
    // DMA ids by checkpoint tag (spill, fill and checkpoint operators), and the size the restored operators
    // require of it (largest tag + 1, raised atomically while operators are restored).
    std::vector<std::uint32_t> chkpt_tag_table;
    std::uint32_t chkpt_tag_table_required = 0;
    using OpGraph::dma_wait_cycles; // processor cycles spent in DMA waits
    // Set once the compressed-weights pool's compression aperture is held.
    using OpGraph::dlbc_weights_active;

    // --- VTCM ---
    bool cache_held = false; // the graph holds the cached VTCM (VtcmCacheInstance)

    // --- tensors and memory ---
    // Copies of graph options that the allocator and the tensor layer read while pools and tensors are
    // restored (each on when the option's value is not 0); the graph refreshes them from its options.
    bool deser_share_spill_fill = false; // the caller hands over the spill/fill buffer later
    bool deser_write_to_const = false;
    bool deser_force_non_copyless = false;
    bool combine_weight_spill_fill_dlbc_apertures = false; // switched off by the restore without a second aperture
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

    // --- graph constants ---
    // Notes a tensor that a constant wrapper holds, as the wrapper is restored (OpGraph::is_constant).
    void note_constant(const Tensor *t) {
        if (t == nullptr) return;
        const std::lock_guard<std::mutex> hold(constants_mutex_);
        constants_.insert(t);
    }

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
};

// The GraphCore of which g is the view (every OpGraph is one's first part): for the layers below the
// operators, which take the view in the operator interfaces and keep the full type.
inline GraphCore &graph_core_of(OpGraph &g) {
    return static_cast<GraphCore &>(g);
}
inline const GraphCore &graph_core_of(const OpGraph &g) {
    return static_cast<const GraphCore &>(g);
}
inline GraphCore *graph_core_of(OpGraph *g) {
    return static_cast<GraphCore *>(g);
}

} // namespace kxn

#endif
