#ifndef NYRA_LUMO_BACKEND_BACKENDREGISTRY_H
#define NYRA_LUMO_BACKEND_BACKENDREGISTRY_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/foundation/HandleKeys.h"
#include "nyra/lumo/backend/RouterPort.h"

namespace nyra::lumo {

struct BackendRecord {
    uint32_t logHandle = 0;
    std::vector<uint32_t> contexts;
    std::unordered_set<uint32_t> devices;
    std::set<std::pair<std::string, std::string>> opPackages;
    uint32_t activeCalls = 0;
    // Set once free has finished waiting: calls that begin after that are refused.
    bool terminating = false;
    std::condition_variable freeCondition;
    uint32_t binaryInfoVersion = 3;
    // The last supported-operations answer of this backend: the client's array points into it.
    std::vector<std::array<std::string, 3>> supportedOperations;
    std::vector<NyraBackend_OperationName_t> supportedOperationNames;
};

class BackendRegistry {
public:
    BackendRegistry();

    std::mutex &mutex() { return registryMutex_; }
    HandleRegistry<BackendRecord, RecyclingKeyManager<uint32_t>> &records() { return records_; }

    Status beginApiCall(uint32_t handle);
    Status endApiCall(uint32_t handle);
    Status waitForActiveCalls(uint32_t handle, bool processExit);
    // Callers hold the registry mutex.
    BackendRecord *isValidBackend(uint32_t handle) { return records_.get(handle); }
    Status cacheOpPackageInfo(BackendRecord &record, const char *packagePath, const char *interfaceProvider);
    void unregisterDevice(uint32_t device);
    // Removes a record; taken under the lifecycle mutex too, so a call being refused never reads a freed record.
    void removeRecord(uint32_t handle);

    std::atomic<bool> teardownDone{true};

private:
    std::mutex registryMutex_;
    std::mutex lifecycleMutex_;
    HandleRegistry<BackendRecord, RecyclingKeyManager<uint32_t>> records_;
};

} // namespace nyra::lumo

#endif
