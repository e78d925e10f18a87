// The entries of the graph, tensor, profile and property slots: the checks of each call, the saver objects it
// creates or finds, then its recorder.

#include "EntryChecks.h"
#include "GraphSideRecorders.h"
#include "SaverEntries.h"

namespace nyra::saver {

namespace {

// The checks of a call on a graph, then the body with the graph found.
template <typename Body> Nyra_ErrorHandle_t onGraph(Nyra_GraphHandle_t graph, Body &&body) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverGraph> g;
        if (const Nyra_ErrorHandle_t checked = checkGraph(saver, graph, &g); checked != kSuccess) return checked;
        return body(saver, *g);
    });
}

template <typename Body> Nyra_ErrorHandle_t onProfile(Nyra_ProfileHandle_t profile, Body &&body) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverProfile> p;
        if (const Nyra_ErrorHandle_t checked = checkProfile(saver, profile, &p); checked != kSuccess) return checked;
        return body(saver, *p);
    });
}

template <typename Body> Nyra_ErrorHandle_t started(Body &&body) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return body(saver);
    });
}

// The checks of a tensor create before its owner is looked up.
template <typename Body> Nyra_ErrorHandle_t onTensor(Nyra_Tensor_t *tensor, Body &&body) {
    return runEntry([&](Saver &saver) {
        if (tensor == nullptr) {
            saverError("Provided tensor ptr is NULL");
            return kTensorInvalidParam;
        }
        if (start(saver) != kSuccess) return kCannotStart;
        return body(saver);
    });
}

// Names the tensor in its owner, records the create and registers the tensor only once recorded.
template <typename Owner>
Nyra_ErrorHandle_t createTensor(Saver &saver, Owner &owner, uint32_t kind, const std::string &ownerVariable,
                                Nyra_Tensor_t *tensor) {
    const std::string name = owner.newTensorName();
    const Nyra_Tensor_t copy = *tensor;
    if (const Nyra_ErrorHandle_t status = recordTensorCreate(saver, name, kind, ownerVariable, copy); status != 0)
        return status;
    return owner.registerTensor(tensor, name);
}

} // namespace

Nyra_ErrorHandle_t propertyHasCapability(Nyra_PropertyKey_t key) {
    return started([&](Saver &saver) { return recordPropertyHasCapability(saver, key); });
}

Nyra_ErrorHandle_t graphCreate(Nyra_ContextHandle_t context, const char *graphName, const NyraGraph_Config_t **config,
                               Nyra_GraphHandle_t *graph) {
    return started([&](Saver &saver) {
        std::shared_ptr<SaverContext> c;
        if (const Nyra_ErrorHandle_t checked =
                checkContext(saver, context, kContextInvalidHandle, kGraphInvalidHandle, &c);
            checked != kSuccess)
            return checked;
        if (graphName == nullptr || graph == nullptr) {
            saverError("Provided graph handle or graph name is NULL");
            return kGraphInvalidArgument;
        }
        *graph = nullptr;
        if (c->getGraphVariableNames().count(c->graphVariableName(graphName)) != 0) {
            saverLog(1, "Graph with name %s already exists within the context", graphName);
            return kGraphInvalidName;
        }
        const uint32_t handle = c->createGraph(graphName);
        const std::shared_ptr<SaverGraph> g = c->getGraph(handle);
        if (!g) {
            saverError("Could not create a new graph");
            return kMemAlloc;
        }
        const Nyra_ErrorHandle_t status = recordGraphCreate(saver, *g, config, c->getName());
        if (status == 0) {
            *graph = handleOf(handle);
            saver.registerGraph(handle, keyOf(context));
        }
        return status;
    });
}

Nyra_ErrorHandle_t graphCreateSubgraph(Nyra_GraphHandle_t graph, const char *graphName, Nyra_GraphHandle_t *subgraph) {
    return onGraph(graph, [&](Saver &saver, SaverGraph &parent) {
        return createSubgraph(saver, parent, keyOf(graph), graphName, subgraph);
    });
}

Nyra_ErrorHandle_t graphSetConfig(Nyra_GraphHandle_t graph, const NyraGraph_Config_t **config) {
    return onGraph(graph, [&](Saver &saver, SaverGraph &g) { return recordGraphSetConfig(saver, g, config); });
}

