#ifndef KXN_GRAPH_H
#define KXN_GRAPH_H

// The graph object as the lower layers of the engine see it. The graph runtime grows this class; each
// layer adds the members it owns in its own section below.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "kxn/allocator.h"
#include "kxn/crate.h"
#include "kxn/dma_manager.h"
#include "kxn/graph_options.h"
#include "kxn/vtcm.h"

namespace kxn {

// State that several graphs restored from one context share: the arena they restore into when they do
// not own one, and the aligned allocations made on their behalf (aligned address -> owned raw block).
struct GraphSharedContext {
    Crate crate;
    std::map<void *, std::unique_ptr<unsigned char[]>> tracked_allocations;
};

} // namespace kxn

class Interface;

// --- operators ---
class Op;
namespace kxn {
// What the graph knows of an operator apart from its class.
struct OpExtraInfo {
    unsigned long long op_id = 0;
    std::pair<int, int> checkpoints{-1, -1}; // (first, second); -1, -1 when none are set
};
} // namespace kxn

class Graph {
public:
    Graph() = default;
    explicit Graph(kxn::GraphSharedContext *shared) : owns_crate(false), shared(shared) {}
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;
    virtual ~Graph() { own_crate.clear(this); }

    // --- record arena ---
    bool owns_crate = true;
    kxn::Crate own_crate;
    kxn::GraphSharedContext *shared = nullptr;

    // --- DMA ---
    kxn::DMA_Manager dma{this};
    std::uint64_t dma_wait_cycles = 0; // processor cycles spent in DMA waits

    // --- execution environment and VTCM ---
    VtcmWrapper vtcm_wrapper;
    bool cache_held = false;                     // the graph holds the cached VTCM (VtcmCacheInstance)
    VtcmCacheInstance *cache_instance = nullptr; // of the running execution
    std::uintptr_t vtcm_base = 0;                // VTCM the graph holds now; block offsets are added to it
    std::uint32_t exec_flags = 0;                // bit 1: another client asked for the VTCM, yield
    std::uint32_t active_workers = 0;            // background workers running this graph's lists
    virtual unsigned long get_graph_id() const { return 0; }
    // The init worker's job: compile operators from..to-1 of one run list.
    virtual void compile(int /*list*/, int /*from*/, int /*to*/) {}
    // The release callback handed to the compute-resource manager, with the graph as argument.
    static int request_yield_callback(unsigned context_id, void *graph);
    // Stops the graph's background workers before the VTCM is given up.
    void sync_bkgrnd_workers(KestrelNNEnv &env);

    // --- tensors and memory ---
    // Graph options read while pools and tensors are restored; each is on when the option's value is not 0.
    bool deser_share_spill_fill = false; // the caller hands over the spill/fill buffer later
    bool deser_write_to_const = false;
    bool deser_force_non_copyless = false;
    bool combine_weight_spill_fill_dlbc_apertures = false; // switched off by the restore without a second aperture
    bool prepare_only = false;                             // no big buffers
    bool disable_wide_croutons = false;
    bool disable_tall_croutons = false;
    // Interface records, one ordered set per scale/offset element type.
    struct Interfaces {
        std::set<const Interface *> by_type[6];
        void clear() {
            for (auto &s : by_type) s.clear();
        }
    };
    Interfaces interfaces;
    // Tracked allocations of a graph without a shared context. Declared before the allocator, which frees
    // into it when it is destroyed.
    kxn::tracked_allocation_map own_tracked_allocations;
    std::unique_ptr<kxn::Allocator> allocator;

    // --- performance sampling ---
    // The 64-bit value of performance event `code`, read from PMU counter `counter` where the event has
    // one; the PMU sampler calls it from its own thread with active false and keeps the low 32 bits.
    virtual std::uint64_t get_perfinfo_event(std::uint32_t /*code*/, std::int32_t /*counter*/, bool /*active*/) {
        return 0;
    }

    // --- operators ---
    // Stores the record for op, creating its entry when op has none; returns the entry.
    kxn::OpExtraInfo &set_extra_info(const Op *op, const kxn::OpExtraInfo &info) { return op_extra_info[op] = info; }
    // The record of op; an operator without one reads as id 0 without checkpoints.
    const kxn::OpExtraInfo &get_extra_info(const Op *op) const {
        static const kxn::OpExtraInfo none;
        const auto it = op_extra_info.find(op);
        return it != op_extra_info.end() ? it->second : none;
    }
    std::unordered_map<const Op *, kxn::OpExtraInfo> op_extra_info;
    // Bytes of VTCM from vtcm_base that the graph holds now (0: none); set together with vtcm_base. Block
    // zap lists that would write beyond it are refused.
    std::size_t vtcm_held_bytes = 0;

    // --- options ---
    // The graph's options record, built with its defaults when the graph is constructed.
    GraphOptions options;
    // Sets one option by name: -1 when no option has the name; otherwise the result of applying, at once,
    // the options that act on a change (set_option_finalize).
    int set_option_item(KestrelNNEnv &env, const char *name, const std::string &value) {
        if (options.set_option(name, value) != 0) return -1;
        return set_option_finalize(env);
    }
    int get_option_item(const char *name, std::string &out) const { return options.get_option(name, out); }
    // Applies the options that take effect at once (thread counts, trace and statistics capacities, the
    // op-delay seed); the graph runtime provides it. 0 on success, -1 when the environment refused a count.
    virtual int set_option_finalize(KestrelNNEnv & /*env*/) { return 0; }
};

#endif
