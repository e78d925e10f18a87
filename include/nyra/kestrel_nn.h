#ifndef NYRA_KESTREL_NN_H
#define NYRA_KESTREL_NN_H

/* The graph engine's C interface: environments, graph creation and restore, execution, graph input and
 * output definitions, lookups, aborts and the log controls.
 *
 * Handles: an environment handle is the 64-bit value kestrel_nn_open wrote; a graph handle is the 32-bit
 * value an init or deserialize call wrote. Both are tokens that the engine looks up on every call; a value
 * it does not know is answered like a missing handle. A graph handle of 0 means that no graph is given.
 *
 * Results are 32-bit signed statuses, 0 success and -1 the general failure, unless a function says
 * otherwise. No function lets an exception escape. Records keep their field order; addresses are held in
 * pointer-wide fields. */

#include <stdarg.h>
#include <stdint.h>

#include "nyra/visibility.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One graph option given at creation: name and value, both NUL-terminated texts. */
struct optionpair {
    const char *name;
    const char *value;
};

/* A buffer by address and length, both 64-bit whatever the pointer width. */
typedef struct kestrel_nn_wide_iovec_t {
    uint64_t address;
    uint64_t length;
} kestrel_nn_wide_iovec_t;

/* What a tagged buffer of kestrel_nn_deserialize_graph carries. Tags 7 and 8 and those above 11 are
 * refused. */
enum kestrel_nn_iovec_tag {
    IOVEC_PARAMS_WEIGHTS = 0,          /* the graph's weights buffer */
    IOVEC_WEIGHTS = 1,                 /* a weights buffer handed to the graph as a descriptor */
    IOVEC_SPILL_FILL = 2,              /* a shared spill/fill buffer */
    IOVEC_MC_METADATA = 3,             /* multi-core metadata of a multi-graph container */
    IOVEC_SINGLE_BUF = 4,              /* the serialized graph followed by its weights, in one buffer */
    IOVEC_WEIGHTS_ARRAY = 5,           /* array of u64 weight buffer addresses; length = entry count */
    IOVEC_WEIGHTS_LENGTH = 6,          /* array of u64 weight buffer lengths; length = entry count */
    IOVEC_MC_SHARED_BUF = 9,           /* the multi-core shared buffer */
    IOVEC_SHARED_VTCM_BACKUP_BUF = 10, /* a shared buffer that backs up VTCM */
    IOVEC_WEIGHTS_SHARED = 11          /* one shared weights buffer; may occur several times */
};

typedef struct kestrel_nn_tagged_iovec_t {
    uint32_t tag;
    uint32_t reserved; /* not read */
    kestrel_nn_wide_iovec_t iov;
} kestrel_nn_tagged_iovec_t;

/* One caller buffer of an execution. Inputs: dims and rank describe the data (rank must equal the graph
 * input's; dims are the valid dimensions of a dynamic input), data_len its bytes. Outputs: data_len is the
 * buffer's size; the engine writes dims, rank, data_valid_len (before the run the bytes needed, after it the
 * valid bytes) and elementtype. */
typedef struct kestrel_nn_tensordef {
    uint32_t dims[8];
    uint32_t rank;
    void *data;
    uint32_t data_len;
    uint32_t data_valid_len;
    uint32_t elementtype;
} kestrel_nn_tensordef;

/* One graph input or output definition. */
typedef struct kestrel_nn_iodef {
    uint32_t rank;
    uint32_t max_sizes[8];
    uint32_t elementtype; /* element type code, 0 to 9 */
    int32_t zero_offset;
    float stepsize;
} kestrel_nn_iodef;

typedef void (*kestrel_nn_log_callback_t)(int level, const char *format, va_list args);

/* A producer of an operator input: node id and output index. */
typedef struct kestrel_nn_inputdef {
    uint32_t id;
    uint32_t idx;
} kestrel_nn_inputdef;

/* The target a serialized graph is validated for (kestrel_nn_validate_pickle). */
typedef struct PickleValidationInfo {
    uint32_t vtcm_available;
    uint32_t arch_version;
    uint32_t reserved2; /* not read */
    uint32_t teml_thread_count;
    uint32_t reserved4; /* not read */
    uint32_t sarn_thread_count;
    uint32_t num_rqx;
} PickleValidationInfo;

/* Graph statuses that callers of the execute entries act on (a graph status arrives sign-extended). */
enum kestrel_nn_status {
    KESTREL_NN_STATUS_VTCM_UNAVAILABLE = 24, /* the cached VTCM could not be acquired */
    KESTREL_NN_STATUS_ABORTED = 102          /* the run, or the restore, was aborted on request */
};