Nyra_ErrorHandle_t graphAddNode(Nyra_GraphHandle_t graph, Nyra_OpConfig_t opConfig) {
    return onGraph(graph, [&](Saver &saver, SaverGraph &g) { return recordGraphAddNode(saver, g, opConfig); });
}

Nyra_ErrorHandle_t graphFinalize(Nyra_GraphHandle_t graph, Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t) {
    return onGraph(graph, [&](Saver &saver, SaverGraph &g) { return recordGraphFinalize(saver, g, profile); });
}

Nyra_ErrorHandle_t graphExecute(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                Nyra_SignalHandle_t) {
    return onGraph(graph, [&](Saver &saver, SaverGraph &g) {
        return recordGraphExecute(saver, g, inputs, numInputs, outputs, numOutputs, profile);
    });
}

Nyra_ErrorHandle_t tensorCreateContextTensor(Nyra_ContextHandle_t context, Nyra_Tensor_t *tensor) {
    return onTensor(tensor, [&](Saver &saver) {
        std::shared_ptr<SaverContext> c;
        if (const Nyra_ErrorHandle_t checked =
                checkContext(saver, context, kGraphInvalidHandle, kContextInvalidHandle, &c);
            checked != kSuccess)
            return checked;
        return createTensor(saver, *c, 0, c->getName(), tensor);
    });
}

Nyra_ErrorHandle_t tensorCreateGraphTensor(Nyra_GraphHandle_t graph, Nyra_Tensor_t *tensor) {
    return onTensor(tensor, [&](Saver &saver) {
        std::shared_ptr<SaverGraph> g;
        if (const Nyra_ErrorHandle_t checked = checkGraph(saver, graph, &g); checked != kSuccess) return checked;
        return createTensor(saver, *g, 1, g->getVariableName(), tensor);
    });
}

Nyra_ErrorHandle_t profileCreate(Nyra_BackendHandle_t backend, Nyra_ProfileLevel_t level,
                                 Nyra_ProfileHandle_t *profile) {
    return started([&](Saver &saver) {
        if (profile == nullptr) {
            saverError("Provided profile handle pointer is NULL");
            return kInvalidArgument;
        }
        *profile = nullptr;
        const uint32_t handle = saver.createProfile();
        const std::shared_ptr<SaverProfile> p = saver.getProfile(handle);
        if (!p) {
            saverError("Could not create a new profile");
            return kMemAlloc;
        }
        const Nyra_ErrorHandle_t status = recordProfileCreate(saver, *p, backend, level);
        if (status == 0) *profile = handleOf(handle);
        return status;
    });
}

Nyra_ErrorHandle_t profileSetConfig(Nyra_ProfileHandle_t profile, const NyraProfile_Config_t **config) {
    return onProfile(profile, [&](Saver &saver, SaverProfile &p) { return recordProfileSetConfig(saver, p, config); });
}

Nyra_ErrorHandle_t profileGetEvents(Nyra_ProfileHandle_t profile, const Nyra_ProfileEventId_t **events,
                                    uint32_t *numEvents) {
    return onProfile(
        profile, [&](Saver &saver, SaverProfile &p) { return recordProfileGetEvents(saver, p, events, numEvents); });
}

Nyra_ErrorHandle_t profileGetSubEvents(Nyra_ProfileEventId_t eventId, const Nyra_ProfileEventId_t **subEvents,
                                       uint32_t *numSubEvents) {
    return started([&](Saver &saver) { return recordProfileGetSubEvents(saver, eventId, subEvents, numSubEvents); });
}

Nyra_ErrorHandle_t profileGetEventData(Nyra_ProfileEventId_t eventId, NyraProfile_EventData_t *eventData) {
    return started([&](Saver &saver) { return recordProfileGetEventData(saver, eventId, eventData); });
}

Nyra_ErrorHandle_t profileGetExtendedEventData(Nyra_ProfileEventId_t eventId,
                                               NyraProfile_ExtendedEventData_t *eventData) {
    return started([&](Saver &saver) { return recordProfileGetExtendedEventData(saver, eventId, eventData); });
}

Nyra_ErrorHandle_t profileFree(Nyra_ProfileHandle_t profile) {
    return started([&](Saver &saver) {
        if (profile == nullptr) {
            saverError("Provided profile handle is NULL");
            return kProfileInvalidHandle;
        }
        return saver.releaseProfile(keyOf(profile));
    });
}

} // namespace nyra::saver
