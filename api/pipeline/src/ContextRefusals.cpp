// Context calls that this backend does not offer: each asks the router and refuses before it looks at its
// arguments.

#include "log/ApiLog.h"
#include "nyra/lumo/pipeline/ContextPipeline.h"

namespace nyra::lumo::pipeline {

Status contextCreateFromBinaryListAsync(Bundle &bundle, Nyra_BackendHandle_t, Nyra_DeviceHandle_t,
                                        const NyraContext_Params_t **, const NyraContext_Config_t **,
                                        Nyra_SignalHandle_t) {
    if (bundle.router == nullptr || !RouterKestrel::isCreateFromBinaryListAsyncSupported()) {
        apiLog(kApiLogError, " <E> Backend does not support NyraContext_createFromBinaryListAsync\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status contextCreateFromBinaryWithSignal(Bundle &, Nyra_BackendHandle_t, Nyra_DeviceHandle_t,
                                         const NyraContext_Config_t **, const void *, uint64_t, Nyra_ContextHandle_t *,
                                         Nyra_ProfileHandle_t, Nyra_SignalHandle_t) {
    // Creation bound to a signal is not offered by this router; the refusal has no log line.
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status contextFinalize(Bundle &, Nyra_ContextHandle_t, Nyra_ProfileHandle_t) {
    // Deferred graph initialisation cannot be finalized here: the context keeps its record unfinalized.
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status contextValidateBinary(Bundle &) {
    apiLog(kApiLogError, " <E> Backend does not support NyraContext_validateBinary\n");
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

} // namespace nyra::lumo::pipeline
