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

/* --- environments --- */
NYRA_EXPORT int kestrel_nn_open(const char *options, uint64_t *env);
NYRA_EXPORT int kestrel_nn_close(uint64_t env);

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
