#ifndef NYRA_SAVER_SAVERRECORDERS_H
#define NYRA_SAVER_SAVERRECORDERS_H

// The recorders: each composes the statements of one API call, hands its payloads to the call's recording
// and answers the status the entry returns. A refused call writes nothing to either file.

#include <string>

#include "GeneratedText.h"
#include "Saver.h"
#include "nyra/NyraContext.h"
#include "nyra/NyraInterface.h"

namespace nyra::saver {

// Writers several recorders share. Each appends the statements that declare the named variable to the buffer
// and queues any payload on the recording; a status other than 0 refuses the call.
Nyra_ErrorHandle_t writeTensor(const Nyra_Tensor_t &tensor, const std::string &name, StatementBuffer &buffer,
                               CallRecording &recording);
Nyra_ErrorHandle_t writeOpConfig(const Nyra_OpConfig_t &opConfig, const std::string &name, StatementBuffer &buffer,
                                 CallRecording &recording, SaverGraph *graph);
// One configuration record of each family, declared under the name.
Nyra_ErrorHandle_t writeBackendConfig(const NyraBackend_Config_t &config, const std::string &name,
                                      StatementBuffer &buffer);
Nyra_ErrorHandle_t writeContextConfig(const NyraContext_Config_t &config, const std::string &name,
                                      StatementBuffer &buffer);
Nyra_ErrorHandle_t writeDeviceConfig(const NyraDevice_Config_t &config, const std::string &name,
                                     StatementBuffer &buffer);

// Backend calls.
Nyra_ErrorHandle_t recordBackendCreate(const NyraBackend_Config_t **config, Nyra_BackendHandle_t *backend);
Nyra_ErrorHandle_t recordBackendSetConfig(Nyra_BackendHandle_t backend, const NyraBackend_Config_t **config);
Nyra_ErrorHandle_t recordBackendRegisterOpPackage(Nyra_BackendHandle_t backend, const char *packagePath,
                                                  const char *interfaceProvider, const char *target);
Nyra_ErrorHandle_t recordBackendGetSupportedOperations(Nyra_BackendHandle_t backend, uint32_t *numOperations,
                                                       const NyraBackend_OperationName_t **operations);
Nyra_ErrorHandle_t recordBackendValidateOpConfig(Nyra_BackendHandle_t backend, const Nyra_OpConfig_t *opConfig);
Nyra_ErrorHandle_t recordBackendFree(Nyra_BackendHandle_t backend);

// Context calls.
Nyra_ErrorHandle_t recordContextCreate(SaverContext &context, Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                       const NyraContext_Config_t **config);
Nyra_ErrorHandle_t recordContextSetConfig(SaverContext &context, const NyraContext_Config_t **config);
Nyra_ErrorHandle_t recordContextGetBinarySize(SaverContext &context, uint64_t *binaryBufferSize);
Nyra_ErrorHandle_t recordContextGetBinary(SaverContext &context, void *binaryBuffer, uint64_t bufferSize,
                                          uint64_t *writtenBufferSize);
// Both create-from-binary calls; withSignal records the second form (its signal is replayed as NULL).
Nyra_ErrorHandle_t recordContextCreateFromBinary(SaverContext &context, Nyra_BackendHandle_t backend,
                                                 Nyra_DeviceHandle_t device, const NyraContext_Config_t **config,
                                                 const void *binaryBuffer, uint64_t binaryBufferSize,
                                                 Nyra_ProfileHandle_t profile, bool withSignal);
Nyra_ErrorHandle_t recordContextValidateBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                               const NyraContext_Config_t **config, const void *binaryBuffer,
                                               uint64_t binaryBufferSize);
Nyra_ErrorHandle_t recordContextFree(SaverContext &context, Nyra_ProfileHandle_t profile);
Nyra_ErrorHandle_t recordGraphRetrieve(SaverContext &context, const char *graphName, SaverGraph &graph);

// Device calls.
Nyra_ErrorHandle_t recordDeviceCreate(SaverDevice &device, const NyraDevice_Config_t **config);
Nyra_ErrorHandle_t recordDeviceSetConfig(SaverDevice &device, const NyraDevice_Config_t **config);
Nyra_ErrorHandle_t recordDeviceGetInfo(SaverDevice &device, const NyraDevice_PlatformInfo_t **platformInfo);
Nyra_ErrorHandle_t recordDeviceFree(SaverDevice &device);
Nyra_ErrorHandle_t recordDeviceGetPlatformInfo(const NyraDevice_PlatformInfo_t **platformInfo);
Nyra_ErrorHandle_t recordDeviceGetInfrastructure(const NyraDevice_Infrastructure_t *deviceInfra);

} // namespace nyra::saver

#endif
