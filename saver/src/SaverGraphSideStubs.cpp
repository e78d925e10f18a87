// The graph, tensor, profile and property entries, and the tensor and op-config writers, until they are
// recorded: each answers 1000 and writes nothing.

#include "SaverEntries.h"
#include "SaverRecorders.h"

namespace nyra::saver {

Nyra_ErrorHandle_t propertyHasCapability(Nyra_PropertyKey_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t graphCreate(Nyra_ContextHandle_t, const char *, const NyraGraph_Config_t **, Nyra_GraphHandle_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t graphCreateSubgraph(Nyra_GraphHandle_t, const char *, Nyra_GraphHandle_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t graphSetConfig(Nyra_GraphHandle_t, const NyraGraph_Config_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t graphAddNode(Nyra_GraphHandle_t, Nyra_OpConfig_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t graphFinalize(Nyra_GraphHandle_t, Nyra_ProfileHandle_t, Nyra_SignalHandle_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t graphExecute(Nyra_GraphHandle_t, const Nyra_Tensor_t *, uint32_t, Nyra_Tensor_t *, uint32_t,
                                Nyra_ProfileHandle_t, Nyra_SignalHandle_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t tensorCreateContextTensor(Nyra_ContextHandle_t, Nyra_Tensor_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t tensorCreateGraphTensor(Nyra_GraphHandle_t, Nyra_Tensor_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t profileCreate(Nyra_BackendHandle_t, Nyra_ProfileLevel_t, Nyra_ProfileHandle_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t profileSetConfig(Nyra_ProfileHandle_t, const NyraProfile_Config_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t profileGetEvents(Nyra_ProfileHandle_t, const Nyra_ProfileEventId_t **, uint32_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t profileGetSubEvents(Nyra_ProfileEventId_t, const Nyra_ProfileEventId_t **, uint32_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t profileGetEventData(Nyra_ProfileEventId_t, NyraProfile_EventData_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t profileGetExtendedEventData(Nyra_ProfileEventId_t, NyraProfile_ExtendedEventData_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t profileFree(Nyra_ProfileHandle_t) {
    return kNotSupported;
}

Nyra_ErrorHandle_t writeTensor(const Nyra_Tensor_t &, const std::string &, StatementBuffer &, CallRecording &) {
    return kNotSupported;
}
Nyra_ErrorHandle_t writeOpConfig(const Nyra_OpConfig_t &, const std::string &, StatementBuffer &, CallRecording &,
                                 SaverGraph *) {
    return kNotSupported;
}

} // namespace nyra::saver
