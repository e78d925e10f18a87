// Input definitions of registered tensors (with the updatable-quantization marker), and parameters as node
// inputs: scalars as constants, tensor parameters as their producers, defaults, and the axis shim.

#include <cstring>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/lumo/translation/NodeBuilding.h"

namespace nyra::lumo::translation {

namespace ts = object::tensor_setting;

namespace {

// A version-2 description of n elements shaped {1, 1, 1, n} with undefined quantization.
struct RowTensor {
    // The description points at this array, so a RowTensor must stay alive and in place while its
    // tensor is in use; a copy would still point at the dims of the original.
    uint32_t dims[4] = {1, 1, 1, 0};
    Nyra_Tensor_t tensor{};
    // The count goes into the last dimension, so three values give {1, 1, 1, 3}. No data is
    // attached here; it is passed beside the description when the constant node is made.
    RowTensor(uint32_t n, uint32_t dataType) {
        dims[3] = n;
        tensor.version = NYRA_TENSOR_VERSION_2;
        Nyra_TensorV2_t &t = tensor.v2;
        t.type = NYRA_TENSOR_TYPE_STATIC;
        t.dataType = static_cast<Nyra_DataType_t>(dataType);
        t.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
        t.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
        t.rank = 4;
        t.dimensions = dims;
        t.memType = NYRA_TENSORMEMTYPE_RAW;
    }
};

// Returns null for an id the graph does not hold. The pointer is borrowed from the graph's table
// and must not be kept once the entry is erased.
object::LumoTensor *registered(const object::LumoGraph &graph, uint32_t id) {
    const auto it = graph.tensors.find(id);
    return it == graph.tensors.end() ? nullptr : it->second.get();
}

} // namespace

// Chooses the definition by tensor type alone. Tensors the application writes read an output of
// the shared graph input node, so graph input 2 gives {kGraphInputNode, 2}, while static ones read
// output 0 of their own constant node.
InputDef initInputDef(uint32_t tensorType, uint32_t constNodeId, uint32_t graphInputIndex) {
    switch (tensorType) {
    case NYRA_TENSOR_TYPE_APP_WRITE:
    case NYRA_TENSOR_TYPE_APP_READWRITE:
    case NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE:
    case NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE:
        return {kGraphInputNode, graphInputIndex};
    case NYRA_TENSOR_TYPE_STATIC:
    case NYRA_TENSOR_TYPE_UPDATEABLE_STATIC:
        return {constNodeId, 0};
    case NYRA_TENSOR_TYPE_NULL:
        return {kNullInputNode, 0};
    // Native and application-read tensors get {0, 0}, the same pair registeredInputDef gives for a
    // tensor that has no producer.
    case NYRA_TENSOR_TYPE_APP_READ:
    case NYRA_TENSOR_TYPE_NATIVE:
    case NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE:
    case NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ:
        return {0, 0};
    default:
        apiLog(kApiLogWarning, " <W> Attempt to initialize kestrel input definition for UNDEFINED tensor\n");
        return {0, 0};
    }
}

// The pair {0, 0} raises no error by itself, so callers that cannot go on without a producer test
// inputDef.assigned before they call this.
InputDef registeredInputDef(const object::LumoTensor &tensor) {
    if (!tensor.inputDef.assigned) return {0, 0};
    return {tensor.inputDef.producerId, tensor.inputDef.outputIndex};
}

InputDef makeSingleOutputInputDef(uint32_t nodeId) {
    apiLog(kApiLogVerbose, " <V> created InputDef for SingleOutput tensor (id: %d idx: %d)\n", static_cast<int>(nodeId),
           0);
    return {nodeId, 0};
}

// Adds a node with one input and one output behind the tensor's producer and returns its output 0
// as the new source for consumers. The caller must make sure a producer is assigned, or the marker
// would be wired to {0, 0}.
std::pair<Status, InputDef> appendUpdatableQuantMarker(AppendNodeFn fn, uint64_t env, const object::LumoGraph &graph,
                                                       object::LumoTensor &tensor) {
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> Node creator function pointer cannot be Null\n");
        return {NYRA_COMMON_ERROR_GENERAL, {0, 0}};
    }
    // The engine is handed the id under which the node is created, so it has to be taken before
    // the call; the same id is what the caller later stores as the tensor's key.
    const uint32_t id = takeNodeId();
    const InputDef input = registeredInputDef(tensor);
    OutputDef output{};
    createOutputDef(output, tensor.description, false);
    if (fn(env, engineGraphOf(graph), id, "Mark_Updatable_Quant", &input, 1, &output, 1) != 0) {
        apiLog(kApiLogError, " <E> Failed to create quant marker node\n");
        return {NYRA_COMMON_ERROR_GENERAL, {0, 0}};
    }
    return {NYRA_SUCCESS, {id, 0}};
}

