// Context slots of the interface table: provider check, logging scope, start line, one context pipeline, the
// failure or done line.

#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/pipeline/ContextPipeline.h"
#include "nyra/lumo/pipeline/SectionPipeline.h"
#include "nyra/lumo/provider/EntryPoints.h"

using namespace nyra;
using namespace nyra::lumo;
using namespace nyra::lumo::entry;

namespace {

constexpr const char *kStartWithDevice = " <I> %s started. backend = 0x%x, device = 0x%x\n";
constexpr const char *kStartContext = " <I> %s started. context = 0x%x\n";
constexpr const char *kStartWithContext = " <I> %s started with context handle 0x%x\n";
constexpr const char *kDoneContext = " <I> %s done successfully. context = 0x%x\n";
constexpr const char *kDone = " <I> %s done successfully.\n";

// The creation calls: backend scope, S1 start line, the failure line or the counts and D1.
template <typename F>
Nyra_ErrorHandle_t createCall(const char *name, Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                              Nyra_ContextHandle_t *context, const char *failure, F &&pipeline) {
    return scopedCall(HandleType::Backend, handleKey(backend), false, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        apiLog(kApiLogInfo, kStartWithDevice, name, handleKey(backend), handleKey(device));
        const Status st = pipeline(bundle);
        if (st != NYRA_SUCCESS) {
            apiLog(kApiLogError, failure, 'E', hex(st));
            return st;
        }
        logCounts(bundle);
        apiLog(kApiLogInfo, kDoneContext, name, context != nullptr ? handleKey(*context) : 0u);
        return st;
    });
}

// How a call on one context ends when it succeeds.
enum class Done { Context, CountsThenPlain, Plain };

// The calls on one context: context scope, start line, the failure line or the done line.
template <typename F>
Nyra_ErrorHandle_t contextCall(const char *name, Nyra_ContextHandle_t context, const char *start, const char *failure,
                               bool decimal, Done done, F &&pipeline) {
    const uint32_t key = handleKey(context);
    return scopedCall(HandleType::Context, key, false, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        apiLog(kApiLogInfo, start, name, key);
        const Status st = pipeline(bundle);
        if (st != NYRA_SUCCESS) {
            if (decimal)
                apiLog(kApiLogError, failure, 'E', dec(st));
            else
                apiLog(kApiLogError, failure, 'E', hex(st));
            return st;
        }
        if (done == Done::Context) {
            apiLog(kApiLogInfo, kDoneContext, name, key);
            return st;
        }
        if (done == Done::CountsThenPlain) logCounts(bundle);
        apiLog(kApiLogInfo, kDone, name);
        return st;
    });
}

// The binary-section calls name the API function in their no-provider line and print their failures in
// decimal, without the level letter.
template <typename F>
Nyra_ErrorHandle_t sectionCall(const char *name, Nyra_ContextHandle_t context, const char *failure, bool logDone,
                               F &&pipeline) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) {
            apiLog(kApiLogError, " <E> provider isn't initialized for %s\n", name);
            return NYRA_COMMON_ERROR_GENERAL;
        }
        Bundle bundle = *b;
        const uint32_t key = handleKey(context);
        return inScope(bundle, HandleType::Context, key, false, [&]() -> Nyra_ErrorHandle_t {
            apiLog(kApiLogInfo, kStartWithContext, name, key);
            const Status st = pipeline(bundle);
            if (st != NYRA_SUCCESS)
                apiLog(kApiLogError, failure, dec(st));
            else if (logDone)
                apiLog(kApiLogInfo, kDoneContext, name, key);
            return st;
        });
    });
}

} // namespace

