#ifndef NYRA_LUMO_PROVIDER_PROVIDERLIST_H
#define NYRA_LUMO_PROVIDER_PROVIDERLIST_H

#include <list>
#include <mutex>
#include <vector>

#include "nyra/NyraInterface.h"

namespace nyra::lumo {

inline constexpr uint32_t kLumoBackendId = 6;
inline constexpr const char *kLumoProviderName = "LUMO_VOSK_CORVEX";
inline constexpr Nyra_Version_t kCoreApiVersion = {2, 27, 0};
inline constexpr Nyra_Version_t kBackendApiVersion = {5, 36, 0};

// The process-wide provider records. Records are copied into list nodes, so their addresses never change;
// the pointer array is what clients receive.
class ProviderList {
public:
    static ProviderList &instance();

    // 1100 without a change when a required slot is null.
    Nyra_ErrorHandle_t registerProvider(uint32_t backendId, const char *providerName, const NyraInterface_t &record);
    Nyra_ErrorHandle_t get(const NyraInterface_t ***array, uint32_t *count);

    static bool isValidInterface(const NyraInterface_Table_t &table);

private:
    std::mutex mutex_;
    std::list<NyraInterface_t> records_;
    std::vector<const NyraInterface_t *> pointers_;
};

// The library's own interface table, slots in their fixed order.
const NyraInterface_Table_t &lumoInterfaceTable();

// Builds the library's record and registers it; run once when the library is loaded.
Nyra_ErrorHandle_t registerLumoProvider(ProviderList &list);

} // namespace nyra::lumo

#endif
