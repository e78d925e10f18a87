// The graph directory behind the C interface and the run lists: the process's one registry.

#include "kxn/graph_directory.h"
#include "kxn/graph_registry.h"
#include "kxn/status.h"

namespace kxn {

namespace {

// Forwards graph creation, lookup and deletion to the process-wide id registry, but only while
// that registry is open. Once it is closed, each call answers by itself with a neutral or failing
// result: id 0, a null graph, a failure status or false. Callers reach the single instance through
// graph_directory(), which by default returns engine_graph_directory().
class EngineDirectory final : public GraphDirectory {
public:
    std::uint32_t reserve_ids(unsigned n) override { return open() ? graph_id_registry().reserve_ids(n) : 0; }
    std::uint32_t get_avail_id(unsigned n) override { return open() ? graph_id_registry().get_avail_id(n) : 0; }
    std::pair<KestrelNNGraph *, std::uint8_t> init_graph(KestrelNNEnv &env, std::uint32_t id, const optionpair *options,
                                                         unsigned n) override {
        if (!open()) return {nullptr, kStatusFailed};
        return graph_id_registry().init_graph(env, id, options, n);
    }
    std::pair<KestrelNNGraph *, std::uint8_t> deserialize_graph(const GraphRestoreRequest &r) override {
        // The environment is passed on by reference, so a null pointer has to be turned away
        // before it is dereferenced.
        if (!open() || r.env == nullptr) return {nullptr, kStatusFailed};
        return graph_id_registry().deserialize_graph(*r.env, r.id, r.buf, r.len, r.options, r.n_options,
                                                     r.weights_address, r.weights_len, r.weights, r.single_buf,
                                                     r.named_addresses, r.named_lengths, r.n_named, r.mc_metadata,
                                                     r.mc_metadata_size, r.vtcm_backup, r.shared_weights);
    }
    std::shared_ptr<KestrelNNGraph> find(std::uint32_t id) override {
        return open() ? graph_id_registry().pin(id) : nullptr;
    }
    std::shared_ptr<Graph> find_graph(unsigned long id) override {
        return open() ? graph_id_registry().pin_graph(id) : nullptr;
    }
    // Deleting one graph from a closed registry fails, whereas deleting all of them reports 0.
    int delete_graph(std::uint32_t id) override { return open() ? graph_id_registry().delete_graph(id) : kCApiFailure; }
    int delete_all() override { return open() ? graph_id_registry().delete_all() : 0; }
    void trigger_init_abort(std::uint32_t id) override {
        if (open()) graph_id_registry().trigger_init_abort(id);
    }
    bool init_abort_triggered(unsigned long id) override {
        return open() && graph_id_registry().init_abort_triggered(id);
    }

private:
    // Asked afresh on each call and not cached, because the instance outlives any change in the
    // registry's state. The check must come first, so that a closed registry isn't used.
    static bool open() { return graph_registry_open(); }
};

} // namespace

GraphDirectory &engine_graph_directory() {
    // Never destroyed: entries may still be called while static objects go.
    static EngineDirectory *const directory = new EngineDirectory;
    return *directory;
}

// Being weak, this definition gives way to a strong one of the same signature at link time. Code
// that calls engine_graph_directory() directly still gets the instance above.
__attribute__((weak)) GraphDirectory &graph_directory() {
    return engine_graph_directory();
}

} // namespace kxn
