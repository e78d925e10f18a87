/*
 * Declares the C entry points for backends, contexts, graphs, signals, logs, memory, profiles and
 * tensors, and one C++ helper that answers capability keys. The calls return a Nyra_ErrorHandle_t,
 * so results such as new handles, sizes and lists come back through pointer parameters. Handles
 * link the groups: a backend handle goes into creating a context, a context handle into creating a
 * graph, and profile and signal handles accompany the longer operations. C linkage leaves
 * parameter types out of the symbol name, so a declaration changed here without its definition can
 * still link and then misread its arguments.
 */
#ifndef NYRA_LUMO_PROVIDER_ENTRYPOINTS_H
#define NYRA_LUMO_PROVIDER_ENTRYPOINTS_H

// The interface functions this layer answers; the table holds their addresses, the devices' among them.

#include "nyra/NyraGlobalConfig.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraMem.h"
#include "nyra/NyraProfile.h"
#include "nyra/lumo/backend/EntryPoints.h"
#include "nyra/lumo/device/DeviceEntryPoints.h"

extern "C" {

// Takes no handle, so it can be asked before a backend exists. A nonzero result is not necessarily
// a failure of the call; see the codes listed at capabilityOfKey.
Nyra_ErrorHandle_t NyraProperty_hasCapability(Nyra_PropertyKey_t key);
// The new handle is written through the last parameter; the return value carries only the status.
Nyra_ErrorHandle_t NyraBackend_create(Nyra_LogHandle_t logger, const NyraBackend_Config_t **config,
                                      Nyra_BackendHandle_t *backend);
Nyra_ErrorHandle_t NyraBackend_setConfig(Nyra_BackendHandle_t backend, const NyraBackend_Config_t **config);
// This and the build id query take no backend handle, so they do not depend on one having been
// created.
Nyra_ErrorHandle_t NyraBackend_getApiVersion(Nyra_ApiVersion_t *version);
Nyra_ErrorHandle_t NyraBackend_getBuildId(const char **id);
Nyra_ErrorHandle_t NyraBackend_registerOpPackage(Nyra_BackendHandle_t backend, const char *packagePath,
                                                 const char *interfaceProvider, const char *target);
// Count and list both come back through pointers. The caller supplies no array and no capacity,
// and the names are const to it.
Nyra_ErrorHandle_t NyraBackend_getSupportedOperations(Nyra_BackendHandle_t backend, uint32_t *numOperations,
                                                      const NyraBackend_OperationName_t **operations);
Nyra_ErrorHandle_t NyraBackend_validateOpConfig(Nyra_BackendHandle_t backend, Nyra_OpConfig_t opConfig);
Nyra_ErrorHandle_t NyraBackend_free(Nyra_BackendHandle_t backend);
Nyra_ErrorHandle_t NyraBackend_reservedA(Nyra_BackendHandle_t backend, const void *arg);
Nyra_ErrorHandle_t NyraContext_reservedA(Nyra_ContextHandle_t context, const void *arg);
Nyra_ErrorHandle_t NyraContext_reservedB(Nyra_ContextHandle_t context, const void *arg);

Nyra_ErrorHandle_t NyraContext_create(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                      const NyraContext_Config_t **config, Nyra_ContextHandle_t *context);
Nyra_ErrorHandle_t NyraContext_setConfig(Nyra_ContextHandle_t context, const NyraContext_Config_t **config);
// Gives the size to allocate before calling NyraContext_getBinary.
Nyra_ErrorHandle_t NyraContext_getBinarySize(Nyra_ContextHandle_t context, uint64_t *binaryBufferSize);
// Capacity goes in by value and the number of bytes written comes back separately, so a caller
// should store or send writtenBufferSize bytes, not bufferSize.
Nyra_ErrorHandle_t NyraContext_getBinary(Nyra_ContextHandle_t context, void *binaryBuffer, uint64_t bufferSize,
                                         uint64_t *writtenBufferSize);
// The output handle is not the last parameter here: the profile follows it.
Nyra_ErrorHandle_t NyraContext_createFromBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                const NyraContext_Config_t **config, const void *binaryBuffer,
                                                uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                                Nyra_ProfileHandle_t profile);
// Takes a profile as well as the handle, unlike the free functions of the other object kinds.
Nyra_ErrorHandle_t NyraContext_free(Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile);
// Has the inputs of NyraContext_createFromBinary without the context and profile parameters, so
// the status is its only result.
Nyra_ErrorHandle_t NyraContext_validateBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                              const NyraContext_Config_t **config, const void *binaryBuffer,
                                              uint64_t binaryBufferSize);
