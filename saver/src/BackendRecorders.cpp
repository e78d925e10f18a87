// The backend calls as statements of the generated program, the configuration records they carry, and the
// last step every recorder shares.

#include "SaverLog.h"
#include "SaverRecorders.h"

namespace nyra::saver {

Nyra_ErrorHandle_t commitBlock(StatementBuffer &buffer, CallRecording &recording, Nyra_ErrorHandle_t success,
                               Nyra_ErrorHandle_t writeFailed, Nyra_ErrorHandle_t dataFailed) {
    switch (recording.commit(buffer.takeText(true))) {
    case CallRecording::Outcome::Written:
        return success;
    case CallRecording::Outcome::DataFailed:
        return dataFailed;
    case CallRecording::Outcome::ModelFailed:
        break;
    }
    return writeFailed;
}

namespace {

constexpr const char *kCustomWithoutId = "Custom config provided without specifying backend ID, provide a backend ID "
                                         "via NyraSaver_Initialize() to record custom configs.";

} // namespace

Nyra_ErrorHandle_t writeBackendConfig(const NyraBackend_Config_t &config, std::vector<std::string> &list,
                                      StatementBuffer &buffer) {
    Saver &saver = Saver::instance();
    std::string name;
    switch (config.option) {
    case NYRA_BACKEND_CONFIG_OPTION_PLATFORM:
        name = saver.uniqueName("backendConfig_platformOption");
        buffer.initializer(
            "NyraBackend_Config_t", name,
            {"NYRA_BACKEND_CONFIG_OPTION_PLATFORM", ".platformOption=" + quoteText(config.platformOption)});
        break;
    case NYRA_BACKEND_CONFIG_OPTION_ERROR_REPORTING:
        name = saver.uniqueName("backendConfig_errorConfig");
        buffer.initializer("NyraBackend_Config_t", name,
                           {"NYRA_BACKEND_CONFIG_OPTION_ERROR_REPORTING",
                            ".errorConfig={(Nyra_ErrorReportingLevel_t)" +
                                std::to_string(fieldValue(config.errorConfig.reportingLevel)) + ", " +
                                std::to_string(config.errorConfig.storageLimit) + "}"});
        break;
    case NYRA_BACKEND_CONFIG_OPTION_CUSTOM:
        if (config.customConfig != nullptr) {
            const uint32_t id = saver.getBackendId();
            if (id == 0) {
                saverLog(2, "%s", kCustomWithoutId);
                return kSuccess;
            }
            if (id == 2)
                saverError("Saver backend ID was provided and a custom config was passed to NyraBackend_Initialize(). "
                           "Saver does not support custom configs.");
            else
                saverLog(1, "Unknown backend ID provided: %ld", static_cast<long>(id));
            return kBackendInvalidArgument;
        }
        name = saver.uniqueName("backendConfig_customConfig");
        buffer.initializer("NyraBackend_Config_t", name, {"NYRA_BACKEND_CONFIG_OPTION_CUSTOM", ".customConfig=NULL"});
        break;
    default:
        saverLog(1, "Unknown config option provided: %ld", static_cast<long>(config.option));
        return kBackendInvalidArgument;
    }
    list.push_back(addressOf(name));
    return kSuccess;
}

namespace {

// The config records of a backend call, each after an empty line, then one more empty line and the array
// that holds them, named by arrayName once the records are written.
template <typename Name>
Nyra_ErrorHandle_t backendConfigArray(const NyraBackend_Config_t **config, StatementBuffer &buffer, Name &&arrayName,
                                      std::string *array) {
    std::vector<std::string> list;
    const Nyra_ErrorHandle_t configs =
        writeConfigList(config, list, buffer, RecordLine::Before,
                        [&](const NyraBackend_Config_t &c) { return writeBackendConfig(c, list, buffer); });
    if (configs != kSuccess) return configs;
    buffer.newLine();
    *array = arrayName();
    buffer.arrayInitializer("const NyraBackend_Config_t*", *array, list);
    return kSuccess;
}

} // namespace

Nyra_ErrorHandle_t recordBackendCreate(const NyraBackend_Config_t **config, Nyra_BackendHandle_t *backend) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    std::string variable, array;
    const Nyra_ErrorHandle_t configs = backendConfigArray(
        config, buffer,
        [&] {
            variable = saver.uniqueName("backend");
            return saver.uniqueName(variable + "_config");
        },
        &array);
    if (configs != kSuccess) return configs;
    buffer.declare("Nyra_BackendHandle_t", variable);
    recordCall(buffer, "backendCreate", {"loghandle", array, addressOf(variable)});
    const Nyra_ErrorHandle_t status = commitBlock(buffer, recording, kSuccess, kBackendWriteFailed);
    if (status == kSuccess) *backend = handleOf(saver.addBackend(variable));
    return status;
}

