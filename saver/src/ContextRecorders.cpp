// The context calls as statements of the generated program: creation, configuration, the binary queries,
// creation from and validation of a binary, the free, the retrieval of a graph, and the context
// configuration records they carry.

#include "SaverLog.h"
#include "SaverRecorders.h"

namespace nyra::saver {
namespace {

constexpr const char *kBinaryNotStored =
    "Failed to write context binary to disk, ensure binaryBufferSize matches the actual buffer size.";

// The device argument: "NULL", or the device's variable; an unknown handle answers the status given.
Nyra_ErrorHandle_t deviceArgument(Nyra_DeviceHandle_t device, Nyra_ErrorHandle_t unknown, std::string *name) {
    if (device == nullptr) {
        *name = "NULL";
        return kSuccess;
    }
    const std::shared_ptr<SaverDevice> d = Saver::instance().getDevice(keyOf(device));
    if (!d) {
        saverError("No device associated with the provided handle");
        return unknown;
    }
    *name = d->variableName;
    return kSuccess;
}

// The backend argument with the status of an unknown handle given.
Nyra_ErrorHandle_t backendArgument(Nyra_BackendHandle_t backend, Nyra_ErrorHandle_t unknown, std::string *name) {
    return Saver::instance().getBackendName(backend, name) == kSuccess ? kSuccess : unknown;
}

// The config records of a context call and the array that holds them.
Nyra_ErrorHandle_t contextConfigArray(const NyraContext_Config_t **config, const std::string &recordPrefix,
                                      const std::string &arrayPrefix, RecordLine line, StatementBuffer &buffer,
                                      std::string *array) {
    std::vector<std::string> list;
    const Nyra_ErrorHandle_t status = writeConfigList(config, list, buffer, line, [&](const NyraContext_Config_t &c) {
        return writeContextConfig(c, list, buffer, recordPrefix);
    });
    if (status != kSuccess) return status;
    *array = Saver::instance().uniqueName(arrayPrefix);
    buffer.arrayInitializer("const NyraContext_Config_t*", *array, list);
    return kSuccess;
}

// A binary the generated program reads from the data file into a static array of that name; "NULL" for a
// NULL buffer. A binary whose length does not fit the array's 32-bit count is refused.
bool binaryArgument(const void *binary, uint64_t size, const std::string &name, StatementBuffer &buffer,
                    CallRecording &recording, std::string *argument) {
    if (binary == nullptr) {
        *argument = "NULL";
        return true;
    }
    uint32_t count = 0;
    if (!recording.addPayload(binary, size, 1, &count)) return false;
    buffer.readStaticArray("uint8_t", name, 1, count, "fp");
    *argument = name;
    return true;
}

} // namespace

Nyra_ErrorHandle_t writeContextConfig(const NyraContext_Config_t &config, std::vector<std::string> &list,
                                      StatementBuffer &buffer, const std::string &prefix) {
    Saver &saver = Saver::instance();
    const auto record = [&](const char *field, const char *constant, const std::string &member) {
        const std::string name = saver.uniqueName(prefix + "_" + field);
        buffer.initializer("NyraContext_Config_t", name, {constant, member});
        list.push_back(addressOf(name));
        return kSuccess;
    };
    switch (static_cast<uint32_t>(fieldValue(config.option))) {
    case NYRA_CONTEXT_CONFIG_OPTION_CUSTOM:
        if (config.customConfig != nullptr) {
            if (saver.getBackendId() == 0) {
                saverLog(2, "Custom config provided without specifying backend ID, provide a backend ID via "
                            "NyraSaver_Initialize() to record custom configs.");
                return kSuccess;
            }
            saverError("Custom context config parsing not supported for chosen backend ID");
            return kContextInvalidArgument;
        }
        return record("customConfig", "NYRA_CONTEXT_CONFIG_OPTION_CUSTOM", ".customConfig=NULL");
    case NYRA_CONTEXT_CONFIG_OPTION_PRIORITY:
        return record("priority", "NYRA_CONTEXT_CONFIG_OPTION_PRIORITY",
                      ".priority=(Nyra_Priority_t)" + std::to_string(fieldValue(config.priority)));
    case NYRA_CONTEXT_CONFIG_OPTION_ERROR_REPORTING:
        return record("errorConfig", "NYRA_CONTEXT_CONFIG_OPTION_ERROR_REPORTING",
                      ".errorConfig={(Nyra_ErrorReportingLevel_t)" +
                          std::to_string(fieldValue(config.errorConfig.reportingLevel)) + ", " +
                          std::to_string(config.errorConfig.storageLimit) + "}");
    case NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING:
        // A NULL text is replayed as NULL.
        return record("oemString", "NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING",
                      ".oemString=" + quoteText(config.oemString));
    case NYRA_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH:
        if (fieldValue(config.asyncExeQueueDepth.type) != NYRA_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC) {
            saverLog(1, "Unknown or unsupported async execution queue depth type: %ld",
                     static_cast<long>(fieldValue(config.asyncExeQueueDepth.type)));
            return kContextInvalidArgument;
        }
        return record("asyncExeQueueDepth", "NYRA_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH",
                      ".asyncExeQueueDepth={NYRA_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC, .depth=" +
                          std::to_string(config.asyncExeQueueDepth.depth) + "}");
    case NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS: {
        const std::string name = saver.uniqueName(prefix + "_enableGraphs");
        std::string member = ".enableGraphs=NULL";
        if (config.enableGraphs != nullptr) {
            std::vector<std::string> names;
            for (size_t i = 0; config.enableGraphs[i] != nullptr; ++i)
                names.push_back(quoteText(config.enableGraphs[i]));
            names.push_back("NULL");
            const std::string array = saver.claimIdentifier(name + "_array");
            buffer.arrayInitializer("const char* const", array, names);
            member = ".enableGraphs=" + array;
        }
        buffer.initializer("NyraContext_Config_t", name, {"NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS", member});
        list.push_back(addressOf(name));
        return kSuccess;
    }
    case NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT:
        return record("memoryLimitHint", "NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT",
                      ".memoryLimitHint=" + std::to_string(config.memoryLimitHint));
    case NYRA_CONTEXT_CONFIG_PERSISTENT_BINARY:
        return record("isPersistentBinary", "NYRA_CONTEXT_CONFIG_PERSISTENT_BINARY",
                      ".isPersistentBinary=" + std::to_string(static_cast<unsigned>(config.isPersistentBinary)));
    default:
        saverLog(1, "Unknown config option provided: %ld",
                 static_cast<long>(static_cast<uint32_t>(fieldValue(config.option))));
        return kContextInvalidArgument;
    }
}

Nyra_ErrorHandle_t recordContextCreate(SaverContext &context, Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                       const NyraContext_Config_t **config) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    const std::string &c = context.getName();
    std::string array, backendName, deviceName;
    const Nyra_ErrorHandle_t configs = contextConfigArray(config, c, c + "_config", RecordLine::After, buffer, &array);
    if (configs != kSuccess) return configs;
    buffer.declare("Nyra_ContextHandle_t", c);
    if (backendArgument(backend, kBackendInvalidHandle, &backendName) != kSuccess) return kBackendInvalidHandle;
    if (deviceArgument(device, kDeviceInvalidHandle, &deviceName) != kSuccess) return kDeviceInvalidHandle;
    recordCall(buffer, "contextCreate", {backendName, deviceName, array, addressOf(c)});
    return commitBlock(buffer, recording, kSuccess, kContextWriteFailed);
}

