#include <vector>

#include "GraphSideRecorders.h"
#include "OpConfigWriter.h"
#include "SaverLog.h"
#include "SaverRecorders.h"
#include "TensorWriter.h"

namespace nyra::saver {

namespace {

constexpr uint32_t kSaverBackendId = 2;
constexpr Nyra_ErrorHandle_t kGraphBlockNotWritten = 5999;
constexpr Nyra_ErrorHandle_t kSetConfigNotWritten = 6999;
constexpr Nyra_ErrorHandle_t kNodeNotWritten = 4999;

// Ids of tensors created through the saver in the graph's context resolve to those tensors' variables.
TensorNameFinder tensorNamesOf(const SaverGraph &graph) {
    return [owner = graph.ownerContext()](uint32_t id) -> const std::string * {
        return owner ? owner->findTensorName(id) : nullptr;
    };
}

// The configuration records of a create or set-config call, each followed by an empty line, and the pointer
// array that gathers them (always declared, ending with NULL).
Nyra_ErrorHandle_t writeConfigArray(Saver &saver, SaverGraph &graph, const NyraGraph_Config_t **config,
                                    StatementBuffer &buffer, std::string &arrayName) {
    std::vector<std::string> elements;
    if (config != nullptr)
        for (const NyraGraph_Config_t **entry = config; *entry != nullptr; ++entry) {
            const Nyra_ErrorHandle_t status = writeGraphConfig(saver, graph, **entry, elements, buffer);
            buffer.newLine();
            if (status != 0) return status;
        }
    elements.push_back("NULL");
    arrayName = saver.uniqueName(graph.getVariableName() + "_config");
    buffer.arrayInitializer("const NyraGraph_Config_t*", arrayName, elements);
    return 0;
}

} // namespace

bool queuePayloads(CallRecording &recording, const PayloadList &payloads) {
    for (const PendingPayload &p : payloads) {
        uint32_t count = 0;
        if (!recording.addPayload(p.data, p.bytes, p.elementSize, &count)) return false;
    }
    return true;
}

Nyra_ErrorHandle_t commitBlock(Saver &saver, StatementBuffer &buffer, const PayloadList &payloads,
                               Nyra_ErrorHandle_t modelFailed, Nyra_ErrorHandle_t dataFailed) {
    CallRecording recording(saver);
    if (!queuePayloads(recording, payloads)) return dataFailed;
    return commitBlock(buffer, recording, kSuccess, modelFailed, dataFailed);
}

Nyra_ErrorHandle_t writeGraphConfig(Saver &saver, SaverGraph &graph, const NyraGraph_Config_t &config,
                                    std::vector<std::string> &elements, StatementBuffer &buffer) {
    const uint32_t backendId = saver.getBackendId();
    const std::string &g = graph.getVariableName();
    switch (static_cast<uint32_t>(config.option)) {
    case NYRA_GRAPH_CONFIG_OPTION_PRIORITY: {
        const std::string name = saver.uniqueName(g + "_priority");
        buffer.initializer("NyraGraph_Config_t", name,
                           {"NYRA_GRAPH_CONFIG_OPTION_PRIORITY",
                            ".priority=(Nyra_Priority_t)" + std::to_string(fieldValue(config.priority))});
        elements.push_back("&" + name);
        return 0;
    }
    case NYRA_GRAPH_CONFIG_OPTION_CUSTOM:
        if (config.customConfig == nullptr) {
            const std::string name = saver.uniqueName(g + "_customConfig");
            buffer.initializer("NyraGraph_Config_t", name, {"NYRA_GRAPH_CONFIG_OPTION_CUSTOM", ".customConfig=NULL"});
            elements.push_back("&" + name);
            return 0;
        }
        if (backendId == kSaverBackendId) {
            saverLog(1, "Saver backend ID was provided and a custom config was passed to NyraBackend_Initialize(). "
                        "Saver does not support custom configs.");
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        if (backendId != 0) {
            saverLog(1, "Unknown or unsupported backend ID provided: %ld", static_cast<long>(backendId));
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        saverLog(2, "Custom config provided without specifying backend ID, provide a backend ID via "
                    "NyraSaver_Initialize() to record custom configs.");
        return 0;
    default:
        saverLog(1, "Unknown config option provided: %ld", static_cast<long>(config.option));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
}

Nyra_ErrorHandle_t recordGraphCreate(Saver &saver, SaverGraph &graph, const NyraGraph_Config_t **config,
                                     const std::string &contextVariable) {
    StatementBuffer buffer(3);
    std::string arrayName;
    if (const Nyra_ErrorHandle_t status = writeConfigArray(saver, graph, config, buffer, arrayName); status != 0)
        return status;
    const std::string &g = graph.getVariableName();
    buffer.declare("Nyra_GraphHandle_t", g);
    recordCall(buffer, "graphCreate", {contextVariable, quoteText(graph.getGraphName().c_str()), arrayName, "&" + g});
    const Nyra_ErrorHandle_t status = commitBlock(saver, buffer, {}, kGraphBlockNotWritten, kGraphBlockNotWritten);
    // Only a written declaration counts: a later retrieve must still declare the variable otherwise.
    if (status == 0) graph.handleDeclared = true;
    return status;
}

Nyra_ErrorHandle_t recordGraphSetConfig(Saver &saver, SaverGraph &graph, const NyraGraph_Config_t **config) {
    StatementBuffer buffer(3);
    std::string arrayName;
    if (const Nyra_ErrorHandle_t status = writeConfigArray(saver, graph, config, buffer, arrayName); status != 0)
        return status;
    recordCall(buffer, "graphSetConfig", {graph.getVariableName(), arrayName});
    return commitBlock(saver, buffer, {}, kSetConfigNotWritten, kSetConfigNotWritten);
}

Nyra_ErrorHandle_t recordGraphAddNode(Saver &saver, SaverGraph &graph, const Nyra_OpConfig_t &opConfig) {
    const bool named = opConfig.version == NYRA_OPCONFIG_VERSION_1 && opConfig.v1.name != nullptr;
    const std::string prefix = named ? sanitizeIdentifier(opConfig.v1.name) : "opConfig";
    const std::string name = saver.uniqueName(graph.getVariableName() + "_" + prefix);
    StatementBuffer buffer(3);
    PayloadList payloads;
    const TensorNameFinder finder = tensorNamesOf(graph);
    BlockClaims claims(saver);
    const NameClaim claim = claims.asClaim();
    if (const Nyra_ErrorHandle_t status = writeOpConfig(opConfig, name, buffer, payloads, &finder, &claim); status != 0)
        return status;
    recordCall(buffer, "graphAddNode", {graph.getVariableName(), name});
    return claims.keepIf(commitBlock(saver, buffer, payloads, kNodeNotWritten, kGraphBlockNotWritten));
}

Nyra_ErrorHandle_t recordGraphExecute(Saver &saver, SaverGraph &graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                      const Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile) {
    // A count without its array is refused before anything is composed.
    if ((inputs == nullptr && numInputs != 0) || (outputs == nullptr && numOutputs != 0)) {
        saverLog(1, "Failed to parse Nyra_Tensor_t, the tensor array is NULL.");
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    const std::string profileArgument = saver.profileArgument(profile);
    const std::string &g = graph.getVariableName();
    const std::string e = std::to_string(static_cast<int32_t>(graph.executionCounter));
    StatementBuffer buffer(3);
    PayloadList payloads;
    const TensorNameFinder finder = tensorNamesOf(graph);
    // A refused execution gives its names back: the next one uses the same number and names.
    BlockClaims claims(saver);
    const NameClaim claim = claims.asClaim();
    auto writeSide = [&](const Nyra_Tensor_t *tensors, uint32_t count, const char *kind,
                         std::vector<std::string> &names) {
        for (uint32_t i = 0; i < count; ++i) {
            const std::string name = claims.claim(g + "_" + kind + "_" + e + "_" + std::to_string(i));
            const Nyra_Tensor_t copy = tensors[i];
            if (writeTensor(copy, name, buffer, payloads, "fp", &finder, &claim) != 0) return false;
            buffer.newLine();
            names.push_back(name);
        }
        return true;
    };
    std::vector<std::string> inputNames, outputNames;
    if (!writeSide(inputs, numInputs, "inputTensor", inputNames) ||
        !writeSide(outputs, numOutputs, "outputTensor", outputNames))
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    const std::string inputArray = claims.claim(g + "_inputTensors_" + e);
    const std::string outputArray = claims.claim(g + "_outputTensors_" + e);
    buffer.arrayInitializer("Nyra_Tensor_t", inputArray, inputNames);
    buffer.arrayInitializer("Nyra_Tensor_t", outputArray, outputNames);
    recordCall(
        buffer, "graphExecute",
        {g, inputArray, std::to_string(numInputs), outputArray, std::to_string(numOutputs), profileArgument, "NULL"});
    ++graph.executionCounter;
    return claims.keepIf(commitBlock(saver, buffer, payloads, kGraphBlockNotWritten, kGraphBlockNotWritten));
}

Nyra_ErrorHandle_t recordGraphFinalize(Saver &saver, SaverGraph &graph, Nyra_ProfileHandle_t profile) {
    StatementBuffer buffer(3);
    recordCall(buffer, "graphFinalize", {graph.getVariableName(), saver.profileArgument(profile), "NULL"});
    return commitBlock(saver, buffer, {}, kGraphBlockNotWritten, kGraphBlockNotWritten);
}

Nyra_ErrorHandle_t recordGraphCreateSubgraph(Saver &saver, SaverGraph &subgraph, const std::string &parentVariable) {
    StatementBuffer buffer(3);
    const std::string &c = subgraph.getVariableName();
    buffer.declare("Nyra_GraphHandle_t", c);
    recordCall(buffer, "graphCreateSubgraph", {parentVariable, quoteText(subgraph.getGraphName().c_str()), "&" + c});
    const Nyra_ErrorHandle_t status = commitBlock(saver, buffer, {}, kGraphBlockNotWritten, kGraphBlockNotWritten);
    if (status == 0) subgraph.handleDeclared = true;
    return status;
}

Nyra_ErrorHandle_t createSubgraph(Saver &saver, SaverGraph &parent, uint32_t parentHandle, const char *name,
                                  Nyra_GraphHandle_t *subgraph) {
    if (name == nullptr || subgraph == nullptr) {
        saverError("Provided subgraph handle or subgraph name is NULL");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    *subgraph = nullptr;
    const std::shared_ptr<SaverContext> owner = parent.ownerContext();
    if (owner == nullptr) {
        saverError("Could not create a new graph");
        return kMemAlloc;
    }
    const std::set<std::string> names = owner->getGraphVariableNames();
    if (names.count(owner->graphVariableName(name)) != 0) {
        saverLog(1, "Graph with name %s already exists within the context", name);
        return kGraphInvalidName;
    }
    const uint32_t handle = owner->createGraph(name);
    const std::shared_ptr<SaverGraph> created = owner->getGraph(handle);
    if (created == nullptr) {
        saverError("Could not create a new graph");
        return kMemAlloc;
    }
    const Nyra_ErrorHandle_t status = recordGraphCreateSubgraph(saver, *created, parent.getVariableName());
    // The subgraph exists in the context whether or not its block was written.
    *subgraph = handleOf(handle);
    saver.registerGraph(handle, saver.getContextHandleOfGraph(parentHandle));
    return status;
}

} // namespace nyra::saver

namespace nyra::saver {

Nyra_ErrorHandle_t writeOpConfig(const Nyra_OpConfig_t &opConfig, const std::string &name, StatementBuffer &buffer,
                                 CallRecording &recording, SaverGraph *graph) {
    PayloadList payloads;
    const TensorNameFinder finder = graph != nullptr ? tensorNamesOf(*graph) : TensorNameFinder();
    const NameClaim claim = [](const std::string &n) { return Saver::instance().claimIdentifier(n); };
    const Nyra_ErrorHandle_t status = writeOpConfig(opConfig, name, buffer, payloads, &finder, &claim);
    if (status != 0) return status;
    return queuePayloads(recording, payloads) ? 0 : kGraphBlockNotWritten;
}

} // namespace nyra::saver
