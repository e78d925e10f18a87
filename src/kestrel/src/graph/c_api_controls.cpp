// The C interface's graph options, run information, clock and matrix-unit power controls, VTCM retention,
// op packages, multi-core settings, patches and recompilation, and the graph-building entries that an
// engine running only restored graphs refuses.

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/graph_patch.h"
#include "kxn/graph_registry.h"
#include "kxn/log.h"
#include "kxn/op_package.h"
#include "kxn/op_registry.h"
#include "kxn/os_services.h"
#include "kxn/status.h"
#include "kxn/teml_power.h"
#include "kxn/tensor.h"
#include "nyra/kestrel_nn.h"

namespace {

constexpr const char *kFile = "c_interface";
// What a clock vote answers when it was not taken.
constexpr int kClockVoteNotTaken = 10;

static_assert(sizeof(kestrel_nn_inputdef) == sizeof(InputDef) && alignof(kestrel_nn_inputdef) == alignof(InputDef));

void log_no_graph(int line) {
    NN_LOG_ERROR("%s:%d::ERROR:No graph specified.\n", kFile, line);
}

// The graph behind a handle, held for the call; logs the entry's "No graph specified." when there is none.
std::shared_ptr<KestrelNNGraph> graph_or_log(uint32_t handle, int line) {
    std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(handle);
    if (g == nullptr) log_no_graph(line);
    return g;
}

Graph *as_graph(const std::shared_ptr<KestrelNNGraph> &g) {
    return dynamic_cast<Graph *>(g.get());
}

int low_byte_sign_extended(int status) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(status));
}

// A text into a caller's buffer of size bytes: all of it and a NUL when it fits, else size - 1 characters
// and a NUL (nothing for size 0). True when the text did not fit whole.
bool copy_text(const std::string &text, char *buffer, uint32_t size) {
    if (size == 0 || buffer == nullptr) return true;
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return size <= text.size();
}

// The engine's OutputDef of a C definition; false (logged) for an element type above 9.
bool to_output_def(const kestrel_nn_iodef &in, OutputDef &out) {
    if (in.elementtype > 9) {
        NN_LOG_ERROR("%s:696::ERROR:Invalid element type %lu\n", kFile, static_cast<unsigned long>(in.elementtype));
        return false;
    }
    out.rank = in.rank;
    out.dtype = static_cast<DType>(in.elementtype);
    std::memcpy(out.dims, in.max_sizes, sizeof out.dims);
    out.offset = in.zero_offset;
    out.scale = in.stepsize;
    return true;
}

kxn::OpPackageRegistry *op_packages() {
    return kxn::graph_registry_open() ? &kxn::graph_id_registry().op_packages() : nullptr;
}

template <typename Ring> uint32_t ring_count(const Ring &r) {
    return r.last < 0 ? 0u : static_cast<uint32_t>(r.used());
}

// The records of a ring, oldest first, at most n of them, each handed to put.
template <typename Ring, typename Put> void ring_in_age_order(const Ring &r, uint32_t n, Put put) {
    const uint32_t count = ring_count(r);
    if (count == 0) return;
    const std::size_t c = r.records.size();
    const std::size_t first = r.full ? (static_cast<std::size_t>(r.start + 1)) % c : 0;
    for (uint32_t k = 0; k < count && k < n; ++k)
        put(k, r.records[(first + k) % c]);
}

template <typename Ring> void ring_reset(Ring &r) {
    r.last = -1;
    r.start = -1;
    r.full = false;
}

int not_configured(const char *message) {
    NN_LOG_ERROR(message, kFile);
    return kxn::kCApiFailure;
}

} // namespace

extern "C" {

// --- options ---

NYRA_EXPORT int kestrel_nn_set_option(uint64_t env, uint32_t graph, const char *name, const char *value) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 823);
        if (g == nullptr) return kxn::kCApiFailure;
        KestrelNNEnv *e = kxn::c_api_find_env(env);
        if (e == nullptr || name == nullptr || value == nullptr) return kxn::kCApiFailure;
        return g->set_option_item(*e, name, std::string(value));
    });
}

