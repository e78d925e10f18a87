#ifndef NYRA_SAVER_SAVERRECORDERS_H
#define NYRA_SAVER_SAVERRECORDERS_H

// The recorders: each composes the statements of one API call, hands its payloads to the call's recording
// and answers the status the entry returns. A refused call writes nothing to either file.

#include <cstring>
#include <string>
#include <vector>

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
// One configuration record of each family: its statements into the buffer and "&" and its variable onto
// the list of the call's config array.
Nyra_ErrorHandle_t writeBackendConfig(const NyraBackend_Config_t &config, std::vector<std::string> &list,
                                      StatementBuffer &buffer);
Nyra_ErrorHandle_t writeContextConfig(const NyraContext_Config_t &config, std::vector<std::string> &list,
                                      StatementBuffer &buffer, const std::string &prefix);
Nyra_ErrorHandle_t writeDeviceConfig(const std::string &device, const NyraDevice_Config_t &config,
                                     std::vector<std::string> &list, StatementBuffer &buffer);

// Where a config list puts the empty line of each record.
enum class RecordLine { Before, After, None };

// Writes the records of a NULL-terminated config array (the array may be NULL) and closes the list with
// "NULL"; the first refused record's status ends it.
template <typename Record, typename Write>
Nyra_ErrorHandle_t writeConfigList(const Record *const *config, std::vector<std::string> &list, StatementBuffer &buffer,
                                   RecordLine line, Write &&write) {
    for (size_t i = 0; config != nullptr && config[i] != nullptr; ++i) {
        if (line == RecordLine::Before) buffer.newLine();
        const Nyra_ErrorHandle_t status = write(*config[i]);
        if (line == RecordLine::After) buffer.newLine();
        if (status != kSuccess) return status;
    }
    list.push_back("NULL");
    return kSuccess;
}

// The last step of every recorder: the block's payloads and then its text, with the empty line that ends
// every recorded call. Answers success, dataFailed when a payload could not be stored, writeFailed when the
// text could not be written.
Nyra_ErrorHandle_t commitBlock(StatementBuffer &buffer, CallRecording &recording, Nyra_ErrorHandle_t success,
                               Nyra_ErrorHandle_t writeFailed, Nyra_ErrorHandle_t dataFailed);
inline Nyra_ErrorHandle_t commitBlock(StatementBuffer &buffer, CallRecording &recording, Nyra_ErrorHandle_t success,
                                      Nyra_ErrorHandle_t writeFailed) {
    return commitBlock(buffer, recording, success, writeFailed, writeFailed);
}

// The call statement every recorded block holds: VALIDATE(error, interface.member(arguments));
inline void recordCall(StatementBuffer &buffer, const std::string &member, const std::vector<std::string> &arguments) {
    buffer.callMember("VALIDATE", "error", "interface", member, arguments);
}

// An enumeration field as the client set it: a client may store any 32-bit value there, which C++ may not
// load as the enumeration.
template <typename E> int32_t fieldValue(const E &field) {
    static_assert(sizeof(E) == sizeof(int32_t));
    int32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// The "&" form of a name, as the arrays and call arguments take it.
inline std::string addressOf(const std::string &name) {
    return "&" + name;
}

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
