#ifndef KXN_GRAPH_H
#define KXN_GRAPH_H

// The graph object as the lower layers of the engine see it. The graph runtime grows this class; each
// layer adds the members it owns in its own section below.

#include <cstdint>
#include <map>
#include <memory>

#include "kxn/crate.h"
#include "kxn/dma_manager.h"
#include "kxn/vtcm.h"

namespace kxn {

// State that several graphs restored from one context share: the arena they restore into when they do
// not own one, and the aligned allocations made on their behalf (aligned address -> owned raw block).
struct GraphSharedContext {
    Crate crate;
    std::map<void *, std::unique_ptr<unsigned char[]>> tracked_allocations;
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
};

#endif