// Same parameters as NyraContext_createFromBinary, in the same order, with a signal added at the
// end.
Nyra_ErrorHandle_t NyraContext_createFromBinaryWithSignal(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                          const NyraContext_Config_t **config, const void *binaryBuffer,
                                                          uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                                          Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal);
// Has no output handle in its own parameter list and no count for contextParams; the settings of
// single contexts travel in contextParams and those of the whole list in listConfig.
Nyra_ErrorHandle_t NyraContext_createFromBinaryListAsync(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                         const NyraContext_Params_t **contextParams,
                                                         const NyraContext_Config_t **listConfig,
                                                         Nyra_SignalHandle_t signal);
// Size query for NyraContext_getBinarySection; the same context, graph and section type should be
// given to both, or the size may describe another section.
Nyra_ErrorHandle_t NyraContext_getBinarySectionSize(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                    NyraContext_SectionType_t section, uint64_t *binaryUpdateSize);
Nyra_ErrorHandle_t NyraContext_getBinarySection(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                NyraContext_SectionType_t section, const void *binaryBuffer,
                                                uint64_t binaryBufferSize, uint64_t *writtenBufferSize,
                                                Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal);
// Takes a described buffer instead of the raw pointer and size that NyraContext_getBinarySection
// uses, so the two argument lists are not interchangeable.
Nyra_ErrorHandle_t NyraContext_applyBinarySection(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                  NyraContext_SectionType_t section,
                                                  const NyraContext_Buffer_t *binaryBuffer,
                                                  Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal);
Nyra_ErrorHandle_t NyraContext_getProperty(Nyra_ContextHandle_t context, NyraContext_Property_t **properties);
Nyra_ErrorHandle_t NyraContext_finalize(Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile);

Nyra_ErrorHandle_t NyraGraph_create(Nyra_ContextHandle_t context, const char *graphName,
                                    const NyraGraph_Config_t **config, Nyra_GraphHandle_t *graph);
// Takes the parent graph where NyraGraph_create takes a context, and has no config list.
Nyra_ErrorHandle_t NyraGraph_createSubgraph(Nyra_GraphHandle_t graph, const char *graphName,
                                            Nyra_GraphHandle_t *subgraph);
Nyra_ErrorHandle_t NyraGraph_setConfig(Nyra_GraphHandle_t graph, const NyraGraph_Config_t **config);
Nyra_ErrorHandle_t NyraGraph_addNode(Nyra_GraphHandle_t graph, Nyra_OpConfig_t opConfig);
Nyra_ErrorHandle_t NyraGraph_finalize(Nyra_GraphHandle_t graph, Nyra_ProfileHandle_t profile,
                                      Nyra_SignalHandle_t signal);
// Finds a graph by name within a context and hands back its handle, so a caller that did not
// create the graph can still reach it.
Nyra_ErrorHandle_t NyraGraph_retrieve(Nyra_ContextHandle_t context, const char *graphName, Nyra_GraphHandle_t *graph);
// Inputs are const while outputs are not, so the call may write to the output tensor structures.
// The two counts are separate and must match their own arrays.
Nyra_ErrorHandle_t NyraGraph_execute(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                     Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                     Nyra_SignalHandle_t signal);
// Extends the parameters of NyraGraph_execute by a callback and an untyped pointer for it.
// Whatever notifyParam points to has to stay valid until the callback has finished with it.
Nyra_ErrorHandle_t NyraGraph_executeAsync(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                          Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                          Nyra_SignalHandle_t signal, Nyra_NotifyFn_t notifyFn, void *notifyParam);
// Shares its parameter list with the release function below, so the same array and count can be
// passed to both.
Nyra_ErrorHandle_t NyraGraph_prepareExecutionEnvironment(Nyra_GraphHandle_t graph,
                                                         const NyraGraph_ExecutionEnvironment_t **envs,
                                                         uint32_t envCount);
Nyra_ErrorHandle_t NyraGraph_releaseExecutionEnvironment(Nyra_GraphHandle_t graph,
                                                         const NyraGraph_ExecutionEnvironment_t **envs,
                                                         uint32_t envCount);

// Created from a backend, not from a context or graph; the handle is then passed to calls that
// accept a signal, such as NyraGraph_execute.
Nyra_ErrorHandle_t NyraSignal_create(Nyra_BackendHandle_t backend, const NyraSignal_Config_t **config,
                                     Nyra_SignalHandle_t *signal);