// Gives a consumer the source of one of its input tensors. Normally that is the registered
// producer; with graph setting 15 on, an updatable tensor is read through a quantization marker
// that is made for its first consumer and reused by later ones.
Status inputDefForTensor(AppendNodeFn fn, uint64_t env, const object::LumoGraph &graph, object::LumoTensor &tensor,
                         IdList &scaleNodes, InputDef &out) {
    // Zero means the tensor has no such constant node, so scaleNodes can end up shorter than the
    // list of tensors and is not indexed in parallel with it.
    if (const uint32_t scale = tensor.settings.getUint32(ts::kFirstConstNode); scale != 0) scaleNodes.push_back(scale);
    if (graph.settings.getBool(15) && tensor.isUpdateable()) {
        // Both the setting and the key must be there before the stored marker is reused. If the
        // marker got id 40 for the first consumer, the second one gets {40, 0} and no new node is
        // created.
        if (tensor.settings.getBool(ts::kQuantKeyStored) && tensor.updateableKey.has_value()) {
            out = {static_cast<uint32_t>(*tensor.updateableKey), 0};
            return NYRA_SUCCESS;
        }
        // A marker reads the tensor's producer: without one there is nothing to mark.
        if (!tensor.inputDef.assigned) {
            apiLog(kApiLogError, " <E> Updatable tensor %lu has no producer to mark\n",
                   static_cast<unsigned long>(tensor.description.v1.id));
            return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        }
        const auto [st, marker] = appendUpdatableQuantMarker(fn, env, graph, tensor);
        if (st == NYRA_SUCCESS) {
            // Setting and key are written together, as the reuse test above needs both; with one
            // of them missing, the next consumer would append a second marker for the same tensor.
            tensor.settings.setBool(ts::kQuantKeyStored, true, kSettingOverride, kKeepMark);
            tensor.setUpdateableQuantKey(marker.id);
            out = marker;
            return NYRA_SUCCESS;
        }
    }
    out = registeredInputDef(tensor);
    return NYRA_SUCCESS;
}

// Innermost of three collectors that build on each other. It returns the tensor's producer and
// records the first constant node if there is one; the two below add further lists and then
// delegate here.
InputDef collectScaleNode(const object::LumoTensor &tensor, IdList &scaleNodes) {
    if (const uint32_t s = tensor.settings.getUint32(ts::kFirstConstNode); s != 0) scaleNodes.push_back(s);
    return registeredInputDef(tensor);
}

// Adds the tensor's last constant node to paramNodes, then leaves the scale node and the result to
// collectScaleNode.
InputDef collectBlockQuantNodes(const object::LumoTensor &tensor, IdList &scaleNodes, IdList &paramNodes) {
    if (const uint32_t p = tensor.settings.getUint32(ts::kLastConstNode); p != 0) paramNodes.push_back(p);
    return collectScaleNode(tensor, scaleNodes);
}

// Adds the second constant node to blockNodes on top of what collectBlockQuantNodes gathers. A
// tensor with all three ids set therefore adds one entry to each list, and one with none set adds
// nothing.
InputDef collectBlockwiseExpansionNodes(const object::LumoTensor &tensor, IdList &scaleNodes, IdList &blockNodes,
                                        IdList &paramNodes) {
    if (const uint32_t b = tensor.settings.getUint32(ts::kSecondConstNode); b != 0) blockNodes.push_back(b);
    return collectBlockQuantNodes(tensor, scaleNodes, paramNodes);
}

