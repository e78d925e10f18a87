// Constant nodes: tensor data, and the scales and parameters of the per-channel and per-block quantization
// encodings. An engine refusal reaches the caller as 1100, never as the engine's own code.

#include <cmath>
#include <cstring>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/lumo/translation/NodeBuilding.h"

namespace nyra::lumo::translation {

namespace {

// Builds constant nodes in an engine graph: tensor data with its own shape, and quantization
// scales or parameters as one-row tensors. The encoding builders validate their record, gather its
// values into contiguous arrays where needed, and pass them through appendRow, which takes a node
// id and calls the engine. Encodings that need several nodes add the scales first and the
// parameters last, and stop at the first failure without removing earlier nodes. The input helpers
// at the end append either an existing scale node or a row of ones, which DefaultAxisQuantCache
// shares per graph and length under its mutex.
constexpr uint32_t kEngineFloat32 = 4;
constexpr uint32_t kEngineQUInt8 = 1;
constexpr uint32_t kEngineQUInt16 = 2;
constexpr uint32_t kEngineQInt32 = 6;

// Describes n values as a rank 4 tensor of shape 1x1x1xn, so three scales become {1, 1, 1, 3}. The
// callers pass a step size of 0 for float rows and 1 for integer rows.
OutputDef rowDef(uint32_t n, uint32_t elementType, float scale) {
    OutputDef def{};
    def.rank = 4;
    def.max_sizes[0] = def.max_sizes[1] = def.max_sizes[2] = 1;
    def.max_sizes[3] = n;
    def.elementtype = elementType;
    def.zero_offset = 0;
    def.stepsize = scale;
    return def;
}

// One row node; the id is written before the call, as a failed builder leaves it behind.
int appendRow(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, uint32_t &id, uint32_t n,
              uint32_t elementType, float scale, const void *data, uint64_t bytes) {
    id = takeNodeId();
    const OutputDef def = rowDef(n, elementType, scale);
    return fn(env, engineGraphOf(graph), id, &def, static_cast<const uint8_t *>(data), static_cast<uint32_t>(bytes));
}

void logAdded(uint32_t id, uint64_t bytes) {
    apiLog(kApiLogVerbose, " <V> Added data with id %d of size %lu bytes\n", static_cast<int>(id),
           static_cast<unsigned long>(bytes));
}

Status engineStatus(int result) {
    return result == 0 ? NYRA_SUCCESS : NYRA_COMMON_ERROR_GENERAL;
}

// Picks the scales out of the scale and offset pairs into one contiguous array; the offsets are
// not passed on. With n = 0 the pointer is never read, so it may be null.
std::vector<float> scalesOf(const Nyra_ScaleOffset_t *pairs, uint64_t n) {
    std::vector<float> out(n);
    for (uint64_t i = 0; i < n; ++i)
        out[i] = pairs[i].scale;
    return out;
}

} // namespace

// The tensor's description gives the shape and type, while data and available describe the buffer
// actually supplied. The id is taken before the checks, so nodeId changes even when the tensor is
// refused; callers should use it only after success.
Status appendConstNodeByDtype(AppendConstNodeFn fn, uint64_t env, uint32_t &nodeId, const object::LumoGraph &graph,
                              const Nyra_Tensor_t &tensor, const void *data, uint64_t available) {
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing const graph node\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    nodeId = takeNodeId();
    OutputDef def{};
    createOutputDef(def, tensor, false);
    uint32_t size = 0;
    // The required size is compared with the supplied one before the engine gets the pointer: a
    // tensor needing 16 bytes with 12 available is refused. Null data is accepted only when the
    // required size is 0.
    if (!constDataSize(tensor, size) || size > available || (size != 0 && data == nullptr)) {
        apiLog(kApiLogError, " <E> tensor data of %u bytes is shorter than its dimensions need\n",
               static_cast<unsigned>(available > UINT32_MAX ? 0 : available));
        return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
    }
    // An element type of 0 is an error only when there are bytes to interpret; an empty tensor
    // still goes to the engine.
    if (size != 0 && def.elementtype == 0) {
        apiLog(kApiLogError, " <E> Cannot append a node with %d data of invalid dtype\n", static_cast<int>(size));
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    const int result = fn(env, engineGraphOf(graph), nodeId, &def, static_cast<const uint8_t *>(data), size);
    apiLog(kApiLogVerbose, " <V> constructSubgraphConst data with id %d of size %lu bytes\n", static_cast<int>(nodeId),
           static_cast<unsigned long>(size));
    return engineStatus(result);
}

namespace {

// Common end of the per-axis, bitwidth per-axis and default-scale builders. Both checks come
// before appendRow, so a refused call leaves id as it was.
Status appendScaleRow(AppendConstNodeFn fn, uint64_t env, uint32_t &id, const object::LumoGraph &graph,
                      const float *scales, uint32_t n) {
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing const graph node\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (n == 0 || scales == nullptr) {
        apiLog(kApiLogError, " <E> Invalid per-axis quantization passed\n");
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    const uint64_t bytes = 4ull * n;
    const int result = appendRow(fn, env, graph, id, n, kEngineFloat32, 0.0f, scales, bytes);
    logAdded(id, bytes);
    return engineStatus(result);
}

} // namespace

Status appendAxisScaleOffsetConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId,
                                      const object::LumoGraph &graph, const Nyra_AxisScaleOffset_t &record) {
    // A null array is turned into a count of 0, which appendScaleRow then refuses, so scalesOf
    // never reads through the null pointer.
    const uint32_t n = record.scaleOffsets != nullptr ? record.numScaleOffsets : 0;
    const std::vector<float> scales = scalesOf(record.scaleOffsets, n);
    return appendScaleRow(fn, env, scaleId, graph, scales.data(), n);
}

// This record already stores its scales as a plain float array, so they are handed over in place
// without a copy.
Status appendBwAxisScaleOffsetConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId,
                                        const object::LumoGraph &graph, const Nyra_BwAxisScaleOffset_t &record) {
    return appendScaleRow(fn, env, scaleId, graph, record.scales, record.scales != nullptr ? record.numElements : 0);
}

Status appendDefaultAxisScaleConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &nodeId,
                                       const object::LumoGraph &graph, uint32_t length) {
    // A scale of 1 for each element leaves values unscaled. A length of 0 gives an empty row,
    // which appendScaleRow refuses.
    const std::vector<float> ones(length, 1.0f);
    return appendScaleRow(fn, env, nodeId, graph, ones.data(), length);
}

