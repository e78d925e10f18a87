// The C interface's executions: caller buffers become the data of the graph's input and output tensors
// for the run (nothing is copied), and the outputs' shapes, sizes and element types are written back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "host/ostra.h"
#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/graph_flarcd.h"
#include "kxn/log.h"
#include "kxn/os_sync.h"
#include "kxn/status.h"
#include "kxn/tensor.h"
#include "nyra/kestrel_nn.h"

namespace {

constexpr const char *kFile = "c_interface";
constexpr unsigned kMaxDescRank = 8; // dims entries of a tensordef

// Compressed buffers: a graph option list names a type per tensor (a missing entry counts as 0). This
// build has no decoder: every compressed size is 0 and setting up surfaces for a non-zero type fails.
bool compressed_in_use(const Graph *g, bool inputs) {
    if (g == nullptr) return false;
    const unsigned bit = inputs ? 1u : 2u;
    const auto &list = inputs ? g->options.flarcd_buffer_input_types : g->options.flarcd_buffer_output_types;
    return (static_cast<unsigned>(g->options.enable_flarcd) & bit) != 0 && !list.empty();
}
bool is_compressed(const Graph *g, bool inputs, unsigned i) {
    if (!compressed_in_use(g, inputs)) return false;
    const auto &list = inputs ? g->options.flarcd_buffer_input_types : g->options.flarcd_buffer_output_types;
    return i < list.size() && list[i] != 0;
}
std::size_t compressed_size(const Graph *g, unsigned i, bool inputs) {
    return kxn::flarcd_get_expected_size(*g, i, inputs);
}
int setup_surfaces(Graph *g, bool inputs) {
    return kxn::flarcd_setup_surfaces(*g, inputs);
}

struct ExecuteMode {
    bool check_rank; // the checked entry compares each input's rank with the tensor's
};

int bind_inputs(KestrelNNGraph &graph, Graph *g, bool dynamic, const kestrel_nn_tensordef *inputs, uint32_t n_inputs,
                ExecuteMode mode) {
    const bool compressed = compressed_in_use(g, true);
    for (uint32_t i = 0; i < n_inputs; ++i) {
        const kestrel_nn_tensordef &d = inputs[i];
        Tensor *t = graph.get_input_output_tensor(static_cast<int>(i), true);
        if (t == nullptr) {
            NN_LOG_ERROR("%s:893::ERROR:Null result found for input %d\n", kFile, static_cast<int>(i));
            return kxn::kCApiFailure;
        }
        if (is_compressed(g, true, i)) {
            const std::size_t need = compressed_size(g, i, true);
            if (need > d.data_len) {
                NN_LOG_ERROR("%s:903::ERROR:Expected %zu bytes of data for Flarc Compressed input %d, but only "
                             "found %d bytes\n",
                             kFile, need, static_cast<int>(i), static_cast<int>(d.data_len));
                return kxn::kStatusBufferTooSmall;
            }
            if (d.data_len > need)
                NN_LOG(11,
                       "%s:908:Warning: %zu bytes of data Flarc Compressed input %d passed in, but only %d bytes "
                       "expected\n",
                       kFile, need, static_cast<int>(i), static_cast<int>(d.data_len));
        } else {
            const std::size_t need = t->total_storage_bytes();
            if (!dynamic && need > d.data_len) {
                NN_LOG_ERROR("%s:915::ERROR:Expected %zu bytes of data for input %d, but only found %d bytes\n", kFile,
                             need, static_cast<int>(i), static_cast<int>(d.data_len));
                return kxn::kStatusBufferTooSmall;
            }
            if (d.data_len > need)
                NN_LOG(11, "%s:919:Warning: Can only support %zu bytes of data for input %d, but got %d bytes\n", kFile,
                       need, static_cast<int>(i), static_cast<int>(d.data_len));
        }
        t->set_raw_data_despite_danger(d.data);
        const unsigned rank = t->rank();
        if (mode.check_rank && d.rank != rank) {
            NN_LOG_ERROR("%s:935::ERROR:Provided rank of %d for Input[%d] does not match expected rank of %d\n", kFile,
                         static_cast<int>(d.rank), static_cast<int>(i), static_cast<int>(rank));
            return kxn::kCApiFailure;
        }
        if (!dynamic) {
            NN_LOG(11, "%s:965:mapping input %d to shmem %p\n", kFile, static_cast<int>(i), d.data);
            continue;
        }
        if (compressed) {
            NN_LOG_ERROR("%s:943::ERROR:Flarc_D not supported for dynamic graph input\n", kFile);
            return kxn::kCApiFailure;
        }
        NN_LOG(11, "%s:951:mapping input %d to shmem %p\n", kFile, static_cast<int>(i), d.data);
        if (rank > kMaxDescRank) return kxn::kCApiFailure;
        unsigned dims[kMaxDescRank] = {};
        for (unsigned k = 0; k < rank; ++k) {
            // Dimensions above the tensor's maximum would make operators read past its storage. The bound is
            // the maximum, not the dimensions an earlier, smaller run left valid.
            const unsigned max = t->max_dim(k);
            if (d.dims[k] > max) {
                NN_LOG_ERROR("%s:955::ERROR:Provided Input[%d] dim %d exceeds maximum of %d\n", kFile,
                             static_cast<int>(i), static_cast<int>(d.dims[k]), static_cast<int>(max));
                return kxn::kCApiFailure;
            }
            dims[k] = d.dims[k];
        }
        t->set_valid_dims(dims);
        // The caller's buffer has to hold what its dimensions describe: operators read that much.
        if (t->valid_storage_bytes() > d.data_len) {
            NN_LOG_ERROR("%s:958::ERROR:Expected %u bytes of data for input %d, but only found %d bytes\n", kFile,
                         t->valid_storage_bytes(), static_cast<int>(i), static_cast<int>(d.data_len));
            return kxn::kStatusBufferTooSmall;
        }
    }
    return 0;
}

int bind_outputs(KestrelNNGraph &graph, Graph *g, kestrel_nn_tensordef *outputs, uint32_t n_outputs) {
    bool too_small = false;
    for (uint32_t i = 0; i < n_outputs; ++i) {
        kestrel_nn_tensordef &d = outputs[i];
        Tensor *t = graph.get_input_output_tensor(static_cast<int>(i), false);
        if (t == nullptr) {
            NN_LOG_ERROR("%s:1002::ERROR:Null result found for output %d\n", kFile, static_cast<int>(i));
            return kxn::kCApiFailure;
        }
        const std::size_t need = is_compressed(g, false, i) ? compressed_size(g, i, false) : t->total_storage_bytes();
        d.data_valid_len = static_cast<uint32_t>(need);
        if (need > d.data_len) {
            NN_LOG_ERROR("%s:1015::ERROR:Need %zu bytes of data for output %d, but only found %d bytes\n", kFile, need,
                         static_cast<int>(i), static_cast<int>(d.data_len));
            too_small = true;
        } else {
            NN_LOG(11, "%s:1023:mapping output %d to shmem %p\n", kFile, static_cast<int>(i), d.data);
            t->set_raw_data_despite_danger(d.data);
        }
    }
    return too_small ? kxn::kStatusBufferTooSmall : kxn::kStatusOk;
}

void write_back(KestrelNNGraph &graph, Graph *g, kestrel_nn_tensordef *outputs, uint32_t n_outputs) {
    for (uint32_t i = 0; i < n_outputs; ++i) {
        kestrel_nn_tensordef &d = outputs[i];
        Tensor *t = graph.get_input_output_tensor(static_cast<int>(i), false);
        if (t == nullptr) continue;
        const unsigned rank = t->rank();
        for (unsigned k = 0; k < rank && k < kMaxDescRank; ++k)
            d.dims[k] = t->dim(k);
        d.rank = rank;
        d.data_valid_len =
            static_cast<uint32_t>(is_compressed(g, false, i) ? compressed_size(g, i, false) : t->valid_storage_bytes());
        d.elementtype = static_cast<uint32_t>(t->get_dtype_intfc().dtype);
    }
}

// The dual-graph barrier of two parties and its switch, process-wide.
struct DualBarrier {
    std::atomic<bool> on{false};
    NnBarrier barrier;
    DualBarrier() { nn_barrier_init(&barrier, 2); }
};
DualBarrier &dual_barrier() {
    static DualBarrier b;
    return b;
}

int run_execute(uint64_t env, uint32_t graph, const kestrel_nn_tensordef *inputs, uint32_t n_inputs,
                kestrel_nn_tensordef *outputs, uint32_t n_outputs, ExecuteMode mode) {
    // Held until the call returns: a graph deleted meanwhile is destroyed after this run, not under it.
    const std::shared_ptr<KestrelNNGraph> pinned = kxn::c_api_find_graph(graph);
    KestrelNNGraph *kg = pinned.get();
    if (kg == nullptr) {
        NN_LOG_ERROR("%s:1129::ERROR:No graph specified.\n", kFile);
        return kxn::kCApiFailure;
    }
    KestrelNNEnv *e = kxn::c_api_find_env(env);
    if (e == nullptr) return kxn::kCApiFailure;
    const unsigned n_out_expected = kg->output_count();
    const unsigned n_in_expected = kg->input_count();
    NN_LOG(11, "%s:1052:outputs ptr: %d elements n_out=%d\n", kFile, static_cast<int>(n_out_expected),
           static_cast<int>(n_outputs));
    if (n_inputs != n_in_expected || n_outputs != n_out_expected) {
        NN_LOG_ERROR("%s:1063::ERROR:Execute with %d in, %d out; graph expects %d in and %d out\n", kFile,
                     static_cast<int>(n_inputs), static_cast<int>(n_outputs), static_cast<int>(n_in_expected),
                     static_cast<int>(n_out_expected));
        return kxn::kCApiFailure;
    }
    if ((n_inputs != 0 && inputs == nullptr) || (n_outputs != 0 && outputs == nullptr)) return kxn::kCApiFailure;
    NN_LOG(11, "%s:879:inputs ptr: %d elements n_in=%d\n", kFile, static_cast<int>(n_in_expected),
           static_cast<int>(n_inputs));

    // Nearly every graph is a Graph itself: one comparison of its class settles that without the hierarchy
    // walk; derived classes and other implementations take the cast.
    Graph *g = typeid(*kg) == typeid(Graph) ? static_cast<Graph *>(kg) : dynamic_cast<Graph *>(kg);
    const bool dynamic = g != nullptr && (g->options.dynamic_graph_input != 0 || g->options.dynamic_graph_output != 0);
    int rc = bind_inputs(*kg, g, dynamic, inputs, n_inputs, mode);
    if (rc != 0) {
        NN_LOG_ERROR("%s:1069::ERROR:Error with setting up inputs\n", kFile);
        return rc;
    }
    if (compressed_in_use(g, true) && setup_surfaces(g, true) != 0) {
        NN_LOG_ERROR("%s:976::ERROR:Error setting up Flarc-D Input surfaces\n", kFile);
        NN_LOG_ERROR("%s:1069::ERROR:Error with setting up inputs\n", kFile);
        return kxn::kCApiFailure;
    }
    rc = bind_outputs(*kg, g, outputs, n_out_expected);
    if (rc != 0) {
        NN_LOG_ERROR("%s:1075::ERROR:Error with setting up outputs\n", kFile);
        return rc;
    }
    if (compressed_in_use(g, false) && setup_surfaces(g, false) != 0) {
        NN_LOG_ERROR("%s:1034::ERROR:Error setting up Flarc-D Output surfaces\n", kFile);
        NN_LOG_ERROR("%s:1075::ERROR:Error with setting up outputs\n", kFile);
        return kxn::kCApiFailure;
    }
    NN_LOG(3, "%s:1138:Running with env %p\n", kFile, static_cast<void *>(e));
    DualBarrier &dual = dual_barrier();
    if (dual.on.load(std::memory_order_acquire)) {
        NN_LOG(3, "%s:1116:Waiting on dual-graph barrier.\n", kFile);
        (void)nn_barrier_wait(&dual.barrier);
    }
    if (g != nullptr) {
        // This ring is the run-trace ring's twin that nothing else fills; each run starts it empty.
        g->aux_trace.last = -1;
        g->aux_trace.start = -1;
        g->aux_trace.full = false;
    }
    const int status = kg->execute(*e);
    if (g != nullptr) (void)kxn::flarcd_teardown_surfaces(*g);
    write_back(*kg, g, outputs, n_out_expected);
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(status));
}

