/*
 * Answers the client's memory registration and deregistration calls. While memRegistrationOffered
 * says no, both end in refused() before any argument is looked at. For a router that offers
 * registration, memRegister checks its two arrays, then the context, its backend, its state and
 * its device, and last each descriptor; the first failure decides the status. No path writes to
 * the handle array, so a caller must not read it after a call.
 */
#include "nyra/lumo/pipeline/MemoryPipeline.h"

#include "log/ApiLog.h"
#include "nyra/lumo/backend/ScopedTask.h"

namespace nyra::lumo::pipeline {

namespace {

// This router registers no client memory and takes no external weight or scratch buffers.
bool memRegistrationOffered(RouterPort &) {
    return false;
}
bool externalBuffersOffered(RouterPort &) {
    return false;
}

Status refused() {
    apiLog(kApiLogError, " <%c> NyraMem API is not supported\n", 'E');
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

} // namespace

Status memRegister(Bundle bundle, Nyra_ContextHandle_t context, const Nyra_MemDescriptor_t *descriptors, uint32_t count,
                   Nyra_MemHandle_t *memHandles) {
    // The router is asked before the null checks, so a call with null arrays still gets the
    // not-supported status and not an argument error.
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
    auto [ctx, found] = bundle.contexts->lookup(key);
    if (!found || ctx == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to get context 0x%x\n", 'E', key);
        return NYRA_MEM_ERROR_INVALID_HANDLE;
    }
    // The backend cannot be freed while its context's buffers are checked.
    ScopedTaskManager<BackendLifecycleManager> backendScope(*bundle.backends, ctx->getBackendHandle());
    if (backendScope.status() != NYRA_SUCCESS) return NYRA_MEM_ERROR_INVALID_HANDLE;
    if (ctx->isInvalid()) {
        apiLog(kApiLogError, " <%c> context %llu is invalid\n", 'E', static_cast<unsigned long long>(key));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    const std::vector<LumoDeviceKey> keys = ctx->getDeviceKeys();
    bool deviceFound = false;
    // Only the first device key is looked up. A context without keys leaves deviceFound false, so
    // the call ends in the device error below with device logged as 0.
    const uint32_t device = keys.empty() ? 0 : bundle.deviceKeys->findDeviceHandle(keys.front(), 0, deviceFound);
    if (!deviceFound || bundle.devices->getDevice(device) == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to get device 0x%x\n", 'E', device);
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Nyra_MemDescriptor_t &d = descriptors[i];
        // Descriptors of another memory type, or custom ones without info, are passed over and not
        // rejected.
        if (d.memType != NYRA_MEM_TYPE_CUSTOM || d.customInfo == nullptr) continue;
        // Bit 0 is dropped before the comparison, so two values that differ only there count as
        // one kind: 6 and 7 both become 6.
        const uint32_t kind = d.customInfo->kind & ~1u;
        if (kind != NYRA_MEM_CUSTOM_KIND_WEIGHTS && kind != NYRA_MEM_CUSTOM_KIND_SCRATCH) continue;
        const char *text = kind == NYRA_MEM_CUSTOM_KIND_WEIGHTS ? "weights" : "scratch";
        if (!externalBuffersOffered(*bundle.router)) {
            apiLog(kApiLogError, " <%c> External %s buffer is not supported, at descriptor %i\n", 'E', text,
                   static_cast<int>(i));
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
        // An external buffer is accepted only while deferred initialization exists and is not
        // finalized. has_value() must be tested first, as the access after it needs a value.
        if (!ctx->deferredInit.has_value() || ctx->deferredInit->finalized) {
            apiLog(kApiLogError, " <%c> External %s buffer registration with deserialized context, at descriptor %i\n",
                   'E', text, static_cast<int>(i));
            return NYRA_MEM_ERROR_INVALID_ARGUMENT;
        }
    }
    // The router's registration: this router registers nothing.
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