// Multiplies the number of blocks along each dimension. It returns false only for a block size of
// 0, as that would divide by zero. Rank 0 gives 1 block, and a count of 0 in one dimension makes
// the whole product 0, which is left for the caller to refuse.
bool blockQuantBlocks(uint32_t rank, const uint32_t *dims, const uint32_t *blockSize, uint64_t &blocks) {
    blocks = 1;
    for (uint32_t k = 0; k < rank; ++k) {
        if (blockSize[k] == 0) return false;
        const float quotient = static_cast<float>(dims[k]) / static_cast<float>(blockSize[k]);
        // Rounds half up: 10 / 4 = 2.5 gives 3 blocks, 9 / 4 = 2.25 gives 2, and 1 / 4 gives 0.
        const double rounded = std::floor(static_cast<double>(quotient) + 0.5);
        // Never more blocks than a client's array of ceil(d / s) entries per dimension holds.
        const uint64_t ceiling = (static_cast<uint64_t>(dims[k]) + blockSize[k] - 1) / blockSize[k];
        // The limit matters where float loses precision: 4294967295 / 1 becomes 4294967296 as a
        // float, and the ceiling brings it back to 4294967295. Without it more scales could be
        // read than the array holds.
        const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(rounded), ceiling);
        // Saturates just past 32 bits: such a count is refused by the caller.
        if (count != 0 && blocks > (UINT32_MAX + 1ull) / count)
            blocks = UINT32_MAX + 1ull;
        else
            blocks *= count;
    }
    return true;
}

