// The saver's provider record, registered when the library is loaded, and its two exported functions.

#include <mutex>
#include <vector>

#include "Saver.h"
#include "SaverEntries.h"
#include "SaverProvider.h"
#include "nyra/visibility.h"

namespace nyra::saver {

NyraInterface_Table_t saverInterfaceTable() {
    NyraInterface_Table_t t{};
    t.propertyHasCapability = propertyHasCapability;                         // 0
    t.backendCreate = backendCreate;                                         // 1
    t.backendSetConfig = backendSetConfig;                                   // 2
    t.backendGetApiVersion = backendGetApiVersion;                           // 3
    t.backendGetBuildId = backendGetBuildId;                                 // 4
    t.backendRegisterOpPackage = backendRegisterOpPackage;                   // 5
    t.backendGetSupportedOperations = backendGetSupportedOperations;         // 6
    t.backendValidateOpConfig = backendValidateOpConfig;                     // 7
    t.backendFree = backendFree;                                             // 8
    t.contextCreate = contextCreate;                                         // 9
    t.contextSetConfig = contextSetConfig;                                   // 10
    t.contextGetBinarySize = contextGetBinarySize;                           // 11
    t.contextGetBinary = contextGetBinary;                                   // 12
    t.contextCreateFromBinary = contextCreateFromBinary;                     // 13
    t.contextFree = contextFree;                                             // 14
    t.graphCreate = graphCreate;                                             // 15
    t.graphCreateSubgraph = graphCreateSubgraph;                             // 16
    t.graphSetConfig = graphSetConfig;                                       // 17
    t.graphAddNode = graphAddNode;                                           // 18
    t.graphFinalize = graphFinalize;                                         // 19
    t.graphRetrieve = graphRetrieve;                                         // 20
    t.graphExecute = graphExecute;                                           // 21
    t.graphExecuteAsync = graphExecuteAsync;                                 // 22
    t.tensorCreateContextTensor = tensorCreateContextTensor;                 // 23
    t.tensorCreateGraphTensor = tensorCreateGraphTensor;                     // 24
    t.logCreate = logCreate;                                                 // 25
    t.logSetLogLevel = logSetLogLevel;                                       // 26
    t.logFree = logFree;                                                     // 27
    t.profileCreate = profileCreate;                                         // 28
    t.profileSetConfig = profileSetConfig;                                   // 29
    t.profileGetEvents = profileGetEvents;                                   // 30
    t.profileGetSubEvents = profileGetSubEvents;                             // 31
    t.profileGetEventData = profileGetEventData;                             // 32
    t.profileGetExtendedEventData = profileGetExtendedEventData;             // 33
    t.profileFree = profileFree;                                             // 34
    t.memRegister = memRegister;                                             // 35
    t.memDeRegister = memDeRegister;                                         // 36
    t.deviceGetPlatformInfo = deviceGetPlatformInfo;                         // 37
    t.deviceFreePlatformInfo = deviceFreePlatformInfo;                       // 38
    t.deviceGetInfrastructure = deviceGetInfrastructure;                     // 39
    t.deviceCreate = deviceCreate;                                           // 40
    t.deviceSetConfig = deviceSetConfig;                                     // 41
    t.deviceGetInfo = deviceGetInfo;                                         // 42
    t.deviceFree = deviceFree;                                               // 43
    t.signalCreate = signalCreate;                                           // 44
    t.signalSetConfig = signalSetConfig;                                     // 45
    t.signalTrigger = signalTrigger;                                         // 46
    t.signalFree = signalFree;                                               // 47
    t.errorGetMessage = errorGetMessage;                                     // 48
    t.errorGetVerboseMessage = errorGetVerboseMessage;                       // 49
    t.errorReservedA = errorReservedA;                                       // 50
    t.graphPrepareExecutionEnvironment = graphPrepareExecutionEnvironment;   // 51
    t.graphReleaseExecutionEnvironment = graphReleaseExecutionEnvironment;   // 52
    t.graphGetProperty = graphGetProperty;                                   // 53
    t.contextValidateBinary = contextValidateBinary;                         // 54
    t.contextCreateFromBinaryWithSignal = contextCreateFromBinaryWithSignal; // 55
    t.contextCreateFromBinaryListAsync = contextCreateFromBinaryListAsync;   // 56
    t.tensorUpdateGraphTensors = tensorUpdateGraphTensors;                   // 57
    t.tensorUpdateContextTensors = tensorUpdateContextTensors;               // 58
    return t;
}

ProviderList &ProviderList::instance() {
    static ProviderList list;
    return list;
}

bool isInterfaceComplete(const NyraInterface_Table_t &t) {
    return t.propertyHasCapability && t.backendCreate && t.backendGetApiVersion && t.backendFree && t.contextCreate &&
           t.contextFree && t.graphCreate && t.graphAddNode && t.graphFinalize && t.graphRetrieve && t.graphExecute &&
           t.tensorCreateContextTensor && t.tensorCreateGraphTensor;
}

Nyra_ErrorHandle_t ProviderList::registerInterfaceProvider(uint32_t backendId, const char *providerName,
                                                           const NyraInterface_Table_t &table,
                                                           const Nyra_Version_t &coreApi,
                                                           const Nyra_Version_t &backendApi) {
    if (!isInterfaceComplete(table)) return NYRA_COMMON_ERROR_GENERAL;
    std::lock_guard<std::mutex> lock(mutex_);
    NyraInterface_t &record = records_.emplace_back();
    record.backendId = backendId;
    record.providerName = providerName;
    record.coreApiVersion = coreApi;
    record.backendApiVersion = backendApi;
    record.table = table;
    pointers_.push_back(&record);
    return kSuccess;
}

Nyra_ErrorHandle_t ProviderList::getProviders(const NyraInterface_t ***providerList, uint32_t *numProviders) {
    if (providerList == nullptr || numProviders == nullptr) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    *providerList = pointers_.data();
    *numProviders = static_cast<uint32_t>(pointers_.size());
    return kSuccess;
}

namespace {

[[maybe_unused]] const bool kRegisteredAtLoad =
    (ProviderList::instance().registerInterfaceProvider(kSaverBackendId, kSaverProviderName, saverInterfaceTable(),
                                                        kSaverCoreApiVersion, kSaverBackendApiVersion),
     true);

} // namespace
} // namespace nyra::saver

extern "C" NYRA_EXPORT Nyra_ErrorHandle_t NyraInterface_getProviders(const NyraInterface_t ***providerList,
                                                                     uint32_t *numProviders) {
    return nyra::saver::ProviderList::instance().getProviders(providerList, numProviders);
}

extern "C" NYRA_EXPORT Nyra_ErrorHandle_t NyraSaver_initialize(const NyraSaver_Config_t **config) {
    try {
        nyra::saver::Saver &saver = nyra::saver::Saver::instance();
        auto guard = saver.lock();
        return saver.initialize(config);
    } catch (...) {
        return nyra::saver::kInvalidArgument;
    }
}
