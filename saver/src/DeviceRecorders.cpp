// The device calls as statements of the generated program, with the platform descriptions that device
// configurations carry, written out whole, innermost record first.

#include "SaverLog.h"
#include "SaverRecorders.h"

namespace nyra::saver {
namespace {

// Only version 1 of each description is known; another is logged.
bool knownVersion(uint32_t version, const char *message) {
    if (version == 1) return true;
    saverLog(1, message, static_cast<int>(version));
    return false;
}

// A versioned description record: its body under the name with "_v1", then the record of version and body.
void versionedRecord(const std::string &type, const std::string &name, uint32_t version,
                     const std::vector<std::string> &body, StatementBuffer &buffer) {
    const std::string bodyName = Saver::instance().claimIdentifier(name + "_v1");
    buffer.initializer(type + "V1_t", bodyName, body);
    buffer.initializer(
        type + "_t", name,
        {"(" + type + "Version_t)" + std::to_string(static_cast<int32_t>(version)), ".v1 = " + bodyName});
}

Nyra_ErrorHandle_t writeCoreInfo(const NyraDevice_CoreInfo_t &core, const std::string &name, StatementBuffer &buffer) {
    if (!knownVersion(core.version, "Unsupported coreInfo version: %d")) return kNotSupported;
    if (core.v1.coreInfoExtension != nullptr)
        saverError("Parsing of backend-specific coreInfo extensions not supported");
    versionedRecord("NyraDevice_CoreInfo", name, core.version,
                    {std::to_string(core.v1.coreId), std::to_string(core.v1.coreType), "NULL"}, buffer);
    return kSuccess;
}

// The records of an array through their writer, then the array of them (by value) under the name; "NULL"
// for a NULL array pointer.
template <typename Record, typename Write>
Nyra_ErrorHandle_t writeRecordArray(const Record *records, uint32_t count, const std::string &type,
                                    const std::string &owner, const char *element, const char *arrayWord,
                                    StatementBuffer &buffer, std::string *arrayText, Write &&write) {
    if (records == nullptr) {
        *arrayText = "NULL";
        return kSuccess;
    }
    Saver &saver = Saver::instance();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = saver.uniqueName(owner + "_" + element);
        const Nyra_ErrorHandle_t status = write(records[i], name);
        if (status != kSuccess) return status;
        names.push_back(name);
    }
    *arrayText = saver.claimIdentifier(owner + "_" + arrayWord);
    buffer.arrayInitializer(type, *arrayText, names);
    return kSuccess;
}

Nyra_ErrorHandle_t writeHardwareDeviceInfo(const NyraDevice_HardwareDeviceInfo_t &device, const std::string &name,
                                           StatementBuffer &buffer) {
    if (!knownVersion(device.version, "Unsupported deviceInfo version: %d")) return kNotSupported;
    std::string cores;
    const Nyra_ErrorHandle_t status =
        writeRecordArray(device.v1.cores, device.v1.numCores, "NyraDevice_CoreInfo_t", name, "core", "cores", buffer,
                         &cores, [&](const NyraDevice_CoreInfo_t &core, const std::string &coreName) {
                             return writeCoreInfo(core, coreName, buffer);
                         });
    if (status != kSuccess) return status;
    if (device.v1.deviceInfoExtension != nullptr)
        saverError("Parsing of backend-specific deviceInfo extensions not supported");
    versionedRecord("NyraDevice_HardwareDeviceInfo", name, device.version,
                    {std::to_string(device.v1.deviceId), std::to_string(device.v1.deviceType),
                     std::to_string(device.v1.numCores), cores, "NULL"},
                    buffer);
    return kSuccess;
}

Nyra_ErrorHandle_t writePlatformInfo(const NyraDevice_PlatformInfo_t &platform, const std::string &name,
                                     StatementBuffer &buffer) {
    if (!knownVersion(platform.version, "Unsupported platformInfo version: %d")) return kNotSupported;
    std::string devices;
    const Nyra_ErrorHandle_t status =
        writeRecordArray(platform.v1.hwDevices, platform.v1.numHwDevices, "NyraDevice_HardwareDeviceInfo_t", name,
                         "hwDevice", "hwDevices", buffer, &devices,
                         [&](const NyraDevice_HardwareDeviceInfo_t &device, const std::string &deviceName) {
                             return writeHardwareDeviceInfo(device, deviceName, buffer);
                         });
    if (status != kSuccess) return status;
    versionedRecord("NyraDevice_PlatformInfo", name, platform.version,
                    {std::to_string(platform.v1.numHwDevices), devices}, buffer);
    return kSuccess;
}

// The config records of a device call and the array that holds them.
Nyra_ErrorHandle_t deviceConfigArray(const SaverDevice &device, const NyraDevice_Config_t **config,
                                     StatementBuffer &buffer, std::string *array) {
    std::vector<std::string> list;
    const Nyra_ErrorHandle_t status =
        writeConfigList(config, list, buffer, RecordLine::After, [&](const NyraDevice_Config_t &c) {
            return writeDeviceConfig(device.variableName, c, list, buffer);
        });
    if (status != kSuccess) return status;
    *array = Saver::instance().uniqueName(device.variableName + "_config");
    buffer.arrayInitializer("const NyraDevice_Config_t*", *array, list);
    return kSuccess;
}

// A query's platform description output: "NULL", or a declared pointer the replay fills.
std::string platformInfoArgument(const NyraDevice_PlatformInfo_t **platformInfo, StatementBuffer &buffer) {
    if (platformInfo == nullptr) return "NULL";
    const std::string name = Saver::instance().uniqueName("platformInfo");
    buffer.declare("const NyraDevice_PlatformInfo_t*", name);
    return addressOf(name);
}

} // namespace

