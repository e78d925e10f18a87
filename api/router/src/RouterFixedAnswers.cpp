// What this build answers with a fixed result: refusals with their log lines, the custom configuration
// option ids and the answer record of an unsupported graph option. None of these calls the engine.

#include "log/ApiLog.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace {

Status refuse(const char *line) {
    apiLog(kApiLogError, "%s", line);
    return status::kNotSupported;
}

} // namespace

Status RouterKestrel::refuseGraphPrepare() {
    return refuse(" <E> NonRPC cannot construct graph as it does not support graph prepare\n");
}

Status RouterKestrel::refuseOnDevicePrepare() {
    return refuse(" <E> On device prepare for non-rpc usecase is not supported.\n");
}

Status RouterKestrel::performanceEstimatesUnsupported() {
    apiLog(kApiLogError, " <%c> Performance Estimates not supported.\n", 'E');
    return status::kSuccess;
}

Status RouterKestrel::updatableTensorsUnsupported() {
    apiLog(kApiLogVerbose, " <V> Updatable tensors not supported.\n");
    return status::kSuccess;
}

Status RouterKestrel::weightSharingUnavailable() {
    return refuse(" <E> Weight sharing is unavailable\n");
}

Status RouterKestrel::setFileIoStreamUnsupported() {
    return refuse(" <E> Setting file I/O stream is not supported on this platform.\n");
}

Status RouterKestrel::prepareExecutionEnvironmentUnsupported() {
    return refuse(" <E> NyraGraph Prepare Execution Environment is not supported\n");
}

Status RouterKestrel::releaseExecutionEnvironmentUnsupported() {
    return refuse(" <E> NyraGraph Release Execution Environment is not supported\n");
}

bool RouterKestrel::isSubgraphSupported() {
    apiLog(kApiLogError, " <E> Kestrel does not support subgraphs\n");
    return false;
}

Status RouterKestrel::mapSubgraphUnsupported() {
    return refuse(" <E> Kestrel does not support subgraphs. Cannot map NYRA and Kestrel Graphs\n");
}

void RouterKestrel::unmapSubgraphUnsupported() {
    apiLog(kApiLogError, " <E> Kestrel does not support subgraphs. Cannot unmap NYRA and Kestrel Graphs\n");
}

Status RouterKestrel::memApisUnsupported() {
    return refuse(" <E> NyraMem APIs are not supported\n");
}

Status RouterKestrel::memApisUnsupported(uint64_t *memHandle) {
    if (memHandle != nullptr) *memHandle = 0;
    return refuse(" <E> NyraMem APIs are not supported\n");
}

Status RouterKestrel::multicoreAbortUnsupported() {
    return refuse(" <E> Multicore Abort currently not supported\n");
}

Status RouterKestrel::vdspStateCheckUnsupported() {
    return refuse(" <E> VDSP state / connection check not supported\n");
}

Status RouterKestrel::platformTerminateForSsrUnsupported() {
    return refuse(" <E> platform termination for SSR not supported\n");
}

Status RouterKestrel::platformReinitForSsrUnsupported() {
    return refuse(" <E> platform reinit for SSR not supported\n");
}

Status RouterKestrel::vaUnreserveUnsupported() {
    return refuse(" <E> VA reservation not supported, hence cannot unreserve\n");
}

Status RouterKestrel::multicoreUnavailable() {
    apiLog(kApiLogVerbose, " <V> Multicore support is unavailable\n");
    return status::kNotSupported;
}

uint32_t RouterKestrel::finalizeNumCores() {
    apiLog(kApiLogError, " <E> Number of cores custom graph config is not supported. Defaulting to 1 core.\n");
    return 1;
}

uint32_t RouterKestrel::customConfigOptionId(CustomConfigOption option) {
    switch (option) {
    case CustomConfigOption::Optimization:
        return 1;
    case CustomConfigOption::OptimizationLevel:
    case CustomConfigOption::VtcmSizeMb:
        return 3;
    case CustomConfigOption::VtcmWindow:
        return 9;
    case CustomConfigOption::FoldReluOff:
        return 4;
    case CustomConfigOption::ShortDepthConvOnTemlOff:
        return 5;
    case CustomConfigOption::NumVexaThreads:
        return 6;
    case CustomConfigOption::VtcmSizeBytes:
        return 10;
    case CustomConfigOption::TemlOpBounding:
        return 11;
    case CustomConfigOption::Undefined:
    case CustomConfigOption::NumCores:
    case CustomConfigOption::FinalizeConfig:
        break;
    }
    return kCustomOptionUnavailable;
}

void RouterKestrel::defaultGraphOptionRecord(GraphOptionRecord &out) {
    out = {NYRA_BACKEND_ERROR_NOT_SUPPORTED, 0, -1, 0};
}

} // namespace nyra::lumo