NYRA_EXPORT int kestrel_nn_get_option(uint64_t /*env*/, uint32_t graph, const char *name, char *buffer, uint32_t size) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 859);
        if (g == nullptr) return kxn::kCApiFailure;
        if (name == nullptr || (buffer == nullptr && size != 0)) return kxn::kCApiFailure;
        std::string text;
        const int r = g->get_option_item(name, text);
        if (r != 0) return r;
        if (copy_text(text, buffer, size))
            NN_LOG(1, "%s:867:WARNING:Truncation occurred when copying value of option '%s' to buffer\n", kFile, name);
        return 0;
    });
}

// --- run information ---

NYRA_EXPORT int kestrel_nn_get_run_info_size(uint64_t /*env*/, uint32_t graph, uint32_t *n_runs, uint32_t *n_yields) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1348);
        if (g == nullptr) return kxn::kCApiFailure;
        if (n_runs == nullptr || n_yields == nullptr) return kxn::kCApiFailure;
        const Graph *gr = as_graph(g);
        *n_runs = gr != nullptr ? ring_count(gr->run_lists.run_trace) : 0;
        *n_yields = gr != nullptr ? ring_count(gr->run_lists.yield_stats) : 0;
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_run_info(uint64_t /*env*/, uint32_t graph, void *runs, uint32_t n_runs, uint8_t *yields,
                                        uint32_t n_yields, uint32_t reset) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1391);
        if (g == nullptr) return kxn::kCApiFailure;
        if ((runs == nullptr && n_runs != 0) || (yields == nullptr && n_yields != 0)) return kxn::kCApiFailure;
        Graph *gr = as_graph(g);
        if (gr == nullptr) return 0;
        kxn::RunLists &rl = gr->run_lists;
        auto *run_out = static_cast<unsigned char *>(runs);
        ring_in_age_order(rl.run_trace, n_runs, [&](uint32_t k, const kxn::RunTraceRecord &r) {
            std::memcpy(run_out + std::size_t{k} * sizeof r, &r, sizeof r);
        });
        // A yield record without its three leading cycle differences: the timer values, then the cycles.
        constexpr std::size_t kYieldBytes =
            sizeof(kxn::YieldStatsRecord::timer) + sizeof(kxn::YieldStatsRecord::cycles);
        static_assert(kYieldBytes == 80);
        ring_in_age_order(rl.yield_stats, n_yields, [&](uint32_t k, const kxn::YieldStatsRecord &r) {
            std::memcpy(yields + std::size_t{k} * kYieldBytes, r.timer, sizeof r.timer);
            std::memcpy(yields + std::size_t{k} * kYieldBytes + sizeof r.timer, r.cycles, sizeof r.cycles);
        });
        if (reset != 0) {
            ring_reset(rl.run_trace);
            ring_reset(rl.yield_stats);
        }
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_info_log_size(uint64_t /*env*/, uint32_t graph, ...) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (graph_or_log(graph, 1471) == nullptr) return kxn::kCApiFailure;
        return not_configured("%s:1480::ERROR:Only implemented during prepare time\n");
    });
}

NYRA_EXPORT int kestrel_nn_get_info_log(uint64_t /*env*/, uint32_t graph, ...) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (graph_or_log(graph, 1488) == nullptr) return kxn::kCApiFailure;
        return not_configured("%s:1505::ERROR:Only implemented during prepare time\n");
    });
}

// --- clocks and matrix-unit power ---

NYRA_EXPORT int kestrel_nn_set_clk_level(uint64_t /*env*/, uint32_t a, uint32_t b, uint32_t c) {
    return nn_os_set_clk_level(a, b, c) ? 0 : kClockVoteNotTaken;
}

NYRA_EXPORT int kestrel_nn_set_clk_teml(uint64_t /*env*/, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f) {
    return nn_os_set_clk_teml(a, b, c, d, e, f) ? 0 : kClockVoteNotTaken;
}

