// Log and memory slots of the interface table.

#include <cstring>

#include "log/Logger.h"
#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/pipeline/LogPipeline.h"
#include "nyra/lumo/pipeline/MemoryPipeline.h"
#include "nyra/lumo/provider/EntryPoints.h"
#include "nyra/lumo/provider/Provider.h"

using namespace nyra;
using namespace nyra::lumo;
using namespace nyra::lumo::entry;

extern "C" {

Nyra_ErrorHandle_t NyraLog_create(NyraLog_Callback_t callback, NyraLog_Level_t maxLogLevel, Nyra_LogHandle_t *logger) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        // The call's own lines already go to the new callback.
        const uint32_t level = nyra::log::levelValue(maxLogLevel);
        setLogCallback(callback);
        setMaxLogLevel(static_cast<int32_t>(level));
        apiLog(kApiLogInfo, " <I> %s started.\n", "NyraLog_create");
        const Status init = initializeProvider();
        if (init != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> failed sg_lumoSingletonProvider initialize: %d\n", dec(init));
            return init;
        }
        Bundle *b = providerBundle();
        if (b == nullptr) {
            apiLog(kApiLogError, " <%c> %s - Provider initialization never called\n", 'E', "NyraLog_create");
            return NYRA_LOG_ERROR_INITIALIZATION;
        }
        Bundle bundle = *b;
        const Status st = pipeline::logCreate(bundle, callback, level, logger);
        apiLog(kApiLogInfo, " <I> %s exit.\n", "NyraLog_create");
        setLogCallback(nullptr);
        setMaxLogLevel(kApiLogWarning);
        return st;
    });
}

Nyra_ErrorHandle_t NyraLog_setLogLevel(Nyra_LogHandle_t logger, NyraLog_Level_t maxLogLevel) {
    const uint32_t level = nyra::log::levelValue(maxLogLevel);
    return guarded([&]() -> Nyra_ErrorHandle_t {
        initializeProvider();
        Bundle *b = providerBundle();
        if (b == nullptr) {
            apiLog(kApiLogError, " <%c> %s - Provider initialization never called\n", 'E', "NyraLog_setLogLevel");
            return NYRA_LOG_ERROR_INITIALIZATION;
        }
        Bundle bundle = *b;
        return inScope(bundle, HandleType::LogHandle, handleKey(logger), false, [&]() -> Nyra_ErrorHandle_t {
            apiLog(kApiLogInfo, " <I> %s started.\n", "NyraLog_setLogLevel");
            const Status st = pipeline::logSetLogLevel(bundle, logger, level);
            apiLog(kApiLogInfo, " <I> %s exit.\n", "NyraLog_setLogLevel");
            return st;
        });
    });
}

Nyra_ErrorHandle_t NyraLog_free(Nyra_LogHandle_t logger) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) {
            apiLog(kApiLogWarning, " <%c> Unable to clean logging, data already destroyed\n", 'W');
            return NYRA_SUCCESS;
        }
        Bundle bundle = *b;
        apiLog(kApiLogInfo, " <I> %s started.\n", "NyraLog_free");
        const Status st = pipeline::logFree(bundle, logger);
        apiLog(kApiLogInfo, " <I> %s exit.\n", "NyraLog_free");
        return st;
    });
}

Nyra_ErrorHandle_t NyraMem_register(Nyra_ContextHandle_t context, const Nyra_MemDescriptor_t *memDescriptors,
                                    uint32_t numDescriptors, Nyra_MemHandle_t *memHandles) {
    return scopedCall(HandleType::Context, handleKey(context), false, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        apiLog(kApiLogInfo, " <%c> %s started. context 0x%x \n", 'I', "NyraMem_register", handleKey(context));
        const Status st = pipeline::memRegister(bundle, context, memDescriptors, numDescriptors, memHandles);
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError, " <%c> Failed to register mem with error 0x%x\n", 'E', hex(st));
        else
            apiLog(kApiLogInfo, " <%c> %s done. status 0x%x\n", 'I', "NyraMem_register", 0u);
        return st;
    });
}

Nyra_ErrorHandle_t NyraMem_deRegister(const Nyra_MemHandle_t *memHandles, uint32_t numHandles) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) return notInitialized();
        Bundle bundle = *b;
        // An empty list has no first handle to read.
        const uint64_t first = memHandles == nullptr || numHandles == 0 ? 0 : handleKey(memHandles[0]);
        return inScope(bundle, HandleType::Memory, first, false, [&]() -> Nyra_ErrorHandle_t {
            apiLog(kApiLogInfo, " <%c> %s started\n", 'I', "NyraMem_deRegister");
            const Status st = pipeline::memDeRegister(bundle, memHandles, numHandles);
            if (st != NYRA_SUCCESS)
                apiLog(kApiLogError, " <%c> Failed to deregister memHandles with error 0x%x\n", 'E', hex(st));
            else
                apiLog(kApiLogInfo, " <%c> %s done. status 0x%x\n", 'I', "NyraMem_deRegister", 0u);
            return st;
        });
    });
}

} // extern "C"
