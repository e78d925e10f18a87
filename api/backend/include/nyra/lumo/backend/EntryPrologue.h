#ifndef NYRA_LUMO_BACKEND_ENTRYPROLOGUE_H
#define NYRA_LUMO_BACKEND_ENTRYPROLOGUE_H

// What every interface slot does around its pipeline, the provider's, the devices' and the perf
// infrastructure's alike: no exception leaves the C interface, the provider's bundle is read (an empty one means
// not initialised) and copied, and the logging scope is opened for the call's handle.

#include "log/ApiLog.h"
#include "nyra/lumo/backend/EntryPoints.h"
#include "nyra/lumo/backend/Provider.h"
#include "nyra/lumo/backend/ScopedTask.h"

namespace nyra::lumo::entry {

inline Bundle *providerBundle() {
    ProviderAccess *provider = providerAccess();
    return provider != nullptr ? provider->bundle() : nullptr;
}

// The usual answer of a call made before the provider exists.
inline Nyra_ErrorHandle_t notInitialized() {
    apiLog(kApiLogError, " <%c> provider isn't initialized\n", 'E');
    return NYRA_COMMON_ERROR_GENERAL;
}

inline unsigned hex(Status st) {
    return static_cast<unsigned>(st);
}
inline int dec(Status st) {
    return static_cast<int>(st);
}

// The registries count under their own mutexes.
inline void logCounts(Bundle &b) {
    const unsigned long contexts = b.contexts->size();
    const unsigned long graphs = b.graphs->size();
    apiLog(kApiLogInfo, " <I> Number of existing contexts: %lu, graphs: %lu\n", contexts, graphs);
}

// Runs `body` on a copy of the provider's bundle; without a bundle, `missing` gives the answer. No exception
// leaves.
template <typename M, typename F> Nyra_ErrorHandle_t withBundle(M &&missing, F &&body) noexcept {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) return missing();
        Bundle bundle = *b;
        return body(bundle);
    });
}

// The same for the calls that may come first in a process: the provider is initialised before its bundle is
// read (a failure shows as the missing bundle).
template <typename M, typename F> Nyra_ErrorHandle_t withInitializedBundle(M &&missing, F &&body) noexcept {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        if (ProviderAccess *provider = providerAccess()) provider->initialize();
        return withBundle(missing, body);
    });
}

// Opens the logging scope and runs `body` inside it; a failing pre-task ends the call with its status before
// anything is logged.
template <typename F> Nyra_ErrorHandle_t inScope(Bundle &b, HandleType type, uint64_t handle, bool extended, F &&body) {
    ScopedTaskManager<LoggerSetupTask> scope(*b.loggerSetupTask, type, handle, extended);
    if (scope.status() != NYRA_SUCCESS) return scope.status();
    return body();
}

// The usual call: no exception leaves it, no provider gives the usual answer, and `body` runs on a copy of the
// bundle inside the logging scope of the call's handle.
template <typename F> Nyra_ErrorHandle_t scopedCall(HandleType type, uint64_t handle, bool extended, F &&body) {
    return withBundle(notInitialized, [&](Bundle &bundle) {
        return inScope(bundle, type, handle, extended, [&] { return body(bundle); });
    });
}

} // namespace nyra::lumo::entry

#endif