/* Thread kinds of kestrel_nn_set_thread_count and kestrel_nn_get_thread_count. */
enum kestrel_nn_thread_kind {
    KESTREL_NN_THREADS_VEXA = 0, /* vector workers */
    KESTREL_NN_THREADS_TEML = 1, /* matrix-unit background threads */
    KESTREL_NN_THREADS_SARN = 2  /* element-wise workers */
};
/* The thread count that selects the platform's maximum. */
#define KESTREL_NN_THREADS_MAX 1001u

/* --- environments --- */
NYRA_EXPORT int kestrel_nn_open(const char *options, uint64_t *env);
NYRA_EXPORT int kestrel_nn_close(uint64_t env);
/* 0 when the environment took the count; -1 for a refused count, a kind above 2 or an unknown environment. */
NYRA_EXPORT int kestrel_nn_set_thread_count(uint64_t env, uint32_t kind, uint32_t count);
NYRA_EXPORT int kestrel_nn_get_thread_count(uint64_t env, uint32_t kind, uint32_t *count);
/* *version := 3. */
NYRA_EXPORT int kestrel_nn_version(uint64_t env, uint32_t *version);
/* *supported := 0: neither the engine nor the device preempts a running graph. */
NYRA_EXPORT int kestrel_nn_preemption_support(uint64_t env, uint32_t *supported);
NYRA_EXPORT int kestrel_nn_device_preemption_support(uint64_t env, uint8_t *supported);
/* Accepted and ignored: this build writes no profile file. */
NYRA_EXPORT int kestrel_nn_set_prof_filename(uint64_t env, const char *name);

/* --- graph ids, creation, lookup and deletion --- */
/* *first_id := the first of count consecutive ids; -1 when the ids cannot be reserved. */
NYRA_EXPORT int kestrel_nn_reserve_ids(uint64_t env, uint32_t *first_id, uint32_t count);
NYRA_EXPORT int kestrel_nn_get_avail_id(uint64_t env, uint32_t count);
NYRA_EXPORT int kestrel_nn_init(uint64_t env, uint32_t *graph, uint32_t id, const struct optionpair *options,
                                uint32_t n_options);
NYRA_EXPORT int kestrel_nn_deserialize(uint64_t env, uint32_t *graph, uint32_t id, const uint8_t *buf, uint32_t len,
                                       const struct optionpair *options, uint32_t n_options);
NYRA_EXPORT int kestrel_nn_deserialize_weight_buf(uint64_t env, uint32_t *graph, uint32_t id, const uint8_t *buf,
                                                  uint32_t len, const struct optionpair *options, uint32_t n_options,
                                                  uint64_t weights_address, uint32_t weights_len);
NYRA_EXPORT int kestrel_nn_deserialize_single_buf(uint64_t env, uint32_t *graph, uint32_t id,
                                                  const struct optionpair *options, uint32_t n_options,
                                                  const uint8_t *buf, uint32_t len);
/* The two arrays hold n_weights entries each; the two counts after the arrays are not read. */
NYRA_EXPORT int kestrel_nn_deserialize_share_weights(uint64_t env, uint32_t *graph, uint32_t id, const uint8_t *buf,
                                                     uint32_t len, const struct optionpair *options, uint32_t n_options,
                                                     const uint64_t *weight_addresses, uint32_t n_addresses,
                                                     const uint64_t *weight_lengths, uint32_t n_lengths,
                                                     uint32_t n_weights);
/* IOVEC_WEIGHTS_ARRAY and IOVEC_WEIGHTS_LENGTH must come together and give the same entry count. */
NYRA_EXPORT int kestrel_nn_deserialize_graph(uint64_t env, uint32_t *graph, uint32_t id, const uint8_t *buf,
                                             uint32_t len, const struct optionpair *options, uint32_t n_options,
                                             const kestrel_nn_tagged_iovec_t *tags, uint32_t n_tags);
/* 0 valid, 2 valid for a target other than the one the graph was made for, 1 invalid. */
NYRA_EXPORT int kestrel_nn_validate_pickle(uint64_t env, const PickleValidationInfo *target, const uint8_t *buf,
                                           uint32_t len);
