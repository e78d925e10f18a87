// One synchronous execution on the router's side: the engine definitions of the caller's tensors, the batch
// loop, the write-back of dynamic output shapes, and the profiling events collected after a successful run.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "log/ApiLog.h"
#include "nyra/lumo/router/ProfileRecorder.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace {

constexpr uint32_t kMaxEngineRank = 8;
constexpr uint32_t kMinEngineRank = 4;
// Word 32 of a run record: the yield records that belong to the run.
constexpr size_t kRunRecordYieldCountOffset = 128;

uint32_t yieldCountOf(const RunRecord &run) {
    uint32_t n;
    std::memcpy(&n, run.data() + kRunRecordYieldCountOffset, sizeof n);
    return n;
}

// The caller's dimension array receives the engine's output shape when the two describe the same rank: the
// engine reports ranks below four padded with leading 1s, as they were handed to it.
void writeBackDimensions(const kestrel_nn_tensordef &def, ExecuteTensor &tensor) {
    Nyra_TensorV1_t &t = tensor.v1;
    if (t.dimensions == nullptr || t.rank == 0 || t.rank > kMaxEngineRank) return;
    const uint32_t engineRank = std::max(t.rank, kMinEngineRank);
    if (def.rank != engineRank) return;
    std::memcpy(t.dimensions, def.dims + (engineRank - t.rank), sizeof(uint32_t) * t.rank);
}

} // namespace

uint32_t RouterKestrel::toEngineDataType(uint32_t apiDataType) {
    switch (apiDataType) {
    case NYRA_DATATYPE_UFIXED_POINT_8:
    case NYRA_DATATYPE_UINT_8:
    case NYRA_DATATYPE_BOOL_8:
        return 1; // QUInt8
    case NYRA_DATATYPE_UFIXED_POINT_16:
    case NYRA_DATATYPE_UINT_16:
        return 2; // QUInt16
    case NYRA_DATATYPE_SFIXED_POINT_16:
    case NYRA_DATATYPE_INT_16:
        return 3; // QInt16
    case NYRA_DATATYPE_FLOAT_32:
        return 4;
    case NYRA_DATATYPE_INT_32:
    case NYRA_DATATYPE_UINT_32:
        return 5; // Int32
    case NYRA_DATATYPE_SFIXED_POINT_32:
    case NYRA_DATATYPE_UFIXED_POINT_32:
        return 6; // QInt32
    case NYRA_DATATYPE_SFIXED_POINT_8:
    case NYRA_DATATYPE_INT_8:
        return 7; // QInt8
    case NYRA_DATATYPE_FLOAT_16:
        return 8;
    case NYRA_DATATYPE_INT_64:
    case NYRA_DATATYPE_UINT_64:
        return 9; // Int64
    default:
        return 0;
    }
}

bool RouterKestrel::makeTensorDef(const ExecuteTensor &tensor, uint64_t batches, kestrel_nn_tensordef &out) {
    const Nyra_TensorV1_t &t = tensor.v1;
    out = kestrel_nn_tensordef{};
    if (t.rank > kMaxEngineRank || (t.rank != 0 && t.dimensions == nullptr)) return false;
    // Only client buffers carry an address the engine may write; memory handles are not offered here.
    if (t.memType != NYRA_TENSORMEMTYPE_RAW) return false;
    const uint32_t rank = std::max(t.rank, kMinEngineRank);
    const uint32_t pad = rank - t.rank;
    for (uint32_t k = 0; k < pad; ++k)
        out.dims[k] = 1;
    for (uint32_t k = 0; k < t.rank; ++k)
        out.dims[pad + k] = t.dimensions[k];
    out.rank = rank;
    out.data = t.clientBuf.data;
    // No batch runs at all with a count of 0; nothing is divided by it.
    out.data_len = batches == 0 ? 0 : static_cast<uint32_t>(t.clientBuf.dataSize / batches);
    out.data_valid_len = 0;
    out.elementtype = toEngineDataType(static_cast<uint32_t>(t.dataType));
    return true;
}

