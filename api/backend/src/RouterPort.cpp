// The answers of the platform-decided router services on this platform: no op package manager and no native
// op validator in the engine, single-core devices, no subsystem restart, power settings through the power back
// end.

#include "nyra/lumo/backend/RouterPort.h"

#include "log/ApiLog.h"

namespace nyra::lumo {

namespace {

Status acceptingValidator(Nyra_OpConfig_t) {
    return NYRA_SUCCESS;
}

} // namespace

Status RouterPort::appendConstNodes(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, ConstNodeKind kind,
                                    uint64_t envHandle, ConstNodeIds &ids) {
    ids = {};
    switch (kind) {
    case ConstNodeKind::Data:
        return appendConstNode(graph, tensor, envHandle);
    case ConstNodeKind::PerAxis:
        return appendQuantizedConstNode(graph, tensor, envHandle);
    case ConstNodeKind::Block:
        return appendBlockQuantConstNode(graph, tensor, envHandle);
    case ConstNodeKind::BlockwiseExpansion:
        return appendBlockExpansionConstNode(graph, tensor, envHandle);
    case ConstNodeKind::Vector:
        return appendVectorQuantConstNode(graph, tensor, envHandle);
    }
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status RouterPort::registerOpPackage(const char *, const char *, uint32_t targetKind,
                                     const std::vector<LumoDeviceKey> &, BackendRecord &, BackendRegistry &,
                                     DeviceKeyRegistry &, OpValidatorRegistry &, GraphEnvPort &) {
    if (targetKind == 1) {
        apiLog(kApiLogError, " <E> RouterKestrel Op pacakge target CPU is unsupported on this platform\n");
        return NYRA_BACKEND_ERROR_NOT_SUPPORTED;
    }
    return NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED;
}

void RouterPort::getSupportedOperations(std::vector<std::array<std::string, 3>> &) {}

Status RouterPort::unloadOpPackages() {
    return NYRA_SUCCESS;
}

Status RouterPort::clearOpPackageInfo(uint32_t) {
    return NYRA_SUCCESS;
}

Status RouterPort::opPackageLogInit(ApiLogCallback, int32_t) {
    return NYRA_SUCCESS;
}

Status RouterPort::opPackageSetLogLevel(int32_t) {
    return NYRA_SUCCESS;
}

Status RouterPort::opPackageLogTerminate() {
    return NYRA_SUCCESS;
}

Status RouterPort::opValidatorLogInit(ApiLogCallback, int32_t) {
    return NYRA_SUCCESS;
}

Status RouterPort::opValidatorLogSetLevel(int32_t) {
    return NYRA_SUCCESS;
}

Status RouterPort::opValidatorLogFree() {
    return NYRA_SUCCESS;
}

Status RouterPort::setOpValidatorSocModelDisabled(uint32_t) {
    return NYRA_SUCCESS;
}

Status RouterPort::validateOpConfig(const Nyra_OpConfig_t &) {
    return NYRA_SUCCESS;
}

OpValidateFn RouterPort::getNativeOpValidator() {
    return &acceptingValidator;
}

Status RouterPort::terminateDeleteGraph(uint64_t, uint64_t, bool) {
    return NYRA_SUCCESS;
}

Status RouterPort::multicoreUnavailable() {
    return RouterKestrel::multicoreUnavailable();
}

Status RouterPort::registerDefaultPowerConfig(uint32_t, DeviceRecord &, const LumoDeviceKey &) {
    return NYRA_SUCCESS;
}

Status RouterPort::setupMulticoreTransport(const MulticoreDeviceConfig &) {
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status RouterPort::vdspStateQuery(const LumoDeviceKey &) {
    return RouterKestrel::vdspStateCheckUnsupported();
}

Status RouterPort::terminatePlatform(const LumoDeviceKey &) {
    return RouterKestrel::platformTerminateForSsrUnsupported();
}

Status RouterPort::reinitPlatform(const LumoDeviceKey &) {
    return RouterKestrel::platformReinitForSsrUnsupported();
}

Status RouterPort::setPowerConfig(const LumoDeviceKey &key, const std::vector<PerfSetting> &settings,
                                  LumoDeviceKey *failed) {
    return RouterKestrel::setPowerConfig(key, settings, failed);
}

Status RouterPort::setMemoryConfig(const LumoDeviceKey &key, const std::vector<MemorySetting> &settings,
                                   LumoDeviceKey *failed) {
    return RouterKestrel::setMemoryConfig(key, settings, failed);
}

Status RouterPort::setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) {
    return RouterKestrel::setRpcControlLatency(key, value, failed);
}

Status RouterPort::setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) {
    return RouterKestrel::setRpcPollingTime(key, value, failed);
}

Status RouterPort::destroyPowerConfigId(const LumoDeviceKey &key, uint32_t powerConfigId) {
    return RouterKestrel::destroyPowerConfigId(key, powerConfigId);
}

uint64_t RouterPort::returnsZero64(const LumoDeviceKey &) {
    return RouterKestrel::returnsZero64();
}

Status RouterPort::noopSuccess() {
    return RouterKestrel::noopSuccess();
}

Status RouterPort::setAdaptivePollingTime(uint32_t) {
    return RouterKestrel::setAdaptivePollingTime();
}

} // namespace nyra::lumo
