#include "support/fixed_answer_router.h"

namespace nyra::lumo {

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