Nyra_ErrorHandle_t recordContextSetConfig(SaverContext &context, const NyraContext_Config_t **config) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    const std::string &c = context.getName();
    std::string array;
    const Nyra_ErrorHandle_t configs = contextConfigArray(config, c, c + "_config", RecordLine::After, buffer, &array);
    if (configs != kSuccess) return configs;
    recordCall(buffer, "contextSetConfig", {c, array});
    return commitBlock(buffer, recording, kSuccess, kContextWriteFailed);
}

Nyra_ErrorHandle_t recordContextGetBinarySize(SaverContext &context, uint64_t *binaryBufferSize) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    const std::string &c = context.getName();
    if (binaryBufferSize == nullptr) {
        recordCall(buffer, "contextGetBinarySize", {c, "NULL"});
        return commitBlock(buffer, recording, kQueryRecorded, kContextWriteFailed);
    }
    // A repeated query declares a fresh variable; the later binary queries use the newest.
    const std::string size = saver.claimIdentifier(c + "_binaryBufferSize");
    buffer.declare("Nyra_ContextBinarySize_t", size);
    recordCall(buffer, "contextGetBinarySize", {c, addressOf(size)});
    const Nyra_ErrorHandle_t status = commitBlock(buffer, recording, kQueryRecorded, kContextWriteFailed);
    if (status == kQueryRecorded) context.binarySizeVariable = size;
    return status;
}

