// The saver's provider record, registered when the library is loaded, and its two exported functions.

#include <mutex>
#include <vector>

#include "EntryChecks.h"
#include "Saver.h"
#include "SaverEntries.h"
#include "SaverProvider.h"
#include "nyra/visibility.h"

namespace nyra::saver {

// Every slot is its entry behind the barrier, so that no exception reaches the client whatever the entry itself
// catches.
NyraInterface_Table_t saverInterfaceTable() {
    NyraInterface_Table_t t{};
    t.propertyHasCapability = NYRA_GUARDED(SaverFailure, propertyHasCapability);                         // 0
    t.backendCreate = NYRA_GUARDED(SaverFailure, backendCreate);                                         // 1
    t.backendSetConfig = NYRA_GUARDED(SaverFailure, backendSetConfig);                                   // 2
    t.backendGetApiVersion = NYRA_GUARDED(SaverFailure, backendGetApiVersion);                           // 3
    t.backendGetBuildId = NYRA_GUARDED(SaverFailure, backendGetBuildId);                                 // 4
    t.backendRegisterOpPackage = NYRA_GUARDED(SaverFailure, backendRegisterOpPackage);                   // 5
    t.backendGetSupportedOperations = NYRA_GUARDED(SaverFailure, backendGetSupportedOperations);         // 6
    t.backendValidateOpConfig = NYRA_GUARDED(SaverFailure, backendValidateOpConfig);                     // 7
    t.backendFree = NYRA_GUARDED(SaverFailure, backendFree);                                             // 8
    t.contextCreate = NYRA_GUARDED(SaverFailure, contextCreate);                                         // 9
    t.contextSetConfig = NYRA_GUARDED(SaverFailure, contextSetConfig);                                   // 10
    t.contextGetBinarySize = NYRA_GUARDED(SaverFailure, contextGetBinarySize);                           // 11
    t.contextGetBinary = NYRA_GUARDED(SaverFailure, contextGetBinary);                                   // 12
    t.contextCreateFromBinary = NYRA_GUARDED(SaverFailure, contextCreateFromBinary);                     // 13
    t.contextFree = NYRA_GUARDED(SaverFailure, contextFree);                                             // 14
    t.graphCreate = NYRA_GUARDED(SaverFailure, graphCreate);                                             // 15
    t.graphCreateSubgraph = NYRA_GUARDED(SaverFailure, graphCreateSubgraph);                             // 16
    t.graphSetConfig = NYRA_GUARDED(SaverFailure, graphSetConfig);                                       // 17
    t.graphAddNode = NYRA_GUARDED(SaverFailure, graphAddNode);                                           // 18
    t.graphFinalize = NYRA_GUARDED(SaverFailure, graphFinalize);                                         // 19
    t.graphRetrieve = NYRA_GUARDED(SaverFailure, graphRetrieve);                                         // 20
    t.graphExecute = NYRA_GUARDED(SaverFailure, graphExecute);                                           // 21
    t.graphExecuteAsync = NYRA_GUARDED(SaverFailure, graphExecuteAsync);                                 // 22
    t.tensorCreateContextTensor = NYRA_GUARDED(SaverFailure, tensorCreateContextTensor);                 // 23
    t.tensorCreateGraphTensor = NYRA_GUARDED(SaverFailure, tensorCreateGraphTensor);                     // 24
    t.logCreate = NYRA_GUARDED(SaverFailure, logCreate);                                                 // 25
    t.logSetLogLevel = NYRA_GUARDED(SaverFailure, logSetLogLevel);                                       // 26
    t.logFree = NYRA_GUARDED(SaverFailure, logFree);                                                     // 27
    t.profileCreate = NYRA_GUARDED(SaverFailure, profileCreate);                                         // 28
    t.profileSetConfig = NYRA_GUARDED(SaverFailure, profileSetConfig);                                   // 29
    t.profileGetEvents = NYRA_GUARDED(SaverFailure, profileGetEvents);                                   // 30
    t.profileGetSubEvents = NYRA_GUARDED(SaverFailure, profileGetSubEvents);                             // 31
    t.profileGetEventData = NYRA_GUARDED(SaverFailure, profileGetEventData);                             // 32
    t.profileGetExtendedEventData = NYRA_GUARDED(SaverFailure, profileGetExtendedEventData);             // 33
    t.profileFree = NYRA_GUARDED(SaverFailure, profileFree);                                             // 34
    t.memRegister = NYRA_GUARDED(SaverFailure, memRegister);                                             // 35
    t.memDeRegister = NYRA_GUARDED(SaverFailure, memDeRegister);                                         // 36
    t.deviceGetPlatformInfo = NYRA_GUARDED(SaverFailure, deviceGetPlatformInfo);                         // 37
    t.deviceFreePlatformInfo = NYRA_GUARDED(SaverFailure, deviceFreePlatformInfo);                       // 38
    t.deviceGetInfrastructure = NYRA_GUARDED(SaverFailure, deviceGetInfrastructure);                     // 39
    t.deviceCreate = NYRA_GUARDED(SaverFailure, deviceCreate);                                           // 40
    t.deviceSetConfig = NYRA_GUARDED(SaverFailure, deviceSetConfig);                                     // 41
    t.deviceGetInfo = NYRA_GUARDED(SaverFailure, deviceGetInfo);                                         // 42
    t.deviceFree = NYRA_GUARDED(SaverFailure, deviceFree);                                               // 43
    t.signalCreate = NYRA_GUARDED(SaverFailure, signalCreate);                                           // 44
    t.signalSetConfig = NYRA_GUARDED(SaverFailure, signalSetConfig);                                     // 45
    t.signalTrigger = NYRA_GUARDED(SaverFailure, signalTrigger);                                         // 46
    t.signalFree = NYRA_GUARDED(SaverFailure, signalFree);                                               // 47
    t.errorGetMessage = NYRA_GUARDED(SaverFailure, errorGetMessage);                                     // 48
    t.errorGetVerboseMessage = NYRA_GUARDED(SaverFailure, errorGetVerboseMessage);                       // 49
    t.errorReservedA = NYRA_GUARDED(SaverFailure, errorReservedA);                                       // 50
    t.graphPrepareExecutionEnvironment = NYRA_GUARDED(SaverFailure, graphPrepareExecutionEnvironment);   // 51
    t.graphReleaseExecutionEnvironment = NYRA_GUARDED(SaverFailure, graphReleaseExecutionEnvironment);   // 52
    t.graphGetProperty = NYRA_GUARDED(SaverFailure, graphGetProperty);                                   // 53
    t.contextValidateBinary = NYRA_GUARDED(SaverFailure, contextValidateBinary);                         // 54
    t.contextCreateFromBinaryWithSignal = NYRA_GUARDED(SaverFailure, contextCreateFromBinaryWithSignal); // 55
    t.contextCreateFromBinaryListAsync = NYRA_GUARDED(SaverFailure, contextCreateFromBinaryListAsync);   // 56
    t.tensorUpdateGraphTensors = NYRA_GUARDED(SaverFailure, tensorUpdateGraphTensors);                   // 57
    t.tensorUpdateContextTensors = NYRA_GUARDED(SaverFailure, tensorUpdateContextTensors);               // 58
    return t;
}

namespace {

// The library's two exported functions answer their own failure for anything thrown below them.
template <typename Body> Nyra_ErrorHandle_t guardedExport(const char *entry, Nyra_ErrorHandle_t failure, Body &&body) {
    return boundary::catchAll(
        [&](boundary::Thrown kind, const char *what) noexcept {
            (void)SaverFailure::failed(entry, kind, what);
            return failure;
        },
        body);
}

} // namespace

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
    return nyra::saver::guardedExport(__func__, nyra::saver::kMemAlloc, [&] {
        return nyra::saver::ProviderList::instance().getProviders(providerList, numProviders);
    });
}

extern "C" NYRA_EXPORT Nyra_ErrorHandle_t NyraSaver_initialize(const NyraSaver_Config_t **config) {
    return nyra::saver::guardedExport(__func__, nyra::saver::kInvalidArgument, [&] {
        nyra::saver::Saver &saver = nyra::saver::Saver::instance();
        auto guard = saver.lock();
        return saver.initialize(config);
    });
}