NYRA_EXPORT int kestrel_nn_configure_teml_timeout_interval_us(uint32_t interval) {
    (void)nn_os_set_teml_timeout_interval_us(interval);
    return 0;
}

int kestrel_nn_set_teml_power(uint64_t /*env*/, uint32_t graph, uint32_t on) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1208);
        if (g == nullptr) return kxn::kCApiFailure;
        g->set_teml_implicit_pwr_ctrl(false);
        // The power calls identify their client by the graph, as the executions do.
        Graph *gr = as_graph(g);
        void *client = gr != nullptr ? static_cast<void *>(gr) : static_cast<void *>(g.get());
        return on != 0 ? nn_os_teml_power_on(client) : nn_os_teml_power_off(client);
    });
}

int kestrel_nn_set_teml_implicit_power(uint64_t /*env*/, uint32_t graph, uint32_t on) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1225);
        if (g == nullptr) return kxn::kCApiFailure;
        g->set_teml_implicit_pwr_ctrl(on != 0);
        return 0;
    });
}

// --- VTCM retention and process-wide settings ---

NYRA_EXPORT int kestrel_nn_set_retention_mode(uint64_t /*env*/, uint32_t graph, uint32_t on) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1743);
        if (g == nullptr) return kxn::kCApiFailure;
        g->set_retention_mode(on != 0 ? 1 : 0);
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_cached_release_explicit(uint64_t env, uint32_t graph) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1754);
        if (g == nullptr) return kxn::kCApiFailure;
        KestrelNNEnv *e = kxn::c_api_find_env(env);
        if (e == nullptr) return kxn::kCApiFailure;
        if ((g->explicit_cached_release(*e) & 0xFF) != 0) {
            NN_LOG_ERROR("%s:1759::ERROR:Failed to release vtcm cache.\n", kFile);
            return kxn::kCApiFailure;
        }
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_check_yield_cached_release(uint64_t env, uint32_t graph) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1769);
        if (g == nullptr) return kxn::kCApiFailure;
        KestrelNNEnv *e = kxn::c_api_find_env(env);
        if (e == nullptr) return kxn::kCApiFailure;
        const int r = g->check_yield_cached_release(*e) & 0xFF;
        if (r == 0) return 0;
        if (r == kxn::kStatusYield) return 1;
        NN_LOG_ERROR("%s:1777::ERROR:Failed to release vtcm cache.\n", kFile);
        return kxn::kCApiFailure;
    });
}

NYRA_EXPORT int kestrel_nn_use_dual_barrier(uint64_t /*env*/, uint32_t on) {
    kxn::c_api_set_dual_barrier(on != 0);
    return 0;
}

NYRA_EXPORT int kestrel_nn_os_dcache_inv(void *address, uint32_t length) {
    os_dcache_inv(address, length);
    return 0;
}

NYRA_EXPORT void kestrel_nn_set_vtcm_pointer(void *pointer) {
    os_set_vtcm_pointer(pointer);
}

NYRA_EXPORT void kestrel_nn_set_l2tcm_pointer(void *pointer) {
    os_set_l2tcm_pointer(pointer);
}

// --- op packages ---