extern "C" {

Nyra_ErrorHandle_t NyraContext_create(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                      const NyraContext_Config_t **config, Nyra_ContextHandle_t *context) {
    return createCall("NyraContext_create", backend, device, context, " <%c> Failed to create context with err 0x%x\n",
                      [&](Bundle &b) { return pipeline::contextCreate(b, backend, device, config, context); });
}

Nyra_ErrorHandle_t NyraContext_setConfig(Nyra_ContextHandle_t context, const NyraContext_Config_t **config) {
    return contextCall("NyraContext_setConfig", context, kStartWithContext,
                       " <%c> Failed to set context config with err %d\n", true, Done::Context,
                       [&](Bundle &b) { return pipeline::contextSetConfig(b, context, config, false); });
}

Nyra_ErrorHandle_t NyraContext_getBinarySize(Nyra_ContextHandle_t context, uint64_t *binaryBufferSize) {
    return contextCall("NyraContext_getBinarySize", context, kStartContext,
                       " <%c> Failed to get context binary size with err 0x%x\n", false, Done::Context,
                       [&](Bundle &b) { return pipeline::contextGetBinarySize(b, context, binaryBufferSize); });
}

Nyra_ErrorHandle_t NyraContext_getBinary(Nyra_ContextHandle_t context, void *binaryBuffer, uint64_t bufferSize,
                                         uint64_t *writtenBufferSize) {
    return contextCall("NyraContext_getBinary", context, kStartContext,
                       " <%c> Failed to get context binary with err 0x%x\n", false, Done::Context, [&](Bundle &b) {
                           return pipeline::contextGetBinary(b, context, binaryBuffer, bufferSize, writtenBufferSize);
                       });
}

Nyra_ErrorHandle_t NyraContext_createFromBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                const NyraContext_Config_t **config, const void *binaryBuffer,
                                                uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                                Nyra_ProfileHandle_t profile) {
    return createCall("NyraContext_createFromBinary", backend, device, context,
                      " <%c> Failed to create context from binary with err 0x%x\n", [&](Bundle &b) {
                          return pipeline::contextCreateFromBinary(b, backend, device, config, binaryBuffer,
                                                                   binaryBufferSize, context, profile);
                      });
}

Nyra_ErrorHandle_t NyraContext_free(Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile) {
    return contextCall("NyraContext_free", context, kStartContext, " <%c> Failed to free context with err %d\n", true,
                       Done::CountsThenPlain, [&](Bundle &b) { return pipeline::contextFree(b, context, profile); });
}

Nyra_ErrorHandle_t NyraContext_validateBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                              const NyraContext_Config_t **config, const void *binaryBuffer,
                                              uint64_t binaryBufferSize) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) {
            apiLog(kApiLogError, " <E> provider isn't initialized\n");
            return NYRA_COMMON_ERROR_GENERAL;
        }
        Bundle bundle = *b;
        return inScope(bundle, HandleType::Backend, handleKey(backend), false, [&]() -> Nyra_ErrorHandle_t {
            const char *name = "NyraContext_validateBinary";
            apiLog(kApiLogInfo, " <I> %s started. \n", name);
            const Status offered = pipeline::contextValidateBinary(bundle);
            if (offered != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Failed to validate context binary with err %d\n", dec(offered));
                return offered;
            }
            // Validation by doing: the binary is valid when a context made from it comes up.
            Nyra_ContextHandle_t context = nullptr;
            const Status created = pipeline::contextCreateFromBinary(bundle, backend, device, config, binaryBuffer,
                                                                     binaryBufferSize, &context, nullptr);
            if (created != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> This context binary is invalid with err %d\n", dec(created));
                return created;
            }
            if (pipeline::contextFree(bundle, context, nullptr) != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Failed to validate context binary with err %d\n",
                       dec(NYRA_COMMON_ERROR_GENERAL));
                return NYRA_COMMON_ERROR_GENERAL;
            }
            apiLog(kApiLogInfo, kDone, name);
            return NYRA_SUCCESS;
        });
    });
}

Nyra_ErrorHandle_t NyraContext_createFromBinaryWithSignal(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                          const NyraContext_Config_t **config, const void *binaryBuffer,
                                                          uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                                          Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal) {
    return createCall("NyraContext_createFromBinaryWithSignal", backend, device, context,
                      " <%c> Failed to create context from binary with err 0x%x\n", [&](Bundle &b) {
                          return pipeline::contextCreateFromBinaryWithSignal(
                              b, backend, device, config, binaryBuffer, binaryBufferSize, context, profile, signal);
                      });
}