Nyra_ErrorHandle_t recordBackendSetConfig(Nyra_BackendHandle_t backend, const NyraBackend_Config_t **config) {
    Saver &saver = Saver::instance();
    std::string name, array;
    const Nyra_ErrorHandle_t known = saver.getBackendName(backend, &name);
    if (known != kSuccess) return known;
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    const Nyra_ErrorHandle_t configs = backendConfigArray(
        config, buffer, [&] { return saver.uniqueName(name + "_config"); }, &array);
    if (configs != kSuccess) return configs;
    recordCall(buffer, "backendSetConfig", {name, array});
    return commitBlock(buffer, recording, kSuccess, kBackendWriteFailed);
}

Nyra_ErrorHandle_t recordBackendRegisterOpPackage(Nyra_BackendHandle_t backend, const char *packagePath,
                                                  const char *interfaceProvider, const char *target) {
    Saver &saver = Saver::instance();
    const std::string path = quoteText(packagePath), provider = quoteText(interfaceProvider), on = quoteText(target);
    std::string name;
    const Nyra_ErrorHandle_t known = saver.getBackendName(backend, &name);
    if (known != kSuccess) return known;
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    recordCall(buffer, "backendRegisterOpPackage", {name, path, provider, on});
    return commitBlock(buffer, recording, kSuccess, kBackendWriteFailed);
}

Nyra_ErrorHandle_t recordBackendGetSupportedOperations(Nyra_BackendHandle_t backend, uint32_t *numOperations,
                                                       const NyraBackend_OperationName_t **operations) {
    Saver &saver = Saver::instance();
    std::string name;
    const Nyra_ErrorHandle_t known = saver.getBackendName(backend, &name);
    if (known != kSuccess) return known;
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    std::string count = "NULL", names = "NULL";
    if (numOperations != nullptr) {
        const std::string variable = saver.uniqueName("numOperations");
        buffer.declare("uint32_t", variable);
        count = addressOf(variable);
    }
    if (operations != nullptr) {
        const std::string variable = saver.uniqueName("operations");
        buffer.declare("const NyraBackend_OperationName_t*", variable);
        names = addressOf(variable);
    }
    recordCall(buffer, "backendGetSupportedOperations", {name, count, names});
    return commitBlock(buffer, recording, kQueryRecorded, kBackendWriteFailed);
}

Nyra_ErrorHandle_t recordBackendValidateOpConfig(Nyra_BackendHandle_t backend, const Nyra_OpConfig_t *opConfig) {
    Saver &saver = Saver::instance();
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    const bool named = opConfig->version == NYRA_OPCONFIG_VERSION_1 && opConfig->v1.name != nullptr;
    const std::string variable = saver.uniqueName(named ? sanitizeIdentifier(opConfig->v1.name) : "opConfig");
    const Nyra_ErrorHandle_t rendered = writeOpConfig(*opConfig, variable, buffer, recording, nullptr);
    if (rendered != kSuccess) return rendered;
    std::string name;
    const Nyra_ErrorHandle_t known = saver.getBackendName(backend, &name);
    if (known != kSuccess) return known;
    recordCall(buffer, "backendValidateOpConfig", {name, variable});
    return commitBlock(buffer, recording, kSuccess, kBackendWriteFailed);
}

Nyra_ErrorHandle_t recordBackendFree(Nyra_BackendHandle_t backend) {
    Saver &saver = Saver::instance();
    std::string name;
    const Nyra_ErrorHandle_t known = saver.getBackendName(backend, &name);
    if (known != kSuccess) return known;
    StatementBuffer buffer(3);
    CallRecording recording(saver);
    recordCall(buffer, "backendFree", {name});
    const Nyra_ErrorHandle_t status = commitBlock(buffer, recording, kSuccess, kBackendWriteFailed);
    if (status != kSuccess) return status;
    if (backend == nullptr || !saver.removeBackend(keyOf(backend))) {
        saverError("Could not free backend handle");
        return kBackendWriteFailed;
    }
    return kSuccess;
}

} // namespace nyra::saver