NYRA_EXPORT int kestrel_nn_query_op(uint64_t /*env*/, const char *name, uint32_t *registered) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (registered == nullptr || name == nullptr) return kxn::kCApiFailure;
        *registered = kxn::get_registered_ops().count(kxn::string_tag_t::map_str(name)) != 0 ? 1 : 0;
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_default_pkg_name(char *buffer, uint32_t size) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (copy_text(kxn::default_pkg_name_string(), buffer, size)) {
            NN_LOG_ERROR("%s:1786::ERROR:Truncation occurred when copying package name to buffer\n", kFile);
            return kxn::kCApiFailure;
        }
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_clear_pkg_ops_in_op_maps(void) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        kxn::clear_pkg_ops_in_op_maps();
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_register_op_pkg(void *library_handle) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        kxn::OpPackageRegistry *packages = op_packages();
        if (packages == nullptr || !packages->register_pkg(library_handle)) {
            NN_LOG_ERROR("%s:1800::ERROR:Error registering op package.\n", kFile);
            return kxn::kCApiFailure;
        }
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_load_op_pkg_handle_out(char *name, uint32_t size, const char *library_path, void **handle) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        kxn::OpPackageRegistry *packages = op_packages();
        if (packages == nullptr || library_path == nullptr) return kxn::kCApiFailure;
        packages->queue_file(library_path);
        const std::optional<std::vector<std::string>> names = packages->load();
        // A file that failed would otherwise be tried again, and fail again, by every later load.
        if (!names) packages->discard_pending();
        if (!names || names->size() != 1) return kxn::kCApiFailure;
        if (copy_text(names->front(), name, size)) {
            NN_LOG_ERROR("%s:1818::ERROR:Truncation occurred when copying package name to buffer\n", kFile);
            return kxn::kCApiFailure;
        }
        if (handle != nullptr) packages->get_handle(names->front(), handle);
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_load_op_pkg(uint64_t /*env*/, char *name, uint32_t size, const char *library_path) {
    void *handle = nullptr;
    return kestrel_nn_load_op_pkg_handle_out(name, size, library_path, &handle);
}

NYRA_EXPORT int kestrel_nn_unload_op_pkg(uint64_t /*env*/, const char *name) {
    return kxn::c_api_guarded(__func__, kxn::kStatusOk, [&]() -> int {
        kxn::OpPackageRegistry *packages = op_packages();
        if (packages == nullptr || name == nullptr || packages->unload(name)) return 0;
        // A package that restored graphs still run stays loaded, and the caller must not take it for gone;
        // a name without a package is nothing to unload.
        return packages->graph_uses(name) != 0 ? kxn::kCApiFailure : 0;
    });
}

// --- multi-core ---

NYRA_EXPORT void kestrel_nn_set_mcaddrs_pointer(void *pointer) {
    os_set_mcaddrs_pointer(pointer);
}

NYRA_EXPORT int kestrel_nn_set_mc_info(uint64_t env, uint32_t enabled, uint32_t core_id, uint32_t n_cores,
                                       uint32_t extra) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KestrelNNEnv *e = kxn::c_api_find_env(env);
        if (e == nullptr) return kxn::kCApiFailure;
        e->set_mc_info(enabled != 0, core_id, n_cores, extra);
        os_set_mc_enabled(enabled != 0);
        os_set_core_id(core_id);
        os_set_num_cores(n_cores);
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_set_mc_shared_buffer(uint64_t /*env*/, uint32_t graph, uint64_t address, uint32_t length) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1727);
        if (g == nullptr) return kxn::kCApiFailure;
        os_dcache_inv(reinterpret_cast<void *>(static_cast<std::uintptr_t>(address)), length);
        (void)g->set_mc_shared_buffer(kxn::far_vm_ptr_tmpl_t<unsigned long>{address}, length);
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_set_shared_spillfill(uint64_t /*env*/, uint32_t graph, uint64_t address, uint32_t length) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 1738);
        if (g == nullptr) return kxn::kCApiFailure;
        os_dcache_inv(reinterpret_cast<void *>(static_cast<std::uintptr_t>(address)), length);
        (void)g->set_shared_spillfill(kxn::far_vm_ptr_tmpl_t<unsigned long>{address}, length);
        return 0;
    });
}

NYRA_EXPORT void kestrel_nn_set_dlsym_func(void *func) {
    os_set_dlsym_func(func);
}

// --- graph patches and recompilation ---

