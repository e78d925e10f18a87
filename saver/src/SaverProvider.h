#ifndef NYRA_SAVER_SAVERPROVIDER_H
#define NYRA_SAVER_SAVERPROVIDER_H

// The saver's provider record and the process-wide list of registered providers.

#include <deque>
#include <mutex>
#include <vector>

#include "nyra/NyraInterface.h"

namespace nyra::saver {

constexpr uint32_t kSaverBackendId = 2;
constexpr const char *kSaverProviderName = "SAVER_VOSK_CORVEX";
constexpr Nyra_Version_t kSaverCoreApiVersion = {2, 27, 0};
constexpr Nyra_Version_t kSaverBackendApiVersion = {1, 1, 0};
constexpr const char *kSaverBuildId = "v1.1.0.20261229000000_1";

NyraInterface_Table_t saverInterfaceTable();
// True when the 13 operations every provider needs are present.
bool isInterfaceComplete(const NyraInterface_Table_t &table);

class ProviderList {
public:
    static ProviderList &instance();
    // 1100 when the table lacks an operation every provider needs.
    Nyra_ErrorHandle_t registerInterfaceProvider(uint32_t backendId, const char *providerName,
                                                 const NyraInterface_Table_t &table, const Nyra_Version_t &coreApi,
                                                 const Nyra_Version_t &backendApi);
    Nyra_ErrorHandle_t getProviders(const NyraInterface_t ***providerList, uint32_t *numProviders);

private:
    std::mutex mutex_;
    std::deque<NyraInterface_t> records_;
    std::vector<const NyraInterface_t *> pointers_;
};

} // namespace nyra::saver

#endif