// The descriptors of a shared-buffer execution, with each data word turned from an offset (from its
// descriptor) into the address.
std::vector<kestrel_nn_tensordef> resolve_offsets(const kestrel_nn_tensordef *defs, uint32_t n) {
    std::vector<kestrel_nn_tensordef> out(defs, defs + n);
    for (uint32_t i = 0; i < n; ++i) {
        const auto offset = reinterpret_cast<std::uintptr_t>(defs[i].data);
        out[i].data = const_cast<char *>(reinterpret_cast<const char *>(&defs[i])) + offset;
    }
    return out;
}

std::uint64_t timer_usec() {
    return ostra_timer_get_ticks() * 10 / 192;
}

} // namespace

namespace kxn {

void c_api_set_dual_barrier(bool on) {
    dual_barrier().on.store(on, std::memory_order_release);
}

} // namespace kxn

extern "C" {

NYRA_EXPORT int kestrel_nn_execute(uint64_t env, uint32_t graph, const kestrel_nn_tensordef *inputs, uint32_t n_inputs,
                                   kestrel_nn_tensordef *outputs, uint32_t n_outputs) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure,
                              [&] { return run_execute(env, graph, inputs, n_inputs, outputs, n_outputs, {true}); });
}

// The router's entry: the same bindings without the rank comparison. Buffer sizes and dynamic dimensions
// are still checked, since an undersized buffer would be read or written past its end.
NYRA_EXPORT int kestrel_nn_execute_novalidate(uint64_t env, uint32_t graph, const kestrel_nn_tensordef *inputs,
                                              uint32_t n_inputs, kestrel_nn_tensordef *outputs, uint32_t n_outputs) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure,
                              [&] { return run_execute(env, graph, inputs, n_inputs, outputs, n_outputs, {false}); });
}

} // extern "C"