Nyra_ErrorHandle_t NyraContext_createFromBinaryListAsync(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                         const NyraContext_Params_t **contextParams,
                                                         const NyraContext_Config_t **listConfig,
                                                         Nyra_SignalHandle_t signal) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        const char *name = "NyraContext_createFromBinaryListAsync";
        Bundle *b = providerBundle();
        if (b == nullptr) {
            apiLog(kApiLogError, " <%c> %s: provider isn't initialized\n", 'E', name);
            return NYRA_COMMON_ERROR_GENERAL;
        }
        Bundle bundle = *b;
        return inScope(bundle, HandleType::Backend, handleKey(backend), false, [&]() -> Nyra_ErrorHandle_t {
            apiLog(kApiLogInfo, kStartWithDevice, name, handleKey(backend), handleKey(device));
            const Status st =
                pipeline::contextCreateFromBinaryListAsync(bundle, backend, device, contextParams, listConfig, signal);
            if (st != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <%c> Failed to create context from binary list with err 0x%x\n", 'E', hex(st));
                return st;
            }
            logCounts(bundle);
            apiLog(kApiLogInfo, " <I> %s done successfully\n", name);
            return st;
        });
    });
}

Nyra_ErrorHandle_t NyraContext_getBinarySectionSize(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                    NyraContext_SectionType_t section, uint64_t *binaryUpdateSize) {
    return sectionCall(
        "NyraContext_getBinarySectionSize", context, " <E> Failed to get update binary size with err %d\n", true,
        [&](Bundle &b) { return pipeline::contextGetBinarySectionSize(b, context, graph, section, binaryUpdateSize); });
}

Nyra_ErrorHandle_t NyraContext_getBinarySection(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                NyraContext_SectionType_t section, const void *binaryBuffer,
                                                uint64_t binaryBufferSize, uint64_t *writtenBufferSize,
                                                Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal) {
    return sectionCall("NyraContext_getBinarySection", context, " <E> Failed to get update binary with err %d\n", true,
                       [&](Bundle &b) {
                           // The slot takes the caller's memory and size: a raw-memory buffer of version 1.
                           NyraContext_Buffer_t buffer{};
                           buffer.version = NYRA_CONTEXT_BUFFER_VERSION_1;
                           buffer.v1 = {NYRA_CONTEXT_MEMTYPE_RAW, const_cast<void *>(binaryBuffer), binaryBufferSize};
                           return pipeline::contextGetBinarySection(b, context, graph, section, &buffer,
                                                                    writtenBufferSize, signal, profile);
                       });
}

Nyra_ErrorHandle_t NyraContext_applyBinarySection(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                  NyraContext_SectionType_t section,
                                                  const NyraContext_Buffer_t *binaryBuffer,
                                                  Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal) {
    return sectionCall(
        "NyraContext_applyBinarySection", context, " <E> Failed to apply binary with err %d\n", false, [&](Bundle &b) {
            return pipeline::contextApplyBinarySection(b, context, graph, section, binaryBuffer, profile, signal);
        });
}

Nyra_ErrorHandle_t NyraContext_getProperty(Nyra_ContextHandle_t context, NyraContext_Property_t **properties) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        const char *name = "NyraContext_getProperty";
        const uint32_t key = handleKey(context);
        // Logged before the provider is looked at; no scope.
        apiLog(kApiLogInfo, kStartWithContext, name, key);
        Bundle *b = providerBundle();
        if (b == nullptr) {
            apiLog(kApiLogError, " <%c> %s provider isn't initialized\n", 'E', name);
            return NYRA_COMMON_ERROR_GENERAL;
        }
        Bundle bundle = *b;
        const Status st =
            pipeline::contextGetProperty(bundle, context, const_cast<const NyraContext_Property_t **>(properties));
        if (st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed get property %d\n", dec(st));
            return st;
        }
        apiLog(kApiLogInfo, " <I> %s done successfully got properties for context 0x%x\n", name, key);
        return st;
    });
}

Nyra_ErrorHandle_t NyraContext_finalize(Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile) {
    return contextCall("NyraContext_finalize", context, kStartContext, " <%c> Failed to finalize context with err %d\n",
                       true, Done::Plain, [&](Bundle &b) { return pipeline::contextFinalize(b, context, profile); });
}

} // extern "C"
