#ifndef NYRA_KESTREL_NN_PERF_H
#define NYRA_KESTREL_NN_PERF_H

/* The engine's measurement queries: performance events measured over each execution, the active event
 * measured over each graph run, the operator trace of the last execution, operator information and the
 * PMU sampler's words. Handles and results follow nyra/kestrel_nn.h. */

#include <stdint.h>

#include "nyra/visibility.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event codes: 0 cycles, 1 a graph value, 2/5/6 packets (each selects a packet-count mode), 9 cycles the
 * main list waited on checkpoints, 0x400 restore cycles, 0x401 compression enable, 0x402 and 0x403
 * compression statistics 2 and 1; any other code is a PMU event whose number is the code's low 10 bits. */
struct perfevent {
    uint32_t event;
    uint32_t reserved; /* not written */
    uint64_t value;    /* after an execution: the change over it */
};

/* One record of the operator trace. exec_addr is pointer-wide on this host. A slot that no entry wrote has
 * exec_addr 0 and op_id 1; a subgraph marker has exec_addr 2, attr_word 2 and the subgraph's id as op_id. */
struct traceevent {
    uint32_t start_cycles;
    uint32_t end_cycles;
    uint32_t start_pkts;
    uint32_t end_pkts;
    uint32_t thread_tag; /* 256 the caller's thread; 512, 768, 1024 + 2 x worker for the background lists */
    uintptr_t exec_addr; /* the operator's execute function */
    uint32_t attr_word;  /* word 4 of the operator's run-list attributes */
    uint32_t reserved;   /* not written */
    uint64_t op_id;
};

/* One record per operator that has an exec entry. */
struct opinfo {
    uint64_t op_id;
    uint32_t wait_checkpoint;
    uint32_t signal_checkpoint;
    uint32_t flags;    /* the operator's flag word */
    uint32_t reserved; /* not written */
};

/* The active event, measured over each graph run. */
NYRA_EXPORT int kestrel_nn_set_perf_item(uint64_t env, uint32_t graph, uint32_t event);
NYRA_EXPORT int kestrel_nn_get_perf_item(uint64_t env, uint32_t graph, uint64_t *value);
/* Up to 8 events (4 PMU events with 64-bit counters); -1 when they cannot all be set. */
NYRA_EXPORT int kestrel_nn_set_perfinfo(uint64_t env, uint32_t graph, uint32_t use_64bit, struct perfevent *events,
                                        uint32_t n);
/* n must be the number of events set: else -27. -29 when a counter was reprogrammed during the execution. */
NYRA_EXPORT int kestrel_nn_get_perfinfo(uint64_t env, uint32_t graph, struct perfevent *events, uint32_t n);
/* *n_records: the records a trace holds; *trace_fn: kestrel_nn_get_trace_info; *reference (when not null): a
 * fixed text. */
NYRA_EXPORT int kestrel_nn_get_trace_info_size(uint64_t env, uint32_t graph, uint32_t *n_records, uint32_t *exec_tid,
                                               void **trace_fn, const char **reference);
/* Writes at most n records; -1 when none was written. */
NYRA_EXPORT int kestrel_nn_get_trace_info(uint64_t env, uint32_t graph, struct traceevent *records, uint32_t n);
NYRA_EXPORT int kestrel_nn_get_pmu_samples_size(uint64_t env, uint32_t graph, uint32_t *n_words);
NYRA_EXPORT int kestrel_nn_get_pmu_samples(uint64_t env, uint32_t graph, uint32_t *buffer, uint32_t n_words);
NYRA_EXPORT int kestrel_nn_get_op_info_size(uint64_t env, uint32_t graph, uint32_t *n);
NYRA_EXPORT int kestrel_nn_get_op_info(uint64_t env, uint32_t graph, struct opinfo *records, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
