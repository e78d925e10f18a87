#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/provider/EntryPoints.h"
#include "nyra/lumo/provider/ProviderList.h"

namespace nyra::lumo {

namespace {

// Every slot is its entry point behind the barrier, so that no exception reaches the client whatever the entry
// itself catches.
constexpr NyraInterface_Table_t kTable = {
    .propertyHasCapability = NYRA_GUARDED(EntryFailure, NyraProperty_hasCapability),
    .backendCreate = NYRA_GUARDED(EntryFailure, NyraBackend_create),
    .backendSetConfig = NYRA_GUARDED(EntryFailure, NyraBackend_setConfig),
    .backendGetApiVersion = NYRA_GUARDED(EntryFailure, NyraBackend_getApiVersion),
    .backendGetBuildId = NYRA_GUARDED(EntryFailure, NyraBackend_getBuildId),
    .backendRegisterOpPackage = NYRA_GUARDED(EntryFailure, NyraBackend_registerOpPackage),
    .backendGetSupportedOperations = NYRA_GUARDED(EntryFailure, NyraBackend_getSupportedOperations),
    .backendValidateOpConfig = NYRA_GUARDED(EntryFailure, NyraBackend_validateOpConfig),
    .backendFree = NYRA_GUARDED(EntryFailure, NyraBackend_free),
    .contextCreate = NYRA_GUARDED(EntryFailure, NyraContext_create),
    .contextSetConfig = NYRA_GUARDED(EntryFailure, NyraContext_setConfig),
    .contextGetBinarySize = NYRA_GUARDED(EntryFailure, NyraContext_getBinarySize),
    .contextGetBinary = NYRA_GUARDED(EntryFailure, NyraContext_getBinary),
    .contextCreateFromBinary = NYRA_GUARDED(EntryFailure, NyraContext_createFromBinary),
    .contextFree = NYRA_GUARDED(EntryFailure, NyraContext_free),
    .graphCreate = NYRA_GUARDED(EntryFailure, NyraGraph_create),
    .graphCreateSubgraph = NYRA_GUARDED(EntryFailure, NyraGraph_createSubgraph),
    .graphSetConfig = NYRA_GUARDED(EntryFailure, NyraGraph_setConfig),
    .graphAddNode = NYRA_GUARDED(EntryFailure, NyraGraph_addNode),
    .graphFinalize = NYRA_GUARDED(EntryFailure, NyraGraph_finalize),
    .graphRetrieve = NYRA_GUARDED(EntryFailure, NyraGraph_retrieve),
    .graphExecute = NYRA_GUARDED(EntryFailure, NyraGraph_execute),
    .graphExecuteAsync = NYRA_GUARDED(EntryFailure, NyraGraph_executeAsync),
    .tensorCreateContextTensor = NYRA_GUARDED(EntryFailure, NyraTensor_createContextTensor),
    .tensorCreateGraphTensor = NYRA_GUARDED(EntryFailure, NyraTensor_createGraphTensor),
    .logCreate = NYRA_GUARDED(EntryFailure, NyraLog_create),
    .logSetLogLevel = NYRA_GUARDED(EntryFailure, NyraLog_setLogLevel),
    .logFree = NYRA_GUARDED(EntryFailure, NyraLog_free),
    .profileCreate = NYRA_GUARDED(EntryFailure, NyraProfile_create),
    .profileSetConfig = NYRA_GUARDED(EntryFailure, NyraProfile_setConfig),
    .profileGetEvents = NYRA_GUARDED(EntryFailure, NyraProfile_getEvents),
    .profileGetSubEvents = NYRA_GUARDED(EntryFailure, NyraProfile_getSubEvents),
    .profileGetEventData = NYRA_GUARDED(EntryFailure, NyraProfile_getEventData),
    .profileGetExtendedEventData = NYRA_GUARDED(EntryFailure, NyraProfile_getExtendedEventData),
    .profileFree = NYRA_GUARDED(EntryFailure, NyraProfile_free),
    .memRegister = NYRA_GUARDED(EntryFailure, NyraMem_register),
    .memDeRegister = NYRA_GUARDED(EntryFailure, NyraMem_deRegister),
    .deviceGetPlatformInfo = NYRA_GUARDED(EntryFailure, NyraDevice_getPlatformInfo),
    .deviceFreePlatformInfo = NYRA_GUARDED(EntryFailure, NyraDevice_freePlatformInfo),
    .deviceGetInfrastructure = NYRA_GUARDED(EntryFailure, NyraDevice_getInfrastructure),
    .deviceCreate = NYRA_GUARDED(EntryFailure, NyraDevice_create),
    .deviceSetConfig = NYRA_GUARDED(EntryFailure, NyraDevice_setConfig),
    .deviceGetInfo = NYRA_GUARDED(EntryFailure, NyraDevice_getInfo),
    .deviceFree = NYRA_GUARDED(EntryFailure, NyraDevice_free),
    .signalCreate = NYRA_GUARDED(EntryFailure, NyraSignal_create),
    .signalSetConfig = NYRA_GUARDED(EntryFailure, NyraSignal_setConfig),
    .signalTrigger = NYRA_GUARDED(EntryFailure, NyraSignal_trigger),
    .signalFree = NYRA_GUARDED(EntryFailure, NyraSignal_free),
    .errorGetMessage = NYRA_GUARDED(EntryFailure, NyraError_getMessage),
    .errorGetVerboseMessage = NYRA_GUARDED(EntryFailure, NyraError_getVerboseMessage),
    .errorReservedA = NYRA_GUARDED(EntryFailure, NyraError_reservedA),
    .graphPrepareExecutionEnvironment = NYRA_GUARDED(EntryFailure, NyraGraph_prepareExecutionEnvironment),
    .graphReleaseExecutionEnvironment = NYRA_GUARDED(EntryFailure, NyraGraph_releaseExecutionEnvironment),
    .graphGetProperty = NYRA_GUARDED(EntryFailure, NyraGraph_getProperty),
    .contextValidateBinary = NYRA_GUARDED(EntryFailure, NyraContext_validateBinary),
    .contextCreateFromBinaryWithSignal = NYRA_GUARDED(EntryFailure, NyraContext_createFromBinaryWithSignal),
    .contextCreateFromBinaryListAsync = NYRA_GUARDED(EntryFailure, NyraContext_createFromBinaryListAsync),
    .tensorUpdateGraphTensors = NYRA_GUARDED(EntryFailure, NyraTensor_updateGraphTensors),
    .tensorUpdateContextTensors = NYRA_GUARDED(EntryFailure, NyraTensor_updateContextTensors),
    .contextGetBinarySectionSize = NYRA_GUARDED(EntryFailure, NyraContext_getBinarySectionSize),
    .contextGetBinarySection = NYRA_GUARDED(EntryFailure, NyraContext_getBinarySection),
    .contextApplyBinarySection = NYRA_GUARDED(EntryFailure, NyraContext_applyBinarySection),
    .backendReservedA = NYRA_GUARDED(EntryFailure, NyraBackend_reservedA),
    .contextGetProperty = NYRA_GUARDED(EntryFailure, NyraContext_getProperty),
    .contextReservedA = NYRA_GUARDED(EntryFailure, NyraContext_reservedA),
    .contextReservedB = NYRA_GUARDED(EntryFailure, NyraContext_reservedB),
    .contextFinalize = NYRA_GUARDED(EntryFailure, NyraContext_finalize),
    .globalConfigSet = NYRA_GUARDED(EntryFailure, NyraGlobalConfig_Set),
};
static_assert(sizeof(NyraInterface_Table_t) == NYRA_INTERFACE_SLOT_COUNT * sizeof(void (*)()));

} // namespace

const NyraInterface_Table_t &lumoInterfaceTable() {
    return kTable;
}

} // namespace nyra::lumo
