/*
 * Every recorder here answers kNotSupported (1000) at once, without reading an argument, writing
 * an output or adding a statement to the generated program. The parameters are unnamed because
 * nothing uses them. Callers therefore have to treat 1000 as the normal answer of these calls and
 * must not rely on any output value after it.
 */
#include "SaverRecorders.h"

namespace nyra::saver {
// No backend is registered through Saver::addBackend here, so the caller's handle variable keeps
// whatever it held before the call.
Nyra_ErrorHandle_t recordBackendCreate(const NyraBackend_Config_t **, Nyra_BackendHandle_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordBackendSetConfig(Nyra_BackendHandle_t, const NyraBackend_Config_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordBackendRegisterOpPackage(Nyra_BackendHandle_t, const char *, const char *, const char *) {
    return kNotSupported;
}
// Both the count and the name list stay as the caller left them; set them beforehand if they are
// read regardless of the status.
Nyra_ErrorHandle_t recordBackendGetSupportedOperations(Nyra_BackendHandle_t, uint32_t *,
                                                       const NyraBackend_OperationName_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordBackendValidateOpConfig(Nyra_BackendHandle_t, const Nyra_OpConfig_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordBackendFree(Nyra_BackendHandle_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordContextCreate(SaverContext &, Nyra_BackendHandle_t, Nyra_DeviceHandle_t,
                                       const NyraContext_Config_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordContextSetConfig(SaverContext &, const NyraContext_Config_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordContextGetBinarySize(SaverContext &, uint64_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordContextGetBinary(SaverContext &, void *, uint64_t, uint64_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordContextCreateFromBinary(SaverContext &, Nyra_BackendHandle_t, Nyra_DeviceHandle_t,
                                                 const NyraContext_Config_t **, const void *, uint64_t,
                                                 Nyra_ProfileHandle_t, bool) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordContextValidateBinary(Nyra_BackendHandle_t, Nyra_DeviceHandle_t, const NyraContext_Config_t **,
                                               const void *, uint64_t) {
    return kNotSupported;
}
// Saver::releaseContext calls this, removes the context whatever the answer, and then passes the
// 1000 on to its own caller.
Nyra_ErrorHandle_t recordContextFree(SaverContext &, Nyra_ProfileHandle_t) {
    return kNotSupported;
}
// The graph reference is left unchanged, so nothing about the named graph can be taken from it
// afterwards.
Nyra_ErrorHandle_t recordGraphRetrieve(SaverContext &, const char *, SaverGraph &) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordDeviceCreate(SaverDevice &, const NyraDevice_Config_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordDeviceSetConfig(SaverDevice &, const NyraDevice_Config_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordDeviceGetInfo(SaverDevice &, const NyraDevice_PlatformInfo_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordDeviceFree(SaverDevice &) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordDeviceGetPlatformInfo(const NyraDevice_PlatformInfo_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t recordDeviceGetInfrastructure(const NyraDevice_Infrastructure_t *) {
    return kNotSupported;
}
} // namespace nyra::saver