Status RouterKestrel::prepareProfiling(ProfileHandle profile, ProfileRecorder *recorder, uint32_t &level) {
    level = kProfilingBasic;
    if (profile == 0) return status::kSuccess;
    if (recorder == nullptr || recorder->resetProfile(profile) != 0) {
        apiLog(kApiLogError, " <%c> Fail to reset profile handle before execute.\n", 'E');
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    }
    if (recorder->attach(profile) != 0) {
        apiLog(kApiLogError, " <%c> Fail to set profile pointer\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t recorded = recorder->level();
    if (recorded == kProfilingDetailed || recorded == kProfilingLinting) level = recorded;
    return status::kSuccess;
}

Status RouterKestrel::profileVexaThreadCount(ProfileRecorder *recorder, uint64_t count) {
    if (recorder == nullptr ||
        recorder->setEventValue(kProfilePhaseExecute, kEventVexaThreadCount, count, kProfileUnitCount) != 0)
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    return status::kSuccess;
}

Status RouterKestrel::executeEngineGraph(uint32_t engineGraph, const std::map<uint32_t, std::string> &opNames,
                                         uint64_t batches, std::vector<ExecuteTensor> &inputs,
                                         std::vector<ExecuteTensor> &outputs, bool dynamicOutputs,
                                         ProfileHandle profile, ProfileRecorder *recorder, uint32_t level, uint64_t env,
                                         const std::atomic<uint8_t> *abortRequest) {
    // The descriptors of a graph of a few inputs and outputs live on the stack: an execution allocates nothing
    // for them.
    constexpr size_t kOnStack = 8;
    kestrel_nn_tensordef stackDefs[2 * kOnStack];
    std::vector<kestrel_nn_tensordef> heapDefs;
    kestrel_nn_tensordef *inDefs = stackDefs, *outDefs = stackDefs + kOnStack;
    if (inputs.size() > kOnStack || outputs.size() > kOnStack) {
        try {
            heapDefs.resize(inputs.size() + outputs.size());
        } catch (const std::bad_alloc &) {
            return NYRA_COMMON_ERROR_MEM_ALLOC;
        }
        inDefs = heapDefs.data();
        outDefs = heapDefs.data() + inputs.size();
    }
    const auto build = [&](std::vector<ExecuteTensor> &tensors, kestrel_nn_tensordef *defs) {
        for (size_t i = 0; i < tensors.size(); ++i) {
            const ExecuteTensor &t = tensors[i];
            if (!makeTensorDef(t, batches, defs[i])) {
                apiLog(kApiLogError, " <E> Tensor %u of rank %u cannot be handed to the engine\n", t.v1.id, t.v1.rank);
                return false;
            }
        }
        return true;
    };
    if (!build(inputs, inDefs) || !build(outputs, outDefs)) return NYRA_GRAPH_ERROR_INVALID_TENSOR;

    // The engine calls' time is not part of what an execution records: they run untimed.
    Status st =
        runBatches(engineGraph, inDefs, inputs.size(), outDefs, outputs.size(), batches, nullptr, env, abortRequest);
    if (st == status::kSuccess && dynamicOutputs && batches != 0)
        for (size_t i = 0; i < outputs.size(); ++i)
            writeBackDimensions(outDefs[i], outputs[i]);
    if (profile == 0 || recorder == nullptr || st != status::kSuccess) return st;

    const bool detailed = level == kProfilingDetailed || level == kProfilingLinting;
    const RunInfo runs = getRunInfo(engineGraph, 1, env);
    size_t yieldCount = 0;
    if (runs.runs.empty()) {
        apiLog(kApiLogError, " <E> Run events profiling data not found\n");
        st = NYRA_GRAPH_ERROR_SET_PROFILE;
    } else {
        // The engine's count, bounded by the records it handed over.
        yieldCount = std::min<size_t>(yieldCountOf(runs.runs.back()), runs.yields.size());
    }
    TraceInfo trace;
    if (detailed) {
        trace = getTraceInfo(engineGraph, env);
        if (trace.empty()) {
            apiLog(kApiLogError, " <E> Op trace events profiling data not found\n");
            st = NYRA_GRAPH_ERROR_SET_PROFILE;
        }
    }
    std::vector<opinfo> ops;
    if (level == kProfilingLinting) {
        ops = getOpInfo(engineGraph, env);
        if (ops.empty()) {
            apiLog(kApiLogError, " <E> Op info profiling data not found\n");
            st = NYRA_GRAPH_ERROR_SET_PROFILE;
        }
    }
    if (st == status::kSuccess) {
        const YieldRecord *lastYields = runs.yields.data() + (runs.yields.size() - yieldCount);
        if (recorder->addYieldEvents(lastYields, yieldCount, detailed) != 0) {
            apiLog(kApiLogError, " <E> Fail to set event value for yield events\n");
            st = NYRA_GRAPH_ERROR_SET_PROFILE;
        }
    }
    if (detailed && st == status::kSuccess) {
        if (recorder->addLoadTimeEvents(runs.runs.back()) != 0) {
            apiLog(kApiLogError, " <E> Fail to set event value for resource power on events\n");
            st = NYRA_GRAPH_ERROR_SET_PROFILE;
        } else {
            // The capacity is sized from the operator names; a graph whose binary names none has no such
            // bound, and every operator it ran is profiled.
            const size_t capacity = opNames.empty() ? SIZE_MAX : (12 * opNames.size() + 36) / 10;
            Status collected;
            if (level == kProfilingDetailed) {
                collected = recorder->collectDetailedOpStats(trace, capacity);
                if (collected != 0) apiLog(kApiLogError, " <E> Fail to process Detailed Profile\n");
            } else {
                collected = recorder->collectLintingOpStats(trace, ops, runs, capacity, trace.traceParameter);
                if (collected != 0) apiLog(kApiLogError, " <E> Fail to process Linting Profile\n");
            }
            if (collected != 0) {
                st = NYRA_GRAPH_ERROR_SET_PROFILE;
            } else if (recorder->setOpProfileEvents(opNames, trace, recorder->level(), -1) != 0) {
                apiLog(kApiLogError, " <E> Fail to set event value for execute details\n");
                st = NYRA_GRAPH_ERROR_SET_PROFILE;
            }
            recorder->discardOpStats();
        }
    }
    if (st == status::kSuccess &&
        recorder->setEventValue(kProfilePhaseExecute, kEventAcceleratorExecuteTime, 0, kProfileUnitMicroseconds) != 0) {
        apiLog(kApiLogError, " <%c> fail to set event value for execute accel time\n", 'E');
        st = NYRA_GRAPH_ERROR_SET_PROFILE;
    }
    return st;
}

} // namespace nyra::lumo
