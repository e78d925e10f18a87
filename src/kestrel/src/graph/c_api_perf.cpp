// The C interface's measurement queries: the active event, performance events, the operator trace, PMU
// samples and operator information of a graph.

#include <cstdint>
#include <exception>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/pmu_sampler.h"
#include "kxn/status.h"
#include "nyra/kestrel_nn.h"
#include "nyra/kestrel_nn_perf.h"

namespace {

// Each entry point hands its body as a lambda to c_api_guarded, along with its own name and the
// value to use for failure. The body first turns the numeric handle into a shared_ptr, which keeps
// the graph alive until the body returns, and then asks the graph or its sampler for the data.
// Trace records, PMU samples and operator information come as pairs of calls: the size query tells
// the caller how much room to allocate, and the second call fills that buffer. The environment
// argument is ignored throughout.
constexpr const char *kFile = "c_interface";

// Only the low byte of a status decides: 0x100 counts as success, 0x101 as failure.
bool failed(int status) {
    return (status & 0xFF) != 0;
}

// The graph behind a handle; 0 and unknown handles log the entry's "No graph specified." line.
#define KXN_FIND_GRAPH_OR_FAIL(g, handle, line)                                                                        \
    const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(handle);                                           \
    if (g == nullptr) {                                                                                                \
        NN_LOG_ERROR("%s:" #line "::ERROR:No graph specified.\n", kFile);                                              \
        return kxn::kCApiFailure;                                                                                      \
    }

// A string literal lives as long as the library is loaded, so callers may keep the pointer they
// are given and must not free it.
constexpr const char *kReferenceString = "kestrel_nn_reference_string";

} // namespace

extern "C" {

NYRA_EXPORT int kestrel_nn_set_perf_item(uint64_t /*env*/, uint32_t graph, uint32_t event) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1237)
        g->set_active_event(event);
        return 0;
    });
}

// The output pointer is required here: null gives a failure with no log line, whereas the size
// queries below skip null outputs and still return 0.
NYRA_EXPORT int kestrel_nn_get_perf_item(uint64_t /*env*/, uint32_t graph, uint64_t *value) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1248)
        if (value == nullptr) return kxn::kCApiFailure;
        *value = g->get_active_event();
        return 0;
    });
}

// A null array is accepted only with n equal to 0. With n = 3 and no array the graph isn't called
// at all, and the call takes the same logged failure path as a status from the graph.
NYRA_EXPORT int kestrel_nn_set_perfinfo(uint64_t /*env*/, uint32_t graph, uint32_t use_64bit, perfevent *events,
                                        uint32_t n) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1260)
        const int status =
            events == nullptr && n != 0 ? kxn::kStatusPmuSetFailed : g->set_perfinfo(use_64bit != 0, events, n);
        if (failed(status)) {
            NN_LOG_ERROR("%s:1265::ERROR:Failed to set all performance events.\n", kFile);
            return kxn::kCApiFailure;
        }
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_perfinfo(uint64_t /*env*/, uint32_t graph, perfevent *events, uint32_t n) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1282)
        const int status = events == nullptr && n != 0 ? kxn::kStatusPmuSetFailed : g->get_perfinfo(events, n);
        // Callers can tell the outcomes apart by value: 0 for success, and the negated status for
        // clobbered counters or for any other failure. Only the low byte is compared, so higher
        // bits of the status don't affect the choice.
        switch (status & 0xFF) {
        case 0:
            return 0;
        case kxn::kStatusPmuClobbered:
            NN_LOG(1,
                   "%s:1287:WARNING:PMU events got clobbered.  This is a warning for now because this happens all of "
                   "the time due to Pulsewatch.\n",
                   kFile);
            return -kxn::kStatusPmuClobbered;
        default:
            NN_LOG_ERROR("%s:1290::ERROR:Failed to get all performance events.\n", kFile);
            return -kxn::kStatusPmuSetFailed;
        }
    });
}

NYRA_EXPORT int kestrel_nn_get_trace_info_size(uint64_t /*env*/, uint32_t graph, uint32_t *n_records,
                                               uint32_t *exec_tid, void **trace_fn, const char **reference) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1310)
        if (n_records != nullptr) *n_records = g->optrace_size();
        if (exec_tid != nullptr) *exec_tid = g->get_exec_tid();
        // The address of the matching fetch function goes out as an untyped pointer, so the caller
        // has to cast it back to exactly that signature before calling it.
        if (trace_fn != nullptr) *trace_fn = reinterpret_cast<void *>(&kestrel_nn_get_trace_info);
        if (reference != nullptr) *reference = kReferenceString;
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_trace_info(uint64_t /*env*/, uint32_t graph, traceevent *records, uint32_t n) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1329)
        std::uint32_t written = 0;
        // Standard exceptions are caught here, ahead of the surrounding guard, so that a failed
        // retrieval leaves its own log line. Other thrown types still pass on to the guard.
        try {
            // A null buffer counts as zero records written and so ends in the failure below.
            written = records != nullptr ? g->optrace_get(records, n) : 0;
        } catch (const std::exception &) {
            NN_LOG_ERROR("%s:1337::ERROR:Error retrieving optrace information.\n", kFile);
            return kxn::kCApiFailure;
        }
        // Nothing written is an error, while a positive count is a success even if it is less than
        // n. The count itself isn't passed back.
        if (written == 0) {
            NN_LOG_ERROR("%s:1334::ERROR:Error retrieving optrace information.\n", kFile);
            return kxn::kCApiFailure;
        }
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_pmu_samples_size(uint64_t /*env*/, uint32_t graph, uint32_t *n_words) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1439)
        const PmuSampler *s = g->pmu_sampler();
        // A graph without a sampler reports 0 words, which matches the fetch call below returning
        // 0 without touching the buffer.
        if (n_words != nullptr) *n_words = s != nullptr ? static_cast<std::uint32_t>(s->num_words()) : 0;
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_pmu_samples(uint64_t /*env*/, uint32_t graph, uint32_t *buffer, uint32_t n_words) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1452)
        const PmuSampler *s = g->pmu_sampler();
        if (s == nullptr) return 0;
        // One sample takes a word per event plus one more: with 4 events it is 5 words, so 20
        // words make 4 samples. The extra word also keeps the divisor above zero when there are no
        // events.
        const std::size_t sample = s->num_events() + 1;
        NN_LOG(3, "%s:1460:num sample items: %d, sample size: %d\n\n", kFile, static_cast<int>(s->num_words() / sample),
               static_cast<int>(sample));
        if (buffer != nullptr) s->get_samples(buffer, n_words);
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_op_info_size(uint64_t /*env*/, uint32_t graph, uint32_t *n) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1512)
        if (n != nullptr) *n = g->get_num_opinfos();
        return 0;
    });
}

// A null buffer makes this a successful no-op once the graph has been found.
NYRA_EXPORT int kestrel_nn_get_op_info(uint64_t /*env*/, uint32_t graph, opinfo *records, uint32_t n) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        KXN_FIND_GRAPH_OR_FAIL(g, graph, 1524)
        if (records != nullptr) (void)g->get_opinfo_data(records, n);
        return 0;
    });
}

} // extern "C"
