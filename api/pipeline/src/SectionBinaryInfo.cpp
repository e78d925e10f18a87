// The graphs of a binary section in its binary information: each graph's inputs and outputs as they stand
// after tensor updates, byte copies of the tensors' descriptions in arrays of our own.

#include <cstring>

#include "GraphPipelineInternal.h"
#include "nyra/lumo/pipeline/SectionPipeline.h"

namespace nyra::lumo::pipeline {

namespace {

void invalidInfo() {
    apiLog(kApiLogError, " <E> Invalide context binary info handle for adding context graphs.\n");
}

// The tensor of a position, or the one a tensor update put in its place.
const LumoTensor *current(const LumoGraph &graph, const LumoTensor *t) {
    // Updates are found by tensor id. An entry with a null pointer counts as no update, and the
    // original is kept. The tensor itself must not be null; copyDescriptions tests that first.
    const auto it = graph.pendingUpdates.find(t->description.v1.id);
    return it == graph.pendingUpdates.end() || it->second == nullptr ? t : it->second.get();
}

// The caller owns the array, which releaseBody later deletes. The copies are shallow: pointers
// inside a description still lead to the tensor's data, so the graph must outlive the info. A null
// tensor leaves its slot zeroed and positions stay aligned: a, null, b gives a, zeros, b.
Nyra_Tensor_t *copyDescriptions(const LumoGraph &graph, const std::vector<LumoTensor *> &tensors) {
    auto *out = new Nyra_Tensor_t[tensors.size()]();
    for (size_t i = 0; i < tensors.size(); ++i)
        if (tensors[i] != nullptr)
            std::memcpy(&out[i], &current(graph, tensors[i])->description, sizeof(Nyra_Tensor_t));
    return out;
}

// One body for both layouts, which share these member names. graphName points into the graph's own
// string, so the name must not change while the info is in use.
template <typename Info> void fillGraph(Info &g, const LumoGraph &graph, uint32_t index) {
    g.graphName = graph.name.c_str();
    g.numGraphInputs = static_cast<uint32_t>(graph.inputs.size());
    g.graphInputs = copyDescriptions(graph, graph.inputs);
    g.numGraphOutputs = static_cast<uint32_t>(graph.outputs.size());
    g.graphOutputs = copyDescriptions(graph, graph.outputs);
    // Described all the same: these only say what is missing.
    if (graph.inputs.empty()) apiLog(kApiLogError, " <E> No graph inputs present for graph [%d]\n", index);
    if (graph.outputs.empty()) apiLog(kApiLogError, " <E> No graph outputs present for graph [%d]\n", index);
    if (graph.name.empty()) apiLog(kApiLogError, " <E> No graph name present for graph [%d]\n", index);
}

// Sets the version together with the layout it stands for, so a reader picks the member that was
// filled.
void describe(NyraSystemContext_GraphInfo_t &out, const LumoGraph &graph, uint32_t index, bool v3) {
    if (v3) {
        out.version = NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3;
        fillGraph(out.graphInfoV3, graph, index);
    } else {
        out.version = NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1;
        fillGraph(out.graphInfoV1, graph, index);
    }
}

template <typename Body> void store(Body &body, NyraSystemContext_GraphInfo_t *graphs, uint32_t count) {
    body.numContextTensors = 0;
    body.contextTensors = nullptr;
    body.numGraphs = count;
    // With no graphs the old pointer is left in place and only the count becomes 0.
    if (count != 0 || graphs != nullptr) body.graphs = graphs;
}

// v3 has to agree with info.version, which is not set here: releaseSectionGraphs picks the body to
// free by that version.
void storeIn(NyraSystemContext_BinaryInfo_t &info, NyraSystemContext_GraphInfo_t *graphs, uint32_t count, bool v3) {
    if (v3)
        store(info.contextBinaryInfoV3, graphs, count);
    else
        store(info.contextBinaryInfoV1, graphs, count);
}

Status addOne(Bundle &bundle, NyraSystemContext_BinaryInfo_t *info, uint64_t handle, bool v3) {
    if (info == nullptr) {
        invalidInfo();
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    // Owned by the unique_ptr until release() hands it to the info, so the early return on an
    // unknown graph frees it.
    std::unique_ptr<NyraSystemContext_GraphInfo_t[]> graphs(new NyraSystemContext_GraphInfo_t[1]());
    const LumoGraph *graph = findGraph(bundle, handle);
    if (graph == nullptr) {
        apiLog(kApiLogError, " <E> Context Graph not found in the registry\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    describe(graphs[0], *graph, 0, v3);
    storeIn(*info, graphs.release(), 1, v3);
    return NYRA_SUCCESS;
}

Status addList(const std::vector<LumoGraph *> &list, NyraSystemContext_BinaryInfo_t *info, bool v3) {
    if (info == nullptr) {
        invalidInfo();
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    const auto count = static_cast<uint32_t>(list.size());
    NyraSystemContext_GraphInfo_t *graphs = count == 0 ? nullptr : new NyraSystemContext_GraphInfo_t[count]();
    // A null graph leaves a zeroed entry that still counts. releaseBody copes with it, as deleting
    // its null arrays does nothing.
    for (uint32_t i = 0; i < count; ++i)
        if (list[i] != nullptr) describe(graphs[i], *list[i], i, v3);
    storeIn(*info, graphs, count, v3);
    return NYRA_SUCCESS;
}

template <typename Body> void releaseBody(Body &body) {
    for (uint32_t i = 0; body.graphs != nullptr && i < body.numGraphs; ++i) {
        NyraSystemContext_GraphInfo_t &g = body.graphs[i];
        // Both layouts begin alike; the arrays are ours, the names and dimensions they point at are not.
        delete[] g.graphInfoV1.graphInputs;
        delete[] g.graphInfoV1.graphOutputs;
    }
    delete[] body.graphs;
    // Resetting pointer and count makes a second release harmless and leaves no graphs for later
    // cleanup to find.
    body.graphs = nullptr;
    body.numGraphs = 0;
}

} // namespace

Status addContextGraphsToBinaryInfo(Bundle &bundle, NyraSystemContext_BinaryInfo_t *info, uint64_t graph) {
    return addOne(bundle, info, graph, false);
}

Status addContextGraphsToBinaryInfoV3(Bundle &bundle, NyraSystemContext_BinaryInfo_t *info, uint64_t graph) {
    return addOne(bundle, info, graph, true);
}

Status addGraphListToBinaryInfo(const std::vector<LumoGraph *> &graphs, NyraSystemContext_BinaryInfo_t *info) {
    return addList(graphs, info, false);
}

Status addGraphListToBinaryInfoV3(const std::vector<LumoGraph *> &graphs, NyraSystemContext_BinaryInfo_t *info) {
    return addList(graphs, info, true);
}

void releaseSectionGraphs(NyraSystemContext_BinaryInfo_t *info) {
    if (info == nullptr) return;
    // Another version, such as the undefined one SectionBuild starts with, means no graph arrays
    // were stored, and nothing is freed.
    if (info->version == NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1)
        releaseBody(info->contextBinaryInfoV1);
    else if (info->version == NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3)
        releaseBody(info->contextBinaryInfoV3);
}

} // namespace nyra::lumo::pipeline