extern "C" {

int kestrel_nn_dma_handle_execute(uint64_t env, uint32_t graph, kestrel_nn_tensordef *inputs, uint32_t n_inputs,
                                  kestrel_nn_tensordef *outputs, uint32_t n_outputs) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        NN_LOG(3, "%s:1671:kestrel_nn_dma_handle_execute shmem input %p output %p\n", kFile,
               static_cast<void *>(inputs), static_cast<void *>(outputs));
        if ((n_inputs != 0 && inputs == nullptr) || (n_outputs != 0 && outputs == nullptr))
            return run_execute(env, graph, nullptr, n_inputs, nullptr, n_outputs, {true});
        const std::vector<kestrel_nn_tensordef> in = resolve_offsets(inputs, n_inputs);
        std::vector<kestrel_nn_tensordef> out = resolve_offsets(outputs, n_outputs);
        const int status = run_execute(env, graph, in.data(), n_inputs, out.data(), n_outputs, {true});
        // What the run wrote back goes to the shared descriptors; their offsets stay as they were.
        for (uint32_t i = 0; i < n_outputs; ++i) {
            void *const offset = outputs[i].data;
            outputs[i] = out[i];
            outputs[i].data = offset;
        }
        return status;
    });
}

int kestrel_nn_dma_handle_execute_iter(uint64_t env, uint32_t graph, kestrel_nn_tensordef *inputs, uint32_t n_inputs,
                                       kestrel_nn_tensordef *outputs, uint32_t n_outputs, uint32_t *iterations,
                                       uint64_t *usec) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (iterations == nullptr || usec == nullptr) return kxn::kCApiFailure;
        (void)kestrel_nn_set_retention_mode(env, graph, 1);
        const std::uint64_t t0 = timer_usec();
        if (*iterations != 0) {
            NN_LOG(3, "%s:1718:kestrel_nn_dma_handle_execute_iter shmem input %p output %p (%lu iterations)\n", kFile,
                   static_cast<void *>(inputs), static_cast<void *>(outputs), static_cast<unsigned long>(*iterations));
            for (uint32_t k = 0; k < *iterations; ++k)
                if (kestrel_nn_dma_handle_execute(env, graph, inputs, n_inputs, outputs, n_outputs) != 0) break;
        } else {
            NN_LOG(3, "%s:1701:kestrel_nn_dma_handle_execute_iter shmem input %p output %p (%llu usec)\n", kFile,
                   static_cast<void *>(inputs), static_cast<void *>(outputs), static_cast<unsigned long long>(*usec));
            const std::uint64_t deadline = t0 + *usec;
            uint32_t done = 0;
            while (timer_usec() < deadline) {
                if (kestrel_nn_dma_handle_execute(env, graph, inputs, n_inputs, outputs, n_outputs) != 0) break;
                ++done;
            }
            *iterations = done;
        }
        *usec = timer_usec() - t0;
        (void)kestrel_nn_cached_release_explicit(env, graph);
        return kestrel_nn_set_retention_mode(env, graph, 0);
    });
}

} // extern "C"