NYRA_EXPORT int kestrel_nn_delete(uint64_t env, uint32_t graph);
NYRA_EXPORT int kestrel_nn_get_graph_from_id(uint64_t env, uint32_t *graph, uint32_t id);
NYRA_EXPORT int kestrel_nn_get_id_from_graph(uint64_t env, uint32_t *id, uint32_t graph);
NYRA_EXPORT int kestrel_nn_trigger_graph_init_abort(uint64_t env, uint32_t id);
NYRA_EXPORT int kestrel_nn_trigger_graph_abort(uint64_t env, uint32_t graph);

/* --- execution and graph inputs and outputs --- */
/* Both entries check buffer sizes (6 when one is too small) and the dimensions of dynamic inputs; only
 * kestrel_nn_execute compares each input's rank with the graph's. */
NYRA_EXPORT int kestrel_nn_execute(uint64_t env, uint32_t graph, const kestrel_nn_tensordef *inputs, uint32_t n_inputs,
                                   kestrel_nn_tensordef *outputs, uint32_t n_outputs);
NYRA_EXPORT int kestrel_nn_execute_novalidate(uint64_t env, uint32_t graph, const kestrel_nn_tensordef *inputs,
                                              uint32_t n_inputs, kestrel_nn_tensordef *outputs, uint32_t n_outputs);
/* out needs room for one record per graph input (output). */
NYRA_EXPORT void kestrel_nn_get_defs_for_inputs(uint64_t env, uint32_t graph, kestrel_nn_iodef *out);
NYRA_EXPORT void kestrel_nn_get_defs_for_outputs(uint64_t env, uint32_t graph, kestrel_nn_iodef *out);

/* --- options --- */
/* 0 set, -1 for graph 0 or an unknown name, else the result of applying the option. */
NYRA_EXPORT int kestrel_nn_set_option(uint64_t env, uint32_t graph, const char *name, const char *value);
/* The value as text, cut to size - 1 characters and a NUL (a cut is only warned about). */
NYRA_EXPORT int kestrel_nn_get_option(uint64_t env, uint32_t graph, const char *name, char *buffer, uint32_t size);

/* --- run information --- */
/* The records held by the graph's run-trace and yield-statistics rings. */
NYRA_EXPORT int kestrel_nn_get_run_info_size(uint64_t env, uint32_t graph, uint32_t *n_runs, uint32_t *n_yields);
/* Oldest first: up to n_runs 144-byte run records into runs, up to n_yields 80-byte yield records (the ten
 * timer and cycle values) into yields; reset empties both rings afterwards. */
NYRA_EXPORT int kestrel_nn_get_run_info(uint64_t env, uint32_t graph, void *runs, uint32_t n_runs, uint8_t *yields,
                                        uint32_t n_yields, uint32_t reset);
/* Only answered while a graph is prepared, which this build does not do: -1. */
NYRA_EXPORT int kestrel_nn_get_info_log_size(uint64_t env, uint32_t graph, ...);
NYRA_EXPORT int kestrel_nn_get_info_log(uint64_t env, uint32_t graph, ...);

/* --- clocks and matrix-unit power --- */
/* Clock votes are not enabled in this build: both answer 10. */
NYRA_EXPORT int kestrel_nn_set_clk_level(uint64_t env, uint32_t a, uint32_t b, uint32_t c);
NYRA_EXPORT int kestrel_nn_set_clk_teml(uint64_t env, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f);
/* The delay before an idle matrix unit is powered off. */
NYRA_EXPORT int kestrel_nn_configure_teml_timeout_interval_us(uint32_t interval);

/* --- VTCM retention and process-wide settings --- */
NYRA_EXPORT int kestrel_nn_set_retention_mode(uint64_t env, uint32_t graph, uint32_t on);
NYRA_EXPORT int kestrel_nn_cached_release_explicit(uint64_t env, uint32_t graph);
/* 1 when the graph gave its retained VTCM back for a pending yield, 0 when nothing was pending, -1 on failure. */
NYRA_EXPORT int kestrel_nn_check_yield_cached_release(uint64_t env, uint32_t graph);
/* On: each execution waits until a second one reaches the same point. */
NYRA_EXPORT int kestrel_nn_use_dual_barrier(uint64_t env, uint32_t on);
NYRA_EXPORT int kestrel_nn_os_dcache_inv(void *address, uint32_t length);
/* Accepted and ignored in this build. */
NYRA_EXPORT void kestrel_nn_set_vtcm_pointer(void *pointer);
NYRA_EXPORT void kestrel_nn_set_l2tcm_pointer(void *pointer);

