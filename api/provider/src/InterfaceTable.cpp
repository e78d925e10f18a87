#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/provider/EntryPoints.h"
#include "nyra/lumo/provider/ProviderList.h"

namespace nyra::lumo {

namespace {

// Slots whose calls are not built yet answer "not supported", as every operation this backend does not
// offer does.
template <typename... Args> Nyra_ErrorHandle_t notYet(Args...) {
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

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
    .contextCreate = notYet,
    .contextSetConfig = notYet,
    .contextGetBinarySize = notYet,
    .contextGetBinary = notYet,
    .contextCreateFromBinary = notYet,
    .contextFree = notYet,
    .graphCreate = notYet,
    .graphCreateSubgraph = notYet,
    .graphSetConfig = notYet,
    .graphAddNode = notYet,
    .graphFinalize = notYet,
    .graphRetrieve = notYet,
    .graphExecute = notYet,
    .graphExecuteAsync = notYet,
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
    .signalCreate = notYet,
    .signalSetConfig = notYet,
    .signalTrigger = notYet,
    .signalFree = notYet,
    .errorGetMessage = NyraError_getMessage,
    .errorGetVerboseMessage = NyraError_getVerboseMessage,
    .errorReservedA = NyraError_reservedA,
    .graphPrepareExecutionEnvironment = notYet,
    .graphReleaseExecutionEnvironment = notYet,
    .graphGetProperty = NyraGraph_getProperty,
    .contextValidateBinary = notYet,
    .contextCreateFromBinaryWithSignal = notYet,
    .contextCreateFromBinaryListAsync = notYet,
    .tensorUpdateGraphTensors = NyraTensor_updateGraphTensors,
    .tensorUpdateContextTensors = NyraTensor_updateContextTensors,
    .contextGetBinarySectionSize = notYet,
    .contextGetBinarySection = notYet,
    .contextApplyBinarySection = notYet,
    .backendReservedA = NyraBackend_reservedA,
    .contextGetProperty = notYet,
    .contextReservedA = NyraContext_reservedA,
    .contextReservedB = NyraContext_reservedB,
    .contextFinalize = notYet,
    .globalConfigSet = NyraGlobalConfig_Set,
};
static_assert(sizeof(NyraInterface_Table_t) == NYRA_INTERFACE_SLOT_COUNT * sizeof(void (*)()));

} // namespace

const NyraInterface_Table_t &lumoInterfaceTable() {
    return kTable;
}

} // namespace nyra::lumo