Nyra_ErrorHandle_t recordContextGetBinary(SaverContext &context, void *, uint64_t bufferSize,
                                          uint64_t *writtenBufferSize) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    const std::string &c = context.getName();
    std::string written = "NULL";
    if (writtenBufferSize != nullptr) {
        const std::string variable = saver.claimIdentifier(c + "_writtenBufferSize");
        buffer.declare("Nyra_ContextBinarySize_t", variable);
        written = addressOf(variable);
    }
    const std::string size =
        context.binarySizeVariable.empty() ? std::to_string(bufferSize) : context.binarySizeVariable;
    const std::string binary = saver.claimIdentifier(c + "_buffer");
    const std::string file = saver.claimIdentifier(c + "_fp");
    const std::string path = c + ".bin";
    buffer.mallocBuffer("uint8_t*", binary, size);
    recordCall(buffer, "contextGetBinary", {c, binary, size, written});
    buffer.openFile(file, path.c_str(), "wb");
    buffer.writeFile(binary, 1, size, file);
    buffer.closeFile(file);
    buffer.freeBuffer(binary);
    return commitBlock(buffer, recording, kQueryRecorded, kContextWriteFailed);
}

Nyra_ErrorHandle_t recordContextCreateFromBinary(SaverContext &context, Nyra_BackendHandle_t backend,
                                                 Nyra_DeviceHandle_t device, const NyraContext_Config_t **config,
                                                 const void *binaryBuffer, uint64_t binaryBufferSize,
                                                 Nyra_ProfileHandle_t profile, bool withSignal) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    const std::string &c = context.getName();
    const std::string profileName = saver.profileArgument(profile);
    buffer.declare("Nyra_ContextHandle_t", c);
    std::string binary, backendName, deviceName, array;
    if (!binaryArgument(binaryBuffer, binaryBufferSize, saver.claimIdentifier(c + "_binary"), buffer, recording,
                        &binary)) {
        saverError(kBinaryNotStored);
        return kContextFromBinaryFailed;
    }
    if (backendArgument(backend, kBackendInvalidHandle, &backendName) != kSuccess) return kBackendInvalidHandle;
    if (deviceArgument(device, kDeviceInvalidHandle, &deviceName) != kSuccess) return kDeviceInvalidHandle;
    const Nyra_ErrorHandle_t configs = contextConfigArray(config, c, c + "_config", RecordLine::None, buffer, &array);
    if (configs != kSuccess) return configs;
    std::vector<std::string> arguments = {backendName,  deviceName, array, binary, std::to_string(binaryBufferSize),
                                          addressOf(c), profileName};
    if (withSignal) arguments.push_back("NULL");
    recordCall(buffer, withSignal ? "contextCreateFromBinaryWithSignal" : "contextCreateFromBinary", arguments);
    const Nyra_ErrorHandle_t status =
        commitBlock(buffer, recording, kSuccess, kContextWriteFailed, kContextFromBinaryFailed);
    if (status == kContextFromBinaryFailed) saverError(kBinaryNotStored);
    return status;
}

Nyra_ErrorHandle_t recordContextValidateBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                               const NyraContext_Config_t **config, const void *binaryBuffer,
                                               uint64_t binaryBufferSize) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    std::string binary, backendName, deviceName, array;
    const std::string name = binaryBuffer != nullptr ? saver.uniqueName("binaryBuffer") : std::string();
    if (!binaryArgument(binaryBuffer, binaryBufferSize, name, buffer, recording, &binary)) {
        saverError(kBinaryNotStored);
        return kContextWriteFailed;
    }
    if (backendArgument(backend, kContextInvalidHandle, &backendName) != kSuccess) return kContextInvalidHandle;
    if (deviceArgument(device, kContextInvalidHandle, &deviceName) != kSuccess) return kContextInvalidHandle;
    const Nyra_ErrorHandle_t configs =
        contextConfigArray(config, "context", "context_config", RecordLine::None, buffer, &array);
    if (configs != kSuccess) return configs;
    recordCall(buffer, "contextValidateBinary",
               {backendName, deviceName, array, binary, std::to_string(binaryBufferSize)});
    const Nyra_ErrorHandle_t status = commitBlock(buffer, recording, kSuccess, kContextWriteFailed);
    return status;
}

Nyra_ErrorHandle_t recordContextFree(SaverContext &context, Nyra_ProfileHandle_t profile) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    recordCall(buffer, "contextFree", {context.getName(), saver.profileArgument(profile)});
    return commitBlock(buffer, recording, kSuccess, kContextWriteFailed);
}

Nyra_ErrorHandle_t recordGraphRetrieve(SaverContext &context, const char *graphName, SaverGraph &graph) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    const std::string &g = graph.getVariableName();
    const bool declaring = !graph.handleDeclared;
    if (declaring) buffer.declare("Nyra_GraphHandle_t", g);
    recordCall(buffer, "graphRetrieve", {context.getName(), quoteText(graphName), addressOf(g)});
    const Nyra_ErrorHandle_t status = commitBlock(buffer, recording, kSuccess, kContextWriteFailed);
    if (status == kSuccess && declaring) graph.handleDeclared = true;
    return status;
}

} // namespace nyra::saver