// Turns a scalar into a one-element constant node. The value arrives as a raw 32-bit word, so a
// float is copied bit for bit and not converted, and the narrower types keep their low bits.
Status appendScalarParamConstNode(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph,
                                  uint32_t expectedType, InputDef &out, uint32_t scalarType, uint32_t value) {
    // A type that differs from the expected one is logged and then accepted: the node keeps the
    // scalar's own type, except for booleans, which take the expected type below.
    if (scalarType != expectedType)
        apiLog(kApiLogVerbose, " <V> mismatch between scalar datatype and op definition %d vs %d\n",
               static_cast<int>(scalarType), static_cast<int>(expectedType));
    // Zero-filled so that the bytes beyond a narrow value are defined when the whole buffer is
    // handed over.
    uint8_t bytes[4] = {};
    uint32_t nodeType = scalarType;
    switch (scalarType) {
    case NYRA_DATATYPE_INT_32:
    case NYRA_DATATYPE_UINT_32:
    case NYRA_DATATYPE_FLOAT_32:
        std::memcpy(bytes, &value, 4);
        break;
    case NYRA_DATATYPE_INT_16:
    case NYRA_DATATYPE_UINT_16:
    case NYRA_DATATYPE_UFIXED_POINT_16: {
        // Narrowing by cast before the copy picks the low half whatever the host's byte order:
        // 0x00012345 is stored as 0x2345.
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(bytes, &v, 2);
        break;
    }
    case NYRA_DATATYPE_INT_8:
    case NYRA_DATATYPE_UINT_8:
    case NYRA_DATATYPE_SFIXED_POINT_8:
    case NYRA_DATATYPE_UFIXED_POINT_8:
        bytes[0] = static_cast<uint8_t>(value);
        break;
    case NYRA_DATATYPE_BOOL_8:
        // Only the low byte counts, and any nonzero value becomes 1: 2 gives 1, while 0x0100 gives
        // 0.
        bytes[0] = (value & 0xFF) != 0 ? 1 : 0;
        nodeType = expectedType;
        break;
    default:
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    RowTensor row(1, nodeType);
    uint32_t id = 0;
    const Status st = appendConstNodeByDtype(fn, env, id, graph, row.tensor, bytes, sizeof bytes);
    // Written before the status is looked at, so the contents of out mean something only when the
    // call succeeds.
    out = {id, 0};
    return st;
}

// Resolves a parameter the op carries. A scalar becomes a new constant node, while a tensor adds
// no node and is read from its registered producer. On success one entry goes to scaleIds if that
// list is given.
Status appendParamInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, const Nyra_Param_t &param,
                        uint32_t expectedType, InputDef &out, IdList *scaleIds) {
    const char *name = textOr(param.name);
    if (param.paramType == NYRA_PARAMTYPE_SCALAR) {
        const Nyra_Scalar_t &s = param.scalarParam;
        if (Status st = appendScalarParamConstNode(fn, env, graph, expectedType, out, static_cast<uint32_t>(s.dataType),
                                                   s.uint32Value);
            st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Unable to add scalar param %s\n", name);
            return st;
        }
        apiLog(kApiLogVerbose, " <V> Param %s is a scalar with InputDef [%lu, %lu]\n", name,
               static_cast<unsigned long>(out.id), static_cast<unsigned long>(out.idx));
        // Scalars have no scale node, but the 0 is still pushed so that scaleIds keeps one entry
        // per parameter.
        if (scaleIds != nullptr) scaleIds->push_back(0);
        return NYRA_SUCCESS;
    }
    if (param.paramType != NYRA_PARAMTYPE_TENSOR) return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    const uint32_t id = param.tensorParam.v1.id;
    const object::LumoTensor *tensor = registered(graph, id);
    if (tensor == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    // A tensor can be registered and still have no producer. Stopping here keeps the consumer from
    // being wired to {0, 0}, which later steps read as a skipped parameter.
    if (!tensor->inputDef.assigned) {
        apiLog(kApiLogError, " <E> Tensor %lu was never assigned an InputDef, unable to map param %s\n",
               static_cast<unsigned long>(id), name);
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    out = registeredInputDef(*tensor);
    apiLog(kApiLogVerbose, " <V> Param %s is a tensor with InputDef [%lu, %lu]\n", name,
           static_cast<unsigned long>(out.id), static_cast<unsigned long>(out.idx));
    // Unlike the collectors above, this pushes a missing scale node as 0, again to keep the list
    // in step with the parameters.
    if (scaleIds != nullptr) scaleIds->push_back(tensor->settings.getUint32(ts::kFirstConstNode));
    return NYRA_SUCCESS;
}

// Counterpart of appendParamInput for a default declared by a package. Scalars take the same path,
// but a default tensor is not looked up in the graph: its values are read from its own client
// buffer and become a new constant node.
Status appendDefaultParamInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph,
                               const Nyra_Param_t &param, uint32_t expectedType, InputDef &out, IdList *scaleIds) {
    if (param.paramType != NYRA_PARAMTYPE_TENSOR)
        return appendParamInput(fn, env, graph, param, expectedType, out, scaleIds);
    const Nyra_TensorV1_t &t = param.tensorParam.v1;
    if (t.memType != NYRA_TENSORMEMTYPE_RAW) {
        apiLog(kApiLogError, " <E> Memory type unsupported\n");
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    uint32_t id = 0;
    if (Status st =
            appendConstNodeByDtype(fn, env, id, graph, param.tensorParam, t.clientBuf.data, t.clientBuf.dataSize);
        st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to allocate a new static tensor\n");
        return st;
    }
    out = {id, 0};
    // Without a list to report it in, the per-axis scale node is not created at all.
    if (scaleIds == nullptr) return NYRA_SUCCESS;
    // Stays 0 unless the default is quantized per axis in one of the two forms below, so an
    // ordinary tensor adds a 0 entry to the list.
    uint32_t scale = 0;
    Status st = NYRA_SUCCESS;
    if (t.quantizeParams.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET)
        st = appendAxisScaleOffsetConstNode(fn, env, scale, graph, t.quantizeParams.axisScaleOffsetEncoding);
    else if (t.quantizeParams.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET)
        st = appendBwAxisScaleOffsetConstNode(fn, env, scale, graph, t.quantizeParams.bwAxisScaleOffsetEncoding);
    if (st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to create static tensor for per-axis quantization\n");
        return st;
    }
    scaleIds->push_back(scale);
    return NYRA_SUCCESS;
}

// Records how many values a parameter has along its last dimension: a scalar counts 1 and a tensor
// of shape {2, 4} counts 4. When no list is wanted, the tensor's shape is not checked either.
Status recordParamLength(const Nyra_Param_t &param, IdList *lengths) {
    if (lengths == nullptr) return NYRA_SUCCESS;
    if (param.paramType == NYRA_PARAMTYPE_SCALAR) {
        lengths->push_back(1);
        return NYRA_SUCCESS;
    }
    const Nyra_TensorV1_t &t = param.tensorParam.v1;
    // The last dimension is read at rank - 1, so rank 0 would index before the start of the array.
    if (t.rank == 0 || t.dimensions == nullptr) return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    lengths->push_back(t.dimensions[t.rank - 1]);
    return NYRA_SUCCESS;
}

// Returns a pointer into the op's own parameter array, or null. If a name occurs twice, the first
// one wins.
const Nyra_Param_t *findParam(const Nyra_OpConfig_t &op, const char *name, size_t length) {
    const uint32_t n = paramCountOf(op);
    for (uint32_t i = 0; i < n; ++i) {
        const char *have = textOr(op.v1.params[i].name);
        // Comparing the lengths first makes this an exact match, so "axis" does not match a longer
        // name that starts with it, and memcmp stays within both texts.
        if (std::strlen(have) == length && std::memcmp(have, name, length) == 0) return &op.v1.params[i];
    }
    return nullptr;
}

// Finds a parameter by name and appends it. NYRA_GRAPH_ERROR_INVALID_ARGUMENT is the answer for an
// absent name, which appendInputParamsByOrder uses to turn to the declared default. The name is
// also printed with %s, so it must be null-terminated although its length is passed.
Status appendMandatoryParamInput(AppendConstNodeFn fn, uint64_t env, const Nyra_OpConfig_t &op, const char *name,
                                 size_t length, const object::LumoGraph &graph, uint32_t expectedType, InputDef &out,
                                 IdList *scaleIds, IdList *lengths) {
    const Nyra_Param_t *param = findParam(op, name, length);
    if (param == nullptr) {
        apiLog(kApiLogVerbose, " <V> Op %s:%s has %d params: %s not found\n", nameOf(op), typeOf(op),
               static_cast<int>(paramCountOf(op)), name);
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (Status st = appendParamInput(fn, env, graph, *param, expectedType, out, scaleIds); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to create InputDef for Op %s (%s::%s) param %s\n", nameOf(op), packageOf(op),
               typeOf(op), name);
        return st;
    }
    // Runs after the input was appended, so scaleIds already has its entry when a bad shape makes
    // this fail; the lists line up only after success.
    if (Status st = recordParamLength(*param, lengths); st != NYRA_SUCCESS) return st;
    apiLog(kApiLogVerbose, " <V> Op %s (%s::%s) param %s, found as input (id: %lu idx: %lu)\n", nameOf(op),
           packageOf(op), typeOf(op), name, static_cast<unsigned long>(out.id), static_cast<unsigned long>(out.idx));
    return NYRA_SUCCESS;
}

// Three outcomes: a parameter found in the op is used, else the default becomes a constant node,
// else nothing is added and the call still succeeds. In the last case out is left as it was, so
// callers preset it to {0, 0} to recognize a skipped parameter.
Status appendOptionalParamInput(AppendConstNodeFn fn, uint64_t env, const Nyra_OpConfig_t &op, const char *name,
                                size_t length, const object::LumoGraph &graph, const void *defaultData,
                                uint32_t defaultCount, uint32_t expectedType, InputDef &out, IdList *scaleIds,
                                IdList *lengths) {
    if (const Nyra_Param_t *param = findParam(op, name, length); param != nullptr) {
        Status st = appendParamInput(fn, env, graph, *param, expectedType, out, scaleIds);
        if (st == NYRA_SUCCESS) st = recordParamLength(*param, lengths);
        apiLog(kApiLogVerbose, " <V> Op %s (%s::%s) param found as input (id: %d idx: %d) err %d\n", nameOf(op),
               packageOf(op), typeOf(op), static_cast<int>(out.id), static_cast<int>(out.idx), static_cast<int>(st));
        return st;
    }
    // Having no default is not an error for an optional parameter; neither list gets an entry
    // then.
    if (defaultData == nullptr || defaultCount == 0) {
        apiLog(kApiLogVerbose, " <V> Op %s (%s::%s) param not found, Skip adding this node\n", nameOf(op),
               packageOf(op), typeOf(op));
        return NYRA_SUCCESS;
    }
    const Status st = appendArrayConstNode(fn, env, graph, defaultData, defaultCount, expectedType, out);
    // The default has the shape {1, 1, 1, defaultCount}, so recording defaultCount agrees with the
    // last dimension that recordParamLength takes from a given tensor.
    if (st == NYRA_SUCCESS) {
        if (scaleIds != nullptr) scaleIds->push_back(0);
        if (lengths != nullptr) lengths->push_back(defaultCount);
    }
    apiLog(kApiLogVerbose, " <V> Op %s (%s::%s) default value added for param as input (id: %d idx: %d) err %d\n",
           nameOf(op), packageOf(op), typeOf(op), static_cast<int>(out.id), static_cast<int>(out.idx),
           static_cast<int>(st));
    return st;
}

// The data must hold count elements packed at the width of dataType, since no size is passed along
// to check it against. As with scalars, out is set whatever the status.
Status appendArrayConstNode(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, const void *data,
                            uint32_t count, uint32_t dataType, InputDef &out) {
    RowTensor row(count, dataType);
    uint32_t id = 0;
    const Status st = appendConstNodeByDtype(fn, env, id, graph, row.tensor, data);
    out = {id, 0};
    return st;
}

// Replaces an axis constant with one adjusted for the dimensions missing below rank 4. The def is
// changed in place, so the caller must pass the entry that sits in the parameter list and not a
// copy of it.
Status applyAxisBackfillShim(FixupAxisFn fn, uint64_t env, const object::LumoGraph &graph, InputDef &def,
                             const Nyra_OpConfig_t &op) {
    if (def.id == 0) {
        apiLog(kApiLogVerbose, " <V> backfill axis not required for skipped param\n");
        return NYRA_SUCCESS;
    }
    // The rank comes from the op's first input. An op without inputs counts as rank 0.
    const uint32_t rank = inputCountOf(op) != 0 ? op.v1.inputTensors[0].v1.rank : 0;
    if (rank > 3) {
        apiLog(kApiLogVerbose, " <V> backfill axis not required\n");
        return NYRA_SUCCESS;
    }
    // Both ids are needed: the old node is the one to read, and the new id names the adjusted node
    // that takes its place in def.
    const uint32_t old = def.id;
    def.id = takeNodeId();
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for fixing const node axis\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    // A rank 3 input gives 1 and a rank 2 input gives 2; ranks of 4 and above have already
    // returned with the axis unchanged.
    const uint32_t backfill = 4 - rank;
    if (fn(env, engineGraphOf(graph), old, def.id, backfill) != 0) {
        apiLog(kApiLogError, " <E> Failed to fixup axis node for %u with backfill %u\n", old, backfill);
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    apiLog(kApiLogVerbose,
           " <V> Param shim applied to 'axis' id change from %u -> %u with backfill of %u. Result: %d\n", old, def.id,
           backfill, 0);
    return NYRA_SUCCESS;
}

// Makes a one-dimensional constant of *count equal values, as groupNorm needs for a missing gamma
// or beta. Here out is written on success only.
Status appendDefaultOptionalTensor(AppendConstNodeFn fn, uint64_t env, const uint32_t *count, InputDef &out,
                                   const object::LumoGraph &graph, bool present, int32_t fill, uint32_t opDataType) {
    if (count == nullptr || !present) {
        apiLog(kApiLogError, " <E> Invalid data for creating optional tensors\n");
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    // Both float types give 32-bit float data; anything else gives 32-bit fixed point with scale 1
    // and offset 0, so the stored integer equals the value it represents.
    const bool isFloat = opDataType == NYRA_DATATYPE_FLOAT_16 || opDataType == NYRA_DATATYPE_FLOAT_32;
    // A local copy, because the description keeps a pointer to the dimension and the caller's
    // count is const.
    uint32_t n = *count;
    Nyra_Tensor_t tensor{};
    tensor.version = NYRA_TENSOR_VERSION_2;
    Nyra_TensorV2_t &t = tensor.v2;
    t.type = NYRA_TENSOR_TYPE_STATIC;
    t.dataType = isFloat ? NYRA_DATATYPE_FLOAT_32 : NYRA_DATATYPE_SFIXED_POINT_32;
    t.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    t.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
    t.quantizeParams.scaleOffsetEncoding = {1.0f, 0};
    t.rank = 1;
    t.dimensions = &n;
    t.memType = NYRA_TENSORMEMTYPE_RAW;
    std::vector<uint32_t> data(n);
    // The vector holds raw words for both cases. A fill of 1 stays 1 for fixed point and becomes
    // 0x3F800000 for float, whose bits are copied into the word below.
    uint32_t word = static_cast<uint32_t>(fill);
    if (isFloat) {
        const float f = static_cast<float>(fill);
        std::memcpy(&word, &f, 4);
    }
    std::fill(data.begin(), data.end(), word);
    uint32_t id = 0;
    // The 4ull makes the byte size 64 bits wide, so a large n does not wrap the product.
    const Status st = appendConstNodeByDtype(fn, env, id, graph, tensor, data.data(), 4ull * n);
    if (st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to create default optional tensor\n");
        return st;
    }
    out = {id, 0};
    return NYRA_SUCCESS;
}

} // namespace nyra::lumo::translation
