#ifndef NYRA_LUMO_PIPELINE_SIGNALPIPELINE_H
#define NYRA_LUMO_PIPELINE_SIGNALPIPELINE_H

// The signal calls, the body of a signal's time-out thread, and the binding of a signal to the work it can
// abort: a graph execution or a context creation.

#include <cstdint>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra::lumo {

namespace object {
class LumoGraph;
class LumoContext;
class SignalObject;
} // namespace object

namespace pipeline {

// Body of a time-out thread; the argument is the signal's handle.
using SignalThreadBody = void (*)(void *);

Status signalCreate(Bundle &bundle, Nyra_BackendHandle_t backend, const NyraSignal_Config_t **config,
                    Nyra_SignalHandle_t *signal, SignalThreadBody threadBody);
Status signalSetConfig(Bundle &bundle, Nyra_SignalHandle_t signal, const NyraSignal_Config_t **config);
Status signalTrigger(Bundle &bundle, Nyra_SignalHandle_t signal);
Status signalFree(Bundle &bundle, Nyra_SignalHandle_t signal);

} // namespace pipeline

// Runs on the signal's time-out thread: waits for the time-out or an early wake, aborts what is still bound,
// and ends the thread.
void signalTimeout(Bundle &bundle, uint64_t signal);
// As signalTimeout, returning instead of ending the thread (the caller's thread body ends it).
void signalTimeoutBody(Bundle &bundle, uint64_t signal);

// Binding services of graph execution and context creation. The out signal object stays valid while bound.
Status bindSignalToGraph(Bundle &bundle, uint64_t signal, object::LumoGraph &graph, uint32_t &option, uint32_t &timeout,
                         object::SignalObject *&signalObject);
Status bindSignalToGraphAsync(Bundle &bundle, uint64_t signal, object::LumoGraph &graph,
                              object::SignalObject *&signalObject);
Status bindSignalToContext(Bundle &bundle, uint64_t signal, object::LumoContext &context, uint32_t &option);
Status releaseSignal(Bundle &bundle, uint64_t signal);

// Aborts of the bound work; the caller holds the signal's mutex.
Status signalGraphAbort(Bundle &bundle, uint64_t signal);
Status signalAsyncGraphAbort(Bundle &bundle, uint64_t signal);
Status signalContextAbort(Bundle &bundle, uint64_t signal);

} // namespace nyra::lumo

#endif
