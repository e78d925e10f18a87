#include "nyra/lumo/provider/FixedAnswerRouter.h"

#include <cstring>

#include "log/ApiLog.h"
#include "nyra/lumo/device/DeviceRegistry.h"
#include "nyra/lumo/power/PerfInfrastructure.h"
#include "nyra/lumo/provider/OpValidatorRegistry.h"

namespace nyra::lumo {

namespace {

Status acceptingValidator(Nyra_OpConfig_t) {
    return NYRA_SUCCESS;
}

} // namespace

PlatformInfoBlock::PlatformInfoBlock(const std::vector<uint32_t> &coresPerDevice, uint32_t socModel, uint32_t dspArch,
                                     uint32_t vtcmMb) {
    std::vector<PlatformDeviceDescription> devices;
    for (const uint32_t cores : coresPerDevice)
        devices.push_back({cores, vtcmMb, socModel, dspArch});
    if (RouterKestrel::buildPlatformInfo(devices, block_) != 0) block_.clear();
}

FixedAnswerRouter::FixedAnswerRouter() : platform_(std::make_unique<PlatformInfoBlock>(std::vector<uint32_t>{1})) {}

Status FixedAnswerRouter::setSsrCallback(ProviderSsrCheck) {
    return 0;
}

Status FixedAnswerRouter::startup(SupportedFeatures &features) {
    SupportedFeatureRecord &rec = features.try_emplace(0, SupportedFeatureRecord::makeDefault()).first->second;
    const uint32_t values[8] = {73, 8u << 20, 1, 1, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 8; ++i)
        rec.features[i] = {i, values[i]};
    rec.trailing = 73;
    return 0;
}

Status FixedAnswerRouter::registerOpPackage(const char *, const char *, uint32_t targetKind,
                                            const std::vector<LumoDeviceKey> &, BackendRecord &, BackendRegistry &,
                                            DeviceKeyRegistry &, OpValidatorRegistry &, GraphEnvPort &) {
    if (targetKind == 1) {
        apiLog(kApiLogError, " <E> RouterKestrel Op pacakge target CPU is unsupported on this platform\n");
        return NYRA_BACKEND_ERROR_NOT_SUPPORTED;
    }
    return NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED;
}

Status FixedAnswerRouter::setOpValidatorSocModelDisabled(uint32_t) {
    return 0;
}

Status FixedAnswerRouter::validateOpConfig(const Nyra_OpConfig_t &) {
    return 0;
}

OpValidateFn FixedAnswerRouter::getNativeOpValidator() {
    return &acceptingValidator;
}

Status FixedAnswerRouter::initDeviceSettings(DeviceRecord &device, const SupportedFeatureRecord &features) {
    device.settings.setUint32(kDeviceSettingArch, features.value(0), kSettingOverride, kKeepMark);
    device.settings.setUint32(kDeviceSettingVtcmSize, features.value(1), kSettingOverride, kKeepMark);
    return 0;
}

Status FixedAnswerRouter::applyDeviceCustomConfig(DeviceRecord &, const NyraDevice_Config_t &config) {
    uint32_t option = 0;
    std::memcpy(&option, config.customConfig, sizeof option);
    return RouterKestrel::applyDeviceCustomConfig(option);
}

Status FixedAnswerRouter::checkSignedPdDeviceId(const NyraDevice_PlatformInfo_t &platform, DeviceRecord &device) {
    std::lock_guard lock(device.mutex);
    if (!device.signedPd) {
        device.signedPd = std::make_unique<SignedPdSetting>();
        apiLog(kApiLogVerbose, " <V> Setting default value for unsigned PD usage\n");
        return 0;
    }
    if (!device.signedPd->usesSignedPd) return 0;
    for (uint32_t i = 0; i < platform.v1.numHwDevices && platform.v1.hwDevices; ++i)
        if (platform.v1.hwDevices[i].v1.deviceId == device.signedPd->deviceId) return 0;
    apiLog(kApiLogError,
           " <E> Device Id (%lu) is not valid, please check the device ID in custom config for signed PD \n",
           static_cast<unsigned long>(device.signedPd->deviceId));
    return NYRA_DEVICE_ERROR_INVALID_CONFIG;
}

Status FixedAnswerRouter::getPerfInfrastructure(DeviceKeyRegistry &keys, const NyraDevice_Infrastructure_t *out) {
    std::lock_guard lock(keys.mutex());
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> Invalid device infrastructure pointer\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    if (!keys.infrastructure) {
        auto made = std::make_unique<LumoDeviceInfrastructure>();
        made->infraType = LUMO_DEVICE_INFRASTRUCTURE_TYPE_PERF;
        if (nyraLumoPerfInfrastructureGet(&made->perfInfra) != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to get perf infrastructure\n");
            return 0x7fffffff;
        }
        keys.infrastructure = std::move(made);
    }
    *const_cast<NyraDevice_Infrastructure_t *>(out) = keys.infrastructure.get();
    return 0;
}

Status FixedGraphEnvRegistry::openDefaultEnv(RouterPort &) {
    std::lock_guard lock(mutex_);
    if (handle_ == 0) {
        handle_ = 1;
        ++opens_;
    }
    return 0;
}

Status FixedGraphEnvRegistry::closeDefaultEnv(RouterPort &) {
    std::lock_guard lock(mutex_);
    handle_ = 0;
    return 0;
}

uint64_t FixedGraphEnvRegistry::getActiveEnvHandle() {
    std::lock_guard lock(mutex_);
    return handle_;
}

} // namespace nyra::lumo
