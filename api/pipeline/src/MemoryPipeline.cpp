#include "nyra/lumo/pipeline/MemoryPipeline.h"

#include "log/ApiLog.h"

namespace nyra::lumo::pipeline {

namespace {

// This router registers no client memory and takes no external weight or scratch buffers.
bool memRegistrationOffered(RouterPort &) {
    return false;
}

Status refused() {
    apiLog(kApiLogError, " <%c> NyraMem API is not supported\n", 'E');
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

} // namespace

Status memRegister(Bundle bundle, Nyra_ContextHandle_t context, const Nyra_MemDescriptor_t *descriptors, uint32_t count,
                   Nyra_MemHandle_t *memHandles) {
    if (!memRegistrationOffered(*bundle.router)) return refused();
    if (descriptors == nullptr) {
        apiLog(kApiLogError, " <E> memConfig is invalid\n");
        return NYRA_MEM_ERROR_INVALID_ARGUMENT;
    }
    if (memHandles == nullptr) {
        apiLog(kApiLogError, " <E> memHandles are invalid\n");
        return NYRA_MEM_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t key = handleKey(context);
    if (key == 0 || !bundle.contexts->contains(key)) {
        apiLog(kApiLogError, " <%c> Failed to get context 0x%x\n", 'E', key);
        return NYRA_MEM_ERROR_INVALID_HANDLE;
    }
    if (bundle.contexts->isInvalid(key)) {
        apiLog(kApiLogError, " <%c> context %llu is invalid\n", 'E', static_cast<unsigned long long>(key));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    const uint32_t device = bundle.contexts->deviceHandle(key);
    if (bundle.contexts->deviceKeys(key).empty() || bundle.devices->getDevice(device) == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to get device 0x%x\n", 'E', device);
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    (void)count;
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status memDeRegister(Bundle bundle, const Nyra_MemHandle_t *memHandles, uint32_t count) {
    if (!memRegistrationOffered(*bundle.router)) return refused();
    if (memHandles == nullptr) {
        apiLog(kApiLogError, " <E> Invalid NULL mem handles array\n");
        return NYRA_MEM_ERROR_INVALID_ARGUMENT;
    }
    (void)count;
    apiLog(kApiLogError, " <E> Deregister mem handles failed\n");
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

} // namespace nyra::lumo::pipeline
