/*
 * Creates tensors inside a graph, then lets their contents be replaced once the graph is
 * finalized. Creation runs from tensorCreateGraphTensor through the validators to addGraphTensor,
 * which stores the tensor, appends constant nodes through the graph build port and records inputs
 * and outputs on the graph. Updates take the opposite precondition, a finalized graph:
 * tensorUpdateGraphTensors matches tensors by name against the registered updatable ones and parks
 * them in pendingUpdates. collectUpdatableTensors later flattens those into entries keyed by node
 * id. Node ids saved in the tensor settings at creation are what tie an update to the right nodes.
 */
#include "nyra/lumo/pipeline/TensorPipeline.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/pipeline/SectionPipeline.h"

namespace nyra::lumo::pipeline {

using object::LumoContext;
using object::LumoGraph;
using object::LumoTensor;
namespace gs = object::graph_setting;
namespace ts = object::tensor_setting;

namespace {

// Static tensors are the ones that must bring their data at creation. validateTensorBuffer relies
// on this split.
bool isStaticType(uint32_t t) {
    return t == NYRA_TENSOR_TYPE_STATIC || t == NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
}

// Gives one comma-terminated code per tensor, so that addGraphTensor can build a list by plain
// appending. Two outputs with formats 4 and 7 produce "1,4,", and any format outside 4 to 7 adds
// "0,", which keeps one position for each recorded tensor.
const char *flarcCode(uint32_t format) {
    switch (format) {
    case 4:
        return "1,";
    case 5:
        return "2,";
    case 6:
        return "3,";
    case 7:
        return "4,";
    default:
        return "0,";
    }
}

// Block quantization reads one block size per dimension and divides by each.
Status checkBlockSizes(const Nyra_TensorV1_t &d) {
    // Other encodings have no per-dimension block sizes here, and a rank 0 tensor has no dimension
    // to divide, so both pass without reading the array.
    if (d.quantizeParams.quantizationEncoding != NYRA_QUANTIZATION_ENCODING_BLOCK || d.rank == 0) return NYRA_SUCCESS;
    const uint32_t *sizes = d.quantizeParams.blockEncoding.blockSize;
    // A missing array counts as a failure just like a zero entry. The ok test in the loop
    // condition stops the scan before a null pointer is read and at the first zero: sizes 1, 0, 4
    // stop after the second entry.
    bool ok = sizes != nullptr;
    for (uint32_t i = 0; ok && i < d.rank; ++i)
        ok = sizes[i] != 0;
    if (ok) return NYRA_SUCCESS;
    apiLog(kApiLogError, " <E> Invalid block size (= 0) for NYRA_QUANTIZATION_ENCODING_BLOCK\n");
    return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
}

// Appends the constant nodes that hold a tensor's quantization data and saves their ids in the
// tensor settings. tensorUpdateGraphTensors copies those ids to a pending tensor and
// collectUpdatableTensors uses them as keys, so the slot chosen for each id must agree with the
// slots read there.
Status quantConstants(Bundle &bundle, LumoGraph &graph, LumoTensor &tensor, uint64_t env) {
    object::GraphBuildPort &port = *bundle.graphBuild;
    const uint32_t encoding = tensor.v2().quantizeParams.quantizationEncoding;
    // The name is used just in the messages of the guarded block below, where the encoding is one
    // of these three, so the last branch can stand for VECTOR.
    const char *name = encoding == NYRA_QUANTIZATION_ENCODING_BLOCK                 ? "BLOCK"
                       : encoding == NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION ? "BLOCKWISE_EXPANSION"
                                                                                    : "VECTOR";
    if (encoding == NYRA_QUANTIZATION_ENCODING_BLOCK || encoding == NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION ||
        encoding == NYRA_QUANTIZATION_ENCODING_VECTOR) {
        // The architecture is checked before anything is appended, so an unsupported encoding adds
        // no quantization node to the graph.
        uint32_t arch = 0;
        if (Status st = getGraphDspArch(bundle, graph, &arch); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to create static tensors for NYRA_QUANTIZATION_ENCODING_%s\n", name);
            return st;
        }
        // BLOCK and BLOCKWISE_EXPANSION need an architecture above 68: 68 is refused and 69 goes
        // on. VECTOR is refused whatever the architecture is.
        if (arch <= 68 || encoding == NYRA_QUANTIZATION_ENCODING_VECTOR) {
            apiLog(kApiLogError, " <E> Op does not support NYRA_QUANTIZATION_ENCODING_%s encoding for dsp arch v%d\n",
                   name, static_cast<int>(arch));
            return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
    }
    auto setNode = [&](uint32_t slot, uint32_t id) {
        tensor.settings.setUint32(slot, id, kSettingOverride, kKeepMark);
    };
    if (encoding == NYRA_QUANTIZATION_ENCODING_BLOCK) {
        // Block quantization has two constant nodes, stored in the first and last slots. The
        // second slot is left alone, and the BLOCK case of collectUpdatableTensors does not read
        // it for an entry.
        uint32_t first = 0, last = 0;
        if (Status st = port.appendBlockQuantConstNode(graph, tensor, env, &first, &last); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to create static tensor for block quantization\n");
            return st;
        }
        setNode(ts::kFirstConstNode, first);
        setNode(ts::kLastConstNode, last);
        return NYRA_SUCCESS;
    }
    if (encoding == NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION) {
        // Expansion fills all three slots. The order of ids matters: on update, the first receives
        // the scales, the second the 8-bit or 16-bit block scales and the last the encoding
        // parameters.
        uint32_t ids[3] = {0, 0, 0};
        if (Status st = port.appendBlockExpansionConstNode(graph, tensor, env, ids); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to create static tensors for blockwise expansion quantization\n");
            return st;
        }
        setNode(ts::kFirstConstNode, ids[0]);
        setNode(ts::kSecondConstNode, ids[1]);
        setNode(ts::kLastConstNode, ids[2]);
        return NYRA_SUCCESS;
    }
    // Every encoding not handled above arrives here, including tensors that are not quantized per
    // axis, so the port call decides what to do with them. Only the first slot is set.
    uint32_t node = 0;
    if (Status st = port.appendQuantizedConstNode(graph, tensor, env, &node); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to create static tensor for per-axis quantization\n");
        return st;
    }
    setNode(ts::kFirstConstNode, node);
    return NYRA_SUCCESS;
}

// Decides whether an update can stand in for its base tensor: type, formats, rank, memory type and
// each dimension must be equal. Quantization is left out because the caller compares it
// separately.
bool sameShape(const Nyra_TensorV1_t &a, const Nyra_TensorV1_t &b) {
    if (a.type != b.type || a.dataFormat != b.dataFormat || a.dataType != b.dataType || a.rank != b.rank ||
        a.memType != b.memType)
        return false;
    // With rank 0 there are no dimensions to compare, so the pointers may be null. For a higher
    // rank a null array on either side is a mismatch.
    if (a.rank == 0) return true;
    if (a.dimensions == nullptr || b.dimensions == nullptr) return false;
    // The ranks are known to be equal by now, so one length fits both arrays; rank 4 compares 16
    // bytes.
    return std::memcmp(a.dimensions, b.dimensions, sizeof(uint32_t) * a.rank) == 0;
}

} // namespace

// Creating a tensor directly in a context is refused on every call, and the arguments are not
// looked at.
Status tensorCreateContextTensorUnsupported(Bundle &, uint64_t, Nyra_Tensor_t *) {
    apiLog(kApiLogError, " <%c> NyraTensor_createContextTensor unsupported\n", 'E');
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

// Checks the description without changing the graph, so tensorCreateGraphTensor can reject a
// tensor before it takes an id or a name. The checks stop at the first failure and return its
// status.
Status validateTensorParams(Bundle &bundle, const Nyra_Tensor_t &tensor) {
    const Nyra_TensorV1_t &d = tensor.v1;
    // Ranks 0 to 6 are accepted.
    if (d.rank > 6) {
        apiLog(kApiLogError, " <E> Invalid tensor rank(%d)\n", static_cast<int>(d.rank));
        return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
    }
    if (Status st = bundle.graphBuild->checkTensorDataFormat(tensor); st != NYRA_SUCCESS) return st;
    if (d.type == NYRA_TENSOR_TYPE_APP_READWRITE || d.type == NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE ||
        d.type == NYRA_TENSOR_TYPE_UNDEFINED) {
        apiLog(kApiLogError, " <E> tensor type %u not supported\n", static_cast<unsigned>(d.type));
        return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
    }
    if (d.dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE) {
        const bool v2 = tensor.version == NYRA_TENSOR_VERSION_2;
        // The sparse parameters exist just in the version 2 layout, so the version test must come
        // first and cut off the read of v2. For an older version the log prints 0x7fffffff in
        // place of a layout.
        if (!v2 || tensor.v2.sparseParams.type != NYRA_SPARSE_LAYOUT_HYBRID_COO) {
            apiLog(kApiLogError, " <E> Sparse layout %d is unsupported\n",
                   v2 ? static_cast<int>(tensor.v2.sparseParams.type) : 0x7fffffff);
            return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        }
        // Sparse data is limited to tensors internal to the graph: application inputs, outputs and
        // static tensors are turned down.
        if (d.type != NYRA_TENSOR_TYPE_NATIVE && d.type != NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE) {
            apiLog(kApiLogError, " <E> Sparse tensor cannot have tensor type %d\n", static_cast<int>(d.type));
            return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        }
        const Nyra_SparseLayoutHybridCoo_t &coo = tensor.v2.sparseParams.hybridCoo;
        if (coo.numSpecifiedElements == 0) {
            apiLog(kApiLogError, " <E> Sparse tensor cannot have 0 numSpecifiedElements\n");
            return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        }
        // All dimensions may be sparse: with rank 4, a count of 4 passes and 5 fails.
        if (coo.numSparseDimensions > d.rank) {
            apiLog(kApiLogError, " <E> Sparse tensor cannot have numSparseDimensions %d larger than its rank %d\n",
                   static_cast<int>(coo.numSparseDimensions), static_cast<int>(d.rank));
            return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        }
    }
    return checkBlockSizes(d);
}

// Enforces a two-way rule: static tensors need a client buffer and all other types must not have
// one. It looks at the pointer alone, not at the data size. Updates go through the same check, so
// an update of a static tensor must bring data too.
Status validateTensorBuffer(const Nyra_Tensor_t &tensor) {
    const Nyra_TensorV1_t &d = tensor.v1;
    if (d.clientBuf.data == nullptr) {
        if (isStaticType(d.type)) {
            apiLog(kApiLogError, " <E> STATIC or UPDATEABLE_STATIC tensor client buffer should be not nullptr at "
                                 "tensor creation\n");
            return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        }
        return NYRA_SUCCESS;
    }
    if (!isStaticType(d.type)) {
        apiLog(kApiLogError, " <E> tensor type %u client buffer should be nullptr at tensor creation\n",
               static_cast<unsigned>(d.type));
        return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
    }
    return NYRA_SUCCESS;
}

// Follows the graph's context handle to the context, then its device handle to the device record,
// and reads the architecture from the device settings. The output is written on success only, so
// callers must test the status before using it.
Status getGraphDspArch(Bundle &bundle, const LumoGraph &graph, uint32_t *arch) {
    auto [context, found] = bundle.contexts->lookup(graph.contextHandle);
    if (!found) {
        apiLog(kApiLogError, " <E> Invalid context %llu associate with graph Unable to add node\n",
               static_cast<unsigned long long>(graph.contextHandle));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t deviceHandle = context->getDeviceHandle();
    DeviceRecord *device = bundle.devices->getDevice(deviceHandle);
    if (device == nullptr) {
        apiLog(kApiLogError, " <E> Failed to find device 0x%x\n", static_cast<unsigned>(deviceHandle));
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    *arch = device->settings.getUint32(device_setting::kArch);
    return NYRA_SUCCESS;
}

// addGraphTensor calls this for every type that leaves its switch normally, not just for static
// tensors, so the registration function receives the others as well.
Status checkUpdateableStaticTensor(LumoGraph &graph, LumoTensor &tensor, const Nyra_Tensor_t &description) {
    return registerUpdatableStaticTensor(graph, tensor, description);
}

// Stores the tensor first and wires it up afterwards, because the port calls need the stored
// object. The description is taken by value with its id already set. A failure can leave the
// tensor in the graph or not, depending on the step, and the caller checks which before it
// releases the name.
Status addGraphTensor(Bundle &bundle, LumoGraph &graph, Nyra_Tensor_t description) {
    if (graph.isFinalized()) {
        apiLog(kApiLogError, " <E> Unable to add node, a finalized graph cannot be modified\n");
        return NYRA_GRAPH_ERROR_GRAPH_FINALIZED;
    }
    const uint64_t env = bundle.graphEnvs->getEnv(graph.settings.getUint32(gs::kEnvId));
    const uint32_t id = description.v1.id;
    if (graph.tensors.count(id) != 0) {
        apiLog(kApiLogError, " <E> tensor %lu is already recorded\n", static_cast<unsigned long>(id));
        return NYRA_TENSOR_ERROR_ALREADY_EXISTS;
    }
    // The duplicate test above guarantees that this inserts. The map owns the object through a
    // unique_ptr, so the reference stays good while other tensors are added, until the entry
    // itself is erased.
    LumoTensor &tensor = *graph.tensors.emplace(id, std::make_unique<LumoTensor>(description)).first->second;
    // The name's storage belongs to the graph.
    if (auto it = graph.idNames.find(id); it != graph.idNames.end()) {
        tensor.setName(it->second);
        tensor.description.v2.name = it->second.c_str();
    }
    object::GraphBuildPort &port = *bundle.graphBuild;
    const uint32_t type = description.v1.type;
    const bool dynamic = tensor.isDynamic();
    switch (type) {
    case NYRA_TENSOR_TYPE_NULL:
        // A NULL tensor needs an input definition only, so it returns here and skips updatable
        // registration and quantization constants.
        return port.initInputDef(tensor, NYRA_TENSOR_TYPE_NULL, 0, 0);
    case NYRA_TENSOR_TYPE_APP_READ:
    case NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ:
        // Outputs are listed in creation order. No input definition is set for them here, since a
        // node inside the graph has yet to produce them.
        graph.outputIds.push_back(id);
        apiLog(kApiLogVerbose, " <V> APP read tensor count %d\n", static_cast<int>(graph.outputIds.size()));
        if (dynamic) {
            apiLog(kApiLogVerbose, " <V> Creating output tensor %lu with dynamic dimensions\n",
                   static_cast<unsigned long>(id));
            tensor.settings.setBool(ts::kDynamic, true, kSettingOverride, kKeepMark);
            graph.settings.setBool(gs::kDynamicOutputs, true, kSettingOverride, kKeepMark);
        }
        graph.flarcOutputsPresent = true;
        graph.flarcOutputs += flarcCode(description.v1.dataFormat);
        break;
    case NYRA_TENSOR_TYPE_APP_WRITE:
    case NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE:
        // The current list size becomes this input's output index, so the definition must be made
        // before the id is pushed. The first input gets 0, the second 1. On failure the id is not
        // listed, and the next input gets the same index.
        if (Status st = port.initInputDef(tensor, type, 0, static_cast<uint32_t>(graph.inputIds.size()));
            st != NYRA_SUCCESS)
            return st;
        graph.inputIds.push_back(id);
        if (dynamic) {
            apiLog(kApiLogVerbose, " <V> Creating input tensor %lu with dynamic dimensions\n",
                   static_cast<unsigned long>(id));
            tensor.settings.setBool(ts::kDynamic, true, kSettingOverride, kKeepMark);
            graph.settings.setBool(gs::kDynamicInputs, true, kSettingOverride, kKeepMark);
        }
        graph.flarcInputsPresent = true;
        graph.flarcInputs += flarcCode(description.v1.dataFormat);
        break;
    case NYRA_TENSOR_TYPE_STATIC:
    case NYRA_TENSOR_TYPE_UPDATEABLE_STATIC: {
        if (description.v1.memType != NYRA_TENSORMEMTYPE_RAW) {
            apiLog(kApiLogError, " <E> Memory type unsupported\n");
            return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        }
        // The constant node comes first because its id is the producer that the input definition
        // refers to. A constant has a single output, hence index 0.
        uint32_t node = 0;
        if (Status st = port.appendConstNode(graph, tensor, env, &node); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to allocate a new static tensor\n");
            return st;
        }
        if (Status st = port.initInputDef(tensor, type, node, 0); st != NYRA_SUCCESS) return st;
        break;
    }
    default:
        break;
    }
    if (Status st = checkUpdateableStaticTensor(graph, tensor, description); st != NYRA_SUCCESS) {
        // Erasing destroys the object behind the tensor reference, so the code after this uses the
        // id alone. The caller sees that the id is gone and frees the name.
        graph.tensors.erase(id);
        apiLog(kApiLogError, " <E> Failed to append graph tensor %lu.\n", static_cast<unsigned long>(id));
        return st;
    }
    if (Status st = quantConstants(bundle, graph, tensor, env); st != NYRA_SUCCESS) return st;
    const unsigned long engineId = static_cast<unsigned long>(port.getEngineGraphId(graph.engineGraphHandle, env));
    if (tensor.inputDef.assigned)
        apiLog(kApiLogVerbose, " <%c> Graph %lu appending graph tensor %lu InputDef(id: %zu idx: %d).\n", 'V', engineId,
               static_cast<unsigned long>(id), static_cast<size_t>(tensor.inputDef.producerId),
               static_cast<int>(tensor.inputDef.outputIndex));
    else
        apiLog(kApiLogVerbose, " <%c> Graph %lu appending graph tensor %lu with no InputDef.\n", 'V', engineId,
               static_cast<unsigned long>(id));
    return NYRA_SUCCESS;
}

// Entry point for creation. Handles are resolved first, then the description is validated, and
// only then are an id and a name reserved, so a rejected description changes neither the graph's
// name tables nor the caller's struct.
Status tensorCreateGraphTensor(Bundle &bundle, uint64_t graphHandle, Nyra_Tensor_t *tensor) {
    if (graphHandle == 0) {
        apiLog(kApiLogError, " <%c> Invalid NULL graph handle\n", 'E');
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    if (tensor == nullptr) {
        apiLog(kApiLogError, " <%c> No tensor provided. Unable to create graph tensor\n", 'E');
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    apiLog(kApiLogInfo, " <%c> NyraTensor_createGraphTensor graph %llu \n", 'I',
           static_cast<unsigned long long>(graphHandle));
    auto [graph, found] = bundle.graphs->lookup(graphHandle);
    if (!found) {
        apiLog(kApiLogError, " <%c> Invalid graph handle 0x%x, cannot find graph with id %llu\n", 'E',
               static_cast<unsigned>(graphHandle), static_cast<unsigned long long>(graphHandle));
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    auto [context, contextFound] = bundle.contexts->lookup(graph->contextHandle);
    if (!contextFound) {
        apiLog(kApiLogError, " <%c> Invalid context %llu associate with graph %llu. Unable to create graph tensor\n",
               'E', static_cast<unsigned long long>(graph->contextHandle),
               static_cast<unsigned long long>(graphHandle));
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    // The scope object lives until the function returns, so validation and the port calls in
    // addGraphTensor all run inside it. Any failure to set it up is reported to the caller as an
    // invalid handle.
    ScopedTaskManager<BackendLifecycleManager> scope(*bundle.backends, context->getBackendHandle());
    if (scope.status() != NYRA_SUCCESS) return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    if (graph->isInvalid()) {
        apiLog(kApiLogError, " <%c> graph %llu is invalid\n", 'E', static_cast<unsigned long long>(graphHandle));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    const char *name = tensor->v1.name;
    if (name == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid empty tensor name provided\n", 'E');
        return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
    }
    if (Status st = validateTensorParams(bundle, *tensor); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> exits with %u, tensor parameters not supported\n", static_cast<unsigned>(st));
        return st;
    }
    if (Status st = validateTensorBuffer(*tensor); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> exits with %u, tensor buffer parameters not supported\n", static_cast<unsigned>(st));
        return st;
    }
    // Names are unique within a graph. Updates depend on this, as they find their base tensor by
    // name.
    if (graph->nameIds.count(name) != 0) {
        apiLog(kApiLogError, " <%c> Tensor name %s already exists in the graph.\n", 'E', name);
        return NYRA_TENSOR_ERROR_ALREADY_EXISTS;
    }
    // The counter is shared through the bundle, so the increment is atomic to give concurrent
    // creations different ids. A failed creation does not give its id back.
    const uint32_t id = std::atomic_ref<uint32_t>(*bundle.tensorCounter).fetch_add(1);
    // Both maps are filled before addGraphTensor runs, because it looks up the stored name by id
    // and points the tensor's description at that string. The id is also written to the caller's
    // struct.
    graph->idNames[id] = name;
    graph->nameIds[name] = id;
    tensor->v1.id = id;
    apiLog(kApiLogVerbose, " <V> create Tensor Id %lu for Tensor name %s\n", static_cast<unsigned long>(id), name);
    const Status st = addGraphTensor(bundle, *graph, *tensor);
    // The name stays taken exactly while the graph holds a tensor under it, so a failed creation can be retried.
    if (st != NYRA_SUCCESS && graph->tensors.count(id) == 0) {
        // The name has to be erased through idNames before the id entry goes, since that entry
        // holds the string used as the key.
        graph->nameIds.erase(graph->idNames[id]);
        graph->idNames.erase(id);
    }
    return st;
}

// Prepares replacement contents for tensors of a finalized graph. It changes no node itself; it
// fills pendingUpdates, from which collectUpdatableTensors builds the entries.
Status tensorUpdateGraphTensors(Bundle &bundle, uint64_t graphHandle, const Nyra_Tensor_t **tensors, uint64_t count) {
    if (graphHandle == 0) {
        apiLog(kApiLogError, " <%c> Invalid NULL graph handle\n", 'E');
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    apiLog(kApiLogVerbose, " <V> updateGraphTensors graph %llu \n", static_cast<unsigned long long>(graphHandle));
    auto [graph, found] = bundle.graphs->lookup(graphHandle);
    if (!found) {
        apiLog(kApiLogError, " <E> Invalid graph handle 0x%x, cannot find graph with id %llu\n",
               static_cast<unsigned>(graphHandle), static_cast<unsigned long long>(graphHandle));
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    if (!graph->isFinalized()) {
        apiLog(kApiLogError, " <E> Before calling updateGraphTensor, Graph must be finalized\n");
        return NYRA_GRAPH_ERROR_GRAPH_NOT_FINALIZED;
    }
    // A null array is accepted when the count is 0, as the loop then never reads it.
    if (tensors == nullptr && count != 0) {
        apiLog(kApiLogError, " <%c> No tensor provided. Unable to update graph tensors\n", 'E');
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    std::unordered_map<std::string, LumoTensor *> byName;
    // Only tensors registered as updatable are candidates, so the name of any other tensor in the
    // graph is reported as not found.
    for (LumoTensor *t : graph->updatableTensors)
        byName.emplace(t->getName(), t);
    for (uint64_t i = 0; i < count; ++i) {
        if (tensors[i] == nullptr) {
            apiLog(kApiLogError, " <%c> No tensor provided. Unable to update graph tensors\n", 'E');
            return NYRA_TENSOR_ERROR_INVALID_HANDLE;
        }
        // Works on a copy, because the quantization parameters may be replaced below and the
        // caller's tensor is const. The copy is shallow: buffers and dimension arrays are still
        // the caller's.
        Nyra_Tensor_t given = *tensors[i];
        // A std::string key cannot be built from a null pointer, so a missing name is looked up as
        // an empty one.
        const char *name = given.v1.name == nullptr ? "" : given.v1.name;
        const auto it = byName.find(name);
        if (it == byName.end()) {
            apiLog(kApiLogError, " <E> Tensor %s not found in the updatable tensors\n", name);
            return NYRA_TENSOR_ERROR_INCOMPATIBLE_TENSOR_UPDATE;
        }
        LumoTensor &base = *it->second;
        if (!sameShape(base.description.v1, given.v1)) {
            apiLog(kApiLogError, " <E> Tensor %s does not match any updatable tensors\n", name);
            return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        }
        Nyra_QuantizeParams_t &q = given.v1.quantizeParams;
        const Nyra_QuantizeParams_t &bq = base.description.v1.quantizeParams;
        // When the base tensor keeps its own quantization, whatever the caller passed is
        // overwritten without comparison. Otherwise the definition and the encoding must both
        // match, since the encoding decides which constant nodes exist; the scale and offset
        // values may differ.
        if (base.settings.getBool(ts::kUseBaseQuantParams)) {
            q = bq;
        } else if (q.encodingDefinition != bq.encodingDefinition || q.quantizationEncoding != bq.quantizationEncoding) {
            apiLog(kApiLogError, " <E> The quant encodings for tensor %s are different from base \n\n", name);
            return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        }
        if (Status st = validateTensorBuffer(given); st != NYRA_SUCCESS) return st;
        const uint32_t baseId = base.description.v1.id;
        auto [slot, inserted] = graph->pendingUpdates.try_emplace(baseId);
        if (inserted) slot->second = std::make_unique<LumoTensor>(given);
        LumoTensor &pending = *slot->second;
        // The pending tensor adds no nodes of its own. It takes over the base tensor's producer
        // and constant node ids, so that the new data is directed at nodes already in the graph.
        pending.inputDef = base.inputDef;
        for (uint32_t s : {ts::kFirstConstNode, ts::kSecondConstNode, ts::kLastConstNode})
            pending.settings.setUint32(s, base.settings.getUint32(s), kSettingOverride, kKeepMark);
    }
    // Reached only after every tensor in the call was accepted.
    graph->settings.setUint32(gs::kTensorUpdates, 2, kSettingOverride, kKeepMark);
    return NYRA_SUCCESS;
}

// Turns each pending tensor into one entry for its data plus one for each quantization constant,
// keyed by the node that receives it. It adds to the output without clearing it. Entries hold raw
// pointers into client buffers and into the pending tensors' vectors, so both must outlive the use
// of the result. The return value is always true.
bool collectUpdatableTensors(LumoGraph &graph, std::multimap<uint32_t, UpdatableTensorEntry> &out) {
    for (const auto &[id, owned] : graph.pendingUpdates) {
        const LumoTensor &t = *owned;
        const Nyra_TensorV1_t &d = t.description.v1;
        // Other types carry no replacement data, so they get a null pointer and size 0 while their
        // quantization values are still passed on.
        const bool hasData = d.type == NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
        const void *data = hasData ? d.clientBuf.data : nullptr;
        const uint64_t size = hasData ? d.clientBuf.dataSize : 0;
        const uint32_t defId = t.inputDef.producerId;
        const uint32_t idx = t.inputDef.outputIndex;
        // Element count times element size: 8 elements of 4 bytes give 32. The sizeof operand is
        // not evaluated, so an empty vector is fine and gives 0.
        auto bytesOf = [](const auto &v) { return static_cast<uint64_t>(v.size() * sizeof(v[0])); };
        const uint32_t s0 = t.settings.getUint32(ts::kFirstConstNode);
        const uint32_t s1 = t.settings.getUint32(ts::kSecondConstNode);
        const uint32_t s2 = t.settings.getUint32(ts::kLastConstNode);
        switch (d.quantizeParams.quantizationEncoding) {
        case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET:
            // Scale and offset travel in the data entry itself, with no separate constant node.
            // The sign of the offset is flipped: a description with scale 0.5 and offset -128
            // yields 0.5 and 128.
            out.insert({defId,
                        {data, size, idx, d.quantizeParams.scaleOffsetEncoding.scale,
                         -d.quantizeParams.scaleOffsetEncoding.offset}});
            break;
        case NYRA_QUANTIZATION_ENCODING_BLOCK:
        case NYRA_QUANTIZATION_ENCODING_VECTOR:
            out.insert({defId, {data, size, idx, 0.0f, 0}});
            // These keys are the ids saved by quantConstants, first slot for the scales and last
            // slot for the encoding parameters. The index is 0 because each constant node is
            // addressed by its first output.
            out.insert({s0, {t.scales.data(), bytesOf(t.scales), 0, 0.0f, 0}});
            out.insert({s2, {t.encodingParams.data(), bytesOf(t.encodingParams), 0, 1.0f, 0}});
            break;
        case NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION:
            out.insert({defId, {data, size, idx, 0.0f, 0}});
            out.insert({s0, {t.scales.data(), bytesOf(t.scales), 0, 0.0f, 0}});
            // Block scales are held in either 8-bit or 16-bit form. The 8-bit vector wins when it
            // has content, and otherwise the 16-bit one is sent, even if it is empty.
            if (!t.blockScales8.empty())
                out.insert({s1, {t.blockScales8.data(), bytesOf(t.blockScales8), 0, 1.0f, 0}});
            else
                out.insert({s1, {t.blockScales16.data(), bytesOf(t.blockScales16), 0, 1.0f, 0}});
            out.insert({s2, {t.encodingParams.data(), bytesOf(t.encodingParams), 0, 1.0f, 0}});
            break;
        default:
            // Encodings without a case above send the data alone, with scale and offset both zero.
            out.insert({defId, {data, size, idx, 0.0f, 0}});
            break;
        }
    }
    return true;
}

} // namespace nyra::lumo::pipeline