NYRA_EXPORT int kestrel_nn_apply_graph_patch(uint64_t env, uint32_t graph, const uint8_t *patch, uint32_t length) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(graph);
        if (g == nullptr) {
            NN_LOG_ERROR("%s:2243::ERROR:kestrel_nn_apply_graph_patch no graph specified.\n", kFile);
            return kxn::kCApiFailure;
        }
        KestrelNNEnv *e = kxn::c_api_find_env(env);
        Graph *gr = as_graph(g);
        int status = kxn::kStatusFailed;
        if (e != nullptr && gr != nullptr) {
            try {
                status = kxn::apply_graph_patch(*gr, *e, patch, length);
            } catch (const std::exception &ex) {
                NN_LOG_ERROR("%s:2250::ERROR:%s\n", kFile, ex.what());
                status = kxn::kStatusFailed;
            }
        }
        if ((status & 0xFF) != 0) {
            NN_LOG_ERROR("%s:2253::ERROR:Failed to apply graph patch.\n", kFile);
            return kxn::kCApiFailure;
        }
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_trigger_recompile(uint64_t /*env*/, uint32_t graph) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 2262);
        if (g == nullptr) return kxn::kCApiFailure;
        Graph *gr = as_graph(g);
        if (gr == nullptr) return 0;
        // Operators and the patch code tell a recompilation from the first compile by this flag.
        struct Recompiling {
            std::uint8_t &flag;
            explicit Recompiling(std::uint8_t &f) : flag(f) { flag = 1; }
            ~Recompiling() { flag = 0; }
        } marked(gr->run_lists.recompiling);
        (void)gr->run_lists.compile_only_marked_for_recompile(*gr);
        return 0;
    });
}

// --- graph building ---

NYRA_EXPORT int kestrel_nn_append_node(uint64_t /*env*/, uint32_t graph, uint32_t node_id, const char *op_name,
                                       const kestrel_nn_inputdef *inputs, uint32_t n_inputs,
                                       const kestrel_nn_iodef *outputs, uint32_t n_outputs) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 725);
        if (g == nullptr) return kxn::kCApiFailure;
        if ((outputs == nullptr && n_outputs != 0) || (inputs == nullptr && n_inputs != 0)) return kxn::kCApiFailure;
        std::vector<OutputDef> defs(n_outputs);
        for (uint32_t i = 0; i < n_outputs; ++i)
            if (!to_output_def(outputs[i], defs[i])) return kxn::kCApiFailure;
        const char *name = op_name != nullptr ? op_name : "";
        NN_LOG(11, "%s:746:I should append op id <<%lx>> type <<%s>> %lu inputs, %lu outputs\n", kFile,
               static_cast<unsigned long>(node_id), name, static_cast<unsigned long>(n_inputs),
               static_cast<unsigned long>(n_outputs));
        return low_byte_sign_extended(g->append_node(name, node_id, reinterpret_cast<const InputDef *>(inputs),
                                                     n_inputs, defs.data(), n_outputs));
    });
}

NYRA_EXPORT int kestrel_nn_append_const_node(uint64_t /*env*/, uint32_t graph, uint32_t node_id,
                                             const kestrel_nn_iodef *definition, const uint8_t *data, uint32_t length) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 755);
        if (g == nullptr) return kxn::kCApiFailure;
        if (definition == nullptr) return kxn::kCApiFailure;
        OutputDef def{};
        if (!to_output_def(*definition, def)) return kxn::kCApiFailure;
        NN_LOG(11, "%s:762:I should append const op id %lx\n", kFile, static_cast<unsigned long>(node_id));
        return low_byte_sign_extended(g->append_const_node(node_id, def, data, length));
    });
}

NYRA_EXPORT int kestrel_nn_fixup_node_shape(uint64_t /*env*/, uint32_t graph, const kestrel_nn_inputdef *input,
                                            const uint32_t *dims, uint32_t rank) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 771);
        if (g == nullptr) return kxn::kCApiFailure;
        if (input == nullptr) return kxn::kCApiFailure;
        return low_byte_sign_extended(g->fixup_node_shape(InputDef{input->id, input->idx}, dims, rank));
    });
}

NYRA_EXPORT int kestrel_nn_fixup_axis_const_node(uint64_t /*env*/, uint32_t graph, uint32_t a, uint32_t b, uint32_t c) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 796);
        if (g == nullptr) return kxn::kCApiFailure;
        return low_byte_sign_extended(g->fixup_axis_const_node(a, b, c));
    });
}