// Adds a float row with one scale per block, then an integer row with the block size of each
// dimension. Dimensions {8, 6} with block sizes {4, 2} give 2 * 3 = 6 scales in 24 bytes, and the
// parameters {4, 2} in 8 bytes.
Status appendBlockQuantConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId, uint32_t &paramsId,
                                 const object::LumoGraph &graph, const Nyra_BlockEncoding_t &record,
                                 const uint32_t *dims, uint32_t rank) {
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing const block-quant graph node\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Must precede blockQuantBlocks, which reads both arrays without checking them.
    if (rank != 0 && (dims == nullptr || record.blockSize == nullptr)) {
        apiLog(kApiLogError, " <E> Invalid block quantization passed\n");
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    uint64_t blocks = 0;
    if (!blockQuantBlocks(rank, dims, record.blockSize, blocks)) {
        apiLog(kApiLogError, " <E> Invalid block size (= 0) passed\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // The upper limit keeps the byte count within 32 bits: 1073741823 blocks take 4294967292
    // bytes, and one more would wrap to 0 when narrowed for the engine.
    if (blocks == 0 || blocks > UINT32_MAX / 4 || record.scaleOffsets == nullptr) {
        apiLog(kApiLogError, " <E> Invalid block quantization passed\n");
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    const std::vector<float> scales = scalesOf(record.scaleOffsets, blocks);
    const uint32_t n = static_cast<uint32_t>(blocks);
    if (appendRow(fn, env, graph, scaleId, n, kEngineFloat32, 0.0f, scales.data(), 4ull * n) != 0) {
        apiLog(kApiLogError, " <E> Failed to add scale node data\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    logAdded(scaleId, 4ull * n);
    std::vector<uint32_t> sizes(record.blockSize, record.blockSize + rank);
    if (appendRow(fn, env, graph, paramsId, rank, kEngineQInt32, 1.0f, sizes.data(), 4ull * rank) != 0) {
        apiLog(kApiLogError, " <E> Failed to add block-quant params node data\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    logAdded(paramsId, 4ull * rank);
    return NYRA_SUCCESS;
}

// Adds three rows: one scale per element of the axis, numBlocksPerAxis block scales for each of
// those elements, and three parameter words. With 16 elements and 4 blocks per axis that is 16
// floats and 64 block scales, taking 64 bytes in 8-bit storage or 128 otherwise.
Status appendBlockwiseExpansionConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId, uint32_t &blockScaleId,
                                         uint32_t &paramsId, const object::LumoGraph &graph,
                                         const Nyra_BlockwiseExpansion_t &record, const uint32_t *dims, uint32_t rank) {
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing const blockwise expansion graph node\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const bool eightBit = record.blockScaleStorageType == NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_8;
    // Only the array matching the storage type is chosen and checked for null; the other one is
    // never looked at.
    const void *blockScales =
        eightBit ? static_cast<const void *>(record.blocksScale8) : static_cast<const void *>(record.blocksScale16);
    // The scale pairs run along the record's axis.
    if (dims == nullptr || record.scaleOffsets == nullptr || blockScales == nullptr || record.axis < 0 ||
        static_cast<uint32_t>(record.axis) >= rank) {
        apiLog(kApiLogError, " <E> Failed to add scale node data\n");
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    const uint32_t c = dims[record.axis];
    const std::vector<float> scales = scalesOf(record.scaleOffsets, c);
    if (appendRow(fn, env, graph, scaleId, c, kEngineFloat32, 0.0f, scales.data(), 4ull * c) != 0) {
        apiLog(kApiLogError, " <E> Failed to add scale node data\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    logAdded(scaleId, 4ull * c);
    // Computed in 64 bits so that an oversized product is seen before it is narrowed. In that case
    // the condition ends before appendRow, and blockScaleId is not written.
    const uint64_t m = static_cast<uint64_t>(record.numBlocksPerAxis) * c;
    const uint64_t bytes = eightBit ? m : 2 * m;
    if (m > UINT32_MAX || bytes > UINT32_MAX ||
        appendRow(fn, env, graph, blockScaleId, static_cast<uint32_t>(m), eightBit ? kEngineQUInt8 : kEngineQUInt16,
                  1.0f, blockScales, bytes) != 0) {
        apiLog(kApiLogError, " <E> Failed to add block-quant scale node data\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    logAdded(blockScaleId, bytes);
    const uint32_t params[3] = {record.numBlocksPerAxis, record.blockScaleBitwidth,
                                static_cast<uint32_t>(record.blockScaleStorageType)};
    if (appendRow(fn, env, graph, paramsId, 3, kEngineQInt32, 1.0f, params, sizeof params) != 0) {
        apiLog(kApiLogError, " <E> Failed to add block-quant params node data\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    logAdded(paramsId, sizeof params);
    return NYRA_SUCCESS;
}

Status appendVectorQuantConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId, uint32_t &paramsId,
                                  const object::LumoGraph &graph, const Nyra_VectorEncoding_t &record) {
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing const vector quant graph node\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Zero scales are accepted here, unlike in the per-axis builders: the engine then gets a row
    // of width 0, and the scales pointer may be null.
    const uint32_t n = record.numScales;
    if ((n != 0 && record.scales == nullptr) || n > UINT32_MAX / 4 ||
        appendRow(fn, env, graph, scaleId, n, kEngineFloat32, 0.0f, record.scales, 4ull * n) != 0) {
        apiLog(kApiLogError, " <E> Failed to add vector-quant scale node data\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    logAdded(scaleId, 4ull * n);
    // Each field takes a 32-bit slot in this fixed order, so the node is always 5 elements and 20
    // bytes.
    const uint32_t params[5] = {record.paramA, record.paramB, record.byteA, record.byteB, record.byteC};
    if (appendRow(fn, env, graph, paramsId, 5, kEngineQInt32, 1.0f, params, sizeof params) != 0) {
        apiLog(kApiLogError, " <E> Failed to add vector-quant params node data\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    logAdded(paramsId, sizeof params);
    return NYRA_SUCCESS;
}

// Copies the stored input out while the lock is held, so the caller keeps no reference into the
// map. On a miss, out is left unchanged.
bool DefaultAxisQuantCache::find(uint64_t graphId, uint32_t length, InputDef &out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find({graphId, length});
    if (it == nodes_.end()) return false;
    out = it->second;
    return true;
}

// A second store for the same graph and length replaces the first entry.
void DefaultAxisQuantCache::store(uint64_t graphId, uint32_t length, InputDef def) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_[{graphId, length}] = def;
}

void DefaultAxisQuantCache::forgetGraph(uint64_t graphId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keys sort by graph and then by length, so the range from length 0 to the largest length
    // covers exactly this graph's entries. Only the records go; no engine call is made.
    nodes_.erase(nodes_.lower_bound({graphId, 0}), nodes_.upper_bound({graphId, UINT32_MAX}));
}

// Reuses the graph's row of ones for this length or builds it once: two inputs of length 32 in one
// graph share a node when a cache is given. Without a cache each call adds a new node.
Status appendDefaultAxisQuantInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, uint32_t length,
                                   InputDefList &inputs, DefaultAxisQuantCache *cache) {
    // Keyed by the API graph handle: the key the router releases the graph's nodes by.
    InputDef def{};
    if (cache != nullptr && cache->find(graph.graphHandle, length, def)) {
        inputs.push_back(def);
        return NYRA_SUCCESS;
    }
    uint32_t id = 0;
    if (Status st = appendDefaultAxisScaleConstNode(fn, env, id, graph, length); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to construct default const axis quantization\n");
        return st;
    }
    inputs.push_back({id, 0});
    // Stored only after the engine accepted the node, so a failed attempt is never reused and the
    // next call tries again.
    if (cache != nullptr) cache->store(graph.graphHandle, length, {id, 0});
    return NYRA_SUCCESS;
}

Status appendInputScaleInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph,
                             const Nyra_Tensor_t &tensor, uint32_t scaleId, InputDefList &inputs,
                             DefaultAxisQuantCache *cache) {
    // An id of 0 means that no scale node exists for the tensor. Inputs are appended at the end of
    // the list, so the order of these calls decides the position of the scale among the node's
    // inputs.
    if (scaleId != 0) {
        inputs.push_back({scaleId, 0});
        return NYRA_SUCCESS;
    }
    const Nyra_TensorV1_t &t = tensor.v1;
    if (t.dimensions == nullptr || t.rank == 0) return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    // The default has one scale per element of the last dimension: a tensor of {1, 8, 8, 32} gets
    // 32 ones.
    return appendDefaultAxisQuantInput(fn, env, graph, t.dimensions[t.rank - 1], inputs, cache);
}

// Works like appendInputScaleInput, except that the caller supplies the length and no tensor is
// consulted.
Status appendParamScaleInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, uint32_t length,
                             uint32_t scaleId, InputDefList &inputs, DefaultAxisQuantCache *cache) {
    if (scaleId != 0) {
        inputs.push_back({scaleId, 0});
        return NYRA_SUCCESS;
    }
    return appendDefaultAxisQuantInput(fn, env, graph, length, inputs, cache);
}

} // namespace nyra::lumo::translation