Nyra_ErrorHandle_t NyraSignal_setConfig(Nyra_SignalHandle_t signal, const NyraSignal_Config_t **config);
Nyra_ErrorHandle_t NyraSignal_trigger(Nyra_SignalHandle_t signal);
Nyra_ErrorHandle_t NyraSignal_free(Nyra_SignalHandle_t signal);

Nyra_ErrorHandle_t NyraLog_create(NyraLog_Callback_t callback, NyraLog_Level_t maxLogLevel, Nyra_LogHandle_t *logger);
Nyra_ErrorHandle_t NyraLog_setLogLevel(Nyra_LogHandle_t logger, NyraLog_Level_t maxLogLevel);
Nyra_ErrorHandle_t NyraLog_free(Nyra_LogHandle_t logger);
// One count serves both arrays: memHandles needs room for numDescriptors handles.
Nyra_ErrorHandle_t NyraMem_register(Nyra_ContextHandle_t context, const Nyra_MemDescriptor_t *memDescriptors,
                                    uint32_t numDescriptors, Nyra_MemHandle_t *memHandles);
// Needs the handles alone, without the context they were registered with.
Nyra_ErrorHandle_t NyraMem_deRegister(const Nyra_MemHandle_t *memHandles, uint32_t numHandles);

Nyra_ErrorHandle_t NyraProfile_create(Nyra_BackendHandle_t backend, Nyra_ProfileLevel_t level,
                                      Nyra_ProfileHandle_t *profile);
Nyra_ErrorHandle_t NyraProfile_setConfig(Nyra_ProfileHandle_t profile, const NyraProfile_Config_t **config);
// Yields event ids, not the events. A reader goes from these ids to NyraProfile_getSubEvents for
// the children and to NyraProfile_getEventData for the contents.
Nyra_ErrorHandle_t NyraProfile_getEvents(Nyra_ProfileHandle_t profile, const Nyra_ProfileEventId_t **events,
                                         uint32_t *numEvents);
// Works from an event id without a profile handle, and the ids it yields can be passed in again to
// walk down a deeper tree.
Nyra_ErrorHandle_t NyraProfile_getSubEvents(Nyra_ProfileEventId_t eventId, const Nyra_ProfileEventId_t **subEvents,
                                            uint32_t *numSubEvents);
// Fills a structure supplied by the caller, unlike the two list queries above, which hand back
// pointers.
Nyra_ErrorHandle_t NyraProfile_getEventData(Nyra_ProfileEventId_t eventId, NyraProfile_EventData_t *eventData);
Nyra_ErrorHandle_t NyraProfile_getExtendedEventData(Nyra_ProfileEventId_t eventId,
                                                    NyraProfile_ExtendedEventData_t *eventData);
Nyra_ErrorHandle_t NyraProfile_free(Nyra_ProfileHandle_t profile);

Nyra_ErrorHandle_t NyraGraph_getProperty(Nyra_GraphHandle_t graph, NyraGraph_Property_t **properties);
// Takes no handle at all, so the setting is not tied to a backend, context or graph.
Nyra_ErrorHandle_t NyraGlobalConfig_Set(const NyraGlobalConfig_Config_t **config);
// The tensor is not const, so the call can write back into the caller's structure; the graph
// variant below has the same shape.
Nyra_ErrorHandle_t NyraTensor_createContextTensor(Nyra_ContextHandle_t context, Nyra_Tensor_t *tensor);
Nyra_ErrorHandle_t NyraTensor_createGraphTensor(Nyra_GraphHandle_t graph, Nyra_Tensor_t *tensor);
// Takes an array of pointers to tensors with a 64-bit count, whereas NyraGraph_execute takes a
// contiguous array of tensors with a 32-bit count.
Nyra_ErrorHandle_t NyraTensor_updateGraphTensors(Nyra_GraphHandle_t graph, const Nyra_Tensor_t **updateTensors,
                                                 uint64_t numUpdateTensors);
Nyra_ErrorHandle_t NyraTensor_updateContextTensors(Nyra_ContextHandle_t context, const Nyra_Tensor_t **updateTensors,
                                                   uint64_t numUpdateTensors);
}

namespace nyra::lumo {

// Capability answer of a property key (0 supported, 1000 not supported, 2000 unknown key), router queries
// aside.
Nyra_ErrorHandle_t capabilityOfKey(uint32_t key);

} // namespace nyra::lumo

#endif
