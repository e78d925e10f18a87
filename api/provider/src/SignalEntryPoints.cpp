// Signal slots of the interface table, and the body of a signal's time-out thread. The signal pipelines work
// on the provider's own bundle.

#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/pipeline/SignalPipeline.h"
#include "nyra/lumo/provider/EntryPoints.h"

using namespace nyra;
using namespace nyra::lumo;
using namespace nyra::lumo::entry;

namespace {

// Common path of the signal slots: guarded is outermost, then the provider's bundle is fetched,
// then the pipeline runs inside inScope under the given handle type and key. The pipeline's status
// is logged and returned unchanged.
template <typename F> Nyra_ErrorHandle_t signalCall(const char *name, HandleType type, uint64_t handle, F &&pipeline) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        // Must come before inScope, which takes the bundle by reference.
        if (b == nullptr) return notInitialized();
        return inScope(*b, type, handle, false, [&]() -> Nyra_ErrorHandle_t {
            apiLog(kApiLogInfo, " <I> %s started.\n", name);
            const Status st = pipeline(*b);
            apiLog(kApiLogInfo, " <I> %s done. status 0x%x\n", name, hex(st));
            return st;
        });
    });
}

// The argument is the signal's handle. Not guarded: ending the thread unwinds through here.
void signalTimeoutThreadEntry(void *argument) {
    // The thread does not come through signalCall, so it has to fetch and check the bundle itself.
    Bundle *b = providerBundle();
    if (b == nullptr) {
        // The returned error is dropped because a thread entry has no caller to give it to.
        notInitialized();
        return;
    }
    // Turns the pointer-sized argument back into the integer handle; it is never dereferenced
    // here.
    signalTimeoutBody(*b, reinterpret_cast<uintptr_t>(argument));
    exitThread();
}

} // namespace

extern "C" {

// The signal does not exist yet, so the call is scoped to the backend that will own it. The
// pipeline also receives the thread entry, which keeps the time-out body's access to the bundle in
// this file.
Nyra_ErrorHandle_t NyraSignal_create(Nyra_BackendHandle_t backend, const NyraSignal_Config_t **config,
                                     Nyra_SignalHandle_t *signal) {
    return signalCall("NyraSignal_create", HandleType::Backend, handleKey(backend), [&](Bundle &b) {
        return pipeline::signalCreate(b, backend, config, signal, signalTimeoutThreadEntry);
    });
}

// From here on the signal itself is the scope, and its key is the handle's full pointer value, not
// the result of handleKey used for the backend.
Nyra_ErrorHandle_t NyraSignal_setConfig(Nyra_SignalHandle_t signal, const NyraSignal_Config_t **config) {
    return signalCall("NyraSignal_setConfig", HandleType::Signal, reinterpret_cast<uintptr_t>(signal),
                      [&](Bundle &b) { return pipeline::signalSetConfig(b, signal, config); });
}

Nyra_ErrorHandle_t NyraSignal_trigger(Nyra_SignalHandle_t signal) {
    return signalCall("NyraSignal_trigger", HandleType::Signal, reinterpret_cast<uintptr_t>(signal),
                      [&](Bundle &b) { return pipeline::signalTrigger(b, signal); });
}

// The scope is entered with the handle's value before the pipeline frees the signal, and the
// closing log line uses only the name and status.
Nyra_ErrorHandle_t NyraSignal_free(Nyra_SignalHandle_t signal) {
    return signalCall("NyraSignal_free", HandleType::Signal, reinterpret_cast<uintptr_t>(signal),
                      [&](Bundle &b) { return pipeline::signalFree(b, signal); });
}

} // extern "C"
