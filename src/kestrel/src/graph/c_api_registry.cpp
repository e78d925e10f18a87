// The graph registry calls behind the C interface: the process's one registry.

#include "kxn/c_api.h"
#include "kxn/graph_registry.h"

namespace kxn {

namespace {

GraphRegistryCalls engine_registry_calls() {
    GraphRegistryCalls c;
    c.reserve_ids = [](unsigned n) { return graph_id_registry().reserve_ids(n); };
    c.get_avail_id = [](unsigned n) { return graph_id_registry().get_avail_id(n); };
    c.init_graph = [](KestrelNNEnv &env, std::uint32_t id, const optionpair *options, unsigned n) {
        return graph_id_registry().init_graph(env, id, options, n);
    };
    c.deserialize_graph = [](const GraphRestoreRequest &r) {
        return graph_id_registry().deserialize_graph(*r.env, r.id, r.buf, r.len, r.options, r.n_options,
                                                     r.weights_address, r.weights_len, r.weights, r.single_buf,
                                                     r.named_addresses, r.named_lengths, r.n_named, r.mc_metadata,
                                                     r.mc_metadata_size, r.vtcm_backup, r.shared_weights);
    };
    c.find = [](std::uint32_t id) { return graph_id_registry().graph_from_handle(id); };
    c.delete_graph = [](std::uint32_t id) { return graph_id_registry().delete_graph(id); };
    c.delete_all = [] { return graph_id_registry().delete_all(); };
    c.trigger_init_abort = [](std::uint32_t id) { graph_id_registry().trigger_init_abort(id); };
    return c;
}

} // namespace

GraphRegistryCalls &c_api_registry_calls() {
    static GraphRegistryCalls calls = engine_registry_calls();
    return calls;
}

} // namespace kxn