/* --- op packages --- */
/* *registered := 1 when an operator of this name is registered. */
NYRA_EXPORT int kestrel_nn_query_op(uint64_t env, const char *name, uint32_t *registered);
/* The default package name; -1 when it had to be cut to fit. */
NYRA_EXPORT int kestrel_nn_get_default_pkg_name(char *buffer, uint32_t size);
NYRA_EXPORT int kestrel_nn_clear_pkg_ops_in_op_maps(void);
NYRA_EXPORT int kestrel_nn_register_op_pkg(void *library_handle);
/* Loads the library, which must register exactly one package; its name goes to name (size bytes) and, when
 * handle is not null, its library handle to *handle. */
NYRA_EXPORT int kestrel_nn_load_op_pkg_handle_out(char *name, uint32_t size, const char *library_path, void **handle);
NYRA_EXPORT int kestrel_nn_load_op_pkg(uint64_t env, char *name, uint32_t size, const char *library_path);
NYRA_EXPORT int kestrel_nn_unload_op_pkg(uint64_t env, const char *name);

/* --- multi-core --- */
NYRA_EXPORT void kestrel_nn_set_mcaddrs_pointer(void *pointer);
NYRA_EXPORT int kestrel_nn_set_mc_info(uint64_t env, uint32_t enabled, uint32_t core_id, uint32_t n_cores,
                                       uint32_t extra);
NYRA_EXPORT int kestrel_nn_set_mc_shared_buffer(uint64_t env, uint32_t graph, uint64_t address, uint32_t length);
NYRA_EXPORT int kestrel_nn_set_shared_spillfill(uint64_t env, uint32_t graph, uint64_t address, uint32_t length);
NYRA_EXPORT void kestrel_nn_set_dlsym_func(void *func);

/* --- graph patches and recompilation --- */
NYRA_EXPORT int kestrel_nn_apply_graph_patch(uint64_t env, uint32_t graph, const uint8_t *patch, uint32_t length);
NYRA_EXPORT int kestrel_nn_trigger_recompile(uint64_t env, uint32_t graph);

/* --- graph building: this engine only runs restored graphs, so each answers -1 --- */
NYRA_EXPORT int kestrel_nn_append_node(uint64_t env, uint32_t graph, uint32_t node_id, const char *op_name,
                                       const kestrel_nn_inputdef *inputs, uint32_t n_inputs,
                                       const kestrel_nn_iodef *outputs, uint32_t n_outputs);
NYRA_EXPORT int kestrel_nn_append_const_node(uint64_t env, uint32_t graph, uint32_t node_id,
                                             const kestrel_nn_iodef *definition, const uint8_t *data, uint32_t length);
NYRA_EXPORT int kestrel_nn_fixup_node_shape(uint64_t env, uint32_t graph, const kestrel_nn_inputdef *input,
                                            const uint32_t *dims, uint32_t rank);
NYRA_EXPORT int kestrel_nn_fixup_axis_const_node(uint64_t env, uint32_t graph, uint32_t a, uint32_t b, uint32_t c);
NYRA_EXPORT int kestrel_nn_prepare(uint64_t env, uint32_t graph);

/* --- features this build does not have: each reads nothing, logs why and answers -1 --- */
NYRA_EXPORT int kestrel_nn_init_apirec(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_serialize(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_serialize_file(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_serialize_to_mem(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_bin_container_erase(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_bin_container_get(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_create_graph_recorder(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_destroy_graph_recorder(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_set_wtshare_metadata_filename(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_multigraph_serialize(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_get_kestimate_output(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_set_file_io(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_create_graph_tee_with_options(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_create_graph_tee(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_init_apirec_tee(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_get_aux_apirec_offset(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_get_aux_apirec_size(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_get_patched_apirec(uint64_t env, ...);
NYRA_EXPORT int kestrel_nn_load_replacement_plan(uint64_t env, ...);

/* --- logging --- */
NYRA_EXPORT int kestrel_nn_set_log_callback(kestrel_nn_log_callback_t callback);
NYRA_EXPORT kestrel_nn_log_callback_t kestrel_nn_get_log_callback(void);
NYRA_EXPORT int kestrel_nn_set_log_level(uint64_t env, int32_t level);
NYRA_EXPORT int kestrel_nn_get_log_level(uint64_t env, int32_t *level);

#ifdef __cplusplus
}

class Tensor;
/* The graph's input (output) tensor number index, or null for graph 0, an unknown graph or an index out of
 * range. These two are exported under their C++ names. */
NYRA_EXPORT Tensor *kestrel_nn_get_input_tensor(unsigned int graph, int index);
NYRA_EXPORT Tensor *kestrel_nn_get_output_tensor(unsigned int graph, int index);
#endif

#endif
