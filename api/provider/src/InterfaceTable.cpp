#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/backend/EntryPoints.h"
#include "nyra/lumo/provider/ProviderList.h"

namespace nyra::lumo {

namespace {

constexpr NyraInterface_Table_t kTable = {
    .propertyHasCapability = NyraProperty_hasCapability,
    .backendCreate = NyraBackend_create,
    .backendSetConfig = NyraBackend_setConfig,
    .backendGetApiVersion = NyraBackend_getApiVersion,
    .backendGetBuildId = NyraBackend_getBuildId,
    .backendRegisterOpPackage = NyraBackend_registerOpPackage,
    .backendGetSupportedOperations = NyraBackend_getSupportedOperations,
    .backendValidateOpConfig = NyraBackend_validateOpConfig,
    .backendFree = NyraBackend_free,
    .contextCreate = NyraContext_create,
    .contextSetConfig = NyraContext_setConfig,
    .contextGetBinarySize = NyraContext_getBinarySize,
    .contextGetBinary = NyraContext_getBinary,
    .contextCreateFromBinary = NyraContext_createFromBinary,
    .contextFree = NyraContext_free,
    .graphCreate = NyraGraph_create,
    .graphCreateSubgraph = NyraGraph_createSubgraph,
    .graphSetConfig = NyraGraph_setConfig,
    .graphAddNode = NyraGraph_addNode,
    .graphFinalize = NyraGraph_finalize,
    .graphRetrieve = NyraGraph_retrieve,
    .graphExecute = NyraGraph_execute,
    .graphExecuteAsync = NyraGraph_executeAsync,
    .tensorCreateContextTensor = NyraTensor_createContextTensor,
    .tensorCreateGraphTensor = NyraTensor_createGraphTensor,
    .logCreate = NyraLog_create,
    .logSetLogLevel = NyraLog_setLogLevel,
    .logFree = NyraLog_free,
    .profileCreate = NyraProfile_create,
    .profileSetConfig = NyraProfile_setConfig,
    .profileGetEvents = NyraProfile_getEvents,
    .profileGetSubEvents = NyraProfile_getSubEvents,
    .profileGetEventData = NyraProfile_getEventData,
    .profileGetExtendedEventData = NyraProfile_getExtendedEventData,
    .profileFree = NyraProfile_free,
    .memRegister = NyraMem_register,
    .memDeRegister = NyraMem_deRegister,
    .deviceGetPlatformInfo = NyraDevice_getPlatformInfo,
    .deviceFreePlatformInfo = NyraDevice_freePlatformInfo,
    .deviceGetInfrastructure = NyraDevice_getInfrastructure,
    .deviceCreate = NyraDevice_create,
    .deviceSetConfig = NyraDevice_setConfig,
    .deviceGetInfo = NyraDevice_getInfo,
    .deviceFree = NyraDevice_free,
    .signalCreate = NyraSignal_create,
    .signalSetConfig = NyraSignal_setConfig,
    .signalTrigger = NyraSignal_trigger,
    .signalFree = NyraSignal_free,
    .errorGetMessage = NyraError_getMessage,
    .errorGetVerboseMessage = NyraError_getVerboseMessage,
    .errorReservedA = NyraError_reservedA,
    .graphPrepareExecutionEnvironment = NyraGraph_prepareExecutionEnvironment,
    .graphReleaseExecutionEnvironment = NyraGraph_releaseExecutionEnvironment,
    .graphGetProperty = NyraGraph_getProperty,
    .contextValidateBinary = NyraContext_validateBinary,
    .contextCreateFromBinaryWithSignal = NyraContext_createFromBinaryWithSignal,
    .contextCreateFromBinaryListAsync = NyraContext_createFromBinaryListAsync,
    .tensorUpdateGraphTensors = NyraTensor_updateGraphTensors,
    .tensorUpdateContextTensors = NyraTensor_updateContextTensors,
    .contextGetBinarySectionSize = NyraContext_getBinarySectionSize,
    .contextGetBinarySection = NyraContext_getBinarySection,
    .contextApplyBinarySection = NyraContext_applyBinarySection,
    .backendReservedA = NyraBackend_reservedA,
    .contextGetProperty = NyraContext_getProperty,
    .contextReservedA = NyraContext_reservedA,
    .contextReservedB = NyraContext_reservedB,
    .contextFinalize = NyraContext_finalize,
    .globalConfigSet = NyraGlobalConfig_Set,
};
static_assert(sizeof(NyraInterface_Table_t) == NYRA_INTERFACE_SLOT_COUNT * sizeof(void (*)()));

} // namespace

const NyraInterface_Table_t &lumoInterfaceTable() {
    return kTable;
}

} // namespace nyra::lumo
