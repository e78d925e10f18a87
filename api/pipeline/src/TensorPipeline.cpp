#include "nyra/lumo/pipeline/TensorPipeline.h"

#include "log/ApiLog.h"
#include "nyra/NyraError.h"

namespace nyra::lumo::pipeline {

Status tensorCreateContextTensorUnsupported(Bundle &, uint64_t, Nyra_Tensor_t *) {
    apiLog(kApiLogError, " <%c> NyraTensor_createContextTensor unsupported\n", 'E');
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

} // namespace nyra::lumo::pipeline