Nyra_ErrorHandle_t writeDeviceConfig(const std::string &device, const NyraDevice_Config_t &config,
                                     std::vector<std::string> &list, StatementBuffer &buffer) {
    Saver &saver = Saver::instance();
    if (config.option == NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO) {
        const std::string info = saver.uniqueName(device + "_hardwareInfo");
        const std::string name = saver.claimIdentifier(info + "_config");
        std::string member = ".hardwareInfo = NULL";
        if (config.hardwareInfo != nullptr) {
            const Nyra_ErrorHandle_t status = writePlatformInfo(*config.hardwareInfo, info, buffer);
            if (status != kSuccess) return status;
            member = ".hardwareInfo = " + addressOf(info);
        }
        buffer.initializer("NyraDevice_Config_t", name, {"NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO", member});
        list.push_back(addressOf(name));
        return kSuccess;
    }
    if (config.option == NYRA_DEVICE_CONFIG_OPTION_CUSTOM) {
        const std::string name = saver.uniqueName(device + "_customConfig");
        if (config.customConfig == nullptr) {
            buffer.initializer("NyraDevice_Config_t", name,
                               {"NYRA_DEVICE_CONFIG_OPTION_CUSTOM", ".customConfig = NULL"});
            list.push_back(addressOf(name));
            return kSuccess;
        }
        if (saver.getBackendId() == 0) {
            saverLog(2, "Custom config provided without specifying backend ID, provide a backend ID via "
                        "NyraSaver_Initialize() to record custom configs.");
            return kSuccess;
        }
        saverError("Custom device config parsing not supported for chosen backend ID");
        return kNotSupported;
    }
    saverLog(1, "Unknown config option provided: %d", static_cast<int>(config.option));
    return kInvalidArgument;
}

Nyra_ErrorHandle_t recordDeviceCreate(SaverDevice &device, const NyraDevice_Config_t **config) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    std::string array;
    const Nyra_ErrorHandle_t configs = deviceConfigArray(device, config, buffer, &array);
    if (configs != kSuccess) return configs;
    buffer.declare("Nyra_DeviceHandle_t", device.variableName);
    recordCall(buffer, "deviceCreate", {"loghandle", array, addressOf(device.variableName)});
    return commitBlock(buffer, recording, kSuccess, kDeviceWriteFailed);
}

Nyra_ErrorHandle_t recordDeviceSetConfig(SaverDevice &device, const NyraDevice_Config_t **config) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    std::string array;
    const Nyra_ErrorHandle_t configs = deviceConfigArray(device, config, buffer, &array);
    if (configs != kSuccess) return configs;
    recordCall(buffer, "deviceSetConfig", {device.variableName, array});
    return commitBlock(buffer, recording, kSuccess, kDeviceWriteFailed);
}

Nyra_ErrorHandle_t recordDeviceGetInfo(SaverDevice &device, const NyraDevice_PlatformInfo_t **platformInfo) {
    StatementBuffer buffer(3);
    CallRecording recording(Saver::instance());
    const std::string output = platformInfoArgument(platformInfo, buffer);
    recordCall(buffer, "deviceGetInfo", {device.variableName, output});
    return commitBlock(buffer, recording, kQueryRecorded, kDeviceWriteFailed);
}

Nyra_ErrorHandle_t recordDeviceGetPlatformInfo(const NyraDevice_PlatformInfo_t **platformInfo) {
    StatementBuffer buffer(3);
    CallRecording recording(Saver::instance());
    const std::string output = platformInfoArgument(platformInfo, buffer);
    recordCall(buffer, "deviceGetPlatformInfo", {"loghandle", output});
    return commitBlock(buffer, recording, kQueryRecorded, kDeviceWriteFailed);
}

Nyra_ErrorHandle_t recordDeviceGetInfrastructure(const NyraDevice_Infrastructure_t *deviceInfra) {
    StatementBuffer buffer(3);
    CallRecording recording(Saver::instance());
    std::string output = "NULL";
    if (deviceInfra != nullptr) {
        buffer.writeLine("// Saver does not record calls to backend-specific APIs via device infrastructure, they "
                         "must be manually inserted if desired.");
        const std::string name = Saver::instance().uniqueName("deviceInfra");
        buffer.declare("NyraDevice_Infrastructure_t", name);
        output = addressOf(name);
    }
    recordCall(buffer, "deviceGetInfrastructure", {output});
    return commitBlock(buffer, recording, kQueryRecorded, kDeviceWriteFailed);
}

Nyra_ErrorHandle_t recordDeviceFree(SaverDevice &device) {
    StatementBuffer buffer(3);
    CallRecording recording(Saver::instance());
    recordCall(buffer, "deviceFree", {device.variableName});
    return commitBlock(buffer, recording, kSuccess, kDeviceWriteFailed);
}

} // namespace nyra::saver
