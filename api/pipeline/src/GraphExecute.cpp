// One synchronous execution of a restored graph on the caller's tensors: lookups and state checks, the
// matching of the caller's tensors to the graph's definitions, the batch multiplier, an optional signal, the
// router's batch loop and the status the caller gets.

#include <cstring>
#include <string>

#include "GraphPipelineInternal.h"
#include "nyra/lumo/object/SignalObject.h"
#include "nyra/lumo/pipeline/SignalPipeline.h"

namespace nyra::lumo {

namespace pipeline {

namespace {

// The signal option under which graphExecuteImpl hands the engine a time limit before the run and
// reports an abort as NYRA_GRAPH_ERROR_TIMED_OUT.
constexpr uint32_t kSignalTimeout = 2;
constexpr uint32_t kTypeStatic = NYRA_TENSOR_TYPE_STATIC;
// The event number under which the whole call's elapsed microseconds go to the profile.
constexpr uint32_t kEventExecuteTime = 400;

// Joins the dimensions for the missing-tensor log line: rank 3 with 1, 224, 3 gives "1x224x3". A
// null array or rank 0 gives an empty string, so the array is not touched in those cases.
std::string dimensionText(const Nyra_TensorV1_t &t) {
    std::string out;
    if (t.dimensions == nullptr || t.rank == 0) return out;
    for (uint32_t i = 0; i < t.rank; ++i) {
        if (i != 0) out += 'x';
        out += std::to_string(t.dimensions[i]);
    }
    return out;
}

// Linear search by id, so the caller may pass tensors in an order unlike the graph's. The first
// match wins when an id occurs twice, and the result points into the caller's array. With a count
// of 0 the array is not read.
const Nyra_Tensor_t *findById(const Nyra_Tensor_t *tensors, uint32_t count, uint32_t id) {
    for (uint32_t k = 0; k < count; ++k)
        if (tensors[k].v1.id == id) return &tensors[k];
    return nullptr;
}

// One direction: the records in definition order, each filled from the caller's tensor of the same id.
// Every tensor of the direction must hold the same multiple of its prepared batch.
// What the graph's settings say of its I/O, read once for both directions of a call.
struct IoSettings {
    // One flag stands for both directions: dynamic outputs alone also switch off the batch
    // division for the inputs.
    bool dynamic; // dynamic inputs or outputs
    // When set, matchDirection accepts only tensors whose buffer is a memory handle.
    bool flarc;
    // Looked up in graphEnvs to get the environment that the call's router requests are made in.
    uint32_t envId;
};

// The values are taken in a single readTogether callback, so matching and execution work from one
// reading of the settings instead of asking again for each tensor.
IoSettings ioSettings(const LumoGraph &graph) {
    return graph.settings.readTogether([](const auto &r) {
        return IoSettings{r.getBool(gs::kDynamicInputs) || r.getBool(gs::kDynamicOutputs),
                          r.getUint32(gs::kFlarcMarks) != 0, r.getUint32(gs::kEnvId)};
    });
}

// Walks the definitions and, for each, finds the caller's tensor by id, lets the definition check
// it, copies the buffer into the record and works out how many prepared batches the tensor holds.
// That number goes out through batch, which is left untouched when there are no definitions, so
// matchIo starts it at 0. A failure can leave some records already updated.
Status matchDirection(const IoSettings &io, uint32_t count, const Nyra_Tensor_t *tensors,
                      const std::vector<LumoTensor *> &definitions, std::vector<Nyra_Tensor_t> &records,
                      uint32_t &batch) {
    // The equal count also rules out surplus tensors: when the definitions have distinct ids and
    // each one is found below, no caller tensor is left over.
    if (count != definitions.size()) {
        apiLog(kApiLogError, " <E> Number of tensors mismatch. Provided %u tensors, expected %zu tensors.\n", count,
               definitions.size());
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    // Records are kept between calls and copied anew only when their number differs. A rebuild
    // that breaks off heals itself: if the third of five tensors is missing, three records exist,
    // and the next call sees 3 against 5 and starts over.
    const bool rebuild = records.size() != count;
    if (rebuild) {
        records.clear();
        records.reserve(count);
    }
    const bool dynamic = io.dynamic, flarc = io.flarc;
    bool batchSeen = false;
    for (size_t i = 0; i < definitions.size(); ++i) {
        LumoTensor &def = *definitions[i];
        // The version is checked before the description is copied or its v1 fields are used, since
        // only versions 1 and 2 are handled through v1 here.
        const uint32_t version = static_cast<uint32_t>(def.description.version);
        if (version != NYRA_TENSOR_VERSION_1 && version != NYRA_TENSOR_VERSION_2) {
            apiLog(kApiLogError, " <E> Unsupported tensor version %d\n", static_cast<int>(version));
            return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        }
        if (rebuild) records.push_back(def.description);
        Nyra_Tensor_t &record = records[i];
        const Nyra_Tensor_t *client = findById(tensors, count, record.v1.id);
        if (client == nullptr) {
            apiLog(kApiLogError,
                   " <E> Expected Tensor ID: %lu not found in user-provided tensors. Logging missing tensor info "
                   "below:\n",
                   static_cast<unsigned long>(record.v1.id));
            apiLog(kApiLogError,
                   " <E> NyraTensor Info: \n Tensor ID: %lu, Name: %s, Version: %d, Type: %d, Data Type: %d, "
                   "Dimensions: %s\n",
                   static_cast<unsigned long>(record.v1.id), record.v1.name != nullptr ? record.v1.name : "",
                   static_cast<int>(record.version), static_cast<int>(record.v1.type),
                   static_cast<int>(record.v1.dataType), dimensionText(record.v1).c_str());
            return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        }
        const std::vector<uint32_t> &prepared = def.maxDimensions;
        // A definition without prepared dimensions counts as a prepared batch of 1, so a first
        // dimension of 6 would then mean 6 batches.
        uint32_t preparedBatch = 1;
        if (!prepared.empty()) {
            preparedBatch = prepared[0];
        } else if (record.v1.rank == 0 && record.v1.dimensions == nullptr &&
                   record.v1.type == NYRA_TENSOR_TYPE_APP_WRITE) {
            apiLog(kApiLogVerbose, " <V> Handling 0D input tensor\n");
        }
        // Only dynamic outputs have their dimension array written, and outputs are the caller's to write.
        if (def.sanitizeForExecute(*client, prepared, dynamic) != NYRA_SUCCESS) return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        // The caller's buffer belongs to this execution: it is carried in the execution's record only.
        record.v1.memType = client->v1.memType;
        // The memory type decides which buffer field is meaningful, so it is set first and only
        // the matching field is copied.
        if (record.v1.memType == NYRA_TENSORMEMTYPE_MEMHANDLE)
            record.v1.memHandle = client->v1.memHandle;
        else
            record.v1.clientBuf = client->v1.clientBuf;
        // Tensors that are not divided, because the graph is dynamic or they have no dimensions,
        // count as one batch.
        uint32_t q = 1;
        if (!dynamic && record.v1.rank != 0 && record.v1.dimensions != nullptr) {
            const uint32_t d0 = record.v1.dimensions[0];
            // With a prepared batch of 4, a first dimension of 12 gives q = 3, while 10 gives q =
            // 2 and is refused below because 2 * 4 is 8. A prepared batch of 0 skips the division
            // and then matches only a first dimension of 0.
            q = preparedBatch == 0 ? 0 : d0 / preparedBatch;
            if (static_cast<uint64_t>(q) * preparedBatch != d0) {
                apiLog(kApiLogError,
                       " <E> Graph I/O tensor (ID %d) has batch that is not a multiple of prepared batch!\n",
                       static_cast<int>(record.v1.id));
                return NYRA_GRAPH_ERROR_INVALID_TENSOR;
            }
            apiLog(kApiLogVerbose, " <V> Graph I/O tensor (ID %d) has batch size %d\n", static_cast<int>(record.v1.id),
                   static_cast<int>(q));
            // The record goes back to the prepared shape and the multiplier carries the rest: 12
            // becomes 4 again, with 3 batches for the router's loop. Leaving 12 here would count
            // the batches twice.
            record.v1.dimensions[0] = preparedBatch;
        }
        // Buffers holding different numbers of batches would be cut into wrong per-batch pieces.
        if (batchSeen && q != batch) {
            apiLog(kApiLogError, " <E> Graph I/O tensor (ID %d) has batch %u unlike the other tensors (%u)\n",
                   static_cast<int>(record.v1.id), q, batch);
            return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        }
        batch = q;
        batchSeen = true;
        // This comes last for each tensor, so a wrong id or batch of the same tensor is reported
        // first. matchIo turns this status into NYRA_GRAPH_ERROR_INVALID_ARGUMENT for the caller.
        if (record.v1.memType != NYRA_TENSORMEMTYPE_MEMHANDLE && flarc) {
            apiLog(kApiLogError, " <%c> Flarc feature only supported with shared_buffer\n", 'E');
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
    }
    return NYRA_SUCCESS;
}

// Dynamic output dimensions go back to the caller's tensor of the same id, when its dimension array has the
// rank of the record.
void writeBackDimensions(const std::vector<Nyra_Tensor_t> &records, Nyra_Tensor_t *outputs, uint32_t numOutputs) {
    // Records without a dimension array have nothing to return. For the others the first output
    // with the same id is the only one considered, even if its rank differs and nothing is copied.
    for (const Nyra_Tensor_t &record : records) {
        if (record.v1.dimensions == nullptr) continue;
        for (uint32_t k = 0; k < numOutputs; ++k) {
            Nyra_TensorV1_t &client = outputs[k].v1;
            if (client.id != record.v1.id) continue;
            // The rank test keeps the copy within the caller's array. Identical pointers are
            // skipped because the values are already in place and memcpy must not be given
            // overlapping ranges.
            if (client.dimensions != nullptr && client.rank == record.v1.rank &&
                client.dimensions != record.v1.dimensions)
                std::memcpy(client.dimensions, record.v1.dimensions, sizeof(uint32_t) * record.v1.rank);
            break;
        }
    }
}

// Matches both directions and reduces their batch counts to the one multiplier the router gets.
// Inputs and outputs that each hold 3 prepared batches give 3, while 2 against 3 is refused. The
// result is written only on success.
Status matchIo(LumoGraph &graph, const IoSettings &io, const Nyra_Tensor_t *inputs, uint32_t numInputs,
               const Nyra_Tensor_t *outputs, uint32_t numOutputs, std::vector<Nyra_Tensor_t> &inputRecords,
               std::vector<Nyra_Tensor_t> &outputRecords, uint32_t &batchMultiplier) {
    uint32_t inputBatch = 0;
    uint32_t outputBatch = 0;
    // Both directions are matched before either status is looked at, so the log can show faults of
    // both, while the input's status decides what is returned.
    const Status in = matchDirection(io, numInputs, inputs, graph.inputs, inputRecords, inputBatch);
    const Status out = matchDirection(io, numOutputs, outputs, graph.outputs, outputRecords, outputBatch);
    if (in != NYRA_SUCCESS) {
        // NYRA_GRAPH_ERROR_INVALID_TENSOR passes through unchanged, and other failures become an
        // invalid argument.
        if (in == NYRA_GRAPH_ERROR_INVALID_TENSOR) return in;
        apiLog(kApiLogError, " <%c> Failed to match input tensors to expected values\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (out != NYRA_SUCCESS) {
        if (out == NYRA_GRAPH_ERROR_INVALID_TENSOR) return out;
        apiLog(kApiLogError, " <%c> Failed to match output tensors to expected values\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // An input batch of 0 comes from a first dimension of 0. It is accepted only if at least one
    // input is static, and the output batch then decides. A call with no inputs also leaves 0
    // here, but skips this branch and the mismatch test and takes the output batch as well.
    if (inputBatch == 0 && numInputs != 0) {
        bool staticInput = false;
        for (const Nyra_Tensor_t &r : inputRecords)
            staticInput = staticInput || r.v1.type == kTypeStatic;
        if (!staticInput) {
            apiLog(kApiLogError, " <%c> Detected an input batch of 0 for non-static input tensor\n", 'E');
            return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        }
        apiLog(kApiLogVerbose, " <%c> Static input detected, using output batch dimension instead...\n", 'V');
    } else if (inputBatch != 0 && inputBatch != outputBatch) {
        apiLog(kApiLogError, " <%c> Mismatching input and output batch sizes (%d, %d)\n", 'E',
               static_cast<int>(inputBatch), static_cast<int>(outputBatch));
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    batchMultiplier = outputBatch;
    return NYRA_SUCCESS;
}

// Shared by the execution and by checkExecuteArgs. The finalized state is a parameter because the
// execution has already read it with its other marks, while checkExecuteArgs asks the graph
// itself.
Status checkArgs(LumoGraph &graph, bool finalized, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                 const Nyra_Tensor_t *outputs, uint32_t numOutputs) {
    // Missing inputs are an error only for a graph that defines some; outputs are required in any
    // case.
    if ((inputs == nullptr || numInputs == 0) && !graph.inputs.empty()) {
        apiLog(kApiLogError, " <%c> No inputs provided. Unable to execute.\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (outputs == nullptr || numOutputs == 0) {
        apiLog(kApiLogError, " <%c> No outputs provided. Unable to execute.\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (!finalized) {
        apiLog(kApiLogError, " <%c> Graph %llu was not Finalized\n", 'E',
               static_cast<unsigned long long>(graph.engineGraphId));
        return NYRA_GRAPH_ERROR_GRAPH_NOT_FINALIZED;
    }
    if (graph.isInvalid()) {
        apiLog(kApiLogError, " <%c> Graph %llu is invalid\n", 'E',
               static_cast<unsigned long long>(graph.engineGraphId));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    return NYRA_SUCCESS;
}

} // namespace

// Entry to the matching for callers that hold no settings yet: it reads them itself, whereas
// graphExecuteImpl calls matchIo with settings it goes on using.
Status matchGraphIoTensors(LumoGraph &graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                           const Nyra_Tensor_t *outputs, uint32_t numOutputs, std::vector<Nyra_Tensor_t> &inputRecords,
                           std::vector<Nyra_Tensor_t> &outputRecords, uint32_t &batchMultiplier, bool /*async*/) {
    return matchIo(graph, ioSettings(graph), inputs, numInputs, outputs, numOutputs, inputRecords, outputRecords,
                   batchMultiplier);
}

Status checkExecuteArgs(LumoGraph &graph, const Nyra_Tensor_t *inputs, uint32_t numInputs, const Nyra_Tensor_t *outputs,
                        uint32_t numOutputs) {
    return checkArgs(graph, graph.isFinalized(), inputs, numInputs, outputs, numOutputs);
}

Status graphExecute(Bundle &b, Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                    Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                    Nyra_SignalHandle_t signal) {
    return graphExecuteImpl(b, graph, inputs, numInputs, outputs, numOutputs, profile, signal, nullptr, nullptr, false);
}

// Asks the router first whether asynchronous execution is supported, so a refused call neither
// looks up the graph nor sets its marks.
Status graphExecuteAsync(Bundle &b, Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                         Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                         Nyra_SignalHandle_t signal, Nyra_NotifyFn_t notifyFn, void *notifyParam) {
    if (RouterKestrel::returnsNotSupported() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Async execution is unsupported\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    return graphExecuteImpl(b, graph, inputs, numInputs, outputs, numOutputs, profile, signal, notifyFn, notifyParam,
                            true);
}

// Runs in a fixed order: graph and context checks, the backend guard, profiling, argument checks,
// the execution lock, matching, the signal, the run, and then the signal's release and the timing.
// Failures before the signal is bound return at once. From then on status is carried along, and a
// new early return in that stretch would leave the signal bound.
Status graphExecuteImpl(Bundle &b, Nyra_GraphHandle_t handle, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                        Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                        Nyra_SignalHandle_t signal, Nyra_NotifyFn_t /*notifyFn*/, void * /*notifyParam*/, bool async) {
    // The call's time goes to the profile and to a debug line: without either the clock is not read.
    const bool timed = profile != nullptr || getMaxLogLevel() >= kApiLogDebug;
    uint64_t start = 0;
    if (timed) readTimerMicroseconds(&start);
    LumoGraph *graph = findGraph(b, handleKey(handle));
    if (graph == nullptr) {
        apiLog(kApiLogError, " <%c> Graph %p doesn't exist\n", 'E', handle);
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    if (graph->adapterBlock.load() != 0) {
        apiLog(kApiLogError,
               " <E> Execution of Graph %s is blocked as the last lora adapter applied is a quant only adapter. "
               "Please apply a whole or weights only adapter to unblock it\n",
               graph->name.c_str());
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // One look at the settings read before the binding: a mark the graph already carries is not written
    // again (the write would change nothing and take the table's lock for writing).
    struct Marks {
        bool executed, executedAsync, finalized;
    };
    const Marks marks = graph->settings.readTogether([](const auto &r) {
        return Marks{r.holds(gs::kExecuted, true, kSettingOverride),
                     r.holds(gs::kExecutedAsync, true, kSettingOverride), r.getBool(gs::kFinalized)};
    });
    // The marks are written before the context and argument checks, so a call refused further down
    // still leaves them set.
    if (!marks.executed) graph->settings.setBool(gs::kExecuted, true, kSettingOverride, kKeepMark);
    if (async && !marks.executedAsync) graph->settings.setBool(gs::kExecutedAsync, true, kSettingOverride, kKeepMark);
    LumoContext *context = findContext(b, graph->contextHandle);
    if (context == nullptr) {
        apiLog(kApiLogError, " <%c> Context %llu doesn't exist\n", 'E',
               static_cast<unsigned long long>(graph->contextHandle));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Checked before the guard counts this call as active, so an execution does not begin on a
    // context that is being freed.
    if (context->isFreeInProgress()) {
        apiLog(kApiLogError, " <E> Context with handle 0x%x: free in progress\n",
               static_cast<unsigned>(graph->contextHandle));
        return NYRA_GRAPH_ERROR_INVALID_CONTEXT;
    }
    if (context->isPrepareOnly()) {
        apiLog(kApiLogError, " <E> Since prepare only was enabled, execution of the graph %p is not possible.\n",
               handle);
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Declared ahead of the execution lock, so it is destroyed after it: the call still counts as
    // active on the backend while the lock is released.
    BackendCallGuard guard(*b.backends, context->getBackendHandle());
    if (guard.status() != NYRA_SUCCESS) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    // Both arrays must be given here, even for a graph without inputs, which passes a count of 0
    // with a non-null pointer.
    if (inputs == nullptr || outputs == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid input / output parameters being passed\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const ProfileHandle profileKey = reinterpret_cast<uintptr_t>(profile);
    // Without a profile handle nothing is recorded: the execution makes no recorder.
    const std::unique_ptr<ProfileRecorder> recorder = profile != nullptr ? makeProfileRecorder() : nullptr;
    // A starting value that prepareProfiling receives by name and that later goes to the router
    // with the run.
    uint32_t level = kProfilingBasic;
    if (const Status st = RouterKestrel::prepareProfiling(profileKey, recorder.get(), level); st != NYRA_SUCCESS)
        return st;
    if (const Status st = checkArgs(*graph, marks.finalized, inputs, numInputs, outputs, numOutputs);
        st != NYRA_SUCCESS)
        return st;
    if (profile != nullptr && RouterKestrel::profileVexaThreadCount(
                                  recorder.get(), graph->settings.getUint64(gs::kVexaThreads)) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Failed to profile number of Vexa threads.\n", 'E');
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    }

    // The records for key 0 belong to the graph and are rewritten by each call, so the lock is
    // held from here to the return. Releasing it before the run would let another call swap the
    // buffers underneath it.
    DspLockGuard executionLock(graph->executionMutex);
    // A graph whose bindings were never made executes with empty records for key 0.
    if (graph->inputBindings.empty()) graph->inputBindings.resize(1);
    if (graph->outputBindings.empty()) graph->outputBindings.resize(1);
    // These references are taken only after the resizes above, which could otherwise move what
    // they refer to.
    std::vector<Nyra_Tensor_t> &inputRecords = graph->inputBindings[0];
    std::vector<Nyra_Tensor_t> &outputRecords = graph->outputBindings[0];
    uint32_t batches = 0;
    // The settings the rest of the call reads, once, under the execution lock that settings changes take too.
    const IoSettings io = ioSettings(*graph);
    if (const Status st =
            matchIo(*graph, io, inputs, numInputs, outputs, numOutputs, inputRecords, outputRecords, batches);
        st != NYRA_SUCCESS)
        return st;
    const uint64_t env = b.graphEnvs->getEnv(io.envId);

    const uint64_t signalKey = reinterpret_cast<uintptr_t>(signal);
    object::SignalObject *signalObject = nullptr; // bound for the run; the router needs none here
    uint32_t signalOption = 0;
    uint32_t signalTimeout = 0;
    if (signal != nullptr) {
        // The caller gets NYRA_SIGNAL_ERROR_SIGNAL_IN_USE whatever the reason was; the actual code
        // appears only in the log. Nothing has been bound at this point, so returning is allowed.
        if (const Status st = bindSignalToGraph(b, signalKey, *graph, signalOption, signalTimeout, signalObject);
            st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <%c> exits with error code %u, couldn't acquire signal\n", 'E',
                   static_cast<unsigned>(st));
            return NYRA_SIGNAL_ERROR_SIGNAL_IN_USE;
        }
    }
    Status status = NYRA_SUCCESS;
    bool ran = false;
    // A failure here does not return: it leaves status set, which skips the run below but still
    // passes through the signal's release.
    if (signal != nullptr && signalOption == kSignalTimeout)
        status = b.router->setVtcmRequestTimeout(*graph, signalTimeout, env);
    // A pending abort is looked at first and so takes precedence over a failed timeout request.
    // The graph is then not run.
    if (signal != nullptr && graph->abortFlag.load() != 0) {
        status = NYRA_GRAPH_ERROR_ABORTED;
    } else if (status == NYRA_SUCCESS) {
        // Graph switching would reload the context first; this router offers none.
        (void)RouterKestrel::graphSwitchUnsupported();
        status = b.router->executeWithProfiling(*graph, batches, inputRecords, outputRecords, profileKey,
                                                recorder.get(), level, env);
        // Only a failed run is passed on, together with the device key, and the status that comes
        // back replaces the router's.
        if (status != NYRA_SUCCESS) status = checkForSSR(b, status, graph->deviceKey);
        ran = true;
        // An abort that reached the engine after the last look and before its run started is forgotten by the
        // engine, and the run completes: the request is still pending here, and the call ends as aborted.
        if (status == NYRA_SUCCESS && signal != nullptr && graph->abortFlag.load() != 0)
            status = NYRA_GRAPH_ERROR_ABORTED;
    }
    // Depends on the run having been started, not on its success, so dimensions are also returned
    // after a failed run. A call stopped before the run leaves the caller's arrays alone.
    if (ran && io.dynamic) writeBackDimensions(outputRecords, outputs, numOutputs);
    if (signal != nullptr) {
        // The graph keeps the status as it stands before the two steps below, so after a timeout
        // it holds the aborted status while the caller gets the timed-out one.
        graph->setExecuteStatus(status);
        // The limit is set back to 0 for whatever option the signal has, so that it does not carry
        // over into the graph's next execution.
        if (const Status st = b.router->setVtcmRequestTimeout(*graph, 0, env); st != NYRA_SUCCESS) status = st;
        // The translation needs the option as well as the status: an abort under a signal with
        // another option stays NYRA_GRAPH_ERROR_ABORTED.
        if (status == NYRA_GRAPH_ERROR_ABORTED && signalOption == kSignalTimeout) status = NYRA_GRAPH_ERROR_TIMED_OUT;
        (void)releaseSignal(b, signalKey);
    }
    uint64_t end = 0;
    if (timed) readTimerMicroseconds(&end);
    // For an untimed call start and end are both still 0, and the value is neither recorded nor
    // shown. The debug line divides down to whole milliseconds, so 2500 microseconds print as 2.
    const uint64_t elapsed = elapsedMicroseconds(end, start);
    apiLog(kApiLogDebug, " <%c> %s time: %lu (ms)\n\n", 'D', "Nyra (execute) time",
           static_cast<unsigned long>(elapsed / 1000));
    // The time is recorded only for a successful run. Failing to record it, or having no recorder
    // for a given profile, turns the result into NYRA_GRAPH_ERROR_SET_PROFILE although the graph
    // has already run.
    if (status == NYRA_SUCCESS) {
        if (profile != nullptr &&
            (recorder == nullptr || recorder->setEventValue(kProfilePhaseExecute, kEventExecuteTime, elapsed,
                                                            kProfileUnitMicroseconds) != NYRA_SUCCESS)) {
            apiLog(kApiLogError, " <%c> Failed to set profile\n", 'E');
            status = NYRA_GRAPH_ERROR_SET_PROFILE;
        }
    } else {
        apiLog(kApiLogError, " <%c> Graph %s failed in execution with err %d\n", 'E', graph->name.c_str(),
               static_cast<int>(status));
    }
    return status;
}

} // namespace pipeline

} // namespace nyra::lumo
