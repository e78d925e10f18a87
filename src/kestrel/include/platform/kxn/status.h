#ifndef KXN_STATUS_H
#define KXN_STATUS_H

// The engine's status values, graph states and execution flag bits, by name (those that callers of the C
// interface test are defined from its public names). They live in the lowest layer
// so that operators and the graph runtime answer with the same names. A graph status is 8 bits wide; the
// C interface hands it on sign-extended, so 255 arrives as -1.
//
// Where exceptions become statuses (all through the one barrier of internal/CatchAtBoundary.h):
// - C interface: the entries that can throw run inside c_api_guarded (kxn/c_api.h), which logs what was thrown
//   and answers the entry's own failure value (kCApiFailure for most, kCApiFailedFlag for the entries that
//   answer a failure flag, kStatusOk for the init-abort trigger and kestrel_nn_close, null or nothing for
//   the others).
// - Restore: the restoring Graph constructor turns a std::exception into kGraphStateFailed (answered as
//   kStatusStateFailed) with the reader's error set; the registry's restore answers kStatusMalformed for a
//   std::exception from anywhere else in it. The init worker keeps the text of a failed compilation for the
//   restoring thread, which raises it when compilation finishes.
// - Execution (kxn/op_failure.h): Graph::execute answers kStatusException for anything an operator of the
//   main list throws and leaves kGraphStateFailed; a background worker's list answers kStatusException for
//   anything thrown, and the run reports it as the background error; any other worker item that throws ends
//   with kStatusException in its completion record.

#include <cstdint>

#include "nyra/kestrel_nn.h"

namespace kxn {

// --- graph statuses ---
inline constexpr int kStatusOk = 0;
// A caller's input buffer is smaller than the graph's tensor.
inline constexpr int kStatusBufferTooSmall = 6;
// An operation the graph interface keeps only for its slot order.
inline constexpr int kStatusRemovedMethod = 7;
// execute() on a graph that is not in kGraphStatePrepared.
inline constexpr int kStatusNotPrepared = 8;
// Nothing to run: a graph without operators, or the main list given to a background worker.
inline constexpr int kStatusNothingToRun = 21;
inline constexpr int kStatusPriorityRefused = 22;
// The cached VTCM could not be acquired, or its release was asked outside retention mode.
inline constexpr int kStatusVtcmUnavailable = KESTREL_NN_STATUS_VTCM_UNAVAILABLE;
inline constexpr int kStatusTemlLockFailed = 25;
inline constexpr int kStatusTemlPowerFailed = 26;
// More performance events than the counter mode has counters, or a retrieval array of the wrong size.
inline constexpr int kStatusPmuSetFailed = 27;
// A configured event's counter was found reprogrammed after a run.
inline constexpr int kStatusPmuClobbered = 29;
// The compressed weights of a graph could not be set up for an execution.
inline constexpr int kStatusWeightSetupFailed = 30;
inline constexpr int kStatusTemlUnlockFailed = 32;
// The environment could not release the cached VTCM.
inline constexpr int kStatusVtcmReleaseFailed = 33;
// The graph's weights use a compression format the engine does not decode.
inline constexpr int kStatusUnsupportedWeightFormat = 34;
// A yield could not give the VTCM back and take it again.
inline constexpr int kStatusVtcmReacquireFailed = 35;
inline constexpr int kStatusMcMetadataFailed = 93;
// A serialized graph, auxiliary record or multi-core metadata that does not read.
inline constexpr int kStatusMalformed = 95;
// The answer for kGraphStateReserved7.
inline constexpr int kStatusReservedState7 = 96;
// The serialized graph needs more VTCM than the hardware has.
inline constexpr int kStatusVtcmTooSmall = 97;
inline constexpr int kStatusException = 99;
// The run stopped for a yield (inside a run only); also the success answer of a yield's cached release.
inline constexpr int kStatusYield = 101;
// The run, or the restore, was aborted on request.
inline constexpr int kStatusAborted = KESTREL_NN_STATUS_ABORTED;
inline constexpr int kStatusFailed = 255;
// Graph::get_status for a state without a status of its own (8 bits: 255).
inline constexpr int kStatusStateFailed = -1;
// Profiling queries this build does not answer.
inline constexpr int kStatusUnsupportedQuery = -7;

// --- C interface answers ---
inline constexpr int kCApiFailure = -1;
// The failure answer of the entries that answer a flag (init and the weight-buffer restores).
inline constexpr int kCApiFailedFlag = 1;

// --- graph states, with the status Graph::get_status answers for each ---
enum GraphState : std::uint32_t {
    kGraphStateNone = 0,         // kStatusStateFailed
    kGraphStateCreated = 1,      // 0
    kGraphStateReserved2 = 2,    // 0; this engine never enters it
    kGraphStatePrepared = 3,     // 0; restored and compiled, the only state that executes
    kGraphStateReserved4 = 4,    // kStatusStateFailed; this engine never enters it
    kGraphStateFailed = 5,       // kStatusStateFailed; an exception, a refused thread count or a failed VTCM set-up
    kGraphStateVtcmTooBig = 6,   // kStatusVtcmTooSmall
    kGraphStateReserved7 = 7,    // kStatusReservedState7; this engine never enters it
    kGraphStateReserved8 = 8,    // kStatusVtcmUnavailable; this engine never enters it
    kGraphStateMalformed = 9,    // kStatusMalformed
    kGraphStateInitAborted = 10, // kStatusAborted
};
inline constexpr std::uint32_t kGraphStateLast = kGraphStateInitAborted;

// --- execution flag bits (Graph::exec_flags); any of them stops the executors ---
// The main list's end entry ran.
inline constexpr std::uint32_t kExecFlagDone = 1u << 0;
// Another client asked for the VTCM: the run yields.
inline constexpr std::uint32_t kExecFlagYield = 1u << 1;
inline constexpr std::uint32_t kExecFlagAbort = 1u << 2;
// A failure stops every list of the run.
inline constexpr std::uint32_t kExecFlagErrorStop = 1u << 3;

} // namespace kxn

#endif