NYRA_EXPORT int kestrel_nn_prepare(uint64_t env, uint32_t graph) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const auto g = graph_or_log(graph, 807);
        if (g == nullptr) return kxn::kCApiFailure;
        KestrelNNEnv *e = kxn::c_api_find_env(env);
        if (e == nullptr) return kxn::kCApiFailure;
        if (Graph *gr = as_graph(g)) ring_reset(gr->aux_trace);
        return low_byte_sign_extended(g->prepare(*e));
    });
}

// --- features this build does not have ---

NYRA_EXPORT int kestrel_nn_init_apirec(uint64_t, ...) {
    return not_configured("%s:306::ERROR:API reader not configured\n");
}
NYRA_EXPORT int kestrel_nn_serialize(uint64_t, ...) {
    return not_configured("%s:438::ERROR:kestrel_nn_serialize not configured\n");
}
NYRA_EXPORT int kestrel_nn_serialize_file(uint64_t, ...) {
    return not_configured("%s:479::ERROR:serialize_file not configured\n");
}
NYRA_EXPORT int kestrel_nn_serialize_to_mem(uint64_t, ...) {
    return not_configured("%s:497::ERROR:kestrel_nn_serialize_to_mem not configured\n");
}
// One body under two names, and no message.
NYRA_EXPORT int kestrel_nn_bin_container_erase(uint64_t, ...) {
    return kxn::kCApiFailure;
}
NYRA_EXPORT int kestrel_nn_bin_container_get(uint64_t, ...) {
    return kxn::kCApiFailure;
}
NYRA_EXPORT int kestrel_nn_create_graph_recorder(uint64_t, ...) {
    return not_configured("%s:546::ERROR:API recorder not configured.\n");
}
NYRA_EXPORT int kestrel_nn_destroy_graph_recorder(uint64_t, ...) {
    return not_configured("%s:564::ERROR:API recorder not configured.\n");
}
NYRA_EXPORT int kestrel_nn_set_wtshare_metadata_filename(uint64_t, ...) {
    return not_configured("%s:664::ERROR:Only allowed during prepare time\n");
}
NYRA_EXPORT int kestrel_nn_multigraph_serialize(uint64_t, ...) {
    return not_configured("%s:833::ERROR:not configured\n");
}
NYRA_EXPORT int kestrel_nn_get_kestimate_output(uint64_t, ...) {
    return not_configured("%s:1855::ERROR:Kestimate not configured\n");
}
NYRA_EXPORT int kestrel_nn_set_file_io(uint64_t, ...) {
    return not_configured("%s:1871::ERROR:Kestimate set file io is not configured\n");
}
NYRA_EXPORT int kestrel_nn_create_graph_tee_with_options(uint64_t, ...) {
    return not_configured("%s:2101::ERROR:API recorder not configured.\n");
}
NYRA_EXPORT int kestrel_nn_create_graph_tee(uint64_t, ...) {
    return not_configured("%s:2101::ERROR:API recorder not configured.\n");
}
NYRA_EXPORT int kestrel_nn_init_apirec_tee(uint64_t, ...) {
    return not_configured("%s:2143::ERROR:API recorder not configured.\n");
}
NYRA_EXPORT int kestrel_nn_get_aux_apirec_offset(uint64_t, ...) {
    return not_configured("%s:2225::ERROR:kestrel_nn_get_aux_apirec_offset not yet implemented\n");
}
NYRA_EXPORT int kestrel_nn_get_aux_apirec_size(uint64_t, ...) {
    return not_configured("%s:2231::ERROR:kestrel_nn_get_aux_apirec_size not yet implemented\n");
}
NYRA_EXPORT int kestrel_nn_get_patched_apirec(uint64_t, ...) {
    return not_configured("%s:2328::ERROR:not configured\n");
}
NYRA_EXPORT int kestrel_nn_load_replacement_plan(uint64_t, ...) {
    return not_configured("%s:2345::ERROR:not configured\n");
}

} // extern "C"
