#ifndef NYRA_LUMO_BACKEND_BACKENDLIFECYCLE_H
#define NYRA_LUMO_BACKEND_BACKENDLIFECYCLE_H

#include <string>

#include "nyra/lumo/backend/Provider.h"

namespace nyra::lumo {

Status createBackend(Bundle &bundle, uint32_t logHandle, const NyraBackend_Config_t **config,
                     Nyra_BackendHandle_t *backend);

class BackendLifecycleManager {
public:
    // Waits for the backend's active calls, then tears down what it still owns; collects failures and gives
    // the first.
    static Status terminateBackend(Bundle &bundle, uint32_t backend, bool processExit);
};

// At process exit: the backends, devices and signals that clients left.
void finalBackendCleanup(Bundle &bundle);

// "_" and the part of the library's file name between its last '_' and its last '.'; empty without one.
std::string libraryNameSuffix(const std::string &fileName);

// Subsystem-restart check of a failed call's status on a device key.
Status checkForSSR(Bundle &bundle, Status status, const LumoDeviceKey &key);
void invalidateGraphsAndContexts(ContextObjects &contexts, GraphObjects &graphs, const LumoDeviceKey &key);

// Backend configuration (also used by creation).
Status parseBackendConfigs(const NyraBackend_Config_t **config, uint32_t &binaryInfoVersion, bool &sawVersion);
Status parsePlatformOption(uint32_t &binaryInfoVersion, const char *text);

} // namespace nyra::lumo

#endif
