// The router's op-validation services: the backend's native op validator and its logger, and the validation
// and SoC-model setting that this router leaves disabled.

#include "log/ApiLog.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/validation/NativeOpValidator.h"

namespace nyra::lumo {

Status (*RouterKestrel::getNativeOpValidator())(Nyra_OpConfig_t) {
    apiLog(kApiLogVerbose, " <V> RouterKestrel getNativeOpValidator\n");
    return &validation::validateNativeOps;
}

Status RouterKestrel::opValidatorLogInit(NyraLog_Callback_t callback, int32_t level) {
    return validation::nativeOpValidatorLogCreate(callback, level);
}

Status RouterKestrel::opValidatorLogSetLevel(int32_t level) {
    return validation::nativeOpValidatorLogSetLevel(level);
}

Status RouterKestrel::opValidatorLogFree() {
    return validation::nativeOpValidatorLogFree();
}

Status RouterKestrel::validateOpConfig(const Nyra_OpConfig_t &) {
    apiLog(kApiLogVerbose, " <V> RouterKestrel validateOpConfig Disabled\n");
    return status::kSuccess;
}

Status RouterKestrel::setOpValidatorSocModelDisabled(uint32_t socModel) {
    apiLog(kApiLogVerbose, " <V> RouterKestrel setOpValidatorSocModel Disabled, socModel %u\n", socModel);
    return status::kSuccess;
}

} // namespace nyra::lumo
