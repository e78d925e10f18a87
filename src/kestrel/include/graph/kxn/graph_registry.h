#ifndef KXN_GRAPH_REGISTRY_H
#define KXN_GRAPH_REGISTRY_H

// The process-wide table of graphs by id. It hands out ids, creates graphs (empty ones from option
// pairs, restored ones from a serialized graph), keeps each under its id until it is deleted, and carries
// the per-id init-abort flags with which a caller stops a graph that is still being restored. For a
// multi-core serialized graph it selects the environment's core's pickle and loads the metadata first.
//
// Graph handles handed to clients are registry tokens (the graph's id): a handle is resolved here on
// every use, so a handle that names no graph is answered as invalid instead of being dereferenced.
//
// Locks: the registry mutex guards the graphs and the id counter, the status mutex the init-abort flags;
// when both are held the registry mutex is taken first. Graphs are built and restored without either.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kxn/far_ptr.h"
#include "kxn/graph.h"
#include "kxn/op_package.h"
#include "kxn/os_sync.h"
#include "kxn/vtcm.h"
#include "kxn/wide_iovec.h"

class GraphIdRegistry {
public:
    // The most ids one reservation may take.
    static constexpr unsigned kMaxReservation = 65536;

    GraphIdRegistry();
    ~GraphIdRegistry();
    GraphIdRegistry(const GraphIdRegistry &) = delete;
    GraphIdRegistry &operator=(const GraphIdRegistry &) = delete;

    void init_once(bool deserializing);
    // The first of n consecutive free ids, entered as placeholders (none for n = 0); 0 when no run of n
    // free ids exists or n exceeds kMaxReservation.
    std::uint32_t allocate_ids(unsigned n);
    std::uint32_t reserve_ids(unsigned n);
    std::uint32_t get_avail_id(unsigned n);

    // An empty graph (a GraphPrepare) under id (0: a new id); the status byte is 0.
    std::pair<KestrelNNGraph *, std::uint8_t> init_graph(KestrelNNEnv &env, unsigned long id, const optionpair *opts,
                                                         unsigned n_opts);
    // Restores a graph under id (0: a new id): (graph, 0), or (null, status) with nothing entered.
    std::pair<KestrelNNGraph *, std::uint8_t>
    deserialize_graph(KestrelNNEnv &env, unsigned long id, const void *buffer, std::size_t size, const optionpair *opts,
                      unsigned n_opts, const kxn::far_vm_ptr_tmpl_t<unsigned long> &params_weights,
                      unsigned params_weights_size, const kestrel_nn_wide_iovec_t &weights, bool single_buf,
                      const unsigned long long *weight_names, const unsigned long long *weight_bufs,
                      unsigned n_weight_bufs, const void *mc_metadata, std::size_t mc_metadata_size,
                      const kestrel_nn_wide_iovec_t &vtcm_backup,
                      std::vector<const kestrel_nn_wide_iovec_t *> *weight_iovecs);
    // Picks this core's pickle of a barrel (buffer and size replaced) and loads the multi-core metadata:
    // 0 go on, 1 this core has no part, 93 or 255 failure. Throws std::runtime_error for a barrel without
    // a usable content record.
    int select_core_pickle(KestrelNNEnv &env, const void *&buffer, std::size_t &size, const void *mc_metadata,
                           std::size_t mc_metadata_size, kxn::McEntries &entries);

    // Null for a reserved or unknown id.
    KestrelNNGraph *find(unsigned long id);
    Graph *find_graph(unsigned long id);
    // The same, holding the graph: a graph deleted while its holder uses it is destroyed when the last
    // holder lets it go, never under a call that reached it here.
    std::shared_ptr<KestrelNNGraph> pin(unsigned long id);
    std::shared_ptr<Graph> pin_graph(unsigned long id);
    GraphPrepare *find_graph_prepare(unsigned long id);
    std::vector<Graph *> all_graphs();
    // 0, or -1 when the id holds no entry.
    int delete_graph(unsigned long id);
    int delete_all();

    // The client's handle of a registered graph (0 when it is not registered), and the graph a handle
    // names (null for 0 and for a handle that names no graph).
    std::uint32_t handle_of(const KestrelNNGraph *graph);
    KestrelNNGraph *graph_from_handle(std::uint32_t handle) { return handle == 0 ? nullptr : find(handle); }

    void trigger_init_abort(unsigned long id);
    bool init_abort_triggered(unsigned long id);
    void set_default_init_status(unsigned long id);
    bool empty();
    kxn::OpPackageRegistry &op_packages() { return op_packages_; }

private:
    struct IdentityHash {
        std::size_t operator()(std::uint32_t id) const noexcept { return id; }
    };
    using GraphMap = std::unordered_map<std::uint32_t, std::shared_ptr<KestrelNNGraph>, IdentityHash>;
    using FlagMap = std::unordered_map<std::uint32_t, std::uint8_t, IdentityHash>;

    // Enters g under id, returning what the id held before (destroyed by the caller, outside the lock).
    std::shared_ptr<KestrelNNGraph> store(std::uint32_t id, std::shared_ptr<KestrelNNGraph> g);

    // First, so that it is destroyed last: graphs still registered when the registry goes destroy their
    // operators in package code, before the packages' unload functions run and their libraries close.
    kxn::OpPackageRegistry op_packages_;
    GraphMap graphs_;
    FlagMap init_abort_flags_;
    nn_mutex status_mutex_{};
    std::uint32_t next_id_ = 256;
    nn_mutex registry_mutex_{};
};

namespace kxn {
// The one registry of the process, and whether it is alive (false before its construction and after its
// destruction).
GraphIdRegistry &graph_id_registry();
bool graph_registry_open();
} // namespace kxn

#endif
