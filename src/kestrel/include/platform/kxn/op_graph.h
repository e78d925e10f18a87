#ifndef KXN_OP_GRAPH_H
#define KXN_OP_GRAPH_H

// The graph as operators see it: the few calls they make back into the graph and the state they read on
// their paths (the DMA manager, the VTCM window, the allocator, the run environment, the input and output
// bypass flags, the options that decide how they prepare, the constants' record). Nothing else of the
// graph record is reachable from an operator: operator interfaces take an OpGraph, and the full record
// (GraphCore, kxn/graph_core.h) stays with the layers that restore and run graphs.
//
// Every OpGraph is the first part of a GraphCore: its constructor is GraphCore's alone, so the layers that
// keep the full type may turn an OpGraph they were handed back into its GraphCore (kxn::graph_core_of).
// The members are the record's own fields, read directly: the view adds no indirection.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "kxn/dma_manager.h"

class KestrelNNEnv;
class Op;
class Tensor;

namespace kxn {

class Allocator;
// The full graph record, which the graph layer and the layers below it use. Operators take OpGraph.
class GraphCore;

class OpGraph {
    // Processor cycles spent in DMA waits (GraphCore shows it). Declared before dma, whose last waits, as it
    // is destroyed, still count into it.
    std::uint64_t dma_wait_cycles = 0;

public:
    OpGraph(const OpGraph &) = delete;
    OpGraph &operator=(const OpGraph &) = delete;

    // --- calls back into the graph ---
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
    // Queues the subgraph at id offset from this graph's id, to run after this graph's lists (control-flow
    // operators). A graph that runs no subgraphs ignores it.
    virtual void enqueue_subgraph(std::uint32_t /*id_offset*/, std::uint32_t /*pass*/) {}
    // Enrols op in one of the graph's recompile lists (the next in turn, under the recompile mutex), so that
    // the graph's recompile step compiles it again; nothing while the graph suppresses enrolment.
    virtual void enroll_for_recompile(Op & /*op*/) {}

    // --- execution ---
    // The environment that runs the graph's lists, set as each execution is set up; operators spread their
    // work over its workers through it. Null for a graph that has not run.
    KestrelNNEnv *run_env = nullptr;

    // --- graph input and output ---
    std::uint8_t input_dma_bypass = 0;
    std::uint8_t output_dma_bypass = 0;
    bool dynamic_graph_input = false; // option dynamic_graph_input: inputs may arrive below their maxima
    // Option quant_is_updateable: quantization parameters may change after compile, so compile steps keep
    // nothing that depends on them.
    bool quant_is_updateable = false;
    bool prepare_only = false; // option prepare_only: no big buffers

    // --- DMA ---
    DMA_Manager dma;
    // Compressed-weights pool in 256-byte units [start, end). Transfers whose source lies in it, once its
    // compression aperture is held, are read compressed and expanded on the way into VTCM.
    std::uintptr_t dlbc_weights_start_unit = 0;
    std::uintptr_t dlbc_weights_end_unit = 0;
    bool in_compressed_weights(const void *p) const {
        const std::uintptr_t u = reinterpret_cast<std::uintptr_t>(p) / 256;
        return dlbc_weights_active && dlbc_weights_start_unit <= u && u < dlbc_weights_end_unit;
    }

    // --- VTCM ---
    std::uintptr_t vtcm_base = 0; // VTCM the graph holds now; block offsets are added to it
    // Bytes of VTCM from vtcm_base that the graph holds now (0: none); set together with vtcm_base. Block
    // zap lists that would write beyond it are refused.
    std::size_t vtcm_held_bytes = 0;

    // --- tensors and memory ---
    // The graph's allocator (owned by Graph; null when it has none).
    Allocator *allocator = nullptr;

    // --- graph constants ---
    // The tensors the graph's constant wrappers hold. An operator may derive data from a constant operand
    // once, at compile, and keep it while constants_generation stays what it was then: a patch that
    // rewrites constant memory counts up the generation.
    bool is_constant(const Tensor *t) const {
        if (t == nullptr) return false;
        const std::lock_guard<std::mutex> hold(constants_mutex_);
        return constants_.count(t) != 0;
    }
    std::atomic<std::uint32_t> constants_generation{0};

protected:
    virtual ~OpGraph() = default;

private:
    friend class GraphCore;
    friend class DMA_Manager;
    OpGraph() : dma(this) {}

    bool dlbc_weights_active = false; // the compression aperture is held (GraphCore shows it)
    // Noted by GraphCore as each constant wrapper is restored (segment readers and the init worker's
    // compiles run at once, hence the lock).
    mutable std::mutex constants_mutex_;
    std::unordered_set<const Tensor *> constants_;
};

} // namespace kxn

#endif
