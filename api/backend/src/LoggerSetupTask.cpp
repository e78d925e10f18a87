#include "nyra/lumo/backend/ScopedTask.h"

namespace nyra::lumo {

LoggerSetupTask::LoggerSetupTask(RouterPort &router, GraphEnvPort &graphEnvs)
    : router_(router), graphEnvs_(graphEnvs) {}

void LoggerSetupTask::setLogHandle(LogHandle *handle) {
    std::lock_guard lock(mutex_);
    current_ = handle;
}

LogHandle *LoggerSetupTask::currentLogHandle() {
    std::lock_guard lock(mutex_);
    return current_;
}

bool LoggerSetupTask::clearLogHandleIf(const LogHandle *handle) {
    std::lock_guard lock(mutex_);
    if (handle == nullptr || current_ != handle) return false;
    current_ = nullptr;
    return true;
}

Status LoggerSetupTask::initialize() {
    std::lock_guard lock(mutex_);
    current_ = nullptr;
    return NYRA_SUCCESS;
}

Status LoggerSetupTask::applyLogHandle(bool extended) {
    ApiLogCallback callback = nullptr;
    int32_t level = kApiLogWarning;
    {
        // The handle is read under the mutex, so a log handle freed by another thread is never half read.
        std::lock_guard lock(mutex_);
        if (current_ == nullptr) {
            apiLog(kApiLogWarning, " <W> Logs will be sent to the system's default channel\n");
            return NYRA_SUCCESS;
        }
        callback = current_->getCallback();
        level = current_->getLogLevel();
    }
    setLogCallback(callback);
    setMaxLogLevel(level);
    Status packages = NYRA_SUCCESS;
    if (callback) {
        packages = router_.opPackageLogInit(callback, level);
        if (packages != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Op packages log initialization failed\n");
    } else {
        packages = router_.opPackageSetLogLevel(level);
        if (packages != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Setting op packages log level failed\n");
    }
    if (!extended) return packages;
    Status validator = NYRA_SUCCESS;
    if (callback) {
        validator = router_.opValidatorLogInit(callback, level);
        if (validator != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Native Op Validator log initialization failed\n");
    } else {
        validator = router_.opValidatorLogSetLevel(level);
        if (validator != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Setting Native Op Validator log level failed\n");
    }
    const Status engine = router_.setLogLevel(level, graphEnvs_.getActiveEnvHandle(), nullptr);
    if (engine != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Setting prepare lib log level failed\n");
    return packages | validator | engine;
}

} // namespace nyra::lumo
