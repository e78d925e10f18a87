/*
 * Keeps the process-wide list of interface records and hands it to clients through a C entry
 * point. When the library is loaded, the initializer of g_registered builds the LUMO record and
 * passes it to registerProvider, which stores a copy and a pointer to that copy.
 * NyraInterface_getProviders later returns the pointer array. Registration and lookup take the
 * same mutex.
 */
#include "nyra/lumo/provider/ProviderList.h"

#include "log/ApiLog.h"
#include "nyra/visibility.h"

namespace nyra::lumo {

// The list is built on the first call, so the initializer of g_registered can use it whatever the
// order of static initialization.
ProviderList &ProviderList::instance() {
    static ProviderList list;
    return list;
}

// Only the slots named here are required; a null in another slot does not stop registration.
bool ProviderList::isValidInterface(const NyraInterface_Table_t &t) {
    return t.propertyHasCapability && t.backendCreate && t.backendGetApiVersion && t.backendFree && t.contextCreate &&
           t.contextFree && t.graphCreate && t.graphAddNode && t.graphFinalize && t.graphRetrieve && t.graphExecute &&
           t.tensorCreateContextTensor && t.tensorCreateGraphTensor;
}

Nyra_ErrorHandle_t ProviderList::registerProvider(uint32_t backendId, const char *providerName,
                                                  const NyraInterface_t &record) {
    // Refused before the lock is taken, so a rejected record leaves both containers unchanged.
    if (!isValidInterface(record.table)) return NYRA_COMMON_ERROR_GENERAL;
    std::lock_guard lock(mutex_);
    NyraInterface_t &copy = records_.emplace_back(record);
    copy.backendId = backendId;
    copy.providerName = providerName;
    // Clients receive this address, so the stored record must stay where it is when further
    // records are added.
    pointers_.push_back(&copy);
    return NYRA_SUCCESS;
}

Nyra_ErrorHandle_t ProviderList::get(const NyraInterface_t ***array, uint32_t *count) {
    if (array == nullptr || count == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    *array = pointers_.data();
    *count = static_cast<uint32_t>(pointers_.size());
    return NYRA_SUCCESS;
}

Nyra_ErrorHandle_t registerLumoProvider(ProviderList &list) {
    NyraInterface_t record{};
    record.coreApiVersion = kCoreApiVersion;
    record.backendApiVersion = kBackendApiVersion;
    record.table = lumoInterfaceTable();
    const Nyra_ErrorHandle_t st = list.registerProvider(kLumoBackendId, kLumoProviderName, record);
    // The load-time caller discards the status, so this line is the only trace of a failed
    // registration there.
    if (st != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Failed to register LUMO interface with interface manager\n");
    return st;
}

namespace {

// Registers the provider record when the library is loaded; the provider itself starts on first use.
[[maybe_unused]] const bool g_registered = (registerLumoProvider(ProviderList::instance()), true);

} // namespace

} // namespace nyra::lumo

extern "C" NYRA_EXPORT Nyra_ErrorHandle_t NyraInterface_getProviders(const NyraInterface_t ***providerList,
                                                                     uint32_t *numProviders) {
    return nyra::lumo::ProviderList::instance().get(providerList, numProviders);
}
